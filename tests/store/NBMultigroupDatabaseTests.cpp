// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBMessageDatabase.h"
#include "NBMultigroupDatabase.h"
#include "NBNewsgroup.h"

#include <gtest/gtest.h>

namespace {

using headerdbtest::TempFolder;

// Runs joint listings over several newsgroup databases and compares them with expected text. A
// test has makeGroups build one database per newsgroup, adjusts rows or last-opened state, joins
// the pairs into one NBMultigroupDatabase, then asks it for items. describe flattens the result,
// so order, dropped duplicates and the separator's place can be checked together. Group state is
// set on the newsgroup objects before the items call that should see it.
class MultigroupTest : public ::testing::Test {
protected:
    // Newsgroup i holds messages with post dates 1000*i + 1 .. 1000*i + count.
    NBMultigroupDatabase::Databases makeGroups(size_t groups, int count) {
        // Dates of different groups stay apart while count is below 1000: group 0 ends at 3 and
        // group 1 starts at 1001 when count is 3. Message ids contain the group index, so no two
        // rows are copies until a test makes them so.
        NBMultigroupDatabase::Databases dbs;
        for (size_t i = 0; i < groups; ++i) {
            auto g = NBNewsgroup::newsgroup();
            g->setName("alt.g" + std::to_string(i));
            g->setRowid(uint32_t(i + 1));
            std::shared_ptr<NBMessageDatabase> db =
                NBMessageDatabase::databaseAtPath(m_folder.file(g->name() + ".db"), g, false);
            EXPECT_TRUE(db);
            for (int k = 1; k <= count; ++k)
                db->execQueryWithFormat(
                    "INSERT INTO messages (rowid, subject, postdate, messageid, parent, thread, "
                    "deleted) VALUES (%d, 's%zu.%d', %zu, '<%zu.%d@x>', 0, 0, 0);",
                    k, i, k, 1000 * i + size_t(k), i, k);
            dbs.emplace_back(g, db);
        }
        return dbs;
    }
    // Writes an item as group and rowid, and a separator as its time between bars. substr(4) drops
    // the "alt." prefix, so rowid 2 in "alt.g5" becomes "g5:2".
    static std::string describe(const std::vector<NBMultigroupDatabase::Entry>& items) {
        std::string out;
        for (const auto& e : items) {
            if (!out.empty())
                out += " ";
            if (const auto* id = std::get_if<NBRef<NBDatabaseObjectID>>(&e))
                out += (*id)->newsgroup()->name().substr(4) + ":" + std::to_string((*id)->rowid());
            else
                out += "|" + std::to_string(int64_t(std::get<double>(e))) + "|";
        }
        return out;
    }
    // As a fixture member this outlives the databases, which test bodies hold in local variables,
    // and each test gets its own.
    TempFolder m_folder;
};

TEST_F(MultigroupTest, ThirtyGroupsListACrosspostOnceAndPlaceTheSeparator) {
    auto dbs = makeGroups(30, 3);
    // The same article in groups 29 and 0 (later in 29 by date, listed at its first place).
    dbs[29].second->execQuery("UPDATE messages SET messageid = '<0.2@x>' WHERE rowid = 1;");
    // Group 5 was opened at time 777 when its rows up to 1 were loaded.
    dbs[5].first->setLastOpened(777);
    // Rows 2 and 3 of group 5 lie above this rowid and so count as new. The other groups have no
    // last-opened time set, and their rows do not draw a separator.
    dbs[5].first->setLastLoadedMessageRowid(1);
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(dbs);
    ASSERT_TRUE(joint);
    auto items = joint->items(true, false, true, false, false, true, {{"date", true}}, nullptr, nullptr);
    ASSERT_TRUE(items);
    // 90 rows, less one for the crosspost, plus one for the separator.
    EXPECT_EQ(items->size(), 30u * 3 - 1 + 1);
    const std::string text = describe(*items);
    EXPECT_NE(text.find("g0:1 g0:2 g0:3 g1:1"), std::string::npos) << text;
    EXPECT_EQ(text.find("g29:1"), std::string::npos);
    EXPECT_NE(text.find("g5:1 |777| g5:2"), std::string::npos) << text;

    auto down = joint->items(true, false, true, false, false, true, {{"date", false}}, nullptr, nullptr);
    ASSERT_TRUE(down);
    const std::string downText = describe(*down);
    // Descending, the copy in group 29 comes first and hides group 0's.
    EXPECT_NE(downText.find("g29:1"), std::string::npos);
    // Group 0's row 2 shares its message id with g29:1, which is dated 29001 and so is met first
    // here; rows 3 and 1 become neighbours.
    EXPECT_NE(downText.find("g0:3 g0:1"), std::string::npos);
    // Scanning up from the bottom, the first new item is g5:2, just above the old g5:1.
    EXPECT_NE(downText.find("g5:3 g5:2 |777| g5:1"), std::string::npos) << downText;
    // By name: no separator.
    auto byName = joint->items(true, false, true, false, false, true, {{"name", true}}, nullptr, nullptr);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->size(), 30u * 3 - 1);
}

