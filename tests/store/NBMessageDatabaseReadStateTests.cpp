// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBIndexRangeSet.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"

#include <gtest/gtest.h>

namespace {

using headerdbtest::rows;
using headerdbtest::TempFolder;

// Tests how read marks reach crossposted copies in another group's database, and how message
// references are rebuilt from parent links. Marks for a crosspost are queued in the other group's
// database and applied when that database is next opened, so the first test closes and reopens it
// several times. The second test loads references over normal, circular and self-parented chains,
// then checks item updates and message id lookups on the same rows. The helpers derive the
// database path from the group name, so opening a group twice reaches the same file.
class ReadStateTest : public ::testing::Test {
protected:
    std::unique_ptr<NBMessageDatabase> open(const std::shared_ptr<NBNewsgroup>& g) {
        return NBMessageDatabase::databaseAtPath(m_folder.file(g->name() + ".db"), g, false);
    }
    std::shared_ptr<NBNewsgroup> group(const std::string& name, uint32_t rowid) {
        auto g = NBNewsgroup::newsgroup();
        g->setName(name);
        // The crosspost report is keyed by this number, so groups in one test need different ones.
        g->setRowid(rowid);
        return g;
    }
    NBRef<NBMessage> message(int64_t index, const std::string& messageid) {
        auto m = NBMessage::messageWithMessageID(messageid);
        m->setIndex(index);
        m->setSubject("s" + std::to_string(index));
        m->setPostDate(double(index));
        return m;
    }
    TempFolder m_folder;
};

TEST_F(ReadStateTest, ReadMarkReachesTheCrosspostedCopyWhenItsDatabaseOpens) {
    auto a = group("alt.a", 1);
    auto b = group("alt.b", 2);
    auto dbA = open(a);
    auto dbB = open(b);
    auto inA = message(10, "<x@y>");
    // Says that the same article is number 77 in group b, which is where its read mark must
    // arrive.
    inA->setCrossposts({{b, 77}});
    auto other = message(11, "<z@y>");
    other->setReferences({std::string("<x@y>")});
    dbA->insertMessages({inA});
    dbA->insertMessages({other});
    dbB->insertMessages({message(77, "<x@y>"), message(78, "<w@y>")});
    // Joins the message and its reply into one thread row, which the count and unread checks below
    // read.
    dbA->threadLoadedMessages();
    // Closed before anything is queued, so that a later open is what applies the marks.
    dbB->close();
    dbB.reset();

    // Read in group a: mark it there and queue the mark for group b.
    ASSERT_EQ(rows(*dbA, "SELECT count, unread FROM threads;"), "2,2");
    dbA->setMessagesRead({inA->objectid(), other->objectid()}, true);
    EXPECT_EQ(rows(*dbA, "SELECT count, unread FROM threads;"), "2,0");
    auto report = dbA->crosspostsForMessages({inA->objectid(), other->objectid()});
    ASSERT_TRUE(report);
    // Only the first message has a crosspost, so the report holds group 2 with index 77 alone.
    // Asked about the reply alone, the call returns no report.
    ASSERT_EQ(report->size(), 1u);
    EXPECT_EQ(report->at(2), std::vector<int64_t>{77});
    EXPECT_FALSE(dbA->crosspostsForMessages({other->objectid()}));

    {
        // The block ends the queueing connection before the database is opened again to apply the
        // mark.
        auto queue = open(b);
        queue->markCrosspostIndexes({77}, true);
    }
    dbB = open(b);
    // Article 78 was not marked, so its read column is NULL and prints as nothing after the comma.
    EXPECT_EQ(rows(*dbB, "SELECT idx, read FROM messages ORDER BY idx;"), "77,1;78,");
    EXPECT_EQ(rows(*dbB, "SELECT COUNT(*) FROM read_messages;"), "0");

    // Read then unread before the next open ends up unread.
    dbB.reset();
    {
        auto queue = open(b);
        queue->markCrosspostIndexes({77}, true);
        // The later mark for the same index wins: 77 goes from 1 to 0 at the next open, and no
        // queue entry is left.
        queue->markCrosspostIndexes({77}, false);
    }
    dbB = open(b);
    EXPECT_EQ(rows(*dbB, "SELECT idx, read FROM messages ORDER BY idx;"), "77,0;78,");
    EXPECT_FALSE(dbB->hasReadMessages());

    // A mark for an article not stored yet waits in the queue for its header.
    dbB.reset();
    {
        auto queue = open(b);
        // Article 78 is stored, so its mark is applied and leaves the queue. Article 90 has no row
        // yet, so its entry stays and hasReadMessages is true.
        queue->markCrosspostIndexes({78, 90}, true);
    }
    dbB = open(b);
    EXPECT_EQ(rows(*dbB, "SELECT idx, read FROM messages ORDER BY idx;"), "77,0;78,1");
    EXPECT_EQ(rows(*dbB, "SELECT idx FROM read_messages;"), "90");
    EXPECT_TRUE(dbB->hasReadMessages());
}

TEST_F(ReadStateTest, ReferencesFollowParentsNearestFirstAndStopOnCycles) {
    auto g = group("alt.refs", 1);
    auto db = open(g);
    // Rows 1 to 3 form a chain, 4 and 5 are each other's parent, and 6 is its own parent. Row 5 is
    // also marked deleted.
    db->execQuery("INSERT INTO messages (rowid, messageid, parent, deleted, idx) VALUES "
                  "(1, '<root>', 0, 0, 1), (2, '<child>', 1, 0, 2), (3, '<grand>', 2, 0, 3), "
                  "(4, '<loop1>', 5, 0, 4), (5, '<loop2>', 4, 1, 5), (6, '<self>', 6, 0, 6);");
    std::vector<NBRef<NBMessage>> ms;
    for (uint32_t r = 1; r <= 6; ++r)
        ms.push_back(NBMessage::message());
    std::vector<NBRef<NBListItem>> items;
    for (uint32_t r = 1; r <= 6; ++r) {
        ms[r - 1]->setObjectid(db->messageIDForRowid(r));
        items.emplace_back(ms[r - 1]);
    }
    db->loadMessageReferences(items);
    auto text = [](const NBRef<NBMessage>& m) {
        std::string out;
        for (const auto& ref : m->references())
            out += std::get<std::string>(ref);
        return out;
    };
    EXPECT_EQ(text(ms[0]), "");
    EXPECT_EQ(text(ms[2]), "<child><root>");
    // From 4 the walk reaches 5, whose parent is 4 again, so it stops after one reference. Row 5
    // is used although it is marked deleted.
    EXPECT_EQ(text(ms[3]), "<loop2>");
    EXPECT_EQ(text(ms[4]), "<loop1>");
    EXPECT_EQ(text(ms[5]), "");

    // Rule results: a message stores read and colour, a thread nothing.
    ms[1]->setRead(true);
    ms[1]->setColor(0xff);
    db->updateItem(*ms[1]);
    EXPECT_EQ(rows(*db, "SELECT read, color FROM messages WHERE rowid = 2;"), "1,255");
    auto t = NBMessageThread::thread();
    // Has no assertion of its own; the call only has to get through a thread without an object id.
    db->updateItem(*t);

    NBIndexRangeSet set;
    set.addRange(1, 2);
    set.addRange(5, 9);
    // The ranges cover indexes 1, 2, 5 and 6 of the stored rows. Row 5 is marked deleted and left
    // out, so 3 entries remain.
    auto ids = db->messageIDsInRanges(set);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 3u);
    EXPECT_EQ(ids->count(5), 0u);
    EXPECT_EQ(ids->at(6), "<self>");
    // An empty range set gives no result at all, not an empty map.
    EXPECT_FALSE(db->messageIDsInRanges(NBIndexRangeSet()));
    EXPECT_EQ(db->messageIDForObjectID(*db->messageIDForRowid(3)), "<grand>");
    EXPECT_FALSE(db->messageIDForObjectID(*db->messageIDForRowid(99)));
}

} // namespace
