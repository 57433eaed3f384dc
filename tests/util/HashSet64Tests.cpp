// SPDX-License-Identifier: MIT
#include "HashSet64.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

TEST(HashSet64, AnswersLikeAnUnorderedSet) {
    // Random values, small values, repeats and 0, across many growths and
    // with room made first: every insert and look-up as std::unordered_set.
    for (size_t reserved : {size_t(0), size_t(3), size_t(40000)}) {
        SCOPED_TRACE(reserved);
        std::mt19937_64 random(7);
        util::HashSet64 set;
        set.reserve(reserved);
        std::unordered_set<uint64_t> expected;
        EXPECT_TRUE(set.empty());
        for (int i = 0; i < 60000; ++i) {
            const uint64_t value = i % 3 == 0 ? random() % 500 : (i % 7 == 0 ? uint64_t(i) << 40 : random());
            EXPECT_EQ(set.insert(value), expected.insert(value).second);
            const uint64_t probe = random() % 3 == 0 ? value : random() % 1000;
            EXPECT_EQ(set.count(probe), expected.count(probe));
        }
        EXPECT_EQ(set.size(), expected.size());
        for (uint64_t value : expected)
            ASSERT_EQ(set.count(value), 1u);
        EXPECT_EQ(set.count(0), expected.count(0));
        EXPECT_FALSE(set.empty());
    }
}
