// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using headerdbtest::TempFolder;

// Checks how the header database fills threads, files and file groups from its tables. Tests write
// rows with plain SQL, put the object id of a row on an empty object, let the database load into
// it and compare the outcome, often as a short text. Objects reached through ids are shared within
// one connection, so what an earlier load left in memory can affect a later one. The derived
// fixtures add a larger data set and a second connection to the same database file, so that
// loading many items in one query can be compared with loading them one at a time.
class ContentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.contents");
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        ASSERT_TRUE(m_db);
        m_db->setCacheFolder(m_folder.file("cache") + "/");
    }
    // Loads thread 1 into a new thread object and writes each message as its subject followed by
    // its parent's in brackets, so a root r with a reply a gives "r(-) a(r) ". The dash stands for
    // no parent, or for a parent id whose object is not loaded.
    std::string threadText(bool showRead, bool includeRoot) {
        auto t = NBMessageThread::thread();
        t->setObjectid(m_db->threadIDForRowid(1));
        m_db->loadMessagesInThread(*t, showRead, includeRoot);
        std::string out;
        for (const auto& m : t->messages()) {
            out += m->subject();
            auto p = m->parentid();
            out += "(" +
                   (p && p->hasObject() ? refCast<NBMessage>(p->object())->subject() : std::string("-")) +
                   ") ";
        }
        return out;
    }
    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(ContentsTest, HiddenMessagesPassTheirRepliesToTheNearestShownAncestor) {
    // r <- a(read) <- b ; r <- d(deleted) <- e ; s: a second root.
    m_db->execQuery("INSERT INTO threads (rowid, unread, count) VALUES (1, 0, 0);"
                    "INSERT INTO messages (rowid, subject, parent, thread, read, deleted) VALUES "
                    "(1, 'r', 0, 1, 1, 0), (2, 'a', 1, 1, 1, 0), (3, 'b', 2, 1, 0, 0), (4, 'd', 1, 1, 0, 1), "
                    "(5, 'e', 4, 1, 0, 0), (6, 's', 0, 1, 0, 0);");
    // a is hidden as read and d as deleted, so b and e move up to r. r is not listed itself, but
    // its object is loaded and still serves as the parent. s is stored with parent 0 and, as a
    // second root, hangs under the first.
    EXPECT_EQ(threadText(false, false), "b(r) e(r) s(r) ");
}

TEST_F(ContentsTest, MessagesNotShownStayOutWhileStillLoaded) {
    m_db->execQuery(
        "INSERT INTO threads (rowid, unread, count) VALUES (1, 0, 0);"
        "INSERT INTO messages (rowid, subject, parent, thread, read, deleted) VALUES "
        "(1, 'r', 0, 1, 0, 0), (2, 'a', 1, 1, 1, 0), (3, 'd', 1, 1, 0, 0), (4, 'e', 3, 1, 0, 0);");
    // The thread as the list holds it: its messages stay loaded.
    auto shown = NBMessageThread::thread();
    shown->setObjectid(m_db->threadIDForRowid(1));
    m_db->loadMessagesInThread(*shown, true, true);
    // The steps below depend on all four objects staying in memory, held by this thread.
    ASSERT_EQ(shown->messages().size(), 4u);
    m_db->execQuery("UPDATE messages SET deleted = 1 WHERE rowid = 3;");
    // The object of d still exists and was the parent of e a moment ago, so the load has to move e
    // to r and not rely on the link already in memory.
    EXPECT_EQ(threadText(true, true), "r(-) a(r) e(r) ");
    // Undone: it is back in its place.
    m_db->execQuery("UPDATE messages SET deleted = 0 WHERE rowid = 3;");
    EXPECT_EQ(threadText(true, true), "r(-) a(r) d(r) e(d) ");
    // Read messages hidden: the read one that the first read hung under the root stays out.
    EXPECT_EQ(threadText(false, true), "r(-) d(r) e(d) ");
}

