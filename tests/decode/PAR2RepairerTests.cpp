// SPDX-License-Identifier: MIT
#include "PAR2Math.h"
#include "PAR2Repairer.h"
#include "PAR2TestSet.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace {

// Fixture for sets that PAR2TestSet builds in memory, so no outside program is needed. A test
// calls writeSet, damages files in m_folder, then calls verify, which returns a repairer that has
// finished scanning and is ready for recoverMissingBlocks and recoverFilesToPath, in that order.
class PAR2RepairerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setLogSink([](std::string_view) {});
    }
    void TearDown() override { platform::setLogSink({}); }

    // Writes the set, its index file and one volume with `recovery` slices.
    void writeSet(const PAR2TestSet& set, uint32_t recovery) {
        set.writeFiles(m_folder);
        writeFile(m_folder.file("set.par2"), set.indexFile());
        // The volume holds the recovery slices with exponents 0 up to recovery - 1, as its name
        // says.
        writeFile(m_folder.file("set.vol0+" + std::to_string(recovery) + ".par2"),
                  set.volumeFile(0, recovery));
        m_volume = m_folder.file("set.vol0+" + std::to_string(recovery) + ".par2");
    }

    std::unique_ptr<PAR2Repairer> verify() {
        auto index = std::make_shared<PAR2File>();
        index->setPath(m_folder.file("set.par2"));
        auto repairer = PAR2Repairer::initWithPAR2File(index);
        if (!repairer)
            return nullptr;
        // The volume is read into the index the repairer already holds, before scanning, so the
        // recovery slices count in the decision about the second scan.
        index->decodeFileAtPath(m_volume);
        std::vector<std::string> named, others;
        const auto names = repairer->inputFileNames();
        for (const auto& entry : fs::directory_iterator(m_folder.path())) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name.find(".par2") != std::string::npos)
                continue;
            (std::find(names.begin(), names.end(), name) != names.end() ? named : others)
                .push_back(entry.path().string());
        }
        std::sort(named.begin(), named.end());
        std::sort(others.begin(), others.end());
        repairer->scanInputFiles(named, true);
        // The second scan, over files whose names are not in the set, runs only when the recovery
        // slices are too few for what is missing.
        if (repairer->recoveryBlockCount() < repairer->missingBlockCount())
            repairer->scanInputFiles(others, named.empty());
        return repairer;
    }

    // Whole contents are compared, so a wrong length fails as well as a wrong byte.
    void expectOriginals(const PAR2TestSet& set) {
        for (const auto& f : set.files())
            EXPECT_EQ(readFile(m_folder.file(f.name)), f.data) << f.name;
    }

    TestFolder m_folder;
    // The volume that verify reads. writeSet fills it; a test that writes its own volume must set
    // it before calling verify.
    std::string m_volume;
};

PAR2TestSet threeFiles() {
    // 5 + 4 + 1 slices; a.bin ends in a short slice, c.txt is shorter than one.
    return PAR2TestSet(1024, {{"a.bin", randomBytes(5000, 11)},
                              {"b.bin", randomBytes(4096, 12)},
                              {"c.txt", randomBytes(1000, 13)}});
}

TEST_F(PAR2RepairerTest, IntactSetNeedsNothing) {
    const auto set = threeFiles();
    writeSet(set, 2);
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    EXPECT_EQ(repairer->missingBlockCount(), 0);
    EXPECT_EQ(repairer->availableBlockCount(), 10);
    EXPECT_EQ(repairer->recoveryBlockCount(), 2);
    // With nothing missing both recovery steps still succeed, and the list of recovered files
    // stays null.
    EXPECT_TRUE(repairer->recoverMissingBlocks());
    EXPECT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
    EXPECT_FALSE(repairer->recoveredFiles());
    // In undamaged files each slice is found exactly where it belongs.
    for (const auto& block : repairer->availableBlocks())
        EXPECT_EQ(block->sourceFileOffset, block->targetFileOffset);
}

// A kind of damage and the exact number of the set's 10 slices it must cost.
struct DamageCase {
    const char* name;
    std::function<void(const TestFolder&)> damage;
    int missing;
};

