// SPDX-License-Identifier: MIT
#include "ReusedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

// Checks that ReusedThread runs a job on a thread other than the caller's, waits for it in join,
// and keeps the thread for later jobs. runAndJoin reports which thread ran the job; the id is a
// plain variable, and reading it is sound only because join comes first. Idle threads are shared
// by the whole process, so earlier tests can affect the counts seen by later ones.
std::thread::id runAndJoin(std::atomic<int>& ran) {
    std::thread::id id;
    util::ReusedThread thread([&] {
        id = std::this_thread::get_id();
        ++ran;
    });
    thread.join();
    return id;
}

} // namespace

TEST(ReusedThreadTests, JoinWaitsForTheJobAndTheNextJobReusesItsThread) {
    std::atomic<int> ran{0};
    const std::thread::id first = runAndJoin(ran);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_NE(first, std::this_thread::get_id());
    // The thread just handed back is the next one taken.
    EXPECT_EQ(runAndJoin(ran), first);
    EXPECT_EQ(ran.load(), 2);

    // What the job owned is gone once join returns.
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    {
        // The job now holds the only reference to the value. There is no call to join, so leaving
        // the block must itself wait for the job and destroy it.
        util::ReusedThread thread([owned = std::move(owned)] { EXPECT_EQ(*owned, 7); });
    }
    EXPECT_TRUE(watch.expired());
}

TEST(ReusedThreadTests, JobsRunAtOnceOnThreadsOfTheirOwn) {
    // Each job waits for the others to start: only threads of their own
    // running at once let them all finish.
    constexpr int kJobs = 4;
    std::atomic<int> started{0};
    std::vector<std::thread::id> ids(kJobs);
    std::vector<std::optional<util::ReusedThread>> threads(kJobs);
    // The index is captured by value because the loop changes it while the jobs run.
    for (int i = 0; i < kJobs; ++i)
        threads[i].emplace([&, i] {
            ids[i] = std::this_thread::get_id();
            ++started;
            // The deadline keeps the test from hanging if jobs run one after another; the check
            // for distinct ids then fails instead.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (started.load() < kJobs && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        });
    for (auto& thread : threads)
        thread->join();
    EXPECT_EQ(started.load(), kJobs);
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), size_t(kJobs));
    // Threads left idle by earlier tests may add to the count, so this is a lower bound.
    EXPECT_GE(util::ReusedThread::idleCount(), size_t(kJobs));
}

TEST(ReusedThreadTests, KeepsNoMoreThanItsIdleLimit) {
    const size_t many = util::ReusedThread::kMaxIdle + 4;
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::vector<std::optional<util::ReusedThread>> threads(many);
    // Every job blocks until the promise is set, so no thread comes free for reuse and more than
    // the limit exist at once.
    for (auto& thread : threads)
        thread.emplace([released] { released.wait(); });
    go.set_value();
    for (auto& thread : threads)
        thread->join();
    EXPECT_EQ(util::ReusedThread::idleCount(), util::ReusedThread::kMaxIdle);
}
