// SPDX-License-Identifier: MIT
#include "NBPreferencesRulesController.h"

#include "AlertPresenter.h"
#include "ButtonMnemonics.h"
#include "DNDArrayController.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBItemListServices.h"
#include "NBListItem.h"
#include "NBPoster.h"
#include "NBRuleDictionary.h"
#include "NBRuleEditorListView.h"
#include "NBRulePattern.h"
#include "NBRuleSet.h"
#include "UserDefaults.h"
#include "Uuid.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using Controls = NBRuleEditorCellView::Controls;
using RuleType = NBRuleEditorCellView::RuleType;

namespace {

// Lists the stored rules in a table and edits one at a time in a sheet, with the array under
// NBPrefKeyRuleList as the single source. Table rows carry their index in that array, so drags,
// renames, selections and the sheet's context all refer back to it. Table edits, the sheet and
// removal go through storeRules, which writes, synchronizes and reloads the table, renumbering its
// rows. Opening the sheet records the index being edited, or none for a new rule; OK checks the
// expressions before ruleSheetDidEnd replaces that entry or appends one. The button actions call
// view() first, since the widgets exist only after loadView.
const QString kActiveColumn = QStringLiteral("Active");
const QString kNameColumn = QStringLiteral("Name");
const QString kRowKey = QStringLiteral("row"); // the rule's index in the stored array

// The rules table: a check box for "Active", the name, and the stored
// array reordered or edited in place through the binding.
class RulesModel : public DNDArrayController {
public:
    using DNDArrayController::DNDArrayController;

    // The titles are fixed here because the second column shows "Rule" while its key in the row
    // map is "Name". The other roles and the vertical header stay with the base class.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return section == 0 ? QStringLiteral("Active") : QStringLiteral("Rule");
        return DNDArrayController::headerData(section, orientation, role);
    }
    // Column 0 answers the check state role only. The empty value for its other roles keeps the
    // flag from also being drawn as text beside the check box.
    QVariant data(const QModelIndex& index, int role) const override {
        if (index.isValid() && index.column() == 0) {
            if (role == Qt::CheckStateRole)
                return arrangedObjects().at(static_cast<size_t>(index.row())).value(kActiveColumn).toBool()
                           ? Qt::Checked
                           : Qt::Unchecked;
            return QVariant();
        }
        return DNDArrayController::data(index, role);
    }
    // A click on the check box arrives as a Qt::CheckState number, but the row map holds a bool.
    // Qt::Checked (2) becomes true and Qt::Unchecked (0) false, then passes on as an ordinary
    // edit, so it reaches the binding in loadView like a rename.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (index.isValid() && index.column() == 0 && role == Qt::CheckStateRole)
            return DNDArrayController::setData(index, value.toInt() == Qt::Checked, Qt::EditRole);
        return DNDArrayController::setData(index, value, role);
    }
    // The check box column loses the editable flag, so the flag can only be toggled and no text
    // editor opens over it.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = DNDArrayController::flags(index);
        if (index.isValid() && index.column() == 0)
            flags = (flags | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable;
        return flags;
    }
};

// Delete and Backspace in the rules table remove the selected rules.
class DeleteKeyFilter : public QObject {
public:
    DeleteKeyFilter(QObject* parent, std::function<void()> remove)
        : QObject(parent), m_remove(std::move(remove)) {}

protected:
    // Returning true consumes the key, so the table never handles it itself. Other events go to
    // QObject's filter, which lets them through.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
                m_remove();
                return true;
            }
        }
        return QObject::eventFilter(object, event);
    }

private:
    std::function<void()> m_remove;
};

// The order matters: expressionsCompile compares the popup's current index with
// NBRuleSet::kSelectionRegex, so an item inserted before "matches expression", now at index 5,
// shifts it away from that constant.
QStringList textComparisons() {
    return {QStringLiteral("contains"),    QStringLiteral("does not contain"),
            QStringLiteral("begins with"), QStringLiteral("ends with"),
            QStringLiteral("is"),          QStringLiteral("matches expression")};
}

// Keep the length different from that of textComparisons: expressionsCompile tells a text
// condition from a number condition by the item count alone, six against two.
QStringList numberComparisons() {
    return {QStringLiteral("is less than"), QStringLiteral("is greater than")};
}

