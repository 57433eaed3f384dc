// SPDX-License-Identifier: MIT
#include "AppFolders.h"
#include "NBIndexRangeSet.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "SQLiteScalar.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using DB = NBNewsgroupDatabase;
using GroupPtr = std::shared_ptr<NBNewsgroup>;

using nbtest::scalar;

// Collects tables, indexes and triggers alike, since sqlite_master lists them all. The set removes
// any dependence on creation order, which differs between a new file and an upgraded one. If the
// query fails the set is empty and the comparison with the expected names fails.
std::set<std::string> schemaNames(SQLiteDatabase& db) {
    std::set<std::string> names;
    auto rows = db.stringListQuery("SELECT name FROM sqlite_master;");
    if (rows)
        for (const auto& row : *rows)
            names.insert(row[0]);
    return names;
}

// Makes a database file from an SQL script, as an older program left it.
void makeFixture(const std::string& path, const std::string& script) {
    // The connection lives only inside this function, so the caller opens the file afresh. The
    // fatal checks leave just this helper and not the calling test, which then fails on its own
    // expectations.
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(path));
    ASSERT_TRUE(db.execQuery(script));
}

// Address, user name and port together are what registerServerList uses in these tests to find a
// server's row again, so two objects made with equal arguments stand for the same server. A new
// object gets its row id only through the database.
NBServer* makeServer(const std::string& address, const std::string& user = "", int port = 0) {
    NBServer* server = NBServer::server();
    server->setAddress(address);
    server->setUsername(user);
    server->setPort(port);
    return server;
}

// Builds the group in memory only. It gets a row id when it is passed to insertNewsgroups, and the
// server should have been registered before that, because the stored row refers to the server by
// row id.
GroupPtr makeGroup(NBServer* server, const std::string& name, int64_t first, int64_t last) {
    auto group = NBNewsgroup::newsgroup();
    group->setName(name);
    group->setServer(server);
    group->setFirstIndex(first);
    group->setLastIndex(last);
    return group;
}

// Every test gets its own temporary folder. Calling open() several times gives separate
// connections to the same file, each building its own newsgroup objects; tests use this to tell
// what was really stored from what is merely held in memory.
class NBNewsgroupDatabaseTest : public testing::Test {
protected:
    std::string file() const { return folder.file(DB::kFileName); }
    // The check is a non-fatal one because the fatal kind cannot be used in a function that
    // returns a value.
    std::unique_ptr<DB> open() {
        auto db = DB::databaseAtPath(file());
        EXPECT_TRUE(db);
        return db;
    }
    nbtest::TestFolder folder;
};

// The complete content of sqlite_master, so a leftover name fails the comparison just as a missing
// one does. The insert and delete triggers on newsgroups found in the older schemas below are
// absent here on purpose: an upgrade has to drop them. A change to the schema must be entered here
// too.
const std::set<std::string> kCurrentSchema = {
    "schema_version",
    "servers",
    "server_delete_trigger",
    "newsgroups",
    "newsgroups_server_idx",
    "newsgroups_name_idx",
    "newsgroup_hierarchy",
    "newsgroup_hierarchy_server_idx",
    "loaded_ranges",
    "loaded_ranges_idx",
    "temp_files",
};

TEST_F(NBNewsgroupDatabaseTest, NewFileIsBuiltAtCurrentVersion) {
    auto db = open();
    EXPECT_TRUE(db->isNewDatabase());
    EXPECT_EQ(scalar(*db, "SELECT version FROM schema_version;"), 20600);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM schema_version;"), 1);
    EXPECT_EQ(schemaNames(*db), kCurrentSchema);
    // The value 2 means that SQLite keeps temporary tables and indexes in memory. This setting
    // belongs to the connection and is not stored in the file.
    EXPECT_EQ(scalar(*db, "PRAGMA temp_store;"), 2);
    // Closes the first connection, so the second one judges the file by its content alone.
    db.reset();
    auto again = open();
    EXPECT_FALSE(again->isNewDatabase());
}

TEST_F(NBNewsgroupDatabaseTest, DatabaseOpensInApplicationSupportFolder) {
    util::AppFolders::Environment environment{folder.path(), folder.file("data"), folder.file("cache"),
                                              folder.file("config")};
    util::AppFolders::Settings settings{[](std::string_view) { return std::optional<std::string>(); },
                                        [](std::string_view) { return false; }};
    // The shared folders are global to the process. They are swapped only around the one call and
    // put back before any fatal check, since such a check could leave the test early and let later
    // tests run with these folders.
    auto previous = util::AppFolders::shared();
    util::AppFolders::setShared(std::make_shared<util::AppFolders>(environment, settings));
    auto db = DB::database();
    util::AppFolders::setShared(previous);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->path());
    EXPECT_EQ(std::filesystem::path(*db->path()).filename(), "nimbrel.db");
    // A search backwards from position 0 can match only at the start, so this tests that the path
    // begins with the data folder.
    EXPECT_EQ(db->path()->rfind(folder.file("data"), 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(*db->path()));
}

// Files that fail validation are deleted and rebuilt empty.
struct InvalidCase {
    const char* name;
    const char* script; // nullptr: not an SQLite file at all
};

// Takes over the folder and the open() helper from the plain fixture and adds the parameter, so
// each case starts with an empty folder of its own.
class NBNewsgroupDatabaseInvalid : public NBNewsgroupDatabaseTest,
                                   public testing::WithParamInterface<InvalidCase> {};

