// SPDX-License-Identifier: MIT
// The time that layer animations read. By default the platform system clock
// (the one the main run loop uses), so timers and animations share one time
// line; tests install a platform::ManualClock (the same one their run loop uses) so
// an animation shows the same presented value at the same time on every run.
// Main thread only; the installed clock is not owned and must outlive its use.
#pragma once

#include "Clock.h"

class AnimationClock {
public:
    static double now();
    // nullptr restores the system clock.
    static void setClock(platform::Clock* clock);
    static platform::Clock& clock();
};
