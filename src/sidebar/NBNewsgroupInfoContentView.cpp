// SPDX-License-Identifier: MIT
#include "NBNewsgroupInfoContentView.h"

#include "DateStyleFormatter.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBGroupListImages.h"
#include "NBNewsgroupInfoRulesList.h"
#include "NBServer.h"
#include "NBSourceListController.h"
#include "NBSourceListImages.h"
#include "ZCLayerListView.h"
#include "UserDefaults.h"
#include "ZCHUDButton.h"
#include "ZCHUDCheckbox.h"
#include "ZCHUDPopUpButton.h"
#include "ZCHUDTextField.h"
#include "ZCShadowedTextField.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Shows the settings of one sidebar node in a form and writes them back on request. setNode()
// fills the widgets with the values in effect, looking through the enclosing folders for what the
// node does not set. Edits stay in the widgets and in m_nodeActiveRules until applyChanges()
// stores them on the node and saves the list. For the rules, buildRulesList() gathers the node's
// own and the inherited flags into two maps and reloadRules() draws the table from them, so they
// run in that order. Changes to the server or rule list rebuild the parts that depend on them.
QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Fills the first two "%@" markers from left to right: "Last opened: %@ at %@" takes the date,
// then the time. A text with fewer markers is left without the surplus arguments.
QString format(QString text, const QString& a, const QString& b = QString()) {
    const qsizetype first = text.indexOf(QStringLiteral("%@"));
    if (first >= 0)
        text.replace(first, 2, a);
    const qsizetype second = text.indexOf(QStringLiteral("%@"));
    if (second >= 0)
        text.replace(second, 2, b);
    return text;
}

QLabel* whiteLabel(const QString& text) {
    // Created without a parent; the label gets one when its layout becomes part of the view.
    auto* label = new QLabel(text);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
    return label;
}

} // namespace