TEST_P(NBNewsgroupDatabaseInvalid, IsRebuilt) {
    // The file must be complete before it is opened. In the script case the helper's connection
    // has ended by then; in the other case the temporary stream is closed at the end of its
    // statement. The text lacks the header by which SQLite recognises its files.
    if (GetParam().script != nullptr)
        makeFixture(file(), GetParam().script);
    else
        std::ofstream(file()) << "Not a database. Not a database. Not a database. Not a database.";
    std::vector<std::string> told;
    // The handler is global and holds a reference to the local list, so it is taken away again
    // right after the open, before the list can go out of scope.
    SQLiteDatabase::setKeptAsideHandler(
        [&told](const std::string&, const std::string& keptAs) { told.push_back(keptAs); });
    auto db = open();
    SQLiteDatabase::setKeptAsideHandler(nullptr);
    // A rebuilt file counts as new, although a file existed at the path before.
    EXPECT_TRUE(db->isNewDatabase());
    EXPECT_EQ(scalar(*db, "SELECT version FROM schema_version;"), 20600);
    EXPECT_EQ(schemaNames(*db), kCurrentSchema);
    // The newerVersion script stores one server, so a zero here shows that the old rows went with
    // the old file and were not carried over.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM servers;"), 0);
    // A file that is no database at all is kept aside for the user, and said.
    ASSERT_EQ(told.size(), GetParam().script == nullptr ? 1u : 0u);
    if (!told.empty()) {
        EXPECT_EQ(told[0].rfind(file() + ".corrupt-", 0), 0u) << told[0];
        EXPECT_TRUE(std::filesystem::exists(told[0]));
    }
}

// The cases differ in which step of the validation they fail: a version of 20601, just one above
// the current 20600; one far above it; a version table without a row; no version table at all; and
// a file that cannot be read as a database. The last argument turns the case name into the test
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, NBNewsgroupDatabaseInvalid,
    testing::Values(InvalidCase{"newerVersion",
                                "CREATE TABLE schema_version ( version int ); INSERT INTO schema_version "
                                "VALUES (20601); CREATE TABLE servers (address text, user text, port int, "
                                "lastnewgroupcheck date, newsgroupcount int); INSERT INTO servers VALUES "
                                "('future.test', '', 0, NULL, 0);"},
                    InvalidCase{"muchNewerVersion",
                                "CREATE TABLE schema_version ( version int ); INSERT INTO schema_version "
                                "VALUES (30000);"},
                    InvalidCase{"noVersionRow",
                                "CREATE TABLE schema_version ( version int ); CREATE TABLE x (y);"},
                    InvalidCase{"noVersionTable", "CREATE TABLE servers (address text);"},
                    InvalidCase{"garbage", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Schemas written by older versions of the program.
const char* kSchema20599 = R"sql(
CREATE TABLE schema_version ( version int );
INSERT INTO schema_version VALUES ( 20599 );
CREATE TABLE servers ( address text, user text, port int, lastnewgroupcheck date, newsgroupcount int DEFAULT 0 );
CREATE TABLE newsgroups ( server int, name text, startidx int, endidx int, lastseenidx int, lastopened date, loaded int );
CREATE INDEX newsgroups_server_idx ON newsgroups (server);
CREATE INDEX newsgroups_name_idx ON newsgroups (name);
CREATE TABLE newsgroup_hierarchy ( server int, newsgroup int, part1 text, part2 text, part3 text, part4 text,
  part5 text, part6 text, part7 text, part8 text );
CREATE INDEX newsgroup_hierarchy_server_idx ON newsgroup_hierarchy (server);
CREATE TABLE loaded_ranges ( newsgroup int, fromidx int, toidx int );
CREATE INDEX loaded_ranges_idx ON loaded_ranges (newsgroup);
CREATE TABLE temp_files ( path text );
CREATE TRIGGER server_delete_trigger DELETE ON servers FOR EACH ROW BEGIN
  DELETE FROM loaded_ranges WHERE newsgroup IN (SELECT rowid FROM newsgroups WHERE server = OLD.rowid);
  DELETE FROM newsgroups WHERE server = OLD.rowid;
  DELETE FROM newsgroup_hierarchy WHERE server = OLD.rowid;
END;
CREATE TRIGGER newsgroup_insert_trigger AFTER INSERT ON newsgroups FOR EACH ROW BEGIN
  INSERT INTO newsgroup_hierarchy (server, newsgroup, part1) VALUES (NEW.server, NEW.rowid, NEW.name);
END;
CREATE TRIGGER newsgroup_delete_trigger DELETE ON newsgroups FOR EACH ROW BEGIN
  DELETE FROM newsgroup_hierarchy WHERE newsgroup = OLD.rowid;
END;
INSERT INTO servers (address, user, port, lastnewgroupcheck, newsgroupcount) VALUES ('old.example.test', 'joe', 119, 1200000000, 1);
INSERT INTO newsgroups VALUES (1, 'alt.old', 5, 3000000000, 7, 1200000100, 2);
INSERT INTO loaded_ranges VALUES (1, 2999999999, 3000000000);
)sql";

// Older still: no temp_files table, no loaded-range index.
const char* kSchema20400 = R"sql(
CREATE TABLE schema_version ( version int );
INSERT INTO schema_version VALUES ( 20400 );
CREATE TABLE servers ( address text, user text, port int, lastnewgroupcheck date, newsgroupcount int DEFAULT 0 );
CREATE TABLE newsgroups ( server int, name text, startidx int, endidx int, lastseenidx int, lastopened date, loaded int );
CREATE TABLE newsgroup_hierarchy ( server int, newsgroup int, part1 text, part2 text, part3 text, part4 text,
  part5 text, part6 text, part7 text, part8 text );
CREATE TABLE loaded_ranges ( newsgroup int, fromidx int, toidx int );
CREATE TRIGGER newsgroup_insert_trigger AFTER INSERT ON newsgroups FOR EACH ROW BEGIN
  INSERT INTO newsgroup_hierarchy (server, newsgroup, part1) VALUES (NEW.server, NEW.rowid, NEW.name);
END;
CREATE TRIGGER newsgroup_delete_trigger DELETE ON newsgroups FOR EACH ROW BEGIN
  DELETE FROM newsgroup_hierarchy WHERE newsgroup = OLD.rowid;
END;
INSERT INTO servers (address, user, port, lastnewgroupcheck, newsgroupcount) VALUES ('old.example.test', 'joe', 119, 1200000000, 1);
INSERT INTO newsgroups VALUES (1, 'alt.old', 5, 3000000000, 7, 1200000100, 2);
INSERT INTO loaded_ranges VALUES (1, 2999999999, 3000000000);
)sql";

