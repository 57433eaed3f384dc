// SPDX-License-Identifier: MIT
// File rows follow their transfers as the engine's door reports them (queued,
// under way with a filling pie, done with the show face, failed with the
// retry face), and finished downloads still on disk are found again by a new
// list, as after a relaunch; a copy fetched for viewing is not a download.
#include "ItemListTestSupport.h"

#include "NBDownloadFile.h"
#include "NBEngineEvent.h"
#include "NBFileDownloadOperation.h"
#include "NBFileListDownloadButton.h"
#include "NBTransferGroup.h"
#include "NBItemListEntry.h"
#include "NBItemListFileRow.h"
#include "ZCLayerListView.h"

#include <QDir>

#include <filesystem>
#include <fstream>

using namespace itemlisttest;
namespace fs = std::filesystem;

namespace {

using Face = NBFileListDownloadButton::Face;

class ItemListDownloadStateTest : public ItemListFixture {
protected:
    struct Rows {
        int single = 0, singleFile = 0, other = 0, otherFile = 0, set = 0, setFile1 = 0, setFile2 = 0;
    };
    // Two one-file groups and a group of two files, each file of one part.
    Rows fill(const std::shared_ptr<NBNewsgroup>& group) {
        auto db = open(group);
        HeaderRows rows(*db);
        Rows r;
        const double base = 1.0e9 - 86400;
        const int ann = rows.poster("Ann Example");
        r.single = rows.group("readme.nfo", ann, base + 10, "nfo");
        r.singleFile = rows.file("readme.nfo", "nfo", ann, base + 10, r.single, 900, 1);
        r.other = rows.group("notes.txt", ann, base + 20, "txt");
        r.otherFile = rows.file("notes.txt", "txt", ann, base + 20, r.other, 700, 1);
        r.set = rows.group("Holiday set", ann, base + 30, "jpg");
        r.setFile1 = rows.file("beach.jpg", "jpg", ann, base + 30, r.set, 3000, 1);
        r.setFile2 = rows.file("dunes.jpg", "jpg", ann, base + 30, r.set, 3000, 1);
        for (int file : {r.singleFile, r.otherFile, r.setFile1, r.setFile2})
            db->execQueryWithFormat("INSERT INTO file_parts (file, part, messageid, idhash, idx, size) "
                                    "VALUES (%d, 1, '<f%d@example.test>', 0, %d, 1500);",
                                    file, file, file * 10);
        return r;
    }
    uint64_t find(int rowid) const {
        const ZCListItems items = top();
        for (uint64_t i = 0; i < items.size(); ++i)
            if (auto* e = NBItemListEntry::from(items[i]); e && e->id()->rowid() == uint32_t(rowid))
                return i;
        ADD_FAILURE() << "no entry for row " << rowid;
        return 0;
    }
    NBItemListFileRow& row(uint64_t index) {
        auto* r =
            dynamic_cast<NBItemListFileRow*>(controller->listView().rowAtIndexPath(ZCIndexPath{index}).get());
        EXPECT_NE(r, nullptr);
        return *r;
    }
    // Downloads the top-level row with its button and hands back the queued item.
    std::shared_ptr<NBDownloadFile> download(uint64_t index) {
        const size_t before = transfers.queued.size();
        controller->rowDownloadButtonPressed(row(index));
        settle();
        EXPECT_EQ(transfers.queued.size(), before + 1);
        if (transfers.queued.size() != before + 1)
            return nullptr;
        return std::dynamic_pointer_cast<NBDownloadFile>(transfers.queued.back().items.front());
    }
    // The door's events of the file's operation: its status, the endings
    // since the last batch, and the file's own event.
    void report(const std::shared_ptr<NBFileDownloadOperation>& op, NBOperationStatus status,
                std::vector<int32_t> endings = {}) {
        NBEngineEventBatch batch;
        NBOperationEvent event;
        event.operation = op;
        event.changed = NBOperationEvent::kStatus | NBOperationEvent::kProgress;
        event.status = int32_t(status);
        event.endings = std::move(endings);
        batch.emplace_back(event);
        NBTransferItemEvent moved;
        moved.item = op->file();
        moved.progress = op->file()->progress();
        batch.emplace_back(moved);
        controller->handleEngineEvents(batch);
        settle();
    }
    // A file on disk outside the cache folder, stored as the file's download.
    std::string storeDownload(const std::shared_ptr<NBNewsgroup>& group, int file, const std::string& name) {
        const std::string path = folder.file("downloads/" + name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "the downloaded data";
        auto db = open(group);
        db->execQueryWithFormat("UPDATE files SET downloaded = 1 WHERE rowid = %d;", file);
        db->execQueryWithFormat("INSERT INTO file_cache (file, path) VALUES (%d, '%s');", file, path.c_str());
        return path;
    }
};

TEST_F(ItemListDownloadStateTest, ARowFollowsItsTransferFromQueuedThroughProgressToDoneOrFailed) {
    auto group = makeGroup("alt.test.files");
    const Rows r = fill(group);
    show({group});
    const uint64_t single = find(r.single), other = find(r.other);

    // Queued: the clock and the cancel face.
    auto item = download(single);
    ASSERT_TRUE(item);
    EXPECT_EQ(row(single).status(), 7);
    EXPECT_EQ(row(single).downloadButton()->face(), Face::Cancel);
    EXPECT_TRUE(row(single).downloadButton()->isQueued());

    // Under way: half the bytes, a half pie.
    auto op = std::make_shared<NBFileDownloadOperation>(item);
    item->setBytesTotal(1000);
    item->setBytesTransferred(500);
    report(op, NBOperationStatus::Running);
    EXPECT_EQ(row(single).status(), 8);
    EXPECT_EQ(row(single).downloadButton()->face(), Face::Pie);
    EXPECT_FLOAT_EQ(row(single).downloadButton()->progress(), 0.5f);
    EXPECT_FALSE(row(single).downloadButton()->isQueued());

    // Done: the downloaded status and the show face, also after a refresh of every row.
    item->setBytesTransferred(1000);
    item->setIsFinished(true);
    report(op, NBOperationStatus::Finished, {int32_t(NBOperationStatus::Finished)});
    EXPECT_EQ(row(single).status(), 9);
    EXPECT_EQ(row(single).downloadButton()->face(), Face::Show);
    EXPECT_EQ(row(single).downloadButton()->accessibilityDescriptionText().toStdString(), "Show in Folder");
    controller->refreshVisibleRows(false);
    settle();
    EXPECT_EQ(row(single).status(), 9);
    EXPECT_EQ(row(single).downloadButton()->face(), Face::Show);

    // Failed before its first byte: the retry face, not the queued one.
    auto failing = download(other);
    ASSERT_TRUE(failing);
    auto failingOp = std::make_shared<NBFileDownloadOperation>(failing);
    report(failingOp, NBOperationStatus::Running);
    failing->setError(std::string("No such article"));
    report(failingOp, NBOperationStatus::Errored, {int32_t(NBOperationStatus::Errored)});
    EXPECT_EQ(row(other).downloadButton()->face(), Face::Retry);
    EXPECT_FALSE(row(other).downloadButton()->isQueued());

    // Both rows as a user sees them.
    ListWindow window(*controller, 900, 200);
    settle();
    const QImage picture = window.grab();
    EXPECT_TRUE(picture.save(QStringLiteral(NB_ITEMLIST_TEST_OUTPUT_DIR "/download-states.png"), "PNG"));
}

TEST_F(ItemListDownloadStateTest, AGroupRowFollowsItsFilesTransfersUntilPostProcessingEnds) {
    auto group = makeGroup("alt.test.files");
    const Rows r = fill(group);
    show({group});
    const uint64_t set = find(r.set);
    const size_t before = transfers.queued.size();
    controller->rowDownloadButtonPressed(row(set));
    settle();
    ASSERT_EQ(transfers.queued.size(), before + 1);
    auto item = std::dynamic_pointer_cast<NBTransferGroup>(transfers.queued.back().items.front());
    ASSERT_TRUE(item);
    const auto files = item->listFiles();
    ASSERT_EQ(files.size(), 2u);
    auto first = std::dynamic_pointer_cast<NBDownloadFile>(files[0]);
    auto second = std::dynamic_pointer_cast<NBDownloadFile>(files[1]);
    first->setBytesTotal(1000);
    second->setBytesTotal(1000);
    auto op = std::make_shared<NBFileDownloadOperation>(first);
    first->setBytesTransferred(1000);
    report(op, NBOperationStatus::Running);
    EXPECT_EQ(row(set).status(), 8);
    EXPECT_FLOAT_EQ(row(set).downloadButton()->progress(), 0.5f);

    // The last file ends; the group is done once nothing runs, without
    // another operation event (the queue's own work after the files).
    first->setIsFinished(true);
    report(op, NBOperationStatus::Finished, {int32_t(NBOperationStatus::Finished)});
    second->setBytesTransferred(1000);
    second->setIsFinished(true);
    EXPECT_TRUE(controller->hasDownloadRowsUpdate());
    ASSERT_TRUE(settleUntil([&] { return row(set).status() == 9; })) << row(set).status();
    EXPECT_EQ(row(set).downloadButton()->face(), Face::Show);
    settle();
    EXPECT_FALSE(controller->hasDownloadRowsUpdate());
}

TEST_F(ItemListDownloadStateTest, FinishedDownloadsOnDiskShowAsDoneInANewListAndCachedCopiesDoNot) {
    auto group = makeGroup("alt.test.files");
    const Rows r = fill(group);
    storeDownload(group, r.singleFile, "readme.nfo");
    storeDownload(group, r.setFile1, "beach.jpg");
    storeDownload(group, r.setFile2, "dunes.jpg");
    open(group)->execQueryWithFormat("UPDATE file_groups SET downloaded = 1 WHERE rowid = %d;", r.set);
    // A preview copy in the cache folder: fetched for viewing, not downloaded.
    const std::string cache = engine->folders().cacheFolderForNewsgroup(group->name()).path;
    ASSERT_FALSE(cache.empty());
    fs::create_directories(cache);
    std::ofstream(cache + "notes.txt") << "a preview";
    open(group)->execQueryWithFormat("INSERT INTO file_cache (file, path) VALUES (%d, '%s');", r.otherFile,
                                     (cache + "notes.txt").c_str());
    show({group});

    const uint64_t single = find(r.single), set = find(r.set), other = find(r.other);
    EXPECT_EQ(row(single).status(), 9);
    EXPECT_EQ(row(single).downloadButton()->face(), Face::Show);
    ASSERT_TRUE(row(single).downloadItem());
    EXPECT_EQ(row(single).downloadItem()->path(), folder.file("downloads/readme.nfo"));
    EXPECT_EQ(row(set).status(), 9);
    EXPECT_EQ(row(set).downloadButton()->face(), Face::Show);
    EXPECT_EQ(row(other).downloadButton()->face(), Face::Download);
    EXPECT_NE(row(other).status(), 9);

    // Show on the finished row reveals the file.
    controller->rowDownloadButtonPressed(row(single));
    ASSERT_EQ(transfers.shown.size(), 1u);
    EXPECT_EQ(transfers.shown.front(), folder.file("downloads/readme.nfo"));
}

} // namespace