// A missing key and a value that is not a string both give an empty string, so callers need no
// check of their own.
std::string stringOf(const platform::ValueDictionary& rule, const char* key) {
    auto it = rule.find(key);
    return it != rule.end() && it->second.string() ? *it->second.string() : std::string();
}

} // namespace

// The table is built on the first call and the same const vector is handed out afterwards. An
// entry holds two names that may differ: "Date Posted" reads as Age and is counted in days, so a
// condition reads like "Age is less than 3 days". Header conditions take the text comparisons;
// sizes, scores, ages and group counts take the number comparisons with a unit.
std::shared_ptr<const std::vector<RuleType>> NBPreferencesRulesController::filterTypes() {
    static const auto types = std::make_shared<const std::vector<RuleType>>(std::vector<RuleType>{
        {QStringLiteral("Subject"), QStringLiteral("Subject"), Controls::PopupText, textComparisons(), {}},
        {QStringLiteral("From"), QStringLiteral("From"), Controls::PopupText, textComparisons(), {}},
        {QStringLiteral("Newsgroup"),
         QStringLiteral("Newsgroup"),
         Controls::PopupText,
         textComparisons(),
         {}},
        {QStringLiteral("MessageID"),
         QStringLiteral("Message-ID"),
         Controls::PopupText,
         textComparisons(),
         {}},
        {QStringLiteral("References"),
         QStringLiteral("References"),
         Controls::PopupText,
         textComparisons(),
         {}},
        {QStringLiteral("Size"), QStringLiteral("Size"), Controls::PopupText, numberComparisons(),
         QStringLiteral("bytes")},
        {QStringLiteral("Score"), QStringLiteral("Score"), Controls::PopupText, numberComparisons(),
         QStringLiteral("points")},
        {QStringLiteral("Date Posted"), QStringLiteral("Age"), Controls::PopupText, numberComparisons(),
         QStringLiteral("days")},
        {QStringLiteral("Crosspost Count"), QStringLiteral("Crossposted to"), Controls::PopupText,
         numberComparisons(), QStringLiteral("groups")},
    });
    return types;
}

// Shared in the same way as filterTypes. Actions have no comparisons and no unit; only the colour
// and the score change ask for a value, the others use Controls::None.
std::shared_ptr<const std::vector<RuleType>> NBPreferencesRulesController::actionTypes() {
    static const auto types = std::make_shared<const std::vector<RuleType>>(std::vector<RuleType>{
        {QStringLiteral("Set Color"), QStringLiteral("Set colour"), Controls::Color, {}, {}},
        {QStringLiteral("Mark read"), QStringLiteral("Mark as read"), Controls::None, {}, {}},
        {QStringLiteral("Kill"), QStringLiteral("Remove (kill)"), Controls::None, {}, {}},
        {QStringLiteral("Change score"), QStringLiteral("Change score by"), Controls::Points, {}, {}},
        {QStringLiteral("Add to downloads"), QStringLiteral("Add to downloads"), Controls::None, {}, {}},
        {QStringLiteral("Stop evaluating rules"),
         QStringLiteral("Stop evaluating rules"),
         Controls::None,
         {},
         {}},
    });
    return types;
}

// Builds no widgets; that waits for the first view(). The app pointer may be null, in which case
// ruleListNew opens the sheet without hints.
NBPreferencesRulesController::NBPreferencesRulesController(platform::UserDefaults& defaults,
                                                           AlertPresenter& alerts, NBApplicationServices* app)
    : m_defaults(defaults), m_alerts(alerts), m_app(app) {}

NBPreferencesRulesController::~NBPreferencesRulesController() = default;

