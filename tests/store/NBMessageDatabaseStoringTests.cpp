// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "SQLiteQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

using headerdbtest::rows;
using headerdbtest::TempFolder;

// Gives each test its own folder, newsgroup and open database. Most tests run the same course:
// build messages, store them with insertMessages, run threadLoadedMessages, then read the tables
// with plain SQL. Parents and threads may be written by either call, so the place of a check
// between the two calls is part of what is tested.
class StoringTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use m_db without a
    // check. The group's rowid of 1 is the newsgroup number that the crosspost row is later
    // expected to hold.
    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.test");
        m_group->setRowid(1);
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        ASSERT_TRUE(m_db);
    }

    // The message has no poster and no References, and it has no row until it is passed to
    // insertMessages. Messages left at the default date are all dated 1000, and a subject match
    // needs a reply dated after its root, so a link between two of them must come from somewhere
    // other than the subject.
    NBRef<NBMessage> message(int64_t index, const std::string& subject, const std::string& messageid,
                             double date = 1000) {
        auto m = NBMessage::messageWithMessageID(messageid);
        m->setIndex(index);
        m->setSubject(subject);
        m->setPostDate(date);
        m->setSizeBytes(100);
        return m;
    }

    // Parent, file parent and thread of the message with that article number.
    std::string links(int64_t index) {
        // The result puts commas between columns, so "0,0,0" is a message with no parent, no file
        // parent and no thread.
        return rows(*m_db, "SELECT parent, fileparent, thread FROM messages WHERE idx = " +
                               std::to_string(index) + ";");
    }
    // Returned as text so that it can be joined into the string links() gives. Convert it before
    // comparing by size.
    std::string rowidOf(int64_t index) {
        return rows(*m_db, "SELECT rowid FROM messages WHERE idx = " + std::to_string(index) + ";");
    }

    // Declared before the database so that it is destroyed after it: members go in reverse order,
    // and the connection closes while its folder still exists.
    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(StoringTest, PostersGetConsecutiveRowidsAndMessagesUseThem) {
    auto a = m_db->posterNamed("Ann <ann@example.com>");
    auto b = m_db->posterNamed("Bob <bob@example.com>");
    // A rowid of 0 marks an object that has no row yet.
    EXPECT_EQ(a->rowid(), 0u);
    auto m = message(1, "hello", "<1@x>");
    // The poster's id is handed over while it has no row. insertPosters must then come before
    // insertMessages, so that the message's row can hold the number the poster was given.
    m->setPosterid(b->objectid());
    m_db->insertPosters({a, b});
    EXPECT_EQ(a->rowid() + 1, b->rowid());
    m_db->insertMessages({m});
    EXPECT_EQ(rows(*m_db, "SELECT poster FROM messages;"), std::to_string(b->rowid()));
    EXPECT_EQ(rows(*m_db, "SELECT fullname FROM posters ORDER BY rowid;"),
              "Ann <ann@example.com>;Bob <bob@example.com>");
}

TEST_F(StoringTest, ValuesAreStoredAsGiven) {
    // The article number is above 2147483647, the largest signed 32-bit value, and the crosspost's
    // is above 4294967295, the largest unsigned one, so a narrowing anywhere on the way would
    // show. The byte E9 in the Message-ID is not valid UTF-8 where it stands.
    auto m = message(3000000000LL, "Caf\xc3\xa9", std::string("<raw\xe9@x>"), 1234.5);
    m->setColor(0x00ff00);
    m->setRead(true);
    m->setCrossposts({{m_group, 6000000000LL}});
    m_db->insertMessages({m});
    EXPECT_GT(m->rowid(), 0u);
    EXPECT_EQ(
        rows(*m_db, "SELECT idx, subject, postdate, size, read, color, typeof(messageid) FROM messages;"),
        "3000000000,Caf\xc3\xa9,1234.5,100,1,65280,text");
    // Compared as hex because the bytes are the point: a conversion to UTF-8 would have turned the
    // single E9 into C3A9.
    EXPECT_EQ(rows(*m_db, "SELECT hex(messageid) FROM messages;"), "3C726177E940783E");
    EXPECT_EQ(rows(*m_db, "SELECT message, newsgroup, idx FROM message_crossposts;"),
              std::to_string(m->rowid()) + ",1,6000000000");
    // Stored messages are skipped the next time.
    m_db->insertMessages({m});
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM messages;"), "1");
}

