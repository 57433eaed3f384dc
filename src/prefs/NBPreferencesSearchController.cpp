// SPDX-License-Identifier: MIT
#include "NBPreferencesSearchController.h"

#include "DNDArrayController.h"
#include "NBAppPrefKeys.h"
#include "UserDefaults.h"
#include "Uuid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

namespace {

// The keys of a row map that become columns, in column order: column 0 edits "name" and column 1
// edits "url". The tests on section 0 and column 1 in SitesModel depend on this order. A row's
// "uuid" is left out, so it travels with the row without being shown.
const QStringList kColumns = {QStringLiteral("name"), QStringLiteral("url")};

// The sites table: titled columns, and addresses limited to web links.
class SitesModel : public DNDArrayController {
public:
    using DNDArrayController::DNDArrayController;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return section == 0 ? QStringLiteral("Name") : QStringLiteral("Address");
        return DNDArrayController::headerData(section, orientation, role);
    }
    // Surrounding blanks go before the address is tested, and the trimmed text is what gets
    // stored. An empty address passes, since a new site starts with one. QUrl gives the scheme in
    // lower case, so capitals in it do not matter; text without any scheme yields an empty one and
    // is refused.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (index.column() == 1) {
            const QString text = value.toString().trimmed();
            const QUrl url(text);
            if (!text.isEmpty() && url.scheme() != QLatin1String("http") &&
                url.scheme() != QLatin1String("https"))
                return false;
            return DNDArrayController::setData(index, text, role);
        }
        return DNDArrayController::setData(index, value, role);
    }
};

} // namespace

NBPreferencesSearchController::NBPreferencesSearchController(platform::UserDefaults& defaults)
    : m_defaults(defaults) {}

NBPreferencesSearchController::~NBPreferencesSearchController() = default;

QWidget* NBPreferencesSearchController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(new QLabel(QStringLiteral("Sites searched from the search pane:")));

    m_listController = new SitesModel(kColumns, view);
    DNDArrayController::Rows rows;
    if (auto sites = m_defaults.arrayForKey(platform::NBPrefKeySearchSites)) {
        // Entries that are not dictionaries, and values that are not strings, do not reach the
        // table. Because storeSites() builds the array from the rows alone, the next write leaves
        // them out of the setting, along with keys other than these three.
        for (const platform::Value& site : *sites) {
            if (!site.dictionary())
                continue;
            QVariantMap row;
            for (const char* key : {"name", "url", "uuid"})
                if (const platform::Value* value = site.find(key); value && value->string())
                    row.insert(QString::fromUtf8(key), QString::fromStdString(*value->string()));
            rows.push_back(row);
        }
    }
    m_listController->setContent(std::move(rows));
    // Bound after the first fill, so setting the stored sites above cannot run storeSites().
    m_listController->bindContent([this](const DNDArrayController::Rows&) { storeSites(); });

    m_siteList = new QTableView;
    m_siteList->setObjectName(QStringLiteral("siteList"));
    m_siteList->setModel(m_listController);
    m_siteList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_siteList->setDragDropMode(QAbstractItemView::InternalMove);
    m_siteList->setDragEnabled(true);
    m_siteList->setAcceptDrops(true);
    m_siteList->setDropIndicatorShown(true);
    m_siteList->verticalHeader()->hide();
    m_siteList->horizontalHeader()->setStretchLastSection(true);
    m_siteList->setColumnWidth(0, 180);
    m_siteList->setMinimumHeight(220);
    layout->addWidget(m_siteList);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+"));
    add->setObjectName(QStringLiteral("addSiteButton"));
    auto* remove = new QPushButton(QStringLiteral("\u2212"));
    remove->setObjectName(QStringLiteral("removeSiteButton"));
    for (QPushButton* button : {add, remove})
        button->setFixedWidth(32);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    QObject::connect(add, &QPushButton::clicked, add, [this] { addButtonPressed(); });
    QObject::connect(remove, &QPushButton::clicked, remove, [this] { removeButtonPressed(); });
    return view;
}

// Rebuilds the array from the rows in their present order, so a dragged row is saved at its new
// place. Each value is written as a string under the key it has in the row map.
void NBPreferencesSearchController::storeSites() {
    platform::ValueArray sites;
    for (const QVariantMap& row : m_listController->arrangedObjects()) {
        platform::ValueDictionary site;
        for (auto it = row.begin(); it != row.end(); ++it)
            site[it.key().toStdString()] = it.value().toString().toStdString();
        sites.emplace_back(std::move(site));
    }
    m_defaults.setObject(platform::Value(std::move(sites)), platform::NBPrefKeySearchSites);
    m_defaults.synchronize();
}

// Calling view() first makes sure the table exists. Focus then moves to the table, because an open
// cell editor commits its text when it loses focus, and the rows are copied right after. The index
// of the new row is taken once the new content is set, as it must refer to that content.
void NBPreferencesSearchController::addButtonPressed() {
    view();
    m_siteList->setFocus();
    DNDArrayController::Rows rows = m_listController->arrangedObjects();
    rows.push_back(
        QVariantMap{{QStringLiteral("name"), QStringLiteral("New Site")},
                    {QStringLiteral("url"), QString()},
                    {QStringLiteral("uuid"), QString::fromStdString(platform::Uuid::createString())}});
    m_listController->setContent(std::move(rows));
    storeSites();
    const QModelIndex last = m_listController->index(m_listController->rowCount() - 1, 0);
    m_siteList->selectRow(last.row());
    m_siteList->edit(last);
}

// Collects the selected row numbers first and then copies the rows that are not among them, so no
// number shifts during the removal. With four rows and rows 1 and 3 selected, rows 0 and 2 remain.
// The reference to the current rows is read to the end before setContent() replaces them.
void NBPreferencesSearchController::removeButtonPressed() {
    const QModelIndexList selected = m_siteList->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    std::set<int> drop;
    for (const QModelIndex& index : selected)
        drop.insert(index.row());
    DNDArrayController::Rows rows;
    const DNDArrayController::Rows& current = m_listController->arrangedObjects();
    for (int i = 0; i < static_cast<int>(current.size()); ++i)
        if (!drop.count(i))
            rows.push_back(current[static_cast<size_t>(i)]);
    m_listController->setContent(std::move(rows));
    storeSites();
}
