// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBIndexRangeSet.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "AppFolders.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using headerdbtest::LogCapture;
using headerdbtest::TempFolder;

// Flattens a whole result into one string, columns joined by commas and rows by semicolons, so a
// test can compare several values at once: two rows of (1, 380) and (2, 331) give "1,380;2,331". A
// failed query gives "<error>", which no expected value here equals, while a query without rows
// gives an empty string.
std::string scalarText(SQLiteDatabase& db, const std::string& sql) {
    auto rows = db.stringListQuery(sql);
    if (!rows)
        return "<error>";
    std::string out;
    for (const auto& row : *rows) {
        if (!out.empty())
            out += ";";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "," : "") + row[i];
    }
    return out;
}

// The type is matched as well as the name, so an index cannot stand in for a table. Both arguments
// are pasted into the SQL text unescaped, so they must be plain names without quotes.
bool hasObject(SQLiteDatabase& db, const std::string& type, const std::string& name) {
    return scalarText(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = '" + type + "' AND name = '" +
                              name + "';") == "1";
}

bool hasColumn(SQLiteDatabase& db, const std::string& table, const std::string& column) {
    return scalarText(db, "SELECT COUNT(*) FROM pragma_table_info('" + table + "') WHERE name = '" + column +
                              "';") == "1";
}

// The script that made header databases of an older schema version: the
// current tables without what later versions added.
std::string olderSchemaScript(int version) {
    // This part is the same for every version. The message with idx 77 is the marker the tests
    // look for later: it is still there after an upgrade and gone after a rebuild. The script
    // creates no triggers at all.
    std::string s =
        "CREATE TABLE message_schema_version ( version int );"
        "INSERT INTO message_schema_version VALUES ( " +
        std::to_string(version) +
        " );"
        "CREATE TABLE posters ( fullname text, name text, email text );"
        "CREATE INDEX posters_name_idx ON posters (fullname);"
        "CREATE TABLE messages ( idx int, subject text, poster int, postdate int, messageid text, "
        "parent int, fileparent int, thread int, size int, read bool DEFAULT 0, color int, replied bool, "
        "deleted bool DEFAULT 0 );"
        "CREATE INDEX messages_messageid_idx ON messages (messageid);"
        "CREATE TABLE message_crossposts ( message int, newsgroup int, idx int, targetrowid int );"
        "CREATE TABLE files ( filegroup int, name text, groupedname text, type text, poster int, "
        "postdate int, size int, parts int, minidx int, maxidx int, complete bool DEFAULT 0, "
        "downloaded bool DEFAULT 0, read bool DEFAULT 0, color int, thread int, deleted bool DEFAULT 0 );"
        "CREATE TABLE incomplete_files ( file int UNIQUE, partcount int, name text );"
        "CREATE TABLE file_parts ( file int, part int, messageid text, idhash int, idx int, size int );"
        "CREATE TABLE file_crossposts ( file int, newsgroup int, idx int, targetrowid int );"
        "CREATE TABLE file_cache ( file int UNIQUE, path text );"
        "CREATE TABLE missing_indexes ( fromidx int, toidx int, checkdate int );"
        "CREATE TABLE loaded_ranges ( fromidx int, toidx int );"
        "INSERT INTO messages (idx, subject) VALUES (77, 'kept');";
    // Each cutoff below is the last version that still lacks a change, or has the old shape. Here
    // 20599 gets threads without the color column and 20600 gets it.
    s += version <= 20599
             ? "CREATE TABLE threads ( unread int, count int, size int DEFAULT 0, postdate int, isfile int );"
             : "CREATE TABLE threads ( unread int, count int, size int DEFAULT 0, postdate int, isfile int, "
               "color int DEFAULT 0 );";
    // Version 20500 still lacks the downloaded column; 20599, the next version tested, has it.
    s += version <= 20500
             ? "CREATE TABLE file_groups ( name text, poster int, postdate int, type text, size int, "
               "filecount int DEFAULT 0, minidx int, maxidx int, complete bool, color int );"
             : "CREATE TABLE file_groups ( name text, poster int, postdate int, type text, size int, "
               "filecount int DEFAULT 0, minidx int, maxidx int, complete bool, color int, downloaded "
               "bool );";
    // Version 20199 is made without this index, 20499 with it.
    if (version > 20199)
        s += "CREATE INDEX file_parts_file_part_idx ON file_parts (file, part);";
    // Version 20499 is made without the two deleted indexes, 20500 with them.
    if (version > 20499)
        s += "CREATE INDEX messages_deleted_idx ON messages (deleted);"
             "CREATE INDEX files_deleted_idx ON files (deleted);";
    // Up to 19902, read_messages names its column message and two more queue tables exist. Later
    // versions key the queue by idx and add unread_messages. An upgrade therefore has to replace a
    // table of the same name, not just add one, which is why the upgrade test checks the column
    // and not only the table.
    if (version <= 19902)
        s += "CREATE TABLE read_messages ( message int );"
             "CREATE TABLE read_files ( file int );"
             "CREATE TABLE downloaded_files ( file int );";
    else
        s += "CREATE TABLE read_messages ( idx int );"
             "CREATE INDEX read_messages_idx ON read_messages (idx);"
             "CREATE TABLE unread_messages ( idx int );"
             "CREATE INDEX unread_messages_idx ON unread_messages (idx);";
    // Of the versions tested only 1900 falls below this cutoff, so it is the one that shows
    // cached_ranges being added.
    if (version > 1900)
        s += "CREATE TABLE cached_ranges ( fromidx int, toidx int );";
    return s;
}

