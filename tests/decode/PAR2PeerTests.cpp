// SPDX-License-Identifier: MIT
// Sets made by the par2 program: read, verified and repaired by our code, then
// checked by par2 again.
#include "PAR2Creator.h"
#include "NBWrittenChecksums.h"
#include "PAR2Repairer.h"
#include "PAR2TestSet.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs a program (no shell) in a folder; returns its exit status, -1 when it could not run.
int run(const std::vector<std::string>& args, const fs::path& cwd, std::string* output = nullptr) {
    // The child's output arrives through this pipe: element 0 is the read end kept by the parent,
    // element 1 the write end given to the child.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output and standard error share one pipe, so a failing test can print both in
        // the order they were written.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // 127 is the shell's status for a command that could not be started; here it covers a
        // failed chdir and a failed exec alike, and callers see it as nonzero. _exit skips the
        // exit handlers and stream flushes the child inherited from the test process.
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        // The pointers refer to strings owned by args, which stay alive in the child until exec
        // replaces the process. The cast is needed because execvp takes non-const pointers.
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp looks the program up in PATH and returns only when it fails, so reaching the next
        // line means nothing was started.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its own write end before reading: while any copy stays open, read never
    // reports the end of the output.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // The output is drained before waitpid. A child that fills the pipe blocks until someone
    // reads, so waiting first could hang both processes.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output)
        *output = out;
    // A child ended by a signal has no exit status and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The static local runs par2 once per test process, and later calls reuse the answer.
bool havePar2() {
    static const bool found = run({"par2", "--version"}, fs::temp_directory_path()) == 0;
    return found;
}

// One recovery volume as its file name describes it: the first exponent and the number of recovery
// slices, so first 3 and count 4 stand for exponents 3 to 6.
struct Volume {
    std::string path;
    uint32_t first;
    uint32_t count;
};

// The number that follows `prefix` in `text`, or -1.
long numberAfter(const std::string& text, const std::string& prefix) {
    const auto at = text.find(prefix);
    if (at == std::string::npos)
        return -1;
    size_t i = at + prefix.size();
    // Starting at -1 tells "no digits" apart from a real zero. For "12" the value goes from -1 to
    // 1 and then to 12; for "007" it goes 0, 0, 7.
    long value = -1;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        value = (value < 0 ? 0 : value * 10) + (text[i++] - '0');
    return value;
}

// Volumes are named NAME.volFIRST+COUNT.par2 with varying digit widths.
std::vector<Volume> volumesIn(const fs::path& folder) {
    std::vector<Volume> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The last ".vol" is taken, so a base name that contains the same text does not confuse
        // the parse. The index file has no such part and is skipped.
        const auto vol = name.rfind(".vol");
        if (vol == std::string::npos || !name.ends_with(".par2"))
            continue;
        // Cuts off the five characters of ".par2". "set.vol003+04.par2" leaves ".vol003+04", which
        // gives first 3 and count 4.
        const std::string middle = name.substr(vol, name.size() - vol - 5);
        const long first = numberAfter(middle, ".vol");
        const long count = numberAfter(middle, "+");
        if (first >= 0 && count >= 0)
            out.push_back(
                {entry.path().string(), static_cast<uint32_t>(first), static_cast<uint32_t>(count)});
    }
    // Directory iteration has no defined order; sorting by first exponent makes the result
    // repeatable.
    std::sort(out.begin(), out.end(), [](const Volume& a, const Volume& b) { return a.first < b.first; });
    return out;
}

