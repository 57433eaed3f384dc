// SPDX-License-Identifier: MIT
// Clicks, modifier clicks, keys and drag selection through the real view and
// its layer host, delegate vetoes and rewrites, select all and renaming.
#include "ListTestSupport.h"

#include <QLineEdit>

#include <sstream>

using namespace listtest;

namespace {

// Drives a list view with scripted clicks, keys and drags, then compares the selection, the
// anchor, the look of the rows, the scroll offset and the rename editor with expected values. A
// table of short step scripts covers the click and arrow rules: a case configures the view and the
// delegate's vetoes, run() turns its script into events, and the result is read back as text. The
// later tests cover what a script cannot express, such as elapsed time, drags, delegate rewrites,
// nested rows and renaming. Contents are set before input is sent, usually with a wait() between
// the two.
struct ClickCase {
    const char* name;
    bool multiple;
    bool emptyAllowed;
    // Handed to the delegate before the contents are set; {P({2})} makes it refuse the third row.
    std::set<ZCIndexPath> vetoed;
    const char* steps;
    // Row numbers in ascending order with one blank between them, "" for none. The same literal is
    // compared with selection() and with the text built from the rows, so both must keep this
    // format.
    const char* selection;
    // The row of lastSelection(), or "-" when the view has no anchor.
    const char* anchor;
};

class ClickTable : public ListFixture, public testing::WithParamInterface<ClickCase> {};

// Steps: cN click row N, sN Shift-click, mN Control-click (the platform's
// Command), e click empty space, D/U arrows, SD/SU with Shift, CD Control-Down,
// A select all.
void run(ListFixture& f, ZCLayerListView& view, const std::string& steps,
         const std::function<void(QPointF, Qt::KeyboardModifiers)>& click,
         const std::function<void(int, Qt::KeyboardModifiers)>& key, double rowHeight) {
    std::istringstream in(steps);
    std::string step;
    (void)f;
    // Steps are separated by whitespace and run in order. A step that matches no branch sends
    // nothing.
    while (in >> step) {
        // Evaluated only by the cN, sN and mN branches, because std::stoi throws on a step such as
        // "D" that carries no number. With 20-point rows, s3 gives y = 3 * 20 + 10 = 70, the
        // middle of row 3 while the list is not scrolled.
        auto row = [&] { return QPointF(200, std::stoi(step.substr(1)) * rowHeight + 10); };
        // Whole-word steps are compared before the first letters, so the letter tests at the end
        // see just the numbered clicks. For "e", y = 190 lies inside the 200-point view but below
        // five 20-point rows, which end at 100.
        if (step == "e")
            click(QPointF(200, 190), Qt::NoModifier);
        else if (step == "D")
            key(Qt::Key_Down, Qt::NoModifier);
        else if (step == "U")
            key(Qt::Key_Up, Qt::NoModifier);
        else if (step == "SD")
            key(Qt::Key_Down, Qt::ShiftModifier);
        else if (step == "SU")
            key(Qt::Key_Up, Qt::ShiftModifier);
        else if (step == "CD")
            key(Qt::Key_Down, Qt::ControlModifier);
        else if (step == "A")
            view.selectAll();
        else if (step[0] == 'c')
            click(row(), Qt::NoModifier);
        else if (step[0] == 's')
            click(row(), Qt::ShiftModifier);
        else if (step[0] == 'm')
            click(row(), Qt::ControlModifier);
    }
}

} // namespace

// One case of the table: configure, run the script, then check the model's selection, its anchor
// and what the rows display.
TEST_P(ClickTable, SelectsWhatTheUserMeant) {
    const ClickCase& c = GetParam();
    view->setAllowsMultipleSelection(c.multiple);
    view->setAllowsEmptySelection(c.emptyAllowed);
    delegate.vetoed = c.vetoed;
    view->setArrangedContents(names({"A", "B", "C", "D", "E"}));
    wait(1);
    run(
        *this, *view, c.steps, [this](QPointF p, Qt::KeyboardModifiers m) { click(p, m); },
        [this](int k, Qt::KeyboardModifiers m) { key(k, m); }, delegate.rowHeight);
    EXPECT_EQ(selection(), c.selection);
    // Wrapping the one path in a set lets describe() write the anchor in the same form as a
    // selection.
    std::string anchor = view->lastSelection() ? describe(ZCIndexPathSet{*view->lastSelection()}) : "-";
    EXPECT_EQ(anchor, c.anchor);
    // The rows show exactly the selection.
    std::string shown;
    // Reads the five rows A to E one by one, so a selection that changed in the view without
    // reaching its rows, or the other way round, fails here.
    for (int i = 0; i < 5; ++i) {
        if (view->rowAtRowIndex(i)->isSelected())
            shown += (shown.empty() ? "" : " ") + std::to_string(i);
    }
    EXPECT_EQ(shown, c.selection);
}

