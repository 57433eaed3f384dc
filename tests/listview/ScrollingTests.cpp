// SPDX-License-Identifier: MIT
// Visible rows, scrolling (offsets, wheel, paging, scroll to a row), the
// conversions between points and paths, and display-order walks.
#include "ListTestSupport.h"
#include "ZCListColumn.h"
#include "ZCListHeaderView.h"

#include <QScrollBar>
#include <QWheelEvent>

using namespace listtest;

namespace {
class ScrollTest : public ListFixture {};
} // namespace

TEST_F(ScrollTest, OnlyVisibleRowsAreMadeAndAttachedWhileScrollingALongList) {
    view->setArrangedContents(numbered(100000));
    EXPECT_EQ(view->contentsHeight(), 2000000);
    EXPECT_LE(attachedRows(*view->rootLayer()), 11);
    EXPECT_GE(attachedRows(*view->rootLayer()), 10);
    for (double offset : {0.0, 10.0, 5000.0, 5003.0, 1000000.0, 1999800.0, 40.0}) {
        view->setScrollOffset(offset);
        int attached = attachedRows(*view->rootLayer());
        EXPECT_GE(attached, 10) << offset;
        EXPECT_LE(attached, 11) << offset;
        auto [start, count] = view->rangeOfVisibleRows();
        // The row whose bottom edge touches the top of the view counts as reaching into it.
        auto first = static_cast<int64_t>(offset / 20);
        EXPECT_TRUE(start == first || start == first - 1) << offset;
        EXPECT_TRUE(view->visibleRowPaths().contains(P({static_cast<uint64_t>(first)}))) << offset;
        EXPECT_EQ(delegate.shown - delegate.hidden, attached) << offset;
    }
    EXPECT_LT(delegate.made, 100);
    // An animated scroll keeps the rows leaving the view until the animation ends.
    view->setScrollOffset(400, true);
    EXPECT_GT(attachedRows(*view->rootLayer()), 11);
    wait(0.3);
    EXPECT_LE(attachedRows(*view->rootLayer()), 11);
}

TEST_F(ScrollTest, AScrollerIsDrawnAheadOffScreenWithoutTouchingTheView) {
    const QObjectList before = view->children();
    // The drawing that the first show schedules.
    QApplication::processEvents();
    EXPECT_EQ(view->children(), before);
    EXPECT_EQ(view->scroller(), nullptr);
    view->setArrangedContents(numbered(100));
    ASSERT_NE(view->scroller(), nullptr);
    EXPECT_TRUE(view->scroller()->isVisible());
    EXPECT_EQ(view->scroller()->parent(), view.get());
    // A view gone before that drawing runs is left alone.
    auto gone = std::make_unique<ZCLayerListView>();
    gone->resize(100, 100);
    gone->show();
    gone.reset();
    QApplication::processEvents();
}

TEST_F(ScrollTest, OffsetsAreClampedToWholePoints) {
    view->setArrangedContents(numbered(100));
    view->setScrollOffset(1e9);
    EXPECT_EQ(view->scrollOffset(), 1800);
    view->setScrollOffset(-5);
    EXPECT_EQ(view->scrollOffset(), 0);
    view->setScrollOffset(10.7);
    EXPECT_EQ(view->scrollOffset(), 10);
    ASSERT_NE(view->scroller(), nullptr);
    EXPECT_TRUE(view->scroller()->isVisible());
    EXPECT_EQ(view->scroller()->value(), 10);
}

TEST_F(ScrollTest, WheelScrollsEightPointsALineAndNothingWhenTheContentsFit) {
    view->setArrangedContents(numbered(100));
    QWheelEvent down(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->contentView(), &down);
    EXPECT_EQ(view->scrollOffset(), 8);
    view->scrollWheel(1.0);
    EXPECT_EQ(view->scrollOffset(), 0);
    view->setArrangedContents(numbered(3));
    view->scrollWheel(-3);
    EXPECT_EQ(view->scrollOffset(), 0);
    EXPECT_FALSE(view->scroller()->isVisible()); // hidden again once the contents fit
    EXPECT_EQ(view->contentView()->width(), 300);
}

TEST_F(ScrollTest, PagingAndScrollingToARow) {
    view->setArrangedContents(numbered(100));
    view->pageDownWithAnimation(false);
    EXPECT_EQ(view->scrollOffset(), 200);
    view->pageUpWithAnimation(false);
    EXPECT_EQ(view->scrollOffset(), 0);
    view->scrollToRowAtIndexPath(P({50}));
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 1020 - 200); // just far enough: the row ends at the bottom
    view->scrollToRowAtIndexPath(P({10}));
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 200); // the row's top at the top
    view->scrollToRowAtIndexPath(P({12}));
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 200); // already visible
    view->centerRowAtIndexPathIfHidden(P({80}), false);
    EXPECT_EQ(view->scrollOffset(), 1610 - 100);
}

