// SPDX-License-Identifier: MIT
#include "NBIndexRangeSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using Ranges = std::vector<NBIndexRange>;

// Exercises NBIndexRangeSet, a set of inclusive integer ranges, with hand-picked tables and with
// random operations compared against a std::set. setOf builds each starting set through addRange,
// so held ranges pass through the same joining code as the range under test. The tables then apply
// one addition or removal and compare the ordered ranges. Ranges that touch are joined but
// overlapping ones are kept side by side, which is why the random test adds only numbers not yet
// held.
NBIndexRangeSet setOf(const Ranges& ranges) {
    NBIndexRangeSet s;
    for (const auto& r : ranges)
        s.addRange(r.from, r.to);
    return s;
}

// The count is the sum of the range lengths, not of distinct numbers: holding 1-10 and adding 5-7
// gives 10 + 3 = 13.
struct AddCase {
    Ranges held;
    NBIndexRange added;
    Ranges expected;
    int64_t count;
};

// Ranges touch when one starts right after the other ends, as 11 does after 10. In the third row
// 11-20 fills the gap exactly, so three ranges become one.
TEST(NBIndexRangeSet, AddingJoinsOnlyTouchingNeighbours) {
    const std::vector<AddCase> cases = {
        {{{1, 10}}, {11, 20}, {{1, 20}}, 20},
        {{{21, 30}}, {11, 20}, {{11, 30}}, 20},
        {{{1, 10}, {21, 30}}, {11, 20}, {{1, 30}}, 30},
        {{{1, 10}, {30, 40}}, {15, 20}, {{1, 10}, {15, 20}, {30, 40}}, 27},
        {{{1, 10}}, {5, 7}, {{1, 10}, {5, 7}}, 13},
        {{}, {5, 5}, {{5, 5}}, 1},
        {{{10, 20}}, {1, 3}, {{1, 3}, {10, 20}}, 14},
        {{{10, 20}}, {30, 31}, {{10, 20}, {30, 31}}, 13},
    };
    for (const auto& c : cases) {
        NBIndexRangeSet s = setOf(c.held);
        s.addRange(c.added.from, c.added.to);
        EXPECT_EQ(s.orderedRanges(), c.expected) << "adding " << c.added.from << "-" << c.added.to;
        EXPECT_EQ(s.indexCount(), c.count);
    }
}

struct RemoveCase {
    Ranges held;
    NBIndexRange removed;
    Ranges expected;
};

// Both ends of the removed range are inclusive: taking 4-6 out of 1-10 leaves 1-3 and 7-10. Taking
// out 8-12 trims the end of one range and the start of the next.
TEST(NBIndexRangeSet, RemovingTrimsAndSplits) {
    const std::vector<RemoveCase> cases = {
        {{{1, 10}}, {4, 6}, {{1, 3}, {7, 10}}},
        {{{1, 10}}, {1, 10}, {}},
        {{{2, 10}}, {0, 3}, {{4, 10}}},
        {{{1, 10}, {12, 20}}, {8, 12}, {{1, 7}, {13, 20}}},
        {{{1, 5}, {10, 15}, {20, 25}}, {0, 30}, {}},
        {{{1, 5}, {10, 15}}, {6, 9}, {{1, 5}, {10, 15}}},
        {{{1, 10}}, {10, 10}, {{1, 9}}},
    };
    for (const auto& c : cases) {
        NBIndexRangeSet s = setOf(c.held);
        s.removeRange(c.removed.from, c.removed.to);
        EXPECT_EQ(s.orderedRanges(), c.expected) << "removing " << c.removed.from << "-" << c.removed.to;
    }
}

