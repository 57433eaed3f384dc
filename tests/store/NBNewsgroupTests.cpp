// SPDX-License-Identifier: MIT
#include "Log.h"
#include "NBNewsgroup.h"
#include "NBServer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Ranges = std::vector<NBIndexRange>;

// The loaded ranges stay unset here, so a test that needs loaded articles adds them itself. With
// lastLoaded left at 0 the group behaves as one from which nothing has been fetched yet.
std::shared_ptr<NBNewsgroup> group(int64_t first, int64_t last, int64_t lastLoaded = 0) {
    auto g = NBNewsgroup::newsgroup();
    g->setFirstIndex(first);
    g->setLastIndex(last);
    g->setLastLoadedIndex(lastLoaded);
    return g;
}

TEST(NBNewsgroup, NewGroupIsEmpty) {
    auto g = NBNewsgroup::newsgroup();
    EXPECT_EQ(g->rowid(), 0);
    EXPECT_EQ(g->firstIndex(), 0);
    EXPECT_FALSE(g->loadedRanges().has_value());
    EXPECT_FALSE(g->missedRange().has_value());
    EXPECT_FALSE(g->lastOpened().has_value());
    EXPECT_EQ(g->ruleSet(), nullptr);
    EXPECT_EQ(g->server(), nullptr);
}

// Ranges include both ends. limit is the count passed to rangeForNewMessages, and missed is the
// gap the group should remember after that call, or nullopt for none.
struct NewRangeCase {
    int64_t first, last, lastLoaded, limit;
    NBIndexRange expected;
    std::optional<NBIndexRange> missed;
};

TEST(NBNewsgroup, RangeForNewMessages) {
    // In the second row 1000 - 300 + 1 = 701 starts the range, and 501 to 700 stays behind as the
    // gap. The first row leaves 1 to 700 behind but remembers no gap, as nothing was loaded
    // before. Ten articles cannot fill a limit of 50, so that range starts at the first index. An
    // up-to-date group gives {1001, 1000}, an empty range that starts one past its end.
    const std::vector<NewRangeCase> cases = {
        {1, 1000, 0, 300, {701, 1000}, std::nullopt},
        {1, 1000, 500, 300, {701, 1000}, NBIndexRange{501, 700}},
        {1, 1000, 900, 300, {901, 1000}, std::nullopt},
        {991, 1000, 0, 50, {991, 1000}, std::nullopt},
        {1, 1000, 1000, 300, {1001, 1000}, std::nullopt},
        // Numbers past 2^31 stay exact.
        {1,
         5'000'000'000,
         4'999'999'000,
         300,
         {4'999'999'701, 5'000'000'000},
         NBIndexRange{4'999'999'001, 4'999'999'700}},
    };
    for (const auto& c : cases) {
        auto g = group(c.first, c.last, c.lastLoaded);
        EXPECT_EQ(g->rangeForNewMessages(c.limit), c.expected) << c.lastLoaded;
        EXPECT_EQ(g->missedRange(), c.missed) << c.lastLoaded;
        // The gap comes back whole even when it exceeds the limit: in the last row it spans 700
        // articles against a limit of 300.
        if (c.missed) {
            // The remembered gap comes next, once.
            EXPECT_EQ(g->rangeForNewMessages(c.limit), *c.missed);
            EXPECT_FALSE(g->missedRange().has_value());
        }
    }
}

TEST(NBNewsgroup, RangesForMoreMessagesTakeNewestGapsFirst) {
    auto g = group(1, 450);
    g->addLoadedRange(100, 199);
    g->addLoadedRange(300, 399);
    // Filling starts at the top: 400 to 450 gives 51 articles, and the other 69 come from the
    // upper end of 200 to 299, hence 231. The ranges are still listed in ascending order.
    EXPECT_EQ(g->rangesForMoreMessages(120).orderedRanges(), (Ranges{{231, 299}, {400, 450}}));
    // Asking does not mark anything as loaded, so the repeated request finds the same gaps.
    EXPECT_EQ(g->rangesForMoreMessages(120).indexCount(), 120);
    EXPECT_EQ(g->rangesForMoreMessages(1000).orderedRanges(), (Ranges{{1, 99}, {200, 299}, {400, 450}}));

    auto none = group(1, 100);
    EXPECT_EQ(none->rangesForMoreMessages(30).orderedRanges(), (Ranges{{71, 100}}));

    // A request for more supersedes a remembered gap.
    auto gap = group(1, 1000, 500);
    // Taking 701 to 1000 leaves 501 to 700 remembered, the state the next request has to clear.
    gap->rangeForNewMessages(300);
    ASSERT_TRUE(gap->missedRange().has_value());
    gap->rangesForMoreMessages(10);
    EXPECT_FALSE(gap->missedRange().has_value());
}

TEST(NBNewsgroup, FirstIndexNeverRisesAboveLoadedArticles) {
    auto g = NBNewsgroup::newsgroup();
    g->setFirstIndex(50);
    EXPECT_EQ(g->firstIndex(), 50);
    g->addLoadedRange(20, 30);
    EXPECT_EQ(g->firstIndex(), 20);
    // Article 20 is already loaded, so raising the first index to 25 has no effect, while a lower
    // value such as 10 is accepted.
    g->setFirstIndex(25);
    EXPECT_EQ(g->firstIndex(), 20);
    g->setFirstIndex(10);
    EXPECT_EQ(g->firstIndex(), 10);

    auto h = NBNewsgroup::newsgroup();
    h->setFirstIndex(100);
    NBIndexRangeSet ranges;
    ranges.addRange(40, 60);
    h->setLoadedRanges(ranges);
    EXPECT_EQ(h->firstIndex(), 40);
    // The last index is still 0, so the span is 0 - 40 + 1 = -39, and the 21 loaded articles bring
    // it to -60. The count is signed and not clamped at zero.
    EXPECT_EQ(h->unloadedHeaderCount(), 0 - 40 + 1 - 21);
}

TEST(NBNewsgroup, Counts) {
    auto g = group(1, 100);
    EXPECT_EQ(g->newMessageCount(), 100);
    g->setLastLoadedIndex(90);
    EXPECT_EQ(g->newMessageCount(), 10);
    g->addLoadedRange(1, 90);
    g->setLoadedHeaderCount(80);
    // Unloaded articles come from the ranges, 100 - 90 = 10. headerCount adds them to the stored
    // header count, 80 + 10 = 90, not to the 90 article numbers covered.
    EXPECT_EQ(g->unloadedHeaderCount(), 10);
    EXPECT_EQ(g->headerCount(), 90);
}

TEST(NBNewsgroup, LastLoadedRowidForType) {
    auto g = NBNewsgroup::newsgroup();
    g->setLastLoadedMessageRowid(1);
    g->setLastLoadedThreadRowid(2);
    g->setLastLoadedFileRowid(3);
    g->setLastLoadedFileGroupRowid(4);
    for (int t = 1; t <= 4; ++t)
        EXPECT_EQ(g->lastLoadedRowidForType(t), static_cast<uint32_t>(t));
    std::vector<std::string> lines;
    // The sink refers to the local vector, so it has to be replaced before the test returns.
    platform::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(g->lastLoadedRowidForType(5), 0u);
    platform::setLogSink({});
    EXPECT_EQ(lines, std::vector<std::string>{"CONDITION FAILED: unexpected type 5"});
}

TEST(NBNewsgroup, NewMessageCountObserversHearItsInputs) {
    auto g = group(1, 100);
    std::vector<int64_t> seen;
    auto token =
        g->addObserver(NBNewsgroup::kNewMessageCountKey, "test", platform::KeyValueObservingOptions::New,
                       [&](const platform::KeyValueChange& change, const std::string& context) {
                           EXPECT_EQ(context, "test");
                           ASSERT_NE(change.newValue.intValue(), nullptr);
                           seen.push_back(*change.newValue.intValue());
                       });
    g->setLastIndex(120);
    g->setLastLoadedIndex(110);
    g->setFirstIndex(0);
    // 120 - 0, then 120 - 110. Changing the first index notifies as well, though the count stays
    // at 10.
    EXPECT_EQ(seen, (std::vector<int64_t>{120, 10, 10}));
}

TEST(NBNewsgroup, EqualityIsNameAndServerAddress) {
    NBServer* one = NBServer::server();
    NBServer* two = NBServer::server();
    NBServer* other = NBServer::server();
    one->setAddress("news.example.test");
    two->setAddress("news.example.test");
    other->setAddress("other.example.test");
    auto a = NBNewsgroup::newsgroup();
    auto b = NBNewsgroup::newsgroup();
    a->setName("alt.test");
    b->setName("alt.test");
    a->setServer(one);
    b->setServer(two);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    b->setServer(other);
    EXPECT_FALSE(a->isEqual(*b));
    // The matching server goes back first, so that the name alone makes the next comparison fail.
    b->setServer(two);
    b->setName("alt.test2");
    EXPECT_FALSE(a->isEqual(*b));
    b->setServer(nullptr);
    EXPECT_FALSE(a->isEqual(*b));
}

// A load writes on its worker while the main thread reads: no data race
// (checked by ThreadSanitizer) and no torn range sets.
TEST(NBNewsgroup, ReadsWhileAWorkerWrites) {
    auto g = group(1, 1'000'000);
    std::thread worker([&] {
        for (int64_t i = 0; i < 2000; ++i) {
            // Each block starts right after the previous one (1 to 10, 11 to 20), so the ranges
            // merge and a reader should see exactly one range with an end that never moves back.
            g->addLoadedRange(i * 10 + 1, i * 10 + 10);
            g->setLastLoadedIndex(i * 10 + 10);
            g->setLoadProgress(static_cast<float>(i) / 2000.0f);
        }
    });
    int64_t last = 0;
    for (int i = 0; i < 2000; ++i) {
        auto ranges = g->loadedRanges();
        // Until the worker adds its first block there are no ranges to check.
        if (ranges) {
            EXPECT_EQ(ranges->rangeCount(), 1u);
            EXPECT_GE(ranges->lastIndex(), last);
            last = ranges->lastIndex();
        }
        (void)g->newMessageCount();
    }
    worker.join();
    EXPECT_EQ(g->loadedRanges()->indexCount(), 20000);
}

} // namespace
