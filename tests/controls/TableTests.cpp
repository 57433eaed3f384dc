// SPDX-License-Identifier: MIT
#include "ActionItems.h"
#include "DNDArrayController.h"
#include "HUDScroller.h"
#include "HUDTableView.h"
#include "ResponderChain.h"
#include "ZCAutoHideScrollView.h"
#include "ZCBaseTableView.h"
#include "ZCTrackingOutlineView.h"
#include "DragImageSheet.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Builds a one-column model with the texts "row 0" to "row n-1". The model owns its items, but a
// view does not own its model, so the caller has to keep the returned pointer while the view uses
// it.
std::unique_ptr<QStandardItemModel> rows(int n) {
    auto model = std::make_unique<QStandardItemModel>(n, 1);
    for (int r = 0; r < n; ++r)
        model->setItem(r, 0, new QStandardItem(QStringLiteral("row %1").arg(r)));
    return model;
}

TEST(AutoHideScrollView, ScrollBarsFollowTheDocument) {
    ZCAutoHideScrollView view;
    // Without a frame the visible area is the full 200 by 100, so the limits below are exact to
    // one pixel.
    view.setFrameShape(QFrame::NoFrame);
    view.resize(200, 100);
    auto* document = new QWidget;
    document->resize(150, 100);
    view.setDocumentView(document);
    view.show();
    // A document exactly as high as the view still fits. One more pixel, 101 against 100, brings
    // the scroll bar, and it goes again once the document is no higher than the view.
    EXPECT_FALSE(view.hasVerticalScroller());
    document->resize(150, 101);
    EXPECT_TRUE(view.hasVerticalScroller());
    document->resize(150, 100);
    view.resize(200, 101);
    EXPECT_FALSE(view.hasVerticalScroller());
    // Made in code: the horizontal axis never follows the content.
    document->resize(500, 50);
    EXPECT_FALSE(view.hasHorizontalScroller());
    // Turning the hiding off keeps the followed scroll bar shown.
    view.setAutohidesScrollers(false);
    // The document is only 50 high by now and would fit, so the bar is shown because hiding is off
    // and not because it is needed.
    EXPECT_TRUE(view.hasVerticalScroller());
    EXPECT_FALSE(view.hasHorizontalScroller());
}

TEST(HUDScroller, NoPartsWhenShort) {
    HUDScroller scroller;
    scroller.setRange(0, 100);
    scroller.setPageStep(50);
    scroller.resize(18, 30);
    // A height of 30 leaves no room for usable parts, and the knob rectangle is then empty. Code
    // that uses the knob has to allow for that.
    EXPECT_FALSE(scroller.hasUsableParts());
    EXPECT_TRUE(scroller.knobRect().isEmpty());
    scroller.resize(18, 150);
    EXPECT_TRUE(scroller.hasUsableParts());
    EXPECT_EQ(scroller.knobRect().width(), 18);
    EXPECT_EQ(scroller.knobRect().y(), 0);
    scroller.setValue(100);
    // At the maximum value the knob ends exactly at the bottom edge, 150, just as it starts at 0
    // for the minimum. Its travel covers the full height.
    EXPECT_DOUBLE_EQ(scroller.knobRect().bottom(), 150);
}

TEST(HUDTable, GridLinesBehindContentOnly) {
    auto model = rows(3);
    HUDTableView table;
    table.setModel(model.get());
    // Rows are 20 high and each line sits on the last pixel of its row, at 20 * k - 1. The lines
    // go on below the three rows until the height of 100 is used up.
    EXPECT_EQ(table.gridLineRows(100), (std::vector<int>{19, 39, 59, 79, 99}));
    table.setDrawsGridBehindContentOnly(true);
    // Three rows end at 3 * 20 = 60, so 59 is the last line.
    EXPECT_EQ(table.gridLineRows(100), (std::vector<int>{19, 39, 59}));

    table.resize(200, 100);
    table.show();
    table.setCurrentIndex(model->index(0, 0));
    // Returning false keeps the key from the table, so Down leaves the current row at 0. With the
    // handler removed the same key moves to row 1, which shows that the handler alone held it
    // back.
    table.setShouldHandleKeyDown([](QKeyEvent& e) { return e.key() != Qt::Key_Down; });
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 0);
    table.setShouldHandleKeyDown(nullptr);
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 1);
}

