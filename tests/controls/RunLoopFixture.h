// SPDX-License-Identifier: MIT
// Installs a main run loop on a manual clock for one test, so timers of the
// controls fire only when the test moves time.
#pragma once

#include "ManualClock.h"
#include "RunLoop.h"

#include <gtest/gtest.h>

struct RunLoopFixture : testing::Test {
    platform::ManualClock clock;
    platform::RunLoop loop{clock};
    platform::RunLoop* previous = nullptr;

    void SetUp() override { previous = platform::RunLoop::setMain(&loop); }
    void TearDown() override { platform::RunLoop::setMain(previous); }
    void advance(double seconds) { loop.runUntilTime(clock.now() + seconds); }
};