// Some cases worth tracing: in commandInRange, c1 s3 selects 1 to 3 and m2 takes 2 out, which
// leaves 1 and 3 and no anchor. In vetoSkippedByKeys, Down from row 1 passes the refused row 2 and
// lands on 3. From an empty selection Down starts at row 0 and Up at the last row, 4. The case
// name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Clicks, ClickTable,
    testing::Values(ClickCase{"plain", true, false, {}, "c1", "1", "1"},
                    ClickCase{"shiftDown", true, false, {}, "c1 s3", "1 2 3", "1"},
                    ClickCase{"shiftUp", true, false, {}, "c3 s1", "1 2 3", "3"},
                    ClickCase{"command", true, false, {}, "c1 m3", "1 3", "3"},
                    ClickCase{"commandToggleOff", true, false, {}, "c1 m3 m1", "3", "3"},
                    ClickCase{"commandInRange", true, false, {}, "c1 s3 m2", "1 3", "-"},
                    ClickCase{"down", true, false, {}, "c2 D", "3", "3"},
                    ClickCase{"shiftDownKey", true, false, {}, "c2 SD", "2 3", "3"},
                    ClickCase{"up", true, false, {}, "c2 U", "1", "1"},
                    ClickCase{"downFromNothing", true, false, {}, "D", "0", "0"},
                    ClickCase{"upFromNothing", true, false, {}, "U", "4", "4"},
                    ClickCase{"downAtEnd", true, false, {}, "c4 D", "4", "4"},
                    ClickCase{"commandDownIgnored", true, false, {}, "c1 CD", "1", "1"},
                    ClickCase{"emptyKeeps", true, false, {}, "c1 e", "1", "1"},
                    ClickCase{"emptyClears", true, true, {}, "c1 e", "", "-"},
                    ClickCase{"vetoSkippedByKeys", true, false, {P({2})}, "c1 D", "3", "3"},
                    ClickCase{"vetoedClick", true, false, {P({2})}, "c1 c2", "1", "1"},
                    ClickCase{"vetoInRange", true, false, {P({2})}, "c0 s4", "0 1 3 4", "0"},
                    ClickCase{"singleShift", false, false, {}, "c1 s3", "3", "3"},
                    ClickCase{"singleCommand", false, false, {}, "c1 m3", "3", "3"},
                    ClickCase{"selectAll", true, false, {P({3})}, "c1 A", "0 1 2 4", "1"},
                    ClickCase{"selectAllNeedsMultiple", false, false, {}, "c1 A", "1", "1"}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

class SelectionTest : public ListFixture {};

// Follows one drag from row 1 past the bottom edge: the range is shown while the button is down,
// becomes the selection on release, and the scrolling stops there.
TEST_F(SelectionTest, DragSelectsARangeAndAutoscrolls) {
    view->setAllowsMultipleSelection(true);
    view->setArrangedContents(numbered(100));
    wait(1);
    driver->press(rowPoint(1));
    driver->drag(rowPoint(3));
    EXPECT_EQ(selection(), ""); // shown on the rows only until the mouse goes up
    EXPECT_TRUE(view->rowAtRowIndex(2)->isSelected());
    driver->drag(QPointF(100, 230)); // 30 points below the view
    // The pointer stays 30 points below the view, and each scroll step moves by the same 30. One
    // step has run after 0.1 seconds and a second one 0.05 seconds later, so the offsets are 30
    // and 60.
    wait(0.1);
    EXPECT_EQ(view->scrollOffset(), 30);
    wait(0.05);
    EXPECT_EQ(view->scrollOffset(), 60);
    driver->release(QPointF(100, 230));
    EXPECT_EQ(view->selectionIndexPaths().front(), P({1}));
    // At offset 60 the bottom edge of the view is at 260 in the contents, which is 13 rows of 20
    // points down. A range that starts at row 1 and reaches that edge therefore holds more than
    // ten rows.
    EXPECT_GT(view->selectionIndexPaths().size(), 10u);
    double before = view->scrollOffset();
    // Long enough for several more 0.05-second steps, so a timer still running would move the
    // offset.
    wait(0.2);
    EXPECT_EQ(view->scrollOffset(), before); // autoscroll ends with the drag
}

// New contents arriving between press and release drop the drag. Row 5, selected before it and
// present in both lists, stays selected, and the late release does not bring back the range 1 to
// 3.
TEST_F(SelectionTest, ReplacingContentsEndsADragWithoutEffect) {
    view->setAllowsMultipleSelection(true);
    view->setArrangedContents(numbered(10));
    wait(1);
    click(rowPoint(5));
    driver->press(rowPoint(1));
    driver->drag(rowPoint(3));
    view->setArrangedContents(numbered(12));
    driver->release(rowPoint(3));
    EXPECT_EQ(selection(), "5");
}

TEST_F(SelectionTest, DelegateRewritesAndIsAskedOnlyForRealChanges) {
    view->setArrangedContents(names({"A", "B", "C", "D"}));
    wait(1);
    // Adds row 0 to whatever is proposed, so a click on row 2 ends as "0 2".
    delegate.rewrite = [](const ZCIndexPathSet& proposed) { return proposed.united(ZCIndexPathSet{P({0})}); };
    click(rowPoint(2));
    EXPECT_EQ(selection(), "0 2");
    EXPECT_TRUE(view->rowAtRowIndex(0)->isSelected());
    int asked = delegate.validations;
    // Setting the selection to what it already is must not reach the delegate, so the count of
    // validations stays the same.
    view->setSelectionIndexPaths(view->selectionIndexPaths());
    EXPECT_EQ(delegate.validations, asked);
    int announced = 0;
    platform::ObserverToken token =
        view->addObserver(ZCLayerListViewSelectedObjectsName, "t", platform::KeyValueObservingOptions::New,
                          [&](const platform::KeyValueChange&, const std::string&) { ++announced; });
    view->setSelectionIndexPaths(ZCIndexPathSet{P({3})});
    // The proposal {3} becomes {0, 3} through the rewrite, yet observers hear of one change, not
    // one for the proposal and another for the result.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(selection(), "0 3");
    ASSERT_EQ(view->selectedObjects().size(), 2u);
}

// Selecting a single row makes it the anchor whatever the anchor was before. Selecting rows 0 and
// 2 while the anchor is 3, which is neither of them, leaves no anchor.
TEST_F(SelectionTest, AnchorFollowsTheRule) {
    view->setArrangedContents(names({"A", "B", "C", "D"}));
    view->setLastSelection(P({3}));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({1})});
    EXPECT_EQ(view->lastSelection(), P({1}));
    view->setLastSelection(P({3}));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({0}), P({2})});
    EXPECT_FALSE(view->lastSelection().has_value());
}

