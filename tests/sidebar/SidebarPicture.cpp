// SPDX-License-Identifier: MIT
// Writes sidebar.png into the build folder: the sections, a folder with two
// groups, groups with unread pills, one group loading with its pie, a
// selected group, the transfers summary row and the add/remove and gear
// controls under the list, for a person to look at;
// checks a few pixels.
#include "SidebarTestSupport.h"

#include "NBSourceListGroupRow.h"
#include "NBSourceListHeaderRow.h"
#include "NBSourceListTransfersStatusRow.h"
#include "ZCProgressPieLayer.h"

using namespace sidebartest;

namespace {

class SidebarPicture : public testing::Test, public SidebarFixture {};

TEST_F(SidebarPicture, SectionsFolderPillsPieAndTransfers) {
    NBServer* server = addServer("news.example.test");
    auto mac = addGroup(server, "comp.sys.mac.apps", 1, 500);
    auto c = addGroup(server, "comp.lang.c", 1, 80);
    auto pics = addGroup(server, "alt.binaries.pictures.landscapes", 1, 4000);
    auto misc = addGroup(server, "misc.test", 1, 10);
    transfers.running = true;
    transfers.downloads = 3;
    transfers.rate = 245000;
    transfers.progressValue = 0.4f;
    transfers.text = "12.4 MB of 31.0 MB";
    auto& sidebar = make(430);
    sidebar.startWithDatabase(database.get(), server);
    sidebar.openNewsgroups({mac, c});
    auto folder = NBSourceListNewsgroupNode::folderNodeWithTitle("Pictures");
    sidebar.newsgroupsNode()->addChild(folder);
    folder->addChildren({NBSourceListNewsgroupNode::nodeForNewsgroup(pics),
                         NBSourceListNewsgroupNode::nodeForNewsgroup(misc)});
    settle();
    sidebar.listView()->expandSublistAtIndexPath(*sidebar.indexPathOfNode(folder.get()), false);
    sidebar.transfersChanged();
    settle();
    sidebar.nodeForNewsgroup(mac, sidebar.favorites())->setNewMessageCount(128);
    sidebar.nodeForNewsgroup(c, sidebar.favorites())->setNewMessageCount(7);
    auto* picsNode = sidebar.nodeForNewsgroup(pics, sidebar.favorites());
    picsNode->setNewMessageCount(1520);
    sidebar.nodeForNewsgroup(misc, sidebar.favorites())->setLoadProgress(0.35f);
    sidebar.listView()->setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{0, 3}});
    settle(1);
    QImage image = driver->grab();
    // The whole sidebar: the list and the bar with its controls under it.
    QImage whole = sidebar.view()->grab().toImage();
    ASSERT_TRUE(whole.save(QStringLiteral(NB_SIDEBAR_TEST_OUTPUT_DIR "/sidebar.png"), "PNG"));
    ASSERT_EQ(whole.height(), image.height() + NBSourceListPane::kBarHeight);
    QColor bar = whole.pixelColor(QPoint(200, image.height() + NBSourceListPane::kBarHeight / 2));
    EXPECT_GT(bar.red(), 200);
    EXPECT_EQ(bar.red(), bar.blue());

    // The NEWSGROUPS header is highlighted (blue), the selected row is blue,
    // the transfers row dark, and the loading row has its pie.
    QRectF header = sidebar.listView()->frameOfRowAtIndexPath(ZCIndexPath{0});
    QColor headerColour = image.pixelColor(QPoint(150, static_cast<int>(header.center().y())));
    EXPECT_GT(headerColour.blue(), headerColour.red() + 20);
    QRectF selected = sidebar.listView()->frameOfRowAtIndexPath(ZCIndexPath{0, 3});
    QColor selectedColour = image.pixelColor(QPoint(100, static_cast<int>(selected.center().y())));
    EXPECT_GT(selectedColour.blue(), 150);
    auto* loading =
        dynamic_cast<NBSourceListNewsgroupRow*>(sidebar.nodeForNewsgroup(misc, sidebar.favorites())->row());
    ASSERT_TRUE(loading && loading->progressLayer());
    auto transfersPath = sidebar.indexPathOfNode(sidebar.transfersChildNode().get());
    ASSERT_TRUE(transfersPath);
    QRectF transfersRow = sidebar.listView()->frameOfRowAtIndexPath(*transfersPath);
    QColor dark = image.pixelColor(QPoint(150, static_cast<int>(transfersRow.top() + 3)));
    EXPECT_LT(dark.red(), 100);
}

} // namespace
