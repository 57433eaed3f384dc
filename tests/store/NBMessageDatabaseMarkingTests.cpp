// SPDX-License-Identifier: MIT
#include "AppFolders.h"
#include "HeaderDatabaseTestSupport.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageCacheManager.h"
#include "NBMessageDatabase.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBRuleSet.h"
#include "Value.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using headerdbtest::rows;
using headerdbtest::TempFolder;
namespace fs = std::filesystem;

// Tests marking, purging, expiry, ignoring a poster, colouring and rules against a header database
// seeded with a few fixed rows. The fixture points the shared application folders at a temporary
// directory before it opens the database, so the cache paths that a purge resolves lie inside that
// directory. Tests act through the database object and then read the tables back as text, rows
// parted by semicolons and cells by commas. The purge matrix reuses the same fixture and also
// creates real files, because it has to compare the disk with the tables.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

class MarkingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus counter keeps group names distinct between tests of one run and between
        // test processes running at the same time.
        static std::atomic<int> counter{0};
        util::AppFolders::Environment environment{m_folder.path().string(), m_folder.file("data"),
                                                  m_folder.file("cache"), m_folder.file("config")};
        // Both lookups answer "not set", so settings of the machine running the tests cannot move
        // the folders.
        util::AppFolders::Settings settings{[](std::string_view) { return std::optional<std::string>(); },
                                            [](std::string_view) { return false; }};
        // Must be read before setShared replaces it, since TearDown puts this instance back.
        m_previous = util::AppFolders::shared();
        util::AppFolders::setShared(std::make_shared<util::AppFolders>(environment, settings));
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.marking." + std::to_string(::getpid()) + "." + std::to_string(counter++));
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        // A fatal failure here skips the test body, but TearDown still runs and restores the
        // shared folders.
        ASSERT_TRUE(m_db);
        // Two threads: 1 <- 2 <- 3 and 4 <- 5; files 1 and 2 in group 1, file 3 alone.
        m_db->execQuery(
            "INSERT INTO threads (rowid, unread, count) VALUES (1, 0, 0), (2, 0, 0);"
            "INSERT INTO messages (rowid, idx, subject, poster, postdate, messageid, parent, thread, "
            "deleted) VALUES "
            "(1, 1, 'a', 1, 100, '<m1@x>', 0, 1, 0), (2, 2, 'b', 2, 200, '<m2@x>', 1, 1, 0), "
            "(3, 3, 'c', 1, 300, '<m3@x>', 2, 1, 0), (4, 4, 'd', 2, 400, '<m4@x>', 0, 2, 0), "
            "(5, 5, 'e', 2, 500, '<m5@x>', 4, 2, 0);"
            "INSERT INTO posters (rowid, fullname, name, email) VALUES (1, 'Ann <ann@x>', 'Ann', 'ann@x'), "
            "(2, 'Bob <bob@x>', 'Bob', 'bob@x');"
            "INSERT INTO file_groups (rowid, name, filecount) VALUES (1, 'set', 2);"
            "INSERT INTO files (rowid, filegroup, name, poster, postdate, deleted) VALUES "
            "(1, 1, 'f1', 1, 100, 0), (2, 1, 'f2', 1, 100, 0), (3, NULL, 'f3', 2, 900, 0);");
        // Taken from the instance installed above, so it names the temporary cache folder and not
        // the user's.
        m_cache = util::AppFolders::shared()->cacheFolder().path;
    }
    void TearDown() override { util::AppFolders::setShared(m_previous); }

    TempFolder m_folder;
    std::shared_ptr<const util::AppFolders> m_previous;
    std::shared_ptr<NBNewsgroup> m_group;
    // Declared after m_folder, so it is destroyed first and the database is gone before its
    // directory is.
    std::unique_ptr<NBMessageDatabase> m_db;
    std::string m_cache;
};