// Four rows on a dark ground, as the HUD panels show them.
QImage grabOnDark(HUDTableView& table) {
    // The image has the size of the viewport, so view coordinates can be used directly as pixel
    // positions.
    QImage image(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 30, 30));
    QPainter painter(&image);
    // DrawChildren is passed without DrawWindowBackground, so the widget's own background is not
    // painted first and the dark fill stays visible where the table draws nothing.
    table.viewport()->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares blue with red instead of testing one exact colour, so blended and smoothed edges still
// count. The ground of 30, 30, 30 fails both conditions.
bool isBlue(const QColor& c) {
    return c.blue() > c.red() + 60 && c.blue() > 90;
}

TEST(HUDTable, DropFeedbackOnTheTableOnARowAndBetweenRows) {
    auto model = rows(4);
    HUDTableView table;
    table.setModel(model.get());
    // The only column is stretched over the full width, so the samples at x 100 and 150 lie inside
    // the cells.
    table.horizontalHeader()->setStretchLastSection(true);
    table.resize(200, 120);
    table.show();
    const QImage plain = grabOnDark(table);
    std::vector<QImage> shots{plain};
    // Shows the feedback for a target and keeps its picture.
    auto highlighted = [&](int row, HUDTableView::DropOperation operation) {
        table.setDropHighlight(HUDTableView::DropTarget{row, operation});
        shots.push_back(grabOnDark(table));
        // The lambda returns a copy, not a reference into the vector, so the pictures kept below
        // stay valid when a later push_back moves the elements.
        return shots.back();
    };

    // Whole table: an outline along the visible edges only.
    const QImage whole = highlighted(-1, HUDTableView::DropOperation::On);
    // Row -1 with On stands for the whole table. The samples lie 1 pixel in from the left edge and
    // 2 from the bottom of the 120-high view, while the one in the middle must be unchanged.
    EXPECT_TRUE(isBlue(whole.pixelColor(1, 60)));
    EXPECT_TRUE(isBlue(whole.pixelColor(100, 118)));
    EXPECT_EQ(whole.pixelColor(100, 30), plain.pixelColor(100, 30));

    // On row 1 (y 20 to 39): filled and outlined, the rows around untouched.
    const QImage onRow = highlighted(1, HUDTableView::DropOperation::On);
    EXPECT_TRUE(isBlue(onRow.pixelColor(150, 30)));
    EXPECT_TRUE(isBlue(onRow.pixelColor(1, 30)));
    EXPECT_EQ(onRow.pixelColor(150, 10), plain.pixelColor(150, 10));
    EXPECT_EQ(onRow.pixelColor(150, 50), plain.pixelColor(150, 50));
    // The row's text is drawn again over the fill.
    int light = 0;
    // Counts the light pixels in y 22 to 37, which keeps clear of the outline at the edges of the
    // row. Each comparison adds 0 or 1, and more than 10 of the 1600 pixels must be light.
    for (int x = 0; x < 100; ++x)
        for (int y = 22; y < 38; ++y)
            light += onRow.pixelColor(x, y).lightness() > 150;
    EXPECT_GT(light, 10);

    // Between rows 1 and 2, and after the last row.
    const QImage between = highlighted(2, HUDTableView::DropOperation::Above);
    // Above row r means the boundary at 20 * r, so row 2 gives y 40. The line covers 40 and 41 and
    // is gone by 44.
    EXPECT_TRUE(isBlue(between.pixelColor(100, 40)));
    EXPECT_TRUE(isBlue(between.pixelColor(100, 41)));
    EXPECT_EQ(between.pixelColor(100, 44), plain.pixelColor(100, 44));
    // A row equal to the row count is a valid target with Above and means the place after the last
    // row, here 4 * 20 = 80.
    table.setDropHighlight(HUDTableView::DropTarget{4, HUDTableView::DropOperation::Above});
    EXPECT_TRUE(isBlue(grabOnDark(table).pixelColor(100, 80)));
    table.setDropHighlight(std::nullopt);
    // Clearing the target must bring back the first picture pixel for pixel, so nothing of the
    // feedback may stay behind.
    EXPECT_EQ(grabOnDark(table), plain);
    ASSERT_TRUE(testsupport::saveDragImages(
        shots, QStringLiteral(NB_CONTROLS_TEST_OUTPUT_DIR "/hud-table-drops.png")));

    using T = HUDTableView::DropTarget;
    using Op = HUDTableView::DropOperation;
    // Row 1 covers y 20 to 39. Near its top edge, at 21, the target is above row 1; in the middle,
    // at 30, it is the row itself; near the bottom, at 38, it is above row 2. At 110, below the
    // last row's end at 80, it is the whole table.
    EXPECT_EQ(table.dropTargetAt(QPoint(10, 21)), (T{1, Op::Above}));
    EXPECT_EQ(table.dropTargetAt(QPoint(10, 30)), (T{1, Op::On}));
    EXPECT_EQ(table.dropTargetAt(QPoint(10, 38)), (T{2, Op::Above}));
    EXPECT_EQ(table.dropTargetAt(QPoint(10, 110)), (T{-1, Op::On}));
}

