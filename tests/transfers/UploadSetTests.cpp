// SPDX-License-Identifier: MIT
// Upload sets: pieces, names and 64-bit offsets, the recovery plan, the
// subject templates, and queueing a job as one upload or a group whose
// recovery files post after the creator has made them.
#include "PaneTestSupport.h"

#include "Formatting.h"
#include "NBUploadSet.h"
#include "PAR2Creator.h"
#include "UserDefaults.h"

#include <filesystem>
#include <fstream>

namespace {

// Checks how an upload set turns input files and settings into named pieces with offsets and
// subjects, first on the set alone and then through the controller. Tests that only need sizes use
// sparse files from sized, while those that plan or build recovery files use real bytes from
// written. A set handed to uploadSet has its pieces queued at once, and its recovery files follow
// when the creator ends, which needs the main loop to run. The restart test replaces the
// controller but keeps the engine, so the stored queue carries over.
class UploadSetTest : public panetest::PaneTest {
protected:
    void SetUp() override {
        panetest::PaneTest::SetUp();
        // With 1000 bytes to the kilobyte, the segment size default of 50 below comes out as 50 *
        // 1000 * 1000 = 50000000 bytes, the value the first test expects.
        util::gBytesPerKilobyte = 1000;
        m_engine->defaults().setInteger(50, "NBUploadSegmentSize");
        m_engine->defaults().setInteger(10, "NBPARFileRedundancy");
        m_files = m_folder.file("upload");
        std::filesystem::create_directories(m_files);
    }
    // A sparse file of that size (no disk space is used for large ones).
    std::string sized(const std::string& name, int64_t size) {
        const std::string path = m_files + "/" + name;
        // resize_file works only on an existing file, so an empty one is created first.
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
        return path;
    }
    std::string written(const std::string& name, size_t size) {
        const std::string path = m_files + "/" + name;
        std::string data(size, '\0');
        // A fixed pattern, the same on each run: it starts 7, 138, 18 and repeats after 251 bytes.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + 7) % 251);
        transferstest::writeBytes(path, data);
        return path;
    }
    // Flattens the entries into one list in display order, so indexes run on from the data pieces
    // into the recovery files.
    std::vector<std::shared_ptr<NBUploadFile>> items(NBUploadSet& set) {
        std::vector<std::shared_ptr<NBUploadFile>> all;
        for (const auto& entry : set.displayFiles())
            all.insert(all.end(), entry.segments.begin(), entry.segments.end());
        return all;
    }
    std::string m_files;
};

TEST_F(UploadSetTest, PiecesTakeThePieceSizeAndTheLastTheRest) {
    NBUploadSet set(m_engine->defaults());
    set.setSegmentFiles(true);
    EXPECT_EQ(set.segmentSizeBytes(), 50000000);
    set.setDescriptionText("Holiday video");
    // The sizes probe the edges of a 50000000 byte piece: 50 + 50 + 20 million gives three pieces,
    // an exact fit stays one, twice the size gives two with no empty third, and one byte over
    // gives a second piece of 1 byte.
    set.setInputFileList({sized("holiday.mkv", 120000000), sized("exact.bin", 50000000),
                          sized("round.bin", 100000000), sized("plus.bin", 50000001)});
    const auto& entries = set.displayFiles();
    ASSERT_EQ(entries.size(), 4u);
    ASSERT_EQ(entries[0].segments.size(), 3u);
    EXPECT_EQ(entries[0].segments[0]->name(), "holiday.mkv.001");
    EXPECT_EQ(entries[0].segments[2]->name(), "holiday.mkv.003");
    EXPECT_EQ(entries[0].segments[1]->startOffset(), 50000000);
    EXPECT_EQ(entries[0].segments[2]->startOffset(), 100000000);
    EXPECT_EQ(entries[0].segments[2]->segmentLength(), 20000000u);
    // A piece keeps the type of the whole file, not the "003" that ends its own name.
    EXPECT_EQ(entries[0].segments[2]->fileType(), "mkv");
    ASSERT_EQ(entries[1].segments.size(), 1u);
    // A file that fits in one piece keeps its plain name, without a number.
    EXPECT_EQ(entries[1].segments[0]->name(), "exact.bin");
    ASSERT_EQ(entries[2].segments.size(), 2u);
    EXPECT_EQ(entries[2].segments[1]->segmentLength(), 50000000u);
    ASSERT_EQ(entries[3].segments.size(), 2u);
    EXPECT_EQ(entries[3].segments[1]->segmentLength(), 1u);
    // The count covers the pieces of all four files: 3 + 1 + 2 + 2 = 8.
    EXPECT_EQ(entries[0].segments[0]->descriptionText(), "Holiday video [1 of 8] \"holiday.mkv.001\" yEnc");
    EXPECT_EQ(set.uploadSizeBytes(), 120000000 + 50000000 + 100000000 + 50000001);
    // A piece size of 0 cuts nothing.
    set.setSegmentSizeBytes(0);
    EXPECT_EQ(set.displayFiles()[0].segments.size(), 1u);
}

TEST_F(UploadSetTest, OffsetsStay64BitAndBigPiecesAreRefused) {
    NBUploadSet set(m_engine->defaults());
    set.setSegmentFiles(true);
    set.setSegmentSizeBytes(1000000);
    set.setInputFileList({sized("movie.mkv", 1000000LL * 1000 + 5)});
    const auto& pieces = set.displayFiles()[0].segments;
    // 1000 full pieces and one of 5 bytes.
    ASSERT_EQ(pieces.size(), 1001u);
    // Numbers are padded to three digits but may grow: index 999 is piece 1000, and its name takes
    // four.
    EXPECT_EQ(pieces[999]->name(), "movie.mkv.1000");
    EXPECT_EQ(pieces[1000]->startOffset(), 1000000000LL);
    EXPECT_TRUE(set.oversizedPaths().empty());
    // Beyond 32 bits: offsets are exact, an uncut 5 GB file is refused.
    const std::string big = sized("big.iso", 5000000000LL);
    // 5000000000 bytes cut at 2000000000 give pieces of 2, 2 and 1 billion. The last starts at
    // 4000000000, more than a signed 32-bit offset can hold.
    set.setSegmentSizeBytes(2000000000);
    set.setInputFileList({big});
    const auto& bigPieces = set.displayFiles()[0].segments;
    ASSERT_EQ(bigPieces.size(), 3u);
    EXPECT_EQ(bigPieces[2]->startOffset(), 4000000000LL);
    EXPECT_EQ(bigPieces[2]->segmentLength(), 1000000000u);
    // Without cutting, the same file would be a single item of 5000000000 bytes, so its path is
    // now listed as oversized.
    set.setSegmentFiles(false);
    EXPECT_EQ(set.oversizedPaths(), std::vector<std::string>{big});
    auto whole = std::make_shared<NBUploadSet>(m_engine->defaults());
    whole->setInputFileList({big});
    m_controller->uploadSet(whole);
    EXPECT_TRUE(m_controller->transfers().empty());
}

TEST_F(UploadSetTest, SubjectTemplates) {
    NBUploadSet set(m_engine->defaults());
    set.setDescriptionText("Beach");
    set.setInputFileList({sized("beach.jpg", 1000)});
    // A job of one item gets no "[1 of 1]" counter in its subject.
    EXPECT_EQ(set.displayFiles()[0].segments[0]->descriptionText(), "Beach - \"beach.jpg\" yEnc");
    // "_COUNT_" typed in a single job stays; a line break goes.
    set.setDescriptionText("Beach _COUNT_\r\nday");
    // The line break is removed without leaving a space, so "_COUNT_" and "day" run together.
    EXPECT_EQ(set.displayFiles()[0].segments[0]->descriptionText(), "Beach _COUNT_day - \"beach.jpg\" yEnc");
    set.setInputFileList({sized("a.jpg", 10), sized("b.jpg", 10)});
    set.setDescriptionText("Set of _COUNT_ with _FILENAME_");
    // With two items both placeholders are filled, "_FILENAME_" with the item's own name, and the
    // counter is still added after the text.
    EXPECT_EQ(set.displayFiles()[1].segments[0]->descriptionText(),
              "Set of 2 with b.jpg [2 of 2] \"b.jpg\" yEnc");
}

TEST_F(UploadSetTest, RecoveryPlanFollowsTheFlagsAndTheCreator) {
    NBUploadSet set(m_engine->defaults());
    set.setSegmentFiles(true);
    set.setSegmentSizeBytes(40000);
    // Cut at 40000, the file gives pieces of 40000, 40000 and 20000 bytes, so index 3 below is the
    // first recovery file.
    set.setInputFileList({written("data.bin", 100000)});
    // The flag alone plans nothing: the creator makes recovery files.
    m_engine->defaults().setBool(true, "NBShouldCreatePARsForUpload");
    NBUploadSet flagged(m_engine->defaults());
    flagged.setInputFileList({written("x.bin", 1000)});
    EXPECT_EQ(flagged.displayFiles().size(), 1u);
    set.setCreatePARSet(true);
    set.setParSetName("data");
    const auto all = items(set);
    ASSERT_GT(all.size(), 4u);
    EXPECT_EQ(all[3]->name(), "data.par2");
    EXPECT_GT(all[3]->parProgress(), 0.0f);
    EXPECT_EQ(all[3]->path(), m_files + "/data.par2");
    // The counter includes the planned recovery files, so even the first data piece shows the full
    // number of items.
    EXPECT_EQ(all[0]->descriptionText().find("[1 of " + std::to_string(all.size()) + "]") !=
                  std::string::npos,
              true);
    EXPECT_EQ(set.uploadSizeBytes(), 100000 + set.parSet()->outputSizeBytes());
    // A redundancy of 0 plans no recovery files although the set is still asked for, leaving the
    // three pieces.
    set.setParSetRedundancyPercent(0);
    EXPECT_EQ(items(set).size(), 3u);
}

TEST_F(UploadSetTest, AJobOfOneItemIsASingleUploadAndAGroupWaitsForItsRecoveryFiles) {
    auto single = std::make_shared<NBUploadSet>(m_engine->defaults());
    single->setDescriptionText("Beach");
    single->setInputFileList({written("beach.jpg", 500)});
    // The deleter does nothing because the server is not this pointer's to free; a default one
    // would delete it when the set lets go.
    single->targetServer = std::shared_ptr<NBServer>(m_server, [](NBServer*) {});
    single->newsgroupList = {"alt.binaries.test"};
    m_controller->uploadSet(single);
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    auto item = std::dynamic_pointer_cast<NBUploadFile>(m_controller->transfers()[0]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->newsgroupNames(), std::vector<std::string>{"alt.binaries.test"});
    EXPECT_EQ(queuedOperations().size(), 1u);

    auto job = std::make_shared<NBUploadSet>(m_engine->defaults());
    job->setDescriptionText("Data set");
    job->setSegmentFiles(true);
    job->setSegmentSizeBytes(40000);
    job->setInputFileList({written("data.bin", 100000)});
    job->setCreatePARSet(true);
    job->setParSetName("data");
    job->targetServer = std::shared_ptr<NBServer>(m_server, [](NBServer*) {});
    // m_queued is not cleared between the jobs, so the 4 operations expected below are the single
    // upload's one and this job's three pieces.
    m_controller->uploadSet(job);
    ASSERT_EQ(m_controller->transfers().size(), 2u);
    // The three pieces post at once; the recovery files wait for the creator.
    EXPECT_EQ(queuedOperations().size(), 4u);
    EXPECT_EQ(m_controller->runningParSetCount(), 1u);
    // The wait runs the main loop, and by the time the count falls to 0 the recovery files have
    // been queued too, which the next check relies on.
    ASSERT_TRUE(runUntil([&] { return m_controller->runningParSetCount() == 0; }));
    EXPECT_GT(queuedOperations().size(), 4u);
    EXPECT_TRUE(std::filesystem::exists(m_files + "/data.par2"));
    // The local variable hides the method of the same name, hence the explicit this.
    auto stored = this->stored();
    ASSERT_TRUE(stored);
    // One stored entry for the single upload and one for the group, not one for each piece.
    EXPECT_EQ(stored->size(), 2u);
}

} // namespace

