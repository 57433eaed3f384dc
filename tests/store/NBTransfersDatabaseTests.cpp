// SPDX-License-Identifier: MIT
#include "NBTransfersDatabase.h"

#include "NBDatabaseObjectID.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFilePart.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "Formatting.h"
#include "SQLiteScalar.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the decoding library's PAR 2.0 index item.
class TestIndexFile : public NBDownloadFile {
public:
    // Lets a group recognise the item as an index and hand it the matching volumes, which
    // setVolumeFiles below keeps.
    bool isRecoveryIndex() const override { return true; }
    VolumeList volumeFiles() const override { return m_volumes; }
    void setVolumeFiles(VolumeList volumes) override { m_volumes = std::move(volumes); }

private:
    VolumeList m_volumes;
};

std::shared_ptr<NBFilePart> part(int number, const std::string& id) {
    // Every part is 1000 bytes long, so byte counts in the tests are part counts times 1000.
    return std::make_shared<NBFilePart>(id, number, number, 1000);
}

std::shared_ptr<NBDownloadFile> download(const std::string& name, int parts, bool par2 = false) {
    // A recovery file whose name contains ".vol" becomes a plain item and any other an index:
    // "set.par2" is an index, "set.vol000+01.par2" is not.
    std::shared_ptr<NBDownloadFile> file = par2 && name.find(".vol") == std::string::npos
                                               ? std::make_shared<TestIndexFile>()
                                               : std::make_shared<NBDownloadFile>();
    file->setName(name);
    file->setFileType(par2 ? "par2" : "rar");
    // A bare folder with a trailing slash is the state of a download that has not opened its
    // output file.
    file->setPath("/downloads/");
    file->setBytesTotal(parts * 1000);
    std::vector<std::shared_ptr<NBFilePart>> list;
    // Part numbers start at 1 while list positions start at 0, so "movie.mkv.3@example" sits at
    // position 2.
    for (int i = 1; i <= parts; ++i)
        list.push_back(part(i, name + "." + std::to_string(i) + "@example"));
    file->setParts(list);
    return file;
}

std::shared_ptr<NBUploadFile> upload(const std::string& name, NBServer* server) {
    auto file = std::make_shared<NBUploadFile>();
    file->setName(name);
    file->setPath("/src/" + name);
    file->setDescriptionText("desc " + name);
    file->setFrom("Poster");
    file->setEmail("p@example.test");
    file->setNewsgroupNames({"alt.a", "alt.b"});
    // The deleter does nothing because the server is not owned by the upload; an ordinary
    // shared_ptr would delete it with the last reference.
    file->setTargetServer(std::shared_ptr<NBServer>(server, [](NBServer*) {}));
    file->setStartOffset(4096);
    file->setBytesTotal(70000);
    file->setStringEncoding(0x1'0000'0005ULL); // does not fit in 32 bits
    return file;
}

class TransfersDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database creates restored items through this function, so it must be set before a
        // queue is read. It is process-wide, and TearDown clears it.
        NBTransfersDatabase::setDownloadFileFactory([](bool isPar2) -> std::shared_ptr<NBDownloadFile> {
            if (isPar2)
                return std::make_shared<TestIndexFile>();
            return std::make_shared<NBDownloadFile>();
        });
    }
    void TearDown() override { NBTransfersDatabase::setDownloadFileFactory(nullptr); }
    // Each call opens another connection to the same file, which is how tests read back what an
    // earlier connection wrote.
    std::unique_ptr<NBTransfersDatabase> open() {
        return NBTransfersDatabase::databaseAtPath(m_folder.file("transfers.db"));
    }
    nbtest::TestFolder m_folder;
};

TEST_F(TransfersDatabaseTest, NewFileIsBuiltAtCurrentVersionAndEmptyQueueIsNone) {
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->schemaVersion(), 20502);
    // An empty queue is reported as no value, not as an empty list.
    EXPECT_FALSE(db->transferList().has_value());
    EXPECT_TRUE(db->newsgroupRowids().empty());
}