// A drag hovering over the table shows where it would drop, until it leaves.
TEST(HUDTable, AHoveringDragShowsItsTarget) {
    auto model = rows(4);
    HUDTableView table;
    table.setModel(model.get());
    table.setDragDropMode(QAbstractItemView::DragDrop);
    table.setAcceptDrops(true);
    table.resize(200, 120);
    table.show();
    // The caller owns what mimeData returns. The drag events keep only a plain pointer to it, so
    // it has to live until the last of them has been sent.
    std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0)}));
    const QPoint over(50, 50);
    QDragEnterEvent enter(over, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // The events go to the viewport because that is where a scroll area receives its drags. The
    // enter event comes before the move, in the order of a real drag.
    QCoreApplication::sendEvent(table.viewport(), &enter);
    QDragMoveEvent move(over, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &move);
    ASSERT_TRUE(table.dropHighlight());
    // y 50 is the middle of row 2, which covers 40 to 59, so the target is On and not one of the
    // gaps.
    EXPECT_EQ(*table.dropHighlight(), (HUDTableView::DropTarget{2, HUDTableView::DropOperation::On}));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(table.viewport(), &leave);
    EXPECT_FALSE(table.dropHighlight());
}

TEST(HUDTable, TheDelegatesDragImageWhenItGivesOne) {
    auto model = rows(4);
    HUDTableView table;
    table.setModel(model.get());
    table.horizontalHeader()->setStretchLastSection(true);
    table.resize(200, 120);
    table.show();
    QImage given(30, 12, QImage::Format_ARGB32_Premultiplied);
    given.fill(Qt::red);
    std::vector<int> askedRows;
    table.setDragImageProvider([&](const std::vector<int>& rows, const std::vector<int>&) {
        askedRows = rows;
        // The null image for anything but a single row is how the provider declines, and the table
        // then draws its own.
        return rows.size() == 1 ? given : QImage();
    });
    EXPECT_EQ(table.dragImageForRows({2}, {0}), given);
    EXPECT_EQ(askedRows, (std::vector<int>{2}));
    // No image from the delegate: the table's own, of the two rows.
    const QImage own = table.dragImageForRows({1, 2}, {0});
    // The size is compared in device-independent units, so the scale of the screen does not
    // matter: the full width of 200 and two rows of 20.
    EXPECT_EQ(own.deviceIndependentSize().toSize(), QSize(200, 40));
}

// A three-column model whose middle column is named "Name".
std::unique_ptr<QStandardItemModel> namedColumns(int n) {
    auto model = std::make_unique<QStandardItemModel>(n, 3);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < 3; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("r%1 c%2").arg(r).arg(c)));
    return model;
}