// Fixture for tests that set our code against the installed par2 program. A test calls create,
// damages files in m_folder, calls verify, repairs, and ends with expectOriginalsAndPar2Happy,
// which compares the disk with the contents kept in m_files.
class PAR2PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, while TearDown still runs and resets
        // the sink.
        if (!havePar2())
            GTEST_SKIP() << "par2 is not installed";
        platform::setLogSink([](std::string_view) {});
    }
    void TearDown() override { platform::setLogSink({}); }

    // Files of the given sizes, then a set over them.
    void create(const std::vector<size_t>& sizes, uint32_t blockSize, int redundancy, bool uniform,
                int volumes = 3) {
        // The list describes the latest set only. The folder itself is not emptied here, so tests
        // that loop over cases clear it before each call.
        m_files.clear();
        std::vector<std::string> args = {"par2",
                                         "create",
                                         "-q",
                                         "-s" + std::to_string(blockSize),
                                         "-r" + std::to_string(redundancy),
                                         "-n" + std::to_string(volumes)};
        if (uniform)
            args.push_back("-u");
        args.push_back("set.par2");
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The names contain a space, such as "file 0.dat" and "file 1.bin". Since run uses no
            // shell, each name reaches par2 as a single argument.
            const std::string name = "file " + std::to_string(i) + (i % 2 ? ".bin" : ".dat");
            // The seed comes from the index and the size, so each run produces the same bytes:
            // file 0 with 40001 bytes uses seed 41001.
            m_files.push_back({name, randomBytes(sizes[i], static_cast<uint32_t>(1000 + i + sizes[i]))});
            writeFile(m_folder.file(name), m_files.back().data);
            args.push_back(name);
        }
        std::string out;
        ASSERT_EQ(run(args, m_folder.path(), &out), 0) << out;
    }

    // Reads the index file and `volumes`, scans the folder the way the
    // transfers controller does, and leaves the repairer ready.
    std::unique_ptr<PAR2Repairer>
    verify(const std::vector<Volume>& volumes,
           const std::map<std::string, std::shared_ptr<NBWrittenChecksums>>& records = {}) {
        // A new index object for each call, so recovery slices read by an earlier verify are not
        // counted again. It is kept in a member because tests also look at its block size and
        // recovery blocks.
        m_index = std::make_shared<PAR2File>();
        m_index->setPath(m_folder.file("set.par2"));
        auto repairer = PAR2Repairer::initWithPAR2File(m_index);
        if (!repairer)
            return nullptr;
        // The volumes are decoded before the scan because the comparison below needs the number of
        // recovery slices on hand.
        for (const auto& v : volumes)
            m_index->decodeFileAtPath(v.path);
        const auto names = repairer->inputFileNames();
        std::vector<std::string> named, others;
        for (const auto& entry : fs::directory_iterator(m_folder.path())) {
            const std::string name = entry.path().filename().string();
            // Folders are passed over, which lets a test park volumes in a subfolder of the set's
            // folder.
            if (!entry.is_regular_file() || name.ends_with(".par2"))
                continue;
            (std::find(names.begin(), names.end(), name) != names.end() ? named : others)
                .push_back(entry.path().string());
        }
        std::sort(named.begin(), named.end());
        // Records are keyed by plain file name here but handed over by full path, and they must be
        // in place before the scan that can make use of them.
        for (const auto& [name, sums] : records)
            repairer->setWrittenChecksums(m_folder.file(name), sums);
        repairer->scanInputFiles(named, true);
        // Files under foreign names are scanned only when the recovery slices cannot cover what
        // the named files lack. With enough recovery slices, a renamed file is therefore rebuilt
        // rather than looked for.
        if (repairer->recoveryBlockCount() < repairer->missingBlockCount())
            repairer->scanInputFiles(others, named.empty());
        return repairer;
    }

    // Checks the repair twice: byte for byte against the contents in memory, then through par2's
    // own exit status.
    void expectOriginalsAndPar2Happy() {
        for (const auto& f : m_files)
            EXPECT_EQ(readFile(m_folder.file(f.name)), f.data) << f.name;
        std::string out;
        EXPECT_EQ(run({"par2", "verify", "-q", "set.par2"}, m_folder.path(), &out), 0) << out;
    }

    TestFolder m_folder;
    // The undamaged contents, held in memory so that damage done on disk cannot reach them.
    std::vector<PAR2TestSet::File> m_files;
    std::shared_ptr<PAR2File> m_index;
};

// Parameters of one set that par2 creates and both sides then read.
struct ReadCase {
    uint32_t blockSize;
    std::vector<size_t> sizes;
    bool uniform;
};

