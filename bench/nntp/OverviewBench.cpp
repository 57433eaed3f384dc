// SPDX-License-Identifier: MIT
// Overview lines through the real parser and part-counter analysis, and a
// whole header load from a loopback server into a header database.
#include "SyntheticSubjects.h"
#include "BenchEngine.h"
#include "FakeNNTPServer.h"
#include "NBEngine.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBOverviewParser.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "SubjectAnalysis.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two benchmarks share one generator of made-up overview lines. The first keeps a million of them
// in memory and times parsing plus subject analysis alone. The second joins its lines into one
// CRLF-separated body, hands that to a loopback server and times only the operation's run, while
// group, socket and checks are handled with the clock paused. The engine is created on a temporary
// folder before the database is used, and is let go before that folder is deleted.
constexpr int64_t kLines = 1000000;

std::string syntheticLine(int64_t n) {
    const std::string subject = syntheticSubject(n);
    return std::to_string(n) + "\t" + subject + "\tPoster " + std::to_string(n % 500) + " <p" +
           std::to_string(n % 500) + "@example.test>\tMon, 5 Jan 2009 14:03:27 +0100\t<m" +
           std::to_string(n) + "@example.test>\t<m" + std::to_string(n - 1) + "@example.test>\t" +
           std::to_string(400000 + n % 1000) + "\t3100\tXref: news.example alt.test:" + std::to_string(n);
}

void BM_ParseOverviewLines(benchmark::State& state) {
    std::vector<std::string> lines;
    lines.reserve(kLines);
    for (int64_t n = 1; n <= kLines; ++n)
        lines.push_back(syntheticLine(n));
    NBOverviewParser parser(NNTPSocket::defaultOverviewFormat());
    std::string work;
    for (auto _ : state) {
        int64_t files = 0;
        for (const auto& line : lines) {
            // parse gets a writable pointer, so it works on a copy and the stored lines stay as
            // built. The copy counts in the measured time.
            work = line;
            NBOverviewParser::Fields fields;
            parser.parse(work.data(), static_cast<int32_t>(work.size()), fields);
            // Without a subject the analysis is not run, as there would be nothing to dereference.
            if (fields.subject && nbnntp::analyzeSubject(*fields.subject, fields.size))
                ++files;
        }
        benchmark::DoNotOptimize(files);
    }
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(kLines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseOverviewLines)->Unit(benchmark::kMillisecond)->Iterations(1);

// Parsed and stored: a header load from an in-process loopback server.
void BM_HeaderLoadLoopback(benchmark::State& state) {
    const int64_t count = state.range(0);
    // mkdtemp fills in the six X's in place, so this has to be a writable array, read only after
    // the call.
    char pattern[] = "/tmp/nb-bench-overview-XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern;
    auto engine = benchEngineInFolder(folder);
    std::string body;
    for (int64_t n = 1; n <= count; ++n)
        body += syntheticLine(n) + "\r\n";
    nntptest::FakeNNTPServer fake(nntptest::FakeNNTPServer::overview("alt.test", count, std::move(body)));
    NBServer* server = NBServer::server();
    server->setAddress("127.0.0.1");
    server->setPort(fake.port());
    {
        auto db = NBNewsgroupDatabase::database();
        db->insertServer(server);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto group = NBNewsgroup::newsgroup();
        group->setName("alt.test" + std::to_string(state.iterations()));
        group->setServer(server);
        {
            auto db = NBNewsgroupDatabase::database();
            db->insertNewsgroups({group});
        }
        auto socket = NNTPSocket::socketForServer(server);
        socket->connect();
        auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
            group, platform::ISOLatin1StringEncoding);
        op->setNewLoadCount(static_cast<uint64_t>(count));
        engine->door().watchOperation(op); // as in the application: the door hears the counts
        op->setStatus(NBNetworkOperationStatus::Running);
        state.ResumeTiming();
        op->runWithSocket(socket);
        state.PauseTiming();
        // The rate below assumes count lines per iteration, so a load that fell short would
        // otherwise report too high a speed.
        if (op->loadingCount() != count)
            state.SkipWithError("not every line was loaded");
        socket->close();
        state.ResumeTiming();
    }
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(count) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    engine.reset();
    std::filesystem::remove_all(folder);
}
// Real time makes the rate include waiting on the socket and work on other threads, which this
// thread's CPU time would miss.
BENCHMARK(BM_HeaderLoadLoopback)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
