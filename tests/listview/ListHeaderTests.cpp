// SPDX-License-Identifier: MIT
#include "LayerHostDriver.h"
#include "TransactionScope.h"
#include "UserDefaults.h"
#include "ZCColumnCellProvider.h"
#include "ZCListHeaderView.h"
#include "ZCListHeaderViewClient.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// A list stand-in: rows with one cell per column, kept where the header says.
class CellRow : public Layer, public ZCColumnCellProvider {
public:
    // Each cell starts at x 0 with a width of 10. Its y of 2 and height of 16 are meant to survive
    // the column layout, which the resize test checks.
    explicit CellRow(const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
            LayerPtr cell = Layer::create();
            cell->setAnchorPoint(QPointF(0, 0));
            cell->setBounds(QRectF(0, 0, 10, 16));
            cell->setPosition(QPointF(0, 2));
            addSublayer(cell);
            cells[id] = cell;
        }
    }
    // Null for an identifier without a cell; the row keeps ownership of what it returns.
    Layer* layerForColumn(const std::string& identifier) override {
        auto it = cells.find(identifier);
        return it == cells.end() ? nullptr : it->second.get();
    }
    std::map<std::string, LayerPtr> cells;
};

// Does for its rows what the header asks of a list, and records the calls so that tests can check
// their number and order. It keeps a reference to the header and reads the current columns from
// it.
class FakeList : public ZCListHeaderViewClient {
public:
    explicit FakeList(ZCListHeaderView& header) : m_header(header) {}
    // The header names a range of its columns. Only their cells are placed again, and a count of 0
    // gives an empty range that leaves the rows alone.
    void columnsDidResize(size_t first, size_t count) override {
        resized.emplace_back(first, count);
        TransactionScope quiet(true);
        std::vector<ZCListColumn*> all = m_header.columns();
        std::vector<ZCListColumn*> some(all.begin() + static_cast<std::ptrdiff_t>(first),
                                        all.begin() + static_cast<std::ptrdiff_t>(first + count));
        for (const auto& row : rows)
            ZCColumnCellProvider::positionRow(*row, some, false);
    }
    // Here the header hands over the columns themselves, so their order comes from the argument
    // and not from m_header.
    void updateColumnPositions(const std::vector<ZCListColumn*>& columns) override {
        ++positionUpdates;
        TransactionScope quiet(true);
        for (const auto& row : rows)
            ZCColumnCellProvider::positionRow(*row, columns, false);
    }
    void prepareForColumnDrag(ZCListColumn& column) override {
        dragEvents.push_back("prepare " + column.identifier());
    }
    void endColumnDrag(ZCListColumn& column) override { dragEvents.push_back("end " + column.identifier()); }

    std::vector<std::shared_ptr<CellRow>> rows;
    std::vector<std::pair<size_t, size_t>> resized;
    std::vector<std::string> dragEvents;
    int positionUpdates = 0;

private:
    ZCListHeaderView& m_header;
};

// Gives each test empty settings in a file under the temporary folder. The headers are locals of
// the tests and so are gone before the settings they point to.
class ListHeader : public testing::Test {
protected:
    ListHeader() {
        std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "list-header-tests";
        std::filesystem::create_directories(dir);
        m_settingsPath = (dir / "defaults.json").string();
        // A layout left by an earlier test would otherwise be restored as soon as a header gets
        // the same autosave name. The file has to go before UserDefaults opens it.
        std::filesystem::remove(m_settingsPath);
        m_settings = std::make_unique<platform::UserDefaults>(m_settingsPath);
    }

    // Builds columns A, B and C, where A and C keep a default width of 80 and B is at least 50
    // wide. When B is flexible, a width of 400 gives it 240. The tracking areas are updated last,
    // once the columns have their places.
    std::unique_ptr<ZCListHeaderView> makeHeader(double width, bool flexible = true) {
        auto header = std::make_unique<ZCListHeaderView>(nullptr, m_settings.get());
        header->setFrame(QRect(0, 0, static_cast<int>(width), 19));
        header->addColumn("A", "a");
        ZCListColumn& b = header->addColumn("B", "b");
        b.setMinimumWidth(50);
        header->addColumn("C", "c");
        if (flexible)
            header->setFlexibleColumn("b");
        header->positionColumns(false);
        header->updateTrackingAreas();
        return header;
    }

