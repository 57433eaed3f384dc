// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

using headerdbtest::LogCapture;
using headerdbtest::TempFolder;

// Checks how rows of a news database become shared in-memory objects. A database hands out an
// identifier for a kind and row, loadItemIDs pairs it with an object filled from the file, and the
// tests read that object back through the identifier. One fixture works on a handful of
// hand-written rows and covers identity, reloading, poster lookup and lifetimes. The other
// generates hundreds of rows and opens the same file on two connections, so that batch loads can
// be compared with single ones and locking can be probed from outside. Its second connection is
// opened after the rows are written, so both see the same data.
class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.load");
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("l.db"), m_group);
        ASSERT_TRUE(m_db);
        // Tests refer to rows by number, and those numbers come from insertion order into empty
        // tables: the root is message 1, its reply message 2, and the files are 1 and 2.
        // Reordering the statements would break the parent, thread, poster and filegroup
        // references as well as the tests.
        ASSERT_TRUE(m_db->execQuery(
            "INSERT INTO posters (fullname, name, email) VALUES ('Ann <a@x>', 'Ann', 'a@x');"
            "INSERT INTO threads (unread, count) VALUES (0, 0);"
            "INSERT INTO messages (idx, subject, poster, postdate, messageid, parent, thread, size, color) "
            "VALUES (4000000000, 'root', 1, 100, '<root@x>', 0, 1, 10, NULL);"
            "INSERT INTO messages (idx, subject, poster, postdate, messageid, parent, thread, size, read, "
            "color) "
            "VALUES (2, 'Re: root', 1, 200, '<r@x>', 1, 1, 20, 1, 255);"
            "INSERT INTO file_groups (name, poster, size, type, color) VALUES ('set', 1, 30, 'rar', NULL);"
            "INSERT INTO files (filegroup, name, type, poster, size, parts, read, thread) "
            "VALUES (1, 'a.rar', 'rar', 1, 10, 3, 1, 1);"
            "INSERT INTO files (filegroup, name, type, poster, size, parts, read) VALUES (1, 'b.rar', 'rar', "
            "1, 20, 2, 1);"));
    }

    // Members are destroyed in reverse order, so the database goes before the folder object that
    // its file lies in.
    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(LoadingTest, OneIdentifierPerKindAndRow) {
    EXPECT_EQ(m_db->messageIDForRowid(1).get(), m_db->messageIDForRowid(1).get());
    // Row 1 exists as both a message and a thread, so the kind has to be part of an identifier's
    // identity.
    EXPECT_NE(m_db->messageIDForRowid(1).get(), m_db->threadIDForRowid(1).get());
    // Row 0 means no row and gives a null identifier, which is how a parent of 0 can be read as no
    // parent.
    EXPECT_FALSE(m_db->messageIDForRowid(0));
    EXPECT_FALSE(m_db->objectIDForType(5, 1));
    // Type 3 is the file kind, so the generic lookup and the file-specific one must meet in the
    // same object.
    EXPECT_EQ(m_db->objectIDForType(3, 2).get(), m_db->fileIDForRowid(2).get());
    EXPECT_EQ(m_db->messageIDForRowid(1)->newsgroup().get(), m_group.get());
}

TEST_F(LoadingTest, ThreadLoadsItsRootAndPoster) {
    auto tid = m_db->threadIDForRowid(1);
    m_db->loadItemIDs({tid});
    auto thread = refCast<NBMessageThread>(tid->object());
    ASSERT_TRUE(thread);
    // The thread row was inserted with zeros, so these figures have to follow from its two
    // messages. The root has no read value and counts as unread, the reply has read = 1, and the
    // sizes add up to 10 + 20 = 30.
    EXPECT_EQ(thread->count(), 2);
    EXPECT_EQ(thread->unread(), 1);
    EXPECT_EQ(thread->sizeBytes(), 30);
    ASSERT_TRUE(thread->rootid());
    // Only the thread was asked for, yet its root must come loaded with it, and so must the root's
    // poster further down.
    auto root = refCast<NBMessage>(thread->rootid()->object());
    ASSERT_TRUE(root);
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so an index narrowed to int
    // on its way from the file would fail here.
    EXPECT_EQ(root->index(), 4000000000LL);
    EXPECT_EQ(root->messageid(), "<root@x>");
    EXPECT_EQ(thread->name(), "root");
    ASSERT_TRUE(thread->posterid());
    EXPECT_EQ(thread->posterid().get(), root->posterid().get());
    auto poster = refCast<NBPoster>(root->posterid()->object());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->name(), "Ann");
    EXPECT_EQ(poster->email(), "a@x");
    EXPECT_FALSE(root->parentid());
}

