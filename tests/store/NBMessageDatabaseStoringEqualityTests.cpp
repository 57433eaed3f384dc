// SPDX-License-Identifier: MIT
// A batch stored into a file that held no messages or parts when its
// connection started answers References from the rows it stored since; these
// tests store the same loads again asking the database for every reference
// and compare the two files row by row.
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFilePart.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

namespace {

using headerdbtest::corpusGroup;
using headerdbtest::CorpusPicker;
using headerdbtest::loadMessage;
using headerdbtest::loadMessageID;
using headerdbtest::rows;
using headerdbtest::tableDump;
using headerdbtest::TempFolder;

// What happens beside the loads.
enum class Beside {
    Nothing,
    DeleteAFile,           // a stored file is deleted in the middle of the first load
    OtherConnectionWrites, // another connection stores a message between two batches
    BatchRolledBack,       // the commit of the first load's second batch fails: its rows are gone
};

int vetoCommit(void*) {
    return 1;
}

std::string fileName(int load, int batch) {
    return "file" + std::to_string(load) + "_" + std::to_string(batch);
}

std::string partID(int load, int batch, int part) {
    return fileName(load, batch) + ".p" + std::to_string(part) + "@x";
}

constexpr int kBatches = 5;
constexpr int kMessagesPerBatch = 50;

// Two loads, each on its own connection: the first into a new file, the
// second into the file the first left. Every batch stores its posters, its
// messages and then a complete file; some messages name a file of the batch
// as an object, which stores it in the middle of the messages.
// How the batches store: References answered from the remembered rows,
// replies' new threads made ahead; both off, the database is asked for every
// reference and every reply moves its parent into a new thread.
// `byTriggers` leaves the thread counts to the triggers.
// `reserved` makes room for this many messages before the first batch, as
// a header load's storing thread does (0: none). `rowsTogether` writes the
// message rows several to a statement.
struct Way {
    bool fromLoadedRows = true;
    bool threadsAhead = true;
    bool byTriggers = false;
    size_t reserved = 0;
    bool threadsFromMemory = true;
    bool rowsTogether = true;
    bool idsFromMemory = true;
};

std::string storeLoads(const std::string& path, Way way, Beside beside) {
    auto group = corpusGroup();
    CorpusPicker pick(11);
    std::string out;
    for (int load = 0; load < 2; ++load) {
        auto db = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!db)
            return "<no database>";
        db->setStoringFromLoadedRows(way.fromLoadedRows);
        db->setMakingThreadsAhead(way.threadsAhead);
        db->setCountingByHand(!way.byTriggers);
        db->setThreadsFromMemory(way.threadsFromMemory);
        db->setStoringRowsTogether(way.rowsTogether);
        db->setMessageIDsFromMemory(way.idsFromMemory);
        if (way.reserved > 0)
            db->reserveForMessages(way.reserved);
        auto poster = db->posterNamed("Poster " + std::to_string(load) + " <p@x>");
        const int total = kBatches * kMessagesPerBatch;
        std::vector<NBRef<NBMessage>> loaded;
        std::vector<NBRef<NBFile>> files;
        for (int batch = 0; batch < kBatches; ++batch) {
            std::vector<NBRef<NBPoster>> posters;
            if (poster->rowid() == 0)
                posters.push_back(poster);
            auto file = NBFile::file();
            file->setName(fileName(load, batch));
            file->setPosterid(poster->objectid());
            file->setPostDate(5000 + load * 100 + batch);
            file->setTotalPartCount(3);
            std::vector<NBFile::Slot> parts(3);
            for (int p = 1; p <= 3; ++p)
                parts[size_t(p - 1)] = NBFilePart(partID(load, batch, p), 9000 + p, p, 1000u * unsigned(p));
            file->setParts(parts);
            file->setIsComplete(true);
            files.push_back(file);
            std::vector<NBRef<NBMessage>> messages;
            for (int i = 0; i < kMessagesPerBatch; ++i) {
                const int n = batch * kMessagesPerBatch + i;
                auto m = loadMessage(load, n, poster->objectid());
                // Dates with a fraction, without one (stored as NULL) and
                // earlier than all others; some messages read: the thread
                // counts of a reply's new thread must come out the same.
                m->setPostDate(1000.0 + load * 1000 + n + (n % 3 == 0 ? 0.25 : 0.0));
                if (n % 7 == 3)
                    m->setPostDate(std::nan(""));
                else if (n % 11 == 4)
                    m->setPostDate(-5.0);
                m->setRead(n % 5 == 0);
                m->setSubject("topic " + std::to_string(pick(9)));
                std::vector<NBMessage::Reference> refs;
                switch (pick(15)) {
                case 0:
                    break;
                case 1: // an earlier message of this load, maybe of this batch
                    refs.emplace_back(loadMessageID(load, pick(n + 1)));
                    break;
                case 2: // a later one
                    refs.emplace_back(loadMessageID(load, n + 1 + pick(total - n)));
                    break;
                case 3: // a message of the earlier load
                    refs.emplace_back(loadMessageID(0, pick(total)));
                    break;
                case 4: // the first part of a file stored by an earlier batch, or a later part of it
                    if (batch > 0)
                        refs.emplace_back(partID(load, pick(batch), 1 + pick(2)));
                    break;
                case 5: // the first part of the earlier load's files
                    refs.emplace_back(partID(0, pick(kBatches), 1));
                    break;
                case 6: // nothing known, then an earlier message
                    refs.emplace_back(loadMessageID(load, pick(n + 1)));
                    refs.emplace_back("unknown" + std::to_string(n) + "@x");
                    break;
                case 7: // names itself
                    refs.emplace_back(loadMessageID(load, n));
                    break;
                case 8: // the Message-ID of an earlier message again
                    if (n > 0)
                        m->setMessageid(loadMessageID(load, pick(n)));
                    break;
                case 9: // this batch's file, not stored yet, as an object
                    refs.emplace_back(NBRef<NBListItem>(file));
                    break;
                case 10:
                    if (!loaded.empty())
                        refs.emplace_back(NBRef<NBListItem>(loaded[size_t(pick(int(loaded.size())))]));
                    break;
                case 11: // a message stored by another connection between two batches
                    refs.emplace_back(std::string("other@x"));
                    break;
                case 12: // the message before, with something older first
                    refs.emplace_back(loadMessageID(load, pick(n + 1)));
                    [[fallthrough]];
                default: // the message before, as an object: often the batch's last
                    if (i > 0)
                        refs.emplace_back(NBRef<NBListItem>(messages.back()));
                    break;
                }
                if (!refs.empty())
                    m->setReferences(std::move(refs));
                messages.push_back(m);
                loaded.push_back(m);
            }
            db->insertPosters(posters);
            // Later messages name these rows, whose row ids the next batch takes again.
            const bool vetoed = beside == Beside::BatchRolledBack && load == 0 && batch == 1;
            if (vetoed)
                sqlite3_commit_hook(db->handle(), vetoCommit, nullptr);
            db->insertMessages(messages);
            if (vetoed)
                sqlite3_commit_hook(db->handle(), nullptr, nullptr);
            if (file->rowid() == 0)
                db->insertAndUpdateFiles({file});
            if (load == 0 && batch == 1) {
                if (beside == Beside::DeleteAFile)
                    db->deleteFiles({files[0]});
                if (beside == Beside::OtherConnectionWrites) {
                    auto other = NBMessageDatabase::databaseAtPath(path, group, false);
                    if (!other)
                        return "<no other database>";
                    auto m = NBMessage::messageWithMessageID("other@x");
                    m->setIndex(999);
                    m->setSubject("other");
                    other->insertMessages({m});
                    other->close();
                }
            }
        }
        db->threadLoadedMessages();
        out += tableDump(*db);
        db->close();
    }
    return out;
}