    // Pairs of x and width in the header's current order, so a comparison catches moved columns as
    // well as resized ones.
    static std::vector<std::pair<double, double>> geometry(const ZCListHeaderView& header) {
        std::vector<std::pair<double, double>> g;
        for (ZCListColumn* c : header.columns())
            g.emplace_back(c->x(), c->width());
        return g;
    }

    // Kept so that a test can open the same file a second time through another UserDefaults.
    std::string m_settingsPath;
    std::unique_ptr<platform::UserDefaults> m_settings;
};

using Geometry = std::vector<std::pair<double, double>>;

TEST_F(ListHeader, TheFlexibleColumnTakesTheWidthTheOthersLeave) {
    auto header = makeHeader(400);
    // A and C take 160 of the 400 points, and B gets the other 240.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 80}, {80, 240}, {320, 80}}));
    header->setFrame(QRect(0, 0, 150, 19));
    // 150 - 160 is negative, so B stops at its minimum of 50 and the columns need 210 points in
    // all.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 80}, {80, 50}, {130, 80}})); // runs past the edge
    header->setFrame(QRect(0, 0, 400, 19));
    header->setCornerViewWidth(15);
    // The corner view's 15 points come off the flexible column: 400 - 15 - 160 = 225.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 80}, {80, 225}, {305, 80}}));
    EXPECT_EQ(header->columns()[0]->position(), QPointF(0, 0));
    EXPECT_EQ(header->columns()[2]->frame(), QRectF(305, 0, 80, 19));
}

// Columns added while the header still had another height follow it when it
// changes, so their titles sit in the bar the header draws.
TEST_F(ListHeader, ColumnsAddedBeforeTheHeaderGotItsHeightTakeItLater) {
    auto header = std::make_unique<ZCListHeaderView>(nullptr, m_settings.get());
    header->setFrame(QRect(0, 0, 400, 300));
    header->addColumn("A", "a");
    header->addColumn("B", "b");
    // The columns were added at a height of 300; both the fixed height and the new frame say 22.
    header->setFixedHeight(22);
    header->setFrame(QRect(0, 0, 400, 22));
    for (ZCListColumn* c : header->columns())
        EXPECT_EQ(c->frame().height(), 22) << c->identifier();
}

TEST_F(ListHeader, WithoutAFlexibleColumnColumnsRunFromTheLeftAndRowsAreLeftAlone) {
    auto header = makeHeader(400, false);
    FakeList list(*header);
    header->setListView(&list);
    header->setFrame(QRect(0, 0, 500, 19));
    EXPECT_EQ(geometry(*header), (Geometry{{0, 80}, {80, 80}, {160, 80}}));
    ASSERT_FALSE(list.resized.empty());
    // The list is still told of the new frame, but with a count of zero, since no column changed
    // its width.
    EXPECT_EQ(list.resized.back().second, 0u);
}

