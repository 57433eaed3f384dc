// SPDX-License-Identifier: MIT
#include "NBStoredMessageIDs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the map from message ID to the first row that holds it, and the process-wide registry
// that keeps such a map between uses of a database file. Callers pass the hash along with the
// bytes, so this helper must use the same function as the map. The registry hands a map out by
// path, and only if the file state still matches.
uint64_t hashOf(const std::string& bytes) {
    return util::FirstRowByBytes::hashOf(bytes);
}

TEST(StoredMessageIDsTest, AMessageIDAnswersItsFirstRow) {
    NBStoredMessageIDs ids;
    EXPECT_EQ(ids.find("a@x", hashOf("a@x")), nullptr);
    ASSERT_TRUE(ids.add("a@x", hashOf("a@x"), 3));
    ASSERT_TRUE(ids.add("b@x", hashOf("b@x"), 4));
    // Stored again under a later row, the ID still names its first one.
    ASSERT_TRUE(ids.add("a@x", hashOf("a@x"), 9));
    ASSERT_NE(ids.find("a@x", hashOf("a@x")), nullptr);
    EXPECT_EQ(*ids.find("a@x", hashOf("a@x")), 3u);
    EXPECT_EQ(*ids.find("b@x", hashOf("b@x")), 4u);
    // Bytes, not hashes, decide: another ID under the same hash is unknown.
    EXPECT_EQ(ids.find("c@x", hashOf("a@x")), nullptr);
    // A trailing space makes a different ID; nothing is trimmed.
    EXPECT_EQ(ids.find("a@x ", hashOf("a@x ")), nullptr);
    EXPECT_EQ(ids.size(), 2u);
}

TEST(StoredMessageIDsTest, TheRegistryHandsAMapBackOnlyForTheSameFileState) {
    // The path serves only as a key here; no file exists there.
    const std::string path = "/nonexistent/message-ids-test.db";
    NBStoredMessageIDs::FileState state;
    state.inode = 42;
    state.header[3] = 7;
    state.lastMessageRowid = 10;
    auto make = [] {
        auto ids = std::make_unique<NBStoredMessageIDs>();
        ids->add("a@x", hashOf("a@x"), 10);
        return ids;
    };
    NBStoredMessageIDs::keep(path, make(), state);
    auto back = NBStoredMessageIDs::take(path, state);
    ASSERT_TRUE(back);
    ASSERT_NE(back->find("a@x", hashOf("a@x")), nullptr);
    EXPECT_EQ(*back->find("a@x", hashOf("a@x")), 10u);
    EXPECT_FALSE(NBStoredMessageIDs::take(path, state)) << "taken once";
    // Each round alters one field: header, inode or last row id. A mismatch also discards the kept
    // map, so the second take fails even with the right state, and every round has to keep a new
    // one.
    for (int change = 0; change < 3; ++change) {
        NBStoredMessageIDs::FileState other = state;
        if (change == 0)
            other.header[3] = 8;
        else if (change == 1)
            other.inode = 43;
        else
            other.lastMessageRowid = 11;
        NBStoredMessageIDs::keep(path, make(), state);
        EXPECT_FALSE(NBStoredMessageIDs::take(path, other)) << change;
        EXPECT_FALSE(NBStoredMessageIDs::take(path, state)) << "forgotten " << change;
    }
    NBStoredMessageIDs::keep(path, make(), state);
    NBStoredMessageIDs::forget(path);
    EXPECT_FALSE(NBStoredMessageIDs::take(path, state));
}

} // namespace
