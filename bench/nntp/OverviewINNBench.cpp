// SPDX-License-Identifier: MIT
// A header load end to end: a private INN filled with synthetic articles
// (NB_BENCH_OVERVIEW_INN_ARTICLES, 100,000 by default) through rnews
// batches, loaded from a standalone nnrpd on loopback into a fresh header
// database, or its older half into a database holding the newer half.
// Reports overview lines parsed and stored per second, the CPU time of a
// load and of the whole machine during it (nnrpd's included); beside it,
// two floors: nnrpd's replies read and counted, and SQLite alone making the
// load's changes to its header database. The tail_ counters split the time
// after the last bytes arrived into the load's finishing steps. Needs root
// and INN (it skips otherwise).
#include "SyntheticSubjects.h"
#include "ChangeReplay.h"
#include "BenchEngine.h"
#include "INNServer.h"
#include "LateReleaser.h"
#include "LocalizedStrings.h"
#include "NBEngine.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBMessageOverviewClient.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int64_t kBatchArticles = 10000;

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds every process of the machine used so far (nnrpd's
// included), from the kernel's counters: a load runs four busy threads, the
// server and our three, and on a machine with fewer cores than that their
// sum bounds the wall time.
double machineCPUSeconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu")
        return 0;
    return (user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// 5,000 posters, picked by a multiplicative hash of the article's number: a
// load meets posters for the first time all through, as in a busy group.
int64_t posterOf(int64_t n) {
    return static_cast<int64_t>((static_cast<uint64_t>(n) * 2654435761u) % (uint64_t(1) << 32) % 5000);
}

std::string syntheticArticle(int64_t n, const std::string& date) {
    const std::string subject = syntheticSubject(n);
    const std::string poster = std::to_string(posterOf(n));
    std::string article = "Path: bench\nFrom: Poster " + poster + " <p" + poster +
                          "@example.test>\nNewsgroups: " + nntptest::INNServer::kGroup +
                          "\nSubject: " + subject + "\nMessage-ID: <m" + std::to_string(n) +
                          "@bench.test>\nDate: " + date + "\n";
    if (n > 1)
        article += "References: <m" + std::to_string(n - 1) + "@bench.test>\n";
    article += "\nbody " + std::to_string(n) + "\n";
    return article;
}

// When a load's last steps happened, seen from outside by a watcher that
// looks at it every half millisecond: the last bytes read, the last
// line parsed, and the status texts of the finishing steps. Milliseconds
// summed over the loads watched; a step not seen adds nothing.
struct TailTimes {
    double lastBytesToParsed = 0; // the parser catching up with the reader
    double parsedToThreading = 0; // batches still queued stored, ranges, files
    double threading = 0;         // the threading pass
    double groupingToEnd = 0;     // grouping files, statistics, closing
    double lastBytesToEnd = 0;    // everything after the last bytes
};

class TailWatcher {
public:
    using Clock = std::chrono::steady_clock;

    TailWatcher(const NBNewsgroupHeaderLoadOperation& op, const NNTPSocket& socket, int64_t lines)
        : m_thread([this, &op, &socket, lines] { watch(op, socket, lines); }) {}
    TailWatcher(const TailWatcher&) = delete;
    TailWatcher& operator=(const TailWatcher&) = delete;
    ~TailWatcher() { stop(); }

    // Called right after the load returned: adds its steps to `times`.
    void finish(TailTimes& times) {
        const Clock::time_point end = Clock::now();
        stop();
        auto ms = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        const Clock::time_point none{};
        if (m_lastBytes != none && m_parsed != none)
            times.lastBytesToParsed += ms(m_lastBytes, m_parsed);
        if (m_parsed != none && m_threading != none)
            times.parsedToThreading += ms(m_parsed, m_threading);
        if (m_threading != none)
            times.threading += ms(m_threading, m_grouping != none ? m_grouping : end);
        if (m_grouping != none)
            times.groupingToEnd += ms(m_grouping, end);
        if (m_lastBytes != none)
            times.lastBytesToEnd += ms(m_lastBytes, end);
    }

private:
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    void watch(const NBNewsgroupHeaderLoadOperation& op, const NNTPSocket& socket, int64_t lines) {
        const std::string threading = platform::localizedString("Threading messages...");
        const std::string grouping = platform::localizedString("Grouping files...");
        int64_t bytes = socket.bytesReceived();
        while (!m_stop.load()) {
            const Clock::time_point now = Clock::now();
            if (const int64_t seen = socket.bytesReceived(); seen != bytes) {
                bytes = seen;
                m_lastBytes = now;
            }
            if (m_parsed == Clock::time_point{} && static_cast<int64_t>(op.currentCount()) >= lines)
                m_parsed = now;
            if (m_parsed != Clock::time_point{} && m_grouping == Clock::time_point{}) {
                const std::string text = op.statusText();
                if (m_threading == Clock::time_point{} && text == threading)
                    m_threading = now;
                else if (m_threading != Clock::time_point{} && text == grouping)
                    m_grouping = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    Clock::time_point m_lastBytes{}, m_parsed{}, m_threading{}, m_grouping{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Fill {
    nntptest::INNServer inn;
    NBServer* server = nullptr;
    int64_t articles = 0;
    std::string error;
};

// rnews batches of kBatchArticles, fed to innd as the news user.
void fillInn(Fill& out) {
    // nnrpd looks up every article in the spool before listing its overview
    // line by default, which halves what it serves here and hides the
    // client's own time; NB_BENCH_INN_CHECK_ARTICLES=1 measures that set-up.
    const char* check = std::getenv("NB_BENCH_INN_CHECK_ARTICLES");
    out.inn.setReadersCheckArticles(check && std::string(check) == "1");
    if (auto why = out.inn.start(); !why.empty()) {
        out.error = why;
        return;
    }
    const char* env = std::getenv("NB_BENCH_OVERVIEW_INN_ARTICLES");
    out.articles = env ? std::strtoll(env, nullptr, 10) : 100000;
    const std::time_t when = std::time(nullptr) - 3600;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    const std::string batchPath = out.inn.folder() + "/spool/tmp/bench.batch";
    for (int64_t first = 1; first <= out.articles; first += kBatchArticles) {
        {
            std::ofstream batch(batchPath, std::ios::binary | std::ios::trunc);
            for (int64_t n = first; n < first + kBatchArticles && n <= out.articles; ++n) {
                const std::string article = syntheticArticle(n, date);
                batch << "#! rnews " << article.size() << "\n" << article;
            }
            if (!batch) {
                out.error = "could not write the rnews batch";
                return;
            }
        }
        const std::string command = "chown news:news '" + batchPath +
                                    "' && su news -s /bin/sh -c 'INNCONF=" + out.inn.folder() +
                                    "/etc/inn.conf /usr/lib/news/bin/rnews -N < " + batchPath + "' >>'" +
                                    out.inn.folder() + "/rnews.log' 2>&1";
        if (std::system(command.c_str()) != 0) {
            out.error = "rnews failed, see " + out.inn.folder() + "/rnews.log";
            return;
        }
    }
    out.server = nntptest::makeTestServer("127.0.0.1", out.inn.readerPort(), false, "reader", "secret");
}

// Filled once; destroyed at exit, which stops the INN it started.
Fill& filled() {
    static Fill f;
    static const bool done = (fillInn(f), true);
    (void)done;
    return f;
}

// One load of every article into a fresh header database under `folder`.
// requestLength: article numbers per XOVER (0: the whole range in one);
// parsesWhileReading: lines parsed and stored on a second thread of the load.
// `running` is called right before the load starts and `ran` right after it
// returns; the rest is set-up and clearing up. `releaseWait` grows by the
// wait for the load's leftovers to be freed. olderHalf: the newer half is
// loaded first, before `running`, and the load is of the older half. An
// empty answer: every article was loaded.
std::string loadOnce(const Fill& f, const std::string& folder, int64_t requestLength, bool parsesWhileReading,
                     const std::function<void()>& running, const std::function<void()>& ran,
                     double& releaseWait, bool olderHalf = false, TailTimes* tail = nullptr) {
    auto engine = benchEngineInFolder(folder);
    auto group = NBNewsgroup::newsgroup();
    group->setName(nntptest::INNServer::kGroup);
    group->setServer(f.server);
    {
        auto db = NBNewsgroupDatabase::database();
        db->insertServer(f.server);
        db->insertNewsgroups({group});
    }
    auto socket = NNTPSocket::socketForServer(f.server);
    socket->setSocketTimeout(60);
    socket->setOverviewRequestLength(requestLength);
    if (socket->connect() != NNTPErrNone)
        return "could not connect to nnrpd";
    const int64_t newer = olderHalf ? f.articles / 2 : 0;
    if (olderHalf) {
        auto first = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
            group, platform::ISOLatin1StringEncoding);
        first->setNewLoadCount(static_cast<uint64_t>(newer));
        first->setParsesWhileReading(parsesWhileReading);
        first->setStatus(NBNetworkOperationStatus::Running);
        first->runWithSocket(socket);
        if (first->operationStatus() != NBNetworkOperationStatus::Finished || first->loadingCount() != newer)
            return "the newer half was not loaded";
        util::LateReleaser::shared().waitUntilIdle();
    }
    auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
        group, platform::ISOLatin1StringEncoding);
    if (olderHalf)
        op->setTotalLoadCount(static_cast<uint64_t>(f.articles - newer));
    else
        op->setNewLoadCount(static_cast<uint64_t>(f.articles));
    op->setParsesWhileReading(parsesWhileReading);
    op->setStatus(NBNetworkOperationStatus::Running);
    running();
    std::optional<TailWatcher> watcher;
    if (tail)
        watcher.emplace(*op, *socket, f.articles - newer);
    op->runWithSocket(socket);
    if (watcher)
        watcher->finish(*tail);
    ran();
    const bool whole = op->operationStatus() == NBNetworkOperationStatus::Finished &&
                       op->loadingCount() == f.articles - newer;
    // What the load left behind is freed on the releaser's thread after it
    // finished: waited for here, so each load starts alike.
    const auto waitStart = std::chrono::steady_clock::now();
    util::LateReleaser::shared().waitUntilIdle();
    releaseWait += std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
    socket->quit();
    return whole ? std::string() : "not every article was loaded";
}

std::string temporaryFolder() {
    char pattern[] = "/tmp/nb-bench-overview-inn-XXXXXX";
    return mkdtemp(pattern) ? std::string(pattern) : std::string();
}

void headerLoadFromNnrpd(benchmark::State& state, int64_t requestLength, bool parsesWhileReading,
                         bool olderHalf) {
    Fill& f = filled();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    int64_t lines = 0;
    double cpu = 0;
    double releaseWait = 0;
    double machineCPU = 0;
    TailTimes tail;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = temporaryFolder();
        if (folder.empty()) {
            state.SkipWithError("no temporary folder");
            return;
        }
        rusage before{};
        double machineBefore = 0;
        const std::string error = loadOnce(
            f, folder, requestLength, parsesWhileReading,
            [&] {
                getrusage(RUSAGE_SELF, &before);
                machineBefore = machineCPUSeconds();
                state.ResumeTiming();
            },
            [&] {
                state.PauseTiming();
                machineCPU += machineCPUSeconds() - machineBefore;
                rusage after{};
                getrusage(RUSAGE_SELF, &after);
                cpu += cpuSeconds(after) - cpuSeconds(before);
            },
            releaseWait, olderHalf, &tail);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        state.ResumeTiming();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        lines += olderHalf ? f.articles - f.articles / 2 : f.articles;
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["articles"] = static_cast<double>(f.articles);
    state.counters["cpu_s_per_load"] = cpu / static_cast<double>(state.iterations());
    state.counters["machine_cpu_s_per_load"] = machineCPU / static_cast<double>(state.iterations());
    state.counters["release_wait_ms"] = releaseWait * 1000 / static_cast<double>(state.iterations());
    const double runs = static_cast<double>(state.iterations());
    state.counters["tail_ms"] = tail.lastBytesToEnd / runs;
    state.counters["tail_parse_ms"] = tail.lastBytesToParsed / runs;
    state.counters["tail_store_files_ms"] = tail.parsedToThreading / runs;
    state.counters["tail_thread_ms"] = tail.threading / runs;
    state.counters["tail_group_analyze_ms"] = tail.groupingToEnd / runs;
}

// The arguments: article numbers per XOVER (0 asks for the whole range in
// one, as loads did before requests were pipelined); 1 when lines are
// parsed and stored on a second thread while the connection is read, 0 when
// the reading thread does it all as before (compared in the same run,
// alternated); 1 when the load is of the older half, into a database that
// holds the newer half (its posters, the child of its first article).
void BM_HeaderLoadFromNnrpd(benchmark::State& state) {
    headerLoadFromNnrpd(state, state.range(0), state.range(1) != 0, state.range(2) != 0);
}
BENCHMARK(BM_HeaderLoadFromNnrpd)
    ->Args({NNTPSocket::kOverviewRequestLength, 1, 0})
    ->Args({NNTPSocket::kOverviewRequestLength, 0, 0})
    ->Args({NNTPSocket::kOverviewRequestLength, 1, 1})
    ->Args({NNTPSocket::kOverviewRequestLength, 0, 1})
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The fair floor of a load's storing: SQLite alone making the changes one
// load made to its header database, each transaction folded to the least
// that leaves the same rows (ChangeReplay.h), on one connection as the load
// had, and then "ANALYZE;" as the load ends with it. Reports the whole
// (floor_ms), and the part that has to wait for the last line (tail_ms): the
// transactions after the last one that stored messages (the load's finishing
// steps) and the ANALYZE. Requests of the default length, parsed on a second
// thread, as loads run.
floors::ChangeRecorder* recording = nullptr;
std::string recordedPath;

// Attaches `recording` to each new connection to the group's header database.
int attachRecorder(sqlite3* db, const char**, const sqlite3_api_routines*) {
    const char* name = sqlite3_db_filename(db, "main");
    const std::string suffix = std::string("/") + nntptest::INNServer::kGroup + ".db";
    if (recording && name && std::string_view(name).ends_with(suffix)) {
        recordedPath = name;
        recording->attach(db);
    }
    return SQLITE_OK;
}

void BM_HeaderLoadReplayFloor(benchmark::State& state) {
    Fill& f = filled();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::string folder = temporaryFolder();
    if (folder.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    floors::ChangeRecorder recorded;
    recording = &recorded;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attachRecorder));
    double unused = 0;
    const std::string error = loadOnce(
        f, folder + "/ours", NNTPSocket::kOverviewRequestLength, true, [] {}, [] {}, unused);
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&attachRecorder));
    recording = nullptr;
    floors::FloorSetup setup;
    if (!error.empty() || recordedPath.empty() || !floors::readFloorSetup(recordedPath, setup)) {
        state.SkipWithError(error.empty() ? "cannot record the load" : error.c_str());
        return;
    }
    // The load's finishing steps: the transactions after its last messages.
    const int messages = recorded.tableIndex("messages");
    size_t finishing = 0;
    for (size_t i = 0; i < recorded.transactions.size(); ++i)
        for (const floors::FoldedChange& change : recorded.transactions[i].changes)
            if (change.table == messages && change.kind == floors::FoldedChange::Insert)
                finishing = i + 1;
    double floorSeconds = 0, tailSeconds = 0, analyzeSeconds = 0;
    floors::ReplayCounts counts;
    bool compared = false;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = folder + "/replay.db";
        std::filesystem::remove(path);
        counts = {};
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!floors::replayFloor(path, setup, recorded, counts, {"ANALYZE;"})) {
            state.SkipWithError(("the replay could not store its rows: " + counts.error).c_str());
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        state.PauseTiming();
        floorSeconds += std::chrono::duration<double>(end - start).count();
        analyzeSeconds += counts.finallySeconds;
        tailSeconds += counts.finallySeconds;
        for (size_t i = finishing; i < counts.seconds.size(); ++i)
            tailSeconds += counts.seconds[i];
        // A replay that left other rows than the load's would measure something else.
        if (!compared) {
            compared = true;
            for (const std::string& table : recorded.tables)
                if (!floors::sameRows(recordedPath, path, table)) {
                    state.SkipWithError(("the replay left other rows than the load in " + table).c_str());
                    return;
                }
        }
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floorSeconds * 1000 / runs;
    state.counters["tail_ms"] = tailSeconds * 1000 / runs;
    state.counters["analyze_ms"] = analyzeSeconds * 1000 / runs;
    state.counters["transactions"] = static_cast<double>(counts.transactions);
    state.counters["finishing_transactions"] =
        static_cast<double>(counts.transactions) - static_cast<double>(finishing);
    state.counters["rows_inserted"] = static_cast<double>(counts.inserted);
    state.counters["older_rows_updated"] = static_cast<double>(counts.updated);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_HeaderLoadReplayFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor under the loads above: the same XOVER replies read and counted,
// nothing parsed or stored (the server building its replies, and the reading).
class LineCounter : public NBMessageOverviewClient {
public:
    void socketDidReceiveMessageOverview(NNTPSocket&, const char*, int32_t) override { ++lines; }
    int64_t lines = 0;
};

void BM_OverviewLinesFromNnrpd(benchmark::State& state) {
    Fill& f = filled();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    int64_t lines = 0;
    double machineCPU = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto group = NBNewsgroup::newsgroup();
        group->setName(nntptest::INNServer::kGroup);
        group->setServer(f.server);
        auto socket = NNTPSocket::socketForServer(f.server);
        socket->setSocketTimeout(60);
        socket->setOverviewRequestLength(state.range(0));
        if (socket->connect() != NNTPErrNone || socket->selectNewsgroup(group) != NNTPErrNone) {
            state.SkipWithError("could not select the group on nnrpd");
            return;
        }
        LineCounter counter;
        const double machineBefore = machineCPUSeconds();
        state.ResumeTiming();
        const NNTPErr result = socket->getMessageOverviewsFromIndex(1, f.articles, counter);
        state.PauseTiming();
        machineCPU += machineCPUSeconds() - machineBefore;
        socket->quit();
        state.ResumeTiming();
        if (result != NNTPErrNone || counter.lines != f.articles) {
            state.SkipWithError("not every overview line arrived");
            return;
        }
        lines += counter.lines;
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    state.counters["machine_cpu_s"] = machineCPU / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverviewLinesFromNnrpd)
    ->Arg(NNTPSocket::kOverviewRequestLength)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