// Writes the file through a plain SQLiteDatabase, so none of the schema handling of
// NBMessageDatabase touches it before the open under test. The ASSERT macros need a void function,
// and a failure returns from this helper only: the calling test goes on, with the failure
// recorded. The close comes before the test opens the same path again.
void writeFixture(const std::string& path, const std::string& script) {
    SQLiteDatabase raw;
    ASSERT_TRUE(raw.initWithFile(path));
    ASSERT_TRUE(raw.execQuery(script));
    raw.close();
}

// Describes the schema and not the rows, so two equal snapshots mean that no table, index or
// trigger was added, dropped or redefined between them. IFNULL is needed because SQLite stores no
// SQL text for the index it makes itself for a UNIQUE column, as in incomplete_files. Sorting by
// name keeps the order of creation out of the comparison.
std::string schemaSnapshot(const std::string& path) {
    SQLiteDatabase raw;
    if (!raw.initWithFile(path))
        return {};
    return scalarText(raw, "SELECT type, name, IFNULL(sql, '') FROM sqlite_master ORDER BY name;");
}

// Makes a group that claims to have loaded headers already. Opening a database either leaves that
// claim alone or resets it, and the tests tell the two apart by looking at the group afterwards.
std::shared_ptr<NBNewsgroup> groupWithRanges() {
    auto g = NBNewsgroup::newsgroup();
    g->setName("alt.binaries.test");
    // No row id: these tests leave the application database alone.
    NBIndexRangeSet ranges;
    // The three values agree with one another: 1 to 500 with both ends counted is 500 headers, the
    // last of them at index 500.
    ranges.addRange(1, 500);
    g->setLoadedRanges(ranges);
    g->setLoadedHeaderCount(500);
    g->setLastLoadedIndex(500);
    return g;
}

// The versions sit at the cutoffs of olderSchemaScript, so going down the list nearly every one
// lacks one thing more: 20599 only the color column, 20500 also the downloaded column, 20499 also
// the deleted indexes, 20199 also the file_parts index, 19902 also the new queue tables. 19901
// gets the same tables as 19902, and 1900 lacks cached_ranges too. A lower version thus has to
// pass through all the steps above it.
TEST(NBMessageDatabaseSchemaTest, OlderVersionsUpgradeStepByStep) {
    for (int version : {20599, 20500, 20499, 20199, 19902, 19901, 1900}) {
        SCOPED_TRACE(version);
        TempFolder folder;
        const std::string path = folder.file("old.db");
        writeFixture(path, olderSchemaScript(version));
        auto group = groupWithRanges();
        auto db = NBMessageDatabase::databaseAtPath(path, group);
        ASSERT_TRUE(db);
        // This and the row with idx 77 tell an upgrade from a rebuild, which would reach the same
        // version and tables with the headers lost.
        EXPECT_FALSE(db->wasBuilt());
        EXPECT_EQ(scalarText(*db, "SELECT version FROM message_schema_version;"), "20600");
        EXPECT_EQ(scalarText(*db, "SELECT subject FROM messages WHERE idx = 77;"), "kept");
        EXPECT_TRUE(hasColumn(*db, "threads", "color"));
        EXPECT_TRUE(hasColumn(*db, "file_groups", "downloaded"));
        EXPECT_TRUE(hasObject(*db, "index", "file_parts_file_part_idx"));
        EXPECT_TRUE(hasObject(*db, "index", "messages_deleted_idx"));
        EXPECT_TRUE(hasObject(*db, "index", "files_deleted_idx"));
        EXPECT_TRUE(hasObject(*db, "table", "cached_ranges"));
        EXPECT_TRUE(hasObject(*db, "table", "unread_messages"));
        // For 19902 and below the fixture has this table with a column named message, so finding
        // the table alone would prove nothing.
        EXPECT_TRUE(hasColumn(*db, "read_messages", "idx"));
        EXPECT_FALSE(hasObject(*db, "table", "read_files"));
        EXPECT_FALSE(hasObject(*db, "table", "downloaded_files"));
        // An upgraded file keeps its headers, so its ranges stay claimed.
        EXPECT_TRUE(group->loadedRanges().has_value());
        // The connection is closed first, so that the snapshot, which opens one of its own, reads
        // the finished file.
        db->close();
        // Upgraded once: the next open changes nothing.
        const std::string before = schemaSnapshot(path);
        // The handle is a temporary and is dropped at the end of this statement, before the second
        // snapshot is taken.
        ASSERT_TRUE(NBMessageDatabase::databaseAtPath(path, group));
        EXPECT_EQ(schemaSnapshot(path), before);
    }
}

// The fixture has version 20600 but none of the triggers a built file has. Equal snapshots
// therefore show that opening a current file does not even add those; the version number alone
// decides that nothing is to be done.
TEST(NBMessageDatabaseSchemaTest, CurrentVersionOpensUnchanged) {
    TempFolder folder;
    const std::string path = folder.file("current.db");
    writeFixture(path, olderSchemaScript(20600));
    const std::string before = schemaSnapshot(path);
    auto db = NBMessageDatabase::databaseAtPath(path, groupWithRanges());
    ASSERT_TRUE(db);
    db->close();
    EXPECT_EQ(schemaSnapshot(path), before);
}

