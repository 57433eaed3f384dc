// SPDX-License-Identifier: MIT
// A reply to a stored message takes the message's thread from the map of
// stored threads that one load's connection leaves to the next; these tests
// store the same loads again reading every parent's thread from its row and
// compare the two files row by row, with the rows changed beside the loads
// in every way the map must notice.
#include "HeaderDatabaseTestSupport.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBStoredThreads.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using headerdbtest::corpusGroup;
using headerdbtest::CorpusPicker;
using headerdbtest::loadMessage;
using headerdbtest::loadMessageID;
using headerdbtest::rows;
using headerdbtest::tableDump;
using headerdbtest::TempFolder;

constexpr int kLoads = 4;
constexpr int kBatches = 3;
constexpr int kMessagesPerBatch = 60;

// What changes the threads of stored rows beside the loads.
enum class Beside {
    Nothing,
    OtherConnectionBetweenLoads,   // another connection moves a row into another thread
    OtherConnectionBetweenBatches, // the same, while a load's connection is open
    SameConnectionBetweenBatches,  // the load's own connection, by plain SQL
    ThreadDeletedBetweenLoads,     // the last rows go with their thread; their row ids come again
    FailedStatementInLoad,         // a statement that fails takes back its changes
    DuplicateStoredInLoad,         // a batch stores an earlier load's Message-ID again
    RowStoredOutsideBatches,       // the load's own connection stores a message by plain SQL
    RowDeletedInLoad,              // the load's own connection deletes its last message
    ReadMarkedBetweenBatches,      // the load's own connection marks an earlier load's message read
};

// Moves one threaded message of an earlier load into another thread and
// answers its Message-ID; the next message stored names it.
std::string moveARow(SQLiteDatabase& db, int salt) {
    const std::string row =
        rows(db, "SELECT rowid FROM messages WHERE thread != 0 ORDER BY rowid LIMIT 1 OFFSET " +
                     std::to_string(salt) + ";");
    const std::string to = rows(
        db, "SELECT rowid FROM threads WHERE rowid != (SELECT thread FROM messages WHERE rowid = " + row +
                ") ORDER BY rowid DESC LIMIT 1;");
    if (row.empty() || to.empty())
        return {};
    db.execQuery("UPDATE messages SET thread = " + to + " WHERE rowid = " + row + ";");
    return rows(db, "SELECT messageid FROM messages WHERE rowid = " + row + ";");
}

// Marks the unread message of an earlier load that is first in row order
// read and answers its Message-ID; the next message stored names it, so its
// counts move with the read flag it holds now.
std::string markARowRead(NBMessageDatabase& db) {
    const std::string row = rows(
        db, "SELECT rowid FROM messages WHERE IFNULL(read, 0) = 0 AND thread = 0 ORDER BY rowid LIMIT 1;");
    if (row.empty())
        return {};
    db.setMessagesRead({db.messageIDForRowid(uint32_t(std::stoul(row)))}, true);
    return rows(db, "SELECT messageid FROM messages WHERE rowid = " + row + ";");
}

struct Result {
    std::string dump;
    int tookOver = 0;
    uint64_t fromMemory = 0;
    uint64_t rowsFromMemory = 0;
    int idsTookOver = 0;
    uint64_t idsFromMemory = 0;
};