TEST_F(ContentsTest, ThreadWithEverythingShown) {
    m_db->execQuery(
        "INSERT INTO threads (rowid, unread, count) VALUES (1, 0, 0);"
        "INSERT INTO messages (rowid, subject, parent, thread, read, deleted) VALUES "
        "(1, 'r', 0, 1, 1, 0), (2, 'a', 1, 1, 1, 0), (3, 'b', 2, 1, 0, 0), (4, 's', 0, 1, 0, 0);");
    // With nothing hidden, a and b keep their stored parents. s alone changes: its parent 0
    // becomes r.
    EXPECT_EQ(threadText(true, true), "r(-) a(r) b(a) s(r) ");
}

TEST_F(ContentsTest, PartsListHasMarkersForMissingParts) {
    m_db->execQuery("INSERT INTO files (rowid, name, parts) VALUES (1, 'f', 5);"
                    "INSERT INTO file_parts (file, part, messageid, idx, size) VALUES "
                    "(1, 1, '<1>', 11, 100), (1, 2, '<2>', 12, 100), (1, 4, '<4>', 14, 100);");
    auto f = NBFile::file();
    f->setObjectid(m_db->fileIDForRowid(1));
    // The file object is built by hand and not read from its row, so the total is set here to
    // match the row's 5.
    f->setTotalPartCount(5);
    m_db->loadFileParts(*f);
    auto parts = f->parts();
    ASSERT_EQ(parts.size(), 5u);
    // Part n sits in slot n - 1: parts 1, 2 and 4 fill slots 0, 1 and 3, while slots 2 and 4 stay
    // empty for the missing parts 3 and 5.
    EXPECT_TRUE(parts[0] && parts[1] && !parts[2] && parts[3] && !parts[4]);
    EXPECT_EQ(parts[3]->messageid(), "<4>");
    EXPECT_EQ(parts[3]->index(), 14);
    m_db->execQuery("DELETE FROM file_parts;");
    m_db->loadFileParts(*f);
    // Without any rows the list still has one slot for each of the 5 parts.
    EXPECT_EQ(f->parts().size(), 5u);
}

TEST_F(ContentsTest, SavedPathsInsideTheCacheAreStoredRelative) {
    m_db->execQuery("INSERT INTO files (rowid, name) VALUES (1, 'in'), (2, 'out');");
    auto in = m_db->fileIDForRowid(1);
    auto out = m_db->fileIDForRowid(2);
    m_db->setFileIDDownloaded(*in, m_folder.file("cache") + "/x/in.bin");
    m_db->setFileIDDownloaded(*out, "/home/u/Downloads/out.bin");
    auto stored = m_db->stringListQuery("SELECT file, path FROM file_cache ORDER BY file;");
    ASSERT_TRUE(stored);
    // The cache folder, with the slash set in SetUp, is cut from the front and the rest is stored.
    // Reading the path puts the folder back, while a path outside the cache is stored and returned
    // as given.
    EXPECT_EQ((*stored)[0][1], "x/in.bin");
    EXPECT_EQ(m_db->pathForDownloadedFile(*in), m_folder.file("cache") + "/x/in.bin");
    EXPECT_EQ(m_db->pathForDownloadedFile(*out), "/home/u/Downloads/out.bin");
    auto flags = m_db->stringListQuery("SELECT downloaded FROM files ORDER BY rowid;");
    // A file saved inside the cache does not count as downloaded; the one saved elsewhere does.
    EXPECT_EQ((*flags)[0][0], "0");
    EXPECT_EQ((*flags)[1][0], "1");
    m_db->removePathForDownloadedFile(*out);
    EXPECT_FALSE(m_db->pathForDownloadedFile(*out));
}