TEST_F(PAR2PeerTest, ReadsSetsAsPar2VerifyReportsThem) {
    std::vector<size_t> twenty;
    // Twenty sizes from 100 up to 100 + 19 * 1777 = 33863 bytes, so some files are shorter than a
    // block and others span many.
    for (size_t i = 0; i < 20; ++i)
        twenty.push_back(100 + i * 1777);
    const std::vector<ReadCase> cases = {
        {4096, {300001}, false},      {512, {1, 513, 2048, 99999}, true},
        {65536, {1500000, 5}, false}, {1024, twenty, true},
        {2048, twenty, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("block size " + std::to_string(c.blockSize) + ", files " +
                     std::to_string(c.sizes.size()));
        // volumesIn and verify pick up whatever lies in the folder, so leftovers of the previous
        // case would be mixed into this one.
        fs::remove_all(m_folder.path());
        fs::create_directories(m_folder.path());
        create(c.sizes, c.blockSize, 20, c.uniform);
        std::string report;
        ASSERT_EQ(run({"par2", "verify", "-v", "set.par2"}, m_folder.path(), &report), 0) << report;
        const long reportedBlockSize = numberAfter(report, "The block size used was ");
        const long reportedBlocks = numberAfter(report, "There are a total of ");
        ASSERT_GT(reportedBlockSize, 0) << report;
        std::set<std::string> reportedNames;
        for (size_t at = report.find("Target: \""); at != std::string::npos;
             at = report.find("Target: \"", at + 1)) {
            // The text 'Target: "' is nine characters long, so the name starts right after its
            // quote. The closing quote must be followed by " - found", also nine characters with
            // the quote, so targets in any other state are left out.
            const size_t start = at + 9;
            const size_t end = report.find('"', start);
            if (end != std::string::npos && report.compare(end, 9, "\" - found") == 0)
                reportedNames.insert(report.substr(start, end - start));
        }

        const auto volumes = volumesIn(m_folder.path());
        auto repairer = verify(volumes);
        ASSERT_TRUE(repairer);
        EXPECT_EQ(static_cast<long>(m_index->blockSize()), reportedBlockSize);
        const auto names = repairer->inputFileNames();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), reportedNames);
        // All files are intact, so the number of blocks found must equal the total that par2
        // prints.
        EXPECT_EQ(repairer->availableBlockCount(), reportedBlocks);
        EXPECT_EQ(repairer->missingBlockCount(), 0);
        // Expected exponents come from the volume names, actual ones from the decoded packets. A
        // volume named vol3+4 contributes 3, 4, 5 and 6. Sets are compared, so order and repeats
        // do not matter.
        std::set<uint32_t> expectedExponents, exponents;
        for (const auto& v : volumes)
            for (uint32_t e = v.first; e < v.first + v.count; ++e)
                expectedExponents.insert(e);
        for (const auto& block : *m_index->recoveryBlocks())
            exponents.insert(block->constant);
        EXPECT_EQ(exponents, expectedExponents);
    }
}

// One kind of damage. The function gets the folder and the original files, and changes the disk
// only.
struct RepairCase {
    const char* name;
    std::function<void(const TestFolder&, const std::vector<PAR2TestSet::File>&)> damage;
};

