// SPDX-License-Identifier: MIT
// The row base's selection background: made only for selected, attached rows;
// the key and non-key gradients; runs of adjacent selected rows sharing one
// gradient; the one-point line left above every selected row but the first.
// Writes row-selection.png (a gradient run and an expanded thread).
#include "ListTestSupport.h"
#include "ZCListRowUpdating.h"

#include <QPainter>

using namespace listtest;

namespace {

// Rows named "tall ..." are 30 points high, others 20.
class HeightDelegate : public Delegate {
public:
    // The row is built with the height that the height query below reports. Both go through
    // heightOf, so a row and the space laid out for it agree.
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& item,
                                                         const ZCIndexPath&) override {
        return std::make_shared<Row>(heightOf(item));
    }
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView&, const ZCListItem& item) override {
        return heightOf(item);
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "tall b" gives 30, while a name with "tall" further in gives 20.
    static double heightOf(const ZCListItem& item) { return nameOf(item).rfind("tall", 0) == 0 ? 30 : 20; }
};

// Counts the calls to the hook, which lets a test tell a real change of state from a setter given
// the value it already had.
class CountingRow : public ZCListRow {
public:
    void keyOrSelectionChanged() override { ++changes; }
    int changes = 0;
};

// Opts out of the clear line above a selected row, so the background should reach the row's upper
// edge.
class FullRow : public ZCListRow {
public:
    bool leaveGapInSelection() const override { return false; }
};

class RowGradientTest : public ListFixture {
protected:
    void SetUp() override {
        ListFixture::SetUp();
        // Puts this fixture's delegate in place after the base set-up, so rows get their heights
        // by name.
        view->setDelegate(&heights);
        view->setAllowsMultipleSelection(true);
        view->setChildrenKeyPath("children");
    }
    // Reads the span stored on the row itself, so the path must belong to a row that exists at
    // that moment.
    std::pair<double, double> gradientOf(const ZCIndexPath& path) const {
        std::shared_ptr<ZCListRow> row = view->rowAtIndexPath(path);
        return {row->gradientStart(), row->gradientEnd()};
    }
    // The x is fixed, so tests vary only y, counted from the top of the image; a fraction is cut
    // off.
    QColor pixel(const QImage& image, double y) const {
        return image.pixelColor(QPoint(150, static_cast<int>(y)));
    }

    HeightDelegate heights;
};

// Whether c lies (per channel, within 3) between the two colours of stops.
bool between(const QColor& c, const QGradientStops& stops) {
    // Takes the two ends in either order, since a channel may rise or fall along the gradient.
    auto in = [](int v, int a, int b) { return v >= std::min(a, b) - 3 && v <= std::max(a, b) + 3; };
    // Only the first and last stops are compared, so the list must not be empty and stops in
    // between have no say.
    const QColor& a = stops.front().second;
    const QColor& b = stops.back().second;
    return in(c.red(), a.red(), b.red()) && in(c.green(), a.green(), b.green()) &&
           in(c.blue(), a.blue(), b.blue());
}

int distance(const QColor& a, const QColor& b) {
    // Sums the differences of the three channels and ignores alpha, giving 0 to 765. Colours (50,
    // 146, 221) and (23, 63, 179) are 27 + 83 + 42 = 152 apart.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(RowBackground, MadeOnlyWhileSelectedAndAttached) {
    auto parent = Layer::create();
    auto row = std::make_shared<CountingRow>();
    row->setBounds(QRectF(0, 0, 100, 20));
    EXPECT_TRUE(row->isKey());
    row->setIsSelected(true);
    EXPECT_EQ(row->changes, 1);
    // Selected but without a parent, the row reports the change yet has no background.
    EXPECT_FALSE(row->selectedBackground());
    parent->addSublayer(row);
    parent->layoutIfNeeded();
    ASSERT_TRUE(row->selectedBackground());
    // Below 0, so the background sorts under sibling layers left at 0.
    EXPECT_EQ(row->selectedBackground()->zPosition(), -1.0);
    EXPECT_EQ(row->selectedBackground()->frame(), QRectF(0, 0, 100, 20));
    row->setIsSelected(true);
    // Setting the same value again must not call the hook.
    EXPECT_EQ(row->changes, 1);
    row->setIsKey(false);
    EXPECT_EQ(row->changes, 2);
    row->setIsSelected(false);
    EXPECT_FALSE(row->selectedBackground());
    // Deselecting takes the background out of the layer tree and does not merely hide it.
    EXPECT_EQ(row->sublayers().size(), 0u);
    row->setIsKey(true);
    // Deselecting was the third call and this is the fourth, so a key change is reported on an
    // unselected row too.
    EXPECT_EQ(row->changes, 4);
}

