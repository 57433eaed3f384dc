// SPDX-License-Identifier: MIT
#include "PAR2Creator.h"
#include "PAR2CreatorLayout.h"
#include "GF16Region.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"
#include "PAR2Repairer.h"
#include "PAR2TestSet.h"

#include "Log.h"
#include "NBUploadFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// Checks the PAR 2.0 creator from plan to finished set. Setting the input files produces a plan of
// slices, volumes and names from file sizes alone, which the first tests read without running
// anything. The later ones set an output path and run, either through runWithObserver followed by
// wait or directly through buildRecoveryData, and then examine the files. Correctness is judged
// from outside the creator: by repairing a deleted file, by a plain recomputation of each recovery
// slice, and by rebuilding packets from their bodies.
class PAR2CreatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setLogSink([](std::string_view line) {
            // Log lines are dropped unless NB_TEST_LOG is set. The length is passed to fprintf
            // because a string_view need not end in a zero byte.
            if (std::getenv("NB_TEST_LOG"))
                fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        });
    }
    void TearDown() override { platform::setLogSink({}); }

    // Sparse files: the plan reads sizes only.
    std::vector<std::string> sparse(const std::vector<int64_t>& sizes) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < sizes.size(); ++i) {
            paths.push_back(m_folder.file("in" + std::to_string(i) + ".bin"));
            writeFile(paths.back(), {});
            // Extends an empty file to the wanted size. It reads as zeros and takes next to no
            // disk space where the file system supports holes.
            fs::resize_file(paths.back(), static_cast<uintmax_t>(sizes[i]));
        }
        return paths;
    }

    std::vector<std::string> outputNames(const PAR2Creator& creator) {
        std::vector<std::string> names;
        for (const auto& f : creator.outputFiles())
            names.push_back(f->name);
        return names;
    }

    TestFolder m_folder;
};

TEST_F(PAR2CreatorTest, PlanOfThreeFiles) {
    PAR2Creator creator;
    creator.setFilename("X");
    creator.setInputFiles(sparse({1000000, 1000000, 1000000}));
    // 1000000 / 350000 is 2.86, so each file takes 3 slices and the three files take 9. Slices are
    // not shared between files.
    EXPECT_EQ(creator.sliceSizeBytes(), 350000);
    EXPECT_EQ(creator.inputSliceCount(), 9);
    EXPECT_EQ(creator.recoverySliceCount(), 1);
    EXPECT_EQ(outputNames(creator), (std::vector<std::string>{"X.par2", "X.vol0+1.par2"}));

    // At 100 percent there are as many recovery slices as input slices. The volumes hold 1, 2, 3
    // and 3 of them, 9 in all, and the number after vol is the sum of the volumes before it.
    creator.setRedundancyPercent(100);
    creator.setInputFiles(sparse({1000000, 1000000, 1000000}));
    EXPECT_EQ(creator.recoverySliceCount(), 9);
    EXPECT_EQ(outputNames(creator), (std::vector<std::string>{"X.par2", "X.vol0+1.par2", "X.vol1+2.par2",
                                                              "X.vol3+3.par2", "X.vol6+3.par2"}));

    // Even at 0 percent one recovery slice is planned.
    creator.setRedundancyPercent(0);
    creator.setInputFiles(sparse({1000000}));
    EXPECT_EQ(creator.recoverySliceCount(), 1);

    // Taking the input away clears the plan, names and sizes included.
    creator.setInputFiles(std::nullopt);
    EXPECT_TRUE(creator.outputFiles().empty());
    EXPECT_EQ(creator.outputSizeBytes(), 0);
}

TEST_F(PAR2CreatorTest, VolumeNamesPadTheStart) {
    PAR2Creator creator(100000);
    creator.setFilename("X");
    creator.setRedundancyPercent(100);
    creator.setInputFiles(sparse({1000000, 1000000, 1000000}));
    // 30 slices, at most 10 per file: volumes of 1, 2, 4, 8, 10 and 5 slices.
    EXPECT_EQ(outputNames(creator),
              (std::vector<std::string>{"X.par2", "X.vol00+1.par2", "X.vol01+2.par2", "X.vol03+4.par2",
                                        "X.vol07+8.par2", "X.vol15+10.par2", "X.vol25+5.par2"}));
    // 1000000 / 4000 gives 250 slices, so the start needs three digits, where the 30 slices above
    // needed two.
    PAR2Creator many(4000);
    many.setFilename("Y");
    many.setRedundancyPercent(100);
    many.setInputFiles(sparse({1000000}));
    EXPECT_EQ(many.outputFiles()[1]->name, "Y.vol000+1.par2");
}

