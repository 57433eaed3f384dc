// SPDX-License-Identifier: MIT
// The rule editor rows, the rules pane and its sheet, and the round trip from
// the sheet through "NBRuleList" to what the rule engine applies.
#include "DNDArrayController.h"
#include "NBColorMenuItem.h"
#include "NBMessage.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBPreferencesRulesController.h"
#include "NBRuleDictionary.h"
#include "NBRuleEditorListView.h"
#include "NBRuleSet.h"
#include "PrefsTestSupport.h"
#include "RuleSheetSupport.h"
#include "Uuid.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

namespace {

using prefstest::PrefsFixture;

// Checks rule editing at two levels. The RuleRows tests drive the row lists directly: they load
// rule dictionaries with setRules or add rows by hand, then read back rules, used and free types,
// and row heights. The RulesPane tests go through the pane: a command opens the sheet, the test
// changes its rows, OK or Cancel closes it, and the result is read from the rule list in the
// fixture's defaults. Two tests hand stored filters or rules to NBRuleSet and compare the action
// mask it returns. Pane tests call view() before any command, and answer alerts through the
// scripted presenter.
const platform::StringEncoding kLatin1 = platform::ISOLatin1StringEncoding;

// Serves both as input to setRules and as the expected value. Dictionaries are compared whole, so
// a key left out here must be absent from the row's result too.
platform::ValueDictionary
rowRule(std::initializer_list<std::pair<const std::string, platform::Value>> entries) {
    return platform::ValueDictionary(entries);
}

using prefstest::typeIndex;

// Works on the two lists without a pane, so nothing here reaches the stored rule list. The lists
// differ in one rule: filters may repeat a type, actions may not.
struct RuleRows : PrefsFixture {
    NBRuleEditorListView actions{NBPreferencesRulesController::actionTypes()};
    NBRuleEditorListView filters{NBPreferencesRulesController::filterTypes()};
    RuleRows() {
        filters.setAllowsDuplicateRules(true);
        actions.resize(600, 0);
    }
};

TEST_F(RuleRows, TheActionListOffersEachTypeOnce) {
    // The number of action types is also the upper limit of rows, since no type may appear twice.
    const int k = static_cast<int>(NBPreferencesRulesController::actionTypes()->size());
    actions.clearListForNewRule();
    // Each new row goes below the row handed to addRow and takes a type not yet shown, so the loop
    // ends with one row per type.
    while (static_cast<int>(actions.rows().size()) < k)
        actions.addRow(actions.rows().back());
    EXPECT_TRUE(actions.freeTypes().empty());
    for (NBRuleEditorCellView* row : actions.rows())
        EXPECT_FALSE(row->addButton()->isEnabled());
    // Calls addRow directly, past the disabled buttons: with no type free the list itself has to
    // refuse the row.
    actions.addRow(actions.rows().front());
    EXPECT_EQ(static_cast<int>(actions.rows().size()), k);
    // A set drops repeats, so k entries from k rows prove that no two rows show the same type.
    std::set<int> shown;
    for (NBRuleEditorCellView* row : actions.rows())
        shown.insert(row->ruleType());
    EXPECT_EQ(static_cast<int>(shown.size()), k);
    // Removing a row gives its type back, which makes one type free and enables the add button of
    // every remaining row again.
    actions.removeRow(actions.rows()[2]);
    EXPECT_EQ(actions.freeTypes().size(), 1u);
    for (NBRuleEditorCellView* row : actions.rows())
        EXPECT_TRUE(row->addButton()->isEnabled());
    // A type pop-up offers the free type and its own only.
    NBRuleEditorCellView* first = actions.rows().front();
    // The enabled state of a pop-up entry lives in the combo box's item model, whose row numbers
    // are the type indexes.
    auto* model = qobject_cast<QStandardItemModel*>(first->typePopup()->model());
    // With one type free, exactly two entries are enabled in the first row: its own type and the
    // free one.
    for (int i = 0; i < k; ++i)
        EXPECT_EQ(model->item(i)->isEnabled(), i == first->ruleType() || actions.freeTypes().count(i) > 0)
            << i;
}

// The limit of one row belongs to the remove button alone. clearList goes below it and leaves no
// rows, with every type free again.
TEST_F(RuleRows, OneRowCannotBeRemovedByItsButtonButClearingRemovesIt) {
    actions.clearListForNewRule();
    ASSERT_EQ(actions.rows().size(), 1u);
    EXPECT_FALSE(actions.rows()[0]->removeButton()->isEnabled());
    actions.addRow(actions.rows()[0]);
    EXPECT_TRUE(actions.rows()[0]->removeButton()->isEnabled());
    actions.clearList();
    EXPECT_TRUE(actions.rows().empty());
    EXPECT_EQ(actions.freeTypes().size(), NBPreferencesRulesController::actionTypes()->size());
}

// Three rows are added to the first, and all four show type 0. A new row does not look for an
// unused type here, and every type stays selectable in every row.
TEST_F(RuleRows, TheFilterListTakesAnyTypeInEveryRow) {
    filters.clearListForNewRule();
    for (int i = 0; i < 3; ++i)
        filters.addRow(filters.rows().back());
    for (NBRuleEditorCellView* row : filters.rows()) {
        EXPECT_EQ(row->ruleType(), 0);
        for (int i = 0; i < row->numberOfRuleTypes(); ++i)
            EXPECT_TRUE(filters.validateMenuItem(row, i));
    }
}

// "Crossposts", the older name of the newsgroup filter that the rule engine
// still reads (rules imported from version 1 carry it), opens on the
// Newsgroup page with its comparison and text, so that OK after an edit of
// the name stores the same filter rather than an empty subject filter.
TEST_F(RuleRows, TheOlderCrosspostsNameOpensAsTheNewsgroupFilter) {
    const auto types = NBPreferencesRulesController::filterTypes();
    // Selection and Text have to survive the change of name, so both are given values that an
    // empty new row would not have.
    const platform::ValueDictionary older =
        rowRule({{"Type", "Crossposts"}, {"Selection", int64_t{2}}, {"Text", "alt.binaries."}});
    filters.setRules(
        {platform::Value(older),
         platform::Value(rowRule({{"Type", "Subject"}, {"Selection", int64_t{0}}, {"Text", "hello"}}))});
    ASSERT_EQ(filters.rows().size(), 2u);
    EXPECT_EQ(filters.rows()[0]->ruleType(), typeIndex(types, "Newsgroup"));
    // Rows write the name of the type they show, so the older name is gone after one round trip
    // while the other two values are unchanged.
    const platform::ValueArray stored = filters.rules();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], platform::Value(rowRule(
                             {{"Type", "Newsgroup"}, {"Selection", int64_t{2}}, {"Text", "alt.binaries."}})));

    // The engine reads both names alike.
    auto group = NBNewsgroup::newsgroup();
    // The group's name contains the filter text, and the message below gets no contents, so a
    // match has to come from the group.
    group->setName("alt.binaries.test");
    // Runs the same rule twice, once with the filter as loaded and once as the editor stored it.
    for (const platform::ValueDictionary& filter : {older, *stored[0].dictionary()}) {
        platform::ValueDictionary rule{
            {"AnyOrAll", "Any"},
            {"Filters", platform::ValueArray{platform::Value(filter)}},
            {"Actions", platform::ValueArray{platform::Value(rowRule({{"Type", "Mark read"}}))}}};
        auto set = NBRuleSet::ruleSetWithList({platform::Value(rule)}, group);
        ASSERT_TRUE(set);
        auto message = NBMessage::message();
        // Mark read is the rule's sole action, so the mask holds its bit and no other. A filter
        // that did not match would give 0.
        EXPECT_EQ(set->applyRulesToItem(*message, kLatin1), 8u);
    }
}