// Builds the table, the buttons and the hidden sheet, then fills the table and starts observing.
// The model has to exist before reloadRulesList, which returns at once without it. Model and sheet
// are children of the view and are deleted with it.
QWidget* NBPreferencesRulesController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 16, 20, 16);

    m_rulesListController = new RulesModel({kActiveColumn, kNameColumn}, view);
    // The row keys tell where each row came from. With A, B, C stored, dragging C to the top gives
    // rows keyed 2, 0, 1, so C, A, B is stored; the reload in storeRules then numbers them 0, 1, 2
    // again for the next change.
    m_rulesListController->bindContent([this](const DNDArrayController::Rows& rows) {
        // Reordered or edited rows: the stored rules in the new order, with
        // the names and flags edited in the table.
        const platform::ValueArray stored = storedRules();
        platform::ValueArray rules;
        for (const QVariantMap& row : rows) {
            // A key outside the stored array has no rule behind it, so the row is left out instead
            // of reading past the end.
            const int index = row.value(kRowKey).toInt();
            if (index < 0 || index >= static_cast<int>(stored.size()))
                continue;
            // Starting from a copy of the stored entry keeps what the table does not show, such as
            // the conditions, the actions and the UUID. Only the name and the active flag are
            // overwritten.
            platform::Value rule = stored[static_cast<size_t>(index)];
            if (platform::ValueDictionary* entry = rule.dictionary()) {
                (*entry)[store::kRuleNameKey] = row.value(kNameColumn).toString().toStdString();
                (*entry)[store::kRuleActiveKey] = row.value(kActiveColumn).toBool();
            }
            rules.push_back(std::move(rule));
        }
        storeRules(std::move(rules));
    });

    m_rulesListView = new QTableView;
    m_rulesListView->setObjectName(QStringLiteral("rulesListView"));
    m_rulesListView->setModel(m_rulesListController);
    m_rulesListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_rulesListView->setDragDropMode(QAbstractItemView::InternalMove);
    m_rulesListView->setDragEnabled(true);
    m_rulesListView->setAcceptDrops(true);
    m_rulesListView->setDropIndicatorShown(true);
    m_rulesListView->verticalHeader()->hide();
    m_rulesListView->horizontalHeader()->setStretchLastSection(true);
    // Has to follow setModel: without a model the header has no section 0 whose width could be
    // set.
    m_rulesListView->setColumnWidth(0, 60);
    m_rulesListView->setMinimumHeight(240);
    m_rulesListView->installEventFilter(new DeleteKeyFilter(m_rulesListView, [this] { ruleListDelete(); }));
    QObject::connect(m_rulesListView, &QTableView::doubleClicked, m_rulesListView,
                     [this] { ruleListEdit(); });
    layout->addWidget(m_rulesListView);

    auto* buttons = new QHBoxLayout;
    struct Button {
        const char* title;
        const char* name;
        void (NBPreferencesRulesController::*action)();
    };
    const Button list[] = {
        {"New...", "ruleNewButton", &NBPreferencesRulesController::ruleListNew},
        {"Edit...", "ruleEditButton", &NBPreferencesRulesController::ruleListEdit},
        {"Duplicate", "ruleDuplicateButton", &NBPreferencesRulesController::ruleListDuplicate},
        {"Remove", "rulesRemoveButton", &NBPreferencesRulesController::ruleListDelete},
    };
    for (const Button& item : list) {
        auto* button = new QPushButton(QString::fromUtf8(item.title));
        button->setObjectName(QString::fromUtf8(item.name));
        // Copied because item refers to the local array, which is gone by the time a button is
        // clicked. The member pointer itself stays valid.
        auto action = item.action;
        QObject::connect(button, &QPushButton::clicked, button, [this, action] { (this->*action)(); });
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    buildSheet(view);
    reloadRulesList();
    // Picks up rules written by other code while the pane is loaded. A change made by storeRules
    // is skipped through m_storing, as that method reloads the table itself once the write is
    // finished.
    m_ruleListObservation =
        m_defaults.observeKey(platform::NBPrefKeyRuleList,
                              [this](const std::string&, const platform::Value&, const platform::Value&) {
                                  if (!m_storing)
                                      reloadRulesList();
                              });
    return view;
}