TEST_F(MultigroupTest, ThreadsSortBySizeByTheSizeOfAllTheirMessages) {
    // With a count of 0 the tables start empty, so the two thread rows inserted below get rowids 1
    // and 2, which the messages refer to.
    auto dbs = makeGroups(1, 0);
    // Thread 1: a root of 380 bytes and a reply of 281; thread 2: 500 and
    // 10; a message of 600 outside any thread.
    ASSERT_TRUE(dbs[0].second->execQuery(
        "INSERT INTO threads (unread, count) VALUES (0, 0); INSERT INTO threads (unread, count) VALUES (0, "
        "0);"
        "INSERT INTO messages (rowid, subject, postdate, messageid, parent, thread, size, deleted) VALUES "
        "(1, 'a', 1, '<1@x>', 0, 1, 380, 0), (2, 'Re: a', 2, '<2@x>', 1, 1, 281, 0), "
        "(3, 'b', 3, '<3@x>', 0, 2, 500, 0), (4, 'Re: b', 4, '<4@x>', 3, 2, 10, 0), "
        "(5, 'c', 5, '<5@x>', 0, 0, 600, 0);"));
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(dbs);
    ASSERT_TRUE(joint);
    for (bool showRead : {true, false}) {
        SCOPED_TRACE(showRead);
        auto up = joint->items(true, true, showRead, false, false, true, {{"size", true}}, nullptr, nullptr);
        ASSERT_TRUE(up);
        // The totals are 510 for thread 2, 600 for the lone message and 661 for thread 1. Sorting
        // by root size alone would put thread 1 first, with 380. A thread is listed by its thread
        // rowid, so g0:2 is the thread whose root is message 3, while g0:5 is a message rowid.
        EXPECT_EQ(describe(*up), "g0:2 g0:5 g0:1");
        auto down =
            joint->items(true, true, showRead, false, false, true, {{"size", false}}, nullptr, nullptr);
        ASSERT_TRUE(down);
        EXPECT_EQ(describe(*down), "g0:1 g0:5 g0:2");
    }
    // Not threaded, each message by its own size.
    auto flat = joint->items(true, false, true, false, false, true, {{"size", true}}, nullptr, nullptr);
    ASSERT_TRUE(flat);
    // The sizes in this order are 10, 281, 380, 500 and 600.
    EXPECT_EQ(describe(*flat), "g0:4 g0:2 g0:1 g0:3 g0:5");
}

TEST_F(MultigroupTest, EveryNewItemMeansNoSeparatorAndThirtyOneGroupsFail) {
    auto dbs = makeGroups(2, 2);
    // No last loaded rowid is set, so both rows of group 1 count as new, while group 0 has no
    // opening time yet.
    dbs[1].first->setLastOpened(5);
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(dbs);
    ASSERT_TRUE(joint);
    auto items = joint->items(true, true, true, true, true, true, {{"date", true}}, nullptr, nullptr);
    ASSERT_TRUE(items);
    EXPECT_EQ(describe(*items), "g0:1 g0:2 |5| g1:1 g1:2");
    // Now group 0's rows are new as well. With nothing old above the first new item there is
    // nothing to divide, and the separator is left out.
    dbs[0].first->setLastOpened(4);
    items = joint->items(true, true, true, true, true, true, {{"date", true}}, nullptr, nullptr);
    EXPECT_EQ(describe(*items), "g0:1 g0:2 g1:1 g1:2");

    // An empty list may be refused at either step: by returning no database, where && stops before
    // the pointer is used, or by returning no items.
    EXPECT_FALSE(NBMultigroupDatabase::databaseForMessageDatabases({}).get() &&
                 NBMultigroupDatabase::databaseForMessageDatabases({})->items(
                     true, false, true, false, false, true, {{"date", true}}, nullptr, nullptr));
    // One more than the thirty groups joined successfully in the first test.
    NBMultigroupDatabase::Databases many(31, dbs[0]);
    EXPECT_FALSE(NBMultigroupDatabase::databaseForMessageDatabases(many));
}

TEST_F(MultigroupTest, SearchInsideAGroupOpensIt) {
    auto dbs = makeGroups(1, 0);
    dbs[0].second->execQuery(
        "INSERT INTO file_groups (rowid, name, poster) VALUES (1, 'holiday', 0), (2, 'misc', 0);"
        "INSERT INTO files (rowid, filegroup, name, complete, deleted) VALUES "
        "(1, 1, 'beach.jpg', 1, 0), (2, 2, 'holiday.jpg', 1, 0);");
    auto joint = NBMultigroupDatabase::databaseForMessageDatabases(dbs);
    ASSERT_TRUE(joint);
    // File group 1 matches by its own name, group 2 just through the file "holiday.jpg" inside it.
    // Both are listed, but only group 2 is reported in expand, since its match would stay hidden
    // while it is closed.
    NBItemFilter filter{NBSearchScopeSubject, std::nullopt, {"holiday"}};
    std::vector<NBRef<NBDatabaseObjectID>> expand;
    auto items = joint->items(false, false, true, true, true, true, {{"name", true}}, &filter, &expand);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 2u);
    ASSERT_EQ(expand.size(), 1u);
    EXPECT_EQ(expand[0]->rowid(), 2u);
}

} // namespace