TEST_F(MarkingTest, MarkingAThreadMarksItsMessagesAndUnmarkingRestoresThem) {
    headerdbtest::LogCapture log;
    // The thread stands for messages 1 to 3 and the file group for files 1 and 2. Messages 4 and 5
    // and file 3 belong to neither and must stay unmarked.
    m_db->markItemsForDeletion({m_db->threadIDForRowid(1), m_db->fileGroupIDForRowid(1)});
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM messages WHERE deleted = 1;"), "1;2;3");
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM files WHERE deleted = 1;"), "1;2");
    m_db->unmarkItemsForDeletion({m_db->threadIDForRowid(1), m_db->fileGroupIDForRowid(1)});
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM messages WHERE deleted = 1;"), "0");
    // A poster is not a kind of object that can be marked. The call is expected to log the failure
    // and leave the rows as they were, which the count of 0 confirms.
    m_db->markItemsForDeletion({m_db->posterIDForRowid(1)});
    EXPECT_TRUE(log.contains("unexpected object type"));
    EXPECT_TRUE(log.contains("markItemsForDeletion: query failed"));
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM messages WHERE deleted = 1;"), "0");
}

TEST_F(MarkingTest, PurgingARootLeavesOneRootPerThread) {
    // Only the root of the chain 1 <- 2 <- 3 is marked. After the purge message 2 takes over as
    // root with parent 0, message 3 keeps parent 2, and the thread of 4 and 5 is unchanged.
    m_db->markItemsForDeletion({m_db->messageIDForRowid(1)});
    m_db->deleteMarkedItems();
    EXPECT_EQ(rows(*m_db, "SELECT rowid, parent FROM messages ORDER BY rowid;"), "2,0;3,2;4,0;5,4");
}

// One row of the purge matrix: which extra items are marked, and what must remain, written in the
// text form that rows() returns. The name becomes part of the test name, so it may hold only
// letters, digits and underscores and must be unique.
struct PurgeCase {
    const char* name;
    bool allFiles;
    bool allRoots;
    const char* messagesLeft;
    const char* filesLeft;
    bool emptied;
};

class PurgeMatrixTest : public MarkingTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeMatrixTest, PurgeRemovesCachedFilesAndRebuildsEmptyTables) {
    const PurgeCase& c = GetParam();
    // Saved files: one in the cache folder stored relative, one absolute
    // inside, one outside (the user's download).
    const fs::path relative = fs::path(m_cache) / "saved" / "f1.bin";
    const fs::path inside = fs::path(m_cache) / "f2.bin";
    const fs::path outside = m_folder.path() / "downloads" / "f3.bin";
    touch(relative);
    touch(inside);
    touch(outside);
    // Stored relative to the cache folder, so the purge has to join it with that folder to find
    // the file created above.
    m_db->addFileToCacheWithObjectID(*m_db->fileIDForRowid(1), std::string("saved/f1.bin"));
    m_db->addFileToCacheWithObjectID(*m_db->fileIDForRowid(2), inside.string());
    m_db->addFileToCacheWithObjectID(*m_db->fileIDForRowid(3), outside.string());
    auto articles = NBMessageCacheManager::cacheForNewsgroup(m_group);
    ASSERT_TRUE(articles);
    // Message 4 belongs to thread 2, which is marked in each case of the matrix, so this cached
    // article must be gone after the purge.
    ASSERT_TRUE(articles->addFile("Subject: a\r\n\r\nbody\r\n", "<m4@x>"));

    // The common part of the cases: files 1 and 2 through their group, messages 4 and 5 through
    // their thread. With nothing added, messages 1 to 3 and file 3 remain.
    std::vector<NBRef<NBDatabaseObjectID>> ids = {m_db->fileGroupIDForRowid(1), m_db->threadIDForRowid(2)};
    // File 3 has a NULL file group, so no group identifier reaches it and it needs its own.
    if (c.allFiles)
        ids.push_back(m_db->fileIDForRowid(3));
    if (c.allRoots)
        ids.push_back(m_db->threadIDForRowid(1));
    m_db->markItemsForDeletion(ids);
    m_db->deleteMarkedItems();

    EXPECT_FALSE(fs::exists(relative));
    EXPECT_FALSE(fs::exists(inside));
    // Holds also when file 3 itself is purged: its row goes, but a file saved outside the cache
    // folder stays on disk.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(articles->hasMessageID("<m4@x>"));
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM messages ORDER BY rowid;"), c.messagesLeft);
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM files ORDER BY rowid;"), c.filesLeft);
    // The database is flagged for removal only when both messages and files end up empty; one
    // remaining table is enough to keep it.
    EXPECT_EQ(m_db->deleteOnClose(), c.emptied);
    if (c.emptied) {
        EXPECT_FALSE(fs::exists(articles->cacheDir()));
        // Opening the same path again after the close must report a newly built database, which
        // shows that the flagged file was not simply reopened.
        ASSERT_TRUE(m_db->close());
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("h.db"), m_group, false);
        ASSERT_TRUE(m_db);
        EXPECT_TRUE(m_db->wasBuilt());
    }
    // The rebuilt tables are usable.
    EXPECT_TRUE(m_db->execQuery(
        "INSERT INTO files (name) VALUES ('n'); INSERT INTO messages (subject) VALUES ('n');"));
}

// "allFiles" empties files but leaves messages 1 to 3, and "allRoots" empties messages but leaves
// file 3, so neither sets the emptied flag. Only "everything" clears both tables.
INSTANTIATE_TEST_SUITE_P(Matrix, PurgeMatrixTest,
                         ::testing::Values(PurgeCase{"some", false, false, "1;2;3", "3", false},
                                           PurgeCase{"allFiles", true, false, "1;2;3", "", false},
                                           PurgeCase{"allRoots", false, true, "", "3", false},
                                           PurgeCase{"everything", true, true, "", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MarkingTest, ExpiryDeletesOldRowsAndCountsAreSafe) {
    // An expiration time of 0 turns expiry off: even the message dated 100 survives.
    m_db->setExpirationTime(0);
    m_db->deleteExpiredData();
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM messages;"), "5");
    // The recursive query yields k from 100 to 1299, which is 1200 extra messages dated 50, so
    // expiry has to cope with far more rows than the seed holds. They also raise the highest
    // message row id to 1299.
    m_db->execQuery(
        "WITH RECURSIVE n(k) AS (SELECT 100 UNION ALL SELECT k + 1 FROM n WHERE k < 1299) "
        "INSERT INTO messages (rowid, postdate, parent, thread, deleted) SELECT k, 50, 0, 0, 0 FROM n;");
    m_db->setExpirationTime(250);
    // Read before the purge, while the highest row ids are still those of the inserted rows.
    EXPECT_EQ(m_db->lastLoadedMessageid(), 1299u);
    EXPECT_EQ(m_db->lastLoadedFileid(), 3u);
    m_db->deleteExpiredData();
    // With a cutoff of 250, messages 1 (100) and 2 (200) go along with the 1200 added ones.
    // Message 3 (300) stays, and as its parent is gone it becomes a root with parent 0.
    EXPECT_EQ(rows(*m_db, "SELECT rowid, parent FROM messages ORDER BY rowid;"), "3,0;4,0;5,4");
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM files;"), "3");

    const double now = 1.7e9;
    EXPECT_EQ(NBMessageDatabase::expirationTimeForDays(0, now), 0);
    // Zero, negative and absurdly large day counts all give 0, the value that disables expiry.
    // 2^40 days is about 9.5e16 seconds, far more than now, so a plain subtraction would give a
    // negative time.
    EXPECT_EQ(NBMessageDatabase::expirationTimeForDays(-5, now), 0);
    EXPECT_EQ(NBMessageDatabase::expirationTimeForDays(INT64_MAX, now), 0);
    EXPECT_EQ(NBMessageDatabase::expirationTimeForDays(int64_t(1) << 40, now), 0);
    // 30 days are 2,592,000 seconds, giving 1,697,408,000.
    EXPECT_EQ(NBMessageDatabase::expirationTimeForDays(30, now), now - 30 * 86400.0);
}

TEST_F(MarkingTest, IgnoringAPosterOfAnotherDatabaseMatchesByNameAndAddress) {
    // The same person has row id 9 in another newsgroup's database.
    auto elsewhere = NBPoster::poster();
    // Row id 9 belongs to another group and does not exist here, where Ann is row 1, so only the
    // name and address can find her.
    elsewhere->setObjectid(NBDatabaseObjectID::posterID(9, NBNewsgroup::newsgroup()));
    elsewhere->setName("Ann");
    elsewhere->setEmail("ann@x");
    m_db->ignoreItemPoster(*elsewhere);
    // Ann posted messages 1 and 3 and files 1 and 2, and all of them go. Message 2 loses its
    // parent and becomes a root, while 5 keeps its parent 4.
    EXPECT_EQ(rows(*m_db, "SELECT rowid, parent FROM messages ORDER BY rowid;"), "2,0;4,0;5,4");
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM files;"), "3");
}

TEST_F(MarkingTest, ColoursGoToEachKindsTable) {
    auto m = NBMessage::message();
    m->setObjectid(m_db->messageIDForRowid(2));
    auto g = NBFileGroup::fileGroup();
    g->setObjectid(m_db->fileGroupIDForRowid(1));
    // 0xabcdef is 11259375 in decimal, the form the queries below compare with. Colouring the
    // group must not spread to the files in it, whose colour stays NULL.
    m_db->setColor(0xabcdef, {NBRef<NBListItem>(m), NBRef<NBListItem>(g)});
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM messages WHERE color = 11259375;"), "2");
    EXPECT_EQ(rows(*m_db, "SELECT color FROM file_groups;"), "11259375");
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM files WHERE color IS NOT NULL;"), "0");
}

TEST_F(MarkingTest, RulesListAGroupForDownloadOnceAndKillItsFilesAtOnce) {
    using platform::Value;
    using platform::ValueArray;
    using platform::ValueDictionary;
    // Builds a rule as a property dictionary with one subject filter and one action. The colour
    // entry is added only for "Set Color", and before d is moved into the action list.
    auto rule = [](const char* text, const char* action) {
        ValueDictionary d{{"Type", Value(action)}};
        if (std::string(action) == "Set Color")
            d.emplace("Color", Value(int64_t(0xff0000)));
        return Value(ValueDictionary{
            {"Name", Value("r")},
            {"AnyOrAll", Value("Any")},
            {"Filters", Value(ValueArray{Value(ValueDictionary{
                            {"Type", Value("Subject")}, {"Selection", Value(0)}, {"Text", Value(text)}})})},
            {"Actions", Value(ValueArray{Value(std::move(d))})},
            {"Active", Value(true)},
            {"uuid", Value("u")}});
    };
    auto set = NBRuleSet::ruleSetWithList(
        {rule("set", "Add to downloads"), rule("f2", "Kill"), rule("b", "Set Color")}, m_group);
    ASSERT_TRUE(set);
    auto group = NBFileGroup::fileGroup();
    group->setObjectid(m_db->fileGroupIDForRowid(1));
    group->setName("set");
    auto f1 = NBFile::file();
    f1->setObjectid(m_db->fileIDForRowid(1));
    // The name also contains "set", so the download rule could list this file beside its group.
    // The single download expected below shows that it does not.
    f1->setName("set f1");
    auto f2 = NBFile::file();
    f2->setObjectid(m_db->fileIDForRowid(2));
    f2->setName("f2");
    group->setFiles(std::vector<NBRef<NBFile>>{f1, f2});
    auto m = NBMessage::message();
    m->setObjectid(m_db->messageIDForRowid(2));
    m->setSubject("b");
    auto quiet = NBMessage::message();
    // Its subject "d" fits none of the three rules, so it stands for an item that rules leave
    // alone.
    quiet->setObjectid(m_db->messageIDForRowid(4));
    quiet->setSubject("d");
    std::vector<NBRef<NBListItem>> downloads, killed;
    EXPECT_TRUE(m_db->applyRules(*set,
                                 {NBRef<NBListItem>(group), NBRef<NBListItem>(m), NBRef<NBListItem>(quiet)},
                                 platform::ISOLatin1StringEncoding, downloads, killed));
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].get(), static_cast<NBListItem*>(group.get()));
    // File 2 is killed inside its group, so its row is deleted during the call but no item of the
    // list is reported as killed.
    EXPECT_TRUE(killed.empty());
    EXPECT_EQ(rows(*m_db, "SELECT rowid FROM files ORDER BY rowid;"), "1;3");
    // 0xff0000 is 16711680, and only message 2, whose subject is "b", gets it.
    EXPECT_EQ(rows(*m_db, "SELECT rowid, color FROM messages WHERE color IS NOT NULL;"), "2,16711680");
    std::vector<NBRef<NBListItem>> none;
    // Returns false when no rule applies to an item. One vector can serve for both outputs because
    // nothing is expected in either.
    EXPECT_FALSE(
        m_db->applyRules(*set, {NBRef<NBListItem>(quiet)}, platform::ISOLatin1StringEncoding, none, none));
}

} // namespace