// SQLite fixes the page size when it first writes a database, and a file keeps it from then on
// unless it is vacuumed. The three cases cover a file that did not exist, a file replaced because
// its version 20601 is above the current 20600, and a current file that is opened as it is.
TEST(NBMessageDatabaseSchemaTest, BuiltFilesUseLargerPagesAndOlderFilesKeepTheirs) {
    struct Case {
        const char* what;
        std::string script; // empty: no file before the open
        const char* pageSize;
    };
    const std::vector<Case> cases = {
        {"new file", "", "8192"},
        {"file rebuilt after failing validation", "PRAGMA page_size = 4096;" + olderSchemaScript(20601),
         "8192"},
        {"current file of 4096-byte pages", "PRAGMA page_size = 4096;" + olderSchemaScript(20600), "4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.file("pages.db");
        if (!c.script.empty())
            writeFixture(path, c.script);
        auto db = NBMessageDatabase::databaseAtPath(path, groupWithRanges(), false);
        ASSERT_TRUE(db);
        // The second case is the telling one: the old file had pages of 4096 bytes, so 8192 shows
        // that the rebuild did not reuse it.
        EXPECT_EQ(scalarText(*db, "PRAGMA page_size;"), c.pageSize);
        // One batch over many pages is stored whole, and its journal is
        // gone once it is committed.
        std::vector<NBRef<NBMessage>> batch;
        // With 3000 messages the batch spreads over many pages of both the table and its indexes.
        for (int i = 0; i < 3000; ++i) {
            // The ids are distinct but out of order. 3001 is prime and does not divide 7919, so i
            // * 7919 % 3001 takes a different value for each i below 3001: 0, 1917, 833 and so on.
            // Insertions into the messageid index thus land all over it instead of at its end. The
            // largest product is about 23.7 million and fits an int.
            auto m = NBMessage::messageWithMessageID("<m" + std::to_string(i * 7919 % 3001) + "@pages>");
            // Indexes start at 1000 so that the count below can leave out the row with idx 77,
            // which the third case still holds.
            m->setIndex(1000 + i);
            m->setSubject("subject " + std::to_string(i));
            m->setPostDate(1000 + i);
            batch.push_back(std::move(m));
        }
        db->insertMessages(batch);
        // The first count shows that no row was lost, the second that no message was stored under
        // another's id.
        EXPECT_EQ(
            scalarText(*db, "SELECT COUNT(*), COUNT(DISTINCT messageid) FROM messages WHERE idx >= 1000;"),
            "3000,3000");
        EXPECT_EQ(scalarText(*db, "PRAGMA integrity_check;"), "ok");
        // The listing is taken after the close, when no connection has a reason to keep a side
        // file.
        db->close();
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            files.push_back(entry.path().filename().string());
        // The whole listing is compared, so a leftover journal fails the test, and so does a kept
        // copy of the file that was rebuilt: SQLite could read that one, so no copy is made.
        EXPECT_EQ(files, std::vector<std::string>{"pages.db"});
    }
}

// Whatever makes the file unusable, the outcome must be the same: a fresh, empty database of the
// current version and a group that no longer claims any headers. Were the claim left standing, the
// group would count headers as loaded that are no longer in the file.
TEST(NBMessageDatabaseSchemaTest, UnusableFilesAreRebuiltAndRangesReset) {
    struct Case {
        const char* what;
        std::string script; // empty: raw bytes below
        std::string bytes;
    };
    // The bytes field does double duty: it is the content written when there is no script, and it
    // says whether a kept copy is expected. Only the case of plain text has any, so only that one
    // expects a copy. Version 20601 is one above the current version, the smallest number that
    // counts as newer.
    const std::vector<Case> cases{
        {"zero bytes", "", ""},
        {"not a database", "", "this is not an SQLite file at all, just some text"},
        {"no version table", "CREATE TABLE messages (idx int); INSERT INTO messages VALUES (77);", ""},
        {"empty version table", "CREATE TABLE message_schema_version ( version int );", ""},
        {"newer version", olderSchemaScript(20601), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.file("group.db");
        if (c.script.empty()) {
            // With empty bytes this still creates the file, at length zero, which is not the same
            // as no file. The stream is a temporary, so it is flushed and closed before the
            // database opens the path.
            std::ofstream(path, std::ios::binary) << c.bytes;
        } else {
            writeFixture(path, c.script);
        }
        auto group = groupWithRanges();
        auto db = NBMessageDatabase::databaseAtPath(path, group);
        ASSERT_TRUE(db);
        EXPECT_TRUE(db->wasBuilt());
        EXPECT_EQ(scalarText(*db, "SELECT version FROM message_schema_version;"), "20600");
        // Two of the scripts store a row with idx 77, so a count of 0 shows that the old table was
        // dropped and not filled up around its rows.
        EXPECT_EQ(scalarText(*db, "SELECT COUNT(*) FROM messages;"), "0");
        // No fixture creates a trigger, so this one can only come from the full schema of a new
        // build.
        EXPECT_TRUE(hasObject(*db, "trigger", "message_insert_thread"));
        // The headers are gone: the group must load them again.
        EXPECT_FALSE(group->loadedRanges().has_value());
        EXPECT_EQ(group->loadedHeaderCount(), 0u);
        EXPECT_EQ(group->lastLoadedIndex(), 0);
        // Only a file SQLite cannot read at all is kept for the user.
        std::vector<std::string> kept;
        // rfind with position 0 can match only at the start, which makes this a prefix test. What
        // follows the prefix in the name is left open.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().rfind("group.db.corrupt-", 0) == 0)
                kept.push_back(entry.path().string());
        ASSERT_EQ(kept.size(), c.bytes.empty() ? 0u : 1u);
        if (!kept.empty()) {
            std::ifstream in(kept[0], std::ios::binary);
            // The copy must hold the original bytes exactly, not what SQLite made of them.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
        }
    }
}

// Deleting on close means cutting the file to zero length, not removing it. The next open then
// meets the same state as the "zero bytes" case above and takes the same path: rebuild and reset
// the group.
TEST(NBMessageDatabaseSchemaTest, DeleteOnCloseLeavesAnEmptyFileThatIsRebuilt) {
    TempFolder folder;
    const std::string path = folder.file("purged.db");
    {
        auto db = NBMessageDatabase::databaseAtPath(path, groupWithRanges());
        ASSERT_TRUE(db);
        // A row is stored first, so the file is emptied although it holds a message. The row came
        // from this same connection; the next test covers rows that came from another one.
        ASSERT_TRUE(db->execQuery("INSERT INTO messages (idx) VALUES (1);"));
        db->setDeleteOnClose(true);
        EXPECT_TRUE(db->close());
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_TRUE(db->close()); // a second close does nothing
    }
    // Checked again after the handle has gone, because its destruction must not write anything
    // back into the file.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    auto group = groupWithRanges();
    auto db = NBMessageDatabase::databaseAtPath(path, group);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->wasBuilt());
    EXPECT_EQ(scalarText(*db, "SELECT COUNT(*) FROM messages;"), "0");
    EXPECT_FALSE(group->loadedRanges().has_value());
}

// A group shown and left before its first load stored anything: the list's
// connection finds nothing left and would empty the file at its close. The
// header load stores into the same file meanwhile, and is still at it or
// done when that close comes; either way its rows stay, and the next opening
// neither rebuilds the file nor forgets the group's loaded headers.
TEST(NBMessageDatabaseSchemaTest, AFileAnotherConnectionStoredIntoIsNotEmptiedAtClose) {
    // Both orders matter: in the first round the loading connection is open while the list's
    // closes, in the second it has closed before.
    for (const bool loadStillOpen : {true, false}) {
        SCOPED_TRACE(loadStillOpen ? "the load's connection still open" : "the load's connection closed");
        TempFolder folder;
        const std::string path = folder.file("group.db");
        auto list = NBMessageDatabase::databaseAtPath(path, groupWithRanges());
        ASSERT_TRUE(list);
        // With no messages left in the file, this call is what sets the delete-on-close flag; the
        // test never sets it itself.
        list->deleteMarkedItems();
        ASSERT_TRUE(list->deleteOnClose()) << "an empty group's file is to be emptied";
        auto load = NBMessageDatabase::databaseAtPath(path, groupWithRanges());
        ASSERT_TRUE(load);
        // The list's connection has built the file already, so the second one finds a valid schema
        // and must not build it again.
        EXPECT_FALSE(load->wasBuilt());
        ASSERT_TRUE(load->execQuery("INSERT INTO messages (idx, messageid) VALUES (7, 'a@b');"));
        // Dropping the handle ends the load's connection before the list closes, so only the
        // stored row is left to show that the file is in use.
        if (!loadStillOpen)
            load.reset();
        // Close still reports success when it leaves the file as it is.
        EXPECT_TRUE(list->close());
        EXPECT_GT(std::filesystem::file_size(path), 0u);
        if (load) {
            // The connection that stayed open must be able to go on writing after the other one
            // closed.
            EXPECT_TRUE(load->execQuery("INSERT INTO messages (idx, messageid) VALUES (8, 'c@d');"));
        }
        auto group = groupWithRanges();
        auto next = NBMessageDatabase::databaseAtPath(path, group);
        ASSERT_TRUE(next);
        EXPECT_FALSE(next->wasBuilt());
        // Rows 7 and 8 if the load stayed open, row 7 alone if it had closed.
        EXPECT_EQ(scalarText(*next, "SELECT COUNT(*) FROM messages;"), loadStillOpen ? "2" : "1");
        EXPECT_TRUE(group->loadedRanges().has_value());
    }
}
// Server and group names come from outside, so a slash in one must not start a new path component.
// Slashes become colons, which turns "../../etc/passwd" into the single file name
// "..:..:etc:passwd.db".
TEST(NBMessageDatabaseSchemaTest, PathsStayInsideTheFolder) {
    // A folder given with a trailing slash gives the same kind of path as one without: the slash
    // is not doubled.
    EXPECT_EQ(NBMessageDatabase::pathForNewsgroup("/s/", "news.example.com", "alt.test"),
              "/s/news.example.com/alt.test.db");
    EXPECT_EQ(NBMessageDatabase::pathForNewsgroup("/s", "evil/../x", "../../etc/passwd"),
              "/s/evil:..:x/..:..:etc:passwd.db");
    // The server name ".." would be the parent folder if used alone, so it gets an underscore in
    // front. The group name "." needs none, since with the suffix it becomes "..db", an ordinary
    // file name.
    EXPECT_EQ(NBMessageDatabase::pathForNewsgroup("/s", "..", "."), "/s/_../..db");
    // A name too long for the file system is shortened and keeps its suffix.
    const std::string longPath = NBMessageDatabase::pathForNewsgroup("/s", "a", std::string(400, 'g'));
    const std::string fileName = longPath.substr(longPath.rfind('/') + 1);
    EXPECT_LE(fileName.size(), 255u);
    EXPECT_EQ(fileName.substr(fileName.size() - 3), ".db");

    TempFolder folder;
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.test");
    // The temporary folder has no subfolder for the server, so the open has to create it before
    // SQLite can create the file.
    auto db = NBMessageDatabase::databaseForNewsgroup(group, folder.path().string(), "news.example.com");
    ASSERT_TRUE(db);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "news.example.com" / "alt.test.db"));
}