TEST(BaseTableView, DragsMoveInsideCopyOutsideUnderTheNameColumn) {
    EXPECT_EQ(ZCBaseTableView::draggingSourceOperationMask(true), Qt::MoveAction);
    EXPECT_EQ(ZCBaseTableView::draggingSourceOperationMask(false), Qt::CopyAction);

    auto model = namedColumns(5);
    ZCBaseTableView table;
    table.setModel(model.get());
    // The three widths differ, so the size of a drag image shows which columns are in it: 260 for
    // all three and 120 for the middle one alone.
    table.setColumnWidth(0, 60);
    table.setColumnWidth(1, 120);
    table.setColumnWidth(2, 80);
    table.verticalHeader()->setDefaultSectionSize(20);
    table.setDragEnabled(true);
    table.resize(320, 200);
    table.show();
    EXPECT_EQ(table.columnWithIdentifier(QStringLiteral("Name")), -1);
    // Without a "Name" column: every column given.
    EXPECT_EQ(table.dragImageForRows({1, 2}, {0, 1, 2}).deviceIndependentSize().toSize(), QSize(260, 40));
    // The column is looked up by the header data under this role, so from here on index 1 is found
    // instead of -1.
    model->setHeaderData(1, Qt::Horizontal, QStringLiteral("Name"), ZCBaseTableView::kColumnIdentifierRole);
    EXPECT_EQ(table.columnWithIdentifier(QStringLiteral("Name")), 1);
    QPoint origin;
    const QImage named = table.dragImageForRows({1, 2}, {0, 1, 2}, &origin);
    EXPECT_EQ(named.deviceIndependentSize().toSize(), QSize(120, 40));
    // The origin is the top left corner of the drawn part: column 1 starts after the 60 of column
    // 0, and row 1 starts at y 20.
    EXPECT_EQ(origin, QPoint(60, 20));

    // A real press and move on a row starts the drag with both operations
    // and the name column's image.
    std::optional<ZCBaseTableView::Drag> started;
    std::unique_ptr<QMimeData> data;
    // The runner stands in for the real drag, which would block until the mouse button is
    // released. It records what the table hands over.
    table.setDragRunner([&](QWidget& source, const ZCBaseTableView::Drag& drag) {
        EXPECT_EQ(&source, &table);
        started = drag;
        // The runner takes over the data here, and the pointer inside the copied drag refers to
        // the same object. Only this unique_ptr may delete it.
        data.reset(drag.data);
        // IgnoreAction reports that nothing was dropped, so the table must not remove the moved
        // rows. The row count of 5 below checks that.
        return Qt::IgnoreAction;
    });
    // y 50 is in row 2 and x 20 is in column 0. The drag image must still show the name column,
    // one row high, which gives 120 by 20.
    const QPoint press(20, 50);
    QTest::mousePress(table.viewport(), Qt::LeftButton, Qt::NoModifier, press);
    // The first move marks the drag, the next one past the distance starts it.
    for (int step : {1, 40}) {
        const QPoint to = press + QPoint(step, 0);
        // A move event has no button that caused it, so the first argument is NoButton, while the
        // held left button goes into the button state.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(table.viewport()->mapToGlobal(to)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table.viewport(), &move);
    }
    QTest::mouseRelease(table.viewport(), Qt::LeftButton, Qt::NoModifier, press + QPoint(40, 0));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->actions, Qt::MoveAction | Qt::CopyAction);
    EXPECT_EQ(started->image.deviceIndependentSize().toSize(), QSize(120, 20));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("application/x-qstandarditemmodeldatalist")));
    EXPECT_EQ(model->rowCount(), 5);
    ASSERT_TRUE(testsupport::saveDragImages(
        {named, started->image}, QStringLiteral(NB_CONTROLS_TEST_OUTPUT_DIR "/table-drag-images.png")));
}

// Enables what it was told.
class MenuResponder : public Responder {
public:
    bool implements(Action) const override { return true; }
    // Refusing one action gives the menu a disabled item, so the test can see what happens to it.
    bool validate(Action action, ActionValidation&) override { return action.name() != "disabled:"; }
    void perform(Action, void*) override {}
};

