// SPDX-License-Identifier: MIT
// File downloads end to end: a corpus of yEnc files (750 kB articles, about
// NB_BENCH_DOWNLOAD_MB megabytes, 200 by default) posted to a private INN,
// fetched by eight connections to a standalone nnrpd on loopback through the
// real decoder, written to real files with resume points in a transfer
// queue. Reports throughput, CPU time of the process and its peak memory,
// and when the slowest connection was ready and the first file complete, so
// set-up (connection, greeting, login) is told apart from the transfer.
// Needs root and INN (it skips otherwise).
#include "DecoderTestSupport.h"
#include "INNServer.h"
#include "NZBGetRun.h"
#include "NBBinaryDecoder.h"
#include "NBDownloadFile.h"
#include "NBFileDownloadOperation.h"
#include "NBFilePart.h"
#include "NBServer.h"
#include "NBTransfersDatabase.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace decodetest;

namespace {

// Measures how long a fixed corpus takes to come down from a local news server, through the
// program's own download operation and, for comparison, through an external nzbget process. Both
// benchmarks share the corpus that corpus() builds on its first call, so posting it falls outside
// the timed loops. Each iteration downloads into a new temporary folder, waits for the transfer,
// then compares sizes and checksums with those recorded at posting. A failure while building stays
// in Corpus::error, which both check before their loops.
constexpr size_t kArticleBytes = 750000;
constexpr int kConnections = 8;

// The size and CRC are those of the data before encoding. The ids are in part order, so ids[p] is
// the article of part p + 1.
struct CorpusFile {
    std::string name;
    size_t size = 0;
    uint32_t crc = 0;
    std::vector<std::string> ids;
};

// An empty error means that the corpus is whole. The server is a member, so it keeps running for
// as long as the corpus exists.
struct Corpus {
    nntptest::INNServer inn;
    std::vector<CorpusFile> files;
    size_t bytes = 0;
    std::string error;
};

void buildCorpus(Corpus& out) {
    // start() returns the reason for a failure, or an empty string when the server is up.
    if (auto why = out.inn.start(); !why.empty()) {
        out.error = why;
        return;
    }
    const char* env = std::getenv("NB_BENCH_DOWNLOAD_MB");
    const size_t megabytes = env ? static_cast<size_t>(std::strtoul(env, nullptr, 10)) : 200;
    // There is one file per connection: 200 MB gives 200000000 / 8 = 25000000 bytes each. The
    // division can drop a few bytes, so out.bytes is summed from the real sizes.
    const size_t fileBytes = megabytes * 1000000 / kConnections;
    for (int f = 0; f < kConnections && out.error.empty(); ++f) {
        CorpusFile file;
        file.name = "corpus" + std::to_string(f) + ".bin";
        Bytes data = randomBytes(fileBytes, static_cast<unsigned>(f + 1));
        YEncPostOptions options;
        // Rounds up so that a remainder gets a part of its own: 25000000 bytes give (25000000 +
        // 749999) / 750000 = 34 parts, where plain division would give 33.
        options.parts = (fileBytes + kArticleBytes - 1) / kArticleBytes;
        options.name = file.name;
        options.headers = "";
        auto articles = yencPost(data, options);
        articles[0].erase(0, 1);
        for (size_t p = 0; p < articles.size(); ++p) {
            std::string id = file.name + ".p" + std::to_string(p + 1) + "@bench.test";
            if (!out.inn.postArticle(id, file.name, articles[p])) {
                // The break leaves only the loop over parts. The error now set ends the loop over
                // files too, and keeps the benchmarks from using the incomplete corpus.
                out.error = "posting failed";
                break;
            }
            file.ids.push_back(id);
        }
        file.size = data.size();
        // Taken from the data before encoding, so a later match covers the encoding, the transfer
        // and the decoding together.
        file.crc = Crc32::compute(data.data(), data.size());
        out.bytes += data.size();
        out.files.push_back(std::move(file));
    }
}

// Built once; destroyed at exit, which stops the INN it started.
Corpus& corpus() {
    static Corpus c;
    // The comma expression runs buildCorpus() inside the initializer of a static, so it happens
    // once, after c exists. Filling c by reference means the running server never has to be copied
    // or moved.
    static const bool built = (buildCorpus(c), true);
    (void)built;
    return c;
}

// Finds the line that starts with the field and turns its kB into units of 1024 kB: "VmRSS:
// 204800 kB" gives 200. The field must include the colon, since the number is read right after it;
// strtod skips the blanks and stops at the unit. An absent field gives 0.
double currentMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    return 0;
}