TEST_F(TransfersDatabaseTest, UpgradesOldFilesAndRebuildsNewerOnes) {
    {
        // The block closes this connection before the database class opens the file.
        SQLiteDatabase raw;
        ASSERT_TRUE(raw.initWithFile(m_folder.file("transfers.db")));
        // A file from version 20500, without the stringencoding column in either table, and with
        // one upload row to show whether data survives.
        raw.execQuery(
            "CREATE TABLE schema_version ( version int ); INSERT INTO schema_version VALUES (20500);"
            "CREATE TABLE downloads ( file int, downloadgroup int, newsgroup int, name text, size int, "
            "parts int, lastsegment int, lastoffset int, encoding int, path text, position int );"
            "CREATE TABLE uploads ( path text, uploadgroup int, filename text, description text, "
            "fromname text, email text, organization text, startoffset int, segmentsize int, "
            "newsgroups text, server int, bytessent int, parrunning int, position int );"
            "INSERT INTO uploads (path) VALUES ('/kept');");
    }
    {
        auto db = open();
        ASSERT_TRUE(db);
        EXPECT_EQ(db->schemaVersion(), 20502);
        // Selecting the column fails if the upgrade did not add it, and both tables need it.
        EXPECT_TRUE(
            db->execQuery("SELECT stringencoding FROM downloads; SELECT stringencoding FROM uploads;"));
        EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM uploads;"), 1);
        // One above the current 20502, as a newer program would leave it. Such a file cannot be
        // upgraded, so the next open builds it afresh and the kept upload is gone.
        db->execQuery("UPDATE schema_version SET version = 20503;");
    }
    auto db = open();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->schemaVersion(), 20502);
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM uploads;"), 0);
}