TEST_F(ScrollTest, RowsUnderAPinnedHeaderAreNotFullyVisible) {
    view->setExpandedRowsKeepHeader(true);
    view->setChildrenKeyPath("children");
    ZCListItems items{Item::make("A", numbered(30, "a"))};
    for (const ZCListItem& b : numbered(20, "b"))
        items.push_back(b);
    view->setArrangedContents(items);
    view->expandSublistAtIndexPath(P({0}), false);
    view->setScrollOffset(100);
    EXPECT_EQ(view->rootLayer()->topRow(), 0);
    auto header = view->rowAtRowIndex(0);
    double top = view->rootLayer()->bounds().height() - 100;
    EXPECT_EQ(header->position().y(), top - 20); // drawn at the top of the view
    EXPECT_TRUE(view->visibleRowPaths().contains(P({0})));
    // A click at the top hits the pinned row.
    EXPECT_EQ(view->indexPathAtPoint(QPointF(50, 195)), P({0}));
    // Row a4 (top at 100) lies under the header: scrolling to it puts its top at the header's lower edge.
    view->scrollToRowAtIndexPath(P({0, 4}));
    wait(1);
    EXPECT_EQ(view->scrollOffset(), 20 + 80 - 20);
    // Paging down keeps the header height in mind.
    view->pageDownWithAnimation(false);
    EXPECT_EQ(view->scrollOffset(), 80 + 200 - 20);
    // At the end of the sublist the header rides up with it.
    view->setScrollOffset(20 + 600 - 10);
    double subBottom = view->sublistAtIndexPath(P({0}))->frame().top();
    EXPECT_EQ(header->position().y(), subBottom);
}

TEST_F(ScrollTest, PointsAndPaths) {
    view->setArrangedContents(numbered(5));
    // Content points are y up: the first row's top is at y 200.
    EXPECT_EQ(view->indexPathAtPoint(QPointF(10, 195)), P({0}));
    EXPECT_EQ(view->indexPathAtPoint(QPointF(10, 141)), P({2}));
    EXPECT_EQ(view->indexPathAtPoint(QPointF(10, 20)), P({4}));
    EXPECT_FALSE(view->indexPathAtPoint(QPointF(10, 20), false).has_value());
    view->setArrangedContents(numbered(100));
    view->setScrollOffset(30);
    EXPECT_EQ(view->indexPathAtPoint(QPointF(10, 199)), P({1}));
    EXPECT_EQ(view->rectOfRowAtIndexPath(P({1})), QRectF(0, 190, 300 - view->scroller()->width(), 20));
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({1})).top(), -10);
}

TEST_F(ScrollTest, DisplayOrderWalks) {
    view->setChildrenKeyPath("children");
    view->setArrangedContents({Item::make("A", names({"a0", "a1"})), Item::make("grid"), Item::make("C"),
                               Item::make("D", names({"d0"}))});
    view->expandSublistAtIndexPath(P({0}), false);
    view->expandSublistAtIndexPath(P({3}), false);
    EXPECT_EQ(view->pathOfExposedRowAfter(P({0})), P({0, 0}));
    EXPECT_EQ(view->pathOfExposedRowAfter(P({0, 1})), P({1}));
    EXPECT_EQ(view->pathOfExposedRowAfter(P({1})), P({1, 0}));
    EXPECT_EQ(view->pathOfExposedRowAfter(P({1}), false), P({2}));
    EXPECT_EQ(view->pathOfExposedRowAfter(P({1, 4})), P({2}));
    EXPECT_FALSE(view->pathOfExposedRowAfter(P({3, 0})).has_value());
    EXPECT_EQ(view->pathOfExposedRowBefore(P({1})), P({0, 1}));
    EXPECT_EQ(view->pathOfExposedRowBefore(P({1, 0})), P({1}));
    EXPECT_EQ(view->pathOfExposedRowBefore(P({2})), P({1, 4}));
    EXPECT_FALSE(view->pathOfExposedRowBefore(P({0})).has_value());
    EXPECT_EQ(view->lastExposedPath(), P({3, 0}));
}

// The columns end where the rows do: beside the scroller while it is shown,
// at the list's right edge when it is not, through resizes either way.
TEST_F(ScrollTest, ColumnsSpanTheContentWidthAndNeverTheScroller) {
    auto* header = new ZCListHeaderView; // the list view owns it as its child
    header->setFrame(QRect(0, 0, 300, 19));
    header->addColumn("Subject", "subject");
    header->addColumn("Size", "size").setWidth(60);
    header->setFlexibleColumn("subject");
    view->setHeaderView(header);
    auto rightEdge = [&] {
        const ZCListColumn* last = header->columns().back();
        return last->x() + last->width();
    };
    auto scrollerShown = [&] {
        auto* scroller = view->findChild<QScrollBar*>();
        return scroller && scroller->isVisible();
    };
    ZCListItems many;
    for (int i = 0; i < 30; ++i)
        many.push_back(Item::make("row " + std::to_string(i)));
    struct Step {
        const char* name;
        size_t rows;
        QSize size;
        bool scroller;
    };
    const Step steps[] = {
        {"rows that fit", 2, QSize(300, 200), false},
        {"rows past the bottom", 30, QSize(300, 200), true},
        {"wider, scrolling", 30, QSize(460, 240), true},
        {"narrower, scrolling", 30, QSize(260, 180), true},
        {"rows that fit again", 3, QSize(260, 180), false},
        {"wider, fitting", 3, QSize(500, 300), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        view->resize(step.size);
        view->setArrangedContents(
            ZCListItems(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(step.rows)));
        wait(0.5);
        ASSERT_EQ(scrollerShown(), step.scroller);
        const int content = view->contentView()->width();
        EXPECT_EQ(content, step.scroller ? step.size.width() - view->findChild<QScrollBar*>()->width()
                                         : step.size.width());
        EXPECT_DOUBLE_EQ(rightEdge(), content);
        EXPECT_DOUBLE_EQ(header->columns().back()->x(), content - 60.0);
    }
}