// The two scripts hold the same rows but differ in structure: the 20400 one also lacks the server
// delete trigger and the indexes. The article number 3000000000 in both is above the signed 32-bit
// limit of 2147483647, so it would be damaged by any step that narrows it.
struct UpgradeCase {
    const char* name;
    const char* script;
};

class NBNewsgroupDatabaseUpgrade : public NBNewsgroupDatabaseTest,
                                   public testing::WithParamInterface<UpgradeCase> {};

TEST_P(NBNewsgroupDatabaseUpgrade, KeepsDataAndReachesCurrentSchema) {
    // Running the script fires its own insert trigger, so alt.old already has a hierarchy row when
    // the upgrade begins, with the whole name in part1.
    makeFixture(file(), GetParam().script);
    {
        // This block limits the life of the first connection, so that the checks after it read
        // what the upgrade left in the file.
        auto db = open();
        EXPECT_FALSE(db->isNewDatabase());
        EXPECT_EQ(scalar(*db, "SELECT version FROM schema_version;"), 20600);
        EXPECT_EQ(schemaNames(*db), kCurrentSchema);
        EXPECT_EQ(scalar(*db, "SELECT endidx FROM newsgroups WHERE name = 'alt.old';"), 3000000000LL);

        // The registered server finds its old row, and its groups come back.
        NBServer* server = makeServer("old.example.test", "joe", 119);
        // The list has to name the stored server with the same address, user and port. A server
        // that is not in the list is deleted, and alt.old would be lost with it.
        db->registerServerList({server});
        EXPECT_EQ(server->rowid(), 1);
        db->fetchServerInfo(server);
        EXPECT_EQ(server->lastNewGroupCheck(), 1200000000);
        auto old = db->newsgroupNamed("alt.old", server);
        ASSERT_TRUE(old);
        EXPECT_EQ(old->lastIndex(), 3000000000LL);
        // This number comes from the loaded_ranges row and not from the newsgroup's own end index;
        // the two are equal in the fixture.
        EXPECT_EQ(old->lastLoadedIndex(), 3000000000LL);

        // Without the old triggers a new group has exactly one hierarchy row.
        db->insertNewsgroups({makeGroup(server, "alt.new", 1, 2)});
        // Were the old insert trigger still there, it would add a row of its own beside the one
        // written by insertNewsgroups, and the count would be 2.
        EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroup_hierarchy A, newsgroups B WHERE A.newsgroup = "
                              "B.rowid AND B.name = 'alt.new';"),
                  1);
        // The 20400 script has no temp_files table, so this succeeds only if the upgrade created
        // it.
        EXPECT_TRUE(db->addFilePathToTempList(std::string("/tmp/x.jpg")));
    }
    // Reopening finds the current version: nothing to upgrade again.
    auto db = open();
    EXPECT_FALSE(db->isNewDatabase());
    // The upgrade has to replace the version and not add a second row, as every open depends on
    // reading one version. The two newsgroups counted next are alt.old and alt.new.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM schema_version;"), 1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups;"), 2);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM temp_files;"), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, NBNewsgroupDatabaseUpgrade,
                         testing::Values(UpgradeCase{"v20599", kSchema20599},
                                         UpgradeCase{"v20400", kSchema20400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NBNewsgroupDatabaseTest, ConcurrentFirstOpensBuildOnce) {
    std::vector<std::thread> threads;
    // The worker threads only count their successes, and the checks are made in the main thread
    // after the join. A thread counts if its open worked and it saw the finished version, whether
    // it built the file or waited for another to do so.
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            auto db = DB::databaseAtPath(file());
            if (db && scalar(*db, "SELECT version FROM schema_version;") == 20600)
                ++opened;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(opened.load(), 4);
    auto db = open();
    // If two threads had both built the schema, the version would have been inserted twice.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM schema_version;"), 1);
}

TEST_F(NBNewsgroupDatabaseTest, RegisteringServers) {
    auto db = open();
    NBServer* a = makeServer("news.example.test", "joe", 119);
    NBServer* b = makeServer("o'reilly.example.test"); // no user name, quote in the address
    db->registerServerList({a, b});
    EXPECT_EQ(a->rowid(), 1);
    EXPECT_EQ(b->rowid(), 2);
    EXPECT_EQ(db->serverAtRowid(2), b);
    // An unknown row id gives null and does not create a server.
    EXPECT_EQ(db->serverAtRowid(3), nullptr);

    // Objects read again from the settings find their rows again.
    NBServer* a2 = makeServer("news.example.test", "joe", 119);
    NBServer* b2 = makeServer("o'reilly.example.test");
    auto other = open();
    // The order is reversed on purpose: b2 comes first but still gets row 2. Rows are matched by
    // what identifies the server and not by the position in the list.
    other->registerServerList({b2, a2});
    EXPECT_EQ(a2->rowid(), 1);
    EXPECT_EQ(b2->rowid(), 2);
    EXPECT_EQ(scalar(*other, "SELECT COUNT(*) FROM servers;"), 2);
    // The lookup returns the object registered on this very connection, so it is a2 and not a,
    // which belongs to the first one.
    EXPECT_EQ(other->serverAtRowid(1), a2);

    // A server left out of the list is deleted; an empty list deletes all.
    other->registerServerList({a2});
    EXPECT_EQ(scalar(*other, "SELECT COUNT(*) FROM servers;"), 1);
    other->registerServerList({});
    EXPECT_EQ(scalar(*other, "SELECT COUNT(*) FROM servers;"), 0);
}

TEST_F(NBNewsgroupDatabaseTest, ServerInfoAndEdits) {
    auto db = open();
    NBServer* s = makeServer("news.example.test", "joe", 119);
    db->registerServerList({s});
    db->insertNewsgroups({makeGroup(s, "alt.a", 1, 10), makeGroup(s, "alt.b", 1, 10)});
    // The count is worked out from the stored rows and written to the server's row. The other
    // objects learn of it only when they fetch the server's information.
    EXPECT_TRUE(db->updateServerNewsgroupCount(s));
    s->setLastNewGroupCheck(1700000000);
    EXPECT_TRUE(db->updateServerLastNewGroupCheck(s));
    // Only the row id links this object to the row. Its address "x" matches nothing, so the values
    // below can have come only from a lookup by row id.
    NBServer* reread = makeServer("x");
    reread->setRowid(s->rowid());
    db->fetchServerInfo(reread);
    EXPECT_EQ(reread->newsgroupCount(), 2u);
    EXPECT_EQ(reread->lastNewGroupCheck(), 1700000000);

    // Edits keep the counts.
    s->setPort(563);
    EXPECT_TRUE(db->updateServer(s));
    db->fetchServerInfo(reread);
    EXPECT_EQ(reread->newsgroupCount(), 2u);

    // A changed identity under a known row id replaces the row: counts start
    // over, the newsgroups stay.
    NBServer* moved = makeServer("elsewhere.example.test", "joe", 119);
    moved->setRowid(s->rowid());
    // A different address means a different server, so the old count of 2 and the check time must
    // not be kept under it. This is unlike deleteServer, which removes the newsgroups along with
    // the row; here both remain and belong to the new server.
    EXPECT_TRUE(db->insertServer(moved));
    EXPECT_EQ(moved->rowid(), s->rowid());
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM servers;"), 1);
    EXPECT_EQ(scalar(*db, "SELECT newsgroupcount FROM servers;"), 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM servers WHERE lastnewgroupcheck IS NULL;"), 1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups;"), 2);

    // Info of a server without a row inserts it.
    NBServer* ghost = makeServer("ghost.example.test");
    // No row 77 exists, and the number is not used for the new row: the server receives the row id
    // under which it was really inserted.
    ghost->setRowid(77);
    db->fetchServerInfo(ghost);
    EXPECT_NE(ghost->rowid(), 77);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM servers WHERE address = 'ghost.example.test';"), 1);
}

