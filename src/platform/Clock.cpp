// SPDX-License-Identifier: MIT
#include "Clock.h"
#include "ManualClock.h"

#include <chrono>

namespace platform {
namespace {

// Supplies the two process-wide clocks, one steady and one following the calendar, each built on
// first use, and the manual clock's move.
class SystemClock final : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

class WallClock final : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};

} // namespace

Clock& Clock::wall() {
    static WallClock clock;
    return clock;
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

// Time only goes forward. A failed exchange reloads current, so of two racing calls the later time
// wins; an earlier time changes nothing and still answers true.
bool ManualClock::advanceTo(double time) {
    double current = m_now.load(std::memory_order_acquire);
    while (time > current && !m_now.compare_exchange_weak(current, time, std::memory_order_acq_rel))
        ;
    return true;
}

} // namespace platform
