// SPDX-License-Identifier: MIT
#include "ZCIndexPath.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using P = ZCIndexPath;

// Pins down index paths as values: their order, hash, ancestry, correction after removals, bounds
// handling and archived forms. Most tests run a table of small paths through one method and
// compare with results worked out by hand. Where bad input is expected, a log sink collects the
// reported conditions, and it is removed again before the collected lines are checked.
TEST(ZCIndexPath, CompareFollowsDisplayOrder) {
    struct Case {
        P a, b;
        int expected;
    };
    // A path sorts directly before its own descendants, and the empty path before everything. The
    // UINT64_MAX case would go wrong if indexes were compared by subtraction, because the unsigned
    // result wraps round to 2.
    const Case cases[] = {
        {P{2}, P{2, 0}, -1},    {P{2, 0}, P{3}, -1},       {P{1, 4}, P{1, 4}, 0}, {P{7}, P{}, 1},
        {P{}, P{}, 0},          {P{1}, P{UINT64_MAX}, -1}, {P{0}, P{0, 0}, -1},   {P{0, 5}, P{1}, -1},
        {P{0, 0}, P{0, 5}, -1}, {P{3, 1}, P{3}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.compare(c.b), c.expected) << c.a.description() << " vs " << c.b.description();
        EXPECT_EQ(c.b.compare(c.a), -c.expected);
        EXPECT_EQ(c.a == c.b, c.expected == 0);
    }
    std::set<P> sorted{P{1}, P{0, 5}, P{0}, P{0, 0}};
    std::vector<P> order(sorted.begin(), sorted.end());
    EXPECT_EQ(order, (std::vector<P>{P{0}, P{0, 0}, P{0, 5}, P{1}}));
}

TEST(ZCIndexPath, HashMatchesWorkedValues) {
    // Exact values, so any change to the hash calculation shows up here. The order of indexes
    // counts: {1, 2} and {2, 1} differ.
    EXPECT_EQ(P{}.hash(), 0u);
    EXPECT_EQ(P{0}.hash(), 38563u);
    EXPECT_EQ(P{1}.hash(), 38562u);
    EXPECT_EQ(P({1, 2}).hash(), 1311075u);
    EXPECT_EQ(P({2, 1}).hash(), 1311107u);
    std::unordered_set<P> set{P{1, 2}, P{2, 1}, P{1, 2}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.count(P{std::vector<uint64_t>{1, 2}}));
}

TEST(ZCIndexPath, ChildPaths) {
    struct Case {
        P path, parent;
        bool expected;
    };
    // Descent is strict but may be of any depth: {3, 1, 0} is under {3}, while a path is not its
    // own child. Any path except the empty one is under the empty path.
    const Case cases[] = {
        {P{3, 1}, P{3}, true},  {P{3, 1, 0}, P{3}, true}, {P{3}, P{3}, false},
        {P{4, 1}, P{3}, false}, {P{0}, P{}, true},        {P{}, P{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.path.isChildPathOf(c.parent), c.expected) << c.path.description();
}

TEST(ZCIndexPath, AdjustmentAfterOneRemoval) {
    struct Case {
        P path, removed, expected;
    };
    // A removal lowers one index, the one at the removed path's last level, and only if the levels
    // above match and the removed index is smaller. So {5, 3} becomes {5, 2} after {5, 1} goes,
    // but stays as it is after {4, 1} goes. Removing the path itself or something beneath it
    // changes nothing.
    const Case cases[] = {
        {P{5}, P{2}, P{4}},          {P{5, 3}, P{2}, P{4, 3}}, {P{5, 3}, P{5, 1}, P{5, 2}},
        {P{5, 3}, P{4, 1}, P{5, 3}}, {P{5}, P{5, 1}, P{5}},    {P{5}, P{7}, P{5}},
        {P{5}, P{}, P{5}},           {P{5}, P{5}, P{5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.path.pathAfterRemovingPreviousPath(c.removed), c.expected)
            << c.path.description() << " minus " << c.removed.description();
}

TEST(ZCIndexPath, AdjustmentAfterSeveralRemovals) {
    std::set<P> removed{P{2}, P{6, 1}, P{3, 0}};
    // The removals all refer to positions before any of them happened. Taken from last to first,
    // {6, 1} gives {6, 3}, {3, 0} has no effect and {2} gives {5, 3}. Starting with {2} would give
    // {5, 4}, which {6, 1} no longer matches.
    EXPECT_EQ(P({6, 4}).pathAfterRemovingPreviousPaths(removed), P({5, 3}));
    // The order the set is given in does not matter.
    std::vector<P> unsorted{P{2}, P{6, 1}, P{3, 0}};
    EXPECT_EQ(P({6, 4}).pathAfterRemovingPreviousPaths(unsorted), P({5, 3}));
    std::vector<P> none;
    EXPECT_EQ(P({6, 4}).pathAfterRemovingPreviousPaths(none), P({6, 4}));
}

TEST(ZCIndexPath, AddingAndRemovingIndexes) {
    EXPECT_EQ(P{4}.indexPathByRemovingLastIndex(), P{});
    // The parent of a single index is the empty path, but the empty path has no parent, so callers
    // must tell an empty path from no value.
    EXPECT_FALSE(P{}.indexPathByRemovingLastIndex().has_value());
    EXPECT_EQ(P{}.indexPathByAddingIndex(9), P{9});
    P base{1, 2};
    P deeper = base.indexPathByAddingIndex(3);
    EXPECT_EQ(deeper, P({1, 2, 3}));
    EXPECT_EQ(base, P({1, 2})); // unchanged
    EXPECT_EQ(deeper.length(), 3u);
    EXPECT_EQ(deeper.lastIndex(), 3u);
}

TEST(ZCIndexPath, PositionsOutsideThePathAreReportedNotRead) {
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_FALSE(P({1, 2}).indexAtPosition(2).has_value());
    EXPECT_FALSE(P{}.lastIndex().has_value());
    // The sink refers to the local vector, so it is removed before the ASSERT, which can leave the
    // function early.
    platform::setLogSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CONDITION FAILED: Range or index out of bounds");
    EXPECT_EQ(P({1, 2}).indexAtPosition(1), 2u);
}

TEST(ZCIndexPath, DescriptionEndsWithIndexes) {
    std::string d = P({1, 2}).description();
    const std::string tail = ", length=2 indexes=[1, 2]";
    // Without this, a description shorter than the tail would make the unsigned start position
    // wrap and substr throw.
    ASSERT_GE(d.size(), tail.size());
    EXPECT_EQ(d.substr(d.size() - tail.size()), tail);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(d.rfind("<ZCIndexPath", 0), 0u);
}

} // namespace

namespace {

TEST(ZCIndexPath, ArchiveRoundTrip) {
    P path{1, 2, 3};
    platform::Value archived = path.archive();
    const platform::Value* length = &archived.dictionary()->at("length");
    EXPECT_EQ(*length->intValue(), 3);
    ASSERT_EQ(archived.dictionary()->at("indexArray").array()->size(), 3u);
    P back = P::unarchive(archived);
    EXPECT_EQ(back, path);
    EXPECT_EQ(back.hash(), path.hash());
    EXPECT_EQ(P::unarchive(P{}.archive()), P{});
}

TEST(ZCIndexPath, ReadsLegacyIndexBlock) {
    // Two indexes of eight bytes each, low byte first, so bytes 0 and 8 hold the low ends of 1 and
    // 2.
    platform::Data block(16, 0);
    block[0] = 1;
    block[8] = 2;
    platform::ValueDictionary dict{{"length", platform::Value(2)}, {"indexes", platform::Value(block)}};
    EXPECT_EQ(P::unarchive(platform::Value(dict)), P({1, 2}));

    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    // A length of 2 needs 16 bytes but only 8 are present. The path keeps its stated length, the
    // index without data reads as 0, and the mismatch is logged once.
    platform::Data shortBlock(8, 0);
    shortBlock[0] = 7;
    platform::ValueDictionary bad{{"length", platform::Value(2)}, {"indexes", platform::Value(shortBlock)}};
    EXPECT_EQ(P::unarchive(platform::Value(bad)), P({7, 0}));
    platform::setLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "CONDITION FAILED: decoded size wrong");
}

} // namespace

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"

namespace {

TEST(ZCIndexPath, KeyedArchiveRoundTrip) {
    // Covers several indexes, none at all, and the largest value a signed 32-bit integer can hold.
    for (const ZCIndexPath& path : {ZCIndexPath{1, 2, 3}, ZCIndexPath{}, ZCIndexPath{0x7fffffff}}) {
        platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(path);
        std::optional<ZCIndexPath> back =
            platform::KeyedUnarchiver::unarchiveObjectWithData<ZCIndexPath>(data);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, path);
        EXPECT_EQ(back->hash(), path.hash());
    }
}

} // namespace
