// SPDX-License-Identifier: MIT
#include "NBTransferRateLimiter.h"

#include <algorithm>
#include <chrono>

// Keeps one shared point in time, m_paidUntil, which each pass pushes forward by the time its
// bytes cost; a caller waits until the clock reaches it.
double NBTransferRateLimiter::now() const {
    if (m_timing.now)
        return m_timing.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void NBTransferRateLimiter::setRate(double bytesPerSecond) {
    {
        std::lock_guard lock(m_mutex);
        const double rate = std::max(0.0, bytesPerSecond);
        if (rate == m_rate)
            return;
        m_rate = rate;
        // What was owed under the old rate is forgiven; the new one counts from now.
        m_paidUntil = std::min(m_paidUntil, now());
        ++m_generation;
    }
    m_changed.notify_all();
}

double NBTransferRateLimiter::rate() const {
    std::lock_guard lock(m_mutex);
    return m_rate;
}

bool NBTransferRateLimiter::pass(int64_t bytes) {
    std::unique_lock lock(m_mutex);
    if (m_rate <= 0)
        return false;
    if (bytes <= 0)
        return true;
    const double t = now();
    // At 1000 bytes per second, with t = 10 and m_paidUntil = 5, 500 bytes give 9.75 + 0.5 =
    // 10.25, a wait of 0.25 seconds.
    m_paidUntil = std::max(m_paidUntil, t - kBurstSeconds) + static_cast<double>(bytes) / m_rate;
    const double wait = m_paidUntil - t;
    if (wait <= 0)
        return true;
    if (m_timing.sleep) {
        lock.unlock();
        m_timing.sleep(wait);
        return true;
    }
    const uint64_t generation = m_generation;
    // The generation tells a real rate change from a spurious wake-up, which goes on waiting.
    m_changed.wait_for(lock, std::chrono::duration<double>(wait), [&] { return m_generation != generation; });
    return true;
}