TEST_F(StoringTest, ParentFromAnEarlierLoad) {
    auto parent = message(1, "topic", "<p@x>");
    m_db->insertMessages({parent});
    m_db->threadLoadedMessages();
    // A message on its own gets no thread; one is made when the first reply arrives.
    EXPECT_EQ(links(1), "0,0,0");

    auto reply = message(2, "Re: topic", "<r@x>");
    // The first reference names nothing stored, so the parent has to come from the second.
    reply->setReferences({std::string("<other@x>"), std::string("<p@x>")});
    m_db->insertMessages({reply});
    m_db->threadLoadedMessages();
    const std::string thread = rows(*m_db, "SELECT thread FROM messages WHERE idx = 1;");
    EXPECT_NE(thread, "0");
    EXPECT_EQ(links(2), rowidOf(1) + ",0," + thread);
    // The parent, stored by the earlier load, is counted in the new thread along with the reply:
    // two messages, both unread.
    EXPECT_EQ(rows(*m_db, "SELECT count, unread FROM threads;"), "2,2");
}

TEST_F(StoringTest, ThreadCountsAreCommittedWithTheirBatch) {
    auto a = message(1, "topic a", "<a@x>", 100);
    auto b = message(2, "topic b", "<b@x>", 200);
    m_db->insertMessages({a, b});
    m_db->threadLoadedMessages();
    // Replies to both, one read, one undated, one dated before its parent.
    std::vector<NBRef<NBMessage>> replies;
    // Odd replies go to a and even ones to b. Since r0 comes first, b's thread is made first and
    // has the lower rowid.
    for (int i = 0; i < 6; ++i) {
        auto r = message(10 + i, "Re: topic", "<r" + std::to_string(i) + "@x>", 300 + i);
        r->setReferences({std::string(i % 2 ? "<a@x>" : "<b@x>")});
        r->setSizeBytes(1000 + i);
        replies.push_back(r);
    }
    replies[1]->setRead(true);
    replies[2]->setPostDate(std::nan(""));
    // A reference links whatever the dates are, so this reply still joins a's thread although a is
    // dated 100.
    replies[3]->setPostDate(50);
    m_db->insertMessages(replies);
    // Another connection sees every thread's counts as its messages make them.
    auto other = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
    ASSERT_TRUE(other);
    // The first row is b's thread: sizes 100 + 1000 + 1002 + 1004 = 3106, all four unread, latest
    // date 304, with the undated reply ignored. The second is a's: 100 + 1001 + 1003 + 1005 =
    // 3109, one of four read, latest date 305. No threading pass has run on these replies, so the
    // sums come from insertMessages itself.
    EXPECT_EQ(rows(*other, "SELECT count, unread, size, postdate FROM threads ORDER BY rowid;"),
              "4,4,3106,304;4,3,3109,305");
    EXPECT_EQ(rows(*other, "SELECT COUNT(*) FROM threads t WHERE count != (SELECT COUNT(*) FROM messages m "
                           "WHERE m.thread = t.rowid);"),
              "0");
}