TEST_F(PAR2CreatorTest, SegmentsSliceSizeAndRounding) {
    // 2500000 bytes in segments of 1000000 become three planned files with offsets 0, 1000000 and
    // 2000000, the last holding the remaining 500000 bytes.
    PAR2Creator creator(350000);
    creator.setSegmentSizeBytes(1000000);
    creator.setInputFiles(sparse({2500000}));
    const auto& files = creator.plannedInputFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]->name, "in0.bin.001");
    EXPECT_EQ(files[2]->name, "in0.bin.003");
    EXPECT_EQ(files[1]->offset, 1000000);
    EXPECT_EQ(files[2]->offset, 2000000);
    EXPECT_EQ(files[2]->size, 500000);

    // Slices of 1000 bytes would make 70000 of them, above the limit of 32768. Even 2000 bytes
    // would give 35000, while 4000 bytes give 17500.
    PAR2Creator big(1000);
    big.setInputFiles(sparse({70000000}));
    EXPECT_EQ(big.sliceSizeBytes(), 4000);
    EXPECT_LE(big.inputSliceCount(), 32768);

    // A PAR 2.0 slice size has to be a multiple of 4, and 350001 leaves a remainder of 1, so the
    // creator must change it.
    PAR2Creator odd(350001);
    odd.setInputFiles(sparse({10}));
    EXPECT_EQ(odd.sliceSizeBytes() % 4, 0);
}

TEST_F(PAR2CreatorTest, CriticalPacketLayout) {
    // Entry i lists the packets that follow recovery slice i: file numbers from 0, and -1 for the
    // main packet. With 4 slices and 3 files the cycle 0, 1, 2, -1 runs three times, and its 12
    // packets are spread as 4, 2, 3 and 3.
    const std::vector<std::vector<int>> expected = {{0, 1, 2, -1}, {0, 1}, {2, -1, 0}, {1, 2, -1}};
    EXPECT_EQ(PAR2CreatorLayout::criticalPackets(4, 3), expected);
    EXPECT_EQ(PAR2CreatorLayout::criticalPackets(1, 2), (std::vector<std::vector<int>>{{0, 1, -1}}));
    for (int n : {1, 2, 3, 7, 8, 100, 1000}) {
        for (int f : {1, 3, 20}) {
            int mains = 0;
            for (const auto& after : PAR2CreatorLayout::criticalPackets(n, f))
                mains += static_cast<int>(std::count(after.begin(), after.end(), -1));
            // Counts the powers of two up to n, the expected number of copies: 1 for one slice, 3
            // for four and 10 for a thousand.
            int copies = 0;
            while ((1 << copies) <= n)
                ++copies;
            EXPECT_EQ(mains, copies) << n << " slices, " << f << " files";
        }
    }
}

// Creates a set from four files, one of them empty and one with a non-ASCII name, then deletes the
// largest and restores it from the recovery data.
TEST_F(PAR2CreatorTest, CreatedSetReadsBackAndRepairs) {
    std::vector<std::string> paths;
    std::vector<Bytes> contents;
    const std::vector<size_t> sizes = {1000000, 4097, 0, 12345};
    for (size_t i = 0; i < sizes.size(); ++i) {
        paths.push_back(m_folder.file("f" + std::to_string(i) + (i == 1 ? "\xc3\xa9" : "") + ".dat"));
        contents.push_back(randomBytes(sizes[i], static_cast<uint32_t>(i + 40)));
        writeFile(paths.back(), contents.back());
    }
    PAR2Creator creator(65536);
    creator.setFilename("set");
    creator.setRedundancyPercent(100);
    creator.setInputFiles(paths);
    creator.setOutputPath(m_folder.path().string());
    auto upload = std::make_shared<NBUploadFile>();
    // The upload item receives progress while the set is made; it must be above 0 afterwards.
    creator.setUploadFiles({upload});
    int calls = 0;
    // A true result says that the run has started, not that it has succeeded. The counter may be
    // read only after wait, when the callback has come.
    ASSERT_TRUE(creator.runWithObserver([&](PAR2Creator& c) {
        ++calls;
        EXPECT_EQ(&c, &creator);
    }));
    creator.wait();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(creator.isRunning());
    EXPECT_FALSE(creator.error());
    EXPECT_GT(upload->parProgress(), 0.0f);
    int64_t total = 0;
    for (const auto& out : creator.outputFiles()) {
        // The sizes promised by the plan have to match the files on disk, one by one and in total.
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(m_folder.file(out->name))), out->size) << out->name;
        total += static_cast<int64_t>(fs::file_size(m_folder.file(out->name)));
    }
    EXPECT_EQ(total, creator.outputSizeBytes());

    // Damage, then repair with our own reader.
    fs::remove(paths[0]);
    auto index = std::make_shared<PAR2File>();
    index->setPath(m_folder.file("set.par2"));
    auto repairer = PAR2Repairer::initWithPAR2File(index);
    ASSERT_TRUE(repairer);
    // The empty file is left out of the set.
    EXPECT_EQ(index->inputFiles().size(), 3u);
    // Every output is read into the one index object, which gathers the recovery slices spread
    // over the volumes.
    for (const auto& out : creator.outputFiles())
        index->decodeFileAtPath(m_folder.file(out->name));
    EXPECT_EQ(repairer->recoveryBlockCount(), creator.recoverySliceCount());
    repairer->scanInputFiles({paths[1], paths[3]}, false);
    // Only the two surviving files are scanned. The deleted one needs 1000000 / 65536 = 15.26, so
    // 16 slices are missing. The set has 18 input slices and, at 100 percent, enough recovery
    // slices to replace them.
    EXPECT_EQ(repairer->missingBlockCount(), 16);
    ASSERT_TRUE(repairer->recoverMissingBlocks());
    ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
    EXPECT_EQ(readFile(paths[0]), contents[0]);
}