// setRules has to mark types by what the rules name, not by row position. Two loaded rules leave
// all but two types free, and rules() answers them in the order loaded.
TEST_F(RuleRows, LoadingActionsInAnotherOrderMarksExactlyTheShownTypes) {
    const auto types = NBPreferencesRulesController::actionTypes();
    platform::ValueArray rules{
        platform::Value(rowRule({{"Type", "Kill"}})),
        platform::Value(rowRule({{"Type", "Set Color"}, {"Color", int64_t{0x2A8CEB}}}))};
    actions.setRules(rules);
    EXPECT_EQ(actions.usedTypes(), (std::set<int>{typeIndex(types, "Kill"), typeIndex(types, "Set Color")}));
    EXPECT_EQ(actions.freeTypes().size() + 2, types->size());
    EXPECT_EQ(actions.rules(), rules);
}

TEST_F(RuleRows, ACustomColourShowsOnTheLastItemUntilAPredefinedOneIsChosen) {
    const auto types = NBPreferencesRulesController::actionTypes();
    const int setColor = typeIndex(types, "Set Color");
    // 0x123456 stands for a colour outside the predefined ones, so the row has to keep it on the
    // pop-up's last item, as that item's tag and icon.
    actions.setRules({platform::Value(rowRule({{"Type", "Set Color"}, {"Color", int64_t{0x123456}}}))});
    NBRuleEditorCellView* row = actions.rows()[0];
    QComboBox* popup = row->popupOf(setColor);
    const int last = popup->count() - 1;
    EXPECT_EQ(popup->currentIndex(), last);
    EXPECT_EQ(NBColorMenuItem(popup, last).tag(), 0x123456);
    EXPECT_FALSE(popup->itemIcon(last).isNull());
    EXPECT_EQ(*row->rule().at("Color").intValue(), 0x123456);
    // setCurrentIndex does not emit the activated signal that a user's pick does, so the choice is
    // also passed to chooseColor.
    popup->setCurrentIndex(2);
    row->chooseColor(2);
    // Choosing a predefined colour forgets the custom one: the last item loses both tag and icon,
    // and the rule takes the tag of item 2.
    EXPECT_EQ(NBColorMenuItem(popup, last).tag(), 0);
    EXPECT_TRUE(popup->itemIcon(last).isNull());
    EXPECT_EQ(*row->rule().at("Color").intValue(), NBColorMenuItem(popup, 2).tag());
}