TEST_F(TransfersDatabaseTest, QueueRoundTripsGroupsMissingPartsAndUploads) {
    NBServer* server = NBServer::server();
    server->setRowid(917);
    auto newsgroup = NBNewsgroup::newsgroup();
    newsgroup->setRowid(42);
    newsgroup->setName("alt.binaries.test");

    // A group: two data files, an index file and two volumes.
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("set");
    auto fileGroupID = NBDatabaseObjectID::fileGroupID(77, newsgroup);
    // detach() gives up the reference without releasing it, and the deleter releases it once at
    // the end. Without the deleter the shared_ptr would call delete on a reference-counted object.
    group->setGroupid(std::shared_ptr<NBDatabaseObjectID>(fileGroupID.detach(),
                                                          [](NBDatabaseObjectID* p) { p->release(); }));
    auto data1 = download("set.part1.rar", 3);
    auto data2 = download("set.part2.rar", 2);
    auto index = download("set.par2", 1, true);
    auto vol1 = download("set.vol000+01.par2", 1, true);
    auto vol2 = download("set.vol03+04.par2", 2, true);
    group->setFiles({data1, data2, index, vol1, vol2});
    // Makes sure the index was sorted out before saving, so the check after reading is a real
    // round trip.
    ASSERT_TRUE(group->par2Files());

    // A single download whose second article the header database lacks,
    // stopped after its first two slots (the second skipped).
    auto single = download("movie.mkv", 4);
    // This is a copy of the list, so the gap has to be put back with setParts.
    auto parts = single->parts();
    parts[1] = nullptr;
    single->setParts(parts);
    single->setNewsgroup(newsgroup);
    // Has the top bit of 32 set, so reading it back as a signed 32-bit number would change it.
    single->setStringEncoding(0x8000'0001ULL);

    auto uploads = std::make_shared<NBUploadFileGroup>();
    uploads->setName("upload job");
    uploads->setFiles({upload("a.bin", server), upload("b.bin", server)});

    {
        auto db = open();
        ASSERT_TRUE(db);
        // The items receive their row ids here, and the updates below depend on them.
        ASSERT_TRUE(db->insertDownloadFiles({single, group}));
        ASSERT_TRUE(db->insertUploadFileGroup(*uploads));
        EXPECT_GT(single->rowid(), 0);
        EXPECT_GT(vol2->rowid(), 0);
        // The gap is recorded by difference: the download row says 4 parts, but only 3 article
        // rows exist. On reading, the count restores the empty slot.
        EXPECT_EQ(nbtest::scalar(*db, "SELECT parts FROM downloads WHERE rowid = " +
                                          std::to_string(single->rowid())),
                  4);
        EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM download_parts WHERE file = " +
                                          std::to_string(single->rowid())),
                  3);
        // Two slots are behind the resume point but only 1000 bytes, because the second slot had
        // no article.
        single->setLastSegment(2);
        single->setBytesTransferred(1000);
        single->setFileEncoding(6);
        single->setPath("/downloads/movie.mkv");
        ASSERT_TRUE(db->updateDownloadFile(*single));
        // Only the second upload is changed, so its own row has to be the one updated.
        uploads->files()[1]->setBytesTransferred(500);
        ASSERT_TRUE(db->updateUploadFile(static_cast<NBUploadFile&>(*uploads->files()[1])));
        // The reverse of the order of insertion, so the order read back can only come from the
        // saved positions.
        ASSERT_TRUE(db->saveTransfersOrder({uploads, group, single}));
    }

    auto db = open();
    ASSERT_TRUE(db);
    // The group and the single download share the newsgroup, yet its row id is listed once.
    EXPECT_EQ(db->newsgroupRowids(), std::vector<int32_t>{42});
    // The database stores row ids only. The caller asks which newsgroups are needed, supplies the
    // objects, and then reads the queue; done after transferList, this would be too late for the
    // pointers compared below.
    db->setNewsgroupsByRowid({{42, newsgroup}});
    auto list = db->transferList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);

    auto restoredUploads = std::dynamic_pointer_cast<NBUploadFileGroup>((*list)[0]);
    ASSERT_TRUE(restoredUploads);
    EXPECT_EQ(restoredUploads->name(), "upload job");
    auto upFiles = restoredUploads->listFiles();
    ASSERT_EQ(upFiles.size(), 2u);
    auto b = std::dynamic_pointer_cast<NBUploadFile>(upFiles[1]);
    EXPECT_EQ(b->name(), "b.bin");
    EXPECT_EQ(b->bytesTransferred(), 500);
    EXPECT_EQ(b->startOffset(), 4096);
    EXPECT_EQ(b->bytesTotal(), 70000);
    EXPECT_EQ(b->newsgroupNames(), (std::vector<std::string>{"alt.a", "alt.b"}));
    // The full 64-bit value has to come back; cut to 32 bits it would be 5.
    EXPECT_EQ(b->stringEncoding(), 0x1'0000'0005ULL);
    // The row id 917 has to lead back to a server, since the upload's own pointer was not stored.
    ASSERT_TRUE(b->targetServer());
    EXPECT_EQ(b->targetServer()->rowid(), 917);

    auto restoredGroup = std::dynamic_pointer_cast<NBDownloadFileGroup>((*list)[1]);
    ASSERT_TRUE(restoredGroup);
    ASSERT_TRUE(restoredGroup->groupid());
    EXPECT_EQ(restoredGroup->groupid()->rowid(), 77u);
    EXPECT_EQ(restoredGroup->groupid()->newsgroup(), newsgroup);
    auto dataFiles = restoredGroup->listFiles();
    // Two of the five files; the index and its volumes have to be sorted out again after reading.
    ASSERT_EQ(dataFiles.size(), 2u);
    EXPECT_EQ(dataFiles[0]->name(), "set.part1.rar");
    ASSERT_TRUE(restoredGroup->par2Files());
    ASSERT_EQ(restoredGroup->par2Files()->size(), 1u);
    auto restoredIndex = restoredGroup->par2Files()->front();
    EXPECT_EQ(restoredIndex->name(), "set.par2");
    auto volumes = restoredIndex->volumeFiles();
    ASSERT_EQ(volumes.size(), 2u);
    // Collected in a set because the order of the volumes is not part of the check.
    std::set<std::string> volumeNames{volumes[0]->name(), volumes[1]->name()};
    EXPECT_TRUE(volumeNames.count("set.vol03+04.par2"));
    EXPECT_EQ(std::dynamic_pointer_cast<NBDownloadFile>(dataFiles[0])->parts().size(), 3u);

    auto restoredSingle = std::dynamic_pointer_cast<NBDownloadFile>((*list)[2]);
    ASSERT_TRUE(restoredSingle);
    EXPECT_EQ(restoredSingle->newsgroup(), newsgroup);
    EXPECT_EQ(restoredSingle->lastSegment(), 2);
    EXPECT_EQ(restoredSingle->lastSegmentBytes(), 1000);
    EXPECT_EQ(restoredSingle->fileEncoding(), 6);
    EXPECT_EQ(restoredSingle->path(), "/downloads/movie.mkv");
    EXPECT_EQ(restoredSingle->stringEncoding(), 0x8000'0001ULL);
    // Two of four slots are done, so it must resume and not count as complete.
    EXPECT_FALSE(restoredSingle->isFinished());
    // The missing article keeps its slot, so the resume point still names part 3.
    auto restoredParts = restoredSingle->parts();
    ASSERT_EQ(restoredParts.size(), 4u);
    EXPECT_EQ(restoredParts[1], nullptr);
    ASSERT_TRUE(restoredParts[2]);
    // The resume point is used as a position: slot 2 holds part 3. If the gap had been dropped,
    // the list would be parts 1, 3, 4 and position 2 would skip to part 4.
    EXPECT_EQ(restoredParts[static_cast<size_t>(restoredSingle->lastSegment())]->messageid(),
              "movie.mkv.3@example");
}

