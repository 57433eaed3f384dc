// SPDX-License-Identifier: MIT
#include "Timer.h"

#include "RunLoop.h"

#include <algorithm>

namespace platform {
namespace {
// A repeating timer of interval 0 would spin the loop.
constexpr double MinimumRepeatInterval = 0.0001;
} // namespace

// A repeating interval of 0 is raised to 0.0001 by the clamp, while a one-shot interval of -2
// becomes 0.
Timer::Timer(double interval, bool repeats, Callback callback)
    : m_interval(repeats ? std::max(interval, MinimumRepeatInterval) : std::max(interval, 0.0)),
      m_repeats(repeats), m_callback(std::move(callback)) {}

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Callback callback) {
    return std::shared_ptr<Timer>(new Timer(interval, repeats, std::move(callback)));
}

// The valid flag flips under the lock, so a second call returns early. The loop is called after
// unlocking, which lets it use this timer's locked methods.
void Timer::invalidate() {
    RunLoop* loop = nullptr;
    Callback dropped;
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid)
            return;
        m_valid = false;
        loop = m_loop;
        m_loop = nullptr;
        dropped = std::move(m_callback);
        m_callback = nullptr;
    }
    // The callback's captures are released outside the lock: they may own
    // objects whose destructors touch this timer.
    dropped = nullptr;
    if (loop)
        loop->removeTimer(this);
}

bool Timer::isValid() const {
    std::lock_guard lock(m_mutex);
    return m_valid;
}

double Timer::fireDate() const {
    std::lock_guard lock(m_mutex);
    return m_fireDate;
}

void Timer::setFireDate(double date) {
    RunLoop* loop = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid)
            return;
        m_fireDate = date;
        loop = m_loop;
    }
    if (loop)
        loop->timerChanged();
}

// The callback is moved out and runs without the lock, so it may call invalidate() or
// setFireDate(). A nested fire() finds it empty and returns.
void Timer::fire() {
    Callback callback;
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid || !m_callback)
            return;
        callback = std::move(m_callback);
        // A moved-from std::function has an unspecified state, and the emptiness tests need a
        // definite null.
        m_callback = nullptr;
    }
    callback(*this);
    {
        std::lock_guard lock(m_mutex);
        // If the callback invalidated the timer, it is not put back and is released below, outside
        // the lock.
        if (m_valid && !m_callback) {
            m_callback = std::move(callback);
            callback = nullptr;
        }
    }
    callback = nullptr;
    if (!m_repeats)
        invalidate();
}

} // namespace platform