TEST_F(PAR2RepairerTest, DamageIsRepaired) {
    // With 1024-byte slices, deleting b.bin costs its four. Cutting a.bin to 3000 bytes keeps
    // slices 0 and 1, which end at 2048, and costs the other three.
    const std::vector<DamageCase> cases = {
        {"deleted file", [](const TestFolder& f) { fs::remove(f.file("b.bin")); }, 4},
        {"truncated file", [](const TestFolder& f) { fs::resize_file(f.file("a.bin"), 3000); }, 3},
        {"overwritten bytes",
         [](const TestFolder& f) {
             Bytes a = readFile(f.file("a.bin"));
             for (int i = 0; i < 10; ++i)
                 a[2100 + static_cast<size_t>(i)] ^= 0x5A;
             writeFile(f.file("a.bin"), a);
         },
         1},
        {"inserted byte",
         [](const TestFolder& f) {
             Bytes a = readFile(f.file("a.bin"));
             // The byte goes into slice 1 (1024 to 2047). The slices after it are whole but moved
             // by one, so a count of one missing shows that they were found at their new offsets.
             a.insert(a.begin() + 1500, 0x42);
             writeFile(f.file("a.bin"), a);
         },
         1},
        {"first slice only",
         [](const TestFolder& f) {
             Bytes b = readFile(f.file("b.bin"));
             b[3] ^= 1;
             writeFile(f.file("b.bin"), b);
         },
         1},
        {"short last slice",
         [](const TestFolder& f) {
             Bytes a = readFile(f.file("a.bin"));
             // The last byte of a.bin belongs to its short slice, bytes 4096 to 4999.
             a[4999] ^= 0xFF;
             writeFile(f.file("a.bin"), a);
         },
         1},
        {"whole small file and garbage tail",
         [](const TestFolder& f) {
             fs::remove(f.file("c.txt"));
             Bytes b = readFile(f.file("b.bin"));
             // The 77 extra bytes cost no slice, so only c.txt counts as missing. The comparison
             // with the originals still requires b.bin to be back at 4096 bytes.
             b.resize(b.size() + 77, 0x33);
             writeFile(f.file("b.bin"), b);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_folder.path());
        fs::create_directories(m_folder.path());
        const auto set = threeFiles();
        // Four recovery slices match the worst case, the deleted b.bin, so no case needs more.
        writeSet(set, 4);
        c.damage(m_folder);
        auto repairer = verify();
        ASSERT_TRUE(repairer);
        EXPECT_EQ(repairer->missingBlockCount(), c.missing);
        EXPECT_EQ(repairer->availableBlockCount(), 10 - c.missing);
        EXPECT_EQ(repairer->blocksNeeded(), 0);
        ASSERT_TRUE(repairer->recoverMissingBlocks());
        ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
        expectOriginals(set);
        ASSERT_TRUE(repairer->recoveredFiles());
        for (const auto& path : *repairer->recoveredFiles()) {
            // The list must give final names, not those of the temporary files the data is first
            // written to.
            EXPECT_EQ(path.find(".recovering"), std::string::npos);
            // Recovered files must have mode 0644: the owner may read and write, group and others
            // may read.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
        }
        // After success no temporary file may be left in the folder.
        for (const auto& entry : fs::directory_iterator(m_folder.path()))
            EXPECT_EQ(entry.path().string().find(".recovering"), std::string::npos) << entry.path();
    }
}

TEST_F(PAR2RepairerTest, InsertedByteShiftsLaterSlices) {
    const auto set = threeFiles();
    writeSet(set, 2);
    Bytes a = readFile(m_folder.file("a.bin"));
    a.insert(a.begin() + 1500, 0x42);
    writeFile(m_folder.file("a.bin"), a);
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    for (const auto& block : repairer->availableBlocks()) {
        if (block->sourceFile->name != "a.bin")
            continue;
        // Slice 0 ends before the inserted byte and stays at 0. Slice 1 contains it and is not
        // among the available ones. Slice 2 belongs at 2048 and is found at 2049, and the later
        // ones follow the same rule.
        const uint64_t expected =
            block->targetFileOffset < 1500 ? block->targetFileOffset : block->targetFileOffset + 1;
        EXPECT_EQ(block->sourceFileOffset, expected);
    }
}

TEST_F(PAR2RepairerTest, MisnamedCopyMovedToItsName) {
    const auto set = threeFiles();
    // Without recovery slices the other files of the folder are scanned too.
    writeSet(set, 0);
    // The real content now sits under a foreign name, while c.txt holds other data. c.txt.1 is
    // taken as well, so the displaced file has to go to the next free name, c.txt.2.
    fs::rename(m_folder.file("c.txt"), m_folder.file("x.dat"));
    writeFile(m_folder.file("c.txt"), Bytes(1000, 7));
    writeFile(m_folder.file("c.txt.1"), Bytes(3, 7));
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    // No recover call is made in this test: the scan alone finds the content and moves it to its
    // proper name.
    EXPECT_EQ(repairer->missingBlockCount(), 0);
    ASSERT_TRUE(repairer->renamedFiles());
    EXPECT_EQ(repairer->renamedFiles()->at(m_folder.file("x.dat")), m_folder.file("c.txt"));
    expectOriginals(set);
    // The file that stood in the way is kept under a new name, not overwritten.
    EXPECT_EQ(readFile(m_folder.file("c.txt.2")), Bytes(1000, 7));
    EXPECT_FALSE(fs::exists(m_folder.file("x.dat")));
}

TEST_F(PAR2RepairerTest, TooFewRecoveryBlocksTellsHowManyMore) {
    const auto set = threeFiles();
    writeSet(set, 6);
    fs::remove(m_folder.file("a.bin"));
    fs::remove(m_folder.file("b.bin"));
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    // a.bin and b.bin lose 5 + 4 = 9 slices; six recovery slices are on hand, which leaves 9 - 6 =
    // 3 to get.
    EXPECT_EQ(repairer->missingBlockCount(), 9);
    EXPECT_EQ(repairer->blocksNeeded(), 3);
    // With too few slices the recovery must fail without leaving a partial file behind.
    EXPECT_FALSE(repairer->recoverMissingBlocks());
    EXPECT_FALSE(fs::exists(m_folder.file("a.bin")));
}

TEST_F(PAR2RepairerTest, LeftoverLongTemporaryFileIsReplaced) {
    const auto set = threeFiles();
    writeSet(set, 2);
    Bytes a = readFile(m_folder.file("a.bin"));
    a[10] ^= 1;
    writeFile(m_folder.file("a.bin"), a);
    // The leftover is longer than the 5000 bytes of a.bin. If it were reused without being cut,
    // its tail would end up behind the recovered data.
    writeFile(m_folder.file("a.bin.recovering"), Bytes(20000, 9));
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    ASSERT_TRUE(repairer->recoverMissingBlocks());
    ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
    expectOriginals(set);
}

TEST_F(PAR2RepairerTest, FailedMoveIsNotReportedAsDone) {
    const auto set = threeFiles();
    writeSet(set, 4);
    fs::remove(m_folder.file("b.bin"));
    // A non-empty folder where the file belongs: the final move must fail.
    fs::create_directories(m_folder.file("b.bin") + "/inside");
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    ASSERT_TRUE(repairer->recoverMissingBlocks());
    // The slices were computed, but the finished file cannot replace the folder, so the call fails
    // and lists nothing as recovered.
    EXPECT_FALSE(repairer->recoverFilesToPath(m_folder.path().string()));
    EXPECT_FALSE(repairer->recoveredFiles());
    // The complete data stays under its temporary name, so the work of the repair is not lost with
    // the failed move.
    EXPECT_EQ(readFile(m_folder.file("b.bin.recovering")), set.files()[1].data);
    EXPECT_FALSE(PAR2Repairer::moveFileFrom(m_folder.file("nothing"), m_folder.file("else")));
}

TEST_F(PAR2RepairerTest, HostileNamesNeverBecomePaths) {
    // Separators of both kinds, the two dot folders, a control character and the empty name are
    // refused; spaces and inner dots are fine.
    for (const char* bad : {"../evil.bin", "sub/evil.bin", "..", ".", "a\\b", "tab\tname", ""})
        EXPECT_FALSE(PAR2Repairer::isSafeFileName(bad)) << bad;
    EXPECT_TRUE(PAR2Repairer::isSafeFileName("ok name.part01.rar"));

    // The set lives one level down, so that "../evil.bin" would land inside the test's own folder,
    // where its absence can be checked.
    const fs::path inner = m_folder.path() / "inner";
    fs::create_directories(inner);
    const PAR2TestSet set(1024, {{"../evil.bin", randomBytes(2000, 5)}, {"good.bin", randomBytes(100, 6)}});
    writeFile((inner / "set.par2").string(), set.indexFile());
    writeFile((inner / "set.vol0+4.par2").string(), set.volumeFile(0, 4));
    writeFile((inner / "good.bin").string(), set.files()[1].data);
    // A complete copy of the hostile file under a harmless name stays where it is.
    writeFile((inner / "copy.bin").string(), set.files()[0].data);
    auto index = std::make_shared<PAR2File>();
    index->setPath((inner / "set.par2").string());
    auto repairer = PAR2Repairer::initWithPAR2File(index);
    ASSERT_TRUE(repairer);
    index->decodeFileAtPath((inner / "set.vol0+4.par2").string());
    repairer->scanInputFiles({(inner / "good.bin").string()}, false);
    // The 2000 bytes of the first file make two slices, and nothing scanned so far contains them.
    EXPECT_EQ(repairer->missingBlockCount(), 2);
    repairer->scanInputFiles({(inner / "copy.bin").string()}, false);
    // The copy supplies both slices, since slices are matched by content. Unlike a misnamed file
    // with an acceptable target name, it must not be moved.
    EXPECT_EQ(repairer->missingBlockCount(), 0);
    EXPECT_TRUE(fs::exists(inner / "copy.bin"));
    EXPECT_FALSE(fs::exists(m_folder.path() / "evil.bin"));

    // Without the copy the two slices have to be computed from recovery data, which leads to the
    // step that writes files.
    fs::remove(inner / "copy.bin");
    auto again = PAR2Repairer::initWithPAR2File(index);
    ASSERT_TRUE(again);
    index->decodeFileAtPath((inner / "set.vol0+4.par2").string());
    again->scanInputFiles({(inner / "good.bin").string()}, false);
    ASSERT_TRUE(again->recoverMissingBlocks());
    // Computing the slices succeeds; writing them under such a name must be refused, before even a
    // temporary file appears outside the folder.
    EXPECT_FALSE(again->recoverFilesToPath(inner.string()));
    EXPECT_FALSE(fs::exists(m_folder.path() / "evil.bin"));
    EXPECT_FALSE(fs::exists(m_folder.path() / "evil.bin.recovering"));
}

TEST_F(PAR2RepairerTest, TwoFilesUnderOneNameAreNotWritten) {
    // The files have two slices each, and neither is on disk, so all four are missing and the four
    // recovery slices just suffice.
    const PAR2TestSet set(1024, {{"same.bin", randomBytes(2000, 1)}, {"same.bin", randomBytes(1500, 2)}});
    writeFile(m_folder.file("set.par2"), set.indexFile());
    writeFile(m_folder.file("set.vol0+4.par2"), set.volumeFile(0, 4));
    m_volume = m_folder.file("set.vol0+4.par2");
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    EXPECT_EQ(repairer->missingBlockCount(), 4);
    ASSERT_TRUE(repairer->recoverMissingBlocks());
    // The slices can be computed, but both files claim the same path and one would replace the
    // other, so neither is written.
    EXPECT_FALSE(repairer->recoverFilesToPath(m_folder.path().string()));
    EXPECT_FALSE(fs::exists(m_folder.file("same.bin")));
}

// Elimination without row exchanges, to find systems it cannot solve.
bool naiveEliminationHitsZero(std::vector<uint16_t> a, size_t m) {
    for (size_t i = 0; i < m; ++i) {
        // The pivot is taken as it stands. The matrix is a copy, so the caller's stays unchanged.
        const uint16_t f = a[i * m + i];
        if (f == 0)
            return true;
        for (size_t j = i + 1; j < m; ++j) {
            const uint16_t g = par2::gfDivide(a[j * m + i], f);
            // Subtracts g times row i from row j, which clears column i below the pivot. In this
            // field subtraction is XOR.
            for (size_t c = i; c < m; ++c)
                a[j * m + c] ^= par2::gfMultiply(g, a[i * m + c]);
        }
    }
    return false;
}

TEST_F(PAR2RepairerTest, ZeroLeadingPivotStillRepaired) {
    // The test calls the field functions directly, so it builds their tables itself first.
    par2::buildLogTables();
    const size_t blocks = 40;
    const auto constants = par2::makeConstants(static_cast<int>(blocks));
    // A fixed seed makes the search try the same systems in each run.
    std::mt19937 rng(2024);
    std::vector<size_t> missing;
    std::vector<uint32_t> exponents;
    std::vector<uint16_t> matrix;
    // Blocks 0 and 2 have base exponents 1 and 4; with recovery exponents
    // 21845 apart their 2x2 minor is singular ((4 - 1) * 21845 = 65535), so
    // elimination in order meets a zero on the diagonal at the second step.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // The third missing block is drawn from 3 to 39, so it never repeats block 0 or 2.
        missing = {0, 2, 3 + rng() % (blocks - 3)};
        // Below 40000, so that e0 + 21845 is at most 61844 and stays under 65535.
        const uint32_t e0 = static_cast<uint32_t>(rng() % 40000);
        exponents = {e0, e0 + 21845, static_cast<uint32_t>(rng() % 65535)};
        matrix.assign(9, 0);
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c)
                matrix[r * 3 + c] = par2::gfPower(constants[missing[c]], exponents[r]);
        // Both conditions are needed: elimination in order must fail, yet the matrix must be
        // invertible. The random third row can make it singular, and such a system has no solution
        // to test.
        if (naiveEliminationHitsZero(matrix, 3) && !PAR2Repairer::invertSquareMatrix(matrix, 3).empty())
            break;
        // An empty matrix marks a failed attempt, so the check after the loop can tell that no
        // attempt succeeded.
        matrix.clear();
    }
    ASSERT_FALSE(matrix.empty()) << "no system needing a row exchange found";
    const auto inverse = PAR2Repairer::invertSquareMatrix(matrix, 3);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            uint16_t v = 0;
            // Multiplies the inverse by the matrix, adding with XOR; the product must be the
            // identity.
            for (size_t k = 0; k < 3; ++k)
                v ^= par2::gfMultiply(inverse[r * 3 + k], matrix[k * 3 + c]);
            EXPECT_EQ(v, r == c ? 1 : 0);
        }
    }

    // The same system end to end: one file of 40 four-byte slices.
    const PAR2TestSet set(4, {{"p.bin", randomBytes(blocks * 4, 77)}});
    set.writeFiles(m_folder);
    writeFile(m_folder.file("set.par2"), set.indexFile());
    Bytes volume;
    // The volume is put together by hand because the three exponents are not consecutive. Each
    // packet carries its own exponent, so the numbers in the file name need not match.
    for (uint32_t e : exponents) {
        const Bytes slice = set.recvSlicPacket(e);
        volume.insert(volume.end(), slice.begin(), slice.end());
    }
    writeFile(m_folder.file("set.vol0+3.par2"), volume);
    m_volume = m_folder.file("set.vol0+3.par2");
    Bytes damaged = set.files()[0].data;
    for (size_t b : missing)
        damaged[b * 4] ^= 0xFF;
    writeFile(m_folder.file("p.bin"), damaged);
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    // Three missing slices against three recovery slices: none can be left out, so the repair has
    // to solve the system found above.
    ASSERT_EQ(repairer->missingBlockCount(), 3);
    ASSERT_TRUE(repairer->recoverMissingBlocks());
    ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
    expectOriginals(set);
}

