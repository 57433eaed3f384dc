// SPDX-License-Identifier: MIT
#include "PAR2ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Checks that the pool's parallelFor runs each index exactly once while other tasks are queued,
// that it keeps to the same few threads over many batches, and that one stuck piece does not stop
// the rest. The calling thread counts as one of the pool's threads.
TEST(PAR2ThreadPoolTests, ParallelForCoversEveryIndexOnceBesideQueuedTasks) {
    for (unsigned threads : {1u, 2u, 8u}) {
        PAR2ThreadPool pool(threads);
        EXPECT_EQ(pool.threadCount(), threads);
        for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
            std::atomic<int> background{0};
            for (int i = 0; i < 50; ++i)
                pool.submit([&background] { background.fetch_add(1); });
            std::vector<std::atomic<int>> hits(count);
            pool.parallelFor(count, threads * 4, [&hits](size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i)
                    hits[i].fetch_add(1);
            });
            // Read before wait is called, so parallelFor itself must not return until its own
            // indices are done; wait is for the submitted tasks.
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[i].load(), 1) << i;
            pool.wait();
            EXPECT_EQ(background.load(), 50);
        }
    }
}

TEST(PAR2ThreadPoolTests, WorkersAreStartedOnceAndReused) {
    PAR2ThreadPool pool(4);
    std::mutex lock;
    std::set<std::thread::id> seen;
    for (int batch = 0; batch < 20; ++batch) {
        pool.parallelFor(64, 16, [&](size_t, size_t) {
            std::lock_guard<std::mutex> guard(lock);
            seen.insert(std::this_thread::get_id());
        });
    }
    // The caller and at most three workers, however many batches ran.
    EXPECT_LE(seen.size(), 4u);
}

// A thread held up in one piece (as the system may hold back a worker) leaves
// every other piece to the threads that are free.
TEST(PAR2ThreadPoolTests, AHeldUpPieceLeavesTheOthersToFreeThreads) {
    PAR2ThreadPool pool(4);
    std::mutex lock;
    std::condition_variable othersDone;
    size_t done = 0;
    bool sawAllWhileHeld = false;
    pool.parallelFor(64, 64, [&](size_t begin, size_t end) {
        std::unique_lock<std::mutex> guard(lock);
        if (begin == 0) {
            // Waiting releases the lock, which lets the other pieces count themselves. With 64
            // indices in 64 pieces, index 0 is alone and the others add up to 63. The time limit
            // turns a pool that hangs here into a failed test.
            sawAllWhileHeld =
                othersDone.wait_for(guard, std::chrono::seconds(20), [&] { return done == 63; });
            return;
        }
        done += end - begin;
        othersDone.notify_all();
    });
    EXPECT_TRUE(sawAllWhileHeld);
    EXPECT_EQ(done, 63U);
}
