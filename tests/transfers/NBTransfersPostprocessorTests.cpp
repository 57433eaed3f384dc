// SPDX-License-Identifier: MIT
// Post-processing of finished groups: PAR 2.0 verification and repair with
// only the needed volumes fetched, a clear end when recovery data runs out,
// RAR extraction with the sources trashed only after success, joining of
// split files, and a group cut short being processed again after a restart.
#include "TransfersTestSupport.h"

#include "NBFileNZB.h"
#include "PAR2TestSet.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <tuple>

using namespace transferstest;
namespace fs = std::filesystem;

namespace {

// Goes through iterators rather than a C string, so zero bytes survive. The tests rely on this,
// since their damaged data is full of zeros and the result is compared with readBytes() as a
// std::string.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Lists one level only and takes the error code overload, so a folder that does not exist gives an
// empty set instead of an exception. An empty result therefore cannot tell an empty folder from a
// missing one. The set makes comparisons independent of directory order.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// Each test builds a set and a group, ends the data files by finish() or fail(), and ends the
// index file last, which is when post-processing has something to work on. A growing operation
// queue then means that volumes were asked for, and a notice in m_app means that the group came to
// its end.
class TransfersPostprocessTest : public TransfersTest {
protected:
    void SetUp() override {
        TransfersTest::SetUp();
        // The trash of the test's own home.
        m_trash = m_folder.file("data/Trash/files");
    }

    // A group of two data files protected by a set of 40 blocks of 1000
    // bytes, with volumes of 1, 2, 4, 8 and 16 blocks.
    void makeSetGroup() {
        // With blocks of 1000 bytes the files make 25 and 15 blocks, 40 together. The sizes are
        // whole multiples of the block size, so damage in bytes converts directly to damage in
        // blocks.
        m_set = std::make_unique<PAR2TestSet>(
            1000, std::vector<PAR2TestSet::File>{{"data1.bin", randomBytes(25000, 1)},
                                                 {"data2.bin", randomBytes(15000, 2)}});
        // A volume's name gives its first exponent and its block count: vol03+04 holds exponents 3
        // to 6. All five hold 1 + 2 + 4 + 8 + 16 = 31 blocks, fewer than the 40 of the data, so
        // losing both files is beyond repair.
        m_group = group("protected", {"data1.bin", "data2.bin"}, "set.par2",
                        {"set.vol00+01.par2", "set.vol01+02.par2", "set.vol03+04.par2", "set.vol07+08.par2",
                         "set.vol15+16.par2"});
        // The group has to be queued before the tests end its files, because finish() and fail()
        // stand in for the downloads started here.
        m_controller->downloadItems({m_group}, std::nullopt, false);
    }

    // Goes by the name an entry has at the moment of the call. A repair can rename or replace
    // entries, so a test that looks afterwards must ask for the new name; the old one gives null.
    std::shared_ptr<NBTransferFile> listFile(const std::string& name) {
        for (const auto& f : m_group->listFiles())
            if (f->name() == name)
                return f;
        return nullptr;
    }

    // Goes through the index file, which owns the list of its volumes, and needs a group whose
    // first PAR2 file is a PAR2File. The cast is not checked, so a group without one must not be
    // used here.
    std::shared_ptr<NBDownloadFile> volume(const std::string& name) {
        auto index = std::dynamic_pointer_cast<PAR2File>((*m_group->par2Files())[0]);
        for (const auto& v : index->volumeFiles())
            if (v->name() == name)
                return v;
        return nullptr;
    }

    // The file volume `name` holds, exponents [first, first + count).
    void finishVolume(const std::string& name, uint32_t first, uint32_t count) {
        // The numbers must agree with the name: "set.vol07+08.par2" goes with first 7 and count 8.
        // The operation() check shows that the controller really asked for this volume. A failing
        // ASSERT leaves only this helper, and the calling test goes on.
        auto v = volume(name);
        ASSERT_TRUE(v && v->operation()) << name;
        finish(v, text(m_set->volumeFile(first, count)));
    }

    // Tells that the current pass is over, not that the group is done: a pass that asked for
    // volumes goes idle too, while the group waits for them.
    bool postprocessingIdle() { return !m_controller->postprocessor().isBusy(); }