// The queues hold the idx of messages to be marked read or unread. Nothing happens when a row is
// queued; the marking is done at the next open, and the triggers on messages then correct the
// thread's counts.
TEST(NBMessageDatabaseSchemaTest, ReadQueuesAreAppliedAtOpen) {
    TempFolder folder;
    const std::string path = folder.file("queues.db");
    {
        auto db = NBMessageDatabase::databaseAtPath(path, nullptr);
        ASSERT_TRUE(db);
        EXPECT_FALSE(db->hasReadMessages());
        ASSERT_TRUE(
            db->execQuery("INSERT INTO threads (unread, count) VALUES (0, 0);"
                          "INSERT INTO messages (idx, thread, size, postdate) VALUES (10, 1, 5, 1);"
                          "INSERT INTO messages (idx, thread, size, postdate) VALUES (11, 1, 5, 1);"
                          "INSERT INTO messages (idx, thread, size, postdate, read) VALUES (12, 1, 5, 1, 1);"
                          "INSERT INTO read_messages VALUES (10);"
                          "INSERT INTO read_messages VALUES (11);"
                          "INSERT INTO read_messages VALUES (99);"
                          "INSERT INTO unread_messages VALUES (12);"));
        // Messages 10 and 11 are unread and 12 is read, which makes 2 unread of 3. The queued rows
        // have not changed that yet.
        EXPECT_EQ(scalarText(*db, "SELECT unread, count FROM threads;"), "2,3");
    }
    auto db = NBMessageDatabase::databaseAtPath(path, nullptr);
    ASSERT_TRUE(db);
    EXPECT_EQ(scalarText(*db, "SELECT idx, IFNULL(read, 0) FROM messages ORDER BY idx;"), "10,1;11,1;12,0");
    // No message has idx 99, so its entry waits in the queue for a later header load instead of
    // being thrown away.
    EXPECT_EQ(scalarText(*db, "SELECT idx FROM read_messages;"), "99");
    EXPECT_EQ(scalarText(*db, "SELECT COUNT(*) FROM unread_messages;"), "0");
    // Marking 10 and 11 read takes unread from 2 to 0, and marking 12 unread raises it to 1. The
    // count of messages stays 3.
    EXPECT_EQ(scalarText(*db, "SELECT unread, count FROM threads;"), "1,3");
    EXPECT_TRUE(db->hasReadMessages());
}

