// SPDX-License-Identifier: MIT
// PAR 2.0 hot paths: the GF(2^16) region multiply-add per kernel, MD5, and a
// whole verify-and-repair of a generated set timed next to `par2 repair` on
// the same data with the same number of threads.
#include "GF16Region.h"
#include "PAR2Creator.h"
#include "PAR2MD5.h"
#include "PAR2Math.h"
#include "PAR2Repairer.h"

#include "Log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Times the PAR2 building blocks in memory, then whole repairs and creations on real files, both
// with the program's own classes and with the external par2 command. The file benchmarks share one
// RepairSet: each repair iteration cuts its first data file short and relies on the repair to
// restore it, since the next iteration and the creation benchmarks read the same files. They
// report times set by hand, so damaging and tidying up are left out. randomData() fills whole
// groups of 8 bytes and leaves a shorter tail at zero: 20 bytes are 16 random and 4 zero.
std::vector<uint8_t> randomData(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

void BM_MulAddRegion(benchmark::State& state) {
    // Built ahead of the loop, so that no iteration pays for the tables.
    par2::buildLogTables();
    const auto kernel = static_cast<par2::RegionKernel>(state.range(0));
    // Checked before the first call, because running a kernel on a processor without its
    // instructions would end the process.
    if (!par2::regionKernelAvailable(kernel)) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    const size_t bytes = static_cast<size_t>(state.range(1));
    auto src = randomData(bytes, 1);
    auto dst = randomData(bytes, 2);
    uint16_t c = 0x1234;
    for (auto _ : state) {
        par2::mulAddRegion(kernel, dst.data(), src.data(), bytes, c);
        // A new coefficient each round makes the cost of preparing it part of the measurement:
        // 0x1234 is followed by 0x7F6F. The | 2 applies after the cast and keeps the value at 2 or
        // more, so the trivial factors 0 and 1 never occur.
        c = static_cast<uint16_t>(c * 7 + 3) | 2;
        // Makes the compiler treat dst as read, so it cannot drop writes that nothing else uses.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetLabel(par2::regionKernelName(kernel));
}
// Four kernels by two sizes, 16 KiB and 1 MiB, make eight runs; the first argument is the kernel
// and the second the size.
BENCHMARK(BM_MulAddRegion)
    ->ArgsProduct({{static_cast<long>(par2::RegionKernel::Scalar),
                    static_cast<long>(par2::RegionKernel::SSSE3), static_cast<long>(par2::RegionKernel::AVX2),
                    static_cast<long>(par2::RegionKernel::GFNI)},
                   {16 << 10, 1 << 20}});

// The same with the coefficient's tables made once, as the creator and the repairer use it.
void BM_MulAddRegionPrepared(benchmark::State& state) {
    par2::buildLogTables();
    const auto kernel = static_cast<par2::RegionKernel>(state.range(0));
    if (!par2::regionKernelAvailable(kernel)) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    const size_t bytes = static_cast<size_t>(state.range(1));
    auto src = randomData(bytes, 1);
    auto dst = randomData(bytes, 2);
    std::vector<par2::GF16Factor> factors;
    // The list's size ends the loop, not c, which follows the same sequence as in the benchmark
    // above.
    for (uint16_t c = 0x1234; factors.size() < 64; c = static_cast<uint16_t>(c * 7 + 3) | 2)
        factors.push_back(par2::prepareFactor(c, kernel));
    size_t next = 0;
    for (auto _ : state) {
        // Goes round the 64 prepared factors, so the preparation is left out but the tables still
        // change from call to call.
        par2::mulAddRegion(dst.data(), src.data(), bytes, factors[next++ % factors.size()]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetLabel(par2::regionKernelName(kernel));
}
BENCHMARK(BM_MulAddRegionPrepared)
    ->ArgsProduct({{static_cast<long>(par2::RegionKernel::AVX2), static_cast<long>(par2::RegionKernel::GFNI)},
                   {16 << 10}});

// Processor time of the whole process (every thread), in seconds.
double processCpuSeconds() {
    // RUSAGE_SELF leaves out child processes, so this can measure the program's own repair and
    // creation but not the par2 command.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_MD5(benchmark::State& state) {
    const auto data = randomData(1 << 20, 3);
    // Nothing else uses the digest; handing it to DoNotOptimize keeps the call from being removed.
    for (auto _ : state)
        benchmark::DoNotOptimize(PAR2MD5::compute(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_MD5);

void BM_Crc32(benchmark::State& state) {
    const auto data = randomData(1 << 20, 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(par2::crc32(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32);

// Runs a program found through PATH in the given folder and waits for it. Returns its exit code,
// 127 if the folder or program could not be used, or -1 if a signal ended it, so only 0 is
// success.
int run(const std::vector<std::string>& args, const fs::path& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The folder is changed in the child alone. It leaves through _exit so that the parent's
        // exit handlers do not run and its copied output buffers are not written twice.
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null pointer to end the list. The other entries point into args, which
        // outlives the call.
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One generated set shared by the repair benchmarks: NB_PAR2_BENCH_MIB MiB
// (default 256; 1024 for the 1 GiB figures) in 8 files, 512 KiB slices, 10%
// recovery. cpu_s counts the processor time of every thread.
struct RepairSet {
    fs::path folder;
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> damagedTails;
    size_t fileBytes = 0;
    bool ok = false;

    RepairSet() {
        // The default of 256 MiB gives 8 files of 32 MiB, each 64 slices of 524288 bytes, 512 in
        // all. damage() removes 48 slices, which the 10% recovery, about 51, just covers.
        const char* mib = std::getenv("NB_PAR2_BENCH_MIB");
        const size_t total = static_cast<size_t>(mib ? std::atoi(mib) : 256) << 20;
        fileBytes = total / 8;
        std::string templ = (fs::temp_directory_path() / "nb-par2-bench-XXXXXX").string();
        folder = mkdtemp(templ.data());
        // -n1 asks for one recovery file beside the index set.par2. The names are relative because
        // run() starts par2 inside the folder.
        std::vector<std::string> args = {"par2", "create", "-q", "-s524288", "-r10", "-n1", "set.par2"};
        for (int i = 0; i < 8; ++i) {
            names.push_back("part" + std::to_string(i) + ".bin");
            // A seed per file makes the contents differ. With equal files, a repair could find the
            // missing slices in another file and would have nothing to compute.
            const auto data = randomData(fileBytes, static_cast<uint32_t>(10 + i));
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before par2 reads it.
            std::ofstream(folder / names.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
            args.push_back(names.back());
        }
        // A par2 that is not installed gives 127 here, and the benchmarks using the set then skip.
        ok = run(args, folder) == 0;
    }
    ~RepairSet() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Damage just under the recovery: three quarters of one file in eight (9.4%) cut off.
    void damage() const { fs::resize_file(folder / names[0], fileBytes / 4); }
    // Removes copies with .1 added to the name, such as part0.bin.1, that a repair may leave
    // beside the restored file. Absent ones are passed over.
    void cleanUp() const {
        for (const auto& name : names) {
            std::error_code ec;
            fs::remove(folder / (name + ".1"), ec);
        }
    }
};

RepairSet& repairSet() {
    // Made on first use, so a run limited to the in-memory benchmarks neither writes the files nor
    // needs par2. The folder is removed at exit.
    static RepairSet set;
    return set;
}

void BM_RepairOurs(benchmark::State& state) {
    // An empty sink discards log lines, so writing them does not add to the times.
    platform::setLogSink([](std::string_view) {});
    auto& set = repairSet();
    if (!set.ok) {
        state.SkipWithError("par2 create failed");
        return;
    }
    for (auto _ : state) {
        // Done before the clock starts. It needs the file at full length, which holds because a
        // failed repair ends the loop.
        set.damage();
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto index = std::make_shared<PAR2File>();
        index->setThreadCount(static_cast<unsigned>(state.range(0)));
        // The index is given first; the other .par2 files, which hold the recovery data, are then
        // decoded into the same object. The index itself is left out below so as not to be read
        // twice.
        index->setPath((set.folder / "set.par2").string());
        auto repairer = PAR2Repairer::initWithPAR2File(index);
        for (const auto& entry : fs::directory_iterator(set.folder)) {
            if (entry.path().extension() == ".par2" && entry.path().filename() != "set.par2")
                index->decodeFileAtPath(entry.path().string());
        }
        std::vector<std::string> paths;
        for (const auto& name : set.names)
            paths.push_back((set.folder / name).string());
        repairer->setThreadCount(static_cast<unsigned>(state.range(0)));
        const auto t0 = std::chrono::steady_clock::now();
        // The order is fixed: the scan finds which blocks are present, the next step computes the
        // missing ones, and the last writes the files. The clock readings between them split the
        // time into phases.
        repairer->scanInputFiles(paths, false);
        const auto t1 = std::chrono::steady_clock::now();
        bool ok = repairer->recoverMissingBlocks();
        const auto t2 = std::chrono::steady_clock::now();
        // Files are written only if the missing blocks were recovered.
        ok = ok && repairer->recoverFilesToPath(set.folder.string());
        const auto t3 = std::chrono::steady_clock::now();
        // These are assigned and not summed, so they describe the last iteration, while the
        // benchmark's own time covers all of them.
        state.counters["read_s"] = std::chrono::duration<double>(t0 - start).count();
        state.counters["scan_s"] = std::chrono::duration<double>(t1 - t0).count();
        state.counters["solve_s"] = std::chrono::duration<double>(t2 - t1).count();
        state.counters["write_s"] = std::chrono::duration<double>(t3 - t2).count();
        state.counters["cpu_s"] = processCpuSeconds() - cpuStart;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("repair failed");
            break;
        }
        state.counters["missing"] = repairer->missingBlockCount();
    }
    set.cleanUp();
    platform::setLogSink({});
}
BENCHMARK(BM_RepairOurs)
    ->Arg(1)
    ->Arg(3)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_RepairPar2Program(benchmark::State& state) {
    auto& set = repairSet();
    if (!set.ok) {
        state.SkipWithError("par2 create failed");
        return;
    }
    for (auto _ : state) {
        set.damage();
        // The clock covers starting the process and reading the set, as the program's own repair
        // is timed from before it loads the index.
        const auto start = std::chrono::steady_clock::now();
        const int rc =
            run({"par2", "repair", "-q", "-t" + std::to_string(state.range(0)), "set.par2"}, set.folder);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Comes before the check of rc, so a failed repair leaves no .1 copies behind either.
        set.cleanUp();
        if (rc != 0) {
            state.SkipWithError("par2 repair failed");
            break;
        }
    }
}
BENCHMARK(BM_RepairPar2Program)
    ->Arg(1)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_CreateOurs(benchmark::State& state) {
    platform::setLogSink([](std::string_view) {});
    auto& set = repairSet();
    if (!set.ok) {
        state.SkipWithError("par2 create failed");
        return;
    }
    // A subfolder keeps the new .par2 files out of the set's own folder, where BM_RepairOurs would
    // load each one it finds.
    const fs::path out = set.folder / "ours";
    fs::create_directories(out);
    std::vector<std::string> paths;
    for (const auto& name : set.names)
        paths.push_back((set.folder / name).string());
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        // The slice size and the 10% below match the par2 command lines, so both sides do
        // comparable work.
        PAR2Creator creator(524288);
        creator.setFilename("ours");
        creator.setRedundancyPercent(10);
        creator.setThreadCount(static_cast<unsigned>(state.range(0)));
        creator.setInputFiles(paths);
        creator.setOutputPath(out.string());
        // Comes after all the settings, as it does the work they describe; failure is read from
        // error() afterwards.
        creator.buildRecoveryData();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (creator.error()) {
            state.SkipWithError("creation failed");
            break;
        }
        state.counters["recovery"] = creator.recoverySliceCount();
        state.counters["cpu_s"] = processCpuSeconds() - cpuStart;
    }
    fs::remove_all(out);
    platform::setLogSink({});
}
BENCHMARK(BM_CreateOurs)
    ->Arg(1)
    ->Arg(3)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_CreatePar2Program(benchmark::State& state) {
    auto& set = repairSet();
    if (!set.ok) {
        state.SkipWithError("par2 create failed");
        return;
    }
    for (auto _ : state) {
        // The inputs are named relative to the set's folder, so the output lands there too, under
        // the prefix theirs. that the removal below looks for.
        std::vector<std::string> args = {
            "par2",       "create", "-q", "-s524288", "-r10", "-n7", "-t" + std::to_string(state.range(0)),
            "theirs.par2"};
        for (const auto& name : set.names)
            args.push_back(name);
        const auto start = std::chrono::steady_clock::now();
        const int rc = run(args, set.folder);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The output must go before the next iteration, because par2 does not overwrite existing
        // files. The prefix spares set.par2 and the data files, and the removal is not timed.
        for (const auto& entry : fs::directory_iterator(set.folder)) {
            if (entry.path().filename().string().starts_with("theirs."))
                fs::remove(entry.path());
        }
        if (rc != 0) {
            state.SkipWithError("par2 create failed");
            break;
        }
    }
}
BENCHMARK(BM_CreatePar2Program)
    ->Arg(1)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