// `idsFromMemory`: references find their rows in the map of Message-IDs.
Result storeLoads(const std::string& path, bool fromMemory, Beside beside, bool idsFromMemory = true) {
    auto group = corpusGroup();
    CorpusPicker pick(5);
    Result result;
    std::string named; // a moved row's Message-ID, named by the next message
    for (int load = 0; load < kLoads; ++load) {
        if (load >= 2 && beside == Beside::OtherConnectionBetweenLoads) {
            auto other = NBMessageDatabase::databaseAtPath(path, group, false);
            if (!other)
                return {"<no other database>"};
            named = moveARow(*other, load);
            other->close();
        }
        if (load >= 2 && beside == Beside::ThreadDeletedBetweenLoads) {
            auto other = NBMessageDatabase::databaseAtPath(path, group, false);
            if (!other)
                return {"<no other database>"};
            // The delete trigger takes the thread's messages with it.
            other->execQuery(
                "DELETE FROM threads WHERE rowid = (SELECT thread FROM messages WHERE thread != 0 "
                "ORDER BY rowid DESC LIMIT 1);");
            other->close();
        }
        auto db = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!db)
            return {"<no database>"};
        db->setThreadsFromMemory(fromMemory);
        db->setMessageIDsFromMemory(idsFromMemory);
        auto poster = db->posterNamed("Poster <p@x>");
        const int total = kBatches * kMessagesPerBatch;
        for (int batch = 0; batch < kBatches; ++batch) {
            std::vector<NBRef<NBPoster>> posters;
            if (poster->rowid() == 0)
                posters.push_back(poster);
            std::vector<NBRef<NBMessage>> messages;
            for (int i = 0; i < kMessagesPerBatch; ++i) {
                const int n = batch * kMessagesPerBatch + i;
                auto m = loadMessage(load, n, poster->objectid());
                // Stored again, the Message-ID's first row stays its parent.
                if (beside == Beside::DuplicateStoredInLoad && load >= 1 && i == 5)
                    m->setMessageid(loadMessageID(load - 1, n));
                m->setRead(n % 4 == 0);
                const int topic = pick(12);
                std::vector<NBMessage::Reference> refs;
                if (!named.empty()) {
                    refs.emplace_back(named);
                    named.clear();
                } else {
                    switch (pick(8)) {
                    case 0:
                    case 1: // a message of an earlier load, found through the map
                        if (load > 0)
                            refs.emplace_back(loadMessageID(pick(load), pick(total)));
                        break;
                    case 2: // the same message again, whose thread the first reply made
                        if (load > 0)
                            refs.emplace_back(loadMessageID(0, 7));
                        break;
                    case 3: // an earlier message of this load
                        refs.emplace_back(loadMessageID(load, pick(n + 1)));
                        break;
                    case 4: // a later one, threaded at the end of the load
                        refs.emplace_back(loadMessageID(load, n + 1 + pick(total - n)));
                        break;
                    case 5: // nothing known
                        refs.emplace_back("unknown" + std::to_string(n) + "@x");
                        break;
                    default:
                        break;
                    }
                }
                // Replies by subject move their roots' threads about.
                m->setSubject((pick(3) == 0 ? "Re: topic " : "topic ") + std::to_string(topic));
                if (!refs.empty())
                    m->setReferences(std::move(refs));
                messages.push_back(m);
            }
            db->insertPosters(posters);
            db->insertMessages(messages);
            if (load >= 1 && batch == 1) {
                if (beside == Beside::OtherConnectionBetweenBatches) {
                    auto other = NBMessageDatabase::databaseAtPath(path, group, false);
                    if (!other)
                        return {"<no other database>"};
                    named = moveARow(*other, load);
                    other->close();
                }
                if (beside == Beside::SameConnectionBetweenBatches)
                    named = moveARow(*db, load);
                if (beside == Beside::ReadMarkedBetweenBatches)
                    named = markARowRead(*db);
                if (beside == Beside::DuplicateStoredInLoad)
                    named = loadMessageID(load - 1, batch * kMessagesPerBatch + 5);
                if (beside == Beside::RowStoredOutsideBatches) {
                    named = "outside" + std::to_string(load) + "@x";
                    db->execQuery(
                        "INSERT INTO messages (idx, subject, messageid, parent, fileparent, thread, "
                        "size) VALUES (" +
                        std::to_string(load * 1000 + 900) + ", 'outside', '" + named + "', 0, 0, 0, 1);");
                }

                if (beside == Beside::FailedStatementInLoad) {
                    // Moves rows into another thread, then fails on a
                    // constraint: SQLite takes the moves back.
                    db->execQuery("CREATE TEMP TABLE refusing ( id int UNIQUE );");
                    db->execQuery("INSERT INTO temp.refusing VALUES (1);");
                    db->execQuery("CREATE TEMP TRIGGER refuse AFTER UPDATE OF thread ON main.messages BEGIN "
                                  "INSERT INTO temp.refusing VALUES (1); END;");
                    db->execQuery("UPDATE messages SET thread = thread + 1 WHERE thread != 0;");
                    db->execQuery("DROP TRIGGER temp.refuse;");
                }
            }
        }
        db->threadLoadedMessages();
        if (beside == Beside::RowDeletedInLoad && load == 1) {
            // Once the load's items are gone; the next row stored takes its
            // row id again.
            named = rows(*db, "SELECT messageid FROM messages ORDER BY rowid DESC LIMIT 1;");
            db->execQuery("DELETE FROM messages WHERE rowid = (SELECT MAX(rowid) FROM messages);");
        }
        result.tookOver += db->tookOverStoredThreads() ? 1 : 0;
        result.fromMemory += db->threadsAnsweredFromMemory();
        result.rowsFromMemory += db->rowsAnsweredFromMemory();
        result.idsTookOver += db->tookOverStoredMessageIDs() ? 1 : 0;
        result.idsFromMemory += db->messageIDsAnsweredFromMemory();
        result.dump += tableDump(*db);
        db->close();
    }
    return result;
}

