// SPDX-License-Identifier: MIT
// Writes item-list.png into the build folder: a thread opened into its
// replies, single posts, a file group of pictures and a RAR set with pills,
// totals and a download under way, loose files, and the last-opened
// separator between the posts that arrived since the group was last opened.
#include "ItemListTestSupport.h"

#include "NBItemListFileGroupRow.h"
#include "NBItemListEntry.h"
#include "NBFileListDownloadButton.h"
#include "NBTransferObject.h"
#include "ZCLayerListView.h"

#include <QImage>
#include <QPainter>

using namespace itemlisttest;

namespace {

TEST_F(ItemListFixture, PictureOfTheItemList) {
    auto group = makeGroup("alt.binaries.pictures.test");
    const double now = 1.0e9;
    {
        auto db = open(group);
        HeaderRows rows(*db);
        const int ann = rows.poster("Ann Example");
        const int bob = rows.poster("Bob Builder");
        const int cat = rows.poster("Catherine Longname-Posterson");
        const int t = rows.thread();
        const int root = rows.message("Which lens for harbour shots?", ann, now - 9 * 3600, 0, t, true);
        const int r1 = rows.message("Re: Which lens for harbour shots?", bob, now - 8 * 3600, root, t);
        rows.message("Re: Which lens for harbour shots?", cat, now - 7 * 3600, r1, t);
        rows.message("Re: Which lens for harbour shots?", ann, now - 6 * 3600, root, t, true);
        const int t2 = rows.thread();
        const int q = rows.message("Posting schedule for December", cat, now - 5 * 3600, 0, t2, true);
        rows.message("Re: Posting schedule for December", bob, now - 4 * 3600, q, t2, true);
        const int lone = rows.thread();
        rows.message("Test post, please ignore", bob, now - 3.5 * 3600, 0, lone);
        const int g = rows.group("Harbour at dusk", ann, now - 3 * 3600, "jpg");
        for (const char* name : {"harbour-01.jpg", "harbour-02.jpg", "harbour-03.jpg", "harbour-04.jpg"})
            rows.file(name, "jpg", ann, now - 3 * 3600, g, 1800000, 4);
        const int rar = rows.group("Holiday video set", cat, now - 2 * 3600, "rar");
        for (const char* name : {"holiday.part1.rar", "holiday.part2.rar", "holiday.part3.rar"})
            rows.file(name, "rar", cat, now - 2 * 3600, rar, 50000000, 66);
        rows.file("holiday.par2", "par2", cat, now - 2 * 3600, rar, 40000, 1);
        rows.file("holiday.vol0+1.par2", "par2", cat, now - 2 * 3600, rar, 520000, 2, false);
        // A header load puts a file that matches no other into a group of its own.
        rows.file("readme.nfo", "nfo", bob, now - 1 * 3600,
                  rows.group("readme.nfo", bob, now - 1 * 3600, "nfo"), 2300, 1);
        rows.file("track01.mp3", "mp3", bob, now - 0.5 * 3600,
                  rows.group("track01.mp3", bob, now - 0.5 * 3600, "mp3"), 4200000, 9);
        db->fetchLastLoadedRowids();
    }
    makeController(960, 560);
    controller->setNewsgroups(NBItemListServices::NewsgroupList{group});
    ASSERT_TRUE(waitForFetch());
    // Opened 4 hours ago, when the rows up to the second thread had loaded.
    group->setLastOpened(now - 4 * 3600);
    group->setLastLoadedMessageRowid(6);
    group->setLastLoadedThreadRowid(2);
    group->setLastLoadedFileRowid(0);
    group->setLastLoadedFileGroupRowid(0);
    controller->reloadItems();
    ASSERT_TRUE(waitForFetch());
    ASSERT_TRUE(settleUntil());
    ZCLayerListView& list = controller->listView();
    // Open the first thread and the picture group.
    ASSERT_TRUE(list.expandSublistAtIndexPath(ZCIndexPath{0}, false));
    const auto threadOpen = [&] { return sublistShown(list, ZCIndexPath{0}); };
    ASSERT_TRUE(settleUntil(threadOpen));
    std::optional<ZCIndexPath> groupPath, rarPath;
    for (uint64_t i = 0; i < top().size(); ++i)
        if (auto* e = NBItemListEntry::from(top()[i]); e && e->type() == 4) {
            if (!groupPath)
                groupPath = ZCIndexPath{i};
            else if (!rarPath)
                rarPath = ZCIndexPath{i};
        }
    ASSERT_TRUE(groupPath && rarPath);
    auto rarRow = std::dynamic_pointer_cast<NBItemListFileGroupRow>(list.rowAtIndexPath(*rarPath));
    ASSERT_TRUE(rarRow);
    auto transfer = std::make_shared<itemlisttest::FakeTransfer>();
    transfer->setProgress(0.4f);
    rarRow->setDownloadItem(transfer);
    rarRow->downloadButton()->setProgress(0.4f);
    ASSERT_TRUE(list.expandSublistAtIndexPath(*groupPath, false));
    const auto bothOpen = [&] { return threadOpen() && sublistShown(list, *groupPath); };
    ASSERT_TRUE(settleUntil(bothOpen));
    list.selectRowAtIndexPath(ZCIndexPath{0, 2}, false);
    ASSERT_TRUE(settleUntil(bothOpen));
    controller->refreshVisibleRows(false);
    ASSERT_TRUE(settleUntil(bothOpen));

    // Rows of every kind are present.
    bool separator = false;
    for (const auto& i : top())
        separator = separator || NBItemListEntry::from(i)->kind() == NBItemListEntry::Kind::Separator;
    EXPECT_TRUE(separator);
    EXPECT_EQ(rarRow->totalsText(), "5 files");

    ListWindow window(*controller, 960, 600);
    ASSERT_TRUE(settleUntil(bothOpen));
    list.setScrollOffset(0);
    ASSERT_TRUE(settleUntil(bothOpen));
    controller->refreshVisibleRows(false);
    ASSERT_TRUE(settleUntil(bothOpen));
    // A download under way on the RAR set (the transfers pane would hand it in).
    rarRow->setDownloadItem(transfer);
    rarRow->downloadButton()->setProgress(0.4f);
    ASSERT_TRUE(settleUntil(bothOpen));
    QImage image = window.grab();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/item-list.png"), "PNG"));
}

} // namespace
