// SPDX-License-Identifier: MIT
// The main run loop: timers by fire date and calls posted from any thread,
// processed in posting order. It owns no thread: whoever drives it (a test,
// the Qt backend, the entry point) calls processDue() or one of the run
// calls on the loop's thread. The driver learns when to wake from
// nextFireTime() and from the wake-up handler, which any thread may trigger
// by posting or by changing a timer.
//
// Thread rules: post(), wakeUp(), scheduledTimer(), addTimer() and the timer
// methods may be called from any thread; processDue() and the run calls only
// on the loop's thread (the one that made the loop; for the process-wide
// default main loop, the main thread of Log.h's markMainThread()).
#pragma once

#include "Clock.h"
#include "Timer.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

class RunLoop {
public:
    explicit RunLoop(Clock& clock = Clock::system());
    // Invalidates the remaining timers and drops calls not yet run (releasing
    // anyone waiting on them, see MainThreadProxy). Waits for posts and
    // wake-ups other threads are still making; a wake-up handler must not
    // wait for the thread that destroys the loop.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The main run loop: the one installed with setMain(), else a process-wide
    // loop on the system clock that belongs to the main thread.
    static RunLoop& main();
    // Installs `loop` as the main run loop (nullptr restores the default one);
    // answers the previous one. Tests install a loop on a manual clock.
    static RunLoop* setMain(RunLoop* loop);

    Clock& clock() const { return m_clock; }
    double now() const { return m_clock.now(); }
    bool isLoopThread() const;

    // Timers. The loop holds the timer until it is invalidated.
    std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Timer::Callback callback,
                                          RunLoopMode mode = RunLoopMode::Default);
    void addTimer(const std::shared_ptr<Timer>& timer, RunLoopMode mode = RunLoopMode::Default);

    // Runs `call` once after `delay` seconds on this loop (common modes).
    // `target` names the object it is for, so that its pending performs can be
    // cancelled together; the returned timer cancels this one alone.
    std::shared_ptr<Timer> performAfterDelay(double delay, std::function<void()> call,
                                             const void* target = nullptr);
    void cancelPreviousPerformRequests(const void* target);

    // Queues `call` to run on the loop's thread in posting order; answers
    // false (and drops the call) once the loop is being destroyed.
    bool post(std::function<void()> call);

    // The driver's side.
    using WakeUpHandler = std::function<void()>;
    // Called from any thread after a post or a timer change, with no lock held.
    void setWakeUpHandler(WakeUpHandler handler);
    void wakeUp();
    // The earliest fire date of a valid timer that may fire in `mode`; now()
    // or earlier when posted calls wait; nullopt when nothing is scheduled.
    std::optional<double> nextFireTime(RunLoopMode mode = RunLoopMode::Default) const;
    // Runs the calls posted so far, then every timer of `mode` that is due;
    // answers how many calls and timers ran.
    int processDue(RunLoopMode mode = RunLoopMode::Default);
    RunLoopMode currentMode() const;

    // Test and entry-point drivers. runUntilTime() processes everything due
    // up to `time`: a manual clock is stepped from fire date to fire date, the
    // system clock is waited for. runUntil() processes until `done` answers
    // true or `timeoutSeconds` of real time passed; answers `done()`.
    // runOnce() waits at most `maxWaitSeconds` of real time for something due.
    void runUntilTime(double time, RunLoopMode mode = RunLoopMode::Default);
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds,
                  RunLoopMode mode = RunLoopMode::Default);
    int runOnce(double maxWaitSeconds, RunLoopMode mode = RunLoopMode::Default);

private:
    friend class Timer;
    struct MainLoopTag {};
    RunLoop(Clock& clock, MainLoopTag);
    void timerChanged();
    // The wake-up of a caller already counted in m_activeWakers; uncounts it.
    void wakeUpEntered();
    void removeTimer(Timer* timer);
    int runPosted();
    int fireDueTimers(RunLoopMode mode);
    void waitForWork(double realSeconds, RunLoopMode mode);

    Clock& m_clock;
    const std::thread::id m_thread;
    const bool m_followsMainThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_wakeCondition;
    std::deque<std::function<void()>> m_posted;   // guarded by m_mutex
    std::vector<std::shared_ptr<Timer>> m_timers; // guarded by m_mutex
    unsigned m_nextOrder = 0;                     // guarded by m_mutex
    bool m_closing = false;                       // guarded by m_mutex
    unsigned m_wakeCount = 0;                     // guarded by m_mutex
    unsigned m_activeWakers = 0;                  // guarded by m_mutex
    std::condition_variable m_wakersDone;
    RunLoopMode m_currentMode = RunLoopMode::Default; // guarded by m_mutex

    std::mutex m_handlerMutex;
    WakeUpHandler m_wakeUpHandler; // guarded by m_handlerMutex
};

} // namespace platform
