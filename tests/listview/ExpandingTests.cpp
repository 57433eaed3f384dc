// SPDX-License-Identifier: MIT
// Expanding and collapsing sublists: nested levels, vetoes, the selection and
// anchor of a collapsing sublist, rows made ahead, the scroll position kept,
// Shift-slowed durations and animation frames read on the manual clock.
#include "ListTestSupport.h"

using namespace listtest;

namespace {

// Opens and closes sublists of a small tree and checks the outcome through the list's own queries,
// with expanded rows and selections written as text such as "1 1.0". The delegate here refuses the
// paths a test puts in its sets and counts how often it is asked. Animated changes are followed by
// stepping the manual clock and comparing a row's presented position with its final one. The last
// test compares the layout left by each change with a complete relayout of all levels.
class ExpandDelegate : public Delegate {
public:
    bool layerListViewWillExpandRowAtIndexPath(ZCLayerListView&, const ZCIndexPath& path) override {
        ++expandAsks;
        return !noExpand.count(path);
    }
    bool layerListViewWillCollapseRowAtIndexPath(ZCLayerListView&, const ZCIndexPath& path) override {
        ++collapseAsks;
        return !noCollapse.count(path);
    }
    std::set<ZCIndexPath> noExpand, noCollapse;
    int expandAsks = 0, collapseAsks = 0;
};

// An item that counts each request for its children, so a test can see when the list loads them.
// The counter belongs to the creator and must outlive the item.
class Counted : public Item {
public:
    Counted(std::string name, ZCListItems children, int* loads)
        : Item(std::move(name), children), m_loads(loads) {}
    std::optional<ZCListItems> itemsForKeyPath(std::string_view keyPath) const override {
        ++*m_loads;
        return Item::itemsForKeyPath(keyPath);
    }

private:
    int* m_loads;
};

class ExpandingTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        view->setDelegate(&expandDelegate);
        view->setAllowsMultipleSelection(true);
        view->setChildrenKeyPath("children");
    }
    // A (A0), B (B0 (B00, B01), B1, B2), C (loads counted), D.
    void fill() {
        // B0 gets its own children first, so B has nested levels: row 1 holds three rows, and the
        // first of them holds two more.
        ZCListItems b0{Item::make("B0", names({"B00", "B01"}))};
        ZCListItems bChildren = b0;
        for (const ZCListItem& more : names({"B1", "B2"}))
            bChildren.push_back(more);
        view->setArrangedContents({Item::make("A", names({"A0"})), Item::make("B", bChildren),
                                   std::make_shared<Counted>("C", names({"C0"}), &loads), Item::make("D")});
    }
    std::string expanded() const { return describe(view->indexPathsOfExpandedRows()); }
    // Row 0's presented height above the level's bottom: it rises while rows open below it.
    double rowZeroY() const { return view->rowAtRowIndex(0)->presentedPosition().y(); }

    ExpandDelegate expandDelegate;
    int loads = 0;
};

TEST_F(ExpandingTest, NestedSublistsOpenAndCloseAndCollapseAllKeepsDeeperRowsOpen) {
    fill();
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1}), false));
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1, 0}), false));
    // Paths are listed in order, separated by spaces, with dots between levels.
    EXPECT_EQ(expanded(), "1 1.0");
    EXPECT_TRUE(view->rowAtIndexPathHasSublist(P({1, 0})));
    EXPECT_FALSE(view->rowAtIndexPathHasSublist(P({1, 1})));
    // Four top rows, three under B and two under B0 make nine, so eight rows of 20 lie below row
    // 0.
    EXPECT_EQ(view->rowAtRowIndex(0)->position().y(), 20.0 * 8);
    view->collapseAllSublists();
    // Row 1.0 is hidden now and is not reported, but its open state is kept: reopening row 1 alone
    // brings back "1 1.0".
    EXPECT_EQ(expanded(), "");
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({1})));
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1}), false));
    EXPECT_EQ(expanded(), "1 1.0");
    view->collapseSublistAtIndexPath(P({1, 0}), false);
    EXPECT_EQ(expanded(), "1");
    // An empty path and a path below a row that does not exist both answer false.
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(ZCIndexPath()));
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({7, 1})));
}

TEST_F(ExpandingTest, ChildrenLoadOnFirstExpansionOnlyAndUnchangedRowsAskNothing) {
    fill();
    EXPECT_EQ(loads, 0);
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({2}), false));
    int afterFirst = loads;
    EXPECT_GE(afterFirst, 1);
    view->collapseSublistAtIndexPath(P({2}), false);
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({2}), false));
    // Opening the row again reuses the children it already has, so the count stays the same.
    EXPECT_EQ(loads, afterFirst);
    int asks = expandDelegate.expandAsks, collapses = expandDelegate.collapseAsks;
    // Opening an open row and closing a closed one return false before the delegate is asked.
    EXPECT_FALSE(view->expandSublistAtIndexPath(P({2}), false));
    EXPECT_FALSE(view->collapseSublistAtIndexPath(P({3}), false));
    EXPECT_EQ(expandDelegate.expandAsks, asks);
    EXPECT_EQ(expandDelegate.collapseAsks, collapses);
    view->expandAllSublists();
    // A and B have children too but were not opened before, and they stay closed here; row 2 is
    // the one open row.
    EXPECT_EQ(expanded(), "2");
}