TEST_F(SelectionTest, ArrowKeysWalkIntoExpandedSublistsAndGridObjects) {
    auto a = Item::make("A", names({"a0", "a1"}));
    view->setChildrenKeyPath("children");
    view->setArrangedContents({a, Item::make("grid"), Item::make("B")});
    view->expandSublistAtIndexPath(P({0}), false);
    wait(1);
    click(rowPoint(0));
    std::vector<std::string> walk;
    // Nine presses from row 0 visit the two children of A, the grid row itself, its five objects
    // and then B: 2 + 1 + 5 + 1.
    for (int i = 0; i < 9; ++i) {
        key(Qt::Key_Down);
        walk.push_back(selection());
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"0.0", "0.1", "1", "1.0", "1.1", "1.2", "1.3", "1.4", "2"}));
    // Going back up enters the grid at its last object, not at the grid row.
    key(Qt::Key_Up);
    EXPECT_EQ(selection(), "1.4");
    EXPECT_EQ(view->itemAtIndexPath(P({1, 4})) ? nameOf(view->itemAtIndexPath(P({1, 4}))) : "", "object 4");
    // Row index 1 is still the grid although A is expanded: the children of A are not counted at
    // this level.
    auto* grid = dynamic_cast<GridRow*>(view->rowAtRowIndex(1).get());
    ASSERT_NE(grid, nullptr);
    // The grid row keeps the object's own index, the last part of the path 1.4.
    EXPECT_EQ(grid->selectionIndexes(), ZCIndexSet{4});
    // A click between the objects acts on the grid row itself.
    QRectF frame = view->frameOfRowAtIndexPath(P({1}));
    // x = 10 is left of the first object, so the path loses its object part and the grid's own
    // selection is emptied.
    click(QPointF(10, frame.center().y()));
    EXPECT_EQ(selection(), "1");
    EXPECT_TRUE(grid->selectionIndexes().empty());
    // Objects are 40 points apart from x = 20 on, so 20 + 40 * 2 + 15 = 115 falls on object 2.
    click(QPointF(20 + 40 * 2 + 15, frame.center().y()));
    EXPECT_EQ(selection(), "1.2");
}

