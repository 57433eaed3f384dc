// SPDX-License-Identifier: MIT
// Time until the item list has its identifiers for 1,000,000 messages spread
// over 10 newsgroups, sorted by date and by name.
#include "NBMessageDatabase.h"
#include "NBMultigroupDatabase.h"
#include "NBNewsgroup.h"

#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(BM_FirstBatch, date, "date")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FirstBatch, name, "name")->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