TEST_F(NBNewsgroupDatabaseTest, DeletingServerRemovesEverythingOfIt) {
    auto db = open();
    NBServer* gone = makeServer("gone.example.test");
    NBServer* kept = makeServer("kept.example.test");
    db->registerServerList({gone, kept});
    auto g1 = makeGroup(gone, "alt.one", 1, 100);
    auto g2 = makeGroup(gone, "alt.two", 1, 100);
    // The same name as a group of the other server, so a deletion that went by name would take
    // this one as well.
    auto k1 = makeGroup(kept, "alt.one", 1, 100);
    db->insertNewsgroups({g1, g2, k1});
    for (const auto& g : {g1, g2, k1}) {
        // The range is first added to the object and then written out; without the second call the
        // loaded_ranges table would stay empty and the counts after the deletion would prove
        // nothing.
        g->addLoadedRange(10, 20);
        db->updateLoadedRangesForNewsgroup(*g);
    }
    // Must be taken before the deletion, which sets the object's row id to 0. The queries below
    // would otherwise look for server 0 and find no rows in any case.
    const int32_t goneRowid = gone->rowid();
    EXPECT_TRUE(db->deleteServer(gone));
    EXPECT_EQ(gone->rowid(), 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups WHERE server = " + std::to_string(goneRowid)), 0);
    EXPECT_EQ(
        scalar(*db, "SELECT COUNT(*) FROM newsgroup_hierarchy WHERE server = " + std::to_string(goneRowid)),
        0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM loaded_ranges WHERE newsgroup IN (" +
                              std::to_string(g1->rowid()) + ", " + std::to_string(g2->rowid()) + ")"),
              0);
    // Of three ranges and three groups, one for each group, exactly the one of the kept server is
    // left.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM loaded_ranges;"), 1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups;"), 1);
    // The connection has built objects for these groups, so this also shows that the deletion
    // clears what it holds in memory and not only the tables.
    EXPECT_EQ(db->newsgroupForRowid(g1->rowid()), nullptr);
}

TEST_F(NBNewsgroupDatabaseTest, HierarchyParts) {
    auto db = open();
    NBServer* s = makeServer("news.example.test");
    db->registerServerList({s});
    // Leading dots give no empty parts, so "..alt.test" begins with "alt". The table has eight
    // part columns: for the ten components a to j the eighth column holds "h" alone, and i and j
    // are not appended to it.
    db->insertNewsgroups({makeGroup(s, "..alt.test", 1, 2), makeGroup(s, "a.b.c.d.e.f.g.h.i.j", 1, 2),
                          makeGroup(s, "it's.a.group", 1, 2)});
    // NULL is turned into "-", so that an unused column can be told from one holding an empty
    // text. Ordering by newsgroup gives the order of insertion.
    auto parts = db->stringListQuery("SELECT IFNULL(part1, '-'), IFNULL(part2, '-'), IFNULL(part3, '-'), "
                                     "IFNULL(part8, '-') FROM newsgroup_hierarchy ORDER BY newsgroup;");
    ASSERT_TRUE(parts);
    EXPECT_EQ(*parts, (std::vector<SQLiteDatabase::StringRow>{
                          {"alt", "test", "-", "-"}, {"a", "b", "c", "h"}, {"it's", "a", "group", "-"}}));
}

TEST_F(NBNewsgroupDatabaseTest, NewsgroupsStoredAndBuilt) {
    auto db = open();
    NBServer* s = makeServer("news.example.test");
    db->registerServerList({s});
    auto big = makeGroup(s, "alt.big", 3000000000LL, 5000000000LL);
    auto never = makeGroup(s, "alt.never", 1000, 2000);
    auto empty = makeGroup(s, "alt.empty", 2000, 2000);
    db->insertNewsgroups({big, never, empty});
    EXPECT_GT(big->rowid(), 0);
    // Inserting also links the group to its server object, and both lookups return the very object
    // that was passed in, not a copy built from the row.
    EXPECT_EQ(s->newsgroupNamed("alt.big"), big);
    EXPECT_EQ(db->newsgroupNamed("alt.big", s), big);

    // Updating a range above 2^31 stores it unchanged.
    big->setLastIndex(6000000000LL);
    // A group that already has a row is updated by the same call; the count of 3 shows that no
    // second row was added.
    db->insertNewsgroups({big});
    EXPECT_EQ(scalar(*db, "SELECT endidx FROM newsgroups WHERE name = 'alt.big';"), 6000000000LL);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups;"), 3);

    // Another connection builds its own objects from the rows.
    auto other = open();
    NBServer* s2 = makeServer("news.example.test");
    other->registerServerList({s2});
    other->fetchServerInfo(s2);
    // The first fetch reads the row as stored. This call then writes the count taken from the
    // three newsgroup rows, and the second fetch brings it into the object.
    other->updateServerNewsgroupCount(s2);
    other->fetchServerInfo(s2);
    ASSERT_EQ(s2->newsgroupCount(), 3u);
    other->loadServerNewsgroups(s2);
    ASSERT_EQ(s2->newsgroups().size(), 3u);
    auto never2 = s2->newsgroupNamed("alt.never");
    ASSERT_TRUE(never2);
    EXPECT_NE(never2, never);
    EXPECT_EQ(never2->server(), s2);
    EXPECT_EQ(never2->firstIndex(), 1000);
    // For a group never loaded the count is the last number minus the first: 2000 - 1000 = 1000.
    // In the same way "alt.empty", with 2000 for both, has 0 messages. All of them are unread, as
    // nothing was opened.
    EXPECT_EQ(never2->messageCount(), 1000u);
    EXPECT_EQ(never2->unreadCount(), 1000);
    EXPECT_EQ(s2->newsgroupNamed("alt.empty")->messageCount(), 0u);
    EXPECT_EQ(s2->newsgroupNamed("alt.big")->lastIndex(), 6000000000LL);
    EXPECT_EQ(other->newsgroupNamed("alt.never", s2), never2);
    // A second load costs nothing and builds nothing new.
    other->loadServerNewsgroups(s2);
    // Compares the pointers: a second load must keep the existing objects, because other code may
    // hold them and would otherwise work on outdated ones.
    EXPECT_EQ(s2->newsgroupNamed("alt.never"), never2);

    // By row id: order kept, unknown ids left out.
    auto third = open();
    // The row ids are asked for against their insertion order, with the unknown 999 between them.
    // The result is shorter than the request, so its positions cannot be matched with those of the
    // ids.
    auto byRowid = third->newsgroupsForRowids({empty->rowid(), 999, big->rowid()});
    ASSERT_EQ(byRowid.size(), 2u);
    EXPECT_EQ(byRowid[0]->name(), "alt.empty");
    EXPECT_EQ(byRowid[1]->name(), "alt.big");
    EXPECT_EQ(byRowid[1]->server(), nullptr); // this connection registered no server
    // Both ways of looking up a row give one shared object per connection.
    EXPECT_EQ(third->newsgroupForRowid(big->rowid()), byRowid[1]);
    EXPECT_EQ(third->newsgroupForRowid(12345), nullptr);
    EXPECT_EQ(third->newsgroupNamed("alt.missing", s), nullptr);
}

TEST_F(NBNewsgroupDatabaseTest, SameNameOnTwoServersFoundPerServer) {
    auto db = open();
    NBServer* a = makeServer("a.example.test");
    NBServer* b = makeServer("b.example.test");
    db->registerServerList({a, b});
    // The last index, 100 or 700, is the only thing that tells the two rows apart besides the
    // server, so it shows below that each lookup returned the right row.
    db->insertNewsgroups({makeGroup(a, "alt.same", 1, 100), makeGroup(b, "alt.same", 1, 700)});
    auto other = open();
    NBServer* a2 = makeServer("a.example.test");
    NBServer* b2 = makeServer("b.example.test");
    other->registerServerList({a2, b2});
    auto onA = other->newsgroupNamed("alt.same", a2);
    auto onB = other->newsgroupNamed("alt.same", b2);
    ASSERT_TRUE(onA);
    ASSERT_TRUE(onB);
    EXPECT_EQ(onA->server(), a2);
    EXPECT_EQ(onB->server(), b2);
    EXPECT_EQ(onA->lastIndex(), 100);
    EXPECT_EQ(onB->lastIndex(), 700);
}

TEST_F(NBNewsgroupDatabaseTest, NamesAreBoundNotSpliced) {
    auto db = open();
    NBServer* s = makeServer("news.example.test");
    db->registerServerList({s});
    // If this name were pasted into a statement, its quote would end the text and the rest would
    // run as SQL. It is therefore sent through storing, lookup by name and browsing, and the last
    // check shows that the table is still there with its one row.
    const std::string evil = "alt.x'; DROP TABLE newsgroups; --";
    db->insertNewsgroups({makeGroup(s, evil, 1, 5)});
    auto other = open();
    NBServer* s2 = makeServer("news.example.test");
    other->registerServerList({s2});
    auto found = other->newsgroupNamed(evil, s2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), evil);
    auto entries = other->newsgroupsAtHierarchyPath({"alt"}, s2, DB::kSortByName);
    // The dot splits the name into "alt" and the rest, so one group lies under "alt" and the entry
    // is that group itself.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].newsgroup, found);
    EXPECT_EQ(scalar(*other, "SELECT COUNT(*) FROM newsgroups;"), 1);
}

TEST_F(NBNewsgroupDatabaseTest, LoadedRangesAndCounts) {
    auto db = open();
    NBServer* s = makeServer("news.example.test");
    db->registerServerList({s});
    auto g = makeGroup(s, "alt.counts", 1000, 2000);
    db->insertNewsgroups({g});

    // Never loaded: the span from the first number on.
    EXPECT_EQ(db->totalMessageCountForNewsgroup(*g), 1001);

    // The stored count takes the place of the span wherever articles were loaded. The ranges cover
    // 101 + 201 = 302 numbers, of which 300 messages are kept, so the total is 1001 - 302 + 300 =
    // 999.
    ASSERT_TRUE(db->setLoadedMessageCount(300, *g));
    g->addLoadedRange(1500, 1600);
    g->addLoadedRange(1800, 2000);
    db->updateLoadedRangesForNewsgroup(*g);
    EXPECT_EQ(db->totalMessageCountForNewsgroup(*g), 999);

    // Read back into a group that has none yet.
    auto fresh = NBNewsgroup::newsgroup();
    // The row id is enough to find the ranges. They are returned and also set on the group, and
    // the two must be equal.
    fresh->setRowid(g->rowid());
    fresh->setFirstIndex(1000);
    const NBIndexRangeSet ranges = db->fetchLoadedRangesForNewsgroup(*fresh);
    EXPECT_EQ(ranges.orderedRanges(),
              (std::vector<NBIndexRange>{NBIndexRange{1500, 1600}, NBIndexRange{1800, 2000}}));
    ASSERT_TRUE(fresh->loadedRanges());
    EXPECT_EQ(*fresh->loadedRanges(), ranges);

    // A group with no rows keeps having none.
    auto none = NBNewsgroup::newsgroup();
    none->setRowid(4242);
    EXPECT_TRUE(db->fetchLoadedRangesForNewsgroup(*none).isEmpty());
    // The group's ranges stay unset and do not become an empty set, so a group without stored
    // ranges can still be recognised afterwards.
    EXPECT_FALSE(none->loadedRanges());

    // Unloaded numbers below the highest loaded range.
    struct UnloadedCase {
        int64_t first;
        std::vector<NBIndexRange> ranges;
        int64_t expected;
    };
    // In the first case 1 to 100 and 201 to 300 are missing, which makes 200; numbers above 400 do
    // not count, although the group goes on to 1001. Ranges that touch leave no gap, and without
    // ranges there is no highest one to count up to. The last case misses 3000000000 to
    // 3000000100, which is 101 numbers beyond 32 bits.
    const UnloadedCase cases[] = {
        {1, {{101, 200}, {301, 400}}, 200},
        {1, {{1, 10}, {11, 20}}, 0},
        {1, {}, 0},
        {3000000000LL, {{3000000101LL, 3000000200LL}}, 101},
    };
    for (const auto& c : cases) {
        auto u = makeGroup(s, "alt.unloaded", c.first, c.first + 1000);
        // All cases share one stored group, so each update must replace the ranges of the case
        // before it.
        u->setRowid(g->rowid());
        NBIndexRangeSet set;
        for (const auto& r : c.ranges)
            set.addRange(r.from, r.to);
        u->setLoadedRanges(set);
        db->updateLoadedRangesForNewsgroup(*u);
        EXPECT_EQ(db->unloadedMessageCountForNewsgroup(*u), c.expected) << c.first;
    }

    // Resetting keeps the empty marker just past an article number.
    db->execQueryWithFormat("INSERT INTO loaded_ranges VALUES (%i, 501, 500);", g->rowid());
    // Gives the reset something to undo: it sets an opening date, which must be NULL again
    // afterwards, together with a loaded count and a last seen index of 0.
    ASSERT_TRUE(db->setNewsgroupOpened(*g));
    EXPECT_GT(scalar(*db, "SELECT lastopened FROM newsgroups WHERE rowid = " + std::to_string(g->rowid())),
              0);
    ASSERT_TRUE(db->removeLoadedRangesForNewsgroup(*g));
    auto rows = db->numberListQuery("SELECT fromidx, toidx FROM loaded_ranges;");
    ASSERT_TRUE(rows);
    // The marker's start is above its end, so it covers no article. It survives while the real
    // range left by the last case above is deleted, and so the position after article 500 is not
    // forgotten.
    EXPECT_EQ(*rows, (std::vector<SQLiteDatabase::NumberRow>{{501, 500}}));
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups WHERE lastopened IS NULL AND loaded = 0 AND "
                          "lastseenidx = 0;"),
              1);
}