TEST_F(StoringTest, ChildStoredBeforeItsParentInOneBatch) {
    auto parent = message(20, "topic", "<p@x>");
    auto child = message(10, "Re: topic", "<c@x>");
    // The reference is the parent object itself, not a Message-ID, and that object has no row yet
    // when the child is stored.
    child->setReferences({NBRef<NBListItem>(parent)});
    m_db->insertMessages({child, parent});
    // Stored without parent but in the parent's new thread, and queued.
    const std::string thread = rows(*m_db, "SELECT thread FROM messages WHERE idx = 20;");
    EXPECT_NE(thread, "0");
    EXPECT_EQ(links(10), "0,0," + thread);
    EXPECT_EQ(m_db->unthreadedMessageCount(), 1u);
    m_db->threadLoadedMessages();
    EXPECT_EQ(links(10), rowidOf(20) + ",0," + thread);
    // The child was already counted when it was stored into the thread, so the pass that adds its
    // parent must not count it a second time.
    EXPECT_EQ(rows(*m_db, "SELECT count FROM threads;"), "2");
    EXPECT_EQ(m_db->unthreadedMessageCount(), 0u);
}

TEST_F(StoringTest, ParentStoredFirstWhenGivenAsParent) {
    auto parent = message(20, "topic", "<p@x>");
    // One id object with rowid 0 serves both as the parent's own id and as the child's parent id.
    // Through it the child can learn the row number the parent gets.
    auto parentId = NBDatabaseObjectID::messageID(0, m_group);
    parent->setObjectid(parentId);
    auto child = message(10, "Re: topic", "<c@x>");
    child->setParentid(parentId);
    // The child comes first in the list, yet the parent has to be stored first, as the child's row
    // needs its number. With References, as in the test before, the child keeps its place and
    // waits for the pass.
    m_db->insertMessages({child, parent});
    EXPECT_EQ(links(10), rowidOf(20) + ",0,0");
    // Compared as numbers, since as text "10" would sort before "9".
    EXPECT_LT(std::stoi(rowidOf(20)), std::stoi(rowidOf(10)));
}

TEST_F(StoringTest, AFileAsParent) {
    // The first row of an empty table gets rowid 1, which the part below and the expected file
    // parent both rely on.
    ASSERT_TRUE(m_db->execQuery("INSERT INTO files (name) VALUES ('movie.rar');"));
    SQLiteQuery* q =
        m_db->queryWithSQL("INSERT INTO file_parts (file, part, messageid, idhash) VALUES (1, 1, ?, ?);");
    ASSERT_TRUE(q);
    // Parameters are numbered from 0 here, unlike in SQLite's own bind functions.
    ASSERT_TRUE(q->bindData("<part1@x>", 0));
    // This row is written by plain SQL, so its hash has to be filled in by hand from the same
    // Message-ID.
    ASSERT_TRUE(q->bindInt(NBMessageDatabase::messageidHash("<part1@x>"), 1));
    ASSERT_TRUE(q->exec());
    m_db->finalizeQuery(q);

    auto reply = message(5, "Re: movie", "<r@x>");
    reply->setReferences({std::string("<part1@x>")});
    // No pass follows. The file is stored already, so the reply gets its file parent at once, the
    // new thread is written to the file's row as well, and nothing is left queued.
    m_db->insertMessages({reply});
    const std::string thread = rows(*m_db, "SELECT thread FROM files;");
    EXPECT_NE(thread, "0");
    EXPECT_EQ(links(5), "0,1," + thread);
    auto parent = reply->parentid();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->type(), NBDatabaseObjectID::File);
    EXPECT_EQ(m_db->unthreadedMessageCount(), 0u);
}