class StoringEqualityTest : public ::testing::TestWithParam<Beside> {};

TEST_P(StoringEqualityTest, BatchesStoreLikeOneStatementAtATime) {
    TempFolder folder;
    const std::string slow =
        storeLoads(folder.file("slow.db"), Way{false, false, false, 0, false, false, false}, GetParam());
    EXPECT_EQ(storeLoads(folder.file("fast.db"), Way{true, true, false}, GetParam()), slow);
    // Each way on its own.
    EXPECT_EQ(storeLoads(folder.file("rows.db"), Way{true, false, false}, GetParam()), slow);
    EXPECT_EQ(storeLoads(folder.file("ahead.db"), Way{false, true, false}, GetParam()), slow);
    EXPECT_EQ(storeLoads(folder.file("together.db"), Way{false, false, false, 0, false, true}, GetParam()),
              slow);
    EXPECT_EQ(storeLoads(folder.file("apart.db"), Way{true, true, false, 0, true, false}, GetParam()), slow);
    EXPECT_EQ(storeLoads(folder.file("ids.db"), Way{false, false, false, 0, true, false, true}, GetParam()),
              slow);
    EXPECT_EQ(storeLoads(folder.file("no-ids.db"), Way{true, true, false, 0, true, true, false}, GetParam()),
              slow);
    // The triggers count as the batches do, whichever way they store.
    EXPECT_EQ(storeLoads(folder.file("triggers.db"), Way{true, true, true}, GetParam()), slow);
    EXPECT_EQ(storeLoads(folder.file("slow-triggers.db"), Way{false, false, true, 0, false}, GetParam()),
              slow);
    // Room made up front, for fewer messages than a load stores and for more.
    for (size_t reserved : {size_t(7), size_t(100000)})
        EXPECT_EQ(storeLoads(folder.file("reserved" + std::to_string(reserved) + ".db"),
                             Way{true, true, false, reserved}, GetParam()),
                  slow)
            << reserved;
    // The corpus is worth comparing: replies found messages and files both ways.
    auto db = NBMessageDatabase::databaseAtPath(folder.file("fast.db"), NBNewsgroup::newsgroup(), true);
    ASSERT_TRUE(db);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE parent != 0;")), 100);
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages WHERE fileparent != 0;")), 20);
    // Replies to the message just before them, whose thread holds both.
    EXPECT_GT(std::stoi(rows(*db, "SELECT COUNT(*) FROM messages A, messages B WHERE B.rowid = A.rowid - 1 "
                                  "AND A.parent = B.rowid AND A.thread = B.thread AND A.thread != 0;")),
              50);
}

