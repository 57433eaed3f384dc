// SPDX-License-Identifier: MIT
#include "MainThreadProxy.h"
#include "ManualClock.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using platform::MainThreadProxy;
using platform::ManualClock;
using platform::RunLoop;

namespace {

// Checks how calls handed to a loop from other threads reach the one thread that drives it. The
// tests post through a proxy, then run the loop by hand with runUntil or processDue, so a posted
// call has no effect until the test thread gets there. Waiting calls are the special case: on a
// worker thread they block until the loop has run them, on the loop's own thread they run at once,
// and when the loop is destroyed they return false without having run.
TEST(MainThreadProxy, CallsFromTenThreadsKeepEachThreadsOrder) {
    ManualClock clock;
    RunLoop loop(clock);
    MainThreadProxy proxy(loop);
    constexpr int Threads = 10;
    constexpr int CallsPerThread = 400;

    std::vector<std::pair<int, int>> received; // touched on the loop thread only
    std::atomic<int> waitsVerified{0};
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < CallsPerThread; ++i) {
                // True for i = 49, 99, ..., 399, which is 8 of the 400 calls of a thread, so 10
                // threads make 80 waiting calls.
                if (i % 50 == 49) {
                    // Post-and-wait keeps its place in the order and returns
                    // only after it ran.
                    bool ran = false;
                    EXPECT_TRUE(proxy.postAndWait([&, t, i] {
                        received.emplace_back(t, i);
                        ran = true;
                    }));
                    // A plain bool is enough here because postAndWait returns after the call ran
                    // on the loop thread. Counting instead of asserting lets the total be checked
                    // once at the end.
                    if (ran)
                        ++waitsVerified;
                } else {
                    EXPECT_TRUE(proxy.post([&received, t, i] { received.emplace_back(t, i); }));
                }
            }
            ++finishedThreads;
        });
    }
    // The loop has to run before the joins: a worker inside postAndWait stays blocked until this
    // thread runs its call, so joining first would hang.
    EXPECT_TRUE(loop.runUntil(
        [&] {
            return finishedThreads.load() == Threads &&
                   received.size() == std::size_t(Threads * CallsPerThread);
        },
        60.0));
    for (auto& th : threads)
        th.join();

    ASSERT_EQ(received.size(), std::size_t(Threads * CallsPerThread));
    // Holds the next i expected from thread t. Calls of different threads may interleave freely,
    // but within one thread a gap, a repeat or a swap shows up as a mismatch.
    std::vector<int> next(Threads, 0);
    for (auto [t, i] : received) {
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    EXPECT_EQ(waitsVerified.load(), Threads * (CallsPerThread / 50));
}

TEST(MainThreadProxy, WaitingOnTheLoopThreadRunsInline) {
    ManualClock clock;
    RunLoop loop(clock);
    MainThreadProxy proxy(loop);
    int value = 0;
    // The second argument asks to wait. No processDue follows, so the value can be 1 only if the
    // call ran inline.
    EXPECT_TRUE(proxy.perform([&] { value = 1; }, true));
    EXPECT_EQ(value, 1);
    // Nested: a posted call that waits for another runs it inline too.
    proxy.post([&] { proxy.postAndWait([&] { value = 2; }); });
    // The outer call is still queued, so the nested one has not run either.
    EXPECT_EQ(value, 1);
    loop.processDue();
    EXPECT_EQ(value, 2);
}

TEST(MainThreadProxy, WaiterIsReleasedWhenTheLoopGoesAway) {
    ManualClock clock;
    auto loop = std::make_unique<RunLoop>(clock);
    MainThreadProxy proxy(*loop);
    // Starts at -1 so that a waiter that stored nothing differs from one that got false (0) or
    // true (1).
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread waiter([&] { result = proxy.postAndWait([&] { ran = true; }) ? 1 : 0; });
    // Wait until the call is queued, then destroy the loop without running it.
    while (!loop->nextFireTime())
        std::this_thread::yield();
    loop.reset();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran);
}

TEST(MainThreadProxy, DefaultProxyUsesTheInstalledMainLoop) {
    ManualClock clock;
    RunLoop loop(clock);
    RunLoop* previous = RunLoop::setMain(&loop);
    int value = 0;
    // The proxy is built on a thread with no loop of its own, so it has to find the installed one.
    // The join guarantees that the call is queued before processDue looks.
    std::thread([&] { MainThreadProxy().post([&] { value = 7; }); }).join();
    loop.processDue();
    EXPECT_EQ(value, 7);
    // The local loop is about to be destroyed, so the earlier main loop goes back first.
    RunLoop::setMain(previous);
}

} // namespace
