// SPDX-License-Identifier: MIT
#include "Log.h"
#include "ManualClock.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::ManualClock;
using platform::RunLoop;
using platform::RunLoopMode;
using platform::Timer;

namespace {

// Drives a loop on a clock that the tests move by hand, so dates are exact and long intervals take
// no real time. The fixture starts the clock at 100. Tests either advance the clock and run one
// pass with processDue, or let runUntilTime step the clock from date to date. Around that they
// check the order of posted calls and timers, the modes, cancelling, and what happens to timers,
// queued calls and posting threads when the loop is destroyed.
struct Fixture {
    ManualClock clock{100.0};
    RunLoop loop{clock};
};

TEST(RunLoop, OneShotTimerFiresOnceAtItsDate) {
    Fixture f;
    int fired = 0;
    auto timer = f.loop.scheduledTimer(5.0, false, [&](Timer&) { ++fired; });
    EXPECT_DOUBLE_EQ(timer->fireDate(), 105.0);
    // The clock stands at 104.9, just short of the date 105.
    f.clock.advance(4.9);
    EXPECT_EQ(f.loop.processDue(), 0);
    EXPECT_EQ(fired, 0);
    f.clock.advance(0.1);
    // processDue returns how many things it ran, so 0 before the date and 1 at it.
    EXPECT_EQ(f.loop.processDue(), 1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    f.clock.advance(50);
    f.loop.processDue();
    EXPECT_EQ(fired, 1);
    // A fired one-shot leaves the loop, so nothing remains to wait for.
    EXPECT_FALSE(f.loop.nextFireTime().has_value());
}

TEST(RunLoop, RepeatingTimerFiresEachIntervalWithoutSleeping) {
    Fixture f;
    std::vector<double> times;
    auto timer = f.loop.scheduledTimer(2.0, true, [&](Timer&) { times.push_back(f.clock.now()); });
    // The manual clock is moved to each date in turn, so the callbacks see exactly 102, 104 and
    // 106, and then to the requested end. The next date, 108, lies beyond it.
    f.loop.runUntilTime(107.0);
    EXPECT_EQ(times, (std::vector<double>{102.0, 104.0, 106.0}));
    EXPECT_DOUBLE_EQ(f.clock.now(), 107.0);
    EXPECT_DOUBLE_EQ(timer->fireDate(), 108.0);
    timer->invalidate();
    f.loop.runUntilTime(120.0);
    EXPECT_EQ(times.size(), 3u);
}

TEST(RunLoop, MissedRepeatsAreNotMadeUp) {
    Fixture f;
    int fired = 0;
    auto timer = f.loop.scheduledTimer(2.0, true, [&](Timer&) { ++fired; });
    f.clock.advance(11.0); // 111: due since 102, five dates missed
    f.loop.processDue();
    // One call stands in for 102, 104, 106, 108 and 110. The next date stays on the old two-second
    // steps, so it is 112 and not 111 + 2.
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(timer->fireDate(), 112.0);
}

TEST(RunLoop, InvalidateFromCallbackAndChangeFireDate) {
    Fixture f;
    int fired = 0;
    // The callback gets the timer itself and can end it from inside. It fires at 101 and 102, then
    // stays quiet although the loop runs on to 110.
    auto timer = f.loop.scheduledTimer(1.0, true, [&](Timer& t) {
        if (++fired == 2)
            t.invalidate();
    });
    f.loop.runUntilTime(110.0);
    EXPECT_EQ(fired, 2);

    int moved = 0;
    auto later = f.loop.scheduledTimer(1.0, false, [&](Timer&) { ++moved; });
    // The clock is at 110, so the date moves from 111 to 140. Running to 139 must fire nothing,
    // and one more second reaches it.
    later->setFireDate(f.clock.now() + 30.0);
    f.loop.runUntilTime(f.clock.now() + 29.0);
    EXPECT_EQ(moved, 0);
    EXPECT_DOUBLE_EQ(*f.loop.nextFireTime(), later->fireDate());
    f.loop.runUntilTime(f.clock.now() + 1.0);
    EXPECT_EQ(moved, 1);

    // A repeating timer moved earlier goes on from its new date.
    std::vector<double> times;
    auto rep = f.loop.scheduledTimer(10.0, true, [&](Timer&) { times.push_back(f.clock.now()); });
    const double start = f.clock.now();
    rep->setFireDate(start + 1.0);
    f.loop.runUntilTime(start + 21.0);
    // The interval of 10 is counted from the moved date and not from the original one: 1, 11 and
    // 21 after the start.
    EXPECT_EQ(times, (std::vector<double>{start + 1.0, start + 11.0, start + 21.0}));
}

TEST(RunLoop, FiringByHandAndAddingATimerTwice) {
    Fixture f;
    int fired = 0;
    auto repeating = Timer::create(10.0, true, [&](Timer&) { ++fired; });
    f.loop.addTimer(repeating, RunLoopMode::Common);
    // Firing by hand is an extra call. A repeating timer stays valid and keeps its date of 110.
    repeating->fire();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(repeating->isValid());
    EXPECT_DOUBLE_EQ(repeating->fireDate(), 110.0); // schedule kept

    std::vector<std::string> logged;
    // The sink refers to a local vector, so it has to be removed again before the vector goes
    // away.
    platform::setLogSink([&](std::string_view l) { logged.emplace_back(l); });
    f.loop.addTimer(repeating); // already scheduled: refused
    platform::setLogSink({});
    EXPECT_EQ(logged.size(), 1u);
    f.loop.runUntilTime(110.0);
    // One call by hand and one at 110. Had the second addTimer been accepted, the timer could have
    // fired twice on that date.
    EXPECT_EQ(fired, 2);

    // Adds 10 so that its calls can be told from those of the repeating timer: 2 + 10 = 12.
    auto once = Timer::create(1.0, false, [&](Timer&) { fired += 10; });
    once->fire(); // not on a loop yet: runs and ends
    EXPECT_EQ(fired, 12);
    EXPECT_FALSE(once->isValid());
    // The timer has already ended, so adding it must not bring it back to life.
    f.loop.addTimer(once);
    f.loop.runUntilTime(200.0);
    // The repeating timer fires at 120, 130, ..., 200, which is nine times. A revived one-shot
    // would have added 10 more.
    EXPECT_EQ(fired, 12 + 9); // only the repeating timer went on
}

TEST(RunLoop, ModesDecideWhichTimersFire) {
    struct Case {
        RunLoopMode timerMode;
        RunLoopMode loopMode;
        bool fires;
    };
    // A timer fires when its mode equals the mode the loop runs in, and a Common timer fires in
    // both.
    const Case cases[] = {
        {RunLoopMode::Default, RunLoopMode::Default, true},
        {RunLoopMode::Default, RunLoopMode::Tracking, false},
        {RunLoopMode::Tracking, RunLoopMode::Default, false},
        {RunLoopMode::Tracking, RunLoopMode::Tracking, true},
        {RunLoopMode::Common, RunLoopMode::Default, true},
        {RunLoopMode::Common, RunLoopMode::Tracking, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        int fired = 0;
        // Starts with a mode that no case runs the loop in, so the check below passes only if the
        // callback really stored the current one.
        RunLoopMode seen = RunLoopMode::Common;
        // The returned handle is dropped, so the loop itself has to keep the timer alive until it
        // fires.
        f.loop.scheduledTimer(
            1.0, false,
            [&](Timer&) {
                ++fired;
                seen = f.loop.currentMode();
            },
            c.timerMode);
        f.clock.advance(1.0);
        f.loop.processDue(c.loopMode);
        EXPECT_EQ(fired == 1, c.fires)
            << static_cast<int>(c.timerMode) << " in " << static_cast<int>(c.loopMode);
        // Empty in both outcomes: either the timer fired and is gone, or it does not count in this
        // mode.
        EXPECT_FALSE(f.loop.nextFireTime(c.loopMode).has_value());
        // A timer skipped because of its mode is still pending and shows up when asked for in its
        // own mode.
        EXPECT_EQ(f.loop.nextFireTime(c.timerMode).has_value(), !c.fires);
        if (c.fires) {
            EXPECT_EQ(seen, c.loopMode);
        }
    }
}

TEST(RunLoop, TimersFireInDateOrderThenInsertionOrder) {
    Fixture f;
    std::string order;
    // Added first but due last. The next two share the date 101, so their order comes from
    // insertion alone.
    f.loop.scheduledTimer(3.0, false, [&](Timer&) { order += 'c'; });
    f.loop.scheduledTimer(1.0, false, [&](Timer&) { order += 'a'; });
    f.loop.scheduledTimer(1.0, false, [&](Timer&) { order += 'b'; });
    f.clock.advance(5.0);
    f.loop.processDue();
    EXPECT_EQ(order, "abc");
}

TEST(RunLoop, PerformAfterDelayAndCancel) {
    Fixture f;
    std::string ran;
    int targetA = 0, targetB = 0;
    // The last argument is just an address that groups requests, so that they can be cancelled
    // together later.
    f.loop.performAfterDelay(
        1.0, [&] { ran += '1'; }, &targetA);
    f.loop.performAfterDelay(
        2.0, [&] { ran += '2'; }, &targetA);
    auto single = f.loop.performAfterDelay(
        3.0, [&] { ran += '3'; }, &targetB);
    f.loop.performAfterDelay(
        4.0, [&] { ran += '4'; }, &targetB);
    // Drops requests 1 and 2, which share this target. Request 3 is then ended through its own
    // handle, which leaves 4 alone although it has the same target as 3.
    f.loop.cancelPreviousPerformRequests(&targetA);
    single->invalidate();
    // Delayed performs run in every mode.
    f.clock.advance(10.0);
    f.loop.processDue(RunLoopMode::Tracking);
    EXPECT_EQ(ran, "4");
}

TEST(RunLoop, PostedCallsRunInOrderBeforeTimersAndWakeTheDriver) {
    Fixture f;
    // Atomic because posts from the other thread raise it too.
    std::atomic<int> wakeUps{0};
    f.loop.setWakeUpHandler([&] { ++wakeUps; });
    std::string order;
    f.loop.scheduledTimer(0.0, false, [&](Timer&) { order += 'T'; });
    std::thread([&] {
        f.loop.post([&] { order += '1'; });
        f.loop.post([&] {
            order += '2';
            // Posted while running: waits for the next pass.
            f.loop.post([&] { order += '3'; });
        });
    }).join();
    // The nested post has not run yet, so these wake-ups come from scheduling the timer and from
    // the two posts.
    EXPECT_GE(wakeUps.load(), 3);
    // A queued call counts as due now, which keeps a driver that sleeps until the next fire time
    // from sleeping past it.
    EXPECT_LE(*f.loop.nextFireTime(), f.clock.now());
    // The two posted calls and the timer. The timer was due first but runs after the calls.
    EXPECT_EQ(f.loop.processDue(), 3);
    EXPECT_EQ(order, "12T");
    f.loop.processDue();
    EXPECT_EQ(order, "12T3");
}

TEST(RunLoop, DestroyingTheLoopInvalidatesTimersAndDropsCalls) {
    ManualClock clock;
    std::shared_ptr<Timer> timer;
    // Its use count shows whether the loop still holds the queued call: 2 while queued, 1 once the
    // call has been thrown away.
    auto token = std::make_shared<int>(1);
    {
        RunLoop loop(clock);
        timer = loop.scheduledTimer(1.0, true, [](Timer&) {});
        loop.post([token] {});
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RunLoop, SystemClockWaitsForRealTime) {
    // Without a clock argument the loop runs on real time, so this test really waits.
    RunLoop loop;
    bool fired = false;
    loop.scheduledTimer(0.02, false, [&](Timer&) { fired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return fired; }, 5.0));
    const double start = loop.now();
    loop.runUntilTime(start + 0.03);
    // Real waits may overrun, so there is a lower limit and no exact match.
    EXPECT_GE(loop.now(), start + 0.03);
}

TEST(RunLoop, MainLoopCanBeReplacedForTests) {
    ManualClock clock;
    RunLoop loop(clock);
    RunLoop* previous = RunLoop::setMain(&loop);
    EXPECT_EQ(&RunLoop::main(), &loop);
    // Restored before the local loop is destroyed, so the global pointer does not outlive it.
    RunLoop::setMain(previous);
    EXPECT_NE(&RunLoop::main(), &loop);
}

// A post from another thread may still be waking the loop when the loop is
// destroyed: the destructor waits for it, and the poster sees the loop closing.
TEST(RunLoop, DestructionWaitsForAPostStillWakingTheLoop) {
    ManualClock clock;
    auto loop = std::make_unique<RunLoop>(clock);
    // unique_ptr::reset clears the pointer before it deletes the object, so the handler needs its
    // own pointer to reach the loop during destruction.
    RunLoop* raw = loop.get();
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    loop->setWakeUpHandler([&] {
        // The handler runs inside post, and it posts itself. Without this early return those posts
        // would enter the handler again and again.
        if (entered.exchange(true))
            return; // the wake-ups of the posts below
        // Still inside the first post: the loop must stay alive until it
        // refuses calls, which it does once its destruction began.
        while (raw->post([] {}))
            std::this_thread::yield();
        // Reached once post has returned false, which tells the handler that the loop is closing.
        returned = true;
    });
    std::thread poster([&] { raw->post([] {}); });
    // The loop may be destroyed only after the poster is inside post, because otherwise the test
    // would miss the overlap it is about.
    while (!entered)
        std::this_thread::yield();
    loop.reset();
    // True only if the destructor held back until the handler had finished.
    EXPECT_TRUE(returned.load());
    poster.join();
}

} // namespace