TEST_F(LoadingTest, ReloadRefreshesInPlace) {
    auto id = m_db->messageIDForRowid(2);
    m_db->loadItemIDs({id});
    auto m = refCast<NBMessage>(id->object());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->read());
    EXPECT_EQ(m->color(), 255u);
    // The parent is the database's own identifier for row 1, not a separate one with the same
    // number. Nothing here requires the parent message itself to be loaded.
    EXPECT_EQ(m->parentid().get(), m_db->messageIDForRowid(1).get());
    ASSERT_TRUE(m_db->execQuery("UPDATE messages SET read = 0, color = NULL WHERE rowid = 2;"));
    m_db->loadItemIDs({id});
    // A reload writes into the object already paired with the identifier, so code holding m sees
    // the new read state without fetching it again.
    EXPECT_EQ(id->object().get(), m.get());
    EXPECT_FALSE(m->read());
    EXPECT_EQ(m->color(), 255u); // a NULL colour keeps the one it had
}

TEST_F(LoadingTest, FilesAndGroups) {
    auto fid = m_db->fileIDForRowid(1);
    auto gid = m_db->fileGroupIDForRowid(1);
    // One call may mix kinds.
    m_db->loadItemIDs({fid, gid});
    auto file = refCast<NBFile>(fid->object());
    auto group = refCast<NBFileGroup>(gid->object());
    ASSERT_TRUE(file && group);
    EXPECT_EQ(file->name(), "a.rar");
    EXPECT_EQ(file->totalPartCount(), 3);
    EXPECT_EQ(file->threadid().get(), m_db->threadIDForRowid(1).get());
    EXPECT_EQ(group->color(), 0u);
    EXPECT_EQ(group->fileCount(), 0u); // counted only by the triggers on filegroup updates
    // The group counts as read while both of its files have read = 1. Setting one file's value to
    // NULL below is enough to turn the whole group unread after a reload.
    EXPECT_TRUE(group->read());
    EXPECT_TRUE(refCast<NBPoster>(group->posterid()->object()));
    ASSERT_TRUE(m_db->execQuery("UPDATE files SET read = NULL WHERE rowid = 2;"));
    m_db->loadItemIDs({gid});
    EXPECT_FALSE(group->read());
}

TEST_F(LoadingTest, UnexpectedTypeIsLoggedAndLeftAlone) {
    LogCapture log;
    // The identifier is built directly because objectIDForType returns null for type 5. Posters
    // are loaded along with the items that name them, so asking for one by itself is logged and
    // leaves the identifier without an object.
    auto pid = NBDatabaseObjectID::posterID(1, m_group);
    m_db->loadItemIDs({pid});
    EXPECT_TRUE(log.contains("Unexpected object id type: 5"));
    EXPECT_FALSE(pid->hasObject());
}

TEST_F(LoadingTest, MissingRowsStayUnpaired) {
    // Asking for an identifier does not check that the row exists; that shows only after loading,
    // when no object has been attached.
    auto id = m_db->messageIDForRowid(999);
    m_db->loadItemIDs({id});
    EXPECT_FALSE(id->hasObject());
}

TEST_F(LoadingTest, PosterNamed) {
    auto stored = m_db->posterNamed("Ann <a@x>");
    EXPECT_EQ(stored->rowid(), 1u);
    EXPECT_EQ(stored->name(), "Ann");
    EXPECT_EQ(m_db->posterNamed("Ann <a@x>").get(), stored.get());

    auto fresh = m_db->posterNamed("New <n@x>");
    // A name without a row still yields a poster, with rowid 0. The next lookup must return that
    // same object, or two items by one new author would end up with different posters.
    EXPECT_EQ(fresh->rowid(), 0u);
    EXPECT_EQ(m_db->posterNamed("New <n@x>").get(), fresh.get());
    // Decomposed e + combining acute finds the precomposed name.
    auto composed = m_db->posterNamed("Ren\xc3\xa9");
    EXPECT_EQ(m_db->posterNamed("Rene\xcc\x81").get(), composed.get());
}