TEST_F(NBNewsgroupDatabaseTest, OpenedGroupReadBackWithCounts) {
    {
        auto db = open();
        NBServer* s = makeServer("news.example.test");
        db->registerServerList({s});
        auto g = makeGroup(s, "alt.opened", 1000, 2000);
        db->insertNewsgroups({g});
        db->setLoadedMessageCount(300, *g);
        // Starts below the group's first index of 1000 on purpose, as a server may report a later
        // first article than those already loaded.
        g->addLoadedRange(900, 1600);
        g->addLoadedRange(1800, 2000);
        db->updateLoadedRangesForNewsgroup(*g);
        db->setNewsgroupOpened(*g);
        db->updateServerNewsgroupCount(s);
    }
    auto db = open();
    NBServer* s = makeServer("news.example.test");
    db->registerServerList({s});
    db->fetchServerInfo(s);
    db->loadServerNewsgroups(s);
    auto g = s->newsgroupNamed("alt.opened");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->firstIndex(), 900); // lowered to the lowest loaded article
    EXPECT_EQ(g->firstLoadedIndex(), 900);
    EXPECT_EQ(g->lastLoadedIndex(), 2000);
    EXPECT_TRUE(g->lastOpened().has_value());
    // Opening the group marks everything up to its last index as seen, which is why nothing is
    // unread on the next line.
    EXPECT_EQ(g->lastSeenIndex(), 2000);
    EXPECT_EQ(g->unreadCount(), 0);
    // 300 stored, 701 + 201 covered, span from 900: 300 - 902 + 2000 - 900 + 1.
    EXPECT_EQ(g->messageCount(), 499u);
}