TEST_F(ContentsTest, FileGroupContentsAndDeletingFiles) {
    m_db->execQuery(
        "INSERT INTO file_groups (rowid, name, filecount) VALUES (1, 'set', 2);"
        "INSERT INTO files (rowid, filegroup, name, groupedname, type, complete, deleted, postdate) VALUES "
        "(1, 1, 'b.rar', 'b', 'RAR', 1, 0, 2), (2, 1, 'a.rar', 'a', 'rar', NULL, 0, 1);"
        "INSERT INTO threads (rowid, unread, count) VALUES (1, 0, 0);"
        "INSERT INTO messages (rowid, subject, parent, fileparent, thread, deleted, postdate) VALUES "
        "(1, 'about', 0, 1, 1, 0, 5), (2, 'Re: about', 1, 0, 1, 0, 6);");
    auto g = NBFileGroup::fileGroup();
    g->setObjectid(m_db->fileGroupIDForRowid(1));
    m_db->loadFileGroupContents(*g, true, true, true, {{"name", true}}, nullptr);
    auto files = g->files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->name(), "a.rar");
    // Sorted by name, the second file is b.rar. Its row holds "RAR", so the type is turned to
    // lower case on the way in.
    EXPECT_EQ(files[1]->type(), "rar");
    ASSERT_TRUE(g->discussions());
    // The first message is tied to file 1 and the reply to no file; it comes along as part of the
    // same thread.
    ASSERT_EQ(g->discussions()->size(), 2u);
    EXPECT_EQ((*g->discussions())[1]->subject(), "Re: about");
    m_db->loadFileGroupContents(*g, false, true, false, {}, nullptr);
    // Leaving out incomplete files drops a.rar, whose complete column is NULL, which counts the
    // same as 0.
    EXPECT_EQ(g->files().size(), 1u);

    auto ids = m_db->fileidsInGroups({m_db->fileGroupIDForRowid(1)}, true, nullptr);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 2u);
    // The vector was copied before the narrower load above cut the group's own list to one file,
    // so it still holds both.
    m_db->deleteFiles({files[0], files[1]});
    auto left =
        m_db->stringListQuery("SELECT (SELECT COUNT(*) FROM files), (SELECT COUNT(*) FROM file_groups), "
                              "(SELECT COUNT(*) FROM messages);");
    // The group row goes together with its last file, and one of the two messages remains.
    EXPECT_EQ((*left)[0], (SQLiteDatabase::StringRow{"0", "0", "1"}));
}

