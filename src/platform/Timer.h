// SPDX-License-Identifier: MIT
// A timer of a RunLoop: one-shot or repeating, fired on the loop's thread by
// the loop that holds it. Made by RunLoop::scheduledTimer() or Timer::create()
// plus RunLoop::addTimer(). The loop keeps a scheduled timer alive until it is
// invalidated (a one-shot timer invalidates itself after firing); callers may
// keep the shared_ptr to invalidate it or change its fire date. The methods
// are safe from any thread; the callback runs only on the loop's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RunLoop;

enum class RunLoopMode {
    Default,  // fires while the loop runs in the default mode
    Tracking, // fires while the loop runs in the tracking mode (a drag)
    Common,   // fires in both
};

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    // A timer not yet on a loop; its first fire date is set when it is added
    // (now + interval). A repeating timer needs an interval above zero.
    static std::shared_ptr<Timer> create(double interval, bool repeats, Callback callback);

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops the timer for good and lets the loop drop it. Safe to call from
    // its own callback and more than once. From another thread it does not
    // wait for a callback that is already running on the loop's thread.
    void invalidate();
    bool isValid() const;

    double interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }
    double fireDate() const;
    // Moves the next firing; a repeating timer goes on from there.
    void setFireDate(double date);
    // Runs the callback now, on the calling thread; a repeating timer keeps
    // its schedule, a one-shot timer is invalidated.
    void fire();

    // Identifies the object a delayed perform was made for (RunLoop::cancelPreviousPerformRequests).
    const void* target() const { return m_target; }

private:
    friend class RunLoop;
    Timer(double interval, bool repeats, Callback callback);

    const double m_interval;
    const bool m_repeats;
    const void* m_target = nullptr;
    mutable std::mutex m_mutex;
    Callback m_callback;       // guarded by m_mutex (taken out while it runs)
    double m_fireDate = 0;     // guarded by m_mutex
    bool m_valid = true;       // guarded by m_mutex
    RunLoop* m_loop = nullptr; // guarded by m_mutex
    RunLoopMode m_mode = RunLoopMode::Default;
    unsigned m_order = 0; // insertion order, breaks ties between equal fire dates
};

} // namespace platform