TEST_F(RuleRows, AChosenCustomColourIsStoredAsItsTagAndBlackAsNoColour) {
    struct Case {
        QColor chosen;
        int64_t tag;
    };
    // The tag is 0xRRGGBB with each part rounded down: 0.5 * 255 is 127.5, which gives 0x7F and
    // not 0x80. Black comes out as 0, the same tag that stands for no colour.
    const Case cases[] = {{QColor::fromRgbF(1.0, 0.5, 0.0), 0xFF7F00}, {QColor(Qt::black), 0}};
    for (const Case& c : cases) {
        // A new list for each case, so no custom colour is carried over from the case before.
        NBRuleEditorListView list(NBPreferencesRulesController::actionTypes());
        // Replaces the colour dialog, which would otherwise wait for a user. An empty optional
        // would be the answer without a colour.
        list.setColorChooser([&c](QWidget*, const QColor&) { return std::optional<QColor>(c.chosen); });
        list.clearListForNewRule();
        NBRuleEditorCellView* row = list.rows()[0];
        QComboBox* popup = row->popupOf(row->ruleType());
        ASSERT_NE(popup, nullptr);
        // The last item is the one that asks the chooser for a colour.
        row->chooseColor(popup->count() - 1);
        EXPECT_EQ(*row->rule().at("Color").intValue(), c.tag);
    }
}

TEST_F(RuleRows, PointsAreCountedInTheLabel) {
    const int score = typeIndex(NBPreferencesRulesController::actionTypes(), "Change score");
    struct Case {
        int64_t points;
        const char* label;
    };
    // The sign does not matter for the wording: 1 and -1 take the singular, while 0 takes the
    // plural like 2.
    for (const Case& c : {Case{-1, "point"}, Case{1, "point"}, Case{0, "points"}, Case{2, "points"}}) {
        actions.setRules({platform::Value(rowRule({{"Type", "Change score"}, {"Points", c.points}}))});
        NBRuleEditorCellView* row = actions.rows()[0];
        EXPECT_EQ(row->ruleType(), score);
        EXPECT_EQ(row->pointsLabel()->text().toStdString(), c.label);
        EXPECT_EQ(*row->rule().at("Points").intValue(), c.points);
    }
}

