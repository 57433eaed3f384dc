// SPDX-License-Identifier: MIT
// Source of time for run loops and timers, in seconds as a double. The system
// clock is monotonic (its origin is arbitrary); tests inject a ManualClock so
// timers fire without sleeping. Dates that are stored or shown come from the
// wall clock instead (seconds since 1970). Implementations are callable from
// any thread.
#pragma once

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    // Moves the clock to `time` when the clock can be moved (a manual clock);
    // the system clock answers false and the caller waits instead.
    virtual bool advanceTo(double time) {
        (void)time;
        return false;
    }

    // The process-wide monotonic clock.
    static Clock& system();
    // The calendar's time, seconds since 1970: it jumps when the user sets the time.
    static Clock& wall();
};

} // namespace platform