TEST_F(PAR2PeerTest, RepairsDamageThenPar2Agrees) {
    // With 4096-byte blocks the five files take 10, 6, 5, 2 and 1 blocks, 24 in all. Deleting file
    // 1 loses six; cutting file 0 to 10000 bytes keeps two whole blocks and loses eight.
    const std::vector<RepairCase> cases = {
        {"deleted", [](const TestFolder& f, const auto& files) { fs::remove(f.file(files[1].name)); }},
        {"truncated",
         [](const TestFolder& f, const auto& files) { fs::resize_file(f.file(files[0].name), 10000); }},
        {"overwritten",
         [](const TestFolder& f, const auto& files) {
             Bytes b = files[2].data;
             // Bytes 5000 to 8999 touch block 1 (4096 to 8191) and block 2 (8192 to 12287), so two
             // blocks are lost.
             for (size_t i = 5000; i < 9000; ++i)
                 b[i] = 0;
             writeFile(f.file(files[2].name), b);
         }},
        {"inserted byte",
         [](const TestFolder& f, const auto& files) {
             Bytes b = files[0].data;
             // Offset 7777 lies in block 1, which is lost; the blocks after it are intact but sit
             // one byte later, where a scan at fixed block offsets would miss them.
             b.insert(b.begin() + 7777, 0x42);
             writeFile(f.file(files[0].name), b);
         }},
        {"misnamed", [](const TestFolder& f,
                        const auto& files) { fs::rename(f.file(files[3].name), f.file("renamed.xyz")); }},
        {"odd last block",
         [](const TestFolder& f, const auto& files) {
             Bytes b = files[2].data;
             // 17003 bytes are four full blocks and a last one of 619 bytes, so this damages a
             // block that is padded when its checksum is taken.
             b.back() ^= 0xFF;
             writeFile(f.file(files[2].name), b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_folder.path());
        fs::create_directories(m_folder.path());
        // Sizes are not multiples of the block size, so every file ends in a short block.
        create({40001, 23456, 17003, 5555, 1}, 4096, 50, false);
        c.damage(m_folder, m_files);
        auto repairer = verify(volumesIn(m_folder.path()));
        ASSERT_TRUE(repairer);
        // Checked first, so that damage too large for the set shows up as such and not as a failed
        // repair.
        ASSERT_LE(repairer->missingBlockCount(), repairer->recoveryBlockCount());
        ASSERT_TRUE(repairer->recoverMissingBlocks());
        ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
        expectOriginalsAndPar2Happy();
    }
}

TEST_F(PAR2PeerTest, ADamagedArticleIsFoundAndRepairedFromDownloadCRCs) {
    // The sizes give 10, 8 and 5 slices of 20004 bytes, 23 in all.
    create({200001, 150000, 99999}, 20004, 20, false);
    // The second file as a download wrote it with one damaged article; every
    // file keeps the CRCs of what was written.
    Bytes damaged = m_files[1].data;
    // Bytes 70000 to 70039 lie inside slice 3, which spans 60012 to 80015, so exactly one slice is
    // lost.
    for (size_t i = 70000; i < 70040; ++i)
        damaged[i] ^= 0x5A;
    writeFile(m_folder.file(m_files[1].name), damaged);
    std::map<std::string, std::shared_ptr<NBWrittenChecksums>> records;
    for (const auto& f : m_files) {
        const std::string path = m_folder.file(f.name);
        // The checksums are taken from the bytes on disk, damage included. They describe what was
        // written, and the damage shows only when they are compared with the set.
        records[f.name] = writtenChecksumsOf(readFile(path), 750, path);
        ASSERT_TRUE(records[f.name]);
    }
    auto repairer = verify(volumesIn(m_folder.path()), records);
    ASSERT_TRUE(repairer);
    EXPECT_EQ(repairer->missingBlockCount(), 1);
    // Only the damaged file is read whole; the others at slice edges at most.
    EXPECT_GE(repairer->bytesScanned(), damaged.size());
    EXPECT_LE(repairer->bytesScanned(), damaged.size() + 25 * NBWrittenChecksums::kStep);
    ASSERT_TRUE(repairer->recoverMissingBlocks());
    ASSERT_TRUE(repairer->recoverFilesToPath(m_folder.path().string()));
    expectOriginalsAndPar2Happy();
}

TEST_F(PAR2PeerTest, TooFewBlocksCountedAndVolumeChoiceCoversThem) {
    // 60000 and 30000 bytes make 30 and 15 blocks of 2048. Deleting the second file loses 15, and
    // cutting the first to 50000 bytes keeps 24 whole blocks and loses six: 21 are needed.
    create({60000, 30000}, 2048, 50, false, 5);
    fs::remove(m_folder.file(m_files[1].name));
    fs::resize_file(m_folder.file(m_files[0].name), 50000);
    const fs::path aside = m_folder.path() / "aside";
    fs::create_directories(aside);
    // The volumes are listed before they are moved, and each path is updated to the new place,
    // since the chosen ones are moved back from there.
    std::vector<Volume> all = volumesIn(m_folder.path());
    for (auto& v : all) {
        const fs::path moved = aside / fs::path(v.path).filename();
        fs::rename(v.path, moved);
        v.path = moved.string();
    }
    std::string report;
    // The exit status is ignored: par2 reports failure for a damaged set, and only the number it
    // prints matters.
    run({"par2", "verify", "set.par2"}, m_folder.path(), &report);
    const long par2Needs = numberAfter(report, "You need ");
    ASSERT_GT(par2Needs, 0) << report;

    // Only the index is read, so there are no recovery slices yet and the blocks needed equal the
    // missing ones.
    auto repairer = verify({});
    ASSERT_TRUE(repairer);
    EXPECT_EQ(repairer->recoveryBlockCount(), 0);
    EXPECT_EQ(repairer->blocksNeeded(), par2Needs);

    NBDownloadFile::VolumeList items;
    for (const auto& v : all) {
        auto item = std::make_shared<NBDownloadFile>();
        item->setName(fs::path(v.path).filename().string());
        item->setPath(v.path);
        items.push_back(item);
    }
    const auto chosen = PAR2File::volFilesForBlockCount(repairer->blocksNeeded(), items);
    ASSERT_TRUE(chosen);
    // Only the chosen volumes return to the folder, so the second verify shows whether that choice
    // is enough on its own.
    for (const auto& item : *chosen)
        fs::rename(item->path(), m_folder.file(item->name()));
    std::vector<Volume> fetched;
    for (const auto& v : volumesIn(m_folder.path()))
        fetched.push_back(v);
    auto second = verify(fetched);
    ASSERT_TRUE(second);
    // Zero needed proves that the chosen volumes cover the damage; the repair that follows proves
    // that their slices are usable.
    EXPECT_EQ(second->blocksNeeded(), 0);
    ASSERT_TRUE(second->recoverMissingBlocks());
    ASSERT_TRUE(second->recoverFilesToPath(m_folder.path().string()));
    expectOriginalsAndPar2Happy();
}

// Parameters of one set made by our creator. A segmentSize of 0 leaves the inputs whole.
struct CreateCase {
    std::vector<size_t> sizes;
    int sliceSize;
    int redundancy;
    int segmentSize;
    int deleteIndex; // an input par2 must rebuild; -1: damage one byte instead
};

TEST_F(PAR2PeerTest, Par2AcceptsOurSetsAndRepairsFromThem) {
    std::vector<size_t> twenty;
    for (size_t i = 0; i < 20; ++i)
        twenty.push_back(1 + i * 3001);
    // Covers a single file, a set with an empty file, many small files, and one file split into
    // segments. Deleting input 3 of the second case loses 65536 / 8192 = 8 of its 27 slices.
    const std::vector<CreateCase> cases = {
        {{123457}, 4096, 10, 0, -1},
        {{0, 5, 40000, 65536, 99999}, 8192, 30, 0, 3},
        {twenty, 2048, 15, 0, 7},
        {{250001}, 16384, 20, 100000, -1},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(round));
        fs::remove_all(m_folder.path());
        fs::create_directories(m_folder.path());
        std::vector<std::string> paths;
        std::vector<Bytes> contents;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            paths.push_back(m_folder.file("input" + std::to_string(i) + ".bin"));
            // The round is part of the seed, so cases do not share contents: input 3 of round 1
            // uses seed 103.
            contents.push_back(randomBytes(c.sizes[i], static_cast<uint32_t>(round * 100 + i)));
            writeFile(paths.back(), contents.back());
        }
        ++round;
        PAR2Creator creator(c.sliceSize);
        creator.setFilename("ours");
        creator.setRedundancyPercent(c.redundancy);
        creator.setSegmentSizeBytes(c.segmentSize);
        creator.setInputFiles(paths);
        creator.setOutputPath(m_folder.path().string());
        ASSERT_TRUE(creator.runWithObserver([](PAR2Creator&) {}));
        // The creator works on after runWithObserver returns; its error and output files are read
        // after this wait.
        creator.wait();
        ASSERT_FALSE(creator.error());
        // Compares the size the creator states for each output file with the size on disk.
        for (const auto& out : creator.outputFiles())
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(m_folder.file(out->name))), out->size) << out->name;
        if (c.segmentSize > 0) {
            // Segments are separate files in the set, as the upload posts them.
            for (const auto& input : creator.plannedInputFiles()) {
                // Cuts the piece out of the first input by its planned offset and size, which is
                // enough because the segmented case has one input.
                Bytes piece(contents[0].begin() + input->offset,
                            contents[0].begin() + input->offset + input->size);
                writeFile(m_folder.file(input->name), piece);
            }
        }
        std::string out;
        // par2 checks the untouched set first, so a failure here points at the set itself and a
        // later one at its recovery data.
        ASSERT_EQ(run({"par2", "verify", "ours.par2"}, m_folder.path(), &out), 0) << out;

        // par2 rebuilds a deleted or damaged input from our volumes.
        const std::string victim = c.segmentSize > 0    ? m_folder.file(creator.plannedInputFiles()[1]->name)
                                   : c.deleteIndex >= 0 ? paths[static_cast<size_t>(c.deleteIndex)]
                                                        : paths.back();
        const Bytes original = readFile(victim);
        if (c.deleteIndex >= 0) {
            fs::remove(victim);
        } else {
            Bytes damaged = original;
            // Flips one bit in the middle. For 123457 bytes that is offset 61728, inside slice 15
            // of 4096 bytes. The victim must not be empty.
            damaged[damaged.size() / 2] ^= 0x01;
            writeFile(victim, damaged);
        }
        ASSERT_EQ(run({"par2", "repair", "ours.par2"}, m_folder.path(), &out), 0) << out;
        EXPECT_EQ(readFile(victim), original);
    }
}

} // namespace