TEST_F(LoadingTest, PosterNamedWithoutAskingTheFile) {
    // The caller knows the name is not stored: the poster is new even though
    // the file holds one (a caller never says so then; it shows the file was
    // not asked), and met again it is the same object either way.
    auto fresh = m_db->posterNamed("Ann <a@x>", false);
    EXPECT_EQ(fresh->rowid(), 0u);
    EXPECT_EQ(fresh->fullName(), "Ann <a@x>");
    // With the file not consulted, only the full name is filled in; 'Ann' from the stored row does
    // not appear.
    EXPECT_TRUE(fresh->name().empty());
    // The poster met first wins: even a lookup that may ask the file returns the object with rowid
    // 0, not one made from row 1.
    EXPECT_EQ(m_db->posterNamed("Ann <a@x>").get(), fresh.get());
    EXPECT_EQ(m_db->posterNamed("Ann <a@x>", false).get(), fresh.get());
    // A poster already met is found by its precomposed name without the file.
    auto stored = m_db->posterNamed("Ren\xc3\xa9");
    EXPECT_EQ(m_db->posterNamed("Rene\xcc\x81", false).get(), stored.get());
}

TEST_F(LoadingTest, IdentifiersOutliveTheDatabase) {
    auto id = m_db->messageIDForRowid(1);
    m_db->loadItemIDs({id});
    m_db->close();
    m_db.reset();
    // With the database closed and destroyed, id is the one reference this test still has, so the
    // identifier itself must keep the loaded message alive.
    auto m = refCast<NBMessage>(id->object());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject(), "root");
}

TEST_F(LoadingTest, CacheDropsOnlyUnheldIdentifiers) {
    // Far more rows than the trim threshold; held identifiers keep their identity.
    auto held = m_db->messageIDForRowid(1);
    // Each identifier made here is dropped at once, so it is free to be trimmed. The range starts
    // at 10 to leave row 1 untouched.
    for (uint32_t r = 10; r < 200000; ++r)
        m_db->messageIDForRowid(r);
    // Since held keeps the first identifier alive, a newly made one could not share its address,
    // so equal pointers prove that the cache entry survived.
    EXPECT_EQ(m_db->messageIDForRowid(1).get(), held.get());
}

} // namespace

namespace {

// Many items of every kind, loaded in one call on one connection and one by
// one on another: each object must read the same, whatever the size of the
// batch (one "?" list, a larger one, or several).
class BatchLoadingTest : public ::testing::Test {
protected:
    static constexpr int kItems = 700; // more than one list of bound ids holds

    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.batch");
        m_together = NBMessageDatabase::databaseAtPath(m_folder.file("b.db"), m_group);
        ASSERT_TRUE(m_together);
        // Thread t: root 2t-1 and its reply 2t; message rows above 2 * kItems
        // stand alone. File group g: files 2g-1 and 2g. Three posters.
        ASSERT_TRUE(m_together->execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
            "INSERT INTO posters (rowid, fullname, name, email) SELECT i, 'P' || i, 'Poster ' || i, "
            "i || '@x' FROM k WHERE i <= 3;",
            kItems));
        ASSERT_TRUE(m_together->execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
            "INSERT INTO threads (rowid, unread, count, size, postdate, color) "
            "SELECT i, i %% 3, 2, i * 10, 1000 + i, i %% 5 FROM k;",
            kItems));
        // Integer division pairs the rows: messages 5 and 6 both get thread 3, as 6 / 2 and 7 / 2
        // are both 3, and message 6 gets parent 5. Rows 1401 to 2100 get 0 for both. The arguments
        // fill the placeholders in order: the row count first, then the two CASE limits.
        ASSERT_TRUE(m_together->execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
            "INSERT INTO messages (rowid, idx, subject, poster, postdate, messageid, parent, thread, size, "
            "read, color) SELECT i, i + 100, 'Subject ' || i, i %% 3 + 1, 2000 + i, '<' || i || '@x>', "
            "CASE WHEN i <= 2 * %d AND i %% 2 = 0 THEN i - 1 ELSE 0 END, "
            "CASE WHEN i <= 2 * %d THEN (i + 1) / 2 ELSE 0 END, i, i %% 2, i %% 7 FROM k;",
            3 * kItems, kItems, kItems));
        ASSERT_TRUE(m_together->execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
            "INSERT INTO file_groups (rowid, name, poster, size, filecount, postdate, type, complete, color) "
            "SELECT i, 'Set ' || i, i %% 3 + 1, i * 100, 2, 3000 + i, 'rar', i %% 2, i %% 4 FROM k;",
            kItems));
        // The same pairing puts files 5 and 6 into group 3. The moduli differ from column to
        // column so that a value read from the wrong row or column is likely to show up in the
        // compared text.
        ASSERT_TRUE(m_together->execQueryWithFormat(
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %d) "
            "INSERT INTO files (rowid, filegroup, name, groupedname, type, poster, size, postdate, complete, "
            "parts, read, color, thread) SELECT i, (i + 1) / 2, 'f' || i || '.rar', 'f', 'rar', i %% 3 + 1, "
            "i * 5, 4000 + i, i %% 2, 3, i %% 3 = 0, i %% 6, 0 FROM k;",
            2 * kItems));
        m_alone = NBMessageDatabase::databaseAtPath(m_folder.file("b.db"), m_group);
        ASSERT_TRUE(m_alone);
    }

    // A missing poster identifier and one whose object was not loaded give the same text, so a
    // load path that forgets posters differs from one that fills them in.
    static std::string posterText(const NBListItem& item) {
        auto p = item.posterid();
        auto poster = p ? refCast<NBPoster>(p->object()) : NBRef<NBPoster>();
        return poster ? poster->name() : std::string("(no poster)");
    }
    // Flattens an item into one string so that objects from different connections, which never
    // share pointers, can be compared by value. The shared fields come first, then those
    // particular to threads, groups and messages; a missing date reads as -1.
    static std::string itemText(const NBRef<NBDatabaseObjectID>& id) {
        auto item = refCast<NBListItem>(id->object());
        if (!item)
            return "(not loaded)";
        std::string out = item->name() + "|" + posterText(*item) + "|" + std::to_string(item->sizeBytes()) +
                          "|" + std::to_string(item->postDate().value_or(-1)) + "|" +
                          std::to_string(item->read()) + "|" + std::to_string(item->color()) + "|" +
                          std::to_string(item->status());
        if (auto* t = dynamic_cast<NBMessageThread*>(item.get()))
            out += "|" + std::to_string(t->count()) + "|" + std::to_string(t->unread()) + "|" +
                   (t->rootid() ? std::to_string(t->rootid()->rowid()) : std::string("-"));
        if (auto* g = dynamic_cast<NBFileGroup*>(item.get()))
            out += "|" + std::to_string(g->fileCount()) + "|" + std::to_string(g->isComplete());
        if (auto* m = dynamic_cast<NBMessage*>(item.get()))
            out += "|" + m->messageid() + "|" + std::to_string(m->index());
        return out;
    }
    // Returns four identifiers per step, in the same order for any connection, so two results can
    // be compared index by index. Count must not exceed kItems: at 700 the last message is row
    // 2100 and the last file row 1400, the ends of their tables.
    std::vector<NBRef<NBDatabaseObjectID>> ids(NBMessageDatabase& db, int count) {
        std::vector<NBRef<NBDatabaseObjectID>> out;
        for (int i = count; i >= 1; --i) { // not in row order
            out.push_back(db.threadIDForRowid(uint32_t(i)));
            // These messages lie above the thread rows, so no thread root is asked for directly. A
            // root found loaded later can therefore only have come with its thread.
            out.push_back(db.messageIDForRowid(uint32_t(2 * kItems + i)));
            out.push_back(db.fileGroupIDForRowid(uint32_t(i)));
            out.push_back(db.fileIDForRowid(uint32_t(2 * i)));
        }
        return out;
    }

    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_together, m_alone;
};