// A hundred rows of 20 points make 2000, and the view shows 200, so the largest offset is 1800. A
// page is the height of the view: Page Up from 1800 gives 1600. Each wait lets the scrolling come
// to rest before the offset is read.
TEST_F(SelectionTest, PageAndHomeKeysScroll) {
    view->setArrangedContents(numbered(100));
    wait(1);
    key(Qt::Key_PageDown);
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 200);
    key(Qt::Key_End);
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 2000 - 200);
    key(Qt::Key_PageUp);
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 1600);
    key(Qt::Key_Home);
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 0);
}

class RenameTest : public ListFixture {};

TEST_F(RenameTest, SecondClickOnTheNameRenamesAfterTheDelay) {
    delegate.canEdit = delegate.willEdit = true;
    view->setAllowsMultipleSelection(true);
    view->setArrangedContents(names({"A", "B", "C"}));
    wait(1);
    click(rowPoint(1, 50));
    // Longer than the rename delay, so a rename wrongly armed by the first click would have opened
    // its editor by now.
    wait(1.5);
    EXPECT_EQ(view->editor(), nullptr); // the first click only selects
    click(rowPoint(1, 50));
    EXPECT_TRUE(view->hasPendingRename());
    // The two waits bracket the delay: no editor after 0.9 seconds, an editor after 1.1.
    wait(0.9);
    EXPECT_EQ(view->editor(), nullptr);
    wait(0.2);
    ASSERT_NE(view->editor(), nullptr);
    EXPECT_EQ(view->editor()->text(), "B");
    EXPECT_LE(view->editor()->width(), 150);
    view->editor()->setText("Bee");
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent straight to the editor, so the test does not depend on the window's focus. sendEvent()
    // returns after the key was handled, which is why the editor can be checked on the next line.
    QApplication::sendEvent(view->editor(), &ret);
    EXPECT_EQ(view->editor(), nullptr);
    ASSERT_EQ(delegate.renamed.size(), 1u);
    EXPECT_EQ(delegate.renamed[0], std::make_pair(std::string("B"), std::string("Bee")));
}

TEST_F(RenameTest, EscapeCancelsAndModifiedOrMovingClicksNeverArm) {
    delegate.canEdit = delegate.willEdit = true;
    view->setArrangedContents(names({"A", "B", "C"}));
    wait(1);
    // Selects row 2 first; without that the clicks below could not arm a rename anyway and the
    // checks would prove nothing.
    click(rowPoint(2, 50));
    click(rowPoint(2, 50), Qt::ShiftModifier);
    EXPECT_FALSE(view->hasPendingRename());
    driver->press(rowPoint(2, 50));
    // Ten points sideways, still on the same row, are enough to make the click a drag.
    driver->drag(rowPoint(2, 60));
    driver->release(rowPoint(2, 60));
    EXPECT_FALSE(view->hasPendingRename());
    click(rowPoint(2, 250)); // not on the name
    EXPECT_FALSE(view->hasPendingRename());
    click(rowPoint(2, 50));
    EXPECT_TRUE(view->hasPendingRename());
    click(rowPoint(0)); // a click that changes the selection cancels
    EXPECT_FALSE(view->hasPendingRename());
    // Return opens the editor for the selected row at once, without the delay of a second click.
    key(Qt::Key_Return);
    ASSERT_NE(view->editor(), nullptr);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(view->editor(), &esc);
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_TRUE(delegate.renamed.empty());
}

// F2, the rename key of the Linux desktops, opens the editor like Return;
// only on a row the delegate lets the user rename.
TEST_F(RenameTest, F2RenamesTheSelectedRowLikeReturn) {
    view->setArrangedContents(names({"A", "B"}));
    wait(1);
    click(rowPoint(1));
    // Both delegate flags are still at their defaults here, so the key is refused; the same key
    // works once they are set.
    key(Qt::Key_F2);
    EXPECT_EQ(view->editor(), nullptr);
    delegate.canEdit = delegate.willEdit = true;
    key(Qt::Key_F2);
    ASSERT_NE(view->editor(), nullptr);
    EXPECT_EQ(view->editor()->text(), "B");
    view->editor()->setText("Bee");
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view->editor(), &ret);
    ASSERT_EQ(delegate.renamed.size(), 1u);
    EXPECT_EQ(delegate.renamed[0], std::make_pair(std::string("B"), std::string("Bee")));
}

// canEdit alone is not enough: the editor also needs willEdit, which keeps its default here.
TEST_F(RenameTest, WithoutWillEditNothingOpens) {
    delegate.canEdit = true;
    view->setArrangedContents(names({"A", "B"}));
    wait(1);
    click(rowPoint(0));
    key(Qt::Key_Return);
    EXPECT_EQ(view->editor(), nullptr);
}