TEST_F(ExpandingTest, VetoesLeaveTheirRowAsItWas) {
    fill();
    expandDelegate.noExpand = {P({2})};
    EXPECT_FALSE(view->expandSublistAtIndexPath(P({2}), false));
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({2})));
    // A refused expansion stops before the children are read, so the row gets no sublist and loads
    // stays 0.
    EXPECT_FALSE(view->rowAtIndexPathHasSublist(P({2})));
    EXPECT_EQ(loads, 0);
    // One refused path does not stop the others in the set; the same holds for the collapse below.
    view->expandSublistsAtIndexPaths(ZCIndexPathSet{P({0}), P({1}), P({2})});
    EXPECT_EQ(expanded(), "0 1");
    expandDelegate.noCollapse = {P({0})};
    view->collapseSublistsAtIndexPaths(ZCIndexPathSet{P({0}), P({1})}, false);
    EXPECT_EQ(expanded(), "0");
}

TEST_F(ExpandingTest, CollapsingDropsHiddenSelectionAndClimbsTheAnchor) {
    struct Case {
        const char* name;
        bool selectingParent;
        const char* selection;
        const char* anchor;
    };
    // Closing row 1 hides 1.0.1. Without selecting the parent, that path drops out and "2" stays;
    // with it, the parent replaces the whole selection, including "2". The anchor climbs to the
    // closed row, 1, either way.
    for (const Case& c : {Case{"keep others", false, "2", "1"}, Case{"select parent", true, "1", "1"}}) {
        SCOPED_TRACE(c.name);
        fill();
        // Both levels must be open for 1.0.1 to be a row that can be selected.
        view->expandSublistsAtIndexPaths(ZCIndexPathSet{P({1}), P({1, 0})});
        view->setSelectionIndexPaths(ZCIndexPathSet{P({2}), P({1, 0, 1})});
        view->setLastSelection(P({1, 0, 1}));
        ASSERT_EQ(selection(), "1.0.1 2");
        ASSERT_EQ(describe(ZCIndexPathSet{*view->lastSelection()}), "1.0.1");
        view->collapseSublistAtIndexPath(P({1}), c.selectingParent, false);
        EXPECT_EQ(selection(), c.selection);
        ASSERT_TRUE(view->lastSelection());
        EXPECT_EQ(describe(ZCIndexPathSet{*view->lastSelection()}), c.anchor);
        EXPECT_EQ(expanded(), "");
        view->collapseAllSublists();
    }
}

TEST_F(ExpandingTest, AnimatedExpansionMakesTheFirst200ChildRowsAheadAndOpensLater) {
    view->setArrangedContents(
        {Item::make("top"), Item::make("thread", numbered(500, "reply ")), Item::make("end")});
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({1}), true));
    // The rows exist before the parent counts as expanded. The opening follows later, between 0.04
    // and 0.06 seconds by the two waits below.
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({1})));
    EXPECT_TRUE(view->visibleRowPaths().contains(P({1, 0})));
    EXPECT_TRUE(view->visibleRowPaths().contains(P({1, 199})));
    EXPECT_FALSE(view->visibleRowPaths().contains(P({1, 200})));
    EXPECT_TRUE(view->sublistAtIndexPath(P({1}))->madeRowAt(199));
    EXPECT_FALSE(view->sublistAtIndexPath(P({1}))->madeRowAt(300));
    wait(0.04);
    EXPECT_FALSE(view->rowAtIndexPathIsExpanded(P({1})));
    wait(0.02);
    EXPECT_TRUE(view->rowAtIndexPathIsExpanded(P({1})));
    wait(1);
    // The visible-row update keeps only what shows.
    EXPECT_FALSE(view->visibleRowPaths().contains(P({1, 199})));
}

TEST_F(ExpandingTest, CollapseScrollsARowWhoseSublistHoldsTheViewTopToTheTop) {
    struct Case {
        double offset;
        double expected;
    };
    ZCListItems top = numbered(20, "post ");
    top[3] = Item::make("thread", numbered(30, "reply "));
    view->setArrangedContents(top);
    // The thread row starts at 3 × 20 = 60 and its replies cover 80 to 80 + 30 × 20 = 680. Offset
    // 100 lies among the replies and goes to 60; 60 has the thread itself on top and stays; 40 is
    // above it and stays. At 680, the lower edge of the replies, the view also goes to 60.
    for (const Case& c : {Case{100, 60}, Case{60, 60}, Case{40, 40}, Case{680, 60}}) {
        SCOPED_TRACE(c.offset);
        view->expandSublistAtIndexPath(P({3}), false);
        view->setScrollOffset(c.offset);
        view->collapseSublistAtIndexPath(P({3}), false, false);
        EXPECT_EQ(view->scrollOffset(), c.expected);
    }
}