// Loading the contents of many threads or file groups in one query gives
// each the same list its own query gives, whatever is hidden, sorted or
// shared. The two loads run on two connections so that neither sees the
// objects of the other.
class ManyContentsTest : public ContentsTest {
protected:
    void SetUp() override {
        // The base must run first, since it opens m_db, which the inserts below need.
        ContentsTest::SetUp();
        // Thread 1: r <- a(read) <- b ; r <- d(deleted) <- e ; s: a second root.
        // Thread 2: a read root with a reply. Thread 3: one message.
        // Thread 4: the discussion of both file groups 1 and 2.
        m_db->execQuery(
            "INSERT INTO threads (rowid, unread, count) VALUES (1, 0, 0), (2, 0, 0), (3, 0, 0), (4, 0, 0), "
            "(5, 0, 0);"
            "INSERT INTO messages (rowid, subject, parent, fileparent, thread, read, deleted, postdate) "
            "VALUES "
            "(1, 'r', 0, 0, 1, 1, 0, 1), (2, 'a', 1, 0, 1, 1, 0, 2), (3, 'b', 2, 0, 1, 0, 0, 3), "
            "(4, 'd', 1, 0, 1, 0, 1, 4), (5, 'e', 4, 0, 1, 0, 0, 5), (6, 's', 0, 0, 1, 0, 0, 6), "
            "(7, 'q', 0, 0, 2, 1, 0, 7), (8, 'Re: q', 7, 0, 2, 0, 0, 8), (9, 'one', 0, 0, 3, 0, 0, 9), "
            "(10, 'about', 0, 1, 4, 0, 0, 12), (11, 'Re: about', 10, 3, 4, 1, 0, 11), "
            "(12, 'set two', 0, 4, 5, 0, 0, 10);"
            "INSERT INTO file_groups (rowid, name, filecount) VALUES (1, 'one', 2), (2, 'two', 2), "
            "(3, 'empty', 0);"
            "INSERT INTO files (rowid, filegroup, name, groupedname, type, complete, deleted, postdate) "
            "VALUES "
            "(1, 1, 'b.rar', 'b', 'rar', 1, 0, 2), (2, 1, 'a.rar', 'a', 'rar', 0, 0, 1), "
            "(3, 2, 'd.rar', 'd', 'rar', 1, 0, 3), (4, 2, 'c.par2', 'c', 'par2', 1, 0, 4), "
            "(5, 2, 'gone.rar', 'g', 'rar', 1, 1, 5);");
        m_other = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        ASSERT_TRUE(m_other);
    }
    // Writes the same form as threadText, but for a list that is already loaded, so it serves both
    // threads and the discussions of file groups.
    static std::string listText(const std::vector<NBRef<NBMessage>>& messages) {
        std::string out;
        for (const auto& m : messages) {
            auto p = m->parentid();
            out += m->subject() + "(" +
                   (p && p->hasObject() ? refCast<NBMessage>(p->object())->subject() : std::string("-")) +
                   ") ";
        }
        return out;
    }
    static std::string groupText(const NBFileGroup& g) {
        std::string out;
        for (const auto& f : g.files())
            out += f->name() + " ";
        out += "| ";
        // "none" tells a group without a discussion list from one whose list is empty, which would
        // leave nothing after the bar.
        return out + (g.discussions() ? listText(*g.discussions()) : std::string("none"));
    }
    std::unique_ptr<NBMessageDatabase> m_other;
};

TEST_F(ManyContentsTest, ThreadsLoadedTogetherMatchThreadsLoadedAlone) {
    // The first element is spelled out as a tuple to fix the type of the list; the other braces
    // convert to it.
    for (auto [showRead, includeRoot] :
         {std::tuple{true, true}, {false, false}, {false, true}, {true, false}}) {
        // A failure is labelled with two digits: "10" means read messages shown and the root not
        // included.
        SCOPED_TRACE(std::to_string(showRead) + std::to_string(includeRoot));
        std::vector<NBRef<NBMessageThread>> alone, together;
        std::vector<NBMessageThread*> list;
        // The order differs from the row order on purpose of the check: the combined load has to
        // give each thread object the messages of its own id, whatever its place in the list.
        for (uint32_t rowid : {3u, 1u, 2u}) {
            alone.push_back(NBMessageThread::thread());
            alone.back()->setObjectid(m_db->threadIDForRowid(rowid));
            m_db->loadMessagesInThread(*alone.back(), showRead, includeRoot);
            together.push_back(NBMessageThread::thread());
            together.back()->setObjectid(m_other->threadIDForRowid(rowid));
            list.push_back(together.back().get());
        }
        m_other->loadMessagesInThreads(list, showRead, includeRoot);
        for (size_t i = 0; i < alone.size(); ++i) {
            // Keeps two empty lists from passing as a match. It also holds for thread 3 when the
            // root is not included, although its one message is the root.
            EXPECT_FALSE(alone[i]->messages().empty());
            EXPECT_EQ(listText(together[i]->messages()), listText(alone[i]->messages()));
        }
        // Fresh connections for the next case: replies are attached once.
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        m_other = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
    }
    // Thread 1 has the same rows as in the first thread test, so the same text is expected. m_db
    // was reopened at the end of the last pass.
    EXPECT_EQ(threadText(false, false), "b(r) e(r) s(r) ");
}

