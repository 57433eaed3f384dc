// SPDX-License-Identifier: MIT
#include "AnimationClock.h"

namespace {
platform::Clock* g_clock = nullptr;
}

double AnimationClock::now() {
    return clock().now();
}

void AnimationClock::setClock(platform::Clock* clock) {
    g_clock = clock;
}

platform::Clock& AnimationClock::clock() {
    // The run loop's system clock: timers and animations share one time line.
    return g_clock ? *g_clock : platform::Clock::system();
}
