// SPDX-License-Identifier: MIT
// Time until the item list has its identifiers for 1,000,000 messages spread
// over 10 newsgroups, sorted by date and by name: the joint query (all rows
// at once), and the streamed form (its first 100 rows, and all of them).
// Times are wall-clock; CPU is that of every thread of the process (the
// streamed form reads each newsgroup on threads of its own).
#include "NBMessageDatabase.h"
#include "NBMultigroupDatabase.h"
#include "NBMultigroupItemStream.h"
#include "NBNewsgroup.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int kGroups = 10;
constexpr int kPerGroup = 100000;

struct Fixture {
    std::filesystem::path folder;
    NBMultigroupDatabase::Databases databases;
    Fixture() {
        folder =
            std::filesystem::temp_directory_path() / ("nb_bench_itemquery_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kGroups; ++i) {
            auto g = NBNewsgroup::newsgroup();
            g->setName("alt.bench." + std::to_string(i));
            g->setLastOpened(1.0e9);
            std::shared_ptr<NBMessageDatabase> db =
                NBMessageDatabase::databaseAtPath((folder / (g->name() + ".db")).string(), g, false);
            g->setLastLoadedMessageRowid(kPerGroup - 1000);
            db->execQueryWithFormat(
                "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < %d) "
                "INSERT INTO messages (rowid, subject, postdate, messageid, parent, thread, deleted, size) "
                "SELECT k, 'Subject ' || ((k * 7919) %% 100000), 1.0e9 - 100000 + k + %d, "
                "'<' || k || '.' || %d || '@bench>', 0, 0, 0, k FROM n;",
                kPerGroup, i, i);
            databases.emplace_back(g, db);
        }
    }
    ~Fixture() {
        databases.clear();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FirstBatch(benchmark::State& state, const char* key) {
    Fixture& f = fixture();
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(f.databases);
    for (auto _ : state) {
        auto items = joint->items(true, false, true, false, false, true, {{key, false}}, nullptr, nullptr);
        benchmark::DoNotOptimize(items);
        state.counters["items"] = double(items ? items->size() : 0);
    }
}

BENCHMARK_CAPTURE(BM_FirstBatch, date, "date")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstBatch, name, "name")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The first 100 rows of the streamed form (what the list shows first).
void BM_StreamFirst100(benchmark::State& state, const char* key, bool ascending) {
    Fixture& f = fixture();
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(f.databases);
    for (auto _ : state) {
        auto stream = joint->itemStream(true, false, true, false, false, true, {{key, ascending}}, nullptr);
        auto batch = stream->nextBatch(100);
        benchmark::DoNotOptimize(batch);
        state.counters["items"] = double(batch.items.size());
        // Stopping the sorts still running in the background is not part of it.
        state.PauseTiming();
        auto stopping = std::chrono::steady_clock::now();
        stream.reset();
        state.counters["destroy_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopping).count();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_StreamFirst100, date_down, "date", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamFirst100, name_down, "name", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Every row of the streamed form in batches of 1,000; first_100_ms is when the first 100 had come.
void BM_StreamAll(benchmark::State& state, const char* key, bool ascending) {
    Fixture& f = fixture();
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(f.databases);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto stream = joint->itemStream(true, false, true, false, false, true, {{key, ascending}}, nullptr);
        size_t count = stream->nextBatch(100).items.size();
        state.counters["first_100_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        while (stream->state() == NBMultigroupItemStream::State::Reading)
            count += stream->nextBatch(1000).items.size();
        state.counters["items"] = double(count);
    }
}
BENCHMARK_CAPTURE(BM_StreamAll, date_down, "date", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamAll, name_down, "name", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace
