// SPDX-License-Identifier: MIT
#include "Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Collects log lines for the tests by taking over the process-wide log sink while a CapturedLog
// lives. The sink holds a pointer to the object, so the destructor must remove it before lines
// goes away.
struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog() {
        platform::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~CapturedLog() { platform::setLogSink({}); }
};

TEST(Log, ConditionFailedAndMainThreadTexts) {
    CapturedLog captured;
    // A failed condition is logged with its source text and execution goes on.
    NB_CONDITION(1 + 1 == 3);
    platform::markMainThread();
    EXPECT_TRUE(platform::isMainThread());
    // Joined at once, so the worker's line is in place before lines is read here.
    std::thread([] { EXPECT_FALSE(platform::requireMainThread("worker()")); }).join();
    ASSERT_EQ(captured.lines.size(), 2u);
    EXPECT_EQ(captured.lines[0], "CONDITION FAILED: 1 + 1 == 3");
    EXPECT_EQ(captured.lines[1], "worker() should only be called on main thread");
}

TEST(Log, DebugLoggingIsReadOnceAndAnnounced) {
    CapturedLog captured;
    int reads = 0;
    platform::setDebugLoggingReader([&] {
        ++reads;
        return true;
    });
    // Drops the remembered answer so that the new reader is asked at the next debug line. Two
    // calls then give three lines: the announcement and both messages.
    platform::resetDebugLoggingForTesting();
    platform::debugLogf("first %d", 1);
    platform::debugLogf("second %s", "x");
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(captured.lines.size(), 3u);
    EXPECT_EQ(captured.lines[0], "DEBUG LOGGING IS ON");
    EXPECT_EQ(captured.lines[2], "second x");
    // The reader refers to the local counter, so it must be removed before the test ends. With
    // none set, debug lines are dropped.
    platform::setDebugLoggingReader({});
    platform::resetDebugLoggingForTesting();
    platform::debugLogf("hidden");
    EXPECT_EQ(captured.lines.size(), 3u);
}

TEST(Log, FormatsLongStrings) {
    std::string big(2000, 'a');
    EXPECT_EQ(platform::formatString("%s!", big.c_str()), big + "!");
}

} // namespace