TEST_F(PAR2CreatorTest, CancelLeavesNothingAndCallsBackOnce) {
    // 64 MiB in slices of 65536 bytes make 1024 input slices.
    const auto paths = sparse({64 << 20});
    PAR2Creator creator(65536);
    creator.setFilename("set");
    creator.setRedundancyPercent(30);
    creator.setInputFiles(paths);
    creator.setOutputPath(m_folder.path().string());
    creator.setThreadCount(1);
    int calls = 0;
    // The cancel comes before the run and must still count: the run starts, ends without output
    // and calls its observer.
    creator.cancel();
    ASSERT_TRUE(creator.runWithObserver([&](PAR2Creator&) { ++calls; }));
    // A second run on the same creator is refused, and its observer is not called, so the count
    // stays at 1.
    EXPECT_FALSE(creator.runWithObserver([&](PAR2Creator&) { ++calls; }));
    creator.wait();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(creator.isRunning());
    for (const auto& out : creator.outputFiles())
        EXPECT_FALSE(fs::exists(m_folder.file(out->name))) << out->name;
}

TEST_F(PAR2CreatorTest, ReadFailureEndsLikeCancel) {
    auto paths = sparse({300000, 5000});
    PAR2Creator creator(65536);
    creator.setFilename("set");
    creator.setInputFiles(paths);
    creator.setOutputPath(m_folder.path().string());
    // The plan expects 300000 bytes, so reading stops short after the first 1000. This has to end
    // in an error with one callback and no output files.
    fs::resize_file(paths[0], 1000); // shrinks after the plan
    int calls = 0;
    ASSERT_TRUE(creator.runWithObserver([&](PAR2Creator&) { ++calls; }));
    creator.wait();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(creator.error());
    for (const auto& out : creator.outputFiles())
        EXPECT_FALSE(fs::exists(m_folder.file(out->name)));

    // A set name that leads out of the output folder must end the run with an error, and nothing
    // may appear in the parent folder.
    PAR2Creator hostile;
    hostile.setFilename("../up");
    hostile.setInputFiles(sparse({100}));
    hostile.setOutputPath(m_folder.path().string());
    ASSERT_TRUE(hostile.runWithObserver([&](PAR2Creator&) { ++calls; }));
    hostile.wait();
    EXPECT_TRUE(hostile.error());
    EXPECT_FALSE(fs::exists(m_folder.path().parent_path() / "up.par2"));
}