TEST_F(ListHeader, ClicksSortAndHandTheDescriptorsOver) {
    auto header = makeHeader(400);
    LayerHostDriver driver(*header);
    int told = 0;
    auto token = header->addObserver("sortDescriptors", "test", platform::KeyValueObservingOptions::New,
                                     [&](const platform::KeyValueChange&, const std::string&) { ++told; });
    // x 40 lies in the middle of A. The release must be within the click tolerance of the press,
    // or the gesture would be a column drag.
    driver.press(QPointF(40, 9));
    driver.drag(QPointF(42, 11)); // 2 points: still a click
    driver.release(QPointF(42, 11));
    using D = ZCSortDescriptor;
    EXPECT_EQ(header->sortDescriptors(), (std::vector<D>{{"a", true}}));
    EXPECT_TRUE(header->columnWithIdentifier("a")->isSelected());
    EXPECT_FALSE(header->columnWithIdentifier("a")->wedgeLayer()->isHidden());
    // A second click on the column that already leads the sort turns its direction around.
    driver.click(QPointF(40, 9));
    EXPECT_EQ(header->sortDescriptors(), (std::vector<D>{{"a", false}}));
    EXPECT_FALSE(header->columnWithIdentifier("a")->isAscending());
    // The wedge turns to point down (its tip, up at (4, 8), now below the middle).
    QPointF tip = header->columnWithIdentifier("a")->wedgeLayer()->transform().map(QPointF(0, 4));
    // Measured from the wedge's centre, the tip at (0, 4) ends up at (0, -4).
    EXPECT_NEAR(tip.y(), -4, 1e-9);
    driver.click(QPointF(350, 9));
    // The clicked column goes to the front, and the earlier one stays behind it as the second key
    // with its direction unchanged.
    EXPECT_EQ(header->sortDescriptors(), (std::vector<D>{{"c", true}, {"a", false}}));
    EXPECT_FALSE(header->columnWithIdentifier("a")->isSelected());
    EXPECT_TRUE(header->columnWithIdentifier("a")->wedgeLayer()->isHidden());
    // Three clicks changed the descriptors, and each was reported once.
    EXPECT_EQ(told, 3);
    // A column that is not selectable takes no clicks.
    header->columnWithIdentifier("b")->setIsSelectable(false);
    driver.click(QPointF(200, 9));
    EXPECT_EQ(header->sortDescriptors().size(), 2u);
    // Bound: the click goes to the binding, which decides what the header shows.
    std::vector<D> handed;
    header->bindSortDescriptors([&](const std::vector<D>& d) { handed = d; });
    driver.click(QPointF(40, 9));
    // A was the second key, so the click brings it to the front and keeps it descending; a
    // direction turns when the column is already in front.
    EXPECT_EQ(handed, (std::vector<D>{{"a", false}, {"c", true}}));
    // The header still sorts by C: with a binding, the click changes nothing here until
    // setSortDescriptors is called, as on the next line.
    EXPECT_EQ(header->sortDescriptors().front().key, "c");
    header->setSortDescriptors(handed);
    EXPECT_TRUE(header->columnWithIdentifier("a")->isSelected());
    // Taken out of its list, the header forgets the binding.
    QWidget list;
    header->setParent(&list);
    // Besides dropping the binding, this takes the header away from the local widget, which would
    // otherwise delete a child that the unique_ptr owns.
    header->setParent(nullptr);
    handed.clear();
    driver.click(QPointF(40, 9));
    EXPECT_TRUE(handed.empty());
    // The click now acts on the header itself. A was in front and descending, so it turns to
    // ascending.
    EXPECT_EQ(header->sortDescriptors().front(), (D{"a", true}));
}