namespace {

TEST_F(UploadSetTest, ARecoverySetCutShortIsBuiltAgainAfterARestart) {
    auto job = std::make_shared<NBUploadSet>(m_engine->defaults());
    job->setDescriptionText("Data set");
    job->setSegmentFiles(true);
    job->setSegmentSizeBytes(40000);
    job->setInputFileList({written("data.bin", 100000)});
    job->setCreatePARSet(true);
    job->setParSetName("data");
    job->targetServer = std::shared_ptr<NBServer>(m_server, [](NBServer*) {});
    m_controller->uploadSet(job);
    // The main loop must not run between here and the new controller, or the creator's end could
    // be handled and the set would no longer be cut short.
    ASSERT_EQ(m_controller->runningParSetCount(), 1u);
    // Gone before the creator reported: the set stays stored as running.
    makeController();
    // Forgets the pieces queued before the restart, so that the count of 3 below is the restored
    // controller's alone.
    m_queued.clear();
    m_controller->restoreTransfers();
    ASSERT_EQ(m_controller->transfers().size(), 1u);
    EXPECT_EQ(m_controller->runningParSetCount(), 1u);
    // Only the three pieces are queued; the recovery files wait.
    EXPECT_EQ(queuedOperations().size(), 3u);
    ASSERT_TRUE(runUntil([&] { return m_controller->runningParSetCount() == 0; }));
    EXPECT_GT(queuedOperations().size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(m_files + "/data.par2"));
    // Once built, a further restart does not build it again.
    makeController();
    // m_queued is left as it is here, because only the number of running sets is checked after
    // this second restart.
    m_controller->restoreTransfers();
    EXPECT_EQ(m_controller->runningParSetCount(), 0u);
}

} // namespace