TEST_F(ManyContentsTest, FileGroupsLoadedTogetherMatchGroupsLoadedAlone) {
    struct Case {
        bool showMessages, showIncomplete;
        std::vector<NBSortDescriptor> sort;
        std::vector<std::string> expected; // groups 1, 2, 3 loaded alone
    };
    // File 5 is marked deleted and appears in no case. Thread 4 shows up in groups 1 and 2,
    // because its root is tied to file 1 and its reply to file 3. The second case drops a.rar as
    // incomplete and, without a sort key, lists file 3 before file 4. The third sorts by date,
    // newest first: b.rar (2) before a.rar (1), and c.par2 (4) before d.rar (3).
    const std::vector<Case> cases = {
        {true,
         true,
         {{"name", true}},
         {"a.rar b.rar | about(-) Re: about(about) ", "c.par2 d.rar | about(-) Re: about(about) set two(-) ",
          "| none"}},
        {true,
         false,
         {},
         {"b.rar | about(-) Re: about(about) ", "d.rar c.par2 | about(-) Re: about(about) set two(-) ",
          "| none"}},
        {false, true, {{"date", false}}, {"b.rar a.rar | none", "c.par2 d.rar | none", "| none"}},
    };
    for (const Case& c : cases) {
        // The label is the index of the case, which works because c is a reference into the
        // vector; a copy would have an unrelated address.
        SCOPED_TRACE(std::to_string(&c - cases.data()));
        std::vector<NBRef<NBFileGroup>> alone, together;
        std::vector<NBFileGroup*> list;
        // This order decides the indexes used below: entry 0 is group 2, entry 1 is group 3 and
        // entry 2 is group 1.
        for (uint32_t rowid : {2u, 3u, 1u}) {
            alone.push_back(NBFileGroup::fileGroup());
            alone.back()->setObjectid(m_db->fileGroupIDForRowid(rowid));
            m_db->loadFileGroupContents(*alone.back(), c.showMessages, true, c.showIncomplete, c.sort,
                                        nullptr);
            together.push_back(NBFileGroup::fileGroup());
            together.back()->setObjectid(m_other->fileGroupIDForRowid(rowid));
            list.push_back(together.back().get());
        }
        m_other->loadFileGroupsContents(list, c.showMessages, true, c.showIncomplete, c.sort, nullptr);
        EXPECT_EQ(groupText(*alone[2]), c.expected[0]);
        EXPECT_EQ(groupText(*alone[0]), c.expected[1]);
        EXPECT_EQ(groupText(*alone[1]), c.expected[2]);
        for (size_t i = 0; i < alone.size(); ++i)
            EXPECT_EQ(groupText(*together[i]), groupText(*alone[i]));
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        m_other = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
    }
}

