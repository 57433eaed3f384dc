// SPDX-License-Identifier: MIT
#include "Log.h"
#include "NNTPErr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks which error codes may be retried, which have texts, and when an unknown code reaches the
// log. CapturedLog routes the log into its own vector through a sink that holds its address, so it
// must stay where it was built until its destructor removes the sink. The debug switch is global
// too, and the test that changes it puts it back at the end.
struct CapturedLog {
    std::vector<std::string> lines;
    CapturedLog() {
        platform::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~CapturedLog() { platform::setLogSink({}); }
};

// The loop runs past both ends of the codes tested below, so negative and too large codes are
// shown not to be retryable.
TEST(NNTPErr, RetryableSetIsExact) {
    for (NNTPErr code = -3; code <= 40; ++code) {
        const bool expected =
            code == 1 || code == 2 || code == 5 || code == 6 || code == 9 || (code >= 11 && code <= 15);
        EXPECT_EQ(NNTPErrIsRetryable(code), expected) << code;
    }
}

TEST(NNTPErr, SummariesAndExplanations) {
    EXPECT_FALSE(NNTPErrSummary(NNTPErrNone).has_value());
    EXPECT_FALSE(NNTPErrExplanation(NNTPErrNone).has_value());
    // 3 and 13 lie inside the range of known codes and still get the numbered fallback, just like
    // -7 and 99.
    EXPECT_EQ(NNTPErrSummary(13), "Unknown error (13)");
    EXPECT_EQ(NNTPErrSummary(3), "Unknown error (3)");
    EXPECT_EQ(NNTPErrSummary(-7), "Unknown error (-7)");
    EXPECT_EQ(NNTPErrSummary(99), "Unknown error (99)");
    EXPECT_EQ(NNTPErrSummary(NNTPErrCancelled), "Cancelled");
    EXPECT_FALSE(NNTPErrExplanation(NNTPErrCancelled).has_value());
    EXPECT_FALSE(NNTPErrExplanation(NNTPErrFileNotFound).has_value());
    EXPECT_FALSE(NNTPErrExplanation(13).has_value());
    // Every known code other than those has both texts, and none is empty.
    for (NNTPErr code = 1; code <= 25; ++code) {
        auto summary = NNTPErrSummary(code);
        ASSERT_TRUE(summary.has_value()) << code;
        EXPECT_FALSE(summary->empty()) << code;
        // These four are left out of the explanation check only; their summaries have been checked
        // just above.
        if (code == 2 || code == 3 || code == 13 || code == 25)
            continue;
        auto explanation = NNTPErrExplanation(code);
        ASSERT_TRUE(explanation.has_value()) << code;
        EXPECT_NE(*explanation, "") << code;
    }
    // Name keys have English texts of their own.
    EXPECT_NE(NNTPErrExplanation(NNTPErrConnectionFailed), "Connection failed explanation");
}

TEST(NNTPErr, UnknownCodesAreLoggedOnlyUnderDebugLogging) {
    CapturedLog captured;
    platform::setDebugLoggingReader([] { return false; });
    // The reset follows each change of reader so that the next check goes by the new one.
    platform::resetDebugLoggingForTesting();
    NNTPErrSummary(13);
    EXPECT_TRUE(captured.lines.empty());

    platform::setDebugLoggingReader([] { return true; });
    platform::resetDebugLoggingForTesting();
    // The first two codes lack an explanation but are known, so they add nothing to the log. Only
    // 13 and -1 do, after the line that announces debug logging.
    NNTPErrExplanation(NNTPErrCancelled);
    NNTPErrExplanation(NNTPErrFileNotFound);
    NNTPErrExplanation(13);
    NNTPErrSummary(-1);
    std::vector<std::string> expected = {"DEBUG LOGGING IS ON", "Unknown NNTPErr: 13", "Unknown NNTPErr: -1"};
    EXPECT_EQ(captured.lines, expected);
    platform::setDebugLoggingReader({});
    platform::resetDebugLoggingForTesting();
}

} // namespace
