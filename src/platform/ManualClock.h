// SPDX-License-Identifier: MIT
// A clock that moves only when told, for tests: a RunLoop on it fires its
// timers as the test advances time. Any thread may read or move it.
#pragma once

#include "Clock.h"

#include <atomic>

namespace platform {

class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : m_now(start) {}
    double now() const override { return m_now.load(std::memory_order_acquire); }
    // Never moves backwards: an earlier time is ignored.
    bool advanceTo(double time) override;
    void advance(double seconds) { advanceTo(now() + seconds); }

private:
    std::atomic<double> m_now;
};

} // namespace platform