TEST_F(StoringTest, SubjectFallback) {
    struct Case {
        const char* what;
        const char* subject;
        double date;
        bool attached;
    };
    // None of these has References, so the subject alone decides. After "re:" in either case, with
    // or without a blank, the rest must equal a root's subject exactly, and the root must be dated
    // strictly earlier: 200 is after 100, but 100 and 50 are not.
    const std::vector<Case> cases{
        {"Re and blank", "Re: Topic", 200, true},
        {"RE without blank", "RE:Topic", 200, true},
        {"same second as the root", "Re: Topic", 100, false},
        {"posted before the root", "Re: Topic", 50, false},
        {"case differs", "Re: topic", 200, false},
        {"no root with that subject", "Re: Other", 200, false},
    };
    int64_t index = 1;
    // Same subject and same date as the root stored next, so a reply could take either. The
    // expected parent is the one stored later.
    auto older = message(index++, "Topic", "<old@x>", 100);
    auto root = message(index++, "Topic", "<root@x>", 100);
    m_db->insertMessages({older, root});
    // The pointers into cases stay valid because that vector is const and does not grow.
    std::vector<std::pair<const Case*, int64_t>> stored;
    std::vector<NBRef<NBMessage>> batch;
    for (const Case& c : cases) {
        batch.push_back(message(index, c.subject, "<m" + std::to_string(index) + "@x>", c.date));
        stored.emplace_back(&c, index++);
    }
    m_db->insertMessages(batch);
    m_db->threadLoadedMessages();
    const std::string rootRow = rowidOf(2);
    const std::string thread = rows(*m_db, "SELECT thread FROM messages WHERE idx = 2;");
    for (const auto& [c, idx] : stored) {
        SCOPED_TRACE(c->what);
        if (c->attached)
            EXPECT_EQ(links(idx), rootRow + ",0," + thread); // the latest matching root
        else
            EXPECT_EQ(links(idx), "0,0,0");
    }
    // Without References or "re:" nothing is queued.
    auto plain = message(index, "Topic", "<plain@x>", 300);
    m_db->insertMessages({plain});
    EXPECT_EQ(m_db->unthreadedMessageCount(), 0u);
}

TEST_F(StoringTest, AMessageParentFoundByThePassClearsAFileParentSetMeanwhile) {
    // Queued without either parent; a file parent written by plain SQL
    // before the pass is replaced by the message parent the pass finds,
    // by its subject or by its References, as the whole row is written.
    auto root = message(1, "Topic", "<root@x>", 100);
    auto bySubject = message(2, "Re: Topic", "<s@x>", 200);
    // Its subject has no "Re:", so the reference is its one way to a parent, and <late@x> is not
    // stored until the next batch.
    auto byReference = message(3, "later", "<r@x>", 300);
    byReference->setReferences({std::string("<late@x>")});
    m_db->insertMessages({root, bySubject, byReference});
    m_db->insertMessages({message(4, "late", "<late@x>", 400)});
    // No file with rowid 7 exists. The value is there to show whether the pass overwrites the
    // column or leaves it.
    m_db->execQuery("UPDATE messages SET fileparent = 7 WHERE idx IN (2, 3);");
    m_db->threadLoadedMessages();
    EXPECT_EQ(links(2), rowidOf(1) + ",0," + rows(*m_db, "SELECT thread FROM messages WHERE idx = 1;"));
    EXPECT_EQ(links(3), rowidOf(4) + ",0," + rows(*m_db, "SELECT thread FROM messages WHERE idx = 4;"));
    // Counted in their threads once each.
    EXPECT_EQ(rows(*m_db, "SELECT SUM(count) FROM threads;"), "4");
}

TEST_F(StoringTest, ThreadingRunsInBatches) {
    auto root = message(1, "big topic", "<root@x>", 10);
    m_db->insertMessages({root});
    std::vector<NBRef<NBMessage>> replies;
    // 1001 is one more than two full transactions of 500, so the pass has to carry on into a third
    // for a single message.
    for (int i = 0; i < 1001; ++i) {
        // References name a message of the next load, so they resolve only later.
        auto m = message(100 + i, "Re: big topic", "<r" + std::to_string(i) + "@x>", 20);
        m->setReferences({std::string("<nowhere@x>")});
        replies.push_back(m);
    }
    m_db->insertMessages(replies);
    EXPECT_EQ(m_db->unthreadedMessageCount(), 1001u);
    m_db->threadLoadedMessages();
    // The reference leads nowhere, so each reply falls back to its subject and takes the root,
    // dated 10 against its own 20.
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM messages WHERE parent = " + rowidOf(1) + ";"), "1001");
    EXPECT_EQ(rows(*m_db, "SELECT count FROM threads;"), "1002");
    // The pass must leave no temporary table of that name behind on the connection.
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'subject_list';"), "0");
}