class StoredThreadsEqualityTest : public ::testing::TestWithParam<Beside> {};

TEST_P(StoredThreadsEqualityTest, RepliesTakeTheThreadTheRowHolds) {
    TempFolder folder;
    const Result slow = storeLoads(folder.file("slow.db"), false, GetParam(), false);
    const Result fast = storeLoads(folder.file("fast.db"), true, GetParam());
    EXPECT_EQ(fast.dump, slow.dump);
    EXPECT_EQ(slow.fromMemory, 0u);
    EXPECT_EQ(slow.rowsFromMemory, 0u);
    EXPECT_EQ(slow.idsFromMemory, 0u);
    // Each map on its own.
    const Result threadsOnly = storeLoads(folder.file("threads.db"), true, GetParam(), false);
    EXPECT_EQ(threadsOnly.dump, slow.dump);
    EXPECT_EQ(threadsOnly.idsFromMemory, 0u);
    // The map of Message-IDs answered the references of every load, handed
    // from load to load when nothing changed the file beside them.
    EXPECT_GT(fast.idsFromMemory, 50u);
    if (GetParam() == Beside::Nothing || GetParam() == Beside::DuplicateStoredInLoad ||
        GetParam() == Beside::ReadMarkedBetweenBatches) {
        EXPECT_EQ(fast.idsTookOver, kLoads - 1);
    }
    // The map answered threads and the values of rows moved into another
    // thread, and was handed from load to load unless another connection
    // wrote the file in between.
    EXPECT_GT(fast.fromMemory, 20u);
    EXPECT_GT(fast.rowsFromMemory, 20u);
    const bool otherWroteBetween =
        GetParam() == Beside::OtherConnectionBetweenLoads || GetParam() == Beside::ThreadDeletedBetweenLoads;
    EXPECT_EQ(fast.tookOver, otherWroteBetween ? 1 : kLoads - 1);
    // The corpus is worth comparing: replies to earlier loads, in threads.
    auto db = NBMessageDatabase::databaseAtPath(folder.file("fast.db"), NBNewsgroup::newsgroup(), true);
    ASSERT_TRUE(db);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages A, messages B WHERE A.parent = B.rowid AND "
                                  "B.idx / 1000 < A.idx / 1000 AND A.thread != 0;")),
              40);
}

INSTANTIATE_TEST_SUITE_P(Beside, StoredThreadsEqualityTest,
                         ::testing::Values(Beside::Nothing, Beside::OtherConnectionBetweenLoads,
                                           Beside::OtherConnectionBetweenBatches,
                                           Beside::SameConnectionBetweenBatches,
                                           Beside::ThreadDeletedBetweenLoads, Beside::FailedStatementInLoad,
                                           Beside::DuplicateStoredInLoad, Beside::RowStoredOutsideBatches,
                                           Beside::RowDeletedInLoad, Beside::ReadMarkedBetweenBatches));