// The items of a frame read with their threads' messages in one query give
// the objects that loading the items and then the messages of the threads
// that have none gives, row for row: threads with a read or deleted message,
// two roots, no root, no row, a message shown on its own too, and threads
// loaded before (which keep their messages).
class ItemsWithThreadMessagesTest : public ManyContentsTest {
protected:
    void SetUp() override {
        ManyContentsTest::SetUp();
        // Values are computed from the row id so that a mix-up between rows shows in the text.
        // Message 9 gets poster 1 + 9 % 2 = 2, index 109, size 90, color 0 and replied 1; thread 3
        // gets unread 3, count 6 and size 21. The updates come before the inserts, so threads 6
        // and 7 and message 13 keep just the values they are inserted with. Message 13 names a
        // parent that has no row, which leaves thread 6 without a root.
        m_db->execQuery("INSERT INTO posters (rowid, fullname, name, email) VALUES (1, 'Ann <a@x>', 'Ann', "
                        "'a@x'), (2, 'Bob <b@x>', 'Bob', 'b@x');"
                        "UPDATE messages SET poster = 1 + rowid % 2, idx = 100 + rowid, size = 10 * rowid, "
                        "messageid = '<' || rowid || '@x>', color = rowid % 3, replied = rowid % 2;"
                        "UPDATE threads SET unread = rowid, count = 2 * rowid, size = 7 * rowid, "
                        "postdate = 1000 + rowid, color = rowid % 4;"
                        // Thread 6 has no root, thread 7 no messages.
                        "INSERT INTO threads (rowid, unread, count) VALUES (6, 1, 1), (7, 0, 0);"
                        "INSERT INTO messages (rowid, subject, parent, thread, poster) VALUES "
                        "(13, 'orphan', 99, 6, 2);"
                        "UPDATE files SET poster = 2; UPDATE file_groups SET poster = 1;");
    }
    // Ids are taken from the connection that will load them, so each side fills its own objects.
    // Both sides use the same order, which lets their texts be compared line by line. Thread 42
    // has no row at all.
    std::vector<NBRef<NBDatabaseObjectID>> ids(NBMessageDatabase& db) {
        std::vector<NBRef<NBDatabaseObjectID>> out;
        for (uint32_t t : {3u, 1u, 2u, 4u, 5u, 6u, 7u, 42u})
            out.push_back(db.threadIDForRowid(t));
        out.push_back(db.messageIDForRowid(9)); // also the root of thread 3
        // A reply, not a root, and part of thread 4, which is in the list as well.
        out.push_back(db.messageIDForRowid(11));
        out.push_back(db.fileIDForRowid(2));
        out.push_back(db.fileGroupIDForRowid(1));
        return out;
    }
    // Keeps three states apart: "-" for no id, "unloaded" with the row id for an id whose object
    // is not in memory, and the full name for a loaded poster.
    static std::string poster(const NBRef<NBDatabaseObjectID>& id) {
        NBRef<NBPoster> p = id ? refCast<NBPoster>(id->object()) : NBRef<NBPoster>();
        return id ? (p ? p->fullName() : "unloaded " + std::to_string(id->rowid())) : "-";
    }
    static std::string rowid(const NBRef<NBDatabaseObjectID>& id) {
        return id ? std::to_string(id->rowid()) : "-";
    }
    static std::string messageText(const NBMessage& m) {
        return m.subject() + " " + std::to_string(m.index()) + " " + m.messageid() + " " +
               std::to_string(m.sizeBytes()) + " r" + std::to_string(m.read()) + " c" +
               std::to_string(m.color()) + " p" + std::to_string(m.replied()) + " " + poster(m.posterid()) +
               " t" + rowid(m.threadid()) + " up" + rowid(m.parentid()) + " d" +
               std::to_string(m.postDate().value_or(-1));
    }
    // Writes one line per id with its type and row id, then whatever object the id leads to. The
    // casts are tried in turn, and an id without an object falls through to "none". A thread line
    // holds the order and parents of its messages first, then the fields of each one in braces.
    static std::string text(const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
        std::string out;
        for (const auto& id : ids) {
            NBRef<NBDatabaseObject> object = id->object();
            out += std::to_string(id->type()) + ":" + std::to_string(id->rowid()) + " ";
            if (auto t = refCast<NBMessageThread>(object)) {
                out += "thread " + std::to_string(t->unread()) + "/" + std::to_string(t->count()) + " " +
                       std::to_string(t->sizeBytes()) + " c" + std::to_string(t->color()) + " d" +
                       std::to_string(t->postDate().value_or(-1)) + " root " + rowid(t->rootid()) + " " +
                       poster(t->posterid()) + " [" + listText(t->messages()) + "]";
                for (const auto& m : t->messages())
                    out += " {" + messageText(*m) + "}";
            } else if (auto m = refCast<NBMessage>(object)) {
                out += "message {" + messageText(*m) + "}";
            } else if (auto f = refCast<NBFile>(object)) {
                out += "file " + f->name() + " " + poster(f->posterid());
            } else if (auto g = refCast<NBFileGroup>(object)) {
                out += "group " + g->name() + " " + poster(g->posterid());
            } else {
                out += "none";
            }
            out += "\n";
        }
        return out;
    }
    // Loads as items and then the messages of the threads that have none.
    std::vector<uint32_t> loadApart(NBMessageDatabase& db, const std::vector<NBRef<NBDatabaseObjectID>>& list,
                                    bool showRead, bool includeRoot) {
        db.loadItemIDs(list);
        std::vector<NBMessageThread*> threads;
        std::vector<uint32_t> rowids;
        for (const auto& id : list)
            if (auto t = refCast<NBMessageThread>(id->object()); t && t->messages().empty()) {
                // Threads that already hold messages are passed over, so a second call with the
                // same ids loads no thread messages and returns an empty list.
                threads.push_back(t.get());
                rowids.push_back(t->rowid());
            }
        db.loadMessagesInThreads(threads, showRead, includeRoot);
        return rowids;
    }
    std::vector<uint32_t> loadTogether(NBMessageDatabase& db,
                                       const std::vector<NBRef<NBDatabaseObjectID>>& list, bool showRead,
                                       bool includeRoot) {
        std::vector<NBRef<NBMessageThread>> loaded;
        db.loadItemIDsWithThreadMessages(list, showRead, includeRoot, loaded);
        std::vector<uint32_t> rowids;
        for (const auto& t : loaded)
            rowids.push_back(t->rowid());
        // Sorted because the order in which loaded threads are reported is not part of the
        // comparison; the caller sorts the other side too.
        std::sort(rowids.begin(), rowids.end());
        return rowids;
    }
};