TEST(BaseTableView, RightClickSelectsBeforeTheMenu) {
    auto model = rows(10);
    ZCBaseTableView table;
    table.setModel(model.get());
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    table.resize(200, 500);
    table.show();
    MenuResponder responder;
    // The chain asks the lambda for its responder, which is captured by reference, so the
    // responder is declared first and destroyed after the chain.
    ResponderChain chain([&] { return &responder; });
    ActionItems items(chain);
    QMenu menu;
    menu.addAction(items.makeAction(Action::named("open:"), QStringLiteral("Open"), &menu));
    menu.addAction(items.makeAction(Action::named("disabled:"), QStringLiteral("Never"), &menu));

    // Without a menu: none, selection kept.
    table.selectRow(1);
    // The click is aimed 2 pixels into the row by the table's own row position, so it does not
    // depend on the row height.
    EXPECT_EQ(table.menuForEvent(QPoint(10, table.rowViewportPosition(4) + 2)), nullptr);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 1);

    table.setContextualMenu(&menu, &items);
    // Select without Clear adds row 2 to the selected row 1, so there are two selected rows to
    // keep.
    table.selectionModel()->select(model->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A selected row keeps the whole selection.
    auto shown = table.menuForEvent(QPoint(10, table.rowViewportPosition(2) + 2));
    ASSERT_NE(shown, nullptr);
    // The menu has two items but one is shown, because the item whose action does not validate is
    // left out.
    EXPECT_EQ(shown->actions().size(), 1);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 2);
    // An unselected row becomes the only selected one.
    table.menuForEvent(QPoint(10, table.rowViewportPosition(5) + 2));
    ASSERT_EQ(table.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table.selectionModel()->selectedRows().front().row(), 5);
    // Below the last row: nothing selected.
    table.menuForEvent(QPoint(10, 490));
    // The table is 500 high, so y 490 lies in the empty space under the ten rows.
    EXPECT_TRUE(table.selectionModel()->selectedRows().isEmpty());
}

TEST(BaseTableView, HomeEndAndClaimedKeys) {
    auto model = rows(200);
    ZCBaseTableView table;
    table.setModel(model.get());
    table.resize(200, 200);
    table.show();
    QTest::keyClick(&table, Qt::Key_End);
    // 200 rows are far more than a height of 200 can show, so the maximum is above 0 and End and
    // Home lead to different values.
    EXPECT_EQ(table.verticalScrollBar()->value(), table.verticalScrollBar()->maximum());
    QTest::keyClick(&table, Qt::Key_Home);
    EXPECT_EQ(table.verticalScrollBar()->value(), 0);
    std::vector<QString> claimed;
    table.setKeyHandler([&](QKeyEvent& e) {
        claimed.push_back(e.text());
        // Returning true claims the key. The list below must hold exactly one entry, so the
        // handler is asked once for each key press.
        return e.text() == QStringLiteral("x");
    });
    QTest::keyClicks(&table, QStringLiteral("x"));
    EXPECT_EQ(claimed, std::vector<QString>{QStringLiteral("x")});
}

TEST(BaseTableView, NoTypeSelectOnAnEmptyTable) {
    auto empty = rows(0);
    ZCTrackingOutlineView outline;
    outline.setModel(empty.get());
    outline.keyboardSearch(QStringLiteral("abc")); // must not crash or select
    EXPECT_FALSE(outline.currentIndex().isValid());
    auto some = rows(3);
    outline.setModel(some.get());
    outline.keyboardSearch(QStringLiteral("row 2"));
    // The row texts count from 0, so the search for "row 2" ends at index 2.
    EXPECT_EQ(outline.currentIndex().row(), 2);
}

