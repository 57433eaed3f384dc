// SPDX-License-Identifier: MIT
#include "ManualClock.h"
#include "MainThreadProxy.h"
#include "NBTranscript.h"
#include "RunLoop.h"

#include <gtest/gtest.h>
#include <thread>

// Lines appended on a worker thread must wait for the main run loop and then arrive complete, in
// order and with their direction.
TEST(NBTranscriptTest, LinesReachTheMainThreadInOrder) {
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    auto recorder = std::make_shared<NBTranscriptRecorder>();
    auto transcript = NBTranscript::onMainThread(recorder, platform::MainThreadProxy(loop));
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            if (i % 2)
                transcript->appendIncoming("(5)<- " + std::to_string(i));
            else
                transcript->appendOutgoing("(5)-> " + std::to_string(i));
        }
    });
    // Joining first means that all 100 lines are handed over before the loop runs once.
    worker.join();
    EXPECT_TRUE(recorder->lines().empty()); // nothing before the main loop runs
    loop.processDue();
    auto lines = recorder->lines();
    ASSERT_EQ(lines.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(lines[static_cast<size_t>(i)].outgoing, i % 2 == 0);
        // Both prefixes, "(5)<- " and "(5)-> ", are six characters long, so the rest is the
        // number.
        EXPECT_EQ(lines[static_cast<size_t>(i)].text.substr(6), std::to_string(i));
    }
}