    std::string m_trash;
    // Holds the undamaged contents the results are compared with, and produces the index and
    // volume files that match them. Null until a test creates it.
    std::unique_ptr<PAR2TestSet> m_set;
    std::shared_ptr<NBDownloadFileGroup> m_group;
};

// Both data files match the set, so the index file alone is enough to verify them. The group ends
// without an error and the index file leaves the folder for the trash.
TEST_F(TransfersPostprocessTest, ACompleteGroupIsVerifiedWithoutVolumesAndItsPARFilesTrashed) {
    makeSetGroup();
    finish(listFile("data1.bin"), text(m_set->files()[0].data));
    finish(listFile("data2.bin"), text(m_set->files()[1].data));
    // Taken before the index file ends, since that is what starts the verification; anything
    // queued beyond this count was asked for by post-processing.
    const size_t queuedBefore = queuedOperations().size();
    finish(listFile("set.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_EQ(queuedOperations().size(), queuedBefore) << "no volume is fetched for a complete group";
    EXPECT_FALSE(m_group->error());
    EXPECT_FALSE(fs::exists(m_group->path() + "set.par2"));
    EXPECT_TRUE(namesIn(m_trash).count("set.par2"));
    EXPECT_FALSE(stored());
}

TEST_F(TransfersPostprocessTest, TwelveMissingBlocksFetchVolumesForTwelveAndRepair) {
    makeSetGroup();
    Bytes damaged = m_set->files()[0].data;
    // The range starts and ends on block boundaries, so exactly blocks 3 to 14 are lost: (15000 -
    // 3000) / 1000 = 12. Shifted by 500 bytes, the same length would touch 13 blocks and change
    // the volumes chosen. The file keeps its size.
    std::fill(damaged.begin() + 3000, damaged.begin() + 15000, 0); // 12 blocks
    finish(listFile("data1.bin"), text(damaged));
    finish(listFile("data2.bin"), text(m_set->files()[1].data));
    const size_t queuedBefore = queuedOperations().size();
    finish(listFile("set.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > queuedBefore; }));
    // The first wait ends as soon as one volume is queued. Waiting for the pass to end as well
    // lets the loop below see all the volumes it asked for.
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    std::set<std::string> fetched;
    for (size_t i = queuedBefore; i < queuedOperations().size(); ++i)
        fetched.insert(
            std::dynamic_pointer_cast<NBFileDownloadOperation>(queuedOperations()[i])->file()->name());
    // Of the sizes 1, 2, 4, 8 and 16, only 4 + 8 gives exactly 12. The volume of 16 alone would
    // also repair the file but would fetch 4 blocks too many.
    EXPECT_EQ(fetched, (std::set<std::string>{"set.vol03+04.par2", "set.vol07+08.par2"}));
    EXPECT_TRUE(m_queued.back().next);
    EXPECT_TRUE(listFile("set.vol07+08.par2")) << "the volumes show under the group";
    EXPECT_TRUE(m_app.notices.empty());

    finishVolume("set.vol03+04.par2", 3, 4);
    // Only 4 of the 12 blocks are there, so the group must go on waiting for the second volume and
    // not end or report a shortfall.
    EXPECT_TRUE(m_app.notices.empty());
    finishVolume("set.vol07+08.par2", 7, 8);
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_FALSE(m_group->error()) << m_group->error().value_or("");
    EXPECT_EQ(readBytes(m_group->path() + "data1.bin"), text(m_set->files()[0].data));
    // 25000 + 15000 bytes of data make the 40 KB, counted in thousands. The fetched recovery
    // volumes are not part of the figure.
    EXPECT_EQ(m_controller->statusText(m_group), std::optional<std::string>("Done, 40 KB"));
    const auto trashed = namesIn(m_trash);
    EXPECT_TRUE(trashed.count("set.par2") && trashed.count("set.vol07+08.par2"));
}

// The same release opened from an NZB document: only its data and index
// file are fetched, the damage fetches the volumes it needs, and the repair
// makes the file whole.
TEST_F(TransfersPostprocessTest, AnNZBReleaseWithMissingBlocksFetchesVolumesAndRepairs) {
    m_set = std::make_unique<PAR2TestSet>(
        1000, std::vector<PAR2TestSet::File>{{"data1.bin", randomBytes(25000, 1)},
                                             {"data2.bin", randomBytes(15000, 2)}});
    std::string document = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<nzb "
                           "xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    // Eight files of one segment each. The quoted part of the subject carries the file name,
    // written as &quot; because it stands inside an XML attribute, and the name also makes each
    // article's id unique.
    for (const char* name : {"set.par2", "data1.bin", "data2.bin", "set.vol00+01.par2", "set.vol01+02.par2",
                             "set.vol03+04.par2", "set.vol07+08.par2", "set.vol15+16.par2"})
        document += std::string("<file poster=\"p\" date=\"1\" subject=\"release - &quot;") + name +
                    "&quot; yEnc (1/1)\"><groups><group>alt.binaries.test</group></groups><segments>"
                    "<segment bytes=\"100\" number=\"1\">" +
                    name + "@nzb.test</segment></segments></file>\n";
    document += "</nzb>\n";
    std::string error;
    auto read = NBFileNZB::fileGroupWithNZBData(document, "release", m_server, error);
    // The factory passed in makes PAR2File objects, the type volume() casts the group's first PAR2
    // file to when it looks for the volumes.
    ASSERT_TRUE(read) << error;
    m_group = std::dynamic_pointer_cast<NBDownloadFileGroup>(NBFileNZB::downloadItem(
        *read, [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>()); }));
    ASSERT_TRUE(m_group);
    m_controller->downloadItems({m_group}, std::nullopt, false);
    // Eight files are in the document but only three are queued: the index file and the two data
    // files. The five volumes wait until damage calls for them.
    ASSERT_EQ(queuedOperations().size(), 3u);
    Bytes damaged = m_set->files()[0].data;
    std::fill(damaged.begin() + 3000, damaged.begin() + 15000, 0); // 12 blocks
    finish(listFile("data1.bin"), text(damaged));
    finish(listFile("data2.bin"), text(m_set->files()[1].data));
    const size_t queuedBefore = queuedOperations().size();
    finish(listFile("set.par2"), text(m_set->indexFile()));
    // A group that ended in an error instead of asking for volumes would run into the time limit
    // here, so the message shows that error.
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > queuedBefore; }))
        << m_group->error().value_or("no error");
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    finishVolume("set.vol03+04.par2", 3, 4);
    finishVolume("set.vol07+08.par2", 7, 8);
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_FALSE(m_group->error()) << m_group->error().value_or("");
    EXPECT_EQ(readBytes(m_group->path() + "data1.bin"), text(m_set->files()[0].data));
}

// All 25 blocks of the first file are zeroed and the 15 of the second never arrive, so 40 are
// needed while the volumes hold 31 in total.
TEST_F(TransfersPostprocessTest, TooMuchDamageEndsWithTheShortfallAndDeletesNothing) {
    makeSetGroup();
    finish(listFile("data1.bin"), text(Bytes(25000, 0)));
    // This error ends the file for good, so the group can go on to post-processing. A failed
    // connection would instead leave a retry pending.
    fail(listFile("data2.bin"), NNTPErrGeneric);
    finish(listFile("set.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    // The figure is the whole need, 25 + 15 = 40, and not the 9 that would remain after taking all
    // 31 blocks of the volumes.
    EXPECT_EQ(m_group->error(), std::optional<std::string>("Not enough recovery blocks, 40 more needed"));
    // The index file and even the useless data file stay where they are; sources go to the trash
    // only after success.
    EXPECT_TRUE(fs::exists(m_group->path() + "set.par2"));
    EXPECT_TRUE(fs::exists(m_group->path() + "data1.bin"));
    EXPECT_TRUE(namesIn(m_trash).empty());
}

// Without the index file nothing describes the set, so the smallest volume is fetched to read the
// description from. The data is whole, so its one recovery block is not needed for a repair.
TEST_F(TransfersPostprocessTest, AnIndexFileThatFailedIsReadFromAVolume) {
    makeSetGroup();
    finish(listFile("data1.bin"), text(m_set->files()[0].data));
    finish(listFile("data2.bin"), text(m_set->files()[1].data));
    const size_t queuedBefore = queuedOperations().size();
    fail(listFile("set.par2"), NNTPErrGeneric);
    // Nothing of the set arrived: volumes for one block are asked for.
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > queuedBefore; }));
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    EXPECT_EQ(std::dynamic_pointer_cast<NBFileDownloadOperation>(queuedOperations().back())->file()->name(),
              "set.vol00+01.par2");
    // With this volume the set can be read and both files verified. That it is trashed afterwards,
    // like an index file, shows that it served as part of the set.
    finishVolume("set.vol00+01.par2", 0, 1);
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_EQ(m_group->error(), std::optional<std::string>("failed")) << "the index file's own error stays";
    EXPECT_TRUE(namesIn(m_trash).count("set.vol00+01.par2"));
}

