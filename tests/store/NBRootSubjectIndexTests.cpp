// SPDX-License-Identifier: MIT
#include "NBRootSubjectIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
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

TEST(RootSubjectIndexTest, RemovingOnlyRootsAddedSincePrepareKeepsThePreparedOnes) {
    // The prepared roots are looked through only when a removed row can be
    // one of them; the added ones always are.
    NBRootSubjectIndex index;
    index.add("Topic", 3, 10);
    index.add("Topic", 5, 20);
    index.add("Other", 9, 5);
    index.prepare();
    index.add("Topic", 12, 30);
    index.add("Topic", 14, 40);
    index.remove(14);
    index.prepare();
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 100, acceptAll), 12u);
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 25, acceptAll), 5u);
    EXPECT_EQ(index.latestBefore(hashOf("Other"), 100, acceptAll), 9u);
    EXPECT_EQ(index.size(), 4u);
    // A prepared root removed later goes, whichever roots were added since,
    // also one below it stored again.
    index.add("Topic", 20, 60);
    index.add("Topic", 4, 70);
    index.remove(5);
    index.remove(20);
    index.prepare();
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 25, acceptAll), 3u);
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 100, acceptAll), 12u);
    // The highest row first: the one stored again answers once 12 is refused.
    EXPECT_EQ(index.latestBefore(hashOf("Topic"), 100, [](uint32_t r) { return r != 12; }), 4u);
    EXPECT_EQ(index.size(), 4u);
}

TEST(RootSubjectIndexTest, SortingAddedRootsAheadAnswersAsSortingThemAtPrepare) {
    // The same adds, removals and prepares to two indexes, one of them also
    // sorting its added roots at random points between: after each prepare
    // both ask the same candidates in the same order and find the same row,
    // for every subject and date. Rows come in rising order, some twice.
    const std::vector<std::string> subjects = {"a", "b", "c", "d", "e"};
    for (unsigned seed : {1u, 2u, 3u, 17u, 99u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](unsigned below) { return random() % below; };
        NBRootSubjectIndex plain, ahead;
        uint32_t row = 0;
        int sortedAhead = 0;
        for (int step = 0; step < 40; ++step) {
            for (unsigned n = pick(30); n > 0; --n) {
                const std::string& subject = subjects[pick(unsigned(subjects.size()))];
                const uint32_t rowid = row > 0 && pick(10) == 0 ? 1 + uint32_t(pick(row)) : ++row;
                const double date = double(pick(500));
                plain.add(subject, rowid, date);
                ahead.add(subject, rowid, date);
                if (pick(8) == 0) {
                    ahead.sortAdded();
                    ++sortedAhead;
                }
            }
            for (unsigned n = row > 0 ? pick(4) : 0; n > 0; --n) {
                const uint32_t rowid = 1 + uint32_t(pick(row));
                plain.remove(rowid);
                ahead.remove(rowid);
            }
            if (pick(3) == 0)
                ahead.sortAdded();
            if (pick(2) != 0)
                continue;
            plain.prepare();
            ahead.prepare();
            ASSERT_EQ(ahead.size(), plain.size());
            for (const std::string& subject : subjects)
                for (long double before : {0.0L, 100.0L, 250.5L, 499.0L, 1e9L}) {
                    std::vector<uint32_t> askedPlain, askedAhead;
                    auto accept = [](std::vector<uint32_t>& asked) {
                        return [&asked](uint32_t r) {
                            asked.push_back(r);
                            return r % 3 == 0;
                        };
                    };
                    EXPECT_EQ(ahead.latestBefore(hashOf(subject), before, accept(askedAhead)),
                              plain.latestBefore(hashOf(subject), before, accept(askedPlain)));
                    ASSERT_EQ(askedAhead, askedPlain) << subject << " " << double(before);
                }
        }
        EXPECT_GT(sortedAhead, 20);
    }
}

TEST(RootSubjectIndexTest, CandidatesComeAsFromAListSortedWholeAtEachPrepare) {
    // Against the plainest model: every root kept in a list, removed rows
    // dropped and the list sorted whole at each prepare. Many prepares over
    // a growing index, some sorting their added roots ahead: each subject's
    // candidates are asked in the model's order (latest row first, posted
    // before the date) and the same row is found.
    struct Model {
        uint64_t hash;
        uint32_t rowid;
        double date;
    };
    std::vector<std::string> subjects;
    for (int i = 0; i < 12; ++i)
        subjects.push_back("topic " + std::to_string(i));
    for (unsigned seed : {5u, 8u, 13u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](unsigned below) { return random() % below; };
        NBRootSubjectIndex index;
        std::vector<Model> prepared, added;
        std::vector<uint32_t> removed;
        uint32_t row = 0;
        for (int step = 0; step < 30; ++step) {
            for (unsigned n = pick(400); n > 0; --n) {
                const std::string& subject = subjects[pick(unsigned(subjects.size()))];
                const double date = double(pick(1000));
                index.add(subject, ++row, date);
                added.push_back({hashOf(subject), row, date});
                if (pick(100) == 0)
                    index.sortAdded();
            }
            for (unsigned n = pick(20); n > 0 && row > 0; --n) {
                const uint32_t rowid = 1 + uint32_t(pick(row));
                index.remove(rowid);
                removed.push_back(rowid);
            }
            index.prepare();
            prepared.insert(prepared.end(), added.begin(), added.end());
            added.clear();
            std::erase_if(prepared, [&](const Model& m) {
                return std::find(removed.begin(), removed.end(), m.rowid) != removed.end();
            });
            removed.clear();
            std::sort(prepared.begin(), prepared.end(), [](const Model& a, const Model& b) {
                return a.hash != b.hash ? a.hash < b.hash : a.rowid < b.rowid;
            });
            ASSERT_EQ(index.size(), prepared.size());
            for (const std::string& subject : subjects)
                for (long double before : {0.0L, 300.0L, 999.0L, 1e9L}) {
                    std::vector<uint32_t> expected, asked;
                    for (auto m = prepared.rbegin(); m != prepared.rend(); ++m)
                        if (m->hash == hashOf(subject) && static_cast<long double>(m->date) < before)
                            expected.push_back(m->rowid);
                    // Each candidate turned down but every seventh row.
                    const uint32_t found = index.latestBefore(hashOf(subject), before, [&](uint32_t r) {
                        asked.push_back(r);
                        return r % 7 == 0;
                    });
                    const auto taken =
                        std::find_if(expected.begin(), expected.end(), [](uint32_t r) { return r % 7 == 0; });
                    EXPECT_EQ(found, taken == expected.end() ? 0u : *taken);
                    expected.erase(taken == expected.end() ? taken : taken + 1, expected.end());
                    ASSERT_EQ(asked, expected) << subject << " " << double(before);
                }
        }
    }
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