TEST_F(StoringTest, ThreadingCommitsEveryFiveHundredMessagesWhateverTheBatches) {
    // Replies queued for the pass, stored in batches of `batch`; the pass
    // commits every 500 messages all the same.
    struct Case {
        int batch, replies, passTransactions;
    };
    // The expected count is the replies divided by 500, rounded up: 1001 gives 500 + 500 + 1, so
    // 3, and 1801 gives three times 500 and 301, so 4. The batch size has no part in it, even when
    // one batch holds more than 500.
    for (const Case& c : {Case{100, 1001, 3}, Case{1200, 2500, 5}, Case{1200, 1200, 3}, Case{600, 1801, 4}}) {
        SCOPED_TRACE(std::to_string(c.batch) + "/" + std::to_string(c.replies));
        TempFolder folder;
        auto db = NBMessageDatabase::databaseAtPath(folder.file("c.db"), m_group, false);
        ASSERT_TRUE(db);
        // A first pass reads the roots once, in a transaction of its own.
        db->insertMessages({message(1, "topic", "<root@x>", 10), message(2, "Re: topic", "<first@x>", 20)});
        // Takes <first@x> off the queue too, so the traced pass finds just the replies stored
        // below.
        db->threadLoadedMessages();
        for (int start = 0; start < c.replies; start += c.batch) {
            std::vector<NBRef<NBMessage>> batch;
            // The last batch may be short: with 1001 replies in batches of 100, the one starting
            // at 1000 holds a single message.
            for (int i = start; i < std::min(c.replies, start + c.batch); ++i)
                batch.push_back(message(100 + i, "Re: topic", "<r" + std::to_string(i) + "@x>", 20));
            db->insertMessages(batch);
        }
        // The write transactions the pass opens.
        int transactions = 0;
        // SQLite calls back as each statement starts, with its SQL text in the last argument. The
        // lambda captures nothing, as it must convert to a plain C function pointer, so the
        // counter travels through the context argument.
        sqlite3_trace_v2(
            db->handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* counter, void*, void* sql) {
                // The whole text is compared, so a change in how the database words this statement
                // would make the count 0.
                if (std::string_view(static_cast<const char*>(sql)) == "BEGIN EXCLUSIVE;")
                    ++*static_cast<int*>(counter);
                return 0;
            },
            &transactions);
        db->threadLoadedMessages();
        // Tracing has to stop here: the counter goes out of scope before the database does, and
        // statements run while closing would still reach the callback.
        sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
        EXPECT_EQ(transactions, c.passTransactions);
        EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM messages WHERE parent != 0;"),
                  std::to_string(c.replies + 1));
        // The replies plus the root and the first reply, which an earlier pass had already put in
        // the thread.
        EXPECT_EQ(rows(*db, "SELECT count FROM threads;"), std::to_string(c.replies + 2));
    }
}

TEST_F(StoringTest, ThreadingWithNothingQueuedChangesNothing) {
    auto m = message(1, "x", "<x@x>");
    m_db->insertMessages({m});
    m_db->threadLoadedMessages();
    EXPECT_EQ(links(1), "0,0,0");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM threads;"), "0");
}

TEST_F(StoringTest, SelfReferenceIsNotAParent) {
    auto m = message(1, "Re: me", "<self@x>");
    // The message is stored by the time the pass looks up the reference, so the lookup can find
    // the message itself. Taking it as parent would make a loop. The subject offers no root
    // either.
    m->setReferences({std::string("<self@x>")});
    m_db->insertMessages({m});
    m_db->threadLoadedMessages();
    EXPECT_EQ(links(1), "0,0,0");
}