TEST_F(ListHeader, DraggingAnEdgeResizesWithinTheMinimumsAndSaves) {
    auto header = makeHeader(400);
    FakeList list(*header);
    list.rows.push_back(std::make_shared<CellRow>(std::vector<std::string>{"a", "b", "c"}));
    header->setListView(&list);
    header->setAutosaveName("itemlist");
    LayerHostDriver driver(*header);
    driver.press(QPointF(79, 9)); // within 3 points of A's right edge
    driver.drag(QPointF(100, 9));
    // The edge goes to the pointer's x, so A becomes 100 wide and not 80 + 21. The flexible B
    // moves but keeps its 240, and C pays the 20 points, which keeps the sum at 400.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 100}, {100, 240}, {340, 60}}));
    EXPECT_EQ(header->currentCursor(), ZCListHeaderView::Cursor::ResizeLeftRight);
    // The row's cell follows the column in x and width, while its y and height stay as they were.
    EXPECT_EQ(list.rows[0]->cells["c"]->frame(), QRectF(340, 2, 60, 16));
    driver.drag(QPointF(200, 9)); // C would drop below 50
    // C can give up 30 points before it reaches 50, so A stops at 110 although the pointer is at
    // 200. The cursor then points to the one direction still open.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 110}, {110, 240}, {350, 50}}));
    EXPECT_EQ(header->currentCursor(), ZCListHeaderView::Cursor::ResizeLeft);
    driver.drag(QPointF(10, 9)); // A would drop below 50
    // The other limit: A stops at 50, and the 30 points it lost against its first width go to C,
    // now 110.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 50}, {50, 240}, {290, 110}}));
    EXPECT_EQ(header->currentCursor(), ZCListHeaderView::Cursor::ResizeRight);
    EXPECT_FALSE(m_settings->arrayForKey("ZCListView-itemlist")); // saved when the mouse goes up
    driver.release(QPointF(10, 9));
    auto saved = m_settings->arrayForKey("ZCListView-itemlist");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 3u);
    const platform::ValueDictionary& first = *(*saved)[0].dictionary();
    EXPECT_EQ(*first.at("name").string(), "a");
    EXPECT_EQ(first.at("width").toDouble(), 50);
    // A flexible width follows from the header's size, so no width is stored for it.
    EXPECT_EQ((*saved)[1].dictionary()->count("width"), 0u); // the flexible column
    // A press at the edge of a column that cannot be resized does nothing at all.
    header->columnWithIdentifier("a")->setIsResizable(false);
    driver.press(QPointF(49, 9));
    driver.drag(QPointF(120, 9));
    driver.release(QPointF(120, 9));
    EXPECT_EQ(geometry(*header), (Geometry{{0, 50}, {50, 240}, {290, 110}}));
    // Neither the resizing nor the press on the locked edge may start a column drag.
    EXPECT_TRUE(list.dragEvents.empty());
}

// Hands the key straight to the widget, so no focus is needed. sendEvent delivers before it
// returns, which is why the event can live on the stack.
void sendEscape(QWidget& widget) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QApplication::sendEvent(&widget, &key);
}