// The group has no volumes, so once its index file fails there is nothing else to read the set
// from. It must end with an error that names the file rather than wait for ever.
TEST_F(TransfersPostprocessTest, NothingReadableAndNothingLeftEndsWithAnError) {
    m_group = group("unreadable", {"x.bin"}, "none.par2");
    m_controller->downloadItems({m_group}, std::nullopt, false);
    finish(m_group->listFiles()[0]);
    fail(listFile("none.par2"), NNTPErrGeneric);
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_EQ(m_group->error(), std::optional<std::string>("The PAR2 file none.par2 could not be read"));
}

// Runs the group up to the point where its volume is asked for, lays down by hand what a process
// killed during the repair would leave, and then restores the stored queue to see the repair done
// again from the start.
TEST_F(TransfersPostprocessTest, ARepairCutShortIsDoneAgainAtTheNextLaunchAndCountedOnce) {
    // One data file with its set, as a poster's four files.
    m_set = std::make_unique<PAR2TestSet>(1000,
                                          std::vector<PAR2TestSet::File>{{"rel.bin", randomBytes(20000, 3)}});
    m_group = group("[1:4] - \"rel.bin\" yEnc", {"\"rel.bin\" yEnc"}, "rel.par2",
                    {"rel.vol00+01.par2", "rel.vol01+02.par2"});
    m_controller->downloadItems({m_group}, std::nullopt, false);
    Bytes damaged = m_set->files()[0].data;
    // Blocks 4 and 5 are lost, which is just what rel.vol01+02.par2 holds. The lines below rely on
    // that volume being the one asked for.
    std::fill(damaged.begin() + 4000, damaged.begin() + 6000, 0); // 2 blocks
    // The list names the file as the post's subject did; the download names
    // it after what it wrote, and the stored queue keeps the subject's name.
    auto data = listFile("\"rel.bin\" yEnc");
    // The pointer is kept because the entry is renamed next, after which a search for the
    // subject's name would find nothing.
    ASSERT_TRUE(data);
    data->setPath(m_group->path() + "rel.bin");
    data->setName("rel.bin");
    finish(data, text(damaged));
    const size_t queuedBefore = queuedOperations().size();
    finish(listFile("rel.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > queuedBefore; }));
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    // The volume arrives and the repair begins, and the process dies in it:
    // what is left is the stored queue with every file at its end, and part
    // of the repaired file beside the damaged one.
    auto v = volume("rel.vol01+02.par2");
    // The volume is written to disk and given its byte count directly instead of through
    // finishVolume(), which would let the running controller carry out the repair that is meant to
    // be interrupted.
    const std::string contents = text(m_set->volumeFile(1, 2));
    v->setPath(m_group->path() + v->name());
    writeBytes(v->path(), contents);
    v->setBytesTransferred(static_cast<int64_t>(contents.size()));
    {
        // The inner block drops this hold on the database before the queue is restored from it.
        auto db = m_engine->openTransfersDatabase();
        ASSERT_TRUE(db);
        for (const auto& f : m_group->allFiles()) {
            auto download = std::dynamic_pointer_cast<NBDownloadFile>(f);
            // allFiles() also reaches rel.vol00+01.par2, which was never asked for. It has no
            // bytes, so it is passed over and not stored as if it had arrived.
            if (!download || download->bytesTransferred() == 0)
                continue;
            download->setLastSegment(1);
            ASSERT_TRUE(db->updateDownloadFile(*download)) << f->name();
        }
    }
    // 9000 of the 20000 bytes, with contents unlike the real file, so a repair that went on from
    // this remnant or took it for the result would fail the comparison below.
    writeBytes(m_group->path() + "rel.bin.recovering", std::string(9000, 'r'));
    ASSERT_TRUE(restoreFinishedQueue());
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    m_loop.runUntilTime(m_clock.now() + 3); // the batched end of the finished files

    EXPECT_EQ(readBytes(m_group->path() + "rel.bin"), text(m_set->files()[0].data));
    // The repaired file is listed once, and counted once.
    std::vector<std::string> names;
    // Read from the controller, not from m_group, which dates from before the restart. Both shapes
    // are handled, because a group left with one file can give way to that file in the list.
    for (const auto& item : m_controller->transfers()) {
        if (auto g = std::dynamic_pointer_cast<NBTransferGroup>(item))
            for (const auto& f : g->listFiles())
                names.push_back(f->name());
        else
            names.push_back(item->name());
    }
    EXPECT_EQ(names, std::vector<std::string>{"rel.bin"});
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    // One file of 20000 bytes. Counting the damaged entry beside the repaired one would give
    // 40000.
    EXPECT_EQ(m_controller->transfers().front()->bytesTotal(), 20000);
    EXPECT_FALSE(stored());
}

// A file waiting for its retry is rebuilt by the set in the meantime. The retry must then lapse,
// or it would fetch again a file that is already whole.
TEST_F(TransfersPostprocessTest, ARetryPendingWhenTheRepairMadeTheFileFetchesNothing) {
    makeSetGroup();
    // The second file loses its connection first: it is to be tried again in 10 s.
    fail(listFile("data2.bin"), NNTPErrConnectionFailed);
    ASSERT_TRUE(m_controller->hasPendingRetry(listFile("data2.bin")));
    finish(listFile("data1.bin"), text(m_set->files()[0].data));
    const size_t queuedBefore = queuedOperations().size();
    finish(listFile("set.par2"), text(m_set->indexFile()));
    // The set repairs the lost file before that: with the volumes it asks for.
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > queuedBefore; }));
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    // A copy of the queue as it stands now, so that the loop is not affected by what finishing a
    // volume does to the queue.
    const auto asked = queuedOperations();
    for (size_t i = queuedBefore; i < asked.size(); ++i) {
        const std::string name = std::dynamic_pointer_cast<NBFileDownloadOperation>(asked[i])->file()->name();
        unsigned first = 0;
        unsigned count = 0;
        // "set.vol07+08.par2" gives first = 7 and count = 8. The %u conversion reads decimal
        // despite the leading zero, where %i would take 08 as octal. The result 2 means that both
        // numbers were read.
        ASSERT_EQ(std::sscanf(name.c_str(), "set.vol%u+%u.par2", &first, &count), 2) << name;
        finishVolume(name, first, count);
    }
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    ASSERT_FALSE(m_group->error()) << m_group->error().value_or("");
    ASSERT_TRUE(listFile("data2.bin")->isFinished());
    EXPECT_EQ(m_controller->statusText(m_group), std::optional<std::string>("Done, 40 KB"));

    const size_t queuedAfterRepair = queuedOperations().size();
    // The retry was due 10 s after the failure, so 11 s more on the test's clock take it past that
    // moment whatever time the repair took.
    m_loop.runUntilTime(m_clock.now() + 11);
    EXPECT_EQ(queuedOperations().size(), queuedAfterRepair) << "the repaired file is not fetched again";
    EXPECT_TRUE(listFile("data2.bin")->isFinished());
    EXPECT_TRUE(m_group->isFinished());
    EXPECT_EQ(readBytes(m_group->path() + "data2.bin"), text(m_set->files()[1].data));
}