TEST_F(BatchLoadingTest, ItemsLoadedTogetherMatchItemsLoadedOneByOne) {
    for (int count : {1, 9, 40, kItems}) {
        SCOPED_TRACE(count);
        auto together = ids(*m_together, count);
        auto alone = ids(*m_alone, count);
        m_together->loadItemIDs(together);
        for (const auto& id : alone)
            m_alone->loadItemIDs({id});
        for (size_t i = 0; i < together.size(); ++i) {
            // This has to be asserted first, since two items that both failed to load would give
            // the same text and compare equal.
            ASSERT_TRUE(together[i]->hasObject()) << i;
            EXPECT_EQ(itemText(together[i]), itemText(alone[i]));
        }
        // A thread's root, filled with its thread, reads as the message
        // loaded by itself on a third connection.
        auto single = NBMessageDatabase::databaseAtPath(m_folder.file("b.db"), m_group);
        for (const auto& id : together) {
            auto thread = refCast<NBMessageThread>(id->object());
            if (!thread)
                continue;
            ASSERT_TRUE(thread->rootid() && thread->rootid()->hasObject()) << id->rowid();
            // The third connection has its own identifiers, so this root is filled by a message
            // load and not by a thread load, which makes the comparison meaningful.
            auto root = single->messageIDForRowid(thread->rootid()->rowid());
            single->loadItemIDs({root});
            EXPECT_EQ(itemText(thread->rootid()), itemText(root));
            EXPECT_EQ(posterText(*thread), posterText(*refCast<NBListItem>(root->object())));
        }
        // Fresh connections: the next size starts from unloaded identifiers.
        together.clear();
        alone.clear();
        m_together = NBMessageDatabase::databaseAtPath(m_folder.file("b.db"), m_group);
        m_alone = NBMessageDatabase::databaseAtPath(m_folder.file("b.db"), m_group);
    }
}