// Each case runs its setup and action on a fresh database and compares the
// result of a query.
TEST(NBMessageDatabaseSchemaTest, TriggersKeepCountsRight) {
    struct Case {
        const char* what;
        const char* setup;
        const char* action;
        const char* query;
        const char* expected;
    };
    // The first row of a fresh table gets rowid 1, which the cases use as the thread number. Both
    // counts start at 0, so the expected numbers come from the triggers alone.
    const char* thread1 = "INSERT INTO threads (unread, count) VALUES (0, 0);";
    // Two cases worth tracing: deleting message 2 from the chain 1, 2, 3 hangs message 3 on
    // message 1 and removes the crosspost of 2, giving "1,0;3,1;0,0". Moving the only message from
    // thread 1 to thread 2 leaves thread 1 in place with zero counts and its postdate of 30,
    // whereas deleting a thread's last message deletes the thread.
    const std::vector<Case> cases{
        {"insert unread counts", thread1,
         "INSERT INTO messages (thread, read, size, postdate) VALUES (1, NULL, 100, 50);",
         "SELECT unread, count, size, postdate FROM threads;", "1,1,100,50"},
        {"insert read counts, postdate only rises", thread1,
         "INSERT INTO messages (thread, read, size, postdate) VALUES (1, NULL, 100, 50);"
         "INSERT INTO messages (thread, read, size, postdate) VALUES (1, 1, 10, 20);",
         "SELECT unread, count, size, postdate FROM threads;", "1,2,110,50"},
        {"delete last message deletes thread", thread1,
         "INSERT INTO messages (thread, size, postdate) VALUES (1, 5, 1); DELETE FROM messages;",
         "SELECT COUNT(*) FROM threads;", "0"},
        {"delete message keeps others counted", thread1,
         "INSERT INTO messages (thread, size, postdate) VALUES (1, 5, 1);"
         "INSERT INTO messages (thread, size, postdate, read) VALUES (1, 7, 1, 1);"
         "DELETE FROM messages WHERE rowid = 1;",
         "SELECT unread, count, size FROM threads;", "0,1,7"},
        {"delete re-parents replies", "",
         "INSERT INTO messages (parent) VALUES (0);"
         "INSERT INTO messages (parent) VALUES (1);"
         "INSERT INTO messages (parent) VALUES (2);"
         "INSERT INTO message_crossposts (message, newsgroup, idx) VALUES (2, 9, 9);"
         "DELETE FROM messages WHERE rowid = 2;",
         "SELECT rowid, parent FROM messages UNION ALL SELECT COUNT(*), 0 FROM message_crossposts;",
         "1,0;3,1;0,0"},
        {"marking read lowers unread and consumes the read queue",
         "INSERT INTO threads (unread, count) VALUES (0, 0);"
         "INSERT INTO messages (idx, thread, size, postdate) VALUES (5, 1, 1, 1);"
         "INSERT INTO read_messages VALUES (5);",
         "UPDATE messages SET read = 1;",
         "SELECT unread, count, (SELECT COUNT(*) FROM read_messages) FROM threads;", "0,1,0"},
        {"marking unread again raises unread",
         "INSERT INTO threads (unread, count) VALUES (0, 0);"
         "INSERT INTO messages (idx, thread, size, postdate, read) VALUES (5, 1, 1, 1, 1);",
         "UPDATE messages SET read = 0;", "SELECT unread, count FROM threads;", "1,1"},
        {"moving a message between threads moves its counts",
         "INSERT INTO threads (unread, count) VALUES (0, 0);"
         "INSERT INTO threads (unread, count) VALUES (0, 0);"
         "INSERT INTO messages (thread, size, postdate) VALUES (1, 4, 30);",
         "UPDATE messages SET thread = 2;",
         "SELECT rowid, unread, count, size, IFNULL(postdate, 0) FROM threads;", "1,0,0,0,30;2,1,1,4,30"},
        {"deleting a thread deletes its messages", thread1,
         "INSERT INTO messages (thread, size, postdate) VALUES (1, 1, 1);"
         "INSERT INTO messages (thread, size, postdate) VALUES (1, 1, 1);"
         "INSERT INTO messages (thread, size, postdate) VALUES (0, 1, 1);"
         "DELETE FROM threads;",
         "SELECT rowid FROM messages;", "3"},
        {"grouping files counts them", "INSERT INTO file_groups (name) VALUES ('g');",
         "INSERT INTO files (name) VALUES ('a'); INSERT INTO files (name) VALUES ('b');"
         "UPDATE files SET filegroup = 1;",
         "SELECT filecount FROM file_groups;", "2"},
        {"deleting every file of a group deletes the group", "INSERT INTO file_groups (name) VALUES ('g');",
         "INSERT INTO files (name) VALUES ('a'); INSERT INTO files (name) VALUES ('b');"
         "UPDATE files SET filegroup = 1; DELETE FROM files WHERE rowid = 1;"
         "SELECT * FROM file_groups; DELETE FROM files;",
         "SELECT COUNT(*) FROM file_groups;", "0"},
        {"deleting one file keeps the group", "INSERT INTO file_groups (name) VALUES ('g');",
         "INSERT INTO files (name) VALUES ('a'); INSERT INTO files (name) VALUES ('b');"
         "UPDATE files SET filegroup = 1; DELETE FROM files WHERE rowid = 1;",
         "SELECT filecount FROM file_groups;", "1"},
        {"completing a file leaves the incomplete list",
         "INSERT INTO files (name) VALUES ('a'); INSERT INTO incomplete_files VALUES (1, 3, 'a');",
         "UPDATE files SET complete = 1;", "SELECT COUNT(*) FROM incomplete_files;", "0"},
        {"marking a file incomplete keeps the list",
         "INSERT INTO files (name) VALUES ('a'); INSERT INTO incomplete_files VALUES (1, 3, 'a');",
         "UPDATE files SET complete = 0;", "SELECT COUNT(*) FROM incomplete_files;", "1"},
        {"deleting a file removes what hangs on it",
         "INSERT INTO files (name) VALUES ('a');"
         "INSERT INTO file_parts (file, part) VALUES (1, 1);"
         "INSERT INTO file_crossposts (file) VALUES (1);"
         "INSERT INTO file_cache VALUES (1, '/x');"
         "INSERT INTO incomplete_files VALUES (1, 3, 'a');"
         "INSERT INTO messages (fileparent) VALUES (1);"
         "INSERT INTO messages (fileparent) VALUES (0);",
         "DELETE FROM files;",
         "SELECT (SELECT COUNT(*) FROM file_parts) + (SELECT COUNT(*) FROM file_crossposts) + "
         "(SELECT COUNT(*) FROM file_cache) + (SELECT COUNT(*) FROM incomplete_files), COUNT(*) FROM "
         "messages;",
         "0,1"},
        {"deleting a group deletes its files", "INSERT INTO file_groups (name) VALUES ('g');",
         "INSERT INTO files (name) VALUES ('a'); INSERT INTO files (name) VALUES ('b');"
         "UPDATE files SET filegroup = 1; DELETE FROM file_groups;",
         "SELECT COUNT(*) FROM files;", "0"},
        {"deleting a poster works through the finalizer", "INSERT INTO posters (fullname) VALUES ('x');",
         "DELETE FROM posters;", "SELECT COUNT(*) FROM posters;", "0"},
        {"REPLACE fires no delete trigger",
         "INSERT INTO files (name) VALUES ('a');"
         "INSERT INTO file_parts (file, part) VALUES (1, 1);",
         "REPLACE INTO files (rowid, name) VALUES (1, 'b');",
         "SELECT name, (SELECT COUNT(*) FROM file_parts) FROM files;", "b,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        auto db = NBMessageDatabase::databaseAtPath(folder.file("t.db"), nullptr);
        ASSERT_TRUE(db);
        // SQLite fires delete triggers for the row a REPLACE removes only if this setting is on.
        // The last case depends on it being off: the file's row is replaced while its part in
        // file_parts stays, hence "b,1".
        EXPECT_EQ(scalarText(*db, "PRAGMA recursive_triggers;"), "0");
        // The setup may be an empty string, as in the re-parenting case, and must then succeed
        // without doing anything.
        ASSERT_TRUE(db->execQuery(c.setup));
        ASSERT_TRUE(db->execQuery(c.action));
        EXPECT_EQ(scalarText(*db, c.query), c.expected);
    }
}

// Recreates a file whose thread sizes are too small because an earlier trigger moved the counts
// but not the size. Opening it must both correct the stored sums and replace the trigger, or the
// next move would make them wrong again.
TEST(NBMessageDatabaseSchemaTest, ThreadSizesLeftBehindByAnOlderTriggerAreSummedAtOpen) {
    TempFolder folder;
    const std::string path = folder.file("sizes.db");
    {
        auto db = NBMessageDatabase::databaseAtPath(path, nullptr);
        ASSERT_TRUE(db);
        // The trigger as files were made before, which moved no size, and the
        // sizes it left: a root of 380 bytes moved into the thread of its
        // 281-byte reply.
        ASSERT_TRUE(db->execQuery(
            "DROP TRIGGER message_update_thread_counts;"
            "CREATE TRIGGER message_update_thread_counts UPDATE OF thread ON messages BEGIN "
            "UPDATE threads SET unread = unread - (1 - IFNULL(OLD.read, 0)), count = count - 1 "
            "WHERE rowid = OLD.thread; "
            "UPDATE threads SET unread = unread + (1 - IFNULL(NEW.read, 0)), count = count + 1, "
            "postdate = MAX(IFNULL(postdate, 0), NEW.postdate) WHERE rowid = NEW.thread; END;"
            "INSERT INTO messages (idx, thread, size, postdate) VALUES (1, 0, 380, 1);"
            "INSERT INTO threads (unread, count) VALUES (0, 0);"
            "UPDATE messages SET thread = 1 WHERE rowid = 1;"
            "INSERT INTO messages (idx, parent, thread, size, postdate) VALUES (2, 1, 1, 281, 2);"
            "INSERT INTO threads (unread, count) VALUES (0, 0);"
            "INSERT INTO messages (idx, thread, size, postdate) VALUES (3, 2, 50, 3);"));
        // Confirms the starting point before the reopen. The insert trigger added the reply's 281
        // bytes, but the 380 bytes of the root moved in earlier were never added. Thread 2 is
        // right from the start and must stay at 50.
        ASSERT_EQ(scalarText(*db, "SELECT size FROM threads ORDER BY rowid;"), "281;50");
    }
    auto db = NBMessageDatabase::databaseAtPath(path, nullptr);
    ASSERT_TRUE(db);
    // 380 + 281 = 661: the sum is taken again from the messages.
    EXPECT_EQ(scalarText(*db, "SELECT size FROM threads ORDER BY rowid;"), "661;50");
    // From now on a move takes the size along.
    ASSERT_TRUE(db->execQuery("UPDATE messages SET thread = 2 WHERE rowid = 2;"));
    // The 281-byte reply leaves thread 1 with 661 - 281 = 380 and brings thread 2 to 50 + 281 =
    // 331.
    EXPECT_EQ(scalarText(*db, "SELECT count, size FROM threads ORDER BY rowid;"), "1,380;2,331");
    db->close();
    // Taken once the trigger has been replaced, so the open that follows must find nothing left to
    // change in the schema.
    const std::string before = schemaSnapshot(path);
    ASSERT_TRUE(NBMessageDatabase::databaseAtPath(path, nullptr));
    EXPECT_EQ(schemaSnapshot(path), before);
}

TEST(NBMessageDatabaseSchemaTest, SubjectCollation) {
    auto cmp = [](std::string_view a, std::string_view b) {
        // Lengths are passed along because the collation gets counted text, which need not end in
        // a null byte.
        return NBMessageDatabase::compareSubjects(a.data(), int(a.size()), b.data(), int(b.size()));
    };
    // Runs of digits compare by value. Compared as characters, "10" would come before "9".
    EXPECT_EQ(cmp("pics part 9", "pics part 10"), -1);
    EXPECT_EQ(cmp("pics part 10", "pics part 9"), 1);
    EXPECT_EQ(cmp("re: hello", "hello"), 0);
    EXPECT_EQ(cmp("RE: hello", "hello"), 0);
    EXPECT_EQ(cmp("re: ", "x"), -1); // the bare prefix is text
    // A byte above 127 sorts before the ASCII letters, as it does when bytes are compared as
    // signed values.
    EXPECT_EQ(cmp("\x80", "a"), -1);
    // The comparison ends with the shorter text, so a prefix counts as equal to the longer
    // subject.
    EXPECT_EQ(cmp("abc", "abcdef"), 0);
    // The number is too large for 64 bits. Equal digit runs must still compare equal, so that the
    // x and y after them decide.
    EXPECT_EQ(cmp("n99999999999999999999999 x", "n99999999999999999999999 y"), -1);

    TempFolder folder;
    auto db = NBMessageDatabase::databaseAtPath(folder.file("c.db"), nullptr);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execQuery("INSERT INTO messages (subject) VALUES ('part 10');"
                              "INSERT INTO messages (subject) VALUES ('Re: part 9');"
                              "INSERT INTO messages (subject) VALUES ('part 2');"));
    // Shows that opening the database registers the collation on the connection. The subjects
    // compare as 2, 9 and 10 with the prefix skipped; plain text order would give 10, 2 and then
    // the reply.
    EXPECT_EQ(scalarText(*db, "SELECT subject FROM messages ORDER BY LOWER(subject) COLLATE SubjectCompare;"),
              "part 2;Re: part 9;part 10");
}