// Creates the sheet once, without showing it; openSheet reuses it each time. So the callers have
// to reset or refill the name, the any/all popup and both lists before it opens, or the previous
// rule's values would still be there.
void NBPreferencesRulesController::buildSheet(QWidget* parent) {
    m_rulesSheet = new QDialog(parent, Qt::Sheet);
    m_rulesSheet->setObjectName(QStringLiteral("rulesSheet"));
    m_rulesSheet->setWindowModality(Qt::WindowModal);
    m_rulesSheet->setWindowTitle(QStringLiteral("Rule"));
    auto* layout = new QVBoxLayout(m_rulesSheet);
    auto* nameRow = new QFormLayout;
    m_ruleName = new QLineEdit;
    m_ruleName->setObjectName(QStringLiteral("ruleName"));
    nameRow->addRow(QStringLiteral("Rule name:"), m_ruleName);
    layout->addLayout(nameRow);

    auto* anyRow = new QHBoxLayout;
    anyRow->addWidget(new QLabel(QStringLiteral("If")));
    m_ruleAnyAllPopup = new QComboBox;
    m_ruleAnyAllPopup->setObjectName(QStringLiteral("ruleAnyAllPopup"));
    m_ruleAnyAllPopup->addItems({QStringLiteral("any"), QStringLiteral("all")});
    anyRow->addWidget(m_ruleAnyAllPopup);
    anyRow->addWidget(new QLabel(QStringLiteral("of the following conditions are met:")));
    anyRow->addStretch();
    layout->addLayout(anyRow);

    m_ruleFilters = new NBRuleEditorListView(filterTypes());
    m_ruleFilters->setObjectName(QStringLiteral("ruleFilters"));
    // Lets one rule test the same thing twice, such as two Subject conditions with different
    // texts. The actions list is left at its default.
    m_ruleFilters->setAllowsDuplicateRules(true);
    layout->addWidget(m_ruleFilters);
    layout->addWidget(new QLabel(QStringLiteral("Perform the following actions:")));
    m_ruleActions = new NBRuleEditorListView(actionTypes());
    m_ruleActions->setObjectName(QStringLiteral("ruleActions"));
    layout->addWidget(m_ruleActions);
    // Both lists report to the sheet alike: a change of height resizes it, and a change of rows
    // rebuilds the tab order, which would otherwise miss the controls of a new row.
    for (NBRuleEditorListView* list : {m_ruleFilters, m_ruleActions}) {
        list->setHeightChanged([this](int delta) { changeWindowHeightBy(delta); });
        list->setRowsChanged([this] { setupRuleSheetKeyViewChain(); });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // Kept as a member because setupRuleSheetKeyViewChain ends the tab order at this button.
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("ruleSheetCancelButton"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("ruleSheetOkayButton"));
    ok->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, m_rulesSheet, [this] { ruleSheetOkay(); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, m_rulesSheet, [this] { ruleSheetCancel(); });
    uiqt::manageMnemonics(m_rulesSheet);
    // Closing the sheet by its window or Escape is a Cancel.
    QObject::connect(m_rulesSheet, &QDialog::rejected, m_rulesSheet, [this] { m_sheetContext.reset(); });
    m_rulesSheet->setMinimumWidth(680);
    m_rulesSheet->resize(680, m_rulesSheet->sizeHint().height());
}

// The delta is signed and counts from the sheet's present height: at 500, a delta of -30 asks for
// 470 and one of 30 for 530. The result is kept from going below zero.
void NBPreferencesRulesController::changeWindowHeightBy(int delta) {
    // Top-left fixed: the sheet grows or shrinks at its bottom edge.
    const int height = std::max(m_rulesSheet->height() + delta, 0);
    // The layout takes in the list's new height first: until then the
    // sheet's minimum height is the old one, and a shrinking sheet would stay
    // as tall, its rows sliding down into the room left. (Taking it in may
    // itself resize the sheet, hence the height worked out before.)
    if (QLayout* layout = m_rulesSheet->layout())
        layout->activate();
    m_rulesSheet->resize(m_rulesSheet->width(), height);
}

// Returns a fresh copy on each call, and an empty array when nothing is stored. Changing the copy
// has no effect until it is given to storeRules.
platform::ValueArray NBPreferencesRulesController::storedRules() const {
    return m_defaults.arrayForKey(platform::NBPrefKeyRuleList).value_or(platform::ValueArray{});
}

// Replaces the whole array. m_storing is set around the write so that the observer does not reload
// in the middle of it; the single reload afterwards gives the rows their new indexes, which the
// next edit, drag or removal relies on.
void NBPreferencesRulesController::storeRules(platform::ValueArray rules) {
    m_storing = true;
    m_defaults.setObject(platform::Value(std::move(rules)), platform::NBPrefKeyRuleList);
    m_defaults.synchronize();
    m_storing = false;
    reloadRulesList();
}

// Does nothing before the view is built, so it can be called at any time. A rule without an active
// flag is shown unchecked.
void NBPreferencesRulesController::reloadRulesList() {
    if (!m_rulesListController)
        return;
    DNDArrayController::Rows rows;
    const platform::ValueArray rules = storedRules();
    // The index counts skipped entries too, because it is a position in the stored array and not
    // in the table. If entry 1 of three is not a dictionary, the table has two rows, keyed 0 and
    // 2.
    for (size_t i = 0; i < rules.size(); ++i) {
        const platform::ValueDictionary* rule = rules[i].dictionary();
        if (!rule)
            continue;
        auto active = rule->find(store::kRuleActiveKey);
        rows.push_back(QVariantMap{
            {kRowKey, static_cast<int>(i)},
            {kNameColumn, QString::fromStdString(stringOf(*rule, store::kRuleNameKey))},
            {kActiveColumn, active != rule->end() && active->second.toBool()},
        });
    }
    m_rulesListController->setContent(std::move(rows));
}

// Gives positions in the stored array, not table rows, read from each selected row's key. They are
// sorted because the selection model promises no order, while the callers take the first as the
// lowest and ruleListDelete runs a binary search. Empty before the view is built.
std::vector<int> NBPreferencesRulesController::selectedRows() const {
    std::vector<int> rows;
    if (!m_rulesListView)
        return rows;
    for (const QModelIndex& index : m_rulesListView->selectionModel()->selectedRows())
        rows.push_back(m_rulesListController->arrangedObjects()
                           .at(static_cast<size_t>(index.row()))
                           .value(kRowKey)
                           .toInt());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Opens the sheet for a rule that does not exist yet; nothing is stored until OK. If the selection
// in the item list leads to a poster, its name and the item's subject are offered as hints.
void NBPreferencesRulesController::ruleListNew() {
    view();
    QString poster;
    QString subject;
    bool haveHints = false;
    // Each step may fail: no application services, nothing selected, a last object that is not a
    // list item, or no poster found. haveHints turns true only at the end of the chain, so the
    // hints are given both together or not at all.
    if (NBItemListServices* items = m_app ? m_app->itemListServices() : nullptr) {
        const NBItemListServices::ObjectList selected = items->selectedObjects();
        if (!selected.empty()) {
            if (auto* item = dynamic_cast<NBListItem*>(selected.back().get())) {
                NBRef<NBDatabaseObjectID> posterID = item->posterid();
                auto* posterObject = posterID ? dynamic_cast<NBPoster*>(posterID->object().get()) : nullptr;
                if (posterObject) {
                    poster = QString::fromStdString(posterObject->fullName());
                    subject = QString::fromStdString(item->name());
                    haveHints = true;
                }
            }
        }
    }
    // The sheet may still hold the rule shown last, so both lists and the popup are reset first,
    // and the hints are given only after that.
    m_ruleFilters->clearListForNewRule();
    m_ruleActions->clearListForNewRule();
    m_ruleAnyAllPopup->setCurrentIndex(0);
    setupRuleSheetKeyViewChain();
    if (haveHints)
        m_ruleFilters->setHintName(poster, subject);
    // Just a suggestion: with three rules stored it reads "Rule #4". Names are not checked for
    // being unique; the UUID is what a rule keeps through edits.
    m_ruleName->setText(QStringLiteral("Rule #%1").arg(storedRules().size() + 1));
    openSheet(std::nullopt);
}

// With several rows selected, only the one that comes first in the stored array is edited. Its
// index goes to openSheet, so OK replaces that entry. Without a usable selection the sheet stays
// closed.
void NBPreferencesRulesController::ruleListEdit() {
    view();
    m_ruleName->setFocus();
    const std::vector<int> rows = selectedRows();
    // This local copy has to live until the sheet is filled, since the rule pointer below points
    // into it.
    const platform::ValueArray rules = storedRules();
    if (rows.empty() || rows.front() >= static_cast<int>(rules.size()))
        return;
    const platform::ValueDictionary* rule = rules[static_cast<size_t>(rows.front())].dictionary();
    if (!rule)
        return;
    populateRulesSheet(*rule);
    m_ruleName->setText(QString::fromStdString(stringOf(*rule, store::kRuleNameKey)));
    openSheet(rows.front());
}

// Fills the sheet as for an edit but opens it without a context, so OK appends the copy at the end
// with a new UUID and switched on, even when the source rule is off. Cancel leaves no copy behind.
void NBPreferencesRulesController::ruleListDuplicate() {
    view();
    const std::vector<int> rows = selectedRows();
    const platform::ValueArray rules = storedRules();
    if (rows.empty() || rows.front() >= static_cast<int>(rules.size()))
        return;
    const platform::ValueDictionary* rule = rules[static_cast<size_t>(rows.front())].dictionary();
    if (!rule)
        return;
    populateRulesSheet(*rule);
    m_ruleName->setText(
        QStringLiteral("Copy of %1").arg(QString::fromStdString(stringOf(*rule, store::kRuleNameKey))));
    openSheet(std::nullopt);
}

// Shared by edit and duplicate, which set the name themselves. A missing or wrongly typed list of
// conditions or actions is passed on as an empty array.
void NBPreferencesRulesController::populateRulesSheet(const platform::ValueDictionary& rule) {
    auto arrayOf = [&rule](const char* key) {
        auto it = rule.find(key);
        return it != rule.end() && it->second.array() ? *it->second.array() : platform::ValueArray{};
    };
    m_ruleFilters->setRules(arrayOf(store::kRuleFiltersKey));
    m_ruleActions->setRules(arrayOf(store::kRuleActionsKey));
    // Index 0 is "any" and 1 is "all", the same mapping that ruleSheetDidEnd uses to store the
    // choice. Whatever differs from kRuleAny is shown as "all".
    m_ruleAnyAllPopup->setCurrentIndex(stringOf(rule, store::kRuleAnyOrAllKey) == store::kRuleAny ? 0 : 1);
    setupRuleSheetKeyViewChain();
}

// Links the any/all popup, the conditions, the actions and Cancel in that order. Each list takes
// the widget before it and returns its own last one, so the calls have to follow the order on
// screen.
void NBPreferencesRulesController::setupRuleSheetKeyViewChain() {
    QWidget* last = m_ruleFilters->setKeyViewChain(m_ruleAnyAllPopup);
    last = m_ruleActions->setKeyViewChain(last);
    QWidget::setTabOrder(last, m_cancelButton);
}

// The context is the stored index of the rule to replace, or nullopt to append. open() returns at
// once, so the callers end here and the outcome arrives later through ruleSheetOkay,
// ruleSheetCancel or the rejected signal.
void NBPreferencesRulesController::openSheet(std::optional<int> context) {
    m_sheetContext = context;
    // The sheet is reused: without this the focus stays where the last
    // opening left it, on its OK button, and a space typed for the name
    // would store the unfinished rule.
    m_ruleName->setFocus();
    m_ruleName->selectAll();
    m_rulesSheet->open();
}

// Stops at the first condition whose expression does not compile, explains it in an alert and
// returns false. Conditions with another comparison are passed over, so true also covers a rule
// without any expression.
bool NBPreferencesRulesController::expressionsCompile() {
    const std::vector<NBRuleEditorCellView*>& rows = m_ruleFilters->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const int type = rows[i]->ruleType();
        QComboBox* comparison = rows[i]->popupOf(type);
        QLineEdit* field = rows[i]->fieldOf(type);
        // Only the text comparisons have the expression item.
        if (!comparison || !field || comparison->count() != textComparisons().size() ||
            comparison->currentIndex() != NBRuleSet::kSelectionRegex)
            continue;
        std::string error;
        if (NBRulePattern::compile(field->text().toStdString(), &error))
            continue;
        // Stored as it is, the condition would never match and nothing would
        // tell why; the sheet stays open on the field to be corrected.
        AlertRequest request;
        // Conditions are counted from 1 for the reader, so row index 0 is reported as condition 1.
        request.messageText = QStringLiteral("The regular expression of condition %1 is not valid.")
                                  .arg(static_cast<int>(i) + 1);
        request.informativeText =
            QStringLiteral("\"%1\": %2. Correct the expression or choose another comparison.")
                .arg(field->text(), QString::fromStdString(error));
        field->setFocus();
        field->selectAll();
        // The alert does not hold up this method: false is returned while it is still showing, and
        // its answer needs no handling.
        m_alerts.beginSheet(m_rulesSheet, request, [](int) {});
        return false;
    }
    return true;
}

// The rule is stored before the sheet closes. done(1) ends it as accepted, so the rejected
// handler, which drops the context, does not run.
void NBPreferencesRulesController::ruleSheetOkay() {
    if (!expressionsCompile())
        return;
    ruleSheetDidEnd(1);
    m_rulesSheet->done(1);
}

void NBPreferencesRulesController::ruleSheetCancel() {
    ruleSheetDidEnd(0);
    m_rulesSheet->done(0);
}

// Runs for OK (1) and Cancel (0), and only OK stores. The context is cleared either way, because
// the index is good only for the opening it was set for.
void NBPreferencesRulesController::ruleSheetDidEnd(int returnCode) {
    const std::optional<int> context = m_sheetContext;
    m_sheetContext.reset();
    if (returnCode != 1)
        return;
    // Read again at this point, so that rules added to the store while the sheet was open are kept
    // when the whole array is written back.
    platform::ValueArray rules = storedRules();
    platform::ValueDictionary rule;
    rule[store::kRuleNameKey] = m_ruleName->text().toStdString();
    rule[store::kRuleAnyOrAllKey] =
        m_ruleAnyAllPopup->currentIndex() == 0 ? store::kRuleAny : store::kRuleAll;
    rule[store::kRuleFiltersKey] = m_ruleFilters->rules();
    rule[store::kRuleActionsKey] = m_ruleActions->rules();
    // An index past the end, such as 3 when only three rules are left, no longer names an entry,
    // so the rule is appended as a new one.
    const bool editing = context && *context < static_cast<int>(rules.size());
    if (editing) {
        const platform::Value& old = rules[static_cast<size_t>(*context)];
        // The dictionary above starts empty, so what the sheet does not show has to be carried
        // over by hand. Without this an edit would switch a disabled rule back on and change its
        // UUID. A further key added to stored rules needs the same treatment here.
        const platform::Value* active = old.find(store::kRuleActiveKey);
        const platform::Value* uuid = old.find(store::kRuleUuidKey);
        rule[store::kRuleActiveKey] = active ? *active : platform::Value(true);
        rule[store::kRuleUuidKey] = uuid ? *uuid : platform::Value(platform::Uuid::createString());
        rules[static_cast<size_t>(*context)] = platform::Value(std::move(rule));
    } else {
        rule[store::kRuleActiveKey] = true;
        rule[store::kRuleUuidKey] = platform::Uuid::createString();
        rules.emplace_back(std::move(rule));
    }
    storeRules(std::move(rules));
}

// Asks before removing, for the button and for the Delete and Backspace keys alike. One selected
// rule is named in the question; several are not.
void NBPreferencesRulesController::ruleListDelete() {
    view();
    m_rulesListView->setFocus();
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    const platform::ValueArray rules = storedRules();
    AlertRequest request;
    if (rows.size() == 1) {
        std::string name;
        // If the entry is gone or is not a dictionary, the question is still asked, with an empty
        // name.
        if (rows.front() < static_cast<int>(rules.size()))
            if (const platform::ValueDictionary* rule = rules[static_cast<size_t>(rows.front())].dictionary())
                name = stringOf(*rule, store::kRuleNameKey);
        request.messageText = QStringLiteral("Are you sure you want to remove the rule \"%1\"?")
                                  .arg(QString::fromStdString(name));
    } else {
        request.messageText = QStringLiteral("Are you sure you want to remove the selected rules?");
    }
    request.informativeText = QStringLiteral("This operation cannot be undone.");
    request.alternateButton = QStringLiteral("Cancel");
    // The answer comes after this method has returned, so the sorted indexes are captured by
    // value. Every answer except the Cancel button's goes on to remove.
    m_alerts.beginSheet(m_rulesListView->window(), request, [this, rows](int answer) {
        if (answer == AlertPresenter::AlternateReturn)
            return;
        platform::ValueArray kept;
        platform::ValueArray current = storedRules();
        // Copies over what was not selected, in its old order: with rows 1 and 3 selected out of
        // five, entries 0, 2 and 4 remain. The binary search needs the sorting done in
        // selectedRows.
        for (size_t i = 0; i < current.size(); ++i)
            if (!std::binary_search(rows.begin(), rows.end(), static_cast<int>(i)))
                kept.push_back(std::move(current[i]));
        storeRules(std::move(kept));
    });
}

// Works without a loaded view: the store function writes the rule to the defaults, and the reload
// does nothing until there is a table to refresh.
void NBPreferencesRulesController::addKillRuleForAddress(const std::string& fullName) {
    store::addKillRuleForAddress(m_defaults, fullName);
    reloadRulesList();
}