TEST_F(BatchLoadingTest, ContentsLoadedTogetherMatchContentsLoadedAlone) {
    std::vector<NBRef<NBMessageThread>> threadsTogether, threadsAlone;
    std::vector<NBRef<NBFileGroup>> groupsTogether, groupsAlone;
    // The batch calls take raw pointers, while the vectors of references above own the objects.
    // Growth of those vectors moves the references but not the objects, so the pointers stay
    // valid.
    std::vector<NBMessageThread*> threadList;
    std::vector<NBFileGroup*> groupList;
    for (uint32_t rowid = 1; rowid <= uint32_t(kItems); ++rowid) {
        threadsTogether.push_back(NBMessageThread::thread());
        // The thread is built by hand and given just an identifier, so its row number is what the
        // content load has to go by.
        threadsTogether.back()->setObjectid(m_together->threadIDForRowid(rowid));
        threadList.push_back(threadsTogether.back().get());
        threadsAlone.push_back(NBMessageThread::thread());
        threadsAlone.back()->setObjectid(m_alone->threadIDForRowid(rowid));
        // One call per thread on this connection, against a single call for all threads on the
        // other after the loop. Both must pass the same flags, and likewise for the groups, or the
        // results could differ for reasons unrelated to batching.
        m_alone->loadMessagesInThread(*threadsAlone.back(), true, true);
        groupsTogether.push_back(NBFileGroup::fileGroup());
        groupsTogether.back()->setObjectid(m_together->fileGroupIDForRowid(rowid));
        groupList.push_back(groupsTogether.back().get());
        groupsAlone.push_back(NBFileGroup::fileGroup());
        groupsAlone.back()->setObjectid(m_alone->fileGroupIDForRowid(rowid));
        m_alone->loadFileGroupContents(*groupsAlone.back(), true, true, true, {{"name", true}}, nullptr);
    }
    m_together->loadMessagesInThreads(threadList, true, true);
    m_together->loadFileGroupsContents(groupList, true, true, true, {{"name", true}}, nullptr);
    // Joins the messages in list order, so a difference in order fails as well as a difference in
    // content. Thread 3 with its root first reads "Subject 5<-> Subject 6<5> ".
    auto text = [](const std::vector<NBRef<NBMessage>>& messages) {
        std::string out;
        for (const auto& m : messages)
            out += m->subject() + "<" + (m->parentid() ? std::to_string(m->parentid()->rowid()) : "-") + "> ";
        return out;
    };
    for (size_t i = 0; i < threadsTogether.size(); ++i) {
        // Two empty lists would also match each other, so the expected size is checked separately.
        EXPECT_EQ(threadsTogether[i]->messages().size(), 2u) << i;
        EXPECT_EQ(text(threadsTogether[i]->messages()), text(threadsAlone[i]->messages())) << i;
        std::string filesTogether, filesAlone;
        for (const auto& f : groupsTogether[i]->files())
            filesTogether += f->name() + " ";
        for (const auto& f : groupsAlone[i]->files())
            filesAlone += f->name() + " ";
        EXPECT_EQ(groupsTogether[i]->files().size(), 2u) << i;
        EXPECT_EQ(filesTogether, filesAlone) << i;
    }
}

// The kept statements release the file after every load, and a read
// transaction holds it only until it ends: a writer on another connection
// gets its lock at once.
TEST_F(BatchLoadingTest, KeptStatementsAndReadTransactionsLetWritersIn) {
    // Probes from the second connection: SQLite refuses an exclusive transaction while another
    // connection holds a read lock on a rollback-journal database. On success it commits at once,
    // because a lock left behind would block the loads that follow.
    auto writerGetsLock = [&] {
        const bool locked =
            sqlite3_exec(m_alone->handle(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (locked)
            sqlite3_exec(m_alone->handle(), "COMMIT;", nullptr, nullptr, nullptr);
        return locked;
    };
    m_together->loadItemIDs(ids(*m_together, 20));
    EXPECT_TRUE(writerGetsLock());
    m_together->beginReading();
    // The load, not beginReading, takes the read lock, and the open transaction then keeps it
    // after the statements have finished. That is why the writer is refused until endReading.
    m_together->loadItemIDs(ids(*m_together, 30));
    EXPECT_FALSE(writerGetsLock());
    m_together->endReading();
    EXPECT_TRUE(writerGetsLock());
    // Reading without a read: nothing is locked.
    m_together->beginReading();
    EXPECT_TRUE(writerGetsLock());
    m_together->endReading();
}

} // namespace