// The inversion of the missing slices' matrix is the long step of a repair
// with many missing slices: it reports progress and stops on cancel.
TEST_F(PAR2RepairerTest, MatrixInversionReportsProgressAndStopsOnCancel) {
    const PAR2TestSet set(4, {{"d.bin", randomBytes(2400, 21)}}); // 600 slices of 4 bytes
    // As many recovery slices as data slices, and the only file is deleted, so the matrix to
    // invert has 600 rows and 600 columns.
    writeSet(set, 600);
    fs::remove(m_folder.file("d.bin"));
    auto repairer = verify();
    ASSERT_TRUE(repairer);
    ASSERT_EQ(repairer->missingBlockCount(), 600);
    std::vector<float> steps;
    // Other keys and other phases of the repair are ignored; the status must begin with the given
    // text. Cancel is called from inside the third report, while the inversion is running.
    repairer->setObserver([&](PAR2Repairer& r, std::string_view key) {
        if (key != "progress" || r.status().rfind("inverting matrix", 0) != 0)
            return;
        steps.push_back(r.progress());
        if (steps.size() == 3)
            r.cancel();
    });
    EXPECT_FALSE(repairer->recoverMissingBlocks());
    EXPECT_EQ(repairer->status(), "Cancelled");
    ASSERT_EQ(steps.size(), 3u); // nothing after the cancel
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    // The third report comes before a tenth of the work is done, so cancelling does not have to
    // wait for most of the inversion.
    EXPECT_LT(steps.back(), 0.1f);

    // Without the cancel the same set is repaired.
    auto again = verify();
    ASSERT_TRUE(again);
    int inverting = 0;
    again->setObserver([&](PAR2Repairer& r, std::string_view key) {
        // The condition counts as 1 or 0, so this adds up the progress reports of the inversion.
        inverting += key == "progress" && r.status().rfind("inverting matrix", 0) == 0;
    });
    ASSERT_TRUE(again->recoverMissingBlocks());
    // Reported in steps, not once per row.
    EXPECT_GT(inverting, 10);
    // 101 leaves room for one report per percent with both ends included, far below one for each
    // of the 600 rows.
    EXPECT_LE(inverting, 101);
    ASSERT_TRUE(again->recoverFilesToPath(m_folder.path().string()));
    expectOriginals(set);
}

} // namespace

