// SPDX-License-Identifier: MIT
// Layout of one list level: rows bottom to top, drop gaps, sublists, the split
// around a gap row, index-path limits, row bookkeeping across inserts and
// removals, and detaching rows.
#include "ListTestSupport.h"

using namespace listtest;

namespace {

class LevelTest : public ListFixture {
protected:
    std::vector<double> ys() {
        std::vector<double> out;
        ZCLayerListLayer& root = *view->rootLayer();
        for (int64_t i = 0; i < root.rowCount(); ++i)
            out.push_back(root.rowY(i));
        return out;
    }
};

} // namespace

TEST_F(LevelTest, RowsStackFromTheBottomWithDropGaps) {
    view->setArrangedContents(names({"A", "B", "C"}));
    ZCLayerListLayer& root = *view->rootLayer();
    EXPECT_EQ(ys(), (std::vector<double>{40, 20, 0}));
    EXPECT_EQ(root.contentsHeight(), 60);
    EXPECT_EQ(view->rowAtRowIndex(0)->position(), QPointF(0, 40));
    root.setDragTarget(1, 16);
    EXPECT_EQ(ys(), (std::vector<double>{56, 20, 0}));
    EXPECT_EQ(root.contentsHeight(), 76);
    root.setDragTarget(3, 16);
    EXPECT_EQ(ys(), (std::vector<double>{56, 36, 16}));
    root.setDragTarget(-1, 0);
    EXPECT_EQ(ys(), (std::vector<double>{40, 20, 0}));
}

TEST_F(LevelTest, ExpandedSublistSitsUnderItsRow) {
    view->setChildrenKeyPath("children");
    view->setArrangedContents({Item::make("A", names({"a0", "a1"})), Item::make("B"), Item::make("C")});
    view->expandSublistAtIndexPath(P({0}), false);
    ZCLayerListLayer& root = *view->rootLayer();
    ZCLayerListLayer* sub = root.sublistAtRowIndex(0);
    EXPECT_EQ(ys(), (std::vector<double>{80, 20, 0}));
    EXPECT_EQ(sub->position().y(), 40);
    EXPECT_EQ(sub->bounds().height(), 40);
    EXPECT_EQ(root.bounds().height(), 100);
    EXPECT_LT(sub->zPosition(), root.zPosition());
    view->collapseSublistAtIndexPath(P({0}), false);
    EXPECT_EQ(sub->position().y(), 40);
    EXPECT_EQ(sub->bounds().height(), 0);
    EXPECT_EQ(ys(), (std::vector<double>{40, 20, 0}));
}

TEST_F(LevelTest, AGapRowSplitsTheLevel) {
    view->setArrangedContents(names({"A", "B", "C"}));
    ZCLayerListLayer& root = *view->rootLayer();
    root.setGapRow(1);
    root.layoutToRootWithAnimation(false);
    EXPECT_EQ(ys(), (std::vector<double>{180, 20, 0}));
}

// The gap row set on the view before it has contents, as a sidebar does:
// the split root fills the view at once (growing it from nothing would
// animate and hide the rows until it ended), and a shorter view keeps the
// split and every row.
TEST_F(LevelTest, AGapRowSetBeforeTheContentsShowsEveryRowAtOnce) {
    view->setExpandedRowsKeepHeader(true);
    view->setChildrenKeyPath("children");
    view->setGapRow(1);
    view->setArrangedContents({Item::make("A", names({"a0", "a1"})), Item::make("B"), Item::make("C")});
    ZCLayerListLayer& root = *view->rootLayer();
    EXPECT_EQ(root.bounds(), QRectF(0, 0, 300, 200));
    EXPECT_EQ(root.presentedBounds(), root.bounds());
    view->expandSublistAtIndexPath(P({0}), false);
    wait(1);
    EXPECT_EQ(attachedRows(root), 5);
    EXPECT_EQ(describe(view->visibleRowPaths()), "0 0.0 0.1 1 2");
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({0})).top(), 0);
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({0, 1})).top(), 40);
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({2})).top(), 180);
    view->resize(300, 120);
    wait(1);
    EXPECT_EQ(attachedRows(root), 5);
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({0})).top(), 0);
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({2})).top(), 100);
    EXPECT_EQ(root.presentedBounds(), root.bounds());
}

