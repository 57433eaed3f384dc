// SPDX-License-Identifier: MIT
#include "AnimationClock.h"

#include <chrono>

namespace {

// Supplies the current time in seconds from the monotonic system clock, or from the clock last
// given to setClock() until that is set back to null.
class SteadyClock : public platform::Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

SteadyClock g_steady;
platform::Clock* g_clock = nullptr;

} // namespace

double AnimationClock::now() {
    return clock().now();
}

void AnimationClock::setClock(platform::Clock* clock) {
    // Only the pointer is kept, so the clock must outlive its use here.
    g_clock = clock;
}

platform::Clock& AnimationClock::clock() {
    return g_clock ? *g_clock : g_steady;
}