INSTANTIATE_TEST_SUITE_P(Beside, StoringEqualityTest,
                         ::testing::Values(Beside::Nothing, Beside::DeleteAFile,
                                           Beside::OtherConnectionWrites, Beside::BatchRolledBack));

// Stores one message in a batch of its own; replyTo: the Message-ID it refers to.
NBRef<NBMessage> store(NBMessageDatabase& db, const std::string& id, int64_t index,
                       const char* replyTo = nullptr) {
    auto message = NBMessage::messageWithMessageID(id);
    message->setIndex(index);
    if (replyTo)
        message->setReferences({NBMessage::Reference(std::string(replyTo))});
    db.insertMessages({message});
    return message;
}

class StoringFromLoadedRowsTest : public ::testing::Test {
protected:
    std::unique_ptr<NBMessageDatabase> open(const char* name) {
        return NBMessageDatabase::databaseAtPath(folder.file(name), group, false);
    }
    void SetUp() override { group->setName("alt.test"); }
    TempFolder folder;
    std::shared_ptr<NBNewsgroup> group = NBNewsgroup::newsgroup();
};

TEST_F(StoringFromLoadedRowsTest, MessageStoredByAnotherConnectionIsFound) {
    // The first connection's file was empty when it started; a message the
    // other one stored in between must still be found as a parent.
    auto db = open("a.db");
    ASSERT_TRUE(db);
    store(*db, "first@x", 1);
    auto other = open("a.db");
    ASSERT_TRUE(other);
    auto parent = store(*other, "parent@x", 2);
    other->close();
    store(*db, "reply@x", 3, "parent@x");
    EXPECT_EQ(rows(*db, "SELECT parent FROM messages WHERE messageid = 'reply@x';"),
              std::to_string(parent->rowid()));
}

TEST_F(StoringFromLoadedRowsTest, RowStoredOutsideTheBatchesIsFound) {
    // A row written on the same connection by plain SQL is not among the
    // remembered ones: the batch after it asks the database.
    auto db = open("c.db");
    ASSERT_TRUE(db);
    store(*db, "first@x", 1);
    ASSERT_TRUE(db->execQuery("INSERT INTO messages (idx, messageid, parent, fileparent, thread) "
                              "VALUES (2, 'plain@x', 0, 0, 0);"));
    store(*db, "reply@x", 3, "plain@x");
    EXPECT_EQ(rows(*db, "SELECT parent FROM messages WHERE messageid = 'reply@x';"),
              rows(*db, "SELECT rowid FROM messages WHERE messageid = 'plain@x';"));
    EXPECT_NE(rows(*db, "SELECT parent FROM messages WHERE messageid = 'reply@x';"), "0");
}