// What an entry shows: a group's name, or "[component]" for a sub-hierarchy.
std::vector<std::string> shown(const std::vector<DB::HierarchyEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& e : entries)
        texts.push_back(e.newsgroup ? e.newsgroup->name() : "[" + e.component + "]");
    return texts;
}

TEST_F(NBNewsgroupDatabaseTest, BrowsingTheHierarchy) {
    auto db = open();
    NBServer* s = makeServer("news.example.test");
    NBServer* t = makeServer("other.example.test");
    db->registerServerList({s, t});
    // The sizes are chosen so that the larger part comes first in each "Size" case: "pictures"
    // spans about 5000 articles against the few of "sounds", and comp.lang.c has 100 against 50.
    // The names "x.dup" and ".x.dup" give the same parts, since a leading dot is skipped.
    db->insertNewsgroups({makeGroup(s, "alt.binaries.sounds.mp3", 1, 10),
                          makeGroup(s, "alt.binaries.pictures", 1, 5000),
                          makeGroup(s, "alt.binaries.pictures.misc", 1, 10), makeGroup(s, "alt.test", 1, 3),
                          makeGroup(s, "comp.lang.c", 1, 100), makeGroup(s, "comp.lang.python", 1, 50),
                          makeGroup(s, "Misc.x", 1, 1), makeGroup(t, "alt.elsewhere", 1, 2),
                          makeGroup(t, "x.dup", 1, 2), makeGroup(t, ".x.dup", 1, 2)});
    // Browse from a connection that builds its own objects.
    auto other = open();
    NBServer* s2 = makeServer("news.example.test");
    NBServer* t2 = makeServer("other.example.test");
    other->registerServerList({s2, t2});

    struct Case {
        NBServer* server;
        std::vector<std::string> path;
        const char* sort;
        std::vector<std::string> expected;
    };
    // A component with several rows below it is shown as a sub-hierarchy, even if a group has that
    // very name: "pictures" is one, and the group itself appears a level deeper. Names are sorted
    // by component without regard to case, so "Misc.x" follows "comp" although capitals come first
    // in byte order. A path of eight components leaves no column for a next one and gives an empty
    // list.
    const Case cases[] = {
        {s2, {}, DB::kSortByName, {"[alt]", "[comp]", "Misc.x"}},
        {s2, {"alt"}, DB::kSortByName, {"[binaries]", "alt.test"}},
        // Only one group lies under "sounds": the entry is that group.
        {s2, {"alt", "binaries"}, DB::kSortByName, {"[pictures]", "alt.binaries.sounds.mp3"}},
        {s2,
         {"alt", "binaries", "pictures"},
         DB::kSortByName,
         {"alt.binaries.pictures", "alt.binaries.pictures.misc"}},
        {s2, {"alt", "binaries"}, "Size", {"[pictures]", "alt.binaries.sounds.mp3"}},
        {s2, {}, "Size", {"[alt]", "[comp]", "Misc.x"}},
        {s2, {"comp", "lang"}, "Size", {"comp.lang.c", "comp.lang.python"}},
        {s2, {"nothing"}, DB::kSortByName, {}},
        {s2, {"a", "b", "c", "d", "e", "f", "g", "h"}, DB::kSortByName, {}},
        {t2, {}, DB::kSortByName, {"alt.elsewhere", "[x]"}},
        // Two rows end here under one name: found by the dotted path.
        {t2, {"x", "dup"}, DB::kSortByName, {"x.dup"}},
    };
    for (const auto& c : cases) {
        std::string where;
        for (const auto& p : c.path)
            where += p + "/";
        EXPECT_EQ(shown(other->newsgroupsAtHierarchyPath(c.path, c.server, c.sort)), c.expected)
            << where << c.sort;
    }
    auto entry = other->newsgroupsAtHierarchyPath({"alt"}, s2, DB::kSortByName);
    // Must be fatal, as the second entry is used below. That entry is alt.test, and browsing has
    // to return the same object that a lookup by row id gives.
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_EQ(entry[1].newsgroup->server(), s2);
    EXPECT_EQ(entry[1].newsgroup, other->newsgroupForRowid(entry[1].newsgroup->rowid()));
}