TEST_F(ItemsWithThreadMessagesTest, MatchItemsLoadedThenThreadMessages) {
    for (auto [showRead, includeRoot] :
         {std::tuple{true, true}, {false, false}, {false, true}, {true, false}}) {
        SCOPED_TRACE(std::to_string(showRead) + std::to_string(includeRoot));
        // Each pass needs new connections, because threads keep the messages they were loaded with
        // and would carry those of the previous flags along.
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        m_other = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        auto apartIDs = ids(*m_db), togetherIDs = ids(*m_other);
        std::vector<uint32_t> apart = loadApart(*m_db, apartIDs, showRead, includeRoot);
        std::sort(apart.begin(), apart.end());
        // Both ways must fill the same threads, not merely end in the same text.
        EXPECT_EQ(loadTogether(*m_other, togetherIDs, showRead, includeRoot), apart);
        const std::string expected = text(apartIDs);
        EXPECT_EQ(text(togetherIDs), expected);
        // Thread 1 has two roots, rows 1 and 6. The poster of row 6 is 1 + 6 % 2 = 1, Ann, while
        // row 1 would have given Bob.
        EXPECT_NE(expected.find("root 6 Ann"), std::string::npos) << expected; // the last root of thread 1
        // Thread 7 has a row but no messages, and no object comes of it.
        EXPECT_NE(expected.find("2:7 none"), std::string::npos) << expected;
        EXPECT_NE(expected.find("message {Re: about"), std::string::npos) << expected;
        // Loaded again after a change: threads keep their messages, the rest is read afresh.
        m_db->execQuery("UPDATE messages SET read = 1 - read, subject = subject || '!';"
                        "UPDATE threads SET unread = unread + 5;");
        // The threads loaded before still hold their messages, and 7 and 42 have no thread object
        // to fill, so neither way has a thread left to load.
        EXPECT_TRUE(loadApart(*m_db, apartIDs, showRead, includeRoot).empty());
        EXPECT_TRUE(loadTogether(*m_other, togetherIDs, showRead, includeRoot).empty());
        EXPECT_EQ(text(togetherIDs), text(apartIDs));
        // Shows that the second load did pick up the change; two sides that both kept the old
        // values would also match each other.
        EXPECT_NE(text(apartIDs), expected);
        // Puts the rows back for the next pass, which opens the same database file: 1 - read
        // applied twice gives the first value again, and substr cuts off the added "!".
        m_db->execQuery(
            "UPDATE messages SET read = 1 - read, subject = substr(subject, 1, length(subject) - 1);"
            "UPDATE threads SET unread = unread - 5;");
    }
}

} // namespace