TEST_F(TransfersDatabaseTest, UnorderedItemsRestoreFirstWithTiesByKind) {
    NBServer* server = NBServer::server();
    auto db = open();
    ASSERT_TRUE(db);
    auto uploadGroup = std::make_shared<NBUploadFileGroup>();
    uploadGroup->setName("ug");
    uploadGroup->setFiles({upload("x", server)});
    // No order is saved in this test, so kind decides: single downloads, download groups, single
    // uploads, upload groups. The items go in exactly the other way round, so insertion order
    // cannot produce the expected list.
    ASSERT_TRUE(db->insertUploadFileGroup(*uploadGroup));
    ASSERT_TRUE(db->insertUploadFiles({upload("single-up", server)}));
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("dg");
    group->setFiles({download("g.rar", 1)});
    auto single = download("single.bin", 1);
    ASSERT_TRUE(db->insertDownloadFiles({group, single}));
    auto list = db->transferList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0]->name(), "single.bin");
    EXPECT_EQ((*list)[1]->name(), "dg");
    EXPECT_EQ((*list)[2]->name(), "single-up");
    EXPECT_EQ((*list)[3]->name(), "ug");
}

TEST_F(TransfersDatabaseTest, DeletingAGroupRemovesItsDownloadsPartsAndBinHexState) {
    auto db = open();
    ASSERT_TRUE(db);
    auto group = std::make_shared<NBDownloadFileGroup>();
    group->setName("g");
    auto file = download("a.hqx", 3);
    group->setFiles({file});
    ASSERT_TRUE(db->insertDownloadFiles({group}));
    // Contains zero bytes at the start and in the middle, so the state must be stored by length;
    // treated as text it would end early.
    const std::vector<uint8_t> state{0, 1, 2, 0, 255, 7};
    // The state is tied to the file's row, so the download has to be inserted first.
    ASSERT_TRUE(db->saveBinHexDecoderState(state, *file));
    EXPECT_EQ(db->restoreBinHexDecoderForFile(*file), state);
    // Only the group is named; its downloads, their articles and the decoder state must follow, or
    // they would stay behind as rows nobody refers to.
    ASSERT_TRUE(db->deleteTransferItems({group}));
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM downloads;"), 0);
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM download_parts;"), 0);
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM hqx_decoders;"), 0);
    EXPECT_FALSE(db->restoreBinHexDecoderForFile(*file));
}