TEST(DNDArrayController, MovesRowsAndWritesBack) {
    // The target counts rows as they stand before the move. Both moved rows lie above 4, so the
    // block starts at 4 - 2 = 2 and fills 2 and 3. Nothing lies above target 0, so row 5 ends up
    // at 0.
    EXPECT_EQ(DNDArrayController::movedIndexes({1, 2}, 4), (std::set<int>{2, 3}));
    EXPECT_EQ(DNDArrayController::movedIndexes({5}, 0), (std::set<int>{0}));
    DNDArrayController controller({QStringLiteral("name")});
    DNDArrayController::Rows content;
    for (const char* n : {"a", "b", "c", "d", "e", "f"})
        content.push_back({{QStringLiteral("name"), QString::fromLatin1(n)}});
    controller.setContent(content);
    DNDArrayController::Rows written;
    controller.bindContent([&](const DNDArrayController::Rows& r) { written = r; });
    auto names = [](const DNDArrayController::Rows& r) {
        QString out;
        for (const auto& row : r)
            out += row.value(QStringLiteral("name")).toString();
        return out;
    };

    std::unique_ptr<QMimeData> drag(controller.mimeData({controller.index(1, 0), controller.index(2, 0)}));
    // The source replaces the real keyboard state, so a key held while the tests run cannot change
    // the result.
    controller.setModifiersSource([] { return Qt::KeyboardModifiers(); });
    EXPECT_TRUE(controller.dropMimeData(drag.get(), Qt::MoveAction, 4, 0, QModelIndex()));
    // Taking b and c out of abcdef leaves adef, and putting them in at index 2 gives adbcef.
    EXPECT_EQ(names(controller.arrangedObjects()), QStringLiteral("adbcef"));
    EXPECT_EQ(names(written), QStringLiteral("adbcef"));
    EXPECT_EQ(controller.lastMovedIndexes(), (std::set<int>{2, 3}));

    // A contiguous block dropped onto its own place changes nothing.
    std::unique_ptr<QMimeData> same(controller.mimeData({controller.index(2, 0), controller.index(3, 0)}));
    // The block at 2 and 3 is dropped at 2. None of its rows lies above the target, so the start
    // stays 2. The drop still counts as accepted.
    EXPECT_TRUE(controller.dropMimeData(same.get(), Qt::MoveAction, 2, 0, QModelIndex()));
    EXPECT_EQ(names(controller.arrangedObjects()), QStringLiteral("adbcef"));
    EXPECT_EQ(controller.lastMovedIndexes(), (std::set<int>{2, 3}));

    // Option held: copy shown, drop refused.
    EXPECT_EQ(DNDArrayController::dropActionForModifiers(Qt::AltModifier), Qt::CopyAction);
    EXPECT_EQ(DNDArrayController::dropActionForModifiers(Qt::NoModifier), Qt::MoveAction);
    controller.setModifiersSource([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    std::unique_ptr<QMimeData> again(controller.mimeData({controller.index(0, 0)}));
    // The drop is refused although MoveAction is passed in, so the modifiers decide and not the
    // action argument.
    EXPECT_FALSE(controller.dropMimeData(again.get(), Qt::MoveAction, 5, 0, QModelIndex()));
    // Option has to be released again, or the drops below would be refused for the key and not for
    // their data.
    controller.setModifiersSource([] { return Qt::KeyboardModifiers(); });

    // Rows from another controller (or forged data) are refused.
    DNDArrayController other({QStringLiteral("name")});
    other.setContent(content);
    std::unique_ptr<QMimeData> foreign(other.mimeData({other.index(0, 0)}));
    // The other controller has the same column and was filled with the same kind of rows, so what
    // counts is which controller the drag came from and not whether its data fits.
    EXPECT_FALSE(controller.dropMimeData(foreign.get(), Qt::MoveAction, 3, 0, QModelIndex()));
    QMimeData forged;
    forged.setData(QString::fromLatin1(DNDArrayController::kMovedRowsType), QByteArray("\x01\x02", 2));
    // The type name is right but the two bytes are no drag written by this controller, so the type
    // alone is not enough to be accepted.
    EXPECT_FALSE(controller.dropMimeData(&forged, Qt::MoveAction, 3, 0, QModelIndex()));
    EXPECT_EQ(names(controller.arrangedObjects()), QStringLiteral("adbcef"));

    // An edit writes the whole list back.
    controller.setData(controller.index(0, 0), QStringLiteral("z"), Qt::EditRole);
    // The callback gets all six rows after a single edit, with the order left by the earlier move,
    // and not just the changed row.
    EXPECT_EQ(names(written), QStringLiteral("zdbcef"));
}

} // namespace