// An output that cannot be made (a folder holds its name) fails the set
// once every file is in hand: the error names it, the callback comes once,
// nothing is left behind and the inputs are untouched.
TEST_F(PAR2CreatorTest, UnwritableOutputFailsAndLeavesNothing) {
    std::vector<std::string> paths;
    std::vector<Bytes> contents;
    for (size_t i = 0; i < 2; ++i) {
        paths.push_back(m_folder.file("w" + std::to_string(i) + ".dat"));
        contents.push_back(randomBytes(90000 + 7 * i, static_cast<uint32_t>(i + 50)));
        writeFile(paths.back(), contents.back());
    }
    // Output 0 is the index file and output 2 the second volume, so both kinds of file are tried.
    for (const size_t blocked : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(blocked);
        const std::string folder = m_folder.file("out" + std::to_string(blocked));
        fs::create_directories(folder);
        PAR2Creator creator(16384);
        creator.setFilename("set");
        creator.setRedundancyPercent(40);
        creator.setThreadCount(4);
        creator.setInputFiles(paths);
        creator.setOutputPath(folder);
        ASSERT_GT(creator.outputFiles().size(), blocked);
        const std::string blockedName = creator.outputFiles()[blocked]->name;
        // The names are known from the plan, so the folder can take the place of the output before
        // the run begins.
        fs::create_directory(folder + "/" + blockedName);
        int calls = 0;
        ASSERT_TRUE(creator.runWithObserver([&](PAR2Creator&) { ++calls; }));
        creator.wait();
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(creator.error());
        EXPECT_NE(creator.error()->find(blockedName), std::string::npos) << *creator.error();
        for (const auto& out : creator.outputFiles()) {
            // The blocked name is left out because the folder made above does exist under it; it
            // must survive the cleanup.
            if (out->name != blockedName) {
                EXPECT_FALSE(fs::exists(folder + "/" + out->name)) << out->name;
            }
        }
        EXPECT_TRUE(fs::is_directory(folder + "/" + blockedName));
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readFile(paths[i]), contents[i]);
    }
}

// The recovery packets of every volume, by exponent.
std::map<int, Bytes> recoveryData(const std::string& path) {
    // Walks the packets of a file by their lengths and keeps those with recovery data. The index
    // file has none and gives an empty map.
    std::map<int, Bytes> slices;
    const Bytes file = readFile(path);
    size_t at = 0;
    while (at + 64 <= file.size()) {
        uint64_t length = 0;
        // The length counts the whole packet with its 64-byte header. Copying it with memcpy
        // avoids a misaligned read; the bytes are taken in the host's order, which fits a
        // little-endian machine.
        std::memcpy(&length, file.data() + at + 8, 8);
        // The type contains a zero byte, so all 16 bytes are compared as memory; a string
        // comparison would stop in the middle.
        if (std::memcmp(file.data() + at + 48, "PAR 2.0\0RecvSlic", 16) == 0) {
            int exponent = 0;
            // The body opens with the 4-byte exponent, so the slice data begins at 64 + 4 = 68.
            std::memcpy(&exponent, file.data() + at + 64, 4);
            slices[exponent] = Bytes(file.begin() + static_cast<long>(at + 68),
                                     file.begin() + static_cast<long>(at + length));
        }
        at += length;
    }
    return slices;
}