TEST(StoredThreadsTest, RowsAreKnownOnlyOnceNoted) {
    NBStoredThreads threads;
    EXPECT_EQ(threads.thread(1), NBStoredThreads::kUnknown);
    threads.note(5, 9);
    EXPECT_EQ(threads.thread(5), 9u);
    EXPECT_EQ(threads.thread(4), NBStoredThreads::kUnknown);
    EXPECT_EQ(threads.thread(6), NBStoredThreads::kUnknown);
    threads.note(5, 0);
    EXPECT_EQ(threads.thread(5), 0u);
    threads.forget(5);
    EXPECT_EQ(threads.thread(5), NBStoredThreads::kUnknown);
    // Rows outside what a map holds are never known.
    for (int64_t row : {int64_t(0), int64_t(-3), NBStoredThreads::kMaxRow + 1, int64_t(1) << 40}) {
        threads.note(row, 2);
        EXPECT_EQ(threads.thread(row), NBStoredThreads::kUnknown) << row;
    }
    threads.note(100, 3);
    threads.clear();
    EXPECT_EQ(threads.thread(100), NBStoredThreads::kUnknown);
}

TEST(StoredThreadsTest, ValuesAreKnownOnlyWithTheirThreadAndOnlyWhenTheyFit) {
    NBStoredThreads threads;
    NBStoredThreads::Values values, out;
    uint32_t thread = 0;
    ASSERT_TRUE(NBStoredThreads::Values::from(true, 1700000000.0, 4321, values));
    threads.note(5, 9, values);
    ASSERT_TRUE(threads.known(5, thread, out));
    EXPECT_EQ(thread, 9u);
    EXPECT_TRUE(out.read);
    EXPECT_EQ(out.postdate, 1700000000u);
    EXPECT_EQ(out.size, 4321u);
    // A move keeps them; a thread noted alone or a change not noted does not.
    threads.noteMoved(5, 11);
    ASSERT_TRUE(threads.known(5, thread, out));
    EXPECT_EQ(thread, 11u);
    EXPECT_EQ(out.size, 4321u);
    threads.note(5, 12);
    EXPECT_FALSE(threads.known(5, thread, out));
    EXPECT_EQ(threads.thread(5), 12u);
    threads.note(6, 3, values);
    threads.forget(6);
    EXPECT_FALSE(threads.known(6, thread, out));
    // A row not known before its move has no values after it.
    threads.noteMoved(7, 3);
    EXPECT_EQ(threads.thread(7), 3u);
    EXPECT_FALSE(threads.known(7, thread, out));
    threads.note(8, 0, values);
    threads.clear();
    EXPECT_FALSE(threads.known(8, thread, out));
    // Values the map cannot hold as stored are read from the row instead.
    struct Case {
        double postdate;
        int64_t size;
        bool fits;
    };
    for (const Case& c : {Case{0.0, 0, true}, Case{4294967295.0, 2147483646, true}, Case{1.5, 1, false},
                          Case{-1.0, 1, false}, Case{4294967296.0, 1, false}, Case{std::nan(""), 1, false},
                          Case{1.0, -1, false}, Case{1.0, 2147483647, false}}) {
        NBStoredThreads::Values v;
        EXPECT_EQ(NBStoredThreads::Values::from(false, c.postdate, c.size, v), c.fits)
            << c.postdate << " " << c.size;
        if (c.fits) {
            threads.note(2, 1, v);
            ASSERT_TRUE(threads.known(2, thread, out));
            EXPECT_FALSE(out.read);
            EXPECT_EQ(double(out.postdate), c.postdate);
            EXPECT_EQ(int64_t(out.size), c.size);
        }
    }
}

TEST(StoredThreadsTest, TheRegistryHandsAMapBackOnlyForTheSameFileState) {
    NBStoredThreads::FileState state;
    state.inode = 42;
    state.lastMessageRowid = 7;
    auto threads = std::make_unique<NBStoredThreads>();
    threads->note(3, 4);
    NBStoredThreads::keep("/registry/a.db", std::move(threads), state);
    NBStoredThreads::FileState later = state;
    later.header[3] = 1; // another commit
    EXPECT_EQ(NBStoredThreads::take("/registry/a.db", later), nullptr);
    // Taken once, either way.
    EXPECT_EQ(NBStoredThreads::take("/registry/a.db", state), nullptr);
    threads = std::make_unique<NBStoredThreads>();
    threads->note(3, 4);
    NBStoredThreads::keep("/registry/b.db", std::move(threads), state);
    auto back = NBStoredThreads::take("/registry/b.db", state);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->thread(3), 4u);
}

} // namespace
