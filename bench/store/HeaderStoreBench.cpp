// SPDX-License-Identifier: MIT
// Storing overview headers: 1,000,000 synthetic messages with posters,
// References and "Re:" subjects, stored the way header loads do (loads of
// 50,000 in batches of 1,000, each load on its own connection and threaded
// at its end). Reports messages per second, the file's size and the
// resident memory after the first and the last load.
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string messageId(int64_t n) {
    return "<part" + std::to_string(n) + ".x" + std::to_string(n * 7919 % 100003) + "@news.example.com>";
}

void BM_StoreHeaders(benchmark::State& state) {
    const int64_t total = state.range(0);
    constexpr int64_t kLoad = 50000;
    constexpr int64_t kBatch = 1000;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nb_bench_headers_" + std::to_string(::getpid()));
    double firstLoadMemory = 0, lastLoadMemory = 0;
    double storing = 0, threading = 0;
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };
    uintmax_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto group = NBNewsgroup::newsgroup();
        group->setName("alt.binaries.bench");
        const std::string path = (folder / "bench.db").string();
        std::mt19937_64 random(42);
        state.ResumeTiming();

        for (int64_t loadStart = 1; loadStart <= total; loadStart += kLoad) {
            auto db = NBMessageDatabase::databaseAtPath(path, group, false);
            if (!db) {
                state.SkipWithError("cannot open the header database");
                return;
            }
            const int64_t loadEnd = std::min(total, loadStart + kLoad - 1);
            for (int64_t batchStart = loadStart; batchStart <= loadEnd; batchStart += kBatch) {
                const int64_t batchEnd = std::min(loadEnd, batchStart + kBatch - 1);
                std::vector<NBRef<NBPoster>> newPosters;
                std::unordered_set<NBPoster*> seen;
                std::vector<NBRef<NBMessage>> messages;
                messages.reserve(size_t(batchEnd - batchStart + 1));
                for (int64_t n = batchStart; n <= batchEnd; ++n) {
                    const uint64_t r = random();
                    const int64_t topic = int64_t(r % 20000);
                    auto poster = db->posterNamed("Poster " + std::to_string(r % 5000) + " <p" +
                                                  std::to_string(r % 5000) + "@example.com>");
                    if (poster->rowid() == 0 && seen.insert(poster.get()).second)
                        newPosters.push_back(poster);
                    auto m = NBMessage::messageWithMessageID(messageId(n));
                    m->setIndex(n + 3000000000LL);
                    m->setPosterid(poster->objectid());
                    m->setPostDate(1.7e9 + double(n));
                    m->setSizeBytes(int64_t(2000 + r % 5000));
                    const int kind = int((r >> 20) % 10);
                    if (kind < 4 && n > 1) {
                        // A reply to an earlier article, stored in this or an earlier load.
                        const int64_t parent = 1 + int64_t((r >> 32) % uint64_t(n - 1));
                        m->setSubject("Re: topic " + std::to_string(topic));
                        m->setReferences({messageId(parent / 2 + 1), messageId(parent)});
                    } else if (kind == 4) {
                        m->setSubject("Re: topic " + std::to_string(topic)); // subject threading only
                    } else {
                        m->setSubject("topic " + std::to_string(topic));
                    }
                    messages.push_back(std::move(m));
                }
                const auto start = Clock::now();
                db->insertPosters(newPosters);
                db->insertMessages(messages);
                storing += seconds(start);
            }
            const auto start = Clock::now();
            db->threadLoadedMessages();
            threading += seconds(start);
            db->close();
            if (loadStart == 1)
                firstLoadMemory = residentMegabytes();
        }
        lastLoadMemory = residentMegabytes();
        state.PauseTiming();
        size = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(total) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["storing_s"] = storing;
    state.counters["threading_s"] = threading;
    state.counters["db_MB"] = double(size) / (1024.0 * 1024.0);
    state.counters["rss_after_first_load_MB"] = firstLoadMemory;
    state.counters["rss_after_last_load_MB"] = lastLoadMemory;
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_StoreHeaders)->Arg(1000000)->Arg(200000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