// Recovery data, slice digests and file digests from the pipelined, threaded
// computation equal the plain definition: every slice zero-padded, times its
// factor, summed word by word with the scalar reference multiply.
TEST_F(PAR2CreatorTest, ThreadedPipelineMatchesThePlainComputation) {
    std::vector<std::string> paths;
    std::vector<Bytes> contents;
    // Many files, so several are read side by side, and sizes that leave short last slices.
    const std::vector<size_t> sizes = {300000, 65536, 1, 131071, 0, 200004,
                                       77777,  65538, 9, 150000, 4, 99999};
    // With 65536-byte slices, 65536 fills one exactly, 65538 leaves 2 bytes for a second, and
    // 131071 is one byte short of two.
    for (size_t i = 0; i < sizes.size(); ++i) {
        paths.push_back(m_folder.file("p" + std::to_string(i) + ".dat"));
        contents.push_back(randomBytes(sizes[i], static_cast<uint32_t>(i + 70)));
        writeFile(paths.back(), contents.back());
    }
    std::map<unsigned, std::map<std::string, Bytes>> outputs;
    for (unsigned threads : {1u, 3u, 8u}) {
        const std::string folder = m_folder.file("out" + std::to_string(threads));
        fs::create_directories(folder);
        PAR2Creator creator(65536);
        creator.setFilename("set");
        creator.setRedundancyPercent(40);
        creator.setThreadCount(threads);
        creator.setInputFiles(paths);
        creator.setOutputPath(folder);
        // Builds the set before it returns, so neither an observer nor wait is needed.
        creator.buildRecoveryData();
        ASSERT_FALSE(creator.error());
        for (const auto& out : creator.outputFiles())
            outputs[threads][out->name] = readFile(folder + "/" + out->name);
        // Only the single-threaded set is compared with the slow computation. The others are
        // compared byte for byte with that set at the end, which covers them as well.
        if (threads != 1)
            continue;

        par2::buildLogTables();
        const size_t B = static_cast<size_t>(creator.sliceSizeBytes());
        const auto constants = par2::makeConstants(creator.inputSliceCount());
        std::map<int, Bytes> expected;
        // Each sum starts from zero, which is neutral for the addition in this field, an exclusive
        // or.
        for (int exponent = 0; exponent < creator.recoverySliceCount(); ++exponent)
            expected[exponent] = Bytes(B, 0);
        for (const auto& file : creator.plannedInputFiles()) {
            // The planned order need not be that of paths, so the contents are looked up by path
            // and not by position.
            const Bytes& bytes = contents[static_cast<size_t>(
                std::find(paths.begin(), paths.end(), file->path) - paths.begin())];
            // The file digest covers the bare contents, while the slice digest and CRC below cover
            // the zero-padded slice.
            EXPECT_EQ(file->hash, PAR2MD5::compute(bytes.data(), bytes.size())) << file->name;
            for (const PAR2InputSlice* slice : file->slices) {
                Bytes padded(B, 0);
                std::memcpy(padded.data(), bytes.data() + slice->offset, static_cast<size_t>(slice->length));
                EXPECT_EQ(slice->hash, PAR2MD5::compute(padded.data(), B)) << file->name;
                EXPECT_EQ(slice->crc, par2::crc32(padded.data(), B)) << file->name;
                // Each slice goes into every recovery slice, multiplied by its constant raised to
                // the exponent. For exponent 0 the factor is 1, so that slice is the plain
                // exclusive or of all input.
                for (auto& [exponent, data] : expected)
                    par2::mulAddRegion(par2::RegionKernel::Scalar, data.data(), padded.data(), B,
                                       par2::gfPower(constants[static_cast<size_t>(slice->slicenum)],
                                                     static_cast<uint32_t>(exponent)));
            }
        }
        std::map<int, Bytes> written;
        for (const auto& out : creator.outputFiles()) {
            for (auto& [exponent, data] : recoveryData(folder + "/" + out->name))
                written[exponent] = data;
        }
        // Comparing the counts first makes a lost volume visible as a number, since the map
        // comparison reports only true or false.
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
    // Compares names and contents of all outputs, the index file included, so the result may not
    // depend on the thread count.
    EXPECT_TRUE(outputs[3] == outputs[1]);
    EXPECT_TRUE(outputs[8] == outputs[1]);
}

// Recovery packets are written as a header made on the workers plus the
// slice's buffer; each must equal the packet the whole-packet path makes
// from the same body.
TEST_F(PAR2CreatorTest, RecoveryPacketsEqualTheWholePacketPath) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < 4; ++i) {
        paths.push_back(m_folder.file("r" + std::to_string(i) + ".dat"));
        // The sizes run from 50000 to 140033 bytes, none a multiple of 16384, so each file ends in
        // a short slice.
        writeFile(paths.back(), randomBytes(50000 + 30011 * i, static_cast<uint32_t>(i + 90)));
    }
    const std::string folder = m_folder.file("packets");
    fs::create_directories(folder);
    PAR2Creator creator(16384);
    creator.setFilename("set");
    creator.setRedundancyPercent(30);
    creator.setThreadCount(3);
    creator.setInputFiles(paths);
    creator.setOutputPath(folder);
    creator.buildRecoveryData();
    ASSERT_FALSE(creator.error());
    size_t recoveryPackets = 0;
    for (const auto& out : creator.outputFiles()) {
        const Bytes bytes = readFile(folder + "/" + out->name);
        for (size_t at = 0; at + 64 <= bytes.size();) {
            uint64_t length = 0;
            std::memcpy(&length, bytes.data() + at + 8, 8);
            // A length of 0 would keep the loop at the same place and one beyond the end would
            // read past the buffer, so either ends the test.
            ASSERT_GE(length, 64U);
            ASSERT_LE(at + length, bytes.size());
            if (std::memcmp(bytes.data() + at + 48, "PAR 2.0\0RecvSlic", 16) == 0) {
                // The body starts behind the 64-byte header and includes the exponent.
                // dataForPacket puts a fresh header before it, and the result must equal the
                // written packet in full, checksum and all.
                const std::vector<uint8_t> body(bytes.begin() + static_cast<long>(at + 64),
                                                bytes.begin() + static_cast<long>(at + length));
                const std::vector<uint8_t> packet(bytes.begin() + static_cast<long>(at),
                                                  bytes.begin() + static_cast<long>(at + length));
                EXPECT_TRUE(packet == creator.dataForPacket(body, "RecvSlic")) << out->name << " " << at;
                ++recoveryPackets;
            }
            at += length;
        }
    }
    // Without this the comparisons could pass by finding no recovery packet at all. The next check
    // asks for as many as were planned.
    EXPECT_GT(recoveryPackets, 0U);
    EXPECT_EQ(recoveryPackets, static_cast<size_t>(creator.recoverySliceCount()));
}

} // namespace