// Builds the widgets and connections once, with no node shown yet. setNode() can then be called
// repeatedly, as it only changes contents.
NBNewsgroupInfoContentView::NBNewsgroupInfoContentView(NBSourceListController& sidebar,
                                                       NBApplicationServices& application,
                                                       platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_sidebar(sidebar), m_app(application), m_defaults(defaults) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout();
    m_iconView = new QLabel();
    m_iconView->setFixedSize(32, 32);
    top->addWidget(m_iconView);
    auto* names = new QVBoxLayout();
    m_nameField = new ZCShadowedTextField();
    m_nameField->setShadowColor(QColor(0, 0, 0, 204));
    QFont bold = m_nameField->font();
    bold.setBold(true);
    m_nameField->setFont(bold);
    m_lastLoadedField = new ZCShadowedTextField();
    m_lastLoadedField->setShadowColor(QColor(0, 0, 0, 204));
    names->addWidget(m_nameField);
    names->addWidget(m_lastLoadedField);
    top->addLayout(names, 1);
    layout->addLayout(top);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->addWidget(whiteLabel(localized("Server:")), 0, 0);
    m_serverButton = new ZCHUDPopUpButton();
    grid->addWidget(m_serverButton, 0, 1, 1, 3);
    m_loadOnStartupButton = new ZCHUDCheckbox(localized("Load on startup"));
    grid->addWidget(m_loadOnStartupButton, 1, 0, 1, 4);
    m_refreshOnIntervalButton = new ZCHUDCheckbox(localized("Refresh every"));
    m_refreshIntervalField = new ZCHUDTextField();
    m_refreshIntervalField->setFixedWidth(44);
    m_refreshIntervalMinutesLabel = whiteLabel(localized("minutes"));
    grid->addWidget(m_refreshOnIntervalButton, 2, 0, 1, 2);
    grid->addWidget(m_refreshIntervalField, 2, 2);
    grid->addWidget(m_refreshIntervalMinutesLabel, 2, 3);
    m_downloadArticlesButton = new ZCHUDCheckbox(localized("Download articles for offline reading"));
    grid->addWidget(m_downloadArticlesButton, 3, 0, 1, 4);
    m_expireHeadersButton = new ZCHUDCheckbox(localized("Expire headers after"));
    m_expireIntervalField = new ZCHUDTextField();
    m_expireIntervalField->setFixedWidth(44);
    m_expireUnitPopupButton = new ZCHUDPopUpButton();
    // The position in this list is the stored unit: 0 days, 1 weeks, 2 months. setNode(),
    // setExpireUnitsPlural() and applyChanges() depend on the same order.
    m_expireUnitPopupButton->addItems({localized("days"), localized("weeks"), localized("months")});
    grid->addWidget(m_expireHeadersButton, 4, 0, 1, 2);
    grid->addWidget(m_expireIntervalField, 4, 2);
    grid->addWidget(m_expireUnitPopupButton, 4, 3);
    layout->addLayout(grid);

    auto* rulesHeader = whiteLabel(localized("Active Rules"));
    // Without this the label would not paint the Window colour set below.
    rulesHeader->setAutoFillBackground(true);
    QPalette hp = rulesHeader->palette();
    hp.setColor(QPalette::Window, QColor(64, 64, 64));
    rulesHeader->setPalette(hp);
    layout->addWidget(rulesHeader);
    m_rulesList = new NBNewsgroupInfoRulesList();
    m_rulesList->setFixedHeight(90);
    layout->addWidget(m_rulesList);
    m_editRulesButton = new ZCHUDButton();
    m_editRulesButton->setText(localized("Edit Rules..."));
    m_editRulesButton->setCornerRadius(8);
    layout->addWidget(m_editRulesButton, 0, Qt::AlignRight);
    setFixedWidth(300);

    // Only the number 1 takes the singular. Empty or non-numeric text converts to 0 and so reads
    // as plural.
    QObject::connect(m_refreshIntervalField, &QLineEdit::textChanged, this,
                     [this](const QString& text) { setRefreshIntervalPlural(text.toInt() != 1); });
    QObject::connect(m_expireIntervalField, &QLineEdit::textChanged, this,
                     [this](const QString& text) { setExpireUnitsPlural(text.toInt() != 1); });
    QObject::connect(m_rulesList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // The table also reports items that reloadRules() creates. Without this guard they would
        // be taken for clicks and start another reload.
        if (m_reloading)
            return;
        // Column 1 holds names that cannot be edited, so a change reported there means the table
        // was set up wrongly.
        if (item->column() != 0)
            platform::conditionFailed("only expected setObjectValue: for active column");
        setActiveFlagForRow(item->row(), item->checkState() == Qt::Checked);
    });
    m_serverListToken = m_app.addObserver(NBApplicationServices::kServerListKey, "ServerListChanged",
                                          platform::KeyValueObservingOptions::New,
                                          [this](const auto&, const auto&) { buildServerMenu(); });
    // The maps are rebuilt before the table is drawn, because a newly added rule has no flag in
    // them yet and activeFlagForRow() would report it as missing.
    m_ruleListToken = m_defaults.observeKey("NBRuleList", [this](const auto&, const auto&, const auto&) {
        buildRulesList();
        reloadRules();
    });
}

NBNewsgroupInfoContentView::~NBNewsgroupInfoContentView() = default;

// A missing value or one that is not an array counts as no rules. Row n of the table is entry n of
// this list, an equality the row-based methods below depend on.
platform::ValueArray NBNewsgroupInfoContentView::ruleList() const {
    const platform::Value value = m_defaults.objectForKey("NBRuleList");
    return value.array() ? *value.array() : platform::ValueArray{};
}

