// SPDX-License-Identifier: MIT
#include "LateReleaser.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What a job owns, noting the thread it is destroyed on.
struct Held {
    Held(int index, std::mutex& mutex, std::vector<int>& freed, std::vector<std::thread::id>& threads)
        : index(index), mutex(mutex), freed(freed), threads(threads) {}
    ~Held() {
        std::lock_guard lock(mutex);
        freed.push_back(index);
        threads.push_back(std::this_thread::get_id());
    }
    int index;
    std::mutex& mutex;
    std::vector<int>& freed;
    std::vector<std::thread::id>& threads;
};

struct Record {
    std::mutex mutex;
    std::vector<int> freed;
    std::vector<std::thread::id> threads;

    // A move-only job that lets go of a Held when it runs.
    auto job(int index) {
        return [held = std::make_unique<Held>(index, mutex, freed, threads)]() mutable { held.reset(); };
    }
    std::vector<int> freedSoFar() {
        std::lock_guard lock(mutex);
        return freed;
    }
};

std::vector<int> upTo(int count) {
    std::vector<int> all;
    for (int i = 0; i < count; ++i)
        all.push_back(i);
    return all;
}

} // namespace

TEST(LateReleaser, FreesInOrderOnItsOwnThreadWhileTheCallerGoesOn) {
    Record record;
    util::LateReleaser releaser;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    releaser.post([opened] { opened.wait(); });
    for (int i = 0; i < 40; ++i)
        releaser.post(record.job(i));
    // Every post returned while the first job still holds the thread.
    EXPECT_TRUE(record.freedSoFar().empty());
    gate.set_value();
    releaser.waitUntilIdle();
    EXPECT_EQ(record.freedSoFar(), upTo(40));
    for (const std::thread::id& thread : record.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
    // Waiting with nothing held returns at once, and the thread serves later posts.
    releaser.waitUntilIdle();
    releaser.post(record.job(40));
    releaser.waitUntilIdle();
    EXPECT_EQ(record.freedSoFar(), upTo(41));
}

TEST(LateReleaser, GoingAwayFreesWhatItStillHolds) {
    Record record;
    auto releaser = std::make_unique<util::LateReleaser>();
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    releaser->post([opened] { opened.wait(); });
    for (int i = 0; i < 25; ++i)
        releaser->post(record.job(i));
    std::thread opener([&gate] { gate.set_value(); });
    releaser.reset();
    opener.join();
    EXPECT_EQ(record.freedSoFar(), upTo(25));
}
