// SPDX-License-Identifier: MIT
// Verification from the CRCs a download kept of what it wrote, against the
// full scan of the same files.
#include "Crc32.h"
#include "NBWrittenChecksums.h"
#include "PAR2Repairer.h"
#include "PAR2TestSet.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Where each slice was found, by file and slice number.
using Found = std::map<std::tuple<std::string, uint64_t>, std::tuple<std::string, uint64_t>>;

// What one verification reports. It stays at these zeros and an empty map when no repairer could
// be made from the index file, so a failed setup shows up in the byte-count and slice checks of
// the tests.
struct Outcome {
    int available = 0;
    int missing = 0;
    Found found;
    uint64_t bytesRead = 0;
};

class PAR2RepairerWrittenTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setLogSink([](std::string_view) {});
    }
    void TearDown() override { platform::setLogSink({}); }

    // Each call parses the index and builds a repairer afresh, so two calls share only the files
    // on disk and their outcomes can be compared. An empty map of records gives the plain full
    // scan; a map naming only some files leaves the others without a record.
    Outcome verify(const std::map<std::string, std::shared_ptr<NBWrittenChecksums>>& records) {
        auto index = std::make_shared<PAR2File>();
        index->setPath(m_folder.file("set.par2"));
        auto repairer = PAR2Repairer::initWithPAR2File(index);
        if (!repairer)
            return {};
        std::vector<std::string> paths;
        for (const auto& name : repairer->inputFileNames())
            paths.push_back(m_folder.file(name));
        // Records go in before the scan that is to use them, under the same path strings that are
        // then passed to scanInputFiles.
        for (const auto& [name, sums] : records)
            repairer->setWrittenChecksums(m_folder.file(name), sums);
        repairer->scanInputFiles(paths, false);
        Outcome out;
        out.available = repairer->availableBlockCount();
        out.missing = repairer->missingBlockCount();
        out.bytesRead = repairer->bytesScanned();
        // The key is the slice's place in the set and the value is the place its bytes were found,
        // so two outcomes are equal only if each slice was located in the same file at the same
        // offset. A block without a source file is filed under an empty name.
        for (const auto& block : repairer->availableBlocks())
            out.found[{block->sourceFile ? block->sourceFile->name : "", block->targetFileOffset}] = {
                fs::path(block->sourceFilePath).filename().string(), block->sourceFileOffset};
        return out;
    }

    TestFolder m_folder;
};

struct WrittenCase {
    const char* name;
    uint32_t blockSize;
    // Makes the files on disk and the records, from the set's originals.
    std::function<void(const PAR2TestSet&, const TestFolder&,
                       std::map<std::string, std::shared_ptr<NBWrittenChecksums>>&)>
        download;
    // Slices expected to be missing, with the records and without them.
    int missing;
    // Whether the record spares the reading of the files (at most the bytes
    // between each slice edge and the step below it are read).
    bool spared;
};

// Every file written whole, as a clean download would.
void cleanDownload(const PAR2TestSet& set, const TestFolder& folder,
                   std::map<std::string, std::shared_ptr<NBWrittenChecksums>>& records) {
    // The file must be on disk before its record is made, because the record takes the identity of
    // the file at that path. A failed ASSERT leaves only this function, not the test that called
    // it.
    for (const auto& f : set.files()) {
        writeFile(folder.file(f.name), f.data);
        auto sums = writtenChecksumsOf(f.data, 7000, folder.file(f.name));
        ASSERT_TRUE(sums);
        records[f.name] = sums;
    }
}