TEST_F(RowGradientTest, AdjacentSelectedRowsShareOneGradient) {
    view->setArrangedContents({Item::make("first"), Item::make("a"), Item::make("tall b"), Item::make("c"),
                               Item::make("d"), Item::make("e")});
    // Row 4 stays unselected, which cuts row 5 off from the run of rows 1 to 3.
    view->setSelectionIndexPaths(ZCIndexPathSet{P({1}), P({2}), P({3}), P({5})});
    ZCListRowUpdating::updateSelectionGradients(*view, view->selectionIndexPaths());
    // Spans are in each row's own coordinates, y up, from the bottom of the run to its top. The
    // run is 20 + 30 + 20 = 70 high. Row 1 has 50 points of it below, so -50 to 20; row 2 has 20
    // below, so -20 to 50; row 3 is the lowest, so 0 to 70.
    EXPECT_EQ(gradientOf(P({1})), std::make_pair(-50.0, 20.0));
    EXPECT_EQ(gradientOf(P({2})), std::make_pair(-20.0, 50.0));
    EXPECT_EQ(gradientOf(P({3})), std::make_pair(0.0, 70.0));
    EXPECT_EQ(gradientOf(P({5})), std::make_pair(0.0, 20.0));
    wait(0.5);
    QImage image = driver->grab();
    // One run from the top of row 1 (y 20, its line left clear) to the bottom of row 3 (y 90).
    const QGradientStops& key = ZCListRow::defaultKeyGradient();
    EXPECT_FALSE(between(pixel(image, 20), key));
    QColor top = pixel(image, 21), middle = pixel(image, 55), bottom = pixel(image, 89);
    EXPECT_LT(distance(top, key.front().second), 20);
    EXPECT_LT(distance(bottom, key.back().second), 20);
    EXPECT_TRUE(between(middle, key));
    // The colour runs on across the one-point lines at 40 and 70 between the rows.
    for (int y : {40, 70}) {
        EXPECT_FALSE(between(pixel(image, y), key)) << y;
        // Two points apart in a 70-point run the colour hardly moves. Had each row its own
        // gradient, the end colour would meet the start colour here.
        EXPECT_LT(distance(pixel(image, y - 1), pixel(image, y + 1)), 12) << y;
    }
    // Row 5 (y 110 to 130) alone: its own full gradient.
    EXPECT_LT(distance(pixel(image, 111), key.front().second), 20);
    EXPECT_LT(distance(pixel(image, 129), key.back().second), 20);
}

TEST_F(RowGradientTest, FirstRowFillsToItsTopAndNonKeyRowsUseTheGreyBlueGradient) {
    view->setArrangedContents(names({"first", "second", "third"}));
    view->setSelectionIndexPaths(ZCIndexPathSet{P({0}), P({2})});
    wait(0.5);
    QImage image = driver->grab();
    const QGradientStops& key = ZCListRow::defaultKeyGradient();
    // The first row has no clear line, so its very first pixel row already carries the start
    // colour.
    EXPECT_LT(distance(pixel(image, 0), key.front().second), 10);
    EXPECT_FALSE(between(pixel(image, 40), key));
    EXPECT_LT(distance(pixel(image, 41), key.front().second), 20);
    view->rowAtIndexPath(P({2}))->setIsKey(false);
    wait(0.1);
    // The earlier grab is a snapshot, so the key change shows only in a new one.
    image = driver->grab();
    const QGradientStops& nonkey = ZCListRow::defaultNonkeyGradient();
    EXPECT_LT(distance(pixel(image, 41), nonkey.front().second), 20);
    EXPECT_LT(distance(pixel(image, 59), nonkey.back().second), 20);
}

TEST(RowBackground, ARowThatLeavesNoGapFillsItsFullHeight) {
    auto parent = Layer::create();
    auto row = std::make_shared<FullRow>();
    row->setBounds(QRectF(0, 0, 40, 20));
    // Any path but the first will do: the first row has no line anyway, so there the check could
    // not tell whether leaveGapInSelection was heeded.
    row->setIndexPath(P({3}));
    parent->addSublayer(row);
    row->setIsSelected(true);
    ASSERT_TRUE(row->selectedBackground());
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so an opaque pixel in the top row can come only from the
    // background.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Calls the background's drawing delegate straight onto the image, so no list view is needed.
    row->selectedBackground()->delegate()->drawLayer(*row->selectedBackground(), painter);
    painter.end();
    EXPECT_EQ(image.pixelColor(10, 0).alpha(), 255);
    // The row's own height, reached without a call to updateSelectionGradients.
    EXPECT_EQ(row->gradientEnd(), 20.0);
}

TEST_F(RowGradientTest, PictureOfAGradientRunAndAnExpandedThread) {
    view->resize(320, 240);
    heights.rowHeight = 20;
    ZCListItems replies = numbered(5, "Reply ");
    ZCListItems top{Item::make("Announcements"), Item::make("tall Binaries thread", replies)};
    for (const ZCListItem& more : numbered(6, "Later post "))
        top.push_back(more);
    view->setArrangedContents(top);
    view->expandSublistAtIndexPath(P({1}), false);
    // Three adjacent replies inside the open thread form one run, and a later top-level post
    // stands alone.
    ZCIndexPathSet selection{P({1, 1}), P({1, 2}), P({1, 3}), P({3})};
    view->setSelectionIndexPaths(selection);
    ZCListRowUpdating::updateSelectionGradients(*view, selection);
    // Only the lone row loses its key state, so the picture shows both gradients.
    view->rowAtIndexPath(P({3}))->setIsKey(false);
    wait(0.5);
    QImage image = driver->grab();
    ASSERT_TRUE(image.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/row-selection.png"), "PNG"));
    QRectF first = view->frameOfRowAtIndexPath(P({1, 1}));
    QRectF last = view->frameOfRowAtIndexPath(P({1, 3}));
    // One point in from the top skips the clear line. At the other end, bottom() is the edge just
    // past the row, so one less is its last pixel row.
    EXPECT_LT(distance(pixel(image, first.top() + 1), ZCListRow::defaultKeyGradient().front().second), 10);
    EXPECT_LT(distance(pixel(image, last.bottom() - 1), ZCListRow::defaultKeyGradient().back().second), 10);
}

} // namespace