// The process's peak resident memory (VmHWM) in MB; resetPeak() starts it
// again from the current size, so building the corpus does not count.
void resetPeak() {
    // Writing 5 asks Linux to set VmHWM back to the current resident size. The temporary stream is
    // flushed and closed at the end of the statement, so the reset has happened on return.
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMegabytes() {
    return currentMegabytes("VmHWM:");
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Each of eight threads keeps one connection for the iteration and takes whole files from a shared
// counter, so a file is never split between connections. Folder, queue and verification fall in
// paused time; only connecting, downloading and closing are timed.
void BM_DownloadCorpus(benchmark::State& state) {
    Corpus& c = corpus();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    NBServer* server =
        nntptest::makeTestServer("127.0.0.1", c.inn.readerPort(), false, "reader", std::string("secret"));
    double cpu = 0;
    double completeSeconds = 0;
    double readySeconds = 0;
    double firstFileSeconds = 0;
    bool intact = true;
    resetPeak();
    // Read before the first iteration, so the peak minus this figure shows what the downloads
    // added.
    const double baseline = currentMegabytes("VmRSS:");
    for (auto _ : state) {
        state.PauseTiming();
        std::string folder = (std::filesystem::temp_directory_path() / "nb_bench_dl_XXXXXX").string();
        // mkdtemp replaces the X's in the string's own buffer, so folder holds the real name from
        // here on.
        if (!mkdtemp(folder.data())) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::string dbPath = folder + "/transfers.db";
        std::vector<std::shared_ptr<NBDownloadFile>> items;
        // The queue holds the same objects as items, in the list type that the database takes.
        NBTransfersDatabase::ItemList queue;
        for (const auto& f : c.files) {
            auto item = std::make_shared<NBDownloadFile>();
            item->setName(f.name);
            item->setPath(folder + "/");
            item->setBytesTotal(static_cast<int64_t>(f.size));
            std::vector<std::shared_ptr<NBFilePart>> parts;
            for (size_t p = 0; p < f.ids.size(); ++p)
                parts.push_back(std::make_shared<NBFilePart>(f.ids[p], static_cast<int64_t>(p),
                                                             static_cast<int32_t>(p + 1), 0));
            item->setParts(parts);
            items.push_back(item);
            queue.push_back(item);
        }
        // The files are in the database before a worker starts; the workers' operations open it
        // again by the same path.
        NBTransfersDatabase::databaseAtPath(dbPath)->insertDownloadFiles(queue);
        // CPU use is the difference between two readings placed right around the transfer, so
        // neither making the queue nor checking the files counts.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        // Taking the next index is a single atomic step, so no two workers get the same file.
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        // Each worker writes only the slot of its own number, and the slots are read after the
        // joins, so plain doubles need no lock.
        std::vector<double> readyAt(kConnections, 0);
        std::vector<double> doneAt(kConnections, 0);
        auto since = [&started] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        for (int w = 0; w < kConnections; ++w) {
            // w is captured by value because the loop goes on changing it; the rest is captured by
            // reference and outlives the threads, which are joined below.
            workers.emplace_back([&, w] {
                auto socket = NNTPSocket::socketForServer(server);
                // A worker that cannot connect just ends, and the others take its share. If none
                // connects, the files are missing and the check below fails.
                if (socket->connect() != NNTPErrNone)
                    return;
                readyAt[static_cast<size_t>(w)] = since();
                for (size_t i = next++; i < items.size(); i = next++) {
                    auto op = NBFileDownloadOperation::downloadOperationForFile(items[i]);
                    op->setDecoderFactory(NBBinaryDecoder::factory());
                    op->setDatabaseOpener([dbPath] { return NBTransfersDatabase::databaseAtPath(dbPath); });
                    // No queue runs this operation: it is called directly on the worker's thread,
                    // so its status is set to Running by hand first.
                    op->setStatus(NBNetworkOperationStatus::Running);
                    op->runWithSocket(socket);
                    // The item lives on until the files are checked, so its link to the finished
                    // operation is cleared before op goes.
                    items[i]->setOperation(nullptr);
                    // Zero means that no file is finished yet, so only the connection's first file
                    // sets the time.
                    if (doneAt[static_cast<size_t>(w)] == 0)
                        doneAt[static_cast<size_t>(w)] = since();
                }
                socket->quit();
            });
        }
        for (auto& w : workers)
            w.join();
        // Read after the joins, so it includes each worker's quit on its connection.
        completeSeconds += since();
        readySeconds += *std::max_element(readyAt.begin(), readyAt.end());
        firstFileSeconds += *std::min_element(doneAt.begin(), doneAt.end());
        state.PauseTiming();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        cpu += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
               seconds(before.ru_stime);
        for (size_t i = 0; i < items.size(); ++i) {
            std::ifstream in(items[i]->path(), std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), {});
            // Once false, intact stays false for the remaining iterations. A missing file reads as
            // empty and already fails on its size, before any CRC is computed.
            intact =
                intact && data.size() == c.files[i].size &&
                Crc32::compute(reinterpret_cast<const uint8_t*>(data.data()), data.size()) == c.files[i].crc;
        }
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        // The library stops the timer itself when the loop ends, so it has to be running again
        // here.
        state.ResumeTiming();
    }
    if (!intact)
        state.SkipWithError("downloaded files differ from the corpus");
    // Counts decoded bytes, so the throughput leaves out the yEnc and protocol overhead.
    state.SetBytesProcessed(static_cast<int64_t>(c.bytes) * state.iterations());
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters["cpu_s_per_run"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = peakMegabytes();
    state.counters["rss_before_MB"] = baseline;
    state.counters["files_complete_ms"] = completeSeconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["connections_ready_ms"] = readySeconds * 1000.0 / static_cast<double>(state.iterations());
    state.counters["first_file_ms"] = firstFileSeconds * 1000.0 / static_cast<double>(state.iterations());
}
// Real time is used because the work is done on other threads, which the main thread's CPU time
// would not show.
BENCHMARK(BM_DownloadCorpus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Whether every corpus file lies somewhere under folder at its full size.
bool everyFileComplete(const Corpus& c, const std::string& folder) {
    // A folder that does not exist yet sets ec and gives false, so polling can begin as soon as
    // the child is started. Files moved during the walk can spoil one look; the caller simply
    // looks again. Both name and full size must match, so a file still growing does not count.
    size_t found = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        for (const auto& f : c.files)
            if (it->path().filename() == f.name && it->file_size(ec) == f.size && !ec)
                ++found;
    }
    return found == c.files.size();
}

// The same corpus through NZBGet in standalone mode (8 connections, no
// post-processing), when NB_BENCH_NZBGET is set and nzbget is installed.
// Wall time is the benchmark's; CPU time and peak memory are nzbget's own.
void BM_NZBGetCorpus(benchmark::State& state) {
    Corpus& c = corpus();
    double completeSeconds = 0;
    // Only the presence of NB_BENCH_NZBGET is tested, so any value turns the comparison on.
    if (!c.error.empty() || !std::getenv("NB_BENCH_NZBGET") || access("/usr/bin/nzbget", X_OK) != 0) {
        state.SkipWithError("set NB_BENCH_NZBGET with nzbget installed to compare");
        return;
    }
    double cpu = 0;
    long peakKB = 0;
    bool intact = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::string folder = (std::filesystem::temp_directory_path() / "nb_bench_nzbget_XXXXXX").string();
        if (!mkdtemp(folder.data())) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::string nzb = folder + "/corpus.nzb";
        {
            // The block closes the stream, so the whole nzb is on disk before nzbget is started.
            std::ofstream out(nzb);
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                << "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
            for (const auto& f : c.files) {
                // The quotes round the name are written as entities because the subject is itself
                // a quoted attribute; a reader sees "corpus0.bin" yEnc (1/34).
                out << "<file poster=\"bench\" date=\"1\" subject=\"&quot;" << f.name << "&quot; yEnc (1/"
                    << f.ids.size() << ")\"><groups><group>" << nntptest::INNServer::kGroup
                    << "</group></groups><segments>\n";
                // Each segment states the nominal article size, the last one included. Numbers
                // start at 1, as in the message ids.
                for (size_t p = 0; p < f.ids.size(); ++p)
                    out << "<segment bytes=\"" << kArticleBytes << "\" number=\"" << p + 1 << "\">"
                        << f.ids[p] << "</segment>\n";
                out << "</segments></file>\n";
            }
            out << "</nzb>\n";
        }
        state.ResumeTiming();
        // The start falls inside the benchmark's own time, but files_complete_ms counts only from
        // the moment this call returns.
        pid_t child = benchsupport::startNZBGet(folder, c.inn.readerPort(), {"ParCheck=manual"}, nzb);
        // NZBGet takes most of a second to shut down after its last file:
        // the time that counts is when every file is complete in place.
        const auto started = std::chrono::steady_clock::now();
        bool complete = false;
        int status = 0;
        rusage usage{};
        while (!complete) {
            // WNOHANG makes this a poll that returns 0 while the child runs. If nzbget ends before
            // the files are seen complete, the loop stops with complete still false and the child
            // already reaped, and the check below decides.
            if (wait4(child, &status, WNOHANG, &usage) == child)
                break;
            complete = everyFileComplete(c, folder + "/dst");
            if (!complete)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        completeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        // Only in this case is the child still to be waited for. Reaping it in paused time keeps
        // its shutdown out of the wall time, yet fills usage with its CPU time and peak memory.
        if (complete)
            wait4(child, &status, 0, &usage);
        cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        // The largest peak of the iterations is kept, not a sum. Linux gives ru_maxrss in kB,
        // hence the division by 1024 later.
        peakKB = std::max(peakKB, usage.ru_maxrss);
        for (const auto& f : c.files) {
            // Where under dst the file ends up is nzbget's choice, so it is looked up by name. One
            // not found leaves the string empty, which counts as a failure.
            std::string found;
            std::error_code ec;
            for (auto& entry : std::filesystem::recursive_directory_iterator(folder + "/dst", ec))
                if (entry.path().filename() == f.name)
                    found = entry.path().string();
            std::ifstream in(found, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), {});
            intact = intact && !found.empty() && data.size() == f.size &&
                     Crc32::compute(reinterpret_cast<const uint8_t*>(data.data()), data.size()) == f.crc;
        }
        std::error_code ec;
        // Since intact never turns true again, the folders of later iterations are kept as well
        // once one has failed.
        if (intact)
            std::filesystem::remove_all(folder, ec);
        else
            std::fprintf(stderr, "nzbget output kept in %s\n", folder.c_str());
        state.ResumeTiming();
    }
    if (!intact)
        state.SkipWithError("nzbget's files differ from the corpus");
    state.SetBytesProcessed(static_cast<int64_t>(c.bytes) * state.iterations());
    state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
    state.counters["cpu_s_per_run"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = static_cast<double>(peakKB) / 1024.0;
    state.counters["files_complete_ms"] = completeSeconds * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NZBGetCorpus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