// A file never fetched is listed under its name within the group, the tail
// of its real name after a break character; the set repairs it under the
// real name. The repair takes that entry's place instead of standing beside
// it, so the group ends done, not in the error of the article it lacked.
TEST_F(TransfersPostprocessTest, AFileListedUnderItsGroupedNameIsTheOneTheRepairWrites) {
    m_set = std::make_unique<PAR2TestSet>(
        1000, std::vector<PAR2TestSet::File>{{"show_data1.bin", randomBytes(25000, 1)},
                                             {"show_data2.bin", randomBytes(15000, 2)}});
    // The list says data2.bin where the set says show_data2.bin. The missing file makes 15 blocks,
    // and the only volume holds 16, so the repair has no choice of volumes and one block to spare.
    m_group = group("protected", {"show_data1.bin", "data2.bin"}, "set.par2", {"set.vol00+16.par2"});
    m_controller->downloadItems({m_group}, std::nullopt, false);
    finish(listFile("show_data1.bin"), text(m_set->files()[0].data));
    fail(listFile("data2.bin"), NNTPErrGeneric);
    const size_t queuedBefore = queuedOperations().size();
    finish(listFile("set.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return queuedOperations().size() > queuedBefore; }));
    ASSERT_TRUE(runUntil([&] { return postprocessingIdle(); }));
    finishVolume("set.vol00+16.par2", 0, 16);
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_EQ(readBytes(m_group->path() + "show_data2.bin"), text(m_set->files()[1].data));
    EXPECT_FALSE(m_group->error()) << m_group->error().value_or("");
    EXPECT_EQ(m_controller->statusText(m_group), std::optional<std::string>("Done, 40 KB"));
    auto repaired = listFile("show_data2.bin");
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->isFinished());
    EXPECT_FALSE(repaired->error());
    // The entry takes the size of the repaired file, 15000 bytes, which together with the 25000 of
    // the first file gives the 40 KB shown for the group.
    EXPECT_EQ(repaired->bytesTotal(), 15000);
    EXPECT_FALSE(listFile("data2.bin")) << "the entry the repair replaced stays no longer";
    size_t data = 0;
    // Adds 1 for each name without ".par2". A result of 3 would mean that the repaired file was
    // added beside the entry it should have replaced.
    for (const auto& f : m_group->listFiles())
        data += f->name().find(".par2") == std::string::npos;
    EXPECT_EQ(data, 2u);
}

// A whole file posted under another name is found by the set and moved to
// its real name; its entry is named as the file on disk is from then on.
TEST_F(TransfersPostprocessTest, AFilePostedUnderAnotherNameTakesItsRealNameInTheList) {
    m_set = std::make_unique<PAR2TestSet>(
        1000, std::vector<PAR2TestSet::File>{{"data1.bin", randomBytes(25000, 1)},
                                             {"data2.bin", randomBytes(15000, 2)}});
    // The group has no volumes at all, so it can end without an error only if the set recognises
    // all 15 blocks of data2.bin in the file with the other name.
    m_group = group("renamed", {"data1.bin", "x7f3q.bin"}, "set.par2");
    m_controller->downloadItems({m_group}, std::nullopt, false);
    finish(listFile("data1.bin"), text(m_set->files()[0].data));
    finish(listFile("x7f3q.bin"), text(m_set->files()[1].data));
    finish(listFile("set.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_FALSE(m_group->error()) << m_group->error().value_or("");
    EXPECT_EQ(readBytes(m_group->path() + "data2.bin"), text(m_set->files()[1].data));
    EXPECT_FALSE(fs::exists(m_group->path() + "x7f3q.bin"));
    EXPECT_FALSE(listFile("x7f3q.bin"));
    auto renamed = listFile("data2.bin");
    ASSERT_TRUE(renamed);
    // The path must follow the name, since the file no longer exists under the old one and a stale
    // path would point at nothing.
    EXPECT_EQ(renamed->path(), m_group->path() + "data2.bin");
}

// A group that ends in an error says so: the last step's progress text does not stand.
TEST_F(TransfersPostprocessTest, AGroupEndingInAnErrorShowsItNotItsLastStep) {
    makeSetGroup();
    finish(listFile("data1.bin"), text(Bytes(25000, 0)));
    fail(listFile("data2.bin"), NNTPErrGeneric);
    finish(listFile("set.par2"), text(m_set->indexFile()));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    ASSERT_TRUE(m_group->error());
    const auto shown = m_controller->statusText(m_group);
    ASSERT_TRUE(shown);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with "Error: "; text without that start gives npos.
    EXPECT_EQ(shown->rfind("Error: ", 0), 0u) << *shown;
}

// ---------------------------------------------------------------- joining

class TransfersJoinTest : public TransfersTest {
protected:
    // Queues film.avi.001, film.avi.002 and so on with the given sizes and returns once the group
    // has ended. Piece i is filled with its own letter, 'a' for the first, so a wrong order shows
    // in the joined file. The numbers in skip count from 1, as in the names, and those pieces
    // fail.
    std::shared_ptr<NBDownloadFileGroup> pieces(const std::vector<size_t>& sizes,
                                                const std::set<int>& skip = {}) {
        std::vector<std::string> names;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Large enough for any size_t: 9 characters of "film.avi.", at most 20 digits and the
            // closing zero make 30.
            char n[32];
            std::snprintf(n, sizeof n, "film.avi.%03zu", i + 1);
            names.push_back(n);
        }
        auto g = group("film", names);
        m_controller->downloadItems({g}, std::nullopt, false);
        // A copy, so that the indexes keep matching sizes while the group's own list may change as
        // its files end.
        const auto files = g->listFiles();
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (skip.count(static_cast<int>(i + 1)))
                fail(files[i], NNTPErrGeneric);
            else
                finish(files[i], std::string(sizes[i], static_cast<char>('a' + i)));
        }
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns the group.
        EXPECT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
        return g;
    }
};

// The last piece may be shorter than the others. The four make 3 * 100 + 37 = 337 bytes, and only
// the joined file stays in the folder.
TEST_F(TransfersJoinTest, PiecesJoinIntoTheOriginalAndTheSourcesGoToTheTrash) {
    auto g = pieces({100, 100, 100, 37});
    const std::string joined = readBytes(g->path() + "film.avi");
    EXPECT_EQ(joined,
              std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c') + std::string(37, 'd'));
    EXPECT_EQ(namesIn(g->path()), (std::set<std::string>{"film.avi"}));
    // The joined file replaces its pieces, and the group of one file gives way to it.
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    EXPECT_EQ(m_controller->transfers().front()->name(), "film.avi");
    EXPECT_EQ(m_controller->transfers().front()->bytesTotal(), 337);
    struct stat st {};
    ASSERT_EQ(::stat((g->path() + "film.avi").c_str(), &st), 0);
    // The mask leaves the permission bits without the file type: the owner may write the joined
    // file and everyone may read it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TransfersJoinTest, AnExistingNameGetsAFreeVariant) {
    // The folder and the older file must exist before the group arrives, so that the final name is
    // already taken when the pieces are joined.
    fs::create_directories(m_downloads + "/film");
    writeBytes(m_downloads + "/film/film.avi", "older");
    auto g = pieces({10, 5});
    EXPECT_EQ(readBytes(g->path() + "film.avi"), "older");
    // The number goes before the extension, giving film.1.avi, so the file keeps its type and the
    // older one is left untouched.
    EXPECT_TRUE(namesIn(g->path()).count("film.1.avi")) << *namesIn(g->path()).begin();
}

// Only the last piece may differ in size. Here the third, with 37 bytes, is allowed, while the
// second has 90 bytes against the 100 of the first and stops the join.
TEST_F(TransfersJoinTest, PiecesOfDifferentSizesStopWithTheNameOfTheOddOne) {
    auto g = pieces({100, 90, 37});
    EXPECT_EQ(g->error(),
              std::optional<std::string>("File film.avi.002 isn't the same size as other split files"));
    EXPECT_FALSE(fs::exists(g->path() + "film.avi"));
    EXPECT_EQ(namesIn(g->path()).size(), 3u) << "no piece is trashed, no partial file is left";
}

// The pieces on both sides of the gap arrive. Joining them would give a file that looks finished
// but lacks its middle, so the join must stop, name the gap and leave both pieces in place.
TEST_F(TransfersJoinTest, AMissingMiddlePieceLeavesNoFileUnderTheFinalName) {
    auto g = pieces({100, 100, 100}, {2});
    EXPECT_FALSE(fs::exists(g->path() + "film.avi"));
    EXPECT_EQ(g->error().value_or("").rfind("Missing piece film.avi.002", 0), 0u) << g->error().value_or("");
    EXPECT_EQ(namesIn(g->path()), (std::set<std::string>{"film.avi.001", "film.avi.003"}));
}

// Calls the join directly on an item whose path leads to no file. Finding no piece must count as a
// failure with an error on the item, not as an empty file joined successfully.
TEST_F(TransfersJoinTest, ZeroPiecesIsAnErrorNotDone) {
    std::vector<std::string> trash;
    NBTransferGroup::FileList added, deleted;
    auto item = file("gone.avi.001");
    item->setPath(m_folder.file("gone.avi.001"));
    auto row = std::static_pointer_cast<NBTransferObject>(item);
    EXPECT_FALSE(m_controller->postprocessor().concatSplitFile(item, row, added, deleted, trash, {}));
    EXPECT_TRUE(item->error());
    EXPECT_TRUE(added.empty());
    EXPECT_FALSE(fs::exists(m_folder.file("gone.avi")));
}

// ---------------------------------------------------------------- archives

fs::path rarFixtures() {
    // Gives an empty path when the variable is not set, which the extraction tests take as a
    // reason to skip. The fixtures lie beside the source folder, not within it.
    const char* source = std::getenv("NB_SOURCE_DIR");
    return source ? fs::path(source) / ".." / "shared" / "fixtures" / "rar" : fs::path();
}

// Adds nothing to the base fixture; it gives the archive tests a suite name of their own.
class TransfersExtractTest : public TransfersTest {};

TEST_F(TransfersExtractTest, AThreeVolumeArchiveIsExtractedOnceAndItsVolumesTrashed) {
    const fs::path fixtures = rarFixtures();
    // The empty path is tested first because joining a name to it gives a relative path, which
    // would be looked up in the working directory.
    if (fixtures.empty() || !fs::exists(fixtures / "test_rar_multivolume_single_file.part1.rar"))
        GTEST_SKIP() << "RAR fixtures not found";
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    const std::string stem = "test_rar_multivolume_single_file.part";
    auto g = group("movie", {stem + "1.rar", stem + "2.rar", stem + "3.rar"});
    m_controller->downloadItems({g}, std::nullopt, false);
    for (const auto& f : g->listFiles())
        finish(f, readBytes((fixtures / f->name()).string()));
    ASSERT_TRUE(runUntil([&] { return !m_app.notices.empty(); }));
    EXPECT_FALSE(g->error()) << g->error().value_or("");

    // The same archive through the system's libarchive tool, for comparison.
    nbtest::TestFolder reference;
    const std::string command = "cd '" + reference.path() + "' && bsdtar -xf '" +
                                (fixtures / (stem + "1.rar")).string() + "' 2>/dev/null";
    // If the tool is not installed or cannot read the archive, the command gives a non-zero
    // status. The byte comparison is then left out and the other checks still hold.
    const bool haveReference = std::system(command.c_str()) == 0;
    const auto extracted = namesIn(m_downloads + "/movie");
    ASSERT_FALSE(extracted.empty());
    for (const auto& name : extracted) {
        EXPECT_EQ(name.find(".rar"), std::string::npos) << name << " should be in the trash";
        struct stat st {};
        ASSERT_EQ(::stat((m_downloads + "/movie/" + name).c_str(), &st), 0);
        // The mask covers the execute bits of owner, group and others, so none of the three may be
        // set on an extracted file.
        EXPECT_EQ(st.st_mode & 0111, 0u) << name << " must not be executable";
        if (haveReference && fs::exists(reference.file(name))) {
            EXPECT_EQ(readBytes(m_downloads + "/movie/" + name), readBytes(reference.file(name))) << name;
        }
    }
    // Exactly three entries: each volume went to the trash, and none was put there a second time
    // under a variant name.
    EXPECT_EQ(namesIn(m_folder.file("data/Trash/files")).size(), 3u);
}

// A volume whose article is gone, repaired by the set and unpacked with the
// others: it goes to the trash with them and the group ends done.
TEST_F(TransfersExtractTest, AVolumeRepairedUnderItsRealNameIsUnpackedAndTrashedWithTheOthers) {
    const fs::path fixtures = rarFixtures();
    if (fixtures.empty() || !fs::exists(fixtures / "test_rar_multivolume_single_file.part1.rar"))
        GTEST_SKIP() << "RAR fixtures not found";
    const std::string stem = "test_rar_multivolume_single_file.part";
    std::vector<PAR2TestSet::File> volumes;
    for (int i = 1; i <= 3; ++i) {
        // The set is built over the real archive volumes, so the repaired second one must be byte
        // for byte right for the extraction after it to work.
        const std::string content = readBytes((fixtures / (stem + std::to_string(i) + ".rar")).string());
        volumes.push_back({stem + std::to_string(i) + ".rar", Bytes(content.begin(), content.end())});
    }
    PAR2TestSet set(1000, volumes);
    // The second volume is listed under its name within the group.
    auto g = group("movie", {stem + "1.rar", "single_file.part2.rar", stem + "3.rar"}, "movie.par2",
                   {"movie.vol00+08.par2"});
    m_controller->downloadItems({g}, std::nullopt, false);
    // Searches the list anew at each call, so it always goes by the present names. Null if no
    // entry has the name.
    auto named = [&](const std::string& name) -> std::shared_ptr<NBTransferFile> {
        for (const auto& f : g->listFiles())
            if (f->name() == name)
                return f;
        return nullptr;
    };
    finish(named(stem + "1.rar"), text(volumes[0].data));
    finish(named(stem + "3.rar"), text(volumes[2].data));
    fail(named("single_file.part2.rar"), NNTPErrGeneric);
    const size_t queuedBefore = queuedOperations().size();
    finish(named("movie.par2"), text(set.indexFile()));
    ASSERT_TRUE(m_loop.runUntil([&] { return queuedOperations().size() > queuedBefore; }, 60));
    ASSERT_TRUE(m_loop.runUntil([&] { return !m_controller->postprocessor().isBusy(); }, 60));
    std::shared_ptr<NBDownloadFile> volume;
    // The group has a single volume file, so the last one the loop sees is the one wanted.
    for (const auto& v : std::dynamic_pointer_cast<PAR2File>((*g->par2Files())[0])->volumeFiles())
        volume = v;
    ASSERT_TRUE(volume && volume->operation());
    // Exponents 0 to 7, as vol00+08 says. These 8 blocks of 1000 bytes have to cover the whole
    // second archive volume, since none of it arrived.
    finish(volume, text(set.volumeFile(0, 8)));
    ASSERT_TRUE(m_loop.runUntil([&] { return !m_app.notices.empty(); }, 60));
    EXPECT_FALSE(g->error()) << g->error().value_or("");
    // One file came out: it takes the group's place, else the group says it is done.
    if (const auto shown = m_controller->statusText(g)) {
        EXPECT_EQ(shown->rfind("Done, ", 0), 0u) << *shown;
    }
    for (const auto& f : g->listFiles()) {
        EXPECT_EQ(f->name().find(".rar"), std::string::npos)
            << f->name() << " should have gone with the volumes";
        EXPECT_FALSE(f->error()) << f->name();
    }
    const auto trashed = namesIn(m_folder.file("data/Trash/files"));
    // Checked under the names the set knows, so the second volume must be in the trash under its
    // real name and not under single_file.part2.rar, as it was listed.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(trashed.count(stem + std::to_string(i) + ".rar")) << i;
    const auto extracted = namesIn(m_downloads + "/movie");
    EXPECT_FALSE(extracted.empty());
}

// Here the step cut short is a join: two pieces are complete on disk and in the stored queue, and
// the restored controller has to notice that their group still needs processing.
TEST_F(TransfersExtractTest, AGroupCutShortInPostprocessingIsProcessedAgainAfterARestart) {
    m_engine->defaults().setBool(false, transfers::kPerformPARRecoveryKey);
    auto g = group("restart", {"film.avi.001", "film.avi.002"});
    m_controller->downloadItems({g}, std::nullopt, false);
    // The files arrive and their resume points are stored, but the process
    // dies before post-processing ends: only the stored queue is left.
    for (const auto& f : g->listFiles()) {
        std::string contents(64, 'x');
        // Written by hand instead of through finish(), which would tell the running controller
        // that the files ended and start the join before the restart.
        const std::string path = g->path() + f->name();
        fs::create_directories(g->path());
        writeBytes(path, contents);
        f->setPath(path);
        f->setBytesTransferred(64);
        auto download = std::dynamic_pointer_cast<NBDownloadFile>(f);
        // Path, byte count and last segment are set before the update, since the stored record is
        // what the restart has to go by.
        download->setLastSegment(1);
        m_engine->openTransfersDatabase()->updateDownloadFile(*download);
    }
    ASSERT_TRUE(restoreFinishedQueue());
    // Two pieces of 64 bytes make 128. Both hold the same letter, so this shows that each was used
    // once but not in which order.
    EXPECT_EQ(readBytes(m_downloads + "/restart/film.avi"), std::string(128, 'x'));
    EXPECT_FALSE(stored());
}

} // namespace