TEST(NBIndexRangeSet, EmptySetAndCopies) {
    NBIndexRangeSet empty;
    // An empty set answers 0 for both ends, as a set holding only index 0 would; indexCount tells
    // them apart.
    EXPECT_EQ(empty.firstIndex(), 0);
    EXPECT_EQ(empty.lastIndex(), 0);
    EXPECT_EQ(empty.indexCount(), 0);
    EXPECT_FALSE(empty.popFirstRange().has_value());

    NBIndexRangeSet s = setOf({{1, 10}, {20, 30}});
    NBIndexRangeSet copy = s;
    copy.removeRange(1, 30);
    EXPECT_EQ(s.rangeCount(), 2u);
    EXPECT_EQ(s.firstIndex(), 1);
    EXPECT_EQ(s.lastIndex(), 30);
    auto first = s.popFirstRange();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (NBIndexRange{1, 10}));
    EXPECT_EQ(s.orderedRanges(), (Ranges{{20, 30}}));

    NBIndexRangeSet other = setOf({{25, 40}});
    // The other set reaches past this one: 20-30 without 25-40 leaves 20-24.
    s.minusRanges(other);
    EXPECT_EQ(s.orderedRanges(), (Ranges{{20, 24}}));
    // Adding 20-24 to itself overlaps without touching, so it is kept a second time and the count
    // becomes 2.
    s.addRanges(s); // self-add must not loop or crash
    EXPECT_EQ(s.rangeCount(), 2u);
}

TEST(NBIndexRangeSet, LargeArticleNumbers) {
    // 2 to the power 40 does not fit in 32 bits, so a narrowed index would show up here.
    const int64_t big = (int64_t{1} << 40);
    NBIndexRangeSet s;
    s.addRange(big, big + 100);
    s.addRange(big + 101, big + 200);
    EXPECT_EQ(s.rangeCount(), 1u);
    EXPECT_EQ(s.indexCount(), 201);
    EXPECT_EQ(s.lastIndex(), big + 200);
}

// Adding only numbers not yet held and removing anything must agree with a
// plain set of numbers, and keep the ranges disjoint, apart and ascending.
TEST(NBIndexRangeSet, AgreesWithModelOverRandomOperations) {
    // The fixed seed repeats the same operations on each run, so a failure can be reproduced.
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 50; ++round) {
        NBIndexRangeSet s;
        std::set<int64_t> model;
        for (int op = 0; op < 300; ++op) {
            // Starts run from -100 to 399 and lengths from 1 to 20, so negative indexes are
            // covered too.
            int64_t a = static_cast<int64_t>(rng() % 500) - 100;
            int64_t b = a + static_cast<int64_t>(rng() % 20);
            if (rng() % 3 != 0) {
                bool fresh = true;
                for (int64_t n = a; n <= b; ++n) {
                    fresh = fresh && !model.count(n);
                }
                // An overlapping add would count numbers twice, which the model cannot mirror.
                if (!fresh)
                    continue;
                s.addRange(a, b);
                for (int64_t n = a; n <= b; ++n)
                    model.insert(n);
            } else {
                s.removeRange(a, b);
                for (int64_t n = a; n <= b; ++n)
                    model.erase(n);
            }
            // Equal counts, together with the checks below that ranges are disjoint and hold only
            // model numbers, prove that both sets are the same.
            ASSERT_EQ(s.indexCount(), static_cast<int64_t>(model.size()));
            const auto& rs = s.orderedRanges();
            for (size_t i = 0; i < rs.size(); ++i) {
                ASSERT_LE(rs[i].from, rs[i].to);
                if (i > 0) {
                    ASSERT_GT(rs[i].from, rs[i - 1].to + 1) << "ranges touch or overlap";
                }
                for (int64_t n = rs[i].from; n <= rs[i].to; ++n) {
                    ASSERT_TRUE(model.count(n));
                }
            }
            // An empty std::set has no first or last element to dereference.
            if (!model.empty()) {
                EXPECT_EQ(s.firstIndex(), *model.begin());
                EXPECT_EQ(s.lastIndex(), *model.rbegin());
            }
        }
    }
}

} // namespace