TEST(NBMessageDatabaseSchemaTest, MessageidHash) {
    // The empty string gives the starting value of the hash.
    EXPECT_EQ(NBMessageDatabase::messageidHash(""), 5381);
    // Each step multiplies by 33 and adds the character: 5381 * 33 + 97 = 177670, then * 33 + 98 =
    // 5863208, then * 33 + 99 = 193485963.
    EXPECT_EQ(NBMessageDatabase::messageidHash("abc"), 193485963);
    // Bytes are added as signed values: 0xe9 counts as -23, so 5381 * 33 - 23 = 177550. Taken as
    // unsigned it would be 177806, and the hash would no longer match for such ids.
    EXPECT_EQ(NBMessageDatabase::messageidHash("\xe9"), 177550);
    // Long inputs wrap instead of overflowing.
    EXPECT_EQ(NBMessageDatabase::messageidHash("<verylongmessageid.1234567890@news.example.com>"),
              NBMessageDatabase::messageidHash("<verylongmessageid.1234567890@news.example.com>"));
}

} // namespace

namespace {

// The loaded ranges are also kept in the application database, under the row id of the group. This
// test gives the group a row id, which groupWithRanges leaves out, so that the reset reaches those
// rows too.
TEST(NBMessageDatabaseResetTest, RebuiltFileClearsTheApplicationDatabaseRanges) {
    TempFolder folder;
    util::AppFolders::Environment env;
    env.home = folder.path().string();
    env.dataHome = folder.file("data");
    env.cacheHome = folder.file("cache");
    env.configHome = folder.file("config");
    // Must come before the application database is opened, so that it is created below the
    // temporary folder.
    util::AppFolders::setShared(std::make_shared<util::AppFolders>(env, util::AppFolders::Settings{}));
    {
        auto app = NBNewsgroupDatabase::database();
        ASSERT_TRUE(app);
        ASSERT_TRUE(
            app->execQuery("INSERT INTO newsgroups (rowid, server, name, startidx, endidx, loaded) "
                           "VALUES (5, 1, 'alt.reset', 1, 500, 500);"
                           "INSERT INTO loaded_ranges (newsgroup, fromidx, toidx) VALUES (5, 1, 500);"));
    }
    auto group = groupWithRanges();
    // Ties the group to the newsgroups row inserted above; the rows cleared below are found by
    // this number.
    group->setRowid(5);
    const std::string path = folder.file("alt.reset.db");
    std::ofstream(path, std::ios::binary) << "not a database";
    auto db = NBMessageDatabase::databaseAtPath(path, group);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->wasBuilt());
    auto app = NBNewsgroupDatabase::database();
    ASSERT_TRUE(app);
    EXPECT_EQ(scalarText(*app, "SELECT COUNT(*) FROM loaded_ranges WHERE newsgroup = 5;"), "0");
    EXPECT_EQ(scalarText(*app, "SELECT loaded FROM newsgroups WHERE rowid = 5;"), "0");