// Number fields take digits and a sign only: a thousands separator typed
// into "40,000" would leave the engine reading 40 (and the points 0).
TEST_F(RuleRows, NumberFieldsKeepOnlyTheDigitsOfATypedNumber) {
    struct Case {
        NBRuleEditorListView* list;
        const char* type;
        const char* typed;
        platform::ValueDictionary stored;
    };
    // The comma is dropped and not read as a decimal point, so "1,5" becomes 15. Filters keep the
    // number as text, while the score action stores an integer.
    const Case cases[] = {
        {&filters, "Size", "40,000",
         rowRule({{"Type", "Size"}, {"Selection", int64_t{0}}, {"Text", "40000"}})},
        {&filters, "Date Posted", "1,5",
         rowRule({{"Type", "Date Posted"}, {"Selection", int64_t{0}}, {"Text", "15"}})},
        {&filters, "Score", "-1,000",
         rowRule({{"Type", "Score"}, {"Selection", int64_t{0}}, {"Text", "-1000"}})},
        {&actions, "Change score", "1,000", rowRule({{"Type", "Change score"}, {"Points", int64_t{1000}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        NBRuleEditorListView& list = *c.list;
        list.clearListForNewRule();
        NBRuleEditorCellView* row = list.rows()[0];
        // An index is valid only for the table it was looked up in, so the table has to match the
        // list of this case.
        const int type = typeIndex(c.list == &actions ? NBPreferencesRulesController::actionTypes()
                                                      : NBPreferencesRulesController::filterTypes(),
                                   c.type);
        ASSERT_GE(type, 0);
        list.typePopupChanged(row, type);
        QLineEdit* field = row->fieldOf(type);
        // Emptied first so that a default value does not mix with the typed digits. keyClicks then
        // sends one key at a time, so a refused comma does not hold back the digits after it.
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(row->rule(), c.stored);
    }
}

TEST_F(RuleRows, AddingAtTheTopMovesRowsDownAndReportsOneRowOfHeight) {
    filters.resize(600, 0);
    std::vector<int> deltas;
    // Set before the rules are loaded, so loading is reported too. The deltas are cleared below to
    // leave just the one from addRow.
    filters.setHeightChanged([&deltas](int delta) { deltas.push_back(delta); });
    filters.setRules(
        {platform::Value(rowRule({{"Type", "From"}, {"Selection", int64_t{0}}, {"Text", "a"}})),
         platform::Value(rowRule({{"Type", "Size"}, {"Selection", int64_t{1}}, {"Text", "1000"}}))});
    // Kept as a pointer to show that the existing row is moved down and not replaced by a new one.
    NBRuleEditorCellView* formerFirst = filters.rows()[0];
    deltas.clear();
    // A null row means above the first. The former rows 0 and 1 then lie at one and two row
    // heights.
    filters.addRow(nullptr);
    EXPECT_EQ(deltas, std::vector<int>{NBRuleEditorListView::kRowHeight});
    EXPECT_EQ(filters.rows()[1], formerFirst);
    EXPECT_EQ(formerFirst->y(), NBRuleEditorListView::kRowHeight);
    EXPECT_EQ(filters.rows()[2]->y(), 2 * NBRuleEditorListView::kRowHeight);
}

// The pane with its sheet.
struct RulesPane : PrefsFixture {
    NBPreferencesRulesController pane{defaults, alerts, &app};

    // A key that was never written reads as an empty array, so a test can check for "nothing
    // stored" without a special case.
    platform::ValueArray stored() const {
        return defaults.arrayForKey(platform::NBPrefKeyRuleList).value_or(platform::ValueArray{});
    }
    // Replaces the selection instead of adding to it. Each index names one cell, and the Rows flag
    // widens it to the whole row; row numbers follow the order of the stored list.
    void select(std::initializer_list<int> rows) {
        QTableView* table = pane.rulesListView();
        table->selectionModel()->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 1),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void fillColourRule(const QString& pattern, int colorIndex) {
        prefstest::fillColourRule(pane, pattern, colorIndex);
    }
};

TEST_F(RulesPane, ANewRuleIsNumberedActiveAndGetsAUuid) {
    pane.view();
    pane.ruleListNew();
    // The default name counts on from the stored rules: #1 with none, #2 after the first is
    // stored. Cancelling the second leaves one rule.
    EXPECT_EQ(pane.ruleName()->text(), QStringLiteral("Rule #1"));
    EXPECT_TRUE(pane.rulesSheet()->isVisible());
    EXPECT_EQ(pane.ruleFilters()->rows().size(), 1u);
    EXPECT_EQ(pane.ruleActions()->rows().size(), 1u);
    pane.ruleSheetOkay();
    const platform::ValueArray rules = stored();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(*rules[0].find("Active")->boolValue(), true);
    EXPECT_TRUE(platform::Uuid::fromString(*rules[0].find("uuid")->string()));
    EXPECT_EQ(*rules[0].find("AnyOrAll")->string(), "Any");
    EXPECT_EQ(pane.rulesListController()->rowCount(), 1);
    pane.ruleListNew();
    EXPECT_EQ(pane.ruleName()->text(), QStringLiteral("Rule #2"));
    pane.ruleSheetCancel();
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(RulesPane, EditKeepsIdentityDuplicateMakesANewActiveRule) {
    platform::ValueDictionary rule = store::killRuleForAddress("Troll");
    // Inactive, to tell the two commands apart: Edit has to keep this flag, while Duplicate has to
    // set it to true.
    rule["Active"] = false;
    // Neither "Any" nor "All". The sheet shows such a value as item 1, and OK then writes it back
    // as "All".
    rule["AnyOrAll"] = "Whatever";
    defaults.setObject(platform::Value(platform::ValueArray{platform::Value(rule)}),
                       platform::NBPrefKeyRuleList);
    pane.view();
    select({0});
    pane.ruleListEdit();
    EXPECT_EQ(pane.ruleAnyAllPopup()->currentIndex(), 1);
    EXPECT_EQ(pane.ruleFilters()->rows()[0]->fieldOf(1)->text(), QStringLiteral("Troll"));
    pane.ruleName()->setText("Ignore the troll");
    pane.ruleSheetOkay();
    platform::ValueArray rules = stored();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(*rules[0].find("Name")->string(), "Ignore the troll");
    // The uuid identifies the rule across edits, so a new name must not change it.
    EXPECT_EQ(*rules[0].find("uuid")->string(), *rule.find("uuid")->second.string());
    EXPECT_EQ(*rules[0].find("Active")->boolValue(), false);
    EXPECT_EQ(*rules[0].find("AnyOrAll")->string(), "All");
    EXPECT_EQ(*rules[0].find("Filters"), rule["Filters"]);

    select({0});
    pane.ruleListDuplicate();
    EXPECT_EQ(pane.ruleName()->text(), QStringLiteral("Copy of Ignore the troll"));
    pane.ruleSheetOkay();
    rules = stored();
    ASSERT_EQ(rules.size(), 2u);
    // The copy is a rule of its own: it needs another uuid, and it is active although its source
    // is not.
    EXPECT_NE(*rules[1].find("uuid")->string(), *rules[0].find("uuid")->string());
    EXPECT_EQ(*rules[1].find("Active")->boolValue(), true);
}

// The user types the name at once whichever command opened the sheet, also
// after a former opening left the focus on its OK button (where a space
// would store the unfinished rule).
TEST_F(RulesPane, EveryOpeningOfTheSheetPutsTheCursorInTheSelectedName) {
    defaults.setObject(platform::Value(platform::ValueArray{platform::Value(store::killRuleForAddress("X"))}),
                       platform::NBPrefKeyRuleList);
    pane.view();
    auto* ok = pane.rulesSheet()->findChild<QPushButton*>(QStringLiteral("ruleSheetOkayButton"));
    ASSERT_NE(ok, nullptr);
    // Pointers to the three commands let one loop put each of them through the same steps.
    struct Command {
        const char* name;
        void (NBPreferencesRulesController::*open)();
    };
    for (const Command& command : {Command{"New", &NBPreferencesRulesController::ruleListNew},
                                   Command{"Edit", &NBPreferencesRulesController::ruleListEdit},
                                   Command{"Duplicate", &NBPreferencesRulesController::ruleListDuplicate}}) {
        SCOPED_TRACE(command.name);
        select({0});
        (pane.*command.open)();
        // Leaves the focus on OK and closes the sheet, so the opening below has to move it back to
        // the name by itself.
        ok->setFocus();
        pane.ruleSheetCancel();
        select({0});
        (pane.*command.open)();
        ASSERT_TRUE(pane.rulesSheet()->isVisible());
        // focusWidget() answers the sheet's own focus child even when its window is not the active
        // one, so the check does not depend on the desktop.
        EXPECT_EQ(pane.rulesSheet()->focusWidget(), pane.ruleName());
        EXPECT_EQ(pane.ruleName()->selectedText(), pane.ruleName()->text());
        pane.ruleSheetCancel();
    }
}

TEST_F(RulesPane, CancelAfterChangingRowsStoresNothing) {
    defaults.setObject(platform::Value(platform::ValueArray{platform::Value(store::killRuleForAddress("X"))}),
                       platform::NBPrefKeyRuleList);
    const platform::ValueArray before = stored();
    pane.view();
    select({0});
    pane.ruleListEdit();
    // Rows are added to both lists, since each could write through to the stored rule before OK is
    // pressed.
    pane.ruleFilters()->addRow(nullptr);
    pane.ruleActions()->addRow(nullptr);
    pane.ruleSheetCancel();
    EXPECT_EQ(stored(), before);
}

// A condition whose regular expression does not compile would never match;
// OK names it with the library's reason and stores nothing until it is
// corrected. Other comparisons take the same text as it is.
TEST_F(RulesPane, AnExpressionThatDoesNotCompileIsRefusedWithItsReason) {
    pane.view();
    pane.ruleListNew();
    // Condition 1 is a valid expression, so the refusal below has to come from condition 2 and
    // still hold back the whole rule.
    fillColourRule(QStringLiteral("^Topic"), 1);
    pane.ruleFilters()->addRow(pane.ruleFilters()->rows()[0]);
    NBRuleEditorCellView* second = pane.ruleFilters()->rows()[1];
    second->setRuleType(prefstest::typeIndex(NBPreferencesRulesController::filterTypes(), "From"));
    // Item 5 is the regular expression comparison. "([a" opens a group and a character set and
    // closes neither.
    second->popupOf(second->ruleType())->setCurrentIndex(5);
    second->fieldOf(second->ruleType())->setText(QStringLiteral("([a"));
    pane.ruleSheetOkay();
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(pane.rulesSheet()->isVisible());
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_TRUE(alerts.shown()[0].sheet);
    // The alert hangs on the rule sheet and not on the pane's window, because the sheet stays open
    // for the correction.
    EXPECT_EQ(alerts.shown()[0].window, pane.rulesSheet());
    // Conditions are counted from 1 in the message, so row index 1 is named as condition 2.
    EXPECT_EQ(alerts.shown()[0].request.messageText,
              QStringLiteral("The regular expression of condition 2 is not valid."));
    // Just the quoted expression and the first word of the reason are compared; the rest is the
    // library's wording.
    EXPECT_TRUE(alerts.shown()[0].request.informativeText.startsWith(QStringLiteral("\"([a\": missing")))
        << alerts.shown()[0].request.informativeText.toStdString();
    EXPECT_EQ(pane.rulesSheet()->focusWidget(), second->fieldOf(second->ruleType()));
    alerts.answerSheet(AlertPresenter::DefaultReturn);

    // "contains" takes the same text literally.
    second->popupOf(second->ruleType())->setCurrentIndex(0);
    pane.ruleSheetOkay();
    EXPECT_EQ(alerts.shown().size(), 1u);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_FALSE(pane.rulesSheet()->isVisible());

    // A corrected expression is stored.
    select({0});
    pane.ruleListEdit();
    // The sheet was closed and loads its rows from the stored rule again, so the row is fetched
    // anew instead of using the earlier pointer.
    second = pane.ruleFilters()->rows()[1];
    // The stored text is still "([a", so going back to item 5 is enough to have OK refuse it a
    // second time.
    second->popupOf(second->ruleType())->setCurrentIndex(5);
    pane.ruleSheetOkay();
    EXPECT_EQ(alerts.shown().size(), 2u);
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    // The pattern is \(\[a: both brackets are escaped and it compiles. The alert count stays at 2.
    second->fieldOf(second->ruleType())->setText(QStringLiteral("\\(\\[a"));
    pane.ruleSheetOkay();
    EXPECT_EQ(alerts.shown().size(), 2u);
    const platform::ValueArray rules = stored();
    // Still one rule, since the correction was made through Edit and replaces the stored rule.
    ASSERT_EQ(rules.size(), 1u);
    const platform::Value& filter = (*rules[0].find("Filters")->array())[1];
    EXPECT_EQ(*filter.find("Text")->string(), "\\(\\[a");
    EXPECT_EQ(filter.find("Selection")->toInt64(), 5);
}

TEST_F(RulesPane, RemovingAsksByNameOrForTheSelectionAndRemovesInOneWrite) {
    platform::ValueArray rules;
    for (const char* name : {"A", "B", "C", "D"})
        rules.emplace_back(store::killRuleForAddress(name));
    defaults.setObject(platform::Value(rules), platform::NBPrefKeyRuleList);
    pane.view();
    select({1});
    pane.ruleListDelete();
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0].request.messageText,
              QStringLiteral("Are you sure you want to remove the rule \"Ignore B\"?"));
    // The alternate answer declines, so all four rules stay.
    alerts.answerSheet(AlertPresenter::AlternateReturn);
    EXPECT_EQ(stored().size(), 4u);

    // The rows have a gap on purpose. Removing them one at a time from the top would shift the
    // rest: with row 0 gone, row 2 is D and no longer C.
    select({0, 2, 3});
    int writes = 0;
    // Observed from here on, so the writes that set up the list are not counted.
    auto token =
        defaults.observeKey(platform::NBPrefKeyRuleList, [&writes](const std::string&, const platform::Value&,
                                                                   const platform::Value&) { ++writes; });
    pane.ruleListDelete();
    EXPECT_EQ(alerts.shown().back().request.messageText,
              QStringLiteral("Are you sure you want to remove the selected rules?"));
    alerts.answerSheet(AlertPresenter::DefaultReturn);
    // Three rules go in a single write, so observers never see a list with part of the selection
    // removed.
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(*stored()[0].find("Name")->string(), "Ignore B");
}

TEST_F(RulesPane, WhatTheSheetSavesIsWhatTheEngineApplies) {
    pane.view();
    pane.ruleListNew();
    fillColourRule(QStringLiteral("^\\[ANN\\].*release"), 3);
    pane.ruleSheetOkay();
    // A kill rule from the item list goes after it.
    pane.addKillRuleForAddress("Spammer <spam@example.com>");
    const platform::ValueArray rules = stored();
    ASSERT_EQ(rules.size(), 2u);
    auto set = NBRuleSet::ruleSetWithList(rules, nullptr);
    ASSERT_TRUE(set);

    // A message refers to its poster by object id alone, so the poster is returned with it and
    // stays alive while the rules are applied.
    auto make = [](const std::string& subject, const std::string& from) {
        auto message = NBMessage::message();
        auto poster = NBPoster::poster();
        message->setSubject(subject);
        message->setMessageid("a@example");
        poster->setFullName(from);
        poster->setObjectid(NBDatabaseObjectID::posterID(1, nullptr));
        message->setPosterid(poster->objectid());
        return std::make_pair(message, poster);
    };
    // Item 3 of the colour pop-up is entry 2 of the predefined colours. rgb() carries alpha in its
    // top byte, which the mask removes to compare with the message's colour.
    const int expectedColor =
        NBColorMenuItem::colorForTag(NBRuleEditorCellView::predefinedColors()[2].second).rgb() & 0xFFFFFF;
    auto hit = make("[ANN] new release 2.0", "Someone <s@example.com>");
    EXPECT_EQ(set->applyRulesToItem(*hit.first, kLatin1),
              NBRuleSet::kSetColorMask | NBRuleSet::kMarkReadMask);
    EXPECT_EQ(static_cast<int>(hit.first->color()), expectedColor);
    // The same subject behind "Re: " no longer fits, because the expression is anchored to the
    // start with ^. The mask is 0 and the colour stays unset.
    auto miss = make("Re: [ANN] new release", "Someone <s@example.com>");
    EXPECT_EQ(set->applyRulesToItem(*miss.first, kLatin1), 0u);
    EXPECT_EQ(miss.first->color(), 0u);
    auto killed = make("anything", "Spammer <spam@example.com>");
    // Tests the kill bit by itself, whatever other bits the mask may hold.
    EXPECT_TRUE(set->applyRulesToItem(*killed.first, kLatin1) & NBRuleSet::kKillMask);

    // Opening the stored rule again shows the same rows.
    select({0});
    pane.ruleListEdit();
    EXPECT_EQ(pane.ruleFilters()->rules(), *rules[0].find("Filters")->array());
    EXPECT_EQ(pane.ruleActions()->rules(), *rules[0].find("Actions")->array());
    pane.ruleSheetCancel();
}

// The open sheet grows by a row for each row added and shrinks by a row for
// each row removed, so the rows stay where they are and nothing is clipped.
TEST_F(RulesPane, TheOpenSheetGrowsAndShrinksByWholeRows) {
    // A rule of two conditions, opened first by Edit, then by New.
    platform::ValueDictionary rule = store::killRuleForAddress("Troll");
    // The same condition twice gives Edit two filter rows, while New starts with one, so the two
    // passes open the sheet at different row counts.
    rule["Filters"] =
        platform::ValueArray{*rule["Filters"].array()->begin(), *rule["Filters"].array()->begin()};
    defaults.setObject(platform::Value(platform::ValueArray{platform::Value(rule)}),
                       platform::NBPrefKeyRuleList);
    pane.view();
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        select({0});
        if (opening == 0)
            pane.ruleListEdit();
        else
            pane.ruleListNew();
        // Pending layout and resize events have to run before a height is read; otherwise the old
        // size would be measured.
        QCoreApplication::processEvents();
        // As tall as its contents, neither cramped nor padded.
        const int start = pane.rulesSheet()->height();
        EXPECT_EQ(start, pane.rulesSheet()->sizeHint().height());
        NBRuleEditorListView& filters = *pane.ruleFilters();
        const int firstRowTop = filters.mapTo(pane.rulesSheet(), QPoint(0, 0)).y();
        // Both height and position are checked: after the third row the sheet is start + 3 *
        // kRowHeight tall, and the first row's top has not moved.
        for (int i = 1; i <= 3; ++i) {
            filters.addRow(filters.rows().back());
            QCoreApplication::processEvents();
            EXPECT_EQ(pane.rulesSheet()->height(), start + i * NBRuleEditorListView::kRowHeight);
            EXPECT_EQ(filters.mapTo(pane.rulesSheet(), QPoint(0, 0)).y(), firstRowTop);
        }
        // Counts down from 2 because three rows were added: the heights are start plus two rows,
        // plus one, and then start again.
        for (int i = 2; i >= 0; --i) {
            filters.removeRow(filters.rows().back());
            QCoreApplication::processEvents();
            EXPECT_EQ(pane.rulesSheet()->height(), start + i * NBRuleEditorListView::kRowHeight);
            EXPECT_EQ(filters.mapTo(pane.rulesSheet(), QPoint(0, 0)).y(), firstRowTop);
        }
        // Cancel leaves the stored two-condition rule as it was for the next pass.
        pane.ruleSheetCancel();
    }
}

TEST_F(RulesPane, ScreenshotOfTheRuleSheetWithSeveralRows) {
    pane.view()->resize(640, 400);
    pane.ruleListNew();
    fillColourRule(QStringLiteral("\\.nzb\"? yEnc"), 4);
    const auto filterTypes = NBPreferencesRulesController::filterTypes();
    pane.ruleFilters()->addRow(pane.ruleFilters()->rows()[0]);
    NBRuleEditorCellView* size = pane.ruleFilters()->rows()[1];
    // typePopupChanged goes through the list, as a pick in the type pop-up does, so the list can
    // keep its used types up to date.
    pane.ruleFilters()->typePopupChanged(size, typeIndex(filterTypes, "Size"));
    size->popupOf(size->ruleType())->setCurrentIndex(1);
    size->fieldOf(size->ruleType())->setText("50000000");
    // Added below the size row, which makes the new row index 2.
    pane.ruleFilters()->addRow(size);
    NBRuleEditorCellView* from = pane.ruleFilters()->rows()[2];
    pane.ruleFilters()->typePopupChanged(from, typeIndex(filterTypes, "From"));
    from->fieldOf(from->ruleType())->setText("poster@example.com");
    pane.ruleAnyAllPopup()->setCurrentIndex(1);
    // The filled colour rule already has two actions, so the score row goes below the second and
    // becomes index 2.
    pane.ruleActions()->addRow(pane.ruleActions()->rows()[1]);
    NBRuleEditorCellView* score = pane.ruleActions()->rows()[2];
    pane.ruleActions()->typePopupChanged(
        score, typeIndex(NBPreferencesRulesController::actionTypes(), "Change score"));
    score->fieldOf(score->ruleType())->setText("5");
    pane.ruleName()->setText("Large releases");
    // Fits the sheet to its rows before the picture is taken, so that none is cut off.
    pane.rulesSheet()->adjustSize();
    prefstest::screenshot(pane.rulesSheet(), "Preferences-RuleSheet");
    // Pressed after the picture, since OK hides the sheet. The row count then shows that a rule
    // with this many rows was accepted.
    pane.ruleSheetOkay();
    EXPECT_EQ(pane.rulesListController()->rowCount(), 1);
}

} // namespace