TEST_F(ExpandingTest, ShiftSlowsClickedExpansionsAndAnyCollapse) {
    struct Case {
        const char* name;
        QEvent::Type event;
        bool shift, expand, slowed;
    };
    for (const Case& c : {Case{"shift-click expand", QEvent::MouseButtonPress, true, true, true},
                          Case{"shift-key expand", QEvent::KeyPress, true, true, false},
                          Case{"plain click expand", QEvent::MouseButtonPress, false, true, false},
                          Case{"shift-key collapse", QEvent::KeyPress, true, false, true},
                          Case{"plain collapse", QEvent::MouseButtonPress, false, false, false}}) {
        SCOPED_TRACE(c.name);
        fill();
        if (!c.expand)
            view->expandSublistAtIndexPath(P({1}), false);
        // Earlier movement must be over before the event is set, or it would blur the measurement.
        wait(1);
        view->setCurrentEvent(c.event, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        if (c.expand) {
            view->expandSublistAtIndexPath(P({1}), true);
            // Gets past the short delay before an animated expansion opens, so that position below
            // is the final place.
            wait(0.05);
        } else {
            view->collapseSublistAtIndexPath(P({1}), false, true);
        }
        double target = view->rowAtRowIndex(0)->position().y();
        wait(0.5);
        // After half a second a normal animation has arrived and a slowed one has not. After 1.6
        // more, the slowed one has arrived too.
        EXPECT_EQ(rowZeroY() != target, c.slowed);
        wait(1.6);
        EXPECT_EQ(rowZeroY(), target);
        view->collapseAllSublists();
        wait(0.1);
    }
}

TEST_F(ExpandingTest, AnimationFramesReadTheSameOnEveryRun) {
    fill();
    wait(1);
    auto run = [&] {
        std::vector<double> frames;
        view->setCurrentEvent(QEvent::MouseButtonPress, Qt::ShiftModifier);
        view->expandSublistAtIndexPath(P({1}), true);
        wait(0.05);
        for (int i = 0; i < 12; ++i) {
            wait(0.2);
            frames.push_back(rowZeroY());
        }
        view->collapseAllSublists();
        wait(0.1);
        return frames;
    };
    // The frames are compared as exact doubles, which works because time moves in the same fixed
    // steps in both runs.
    std::vector<double> first = run(), second = run();
    EXPECT_EQ(first, second);
    // Row 0 starts at 60 with three rows below it and ends at 120 with six, once B's three
    // children are open.
    EXPECT_GT(first[0], 60);
    EXPECT_LT(first[0], first[4]);
    EXPECT_EQ(first.back(), 20.0 * 6);
}

} // namespace

namespace {

// Every row's place and every level's height, level by level, depth first.
void collectPlaces(ZCLayerListLayer& level, std::vector<double>& out) {
    out.push_back(level.contentsHeight());
    out.push_back(level.bounds().height());
    for (ZCLayerListLayer::RowIndex i = 0; i < level.rowCount(); ++i) {
        // Values are appended without labels, so two lists match only if the levels and rows are
        // visited in the same order.
        out.push_back(level.rowY(i));
        if (ZCLayerListLayer* sub = level.sublistAtRowIndex(i)) {
            out.push_back(sub->position().y());
            collectPlaces(*sub, out);
        }
    }
}

void layOutEverything(ZCLayerListLayer& level) {
    // Sublists come first, because a level's own layout depends on the heights of the sublists
    // inside it.
    for (ZCLayerListLayer::RowIndex i = 0; i < level.rowCount(); ++i) {
        if (ZCLayerListLayer* sub = level.sublistAtRowIndex(i))
            layOutEverything(*sub);
    }
    level.markLayoutDirty(ZCLayerListLayer::kAllRows);
    level.layoutWithAnimation(false);
}

} // namespace

TEST_F(ExpandingTest, LayingOutOnlyTheRowsAboveAChangeGivesTheFullLayout) {
    // Steps of expanding and collapsing in nested levels: after each, every
    // place and height equals what laying out every row of every level gives.
    fill();
    using Step = std::pair<bool, ZCIndexPath>; // expand?, path
    // Row 1.0 is opened again before row 1 closes, so the last step brings both back. Row 3 has no
    // children but still counts as expanded, which gives "1 1.0 3" at the end.
    const std::vector<Step> steps = {{true, P({3})},  {true, P({1})},     {true, P({1, 0})},
                                     {true, P({0})},  {false, P({1, 0})}, {true, P({2})},
                                     {false, P({0})}, {true, P({1, 0})},  {false, P({1})},
                                     {false, P({2})}, {true, P({1})}};
    for (const auto& [expand, path] : steps) {
        if (expand)
            view->expandSublistAtIndexPath(path, false);
        else
            view->collapseSublistAtIndexPath(path, false);
        wait(1);
        std::vector<double> incremental, full;
        // Must be read before layOutEverything, which lays out the same layers in place and would
        // overwrite the result under test.
        collectPlaces(*view->rootLayer(), incremental);
        layOutEverything(*view->rootLayer());
        collectPlaces(*view->rootLayer(), full);
        EXPECT_EQ(incremental, full) << (expand ? "expand " : "collapse ") << describe(ZCIndexPathSet{path});
    }
    EXPECT_EQ(expanded(), "1 1.0 3");
}
