// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBIndexRangeSet.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"

#include <gtest/gtest.h>

namespace {

using headerdbtest::TempFolder;

// Checks how article ranges, last row ids and missing index spans pass between a newsgroup object
// and its database. Fetch calls copy table contents into the group, and update calls write the
// group's ranges to the tables, so the tests set up one side and inspect the other. The fixture
// opens a new database for each test and shares one group object with it. The helper joins cells
// with commas and rows with semicolons; a failed query gives the same empty string as one without
// rows.
std::string rows(SQLiteDatabase& db, const std::string& sql) {
    auto r = db.stringListQuery(sql);
    std::string out;
    for (const auto& row : r.value_or(std::vector<SQLiteDatabase::StringRow>{})) {
        if (!out.empty())
            out += ";";
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "," : "") + row[i];
    }
    return out;
}

class RangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_group = NBNewsgroup::newsgroup();
        // The database works on this very group object, so what a test sets on m_group is what the
        // update calls write.
        m_db = NBMessageDatabase::databaseAtPath(m_folder.file("r.db"), m_group);
        ASSERT_TRUE(m_db);
    }
    TempFolder m_folder;
    std::shared_ptr<NBNewsgroup> m_group;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(RangesTest, LoadedRangesReadBack) {
    // Inserted with the higher range first, so the result must not depend on insertion order.
    ASSERT_TRUE(m_db->execQuery(
        "INSERT INTO loaded_ranges VALUES (201, 300); INSERT INTO loaded_ranges VALUES (1, 100);"));
    m_db->fetchLoadedRanges();
    auto set = m_group->loadedRanges();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->rangeCount(), 2u);
    EXPECT_EQ(m_group->firstLoadedIndex(), 1);
    EXPECT_EQ(m_group->lastLoadedIndex(), 300);
    // Both ends of a range count: 1 to 100 and 201 to 300 make 200 headers, and the gap between
    // them adds none.
    EXPECT_EQ(m_group->loadedHeaderCount(), 200u);
}

TEST_F(RangesTest, TouchingRangesJoin) {
    ASSERT_TRUE(m_db->execQuery(
        "INSERT INTO loaded_ranges VALUES (1, 100); INSERT INTO loaded_ranges VALUES (101, 150);"));
    m_db->fetchLoadedRanges();
    ASSERT_TRUE(m_group->loadedRanges());
    // 100 and 101 are neighbours without a gap, so the two rows become the single range 1 to 150.
    EXPECT_EQ(m_group->loadedRanges()->rangeCount(), 1u);
    EXPECT_EQ(m_group->lastLoadedIndex(), 150);
}

TEST_F(RangesTest, EmptyTablesLeaveLoadedRangesAndSetEmptyCachedRanges) {
    NBIndexRangeSet set;
    set.addRange(5, 9);
    m_group->setLoadedRanges(set);
    m_group->setLastLoadedIndex(9);
    // An empty table leaves the loaded ranges and the last index as they were. The cached ranges
    // below behave differently: they are replaced by a set that is present but empty.
    m_db->fetchLoadedRanges();
    EXPECT_EQ(m_group->loadedRanges(), std::optional<NBIndexRangeSet>(set));
    EXPECT_EQ(m_group->lastLoadedIndex(), 9);
    m_group->setCachedRanges(set);
    m_db->fetchCachedRanges();
    ASSERT_TRUE(m_group->cachedRanges());
    EXPECT_TRUE(m_group->cachedRanges()->isEmpty());
}

TEST_F(RangesTest, RangesAreRewrittenWith64BitNumbers) {
    NBIndexRangeSet set;
    set.addRange(1, 10);
    // Above 2,147,483,647, the largest signed 32-bit number, so a narrowing on the way to the
    // table would show.
    set.addRange(3000000000LL, 3000000100LL);
    m_group->setLoadedRanges(set);
    m_db->updateLoadedRanges();
    EXPECT_EQ(rows(*m_db, "SELECT fromidx, toidx FROM loaded_ranges ORDER BY fromidx;"),
              "1,10;3000000000,3000000100");
    // Writing an empty set must remove the two rows stored before; an update replaces the table's
    // contents and does not add to them.
    m_group->setLoadedRanges(NBIndexRangeSet());
    m_db->updateLoadedRanges();
    EXPECT_EQ(rows(*m_db, "SELECT COUNT(*) FROM loaded_ranges;"), "0");

    m_group->setCachedRanges(set);
    m_db->updateCachedRanges();
    // Clears the copy in memory, so the equality below can only come from the table.
    m_group->setCachedRanges(std::nullopt);
    m_db->fetchCachedRanges();
    EXPECT_EQ(m_group->cachedRanges(), std::optional<NBIndexRangeSet>(set));
}

TEST_F(RangesTest, LastLoadedRowids) {
    // A stale value that the fetch must overwrite with 0, because the messages table is empty.
    m_group->setLastLoadedMessageRowid(77);
    m_db->fetchLastLoadedRowids();
    EXPECT_EQ(m_group->lastLoadedMessageRowid(), 0u);
    EXPECT_EQ(m_group->lastLoadedFileGroupRowid(), 0u);
    ASSERT_TRUE(
        m_db->execQuery("INSERT INTO messages (idx) VALUES (1); INSERT INTO messages (idx) VALUES (2);"
                        "INSERT INTO files (name) VALUES ('f');"));
    m_db->fetchLastLoadedRowids();
    EXPECT_EQ(m_group->lastLoadedMessageRowid(), 2u);
    EXPECT_EQ(m_group->lastLoadedFileRowid(), 1u);
    EXPECT_EQ(m_group->lastLoadedThreadRowid(), 0u);
}

TEST_F(RangesTest, MissingIndexes) {
    // Each entry is a first index, a count and a check date. 1001 with count 5 becomes 1001 to
    // 1005, as both ends are included, and a count of 0 stores no row.
    m_db->insertMissingIndexRanges({{1001, 5, 1700000000.5}, {5000000000LL, 2, 1.0}, {7, 0, 1.0}});
    EXPECT_EQ(rows(*m_db, "SELECT fromidx, toidx, checkdate FROM missing_indexes ORDER BY fromidx;"),
              "1001,1005,1700000000.5;5000000000,5000000001,1");
}

} // namespace