// The sanitizers call these on every allocation: the scan test below
// watches the largest one.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

namespace {

// Turned on around the scan alone, so the set's own large buffers are not measured. Atomic because
// allocations can come from any thread.
std::atomic<bool> g_watchAllocations{false};
std::atomic<size_t> g_largestAllocation{0};

// Runs inside the allocator, so it must not allocate memory itself.
[[maybe_unused]] void watchAllocation(const volatile void*, size_t size) {
    if (!g_watchAllocations.load(std::memory_order_relaxed))
        return;
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange loads the current value into seen, so
    // the loop ends once another thread has recorded a size at least as large.
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
// The hooks are installed as a pair; frees are of no interest here.
[[maybe_unused]] void ignoreFree(const volatile void*) {}

// A set may claim slices far larger than the files it names: scanning a
// small file then reads the file, not a slice's worth of buffer.
TEST_F(PAR2RepairerTest, ScanningASmallFileAllocatesNoSliceSizedBuffer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_install_malloc_and_free_hooks(watchAllocation, ignoreFree);
#else
    // Without a sanitizer there is no hook to call, and the skip leaves the test at this point.
    GTEST_SKIP() << "allocations are watched through the sanitizers' hooks";
#endif
    // The slice size is 16 MiB, while the files have 1000 and 1500 bytes, so each file is one
    // short slice.
    const PAR2TestSet set(16u << 20,
                          {{"small.bin", randomBytes(1000, 5)}, {"other.bin", randomBytes(1500, 6)}});
    set.writeFiles(m_folder);
    writeFile(m_folder.file("set.par2"), set.indexFile());
    auto index = std::make_shared<PAR2File>();
    index->setPath(m_folder.file("set.par2"));
    auto repairer = PAR2Repairer::initWithPAR2File(index);
    ASSERT_TRUE(repairer);
    // A damaged copy of the second file: its slice is no longer found.
    Bytes other = set.files()[1].data;
    other[700] ^= 1;
    writeFile(m_folder.file("other.bin"), other);
    // Reset right before watching starts, so the maximum belongs to this scan.
    g_largestAllocation = 0;
    g_watchAllocations = true;
    repairer->scanInputFiles({m_folder.file("small.bin"), m_folder.file("other.bin")}, false);
    g_watchAllocations = false;
    // small.bin is found and the changed other.bin is not, which shows that the scan really
    // examined both files.
    EXPECT_EQ(repairer->availableBlockCount(), 1);
    EXPECT_EQ(repairer->missingBlockCount(), 1);
    // The limit is 1 MiB, a sixteenth of a slice, yet far more than the 2500 bytes of the two
    // files.
    EXPECT_LT(g_largestAllocation.load(), size_t(1) << 20);
}

} // namespace