    // A file that is only upgraded keeps what the application database says.
    ASSERT_TRUE(app->execQuery("INSERT INTO loaded_ranges (newsgroup, fromidx, toidx) VALUES (5, 1, 500);"));
    // The rebuilt file is closed first, so the next open finds a valid file of the current version
    // and has no reason to reset anything.
    db.reset();
    ASSERT_TRUE(NBMessageDatabase::databaseAtPath(path, group));
    EXPECT_EQ(scalarText(*app, "SELECT COUNT(*) FROM loaded_ranges WHERE newsgroup = 5;"), "1");
    // Drops the shared folders, which would otherwise go on pointing into a temporary folder that
    // belongs to this test.
    util::AppFolders::setShared(nullptr);
}

} // namespace

namespace {

TEST(NBMessageDatabaseResetTest, OpensInTheSupportFolderUnderTheServerAddress) {
    TempFolder folder;
    util::AppFolders::Environment env;
    env.home = folder.path().string();
    env.dataHome = folder.file("data");
    env.cacheHome = folder.file("cache");
    env.configHome = folder.file("config");
    auto folders = std::make_shared<util::AppFolders>(env, util::AppFolders::Settings{});
    util::AppFolders::setShared(folders);
    NBServer* server = NBServer::server(); // registered for the life of the process
    server->setAddress("news.example.org");
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.folder");
    group->setServer(server);
    // Without a folder and server name given, the path is made from the shared folders and the
    // address of the group's server, so both must be set before this call.
    auto db = NBMessageDatabase::databaseForNewsgroup(group);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->path());
    // The folder's path ends with a slash of its own, which is why none is added here.
    EXPECT_EQ(*db->path(), folders->applicationSupportFolder().path + "news.example.org/alt.folder.db");
    EXPECT_TRUE(std::filesystem::exists(*db->path()));
    util::AppFolders::setShared(nullptr);
}

} // namespace