// Every case is verified twice over the same folder, first without records and then with them.
// Both runs must agree on the missing and available counts and on where each slice was found; only
// the number of bytes read may differ, and its bounds depend on the case.
TEST_F(PAR2RepairerWrittenTest, GivesTheFullScansResultsAndReadsOnlyWhenInDoubt) {
    const std::vector<WrittenCase> cases = {
        {"clean, slices on the recorded steps", 2 * NBWrittenChecksums::kStep, cleanDownload, 0, true},
        {"clean, slices between steps", 20004, cleanDownload, 0, true},
        {"a damaged article written as received", 20004,
         [](const PAR2TestSet& set, const TestFolder& folder, auto& records) {
             cleanDownload(set, folder, records);
             Bytes a = set.files()[0].data;
             // Bytes 30000 to 30039 lie inside the second slice (20004 to 40007), so exactly one
             // slice is lost. The record is then made from the damaged bytes: it agrees with the
             // file on disk but not with the set.
             for (size_t i = 0; i < 40; ++i)
                 a[30000 + i] ^= 0x33;
             writeFile(folder.file("a.bin"), a);
             auto sums = writtenChecksumsOf(a, 7000, folder.file("a.bin"));
             ASSERT_TRUE(sums);
             records["a.bin"] = sums;
         },
         1, false},
        {"an article missing (the file is short)", 20004,
         [](const PAR2TestSet& set, const TestFolder& folder, auto& records) {
             cleanDownload(set, folder, records);
             Bytes a = set.files()[0].data;
             // Removes 9992 bytes from the start of the third slice (40008 to 60011). That slice
             // is lost, while the later ones survive 9992 bytes earlier than their place: the
             // fourth starts at 50020 instead of 60012. Only one slice is missing if the shifted
             // ones are found.
             a.erase(a.begin() + 40008, a.begin() + 50000);
             writeFile(folder.file("a.bin"), a);
             auto sums = writtenChecksumsOf(a, 7000, folder.file("a.bin"));
             ASSERT_TRUE(sums);
             records["a.bin"] = sums;
         },
         1, false},
        {"the file changed after its download", 20004,
         [](const PAR2TestSet& set, const TestFolder& folder, auto& records) {
             cleanDownload(set, folder, records);
             Bytes b = set.files()[1].data;
             // Damages the first slice while keeping the file's length, and leaves the record from
             // the clean download in place. Trusting that stale record would report nothing
             // missing, where one slice is expected.
             b[5] ^= 1;
             // Later than the download, as any real change comes (the
             // clock behind file times can be coarser than this test).
             const auto when = fs::last_write_time(folder.file("b.bin"));
             writeFile(folder.file("b.bin"), b);
             fs::last_write_time(folder.file("b.bin"), when + std::chrono::seconds(1));
         },
         1, false},
        {"a record of other bytes", 20004,
         [](const PAR2TestSet& set, const TestFolder& folder, auto& records) {
             cleanDownload(set, folder, records);
             // The record has the right length and the identity of the file on disk, so only its
             // CRCs disagree. The file itself is intact, hence no missing slice, but it has to be
             // read to find that out.
             auto sums =
                 writtenChecksumsOf(randomBytes(set.files()[1].data.size(), 99), 7000, folder.file("b.bin"));
             ASSERT_TRUE(sums);
             records["b.bin"] = sums;
         },
         0, false},
        {"two slices with the same bytes", 20004,
         [](const PAR2TestSet& set, const TestFolder& folder, auto& records) {
             cleanDownload(set, folder, records);
             (void)set;
             (void)folder;
         },
         0, false},
        {"a short last slice and a file shorter than a slice", 65536, cleanDownload, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes a = randomBytes(150001, 1);
        // This setup is tied to the case by its name, so renaming the case means changing the
        // string here too. It copies the first slice (0 to 20003) over the third (40008 to 60011),
        // before the set is built, so the set's own checksums describe the duplicate.
        if (std::string(c.name) == "two slices with the same bytes")
            std::copy(a.begin(), a.begin() + 20004, a.begin() + 40008);
        const PAR2TestSet set(
            c.blockSize, {{"a.bin", a}, {"b.bin", randomBytes(100000, 2)}, {"c.txt", randomBytes(3001, 3)}});
        // All cases share one folder; leftovers from the previous case could otherwise be taken
        // for this one's files.
        for (const auto& entry : fs::directory_iterator(m_folder.path()))
            fs::remove(entry.path());
        writeFile(m_folder.file("set.par2"), set.indexFile());
        std::map<std::string, std::shared_ptr<NBWrittenChecksums>> records;
        c.download(set, m_folder, records);

        // Nothing may touch the files between these two runs, since they are compared with each
        // other.
        const Outcome scanned = verify({});
        const Outcome checked = verify(records);
        EXPECT_EQ(checked.missing, c.missing);
        EXPECT_EQ(checked.missing, scanned.missing);
        EXPECT_EQ(checked.available, scanned.available);
        EXPECT_EQ(checked.found, scanned.found);

        uint64_t onDisk = 0;
        for (const auto& f : set.files())
            onDisk += fs::file_size(m_folder.file(f.name));
        // Shows that the byte counter really counts, without which the upper bounds below would
        // prove nothing.
        EXPECT_GT(scanned.bytesRead, onDisk / 2);
        // One step for each slice of the set. With 20004-byte slices the three files have 8, 5 and
        // 1 slices, so the allowance is 14 steps.
        const uint64_t edges = set.totalBlocks() * NBWrittenChecksums::kStep;
        if (c.spared) {
            EXPECT_LE(checked.bytesRead, edges);
            // When the slice size is a multiple of the step, as with two steps per slice, slice
            // edges fall on recorded CRCs and no byte has to be read.
            if (c.blockSize % NBWrittenChecksums::kStep == 0) {
                EXPECT_EQ(checked.bytesRead, 0u);
            }
        } else {
            EXPECT_GT(checked.bytesRead, edges / 4);
        }
    }
}

TEST_F(PAR2RepairerWrittenTest, NothingIsSparedWhenTurnedOff) {
    const PAR2TestSet set(20004, {{"a.bin", randomBytes(90000, 5)}});
    writeFile(m_folder.file("set.par2"), set.indexFile());
    std::map<std::string, std::shared_ptr<NBWrittenChecksums>> records;
    cleanDownload(set, m_folder, records);
    // The switch is static and so outlives each repairer. It has to be turned on again before the
    // second run, and for the tests that follow.
    PAR2Repairer::setUsesWrittenChecksums(false);
    const Outcome off = verify(records);
    PAR2Repairer::setUsesWrittenChecksums(true);
    const Outcome on = verify(records);
    EXPECT_GE(off.bytesRead, 90000u);
    EXPECT_LT(on.bytesRead, 90000u);
    EXPECT_EQ(off.found, on.found);
    EXPECT_EQ(on.missing, 0);
}

// The record must not depend on how the data was cut into pieces. The 123 bytes after the third
// step belong to no full step, so they show only in the length and the total CRC. Zero steps must
// give the CRC of no bytes.
TEST(NBWrittenChecksumsTest, StepsHoldThePrefixCRCs) {
    const Bytes data = randomBytes(3 * NBWrittenChecksums::kStep + 123, 7);
    for (size_t piece : {size_t{1000}, size_t{NBWrittenChecksums::kStep}, size_t{100000}}) {
        SCOPED_TRACE(piece);
        auto sums = writtenChecksumsOf(data, piece);
        EXPECT_EQ(sums->length(), data.size());
        EXPECT_EQ(sums->crc(), Crc32::compute(data.data(), data.size()));
        for (size_t k = 0; k <= 3; ++k)
            EXPECT_EQ(sums->crcOfSteps(k), Crc32::compute(data.data(), k * NBWrittenChecksums::kStep));
    }
    // The CRC of B is recovered from those of A and AB.
    const uint32_t a = Crc32::compute(data.data(), 5000);
    const uint32_t ab = Crc32::compute(data.data(), 12000);
    // The last argument is the length of B alone: 12000 - 5000 = 7000.
    EXPECT_EQ(Crc32::combine(a, ab, 7000), Crc32::compute(data.data() + 5000, 7000));
}

} // namespace