void NBNewsgroupInfoContentView::setNode(NBSourceListNewsgroupNodePtr node) {
    m_node = std::move(node);
    // With no node the widgets keep their contents, and applyChanges() does nothing.
    if (!m_node)
        return;
    const bool folder = !m_node->isLeaf() && m_node->children().has_value();
    m_iconView->setPixmap(QPixmap::fromImage(
        (folder ? NBSourceListImages::named("folder") : NBGroupListImages::named("Group-large"))
            .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Falls back to the node's own name where there is no newsgroup name.
    m_nameField->setText(
        QString::fromStdString(m_node->newsgroupName() ? *m_node->newsgroupName() : m_node->name()));
    // A folder whose groups were never opened answers the distant past: not a date to show.
    if (const auto opened = m_node->lastOpened();
        opened && *opened > NBSourceListNewsgroupNode::kDistantPast) {
        // Two formatters are used, one for the date alone and one for the time alone, because the
        // localized text places them separately.
        DateStyleFormatter date, time;
        date.setStyles(DateStyle::Short, DateStyle::None);
        time.setStyles(DateStyle::None, DateStyle::Short);
        m_lastLoadedField->setText(
            format(localized("Last opened: %@ at %@"), date.format(*opened), time.format(*opened)));
    } else {
        m_lastLoadedField->setText(localized("Last opened: never"));
    }

    // The values in effect: the node's own, else its nearest folder's.
    std::optional<bool> loadOnStartup, refresh, download, expire;
    // Shown when no node on the way up has a setting: 10 minutes and 12 months, as unit 2 is
    // months.
    int32_t interval = 10, count = 12, unit = 2;
    // Goes from the node outwards, so the first answer found for a setting is the nearest one. The
    // walk ends at the first ancestor that is not a newsgroup node.
    for (NBSourceListNode* n = m_node.get(); n; n = n->parent()) {
        auto* group = sidebar::newsgroupNode(n);
        if (!group)
            break;
        if (!loadOnStartup)
            loadOnStartup = group->loadOnStartup();
        // Flag and number are taken from the same node. If the group has no refresh setting and
        // its folder refreshes every 30 minutes, the form shows the box checked and 30, not the
        // folder's flag beside another node's number.
        if (!refresh && group->refreshOnInterval()) {
            refresh = group->refreshOnInterval();
            interval = group->refreshInterval();
        }
        if (!download)
            download = group->downloadForOfflineReading();
        // The same rule for three values: count and unit come from the node that supplied the
        // expiry flag, so "2 weeks" cannot turn into "2" of some other node's unit.
        if (!expire && group->autoexpireItems()) {
            expire = group->autoexpireItems();
            count = group->autoexpireCount();
            unit = group->autoexpireUnit();
        }
    }
    // A setting found nowhere on the way up appears unchecked.
    m_loadOnStartupButton->setChecked(loadOnStartup.value_or(false));
    m_refreshOnIntervalButton->setChecked(refresh.value_or(false));
    m_refreshIntervalField->setText(QString::number(interval));
    // Setting a text equal to the present one sends no textChanged, so the wording is set here
    // directly as well.
    setRefreshIntervalPlural(interval != 1);
    m_downloadArticlesButton->setChecked(download.value_or(false));
    m_expireHeadersButton->setChecked(expire.value_or(false));
    m_expireIntervalField->setText(QString::number(count));
    setExpireUnitsPlural(count != 1);
    // Keeps an out-of-range unit on a real entry: -1 selects days and 7 selects months.
    m_expireUnitPopupButton->setCurrentIndex(std::clamp(unit, 0, 2));
    buildServerMenu();
    buildRulesList();
    reloadRules();
}

// Each server entry carries its rowid as data, and entry 0 carries 0 for "whatever server is
// active". The menu is emptied first because it is rebuilt for every node and whenever the server
// list changes.
void NBNewsgroupInfoContentView::buildServerMenu() {
    m_serverButton->clear();
    NBServer* active = m_app.server();
    m_serverButton->addItem(
        format(localized("Active Server (%@)"), QString::fromStdString(active ? active->label() : "")), 0);
    m_serverButton->insertSeparator(1);
    for (NBServer* server : m_app.serverList())
        m_serverButton->addItem(QString::fromStdString(server->label()), server->rowid());
    const int preferred = m_node ? m_node->preferredServerRowid() : 0;
    // When the preferred server is no longer in the list, findData() answers -1 and the active
    // server entry is selected.
    const int index = m_serverButton->findData(preferred);
    m_serverButton->setCurrentIndex(index >= 0 ? index : 0);
}

// Works out what the node would get without flags of its own, then takes a copy of its own flags.
// The folders come first and the rules' general state fills the gaps.
void NBNewsgroupInfoContentView::buildRulesList() {
    std::map<std::string, bool> parent;
    if (m_node)
        for (NBSourceListNode* n = m_node->parent(); n; n = n->parent()) {
            auto* group = sidebar::newsgroupNode(n);
            if (!group)
                break;
            // emplace() keeps an entry that is already there, and the walk starts at the nearest
            // folder. If that folder turns a rule off and the one above turns it on, the rule
            // counts as off.
            if (group->activeRules())
                for (const auto& [uuid, active] : *group->activeRules())
                    parent.emplace(uuid, active);
        }
    // Rules that no folder mentions take their own "Active" value; a missing or non-boolean one
    // counts as off. Afterwards every rule with a string uuid has an inherited flag, which
    // activeFlagForRow() relies on.
    for (const platform::Value& rule : ruleList()) {
        const platform::Value* uuid = rule.find("uuid");
        const platform::Value* active = rule.find("Active");
        if (uuid && uuid->string() && !parent.count(*uuid->string()))
            parent.emplace(*uuid->string(), active && active->boolValue() && *active->boolValue());
    }
    // A copy, so that switching a rule in the table does not touch the node before applyChanges().
    m_nodeActiveRules =
        m_node && m_node->activeRules() ? *m_node->activeRules() : std::map<std::string, bool>{};
    m_parentActiveRules = std::move(parent);
}

// The node's own flag wins over the inherited one. A row outside the list has no answer.
std::optional<bool> NBNewsgroupInfoContentView::activeFlagForRow(int row) const {
    const platform::ValueArray rules = ruleList();
    if (row < 0 || row >= static_cast<int>(rules.size()))
        return std::nullopt;
    const platform::Value* uuid = rules[static_cast<size_t>(row)].find("uuid");
    const std::string key = uuid && uuid->string() ? *uuid->string() : std::string();
    if (auto it = m_nodeActiveRules.find(key); it != m_nodeActiveRules.end())
        return it->second;
    if (auto it = m_parentActiveRules.find(key); it != m_parentActiveRules.end())
        return it->second;
    // Reached when the rule list holds a rule that neither map knows, for example if the maps were
    // not rebuilt after the list changed.
    platform::conditionFailed("active flag missing");
    return std::nullopt;
}

// Records a click as a difference from the inherited state, not as a flag for every rule, and
// changes only the maps, not the node.
void NBNewsgroupInfoContentView::setActiveFlagForRow(int row, bool active) {
    const platform::ValueArray rules = ruleList();
    if (row < 0 || row >= static_cast<int>(rules.size()))
        return;
    const platform::Value* uuid = rules[static_cast<size_t>(row)].find("uuid");
    if (!uuid || !uuid->string())
        return;
    const std::string key = *uuid->string();
    auto inherited = m_parentActiveRules.find(key);
    // If a folder has the rule on, switching it off stores false here; switching it on again
    // erases that entry, so the node follows the folder once more. A rule with no inherited flag
    // is always stored.
    if (inherited != m_parentActiveRules.end() && inherited->second == active)
        m_nodeActiveRules.erase(key);
    else
        m_nodeActiveRules[key] = active;
    // The table is drawn again from the maps, so the boxes show the state they now hold.
    reloadRules();
}

void NBNewsgroupInfoContentView::reloadRules() {
    // Held until every row is in place, since each item set below would otherwise count as a click
    // in the itemChanged handler.
    m_reloading = true;
    const platform::ValueArray rules = ruleList();
    // Shrinking the count deletes the surplus rows with their items, so nothing remains of rules
    // that were removed.
    m_rulesList->setRowCount(static_cast<int>(rules.size()));
    for (int row = 0; row < static_cast<int>(rules.size()); ++row) {
        auto* check = new QTableWidgetItem();
        // Checkable but not editable or selectable: the box is the only thing the user can change
        // in the row.
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const std::optional<bool> active = activeFlagForRow(row);
        check->setCheckState(active.value_or(false) ? Qt::Checked : Qt::Unchecked);
        // The table takes ownership of the item and deletes the one it replaces.
        m_rulesList->setItem(row, 0, check);
        const platform::Value* name = rules[static_cast<size_t>(row)].find("Name");
        auto* title = new QTableWidgetItem(name && name->string() ? QString::fromStdString(*name->string())
                                                                  : QString());
        title->setFlags(Qt::ItemIsEnabled);
        title->setForeground(Qt::white);
        m_rulesList->setItem(row, 1, title);
    }
    m_reloading = false;
}

void NBNewsgroupInfoContentView::setRefreshIntervalPlural(bool plural) {
    m_refreshIntervalMinutesLabel->setText(localized(plural ? "minutes" : "minute"));
}

// Changes only the entries' texts. The selected position, and with it the unit to be stored, stays
// the same when the number goes from 1 to 2 and "day" becomes "days".
void NBNewsgroupInfoContentView::setExpireUnitsPlural(bool plural) {
    const char* plurals[] = {"days", "weeks", "months"};
    const char* singulars[] = {"day", "week", "month"};
    for (int i = 0; i < 3; ++i)
        m_expireUnitPopupButton->setItemText(i, localized(plural ? plurals[i] : singulars[i]));
}

// Stores the whole form, changed or not. Inherited values that were merely displayed are therefore
// written as well, while rule flags are limited to the differences kept in m_nodeActiveRules.
void NBNewsgroupInfoContentView::applyChanges() {
    if (!m_node)
        return;
    // The data is the server's rowid, or 0 for the entry that follows the active server.
    m_node->setPreferredServerRowid(m_serverButton->currentData().toInt());
    m_sidebar.setBoolForProperty(m_loadOnStartupButton->isChecked(),
                                 NBSourceListNewsgroupNode::kLoadOnStartupKey, *m_node);
    m_sidebar.setBoolForProperty(m_refreshOnIntervalButton->isChecked(),
                                 NBSourceListNewsgroupNode::kRefreshOnIntervalKey, *m_node);
    // Text that is not a number converts to 0.
    m_node->setRefreshInterval(m_refreshIntervalField->text().toInt());
    m_sidebar.setBoolForProperty(m_downloadArticlesButton->isChecked(),
                                 NBSourceListNewsgroupNode::kDownloadForOfflineReadingKey, *m_node);
    m_sidebar.setBoolForProperty(m_expireHeadersButton->isChecked(),
                                 NBSourceListNewsgroupNode::kAutoexpireItemsKey, *m_node);
    m_node->setAutoexpireCount(m_expireIntervalField->text().toInt());
    // Stores the position, the same 0 to 2 that setNode() reads back.
    m_node->setAutoexpireUnit(m_expireUnitPopupButton->currentIndex());
    // Replaces the node's whole map, so a flag erased because it equals the inherited one
    // disappears from the node too.
    m_node->setActiveRules(m_nodeActiveRules);
    // The groups at and below the node use the switched rules from their
    // next header load on, not only after the sidebar binds them again.
    m_node->updateNewsgroupRules(ruleList());
    // Comes last so that the saved list contains everything set above.
    m_sidebar.saveListToDefaults();
}