TEST_F(NBNewsgroupDatabaseTest, TemporaryFilePaths) {
    auto db = open();
    EXPECT_FALSE(db->addFilePathToTempList(std::nullopt));
    // The two escaped bytes are one letter in UTF-8, and the path also holds a quote; both must
    // come back unchanged. The escape ends at the "r", which is not a hexadecimal digit.
    EXPECT_TRUE(db->addFilePathToTempList(std::string("/tmp/pict\xC3\xBCre's.jpg")));
    auto rows = db->stringListQuery("SELECT path FROM temp_files;");
    ASSERT_TRUE(rows);
    // Exactly one row: the call without a path was refused and stored nothing.
    EXPECT_EQ(*rows, (std::vector<SQLiteDatabase::StringRow>{{"/tmp/pict\xC3\xBCre's.jpg"}}));
}

} // namespace

namespace {

// A full server list: 50,000 groups in one transaction, then browsed.
TEST(NBNewsgroupDatabaseLarge, FiftyThousandGroupsInOneTransaction) {
    nbtest::TestFolder folder;
    auto db = DB::databaseAtPath(folder.file(DB::kFileName));
    ASSERT_TRUE(db);
    NBServer* s = makeServer("big.example.test");
    db->registerServerList({s});
    const char* tops[] = {"alt", "comp", "sci", "rec", "misc"};
    std::vector<GroupPtr> groups;
    constexpr int kGroups = 50000;
    groups.reserve(kGroups);
    // The index spreads the groups evenly over 5 tops with 20 sub-hierarchies each, so each of
    // these 100 nodes gets 500 groups. Index 37, for example, gives "sci.sub7.group37", because 37
    // % 5 is 2 and 37 / 5 is 7.
    for (int i = 0; i < kGroups; ++i)
        groups.push_back(makeGroup(s,
                                   std::string(tops[i % 5]) + ".sub" + std::to_string((i / 5) % 20) +
                                       ".group" + std::to_string(i),
                                   1, 1000 + i));
    const auto start = std::chrono::steady_clock::now();
    db->insertNewsgroups(groups);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit is generous, so it does not measure speed; it catches work that grows out of
    // proportion, such as a transaction for each row.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups;"), kGroups);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroup_hierarchy;"), kGroups);
    // Inserting writes the new row id back into every object passed in, also in a list of this
    // length.
    EXPECT_TRUE(std::all_of(groups.begin(), groups.end(), [](const GroupPtr& g) { return g->rowid() > 0; }));
    // Stores the count in the server's row, from where the second connection reads it below; it
    // has not loaded any groups at that point.
    db->updateServerNewsgroupCount(s);

    auto other = DB::databaseAtPath(folder.file(DB::kFileName));
    NBServer* s2 = makeServer("big.example.test");
    other->registerServerList({s2});
    other->fetchServerInfo(s2);
    EXPECT_EQ(s2->newsgroupCount(), static_cast<uint64_t>(kGroups));
    auto top = other->newsgroupsAtHierarchyPath({}, s2, DB::kSortByName);
    EXPECT_EQ(shown(top), (std::vector<std::string>{"[alt]", "[comp]", "[misc]", "[rec]", "[sci]"}));
    auto subs = other->newsgroupsAtHierarchyPath({"sci"}, s2, "Size");
    // The 10000 groups below "sci" are gathered into its 20 sub-hierarchies.
    EXPECT_EQ(subs.size(), 20u);
    auto leaves = other->newsgroupsAtHierarchyPath({"sci", "sub7"}, s2, DB::kSortByName);
    // Fits sub7 of sci, which holds the indexes 37, 137, 237 and so on: 50000 / 100 = 500 groups.
    // The divisor is unsigned to match the type of the size.
    ASSERT_EQ(leaves.size(), kGroups / 100u);
    EXPECT_TRUE(std::all_of(leaves.begin(), leaves.end(), [&](const auto& e) {
        return e.newsgroup && e.newsgroup->name().rfind("sci.sub7.group", 0) == 0 &&
               e.newsgroup->server() == s2;
    }));
    other->loadServerNewsgroups(s2);
    EXPECT_EQ(s2->newsgroups().size(), static_cast<size_t>(kGroups));
    // Index 0 gave this group a last index of 1000 + 0.
    EXPECT_EQ(s2->newsgroupNamed("alt.sub0.group0")->lastIndex(), 1000);
}

} // namespace

namespace {

// Two connections storing server lists at once: one waits for the other's
// transaction and both lists land whole.
TEST(NBNewsgroupDatabaseConcurrency, TwoWritersBothLand) {
    nbtest::TestFolder folder;
    const std::string file = folder.file(DB::kFileName);
    NBServer* a = makeServer("a.example.test");
    NBServer* b = makeServer("b.example.test");
    {
        auto db = DB::databaseAtPath(file);
        ASSERT_TRUE(db);
        // Both servers are registered before the threads start, and the objects keep their row ids
        // for the connections opened later. The threads must not register their own server alone,
        // since a server missing from the list is deleted, and each would remove the other's.
        db->registerServerList({a, b});
    }
    // Each call opens its own connection and works with its own server object, so the threads
    // share only the file. Its path is captured by reference, which holds because both threads are
    // joined before the test ends.
    auto store = [&](NBServer* server) {
        auto db = DB::databaseAtPath(file);
        ASSERT_TRUE(db);
        std::vector<GroupPtr> groups;
        for (int i = 0; i < 3000; ++i)
            groups.push_back(makeGroup(server, "alt.g" + std::to_string(i), 1, 10));
        db->insertNewsgroups(groups);
    };
    std::thread first(store, a);
    std::thread second(store, b);
    first.join();
    second.join();
    auto db = DB::databaseAtPath(file);
    // Both lists use the same 3000 names, so the groups are kept apart by server alone. The
    // hierarchy rows must match in number, and the last check shows that the rows really belong to
    // two servers.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroups;"), 6000);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM newsgroup_hierarchy;"), 6000);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(DISTINCT server) FROM newsgroups;"), 2);
}

} // namespace