// The same for a list given its gap row and contents before it is first
// shown, when its content layer has not been sized yet.
TEST_F(LevelTest, AGapRowSetBeforeTheListIsShownFillsTheViewWithoutAnimating) {
    ZCLayerListView hidden;
    hidden.setDelegate(&delegate);
    hidden.resize(300, 200);
    hidden.setGapRow(1);
    hidden.setArrangedContents(names({"A", "B", "C"}));
    hidden.show();
    ZCLayerListLayer& root = *hidden.rootLayer();
    EXPECT_EQ(root.bounds().height(), 200);
    EXPECT_EQ(root.presentedBounds(), root.bounds());
    EXPECT_EQ(hidden.frameOfRowAtIndexPath(P({0})).top(), 0);
    EXPECT_EQ(hidden.frameOfRowAtIndexPath(P({2})).top(), 180);
}

TEST_F(LevelTest, PathLimits) {
    ZCLayerListLayer& root = *view->rootLayer();
    EXPECT_TRUE(root.childIndexPathAtRow(10000000).has_value());
    EXPECT_FALSE(root.childIndexPathAtRow(10000001).has_value());
}

TEST_F(LevelTest, SelectionAndExpansionMoveWithTheirRows) {
    view->setChildrenKeyPath("children");
    ZCListItems items = names({"r0", "r1", "r2", "r3"});
    items.push_back(Item::make("r4", names({"x"})));
    view->setArrangedContents(items);
    view->expandSublistAtIndexPath(P({4}), false);
    ZCLayerListLayer& root = *view->rootLayer();
    root.selectRow(3);
    auto r3 = view->rowAtRowIndex(3);
    root.removeRowsAtIndexes({1});
    EXPECT_EQ(root.selectedRowIndexes(), (std::vector<int64_t>{2}));
    EXPECT_EQ(root.expandedSubrowIndexes(), (std::vector<int64_t>{3}));
    EXPECT_EQ(view->rowAtRowIndex(2), r3);
    std::vector<ZCLayerListLayer::Slot> one(1);
    one[0].item = Item::make("new");
    one[0].height = 20;
    root.insertRows(std::move(one), 0);
    EXPECT_EQ(root.selectedRowIndexes(), (std::vector<int64_t>{3}));
    EXPECT_EQ(root.expandedSubrowIndexes(), (std::vector<int64_t>{4}));
}

TEST_F(LevelTest, NoVisiblePathsDetachesEveryRowAndAnnouncesIt) {
    view->setChildrenKeyPath("children");
    view->setArrangedContents({Item::make("A", names({"a0", "a1"})), Item::make("B")});
    view->expandSublistAtIndexPath(P({0}), false);
    int attached = attachedRows(*view->rootLayer());
    EXPECT_EQ(attached, 4);
    int hidden = delegate.hidden;
    view->rootLayer()->setRowsAtIndexPathsVisible({});
    EXPECT_EQ(attachedRows(*view->rootLayer()), 0);
    EXPECT_EQ(delegate.hidden - hidden, 4);
}

TEST_F(LevelTest, ShadowsNeverTakeClicks) {
    view->setSublistsHaveShadows(true);
    view->setChildrenKeyPath("children");
    view->setArrangedContents({Item::make("A", names({"a0", "a1"})), Item::make("B")});
    view->expandSublistAtIndexPath(P({0}), false);
    wait(1);
    ZCLayerListLayer* sub = view->sublistAtIndexPath(P({0}));
    ASSERT_NE(sub->topShadow(), nullptr);
    // The top shadow covers the top 4 points of a0; a click there selects a0.
    click(QPointF(100, 22));
    EXPECT_EQ(selection(), "0.0");
}
