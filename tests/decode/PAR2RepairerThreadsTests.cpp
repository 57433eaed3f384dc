// SPDX-License-Identifier: MIT
// Repairs and volume reads give the same result on one thread and on many
// (more threads than there are pieces of work among them).
#include "PAR2File.h"
#include "PAR2Repairer.h"
#include "PAR2TestSet.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// A slice size that leaves a short chunk at the end of every slice, and
// enough slices that the available ones fill two batches.
constexpr uint32_t kSlice = 20004;
constexpr uint32_t kRecovery = 30;

const PAR2TestSet& fourFiles() {
    static const PAR2TestSet set(kSlice, {{"a.bin", randomBytes(40 * kSlice + 1000, 21)},
                                          {"b.bin", randomBytes(60 * kSlice, 22)},
                                          {"c.bin", randomBytes(30 * kSlice + 8, 23)},
                                          {"d.txt", randomBytes(3000, 24)}});
    return set;
}

const Bytes& indexFile() {
    static const Bytes index = fourFiles().indexFile();
    return index;
}

const Bytes& volumeFile() {
    static const Bytes volume = fourFiles().volumeFile(0, kRecovery);
    return volume;
}

void flipByte(const TestFolder& folder, const char* name, size_t at) {
    Bytes data = readFile(folder.file(name));
    data[at] ^= 0xA5;
    writeFile(folder.file(name), data);
}

class PAR2RepairerThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setLogSink([](std::string_view) {});
    }
    void TearDown() override { platform::setLogSink({}); }

    TestFolder m_folder;
};

TEST_F(PAR2RepairerThreadsTest, EveryThreadCountRepairsTheSameBytes) {
    struct DamageCase {
        const char* name;
        std::function<void(const TestFolder&)> damage;
        int missing;
    };
    const std::vector<DamageCase> cases = {
        {"cut file, damaged slice elsewhere, small file gone",
         [](const TestFolder& f) {
             fs::resize_file(f.file("a.bin"), 15 * kSlice + kSlice / 2); // slices 15..40, the last short
             flipByte(f, "c.bin", 3 * kSlice + 17);
             fs::remove(f.file("d.txt"));
         },
         26 + 1 + 1},
        {"first and last slices of several files",
         [](const TestFolder& f) {
             flipByte(f, "b.bin", 0);
             flipByte(f, "b.bin", 60 * kSlice - 1);
             flipByte(f, "c.bin", 30 * kSlice + 7); // the short last slice
             flipByte(f, "d.txt", 2999);
         },
         4},
        // Long intact starts, hashed beside the solve and resumed after it
        // wherever that hashing stopped.
        {"damage near the ends of long files",
         [](const TestFolder& f) {
             flipByte(f, "b.bin", 57 * kSlice + 5);
             flipByte(f, "a.bin", 39 * kSlice + 3);
         },
         2},
    };
    for (const auto& c : cases) {
        for (const unsigned threads : {1u, 2u, 13u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            fs::remove_all(m_folder.path());
            fs::create_directories(m_folder.path());
            const auto& set = fourFiles();
            set.writeFiles(m_folder);
            writeFile(m_folder.file("set.par2"), indexFile());
            writeFile(m_folder.file("set.vol0+30.par2"), volumeFile());
            c.damage(m_folder);

            auto index = std::make_shared<PAR2File>();
            index->setThreadCount(threads);
            index->setPath(m_folder.file("set.par2"));
            auto repairer = PAR2Repairer::initWithPAR2File(index);
            ASSERT_TRUE(repairer);
            ASSERT_TRUE(index->decodeFileAtPath(m_folder.file("set.vol0+30.par2")));
            repairer->setThreadCount(threads);
            std::vector<std::string> paths;
            for (const auto& f : set.files())
                paths.push_back(m_folder.file(f.name));
            repairer->scanInputFiles(paths, false);
            EXPECT_EQ(repairer->missingBlockCount(), c.missing);
            EXPECT_EQ(repairer->recoveryBlockCount(), static_cast<int>(kRecovery));
            ASSERT_TRUE(repairer->recoverMissingBlocks());
            ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
            for (const auto& f : set.files())
                EXPECT_EQ(readFile(m_folder.file(f.name)), f.data) << f.name;
        }
    }
}

// The digests of a volume large enough to be checked on several threads:
// damaged packets, a whole packet inside a damaged one (found only by the
// walk that resumes inside it) and a cut packet at the end.
TEST_F(PAR2RepairerThreadsTest, VolumeReadOnManyThreadsFindsTheSamePackets) {
    constexpr uint32_t kBig = 128 * 1024;
    const PAR2TestSet set(kBig, {{"big.bin", randomBytes(3 * kBig, 31)}});
    auto recvSlic = [&](uint32_t exponent, uint32_t seed) {
        Bytes body(4);
        body[0] = static_cast<uint8_t>(exponent);
        body[1] = static_cast<uint8_t>(exponent >> 8);
        const Bytes slice = randomBytes(kBig, seed);
        body.insert(body.end(), slice.begin(), slice.end());
        return set.packet("RecvSlic", body);
    };
    Bytes volume = set.indexFile();
    std::vector<uint32_t> expected;
    for (uint32_t e = 0; e < 40; ++e) {
        Bytes packet = recvSlic(e, 100 + e);
        if (e % 7 == 3) {
            packet[64 + 4 + 1000] ^= 1; // damaged: skipped
        } else if (e == 20) {
            // A whole packet (exponent 500) inside the body of a damaged one.
            const Bytes inner = recvSlic(500, 999);
            Bytes outer = recvSlic(e, 100 + e);
            outer.insert(outer.begin() + 64 + 4 + 64, inner.begin(), inner.end());
            packet = outer;
            expected.push_back(500);
        } else {
            expected.push_back(e);
        }
        volume.insert(volume.end(), packet.begin(), packet.end());
    }
    const Bytes cut = recvSlic(41, 141);
    volume.insert(volume.end(), cut.begin(), cut.begin() + static_cast<long>(cut.size() / 2));
    ASSERT_GT(volume.size(), 4u * 1024 * 1024);
    writeFile(m_folder.file("set.vol.par2"), volume);

    for (const unsigned threads : {1u, 3u, 64u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        PAR2File file;
        file.setThreadCount(threads);
        ASSERT_TRUE(file.decodeFileAtPath(m_folder.file("set.vol.par2")));
        std::vector<uint32_t> constants;
        for (const auto& block : *file.recoveryBlocks()) {
            constants.push_back(block->constant);
            EXPECT_EQ(block->length, kBig);
        }
        EXPECT_EQ(constants, expected);
        ASSERT_EQ(file.inputFiles().size(), 1u);
        EXPECT_EQ(file.inputFiles()[0]->blocks.size(), 3u);
    }
}

} // namespace