TEST_F(ListHeader, DraggingAColumnMovesItButNeverBeforeAFixedColumn) {
    auto header = makeHeader(400);
    FakeList list(*header);
    header->setListView(&list);
    header->setAutosaveName("directorylist");
    LayerHostDriver driver(*header);
    // C (320..400) grabbed at 360 and dropped at the far left.
    driver.press(QPointF(360, 9));
    driver.drag(QPointF(300, 9));
    EXPECT_EQ(header->columnWithIdentifier("c")->opacity(), 0.5);
    driver.drag(QPointF(20, 9));
    // C was grabbed 40 points from its left edge, so a pointer at 20 would put it at -20; it stops
    // at the header's edge.
    EXPECT_EQ(header->columnWithIdentifier("c")->x(), 0);
    driver.release(QPointF(20, 9));
    EXPECT_EQ(header->identifiers(), (std::vector<std::string>{"c", "a", "b"}));
    // The widths move with their columns: B is last now and still the flexible one, with 240.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 80}, {80, 80}, {160, 240}}));
    EXPECT_EQ(header->columnWithIdentifier("c")->opacity(), 1);
    EXPECT_EQ(list.dragEvents, (std::vector<std::string>{"prepare c", "end c"}));
    EXPECT_GT(list.positionUpdates, 0);

    // A first column that is not draggable stays first.
    header->columnWithIdentifier("c")->setIsDraggable(false);
    // B spans 160 to 400 at this point. The drop at 5 asks for the first place, but C holds it, so
    // B lands second.
    driver.press(QPointF(200, 9)); // B
    driver.drag(QPointF(5, 9));
    driver.release(QPointF(5, 9));
    EXPECT_EQ(header->identifiers(), (std::vector<std::string>{"c", "b", "a"}));

    // Escape puts the column back, and the layout is saved all the same.
    m_settings->removeObjectForKey("ZCListView-directorylist");
    driver.press(QPointF(100, 9)); // B
    driver.drag(QPointF(390, 9));
    sendEscape(*header);
    // The release comes after Escape and must not move the column after all.
    driver.release(QPointF(390, 9));
    EXPECT_EQ(header->identifiers(), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_TRUE(m_settings->arrayForKey("ZCListView-directorylist"));
}

TEST_F(ListHeader, ASavedLayoutComesBackInANewHeader) {
    {
        auto header = makeHeader(400);
        header->columnWithIdentifier("a")->setIsResizable(false);
        header->setAutosaveName("itemlist");
        LayerHostDriver driver(*header);
        driver.press(QPointF(360, 9)); // move C first
        driver.drag(QPointF(20, 9));
        driver.release(QPointF(20, 9));
        driver.press(QPointF(79, 9)); // C's right edge: 80 -> 110
        // A cannot be resized, so the flexible B gives up the 30 points that C gains.
        driver.drag(QPointF(110, 9));
        driver.release(QPointF(110, 9));
        EXPECT_EQ(header->identifiers(), (std::vector<std::string>{"c", "a", "b"}));
    }
    auto saved = m_settings->arrayForKey("ZCListView-itemlist");
    ASSERT_TRUE(saved);
    // A width saved for a column that cannot be resized is ignored.
    (*(*saved)[1].dictionary())["width"] = platform::Value(65.0);
    m_settings->setObject(platform::Value(*saved), "ZCListView-itemlist");
    // The second UserDefaults reads the file, so the change has to be written out first.
    ASSERT_TRUE(m_settings->synchronize());
    platform::UserDefaults reread(m_settingsPath);
    auto header = std::make_unique<ZCListHeaderView>(nullptr, &reread);
    header->setFrame(QRect(0, 0, 400, 19));
    // The columns and their resizable flags must be in place before setAutosaveName, which is
    // where the saved layout is applied.
    header->addColumn("A", "a").setIsResizable(false);
    header->addColumn("B", "b").setMinimumWidth(50);
    header->addColumn("C", "c");
    header->setFlexibleColumn("b");
    FakeList list(*header);
    header->setListView(&list);
    header->setAutosaveName("itemlist");
    EXPECT_EQ(header->identifiers(), (std::vector<std::string>{"c", "a", "b"}));
    // Restoring the layout tells the list once, not once per column.
    EXPECT_EQ(list.positionUpdates, 1);
    header->setFrame(QRect(0, 0, 400, 19)); // the order takes effect at the next layout
    // C has its saved 110, A keeps the default 80, and B gets 400 - 190 = 210.
    EXPECT_EQ(geometry(*header), (Geometry{{0, 110}, {110, 80}, {190, 210}}));
}

TEST_F(ListHeader, WritesAPicture) {
    auto header = makeHeader(420);
    header->columnWithIdentifier("a")->setTitle("Subject");
    header->columnWithIdentifier("b")->setTitle("From");
    header->columnWithIdentifier("c")->setTitle("Size");
    header->columnWithIdentifier("c")->setTextAlignment(ZCListColumn::AlignRight);
    LayerHostDriver driver(*header);
    header->setSortDescriptors({{"b", false}});
    driver.grab();
    // The change repainted only part of the header; it must show what a full repaint shows.
    EXPECT_EQ(header->backingImage().convertToFormat(QImage::Format_RGB32),
              header->renderFull().convertToFormat(QImage::Format_RGB32));
    driver.step(0.3); // the wedge turns with the layer's implicit animation
    QImage image = driver.grab();
    EXPECT_TRUE(image.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/list-header.png")));
    // The bottom line and the selected column's darker background.
    QColor line = image.pixelColor(10, 18);
    // y 18 is the lowest pixel row of the 19-point header.
    EXPECT_EQ(line, QColor(184, 188, 194));
    // B is the sorted column and spans 80 to 340, so x 200 lies in it, while x 20 lies in the
    // unselected A. Both points are at the same height, so a vertical gradient would not affect
    // the comparison.
    EXPECT_LT(image.pixelColor(200, 15).red(), image.pixelColor(20, 15).red());
}

} // namespace
