// SPDX-License-Identifier: MIT
#include "QtRunLoopDriver.h"

#include "MainThreadProxy.h"
#include "ManualClock.h"
#include "RunLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Spins Qt's event loop until done() or a real-time limit.
bool spinUntil(const std::function<bool()>& done, int limitMs = 3000) {
    // The poll timer asks done() every millisecond from inside this nested loop, so Qt keeps
    // delivering timers and cross-thread events between checks.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // With loop as its context, the shot is dropped if loop is destroyed first, so an early
    // success leaves no pending call on a dead object.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    // Asked once more, so a condition met right at the limit still counts and a timeout returns
    // false.
    return done();
}

TEST(QtRunLoopDriver, QtEventLoopFiresTimersInOrder) {
    platform::RunLoop loop;
    QtRunLoopDriver driver(loop);
    std::vector<int> fired;
    // The later timer is scheduled first, so {1, 2} can only come from fire dates, not from the
    // order of scheduling.
    auto late = loop.scheduledTimer(0.04, false, [&](platform::Timer&) { fired.push_back(2); });
    auto early = loop.scheduledTimer(0.01, false, [&](platform::Timer&) { fired.push_back(1); });
    int repeats = 0;
    auto repeating = loop.scheduledTimer(0.005, true, [&](platform::Timer& t) {
        if (++repeats == 3)
            t.invalidate();
    });
    ASSERT_TRUE(spinUntil([&] { return fired.size() == 2 && repeats >= 3; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_EQ(repeats, 3);
}

TEST(QtRunLoopDriver, PostsFromOtherThreadsWakeTheLoop) {
    platform::RunLoop loop;
    QtRunLoopDriver driver(loop);
    platform::MainThreadProxy proxy(loop);
    std::vector<int> order; // touched on this thread only
    std::atomic<int> waited{0};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            proxy.post([&order, i] { order.push_back(i); });
        // Waits while Qt's loop on the main thread runs the call.
        if (proxy.postAndWait([&order] { order.push_back(1000); }))
            waited = 1;
    });
    // The main thread must keep spinning here, because postAndWait blocks the worker until this
    // thread runs its call. Joining first would deadlock.
    bool done = spinUntil([&] { return waited.load() == 1; });
    worker.join();
    // Checked after the join, since returning with a joinable thread would terminate the program.
    ASSERT_TRUE(done);
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(order.back(), 1000);
}

TEST(QtRunLoopDriver, ATimerMovedEarlierIsRearmed) {
    platform::RunLoop loop;
    QtRunLoopDriver driver(loop);
    bool fired = false;
    auto timer = loop.scheduledTimer(60.0, false, [&](platform::Timer&) { fired = true; });
    // Lets the driver settle on the 60 s date before the timer moves to 10 ms from now.
    QCoreApplication::processEvents();
    timer->setFireDate(loop.now() + 0.01);
    EXPECT_TRUE(spinUntil([&] { return fired; }, 2000));
}

TEST(QtRunLoopDriver, TrackingModeRunsOnlyItsTimers) {
    platform::RunLoop loop;
    QtRunLoopDriver driver(loop);
    driver.setMode(platform::RunLoopMode::Tracking);
    bool plain = false, common = false;
    auto a = loop.scheduledTimer(0.005, false, [&](platform::Timer&) { plain = true; });
    auto b = loop.scheduledTimer(
        0.005, false, [&](platform::Timer&) { common = true; }, platform::RunLoopMode::Common);
    ASSERT_TRUE(spinUntil([&] { return common; }));
    // The condition never holds, so this spins the full 30 ms, six times the plain timer's 5 ms
    // delay.
    spinUntil([] { return false; }, 30);
    EXPECT_FALSE(plain); // waits for the tracking loop to end
    driver.setMode(platform::RunLoopMode::Default);
    // The overdue timer was held back, not lost.
    EXPECT_TRUE(spinUntil([&] { return plain; }));
}

TEST(QtRunLoopDriver, DestroyedDriverIgnoresLateWakeUps) {
    platform::RunLoop loop;
    { QtRunLoopDriver driver(loop); }
    bool ran = false;
    loop.post([&] { ran = true; }); // no driver: nothing runs it by itself
    // A wake-up left behind by the destroyed driver would be delivered here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    loop.processDue();
    EXPECT_TRUE(ran);
}

} // namespace
