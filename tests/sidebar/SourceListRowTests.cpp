// SPDX-License-Identifier: MIT
// Sidebar rows: abbreviated newsgroup names at several widths, indentation,
// the one accessory at the right end (pie, info button, pill), availability,
// folders that hide their own pill while open, header badges, and the
// transfers summary row's texts and paused height.
#include "SidebarTestSupport.h"

#include "NBNewsgroup.h"
#include "NBNewsgroupNameTextLayer.h"
#include "NBSourceListGroupRow.h"
#include "NBSourceListHeaderRow.h"
#include "NBSourceListTransfersStatusRow.h"
#include "TextLayer.h"
#include "ZCButtonLayer.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCImageLayer.h"
#include "ZCNumberPillLayer.h"
#include "ZCProgressBarLayer.h"
#include "ZCProgressPieLayer.h"

using namespace sidebartest;

namespace {

// Checks sidebar rows directly on their nodes, without a controller or list view. In the newsgroup
// tests a change to the node's count, progress or group reaches its row, whose layers are then
// read back; header and transfers rows are set through their own methods. Where text is measured,
// a fixed width per character makes the expected results plain arithmetic, independent of fonts.
// Geometry is valid only after layout, so place() or layoutIfNeeded() comes before a position or
// width is read.
TEST(AbbreviatedName, ComponentsShortenFromTheLeftAsTheWidthShrinks) {
    FixedWidthMeasurer measurer; // 6 points a character
    // comp.sys.mac.apps has 17 characters and so needs 102 points, and a name must be narrower
    // than the width to fit. At 102 it becomes c.sys.mac.apps with 84 points, at 84 c.s.mac.apps
    // with 72, and at 72 c.s.m.apps, where shortening ends.
    struct Case {
        const char* name;
        double width;
        const char* shown;
    } cases[] = {
        {"comp.sys.mac.apps", 103, "comp.sys.mac.apps"},
        {"comp.sys.mac.apps", 102, "c.sys.mac.apps"}, // exactly as wide is shortened further
        {"comp.sys.mac.apps", 85, "c.sys.mac.apps"},
        {"comp.sys.mac.apps", 84, "c.s.mac.apps"},
        {"comp.sys.mac.apps", 72, "c.s.m.apps"},
        {"comp.sys.mac.apps", 10, "c.s.m.apps"}, // the last component stays whole
        {"alt.binaries.pictures", 80, "a.b.pictures"},
        {"alt.binaries.pictures", 120, "a.binaries.pictures"},
        {"comp.lang.c", 40, "c.l.c"},
        {"nodots", 5, "nodots"},
        {"", 5, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NBNewsgroupNameTextLayer::abbreviatedName(c.name, c.width, measurer), c.shown)
            << c.name << " at " << c.width;
}

TEST(AbbreviatedName, TheLayerStartsAgainFromTheFullNameOnEveryResize) {
    FixedWidthMeasurer measurer;
    auto layer = NBNewsgroupNameTextLayer::create();
    // The layer is given only the address, so the measurer is declared first and thus outlives it.
    layer->setMeasurer(&measurer);
    layer->setBounds(QRectF(0, 0, 60, 14));
    layer->setName("comp.sys.mac.apps");
    // These 10 characters take exactly 60 points, which would not count as fitting, but no
    // component is left to shorten.
    EXPECT_EQ(layer->string(), "c.s.m.apps");
    layer->setBounds(QRectF(0, 0, 90, 14));
    // Longer than the text before it, which is possible only if the layer kept the full name and
    // did not shorten the shortened one.
    EXPECT_EQ(layer->string(), "c.sys.mac.apps");
    layer->setBounds(QRectF(0, 0, 200, 14));
    EXPECT_EQ(layer->string(), "comp.sys.mac.apps");
    EXPECT_EQ(layer->accessibilityDescription(), "comp.sys.mac.apps");
}

// Shared helpers for rows that stand alone, outside any list.
class RowTest : public testing::Test {
protected:
    // A group with nothing but a name; it belongs to no server, which is enough for a node to
    // count as bound.
    std::shared_ptr<NBNewsgroup> group(const std::string& name) {
        auto g = NBNewsgroup::newsgroup();
        g->setName(name);
        return g;
    }
    // Does what the list would do for a row. The index path is set before layout because the
    // indentation depends on its depth, and the height stays the one the row chose.
    template <class R> void place(R& row, ZCIndexPath path, double width = 220) {
        row.setIndexPath(path);
        row.setBounds(QRectF(0, 0, width, row.bounds().height()));
        row.layoutIfNeeded();
    }
    // Rows receive its address. As a fixture member it outlives the rows, which are locals of the
    // test bodies.
    FixedWidthMeasurer measurer;
};

TEST_F(RowTest, IconsIndentByDepthAndFolderTrianglesEndWhereTheIconBegins) {
    auto leaf = NBSourceListNewsgroupNode::nodeForNewsgroup(group("alt.a"));
    NBSourceListNewsgroupRow top(leaf, &measurer);
    place(top, ZCIndexPath{0, 2});
    EXPECT_EQ(top.iconLayer().frame().left(), 24);
    NBSourceListNewsgroupRow inner(leaf, &measurer);
    place(inner, ZCIndexPath{0, 2, 0});
    // One level deeper adds 16 points to the 24 of a top-level row.
    EXPECT_EQ(inner.iconLayer().frame().left(), 40);
    EXPECT_EQ(leaf->row(), &inner); // the last row made for the node
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Folder");
    NBSourceListGroupRow folderRow(folder, &measurer);
    place(folderRow, ZCIndexPath{0, 3});
    EXPECT_EQ(folderRow.disclosureTriangle().frame().right(), folderRow.iconLayer().frame().left());
}

// Only one accessory is visible at a time: the pie and the info button each hide the count pill,
// which returns when they go.
TEST_F(RowTest, ProgressCountsAndTheInfoButtonShareTheRightEnd) {
    auto leaf = NBSourceListNewsgroupNode::nodeForNewsgroup(group("alt.a"));
    NBSourceListNewsgroupRow row(leaf, &measurer);
    place(row, ZCIndexPath{0, 2});
    EXPECT_FALSE(row.countLayer());
    EXPECT_FALSE(row.labelLayer().font().bold());
    leaf->setNewMessageCount(42);
    ASSERT_TRUE(row.countLayer());
    EXPECT_EQ(row.countLayer()->longCount(), 42);
    EXPECT_TRUE(row.labelLayer().font().bold());
    row.layoutIfNeeded();
    // Remembered to show later that the label gets exactly this width back once the info button
    // has gone.
    double withPill = row.labelLayer().bounds().width();
    leaf->setLoadProgress(0.5f);
    ASSERT_TRUE(row.progressLayer());
    // The pie runs slightly ahead of the load's own figure, so 0.5 is drawn as 0.525.
    EXPECT_FLOAT_EQ(row.progressLayer()->progress(), 0.525f);
    // The pill is hidden and not removed, so it can return with its count when the load reaches 1.
    EXPECT_TRUE(row.countLayer()->isHidden());
    leaf->setLoadProgress(1.0f);
    EXPECT_FALSE(row.progressLayer());
    EXPECT_FALSE(row.countLayer()->isHidden());
    row.setInfoVisible(true, false);
    EXPECT_TRUE(row.isInfoButtonShown());
    EXPECT_TRUE(row.countLayer()->isHidden());
    row.removeInfoButton();
    EXPECT_FALSE(row.countLayer()->isHidden());
    row.layoutIfNeeded();
    EXPECT_EQ(row.labelLayer().bounds().width(), withPill);
    leaf->setNewMessageCount(0);
    // A count of zero removes the pill altogether, unlike the temporary hiding above.
    EXPECT_FALSE(row.countLayer());
    leaf->setNewsgroup(nullptr);
    // Without a group the row is dimmed to half, which marks the favourite as unavailable.
    EXPECT_EQ(row.opacity(), 0.5);
    EXPECT_FALSE(row.labelLayer().font().bold());
}

TEST_F(RowTest, HoveringShowsTheInfoButtonOrThePiesCancelState) {
    auto leaf = NBSourceListNewsgroupNode::nodeForNewsgroup(group("alt.a"));
    NBSourceListNewsgroupRow row(leaf, &measurer);
    place(row, ZCIndexPath{0, 2});
    auto areas = row.trackingAreasInRect(row.bounds());
    // The first area belongs to the right end, where the pie sits, and the second drives the info
    // button. Each event carries its area's userInfo, which tells the row which one was entered.
    ASSERT_EQ(areas.size(), 2u);
    row.layerMouseEntered(QPointF(10, 10), areas[1].userInfo);
    EXPECT_TRUE(row.isInfoButtonShown());
    row.layerMouseExited(QPointF(-5, 10), areas[1].userInfo);
    EXPECT_FALSE(row.isInfoButtonShown());
    leaf->setLoadProgress(0.3f);
    // During a load the same place shows the pie, so hovering prepares it for cancelling and must
    // not bring up the info button.
    row.layerMouseEntered(QPointF(210, 10), areas[0].userInfo);
    EXPECT_TRUE(row.progressLayer()->mouseOver());
    EXPECT_FALSE(row.isInfoButtonShown());
    // Fixed rows track nothing.
    NBSourceListNewsgroupRow fixed(NBSourceListNode::nodeWithTitle("All Groups"), &measurer);
    EXPECT_TRUE(fixed.trackingAreasInRect(fixed.bounds()).empty());
    EXPECT_FALSE(fixed.infoButton());
}

TEST_F(RowTest, AnOpenFolderShowsNeitherItsPillNorAPie) {
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Folder");
    auto child = NBSourceListNewsgroupNode::nodeForNewsgroup(group("alt.b"));
    folder->addChild(child);
    NBSourceListGroupRow row(folder, &measurer);
    place(row, ZCIndexPath{0, 2});
    // The count is set on the child, so it has to pass through the folder before it reaches the
    // folder's row.
    child->setNewMessageCount(7);
    ASSERT_TRUE(row.countLayer());
    EXPECT_FALSE(row.countLayer()->isHidden());
    row.setIsExpanded(true);
    EXPECT_TRUE(row.countLayer()->isHidden());
    EXPECT_TRUE(row.disclosureTriangle().isDisclosed());
    child->setLoadProgress(0.4f);
    EXPECT_FALSE(row.progressLayer());
    child->setNewMessageCount(9);
    // The new count must reach the hidden pill without making it visible; closing the folder then
    // shows 9 and not the earlier 7.
    EXPECT_TRUE(row.countLayer()->isHidden());
    row.setIsExpanded(false);
    EXPECT_FALSE(row.countLayer()->isHidden());
    EXPECT_EQ(row.countLayer()->longCount(), 9);
}

TEST_F(RowTest, AHeaderBadgeNarrowsTheTitleBySixteenPoints) {
    auto header = NBSourceListNode::headerNodeWithTitle("DRAFTS");
    NBSourceListHeaderRow row(header);
    place(row, ZCIndexPath{1});
    double plain = row.textLayer().bounds().width();
    // The title gets what 52 points of margins leave of the 220, which is 168, and 152 once a
    // badge is there.
    EXPECT_EQ(plain, 220 - 52);
    row.setBadgeLayer(ZCNumberPillLayer::numberPillWithCount(3));
    row.layoutIfNeeded();
    EXPECT_EQ(row.textLayer().bounds().width(), plain - 16);
    row.setIsOffline(true);
    row.setHighlighted(true);
    EXPECT_TRUE(row.badgeLayer());
    EXPECT_EQ(row.textLayer().foregroundColor(), QColor(Qt::white));
    row.setIsOffline(false);
    // Going back online empties the badge place, so the count set earlier does not return by
    // itself.
    EXPECT_FALSE(row.badgeLayer());
}

// The line follows from the status alone. A kilobyte is 1000 bytes here; 100000 gives 100.0, while
// 100500, being above 100, is shown without a decimal. Pausing drops the rate, and failures are
// named only when nothing remains to transfer.
TEST(TransfersRow, StatusLinesRatesAndThePausedHeight) {
    auto node = NBSourceListNode::node();
    NBSourceListTransfersStatusRow row(node);
    struct Case {
        uint64_t downloads, uploads;
        double rate;
        bool paused;
        const char* line;
        // Has a default so that only the cases about failures need to give it.
        uint64_t failed = 0;
    } cases[] = {
        {3, 2, 0, false, "Transferring 5 files"},
        {0, 1, 0, false, "Uploading 1 file"},
        {4, 0, 0, false, "Downloading 4 files"},
        {1, 0, 0, false, "Downloading 1 file"},
        {0, 3, 0, false, "Uploading 3 files"},
        {0, 0, 0, false, "Transfers complete"},
        {2, 0, 100000, false, "Downloading 2 files at 100.0 KB/s"},
        {2, 0, 100500, false, "Downloading 2 files at 100 KB/s"},
        {2, 0, 100500, true, "Downloading 2 files"},
        // Failed files are not complete ones.
        {0, 0, 0, false, "3 transfers failed", 3},
        {0, 0, 0, false, "1 transfer failed", 1},
        {1, 0, 0, false, "Downloading 1 file", 2},
    };
    for (const auto& c : cases) {
        NBSourceListTransfersStatusRow::Status status;
        status.downloadsRemaining = c.downloads;
        status.failed = c.failed;
        status.uploadsRemaining = c.uploads;
        status.transferRate = c.rate;
        status.paused = c.paused;
        // The same row is reused for all cases, so text left over from an earlier status would
        // show up as a wrong line.
        row.setStatus(status);
        EXPECT_EQ(row.statusLine(), c.line);
    }
    NBSourceListTransfersStatusRow::Status running;
    row.setStatus(running);
    EXPECT_EQ(row.bounds().height(), 61);
    EXPECT_TRUE(row.isBarShown());
    running.paused = true;
    row.setStatus(running);
    // Pausing takes away the progress bar and with it 20 points of height.
    EXPECT_EQ(row.bounds().height(), 41);
    EXPECT_FALSE(row.isBarShown());
    // askedPaused starts as true so that the false found later must come from the handler. The row
    // is paused at this point, so its button asks to resume.
    bool asked = false, askedPaused = true;
    row.setPauseHandler([&](bool paused) {
        asked = true;
        askedPaused = paused;
    });
    EXPECT_TRUE(row.pauseResumeButton().sendAction());
    EXPECT_TRUE(asked);
    EXPECT_FALSE(askedPaused);
}

} // namespace