TEST(StoringReadQueueTest, QueuedReadMarkIsConsumed) {
    TempFolder folder;
    const std::string path = folder.file("q.db");
    {
        // The inner scope closes this connection, so the queued marks have to be read back from
        // the file by the next one.
        auto db = NBMessageDatabase::databaseAtPath(path, nullptr);
        // The first number needs more than 32 bits and belongs to a message stored below. The
        // second belongs to none.
        ASSERT_TRUE(db->execQuery(
            "INSERT INTO read_messages VALUES (5000000000); INSERT INTO read_messages VALUES (6);"));
    }
    auto db = NBMessageDatabase::databaseAtPath(path, nullptr);
    ASSERT_TRUE(db->hasReadMessages());
    auto a = NBMessage::messageWithMessageID("<a@x>");
    a->setIndex(5000000000LL);
    auto b = NBMessage::messageWithMessageID("<b@x>");
    b->setIndex(7);
    db->insertMessages({a, b});
    // The mark reaches the object in memory as well as its row.
    EXPECT_TRUE(a->read());
    EXPECT_EQ(rows(*db, "SELECT idx, IFNULL(read, 0) FROM messages ORDER BY idx;"), "7,0;5000000000,1");
    // The mark for 5000000000 was used up by its message, while 6 stays queued because no message
    // with that number was stored.
    EXPECT_EQ(rows(*db, "SELECT idx FROM read_messages;"), "6");
}

} // namespace

namespace {

TEST_F(StoringTest, RepliesNamingOneParentInBothWaysShareOneThread) {
    auto parent = message(1, "topic", "<p@x>");
    m_db->insertMessages({parent});
    auto byBytes = message(2, "Re: topic", "<a@x>");
    byBytes->setReferences({std::string("<p@x>")});
    auto byObject = message(3, "Re: topic", "<b@x>");
    byObject->setReferences({NBRef<NBListItem>(parent)});
    // The parent has no thread when this batch starts. The first reply makes one, and the second,
    // which reaches the parent through the object, must find that thread and not make another.
    m_db->insertMessages({byBytes, byObject});
    m_db->threadLoadedMessages();
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*), MIN(count) FROM threads;"), "1,3");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(DISTINCT thread) FROM messages;"), "1");
}

// A message that replies reach before it is threaded holds a provisional
// thread; when it is attached later, its replies follow it into the root's.
TEST_F(StoringTest, RepliesToALateThreadedMessageFollowItIntoTheRootsThread) {
    struct Case {
        const char* what;
        std::vector<NBMessage::Reference> bReferences;
    };
    const std::vector<Case> cases{
        {"attached by subject", {}},
        {"attached by a reference stored later in the load", {std::string("<later@x>")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("case" + std::to_string(++n) + ".db"), m_group,
                                                 false);
        ASSERT_TRUE(m_db);
        auto a = message(1, "Topic", "<a@x>", 100);
        auto r = message(2, "Re: Topic", "<r@x>", 200);
        r->setReferences({std::string("<a@x>")});
        auto b = message(3, "Re: Topic", "<b@x>", 300);
        b->setReferences(c.bReferences);
        auto cc = message(4, "Re: Topic", "<c@x>", 400);
        // The last reference is the nearest ancestor, so this message becomes a child of B, which
        // is not threaded yet. The two share a provisional thread, while A and R already share
        // another.
        cc->setReferences({std::string("<a@x>"), std::string("<r@x>"), std::string("<b@x>")});
        m_db->insertMessages({a, r, b, cc});
        // In the same load, a later batch brings the message B names.
        auto later = message(5, "Re: Topic", "<later@x>", 250);
        later->setReferences({std::string("<a@x>")});
        m_db->insertMessages({later});
        // B gets its parent here: A by subject in the first case, the later message by reference
        // in the second. The message below B has to move along with it, or it would stay behind in
        // the provisional thread.
        m_db->threadLoadedMessages();
        const std::string rootThread = rows(*m_db, "SELECT thread FROM messages WHERE idx = 1;");
        EXPECT_NE(rootThread, "0");
        EXPECT_EQ(rows(*m_db, "SELECT idx FROM messages WHERE thread <> " + rootThread + " ORDER BY idx;"),
                  "");
        EXPECT_EQ(links(4), rowidOf(3) + ",0," + rootThread);
        // The provisional thread is gone and the root's counts every message.
        EXPECT_EQ(rows(*m_db, "SELECT rowid, count FROM threads;"), rootThread + ",5");
    }
}

// A load of older headers brings the root of replies stored by an earlier
// load (which found neither parent nor root then): they join its thread, as
// they would have had every header come in one load.
TEST_F(StoringTest, RepliesStoredBeforeTheirRootJoinItWhenALaterLoadBringsIt) {
    for (bool fromStoredRows : {true, false}) {
        SCOPED_TRACE(fromStoredRows ? "from stored rows" : "from the database");
        m_db = NBMessageDatabase::databaseAtPath(
            m_folder.file(std::string("older") + (fromStoredRows ? "1" : "2") + ".db"), m_group, false);
        ASSERT_TRUE(m_db);
        // Runs the same loads both ways, with the pass answering from the rows this connection
        // stored and with it asking the database.
        m_db->setThreadingFromStoredRows(fromStoredRows);
        // The newest posts first: a reply whose parent is not loaded, with a
        // reply of its own, and a post of another topic.
        auto late = message(4, "Re: Topic", "<late@x>", 400);
        late->setReferences({std::string("<a@x>"), std::string("<b@x>")});
        auto toLate = message(5, "Re: Topic", "<tolate@x>", 500);
        toLate->setReferences({std::string("<a@x>"), std::string("<b@x>"), std::string("<late@x>")});
        auto other = message(6, "Re: Other", "<other@x>", 600);
        m_db->insertMessages({late, toLate, other});
        m_db->threadLoadedMessages();
        // Neither named ancestor is stored yet, so the late reply has no parent, but it shares a
        // thread with its own reply. That is the thread which must later merge into the root's.
        ASSERT_EQ(links(4), "0,0," + rows(*m_db, "SELECT thread FROM messages WHERE idx = 5;"));
        // Then the older ones: the root and the reply the late one answers.
        auto root = message(1, "Topic", "<a@x>", 100);
        auto b = message(2, "Re: Topic", "<b@x>", 200);
        b->setReferences({std::string("<a@x>")});
        // Storing these makes a second thread, for the root and its reply. The pass then has to
        // return to a message of the earlier load and move its thread over.
        m_db->insertMessages({root, b});
        m_db->threadLoadedMessages();
        const std::string thread = rows(*m_db, "SELECT thread FROM messages WHERE idx = 1;");
        EXPECT_NE(thread, "0");
        EXPECT_EQ(rows(*m_db, "SELECT idx FROM messages WHERE thread = " + thread + " ORDER BY idx;"),
                  "1;2;4;5");
        // The root itself, and the reply to the other topic, whose root was not stored. The late
        // reply's absence shows that it has gained a parent.
        EXPECT_EQ(rows(*m_db, "SELECT idx FROM messages WHERE parent = 0 AND fileparent = 0 ORDER BY idx;"),
                  "1;6");
        EXPECT_EQ(links(5), rowidOf(4) + ",0," + thread);
        EXPECT_EQ(rows(*m_db, "SELECT count FROM threads WHERE rowid = " + thread + ";"), "4");
        EXPECT_EQ(rows(*m_db,
                       "SELECT COUNT(*) FROM threads t WHERE count != (SELECT COUNT(*) FROM messages m "
                       "WHERE m.thread = t.rowid);"),
                  "0");
    }
}

TEST_F(StoringTest, AThreadsSizeIsThatOfAllItsMessages) {
    // A root of 380 bytes, a reply by References of 281, a reply by subject
    // of 500 and a reply to that one of 40: in one load, the root and its
    // replies in two loads, and each message in a load of its own.
    const std::vector<std::vector<int>> loadsOfCases{{4}, {1, 3}, {1, 1, 1, 1}};
    int n = 0;
    for (const std::vector<int>& loads : loadsOfCases) {
        SCOPED_TRACE(loads.size());
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("sizes" + std::to_string(++n) + ".db"),
                                                 m_group, false);
        ASSERT_TRUE(m_db);
        auto root = message(1, "Topic", "<a@x>", 100);
        root->setSizeBytes(380);
        auto byReference = message(2, "Re: Topic", "<r@x>", 200);
        byReference->setReferences({std::string("<a@x>")});
        byReference->setSizeBytes(281);
        auto bySubject = message(3, "Re: Topic", "<s@x>", 300);
        bySubject->setSizeBytes(500);
        auto toSubject = message(4, "Re: Topic", "<t@x>", 400);
        // Names the reply that is attached by subject. When both come in one load, these two first
        // share a provisional thread of 500 + 40 = 540 bytes, which the pass adds to the root's
        // 380 + 281 = 661 to make 1201.
        toSubject->setReferences({std::string("<s@x>")});
        toSubject->setSizeBytes(40);
        const std::vector<NBRef<NBMessage>> all{root, byReference, bySubject, toSubject};
        size_t next = 0;
        // Each round stores the next count messages and threads them. With {1, 3}, next goes from
        // 0 to 1 to 4, so the slices are the root alone and then its three replies.
        for (int count : loads) {
            m_db->insertMessages(
                std::vector<NBRef<NBMessage>>(all.begin() + long(next), all.begin() + long(next) + count));
            m_db->threadLoadedMessages();
            next += size_t(count);
        }
        EXPECT_EQ(rows(*m_db, "SELECT count, size FROM threads;"), "4,1201");
    }
}

