// SPDX-License-Identifier: MIT
#include "NBRootSubjectIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

uint64_t hashOf(const std::string& subject) {
    return NBRootSubjectIndex::subjectHash(subject);
}

auto acceptAll = [](uint32_t) { return true; };

TEST(RootSubjectIndexTest, AnswersTheLatestRootPostedStrictlyBefore) {
    NBRootSubjectIndex index;
    // row, date: row 5 is stored after row 3 with an earlier date.
    index.add("Topic", 1, 100);
    index.add("Topic", 3, 300);
    index.add("Other", 4, 50);
    index.add("Topic", 5, 200);
    index.prepare();
    struct Case {
        long double before;
        uint32_t expected;
    } cases[] = {{100, 0}, {100.5, 1}, {200, 1}, {201, 5}, {301, 5}, {1e30L, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(index.latestBefore(hashOf("Topic"), c.before, acceptAll), c.expected) << double(c.before);
    EXPECT_EQ(index.latestBefore(hashOf("Other"), 51, acceptAll), 4u);
    EXPECT_EQ(index.latestBefore(hashOf("topic"), 1e9, acceptAll), 0u);
}

TEST(RootSubjectIndexTest, ARejectedCandidateGivesWayToTheNextEarlierOne) {
    NBRootSubjectIndex index;
    for (uint32_t row = 1; row <= 4; ++row)
        index.add("Topic", row, 10.0 * row);
    index.prepare();
    std::vector<uint32_t> asked;
    const uint32_t found = index.latestBefore(hashOf("Topic"), 1000, [&](uint32_t row) {
        asked.push_back(row);
        return row == 2;
    });
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{4, 3, 2}));
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 1000, [](uint32_t) { return false; }), 0u);
}

TEST(RootSubjectIndexTest, ChangesAnswerOnlyAfterPrepare) {
    NBRootSubjectIndex index;
    index.add("Topic", 1, 10);
    index.add("Topic", 2, 20);
    index.prepare();
    // A pass that threads row 2 still sees it as a root until it ends.
    index.remove(2);
    index.add("Topic", 7, 30);
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 100, acceptAll), 2u);
    index.prepare();
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 100, acceptAll), 7u);
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 25, acceptAll), 1u);
    EXPECT_EQ(index.size(), 2u);
}

TEST(RootSubjectIndexTest, TheRegistryHandsAnIndexBackOnlyForTheSameFileState) {
    const std::string path = "/nonexistent/registry-test.db";
    NBRootSubjectIndex::FileState state;
    state.inode = 42;
    state.header[3] = 7; // change counter
    state.lastMessageRowid = 10;
    auto make = [] {
        auto index = std::make_unique<NBRootSubjectIndex>();
        index->add("Topic", 1, 10);
        index->prepare();
        return index;
    };

    NBRootSubjectIndex::keep(path, make(), state);
    auto back = NBRootSubjectIndex::take(path, state);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->latestBefore(hashOf("Topic"), 11, acceptAll), 1u);
    EXPECT_FALSE(NBRootSubjectIndex::take(path, state)) << "taken once";

    // Another commit, another file under the same name, another last row.
    for (int change = 0; change < 3; ++change) {
        NBRootSubjectIndex::FileState other = state;
        if (change == 0)
            other.header[3] = 8;
        else if (change == 1)
            other.inode = 43;
        else
            other.lastMessageRowid = 11;
        NBRootSubjectIndex::keep(path, make(), state);
        EXPECT_FALSE(NBRootSubjectIndex::take(path, other)) << change;
        EXPECT_FALSE(NBRootSubjectIndex::take(path, state)) << "a mismatch forgets it";
    }

    NBRootSubjectIndex::keep(path, make(), state);
    NBRootSubjectIndex::forget(path);
    EXPECT_FALSE(NBRootSubjectIndex::take(path, state));
}

TEST(RootSubjectIndexTest, TheRegistryKeepsOnlyTheNewestFewFiles) {
    NBRootSubjectIndex::FileState state;
    for (int i = 0; i < 6; ++i)
        NBRootSubjectIndex::keep("/nonexistent/few" + std::to_string(i) + ".db",
                                 std::make_unique<NBRootSubjectIndex>(), state);
    // The two oldest went first.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bool(NBRootSubjectIndex::take("/nonexistent/few" + std::to_string(i) + ".db", state)),
                  i >= 2)
            << i;
}

} // namespace