TEST_F(StoringFromLoadedRowsTest, MessageStoredByAnotherProgramBetweenLoadsIsFound) {
    // The map of Message-IDs the first connection leaves does not hold a
    // row written since by a connection that is not a header database's:
    // the file's state tells.
    {
        auto db = open("d.db");
        ASSERT_TRUE(db);
        store(*db, "first@x", 1);
        db->close();
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(folder.file("d.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "INSERT INTO messages (idx, messageid, parent, fileparent, thread) VALUES (2, "
                           "'raw@x', 0, 0, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    auto db = open("d.db");
    ASSERT_TRUE(db);
    store(*db, "reply@x", 3, "raw@x");
    EXPECT_FALSE(db->tookOverStoredMessageIDs());
    EXPECT_EQ(rows(*db, "SELECT parent FROM messages WHERE messageid = 'reply@x';"),
              rows(*db, "SELECT rowid FROM messages WHERE messageid = 'raw@x';"));
    EXPECT_NE(rows(*db, "SELECT parent FROM messages WHERE messageid = 'reply@x';"), "0");
}

TEST_F(StoringFromLoadedRowsTest, OlderRowsOfTheFileAreFound) {
    // A second connection on a file with rows asks the database.
    uint32_t parentRow = 0;
    {
        auto db = open("b.db");
        ASSERT_TRUE(db);
        parentRow = store(*db, "parent@x", 1)->rowid();
        db->close();
    }
    auto db = open("b.db");
    ASSERT_TRUE(db);
    store(*db, "reply@x", 2, "parent@x");
    EXPECT_NE(parentRow, 0u);
    EXPECT_EQ(rows(*db, "SELECT parent FROM messages WHERE messageid = 'reply@x';"),
              std::to_string(parentRow));
}

TEST_F(StoringFromLoadedRowsTest, ManyRowsWrittenTogetherAreTheRowsWrittenOneByOne) {
    // Batches of pairs (a root, then a reply naming it as an object, which
    // makes its thread ahead), replies to rows of the batch by Message-ID,
    // dates missing and a row stored by plain SQL in between: enough rows
    // for many statements of each size.
    auto storeAll = [this](const char* name, bool together) {
        auto db = open(name);
        if (!db)
            return std::string("<no database>");
        db->setStoringRowsTogether(together);
        int64_t index = 1;
        for (int batch = 0; batch < 3; ++batch) {
            std::vector<NBRef<NBMessage>> messages;
            for (int i = 0; i < 150; ++i) {
                const std::string id = "b" + std::to_string(batch) + "m" + std::to_string(i) + "@x";
                auto root = NBMessage::messageWithMessageID(id);
                root->setIndex(index++);
                root->setSubject("topic " + std::to_string(i % 7));
                if (i % 11 != 5)
                    root->setPostDate(1000.0 + double(index));
                root->setSizeBytes(10 * i);
                root->setRead(i % 3 == 0);
                messages.push_back(root);
                auto reply = NBMessage::messageWithMessageID("re-" + id);
                reply->setIndex(index++);
                reply->setSubject("Re: topic " + std::to_string(i % 7));
                reply->setPostDate(2000.0 + double(index));
                if (i % 4 == 0 && i > 2)
                    reply->setReferences({NBMessage::Reference("b" + std::to_string(batch) + "m" +
                                                               std::to_string(i - 3) + "@x")});
                else
                    reply->setReferences({NBRef<NBListItem>(root)});
                messages.push_back(reply);
            }
            db->insertMessages(messages);
            if (batch == 1 && !db->execQuery("INSERT INTO messages (idx, messageid, parent, fileparent, "
                                             "thread) VALUES (0, 'plain@x', 0, 0, 0);"))
                return std::string("<no plain row>");
        }
        db->threadLoadedMessages();
        return tableDump(*db);
    };
    const std::string apart = storeAll("apart.db", false);
    EXPECT_EQ(storeAll("together.db", true), apart);
    EXPECT_NE(apart.find("plain@x"), std::string::npos);
}

} // namespace