// A reply that names a file of its load which is not stored yet stores the
// file first: the thread made for the file is then the file's own, and a
// later reply to it joins that thread, as when the file was stored before.
TEST_F(StoringTest, AReplyStoresItsUnstoredFileBeforeMakingTheFilesThread) {
    auto poster = m_db->posterNamed("Ann <ann@example.com>");
    m_db->insertPosters({poster});
    for (bool storedBefore : {false, true}) {
        SCOPED_TRACE(storedBefore ? "file stored before the reply" : "file stored by the reply");
        // Both rounds use the same database, so the tag keeps file names and Message-IDs apart, as
        // the different article numbers do for the messages.
        const std::string tag = storedBefore ? "s" : "u";
        auto file = NBFile::file();
        file->setName(tag + ".rar");
        file->setPosterid(poster->objectid());
        file->setTotalPartCount(2);
        // Two slots for the two parts, of which just the first is filled below, so the file is
        // stored incomplete.
        file->setParts(std::vector<NBFile::Slot>(2));
        file->addPart("<" + tag + "1@x>", 10, 1, 100);
        if (storedBefore)
            m_db->insertAndUpdateFiles({file});
        auto reply = message(storedBefore ? 21 : 11, "Re: file", "<" + tag + "r1@x>");
        reply->setReferences({NBRef<NBListItem>(file)});
        m_db->insertMessages({reply});
        // In the first round nothing but storing the reply can have given the file its row.
        ASSERT_GT(file->rowid(), 0u);
        const std::string fileRow = std::to_string(file->rowid());
        const std::string thread =
            rows(*m_db, "SELECT thread FROM messages WHERE idx = " + std::to_string(reply->index()) + ";");
        EXPECT_NE(thread, "0");
        EXPECT_EQ(links(reply->index()), "0," + fileRow + "," + thread);
        EXPECT_EQ(rows(*m_db, "SELECT thread FROM files WHERE rowid = " + fileRow + ";"), thread);
        // A later reply names the file's first part by its Message-ID only.
        auto later = message(reply->index() + 1, "Re: file", "<" + tag + "r2@x>");
        // The object is not used this time, so the lookup works only if the file's part was stored
        // along with the file.
        later->setReferences({std::string("<" + tag + "1@x>")});
        m_db->insertMessages({later});
        m_db->threadLoadedMessages();
        EXPECT_EQ(links(later->index()), "0," + fileRow + "," + thread);
    }
}

} // namespace