TEST_F(TransfersDatabaseTest, AFailedRowAbortsTheWholeBatch) {
    auto db = open();
    ASSERT_TRUE(db);
    // Refuses one article row, as a failing bind or a full disk would.
    ASSERT_TRUE(db->execQuery("CREATE TRIGGER refuse BEFORE INSERT ON download_parts WHEN NEW.part = 2 "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    auto first = download("first.bin", 1);
    auto second = download("second.bin", 3);
    // The first file has one part and goes in; the second fails at its part 2. The batch is a
    // single transaction, so the first file is undone as well.
    EXPECT_FALSE(db->insertDownloadFiles({first, second}));
    // Row ids given during the failed batch are taken back, otherwise the items would point at
    // rows that do not exist.
    EXPECT_EQ(first->rowid(), 0);
    EXPECT_EQ(second->rowid(), 0);
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM downloads;"), 0);
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM download_parts;"), 0);
    // The connection stays usable after the rollback.
    EXPECT_TRUE(db->insertDownloadFiles({first}));
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM downloads;"), 1);

    ASSERT_TRUE(
        db->execQuery("CREATE TRIGGER refuseUpload BEFORE INSERT ON uploads WHEN NEW.filename = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    NBServer* server = NBServer::server();
    auto uploadGroup = std::make_shared<NBUploadFileGroup>();
    uploadGroup->setName("ug");
    // The good file comes first, so its row and that of the group already exist when "bad" is
    // refused; both have to disappear.
    uploadGroup->setFiles({upload("good", server), upload("bad", server)});
    EXPECT_FALSE(db->insertUploadFileGroup(*uploadGroup));
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM uploads;"), 0);
    EXPECT_EQ(nbtest::scalar(*db, "SELECT COUNT(*) FROM upload_groups;"), 0);
}

TEST_F(TransfersDatabaseTest, ParSetsSurviveClearingUploadsAndTieRestoredUploads) {
    NBServer* server = NBServer::server();
    auto db = open();
    ASSERT_TRUE(db);
    auto file = upload("p.bin", server);
    // Inserted before the set, which refers to this upload.
    ASSERT_TRUE(db->insertUploadFiles({file}));
    NBTransfersDatabase::ParSetRecord set;
    set.outputPath = "/out/";
    set.filename = "job";
    set.sliceSize = 384000;
    set.redundancy = 10;
    set.segmentSize = 350000;
    // The set covers one file, q.bin, that is not in the upload queue; input paths are kept
    // separately from the uploads.
    set.inputFiles = {"/src/p.bin", "/src/q.bin"};
    set.uploadFiles = {file};
    // Writes the new row id into the record that was passed in.
    ASSERT_TRUE(db->insertRunningParSet(set));
    EXPECT_GT(set.rowid, 0);

    auto reopened = open();
    auto list = reopened->transferList();
    ASSERT_TRUE(list);
    auto restored = std::dynamic_pointer_cast<NBUploadFile>(list->front());
    ASSERT_TRUE(restored);
    // Progress above 0 marks the upload as still tied to a running PAR set.
    EXPECT_GT(restored->parProgress(), 0.0f);
    auto& sets = reopened->incompleteUploadPARSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets.begin()->second.inputFiles, set.inputFiles);
    ASSERT_EQ(sets.begin()->second.uploadFiles.size(), 1u);
    // The set holds the very object from the restored list, not a second one for the same row, so
    // a change made through one is seen through the other.
    EXPECT_EQ(sets.begin()->second.uploadFiles.front(), restored);

    // Clearing the uploads leaves the set, since its recovery files may still be unfinished.
    ASSERT_TRUE(reopened->clearUploads());
    EXPECT_EQ(nbtest::scalar(*reopened, "SELECT COUNT(*) FROM parsets;"), 1);
    // A set is identified by output folder and file name together. Completing it also removes the
    // rows of its input files.
    ASSERT_TRUE(reopened->markParSetComplete("/out/", "job"));
    EXPECT_EQ(nbtest::scalar(*reopened, "SELECT COUNT(*) FROM parsets;"), 0);
    EXPECT_EQ(nbtest::scalar(*reopened, "SELECT COUNT(*) FROM parset_input_files;"), 0);
}

TEST_F(TransfersDatabaseTest, VolumeNamesRestoreAsRecoveryFilesAndFinishedFilesAreMarked) {
    auto db = open();
    ASSERT_TRUE(db);
    // The helper makes this a plain item because of ".vol" in its name, so the index type checked
    // below can only come from restoring.
    auto volume = download("x.vol03+04.par2", 2, true);
    auto done = download("done.bin", 2);
    ASSERT_TRUE(db->insertDownloadFiles({volume, done}));
    // Last segment 2 of 2 parts means complete, and no separate finished flag is set. The volume
    // stays at 0 of 2.
    done->setLastSegment(2);
    ASSERT_TRUE(db->updateDownloadFile(*done));
    auto list = db->transferList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // Restored on its own, a recovery volume gets the item type the factory makes for PAR 2.0
    // files; its name is enough for that.
    EXPECT_TRUE(std::dynamic_pointer_cast<TestIndexFile>((*list)[0]));
    EXPECT_EQ(std::dynamic_pointer_cast<NBTransferFile>((*list)[0])->fileType(), "par2");
    EXPECT_FALSE((*list)[0]->isFinished());
    EXPECT_TRUE((*list)[1]->isFinished());
}

TEST_F(TransfersDatabaseTest, ARestoredDownloadTakesTheNameItsOutputFileWasGiven) {
    // The name a download is queued under (from the subject) gives way to the
    // file's own name once its output file is open; the stored path keeps it.
    struct Case {
        const char* storedPath;
        int32_t lastSegment;
        const char* restoredName;
    };
    const Case cases[] = {
        {"/downloads/holiday.jpg", 0, "holiday.jpg"},         // quit before its first resume point
        {"/downloads/holiday (1).jpg", 2, "holiday (1).jpg"}, // a free name chosen beside another
        {"/downloads/", 0, "Holiday pictures yEnc (1/3)"},    // not started: only a folder
        {"", 0, "Holiday pictures yEnc (1/3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedPath);
        // A fresh folder for each case, so the list holds one item and no earlier row mixes in.
        nbtest::TestFolder folder;
        auto db = NBTransfersDatabase::databaseAtPath(folder.file("transfers.db"));
        ASSERT_TRUE(db);
        auto queued = download("Holiday pictures yEnc (1/3)", 3);
        ASSERT_TRUE(db->insertDownloadFiles({queued}));
        // Set after inserting, so the path reaches the database through the update, as it would
        // for a running download.
        queued->setPath(c.storedPath);
        queued->setLastSegment(c.lastSegment);
        ASSERT_TRUE(db->updateDownloadFile(*queued));
        auto list = db->transferList();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 1u);
        auto restored = std::dynamic_pointer_cast<NBDownloadFile>(list->front());
        ASSERT_TRUE(restored);
        // The part after the last slash becomes the name, even at segment 0. If the path ends in a
        // slash or is empty, that part is empty and the queued name stays.
        EXPECT_EQ(restored->name(), c.restoredName);
        EXPECT_EQ(restored->path(), c.storedPath);
        // The type stays the one it was queued with, as on the running item.
        EXPECT_EQ(restored->fileType(), util::fileType("Holiday pictures yEnc (1/3)").value_or(""));
    }
}

} // namespace
