// SPDX-License-Identifier: MIT
#include "HeaderDatabaseTestSupport.h"
#include "NBItemQuerySelects.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "SQLiteQuery.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using headerdbtest::TempFolder;

// Each test gets its own fixture object and so a fresh database file in its own folder. SetUp
// opens that file and attaches it a second time as db0, so rows inserted under the plain table
// names are the ones the builders' db0 statements read. The tests then compare the built SQL as
// text, run it, or inspect its query plan.
class ItemQuerySelectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto group = NBNewsgroup::newsgroup();
        group->setName("alt.test");
        m_path = m_folder.file("h.db");
        m_db = NBMessageDatabase::databaseAtPath(m_path, group, false);
        ASSERT_TRUE(m_db);
        ASSERT_TRUE(m_db->execQuery("ATTACH DATABASE '" + m_path + "' AS db0;"));
    }
    // Compiling alone is not enough: the first step is taken too, so errors that only show at run
    // time count as failure. A statement without rows still passes.
    bool prepares(const std::string& sql) {
        auto q = SQLiteQuery::queryWithDatabase(m_db->handle(), sql);
        return q && q->step() != SQLiteQuery::kError;
    }
    // The built condition goes straight after WHERE, and rowid order is insertion order, so the
    // result compares directly with an expected list.
    std::vector<std::string> subjectsMatching(const std::vector<std::string>& terms) {
        std::vector<std::string> out;
        auto r = m_db->stringListQuery("SELECT subject FROM messages WHERE " +
                                       NBItemQuerySelects::searchQueryForColumn("subject", terms) +
                                       " ORDER BY rowid;");
        // A failed query must not look like a search without matches, so it returns a marker that
        // none of the expected lists contains.
        if (!r)
            return {"<error>"};
        for (auto& row : *r)
            out.push_back(row[0]);
        return out;
    }

    // Members are destroyed in reverse order, so m_db goes before the folder that holds its file.
    TempFolder m_folder;
    std::string m_path;
    std::unique_ptr<NBMessageDatabase> m_db;
};

// A message with thread 0 stands for itself, otherwise for its thread: rowid 12 with thread 0
// gives row 12, type 1, and with thread 4 it gives row 4, type 2. The LEFT JOIN keeps messages
// without a threads row; C.unread is then NULL and the message's own read flag decides.
TEST_F(ItemQuerySelectsTest, ThreadedMessageSelectMatchesTheReferenceText) {
    const SQLSelect s =
        NBItemQuerySelects::messageQueryForNewsgroup(0, false, true, false, "date", nullptr, 0, 0, false);
    // The match is exact, spacing and aliases included, so a rewrite that means the same still
    // fails here.
    EXPECT_EQ(s.sql(),
              "SELECT CASE WHEN A.thread = 0 THEN A.rowid ELSE A.thread END AS row, CASE WHEN A.thread = 0 "
              "THEN 1 ELSE 2 END AS type, 0 AS newsgroup, A.messageid AS messageid, 0 AS expand, "
              "A.postdate AS sortcolumn FROM db0.messages A LEFT JOIN db0.threads C ON C.rowid = A.thread "
              "WHERE A.parent = 0 AND (C.unread > 0 OR IFNULL(A.read, 0) = 0) AND A.deleted = 0");
}

// Runs 5 keys, 13 filters (none, or 3 scopes by 4 kinds) and 8 flag patterns through six selects,
// 3120 statements in all.
TEST_F(ItemQuerySelectsTest, EveryBuilderPreparesForEveryKeyAndScope) {
    headerdbtest::LogCapture log;
    // The last key is SQL text. If a builder pasted the key into its statement, DROP would appear
    // in the result, which the search below rejects.
    const std::vector<std::string> keys = {"name", "date", "from", "size", "x); DROP TABLE messages; --"};
    std::vector<std::optional<NBItemFilter>> filters = {std::nullopt};
    for (const char* scope : {NBSearchScopeSubject, NBSearchScopePoster, NBSearchScopeContents})
        for (const char* kind :
             {NBSearchFileTypeMusic, NBSearchFileTypeMovies, NBSearchFileTypePictures, "odd"})
            filters.push_back(NBItemFilter{scope, kind, {"a'b", "-c%", "\"d_e\""}});
    for (const std::string& key : keys) {
        for (const auto& f : filters) {
            const NBItemFilter* filter = f ? &*f : nullptr;
            // The three low bits give every mix of the flags: bits 5 means a and c set, b clear,
            // so the expiry is 1000.5 and the file group selects get an empty sort list.
            for (int bits = 0; bits < 8; ++bits) {
                const bool a = bits & 1, b = bits & 2, c = bits & 4;
                const double expiry = c ? 1000.5 : 0;
                const std::vector<NBSortDescriptor> sort = {{key, a}};
                for (const SQLSelect& s :
                     {NBItemQuerySelects::messageQueryForNewsgroup(0, a, b, c, key, filter, expiry, 7, a),
                      NBItemQuerySelects::fileQueryForNewsgroup(0, a, key, filter, expiry, 7),
                      NBItemQuerySelects::fileGroupQueryForNewsgroup(0, a, key, filter, expiry, 7),
                      NBItemQuerySelects::fileSelectForFileGroup(
                          3, a, b ? sort : std::vector<NBSortDescriptor>{}, filter, expiry, 7),
                      NBItemQuerySelects::messageSelectForFileGroup(
                          3, a, b ? sort : std::vector<NBSortDescriptor>{}, filter, expiry, 7),
                      NBItemQuerySelects::fileidSelectForFileGroups({1, 2}, a, filter)}) {
                    const std::string sql = s.sql();
                    // ASSERT ends the test at the first statement that fails and prints it,
                    // instead of reporting the same fault for many combinations.
                    ASSERT_TRUE(prepares(sql)) << sql;
                    EXPECT_EQ(sql.find("DROP"), std::string::npos) << sql;
                }
            }
        }
    }
    EXPECT_TRUE(log.contains("Unknown sort column"));
    // The statements above were also stepped, so this confirms that the messages table survived
    // them.
    EXPECT_TRUE(m_db->stringListQuery("SELECT COUNT(*) FROM messages;").has_value());
}

// Percent, underscore, quote and backslash in a term stand for themselves, a leading minus
// excludes, and letter case is ignored.
TEST_F(ItemQuerySelectsTest, SearchTermsMatchLiterally) {
    const std::vector<std::string> subjects = {"100% pure",   "100 percent", "snake_case",
                                               "snakeXcase",  "it's here",   "a b sample",
                                               "A B example", "back\\slash", "plain \"quote\""};
    for (const std::string& subject : subjects) {
        // Binding stores quotes and backslashes unchanged. The placeholder index starts at 0 here,
        // while SQLite's own numbering starts at 1.
        auto q = SQLiteQuery::queryWithDatabase(m_db->handle(), "INSERT INTO messages (subject) VALUES (?);");
        ASSERT_TRUE(q && q->bindString(subject, 0) && q->exec());
    }
    using V = std::vector<std::string>;
    struct Case {
        V terms;
        V expected;
    };
    // The subjects come in near pairs so that a wildcard would show: an unescaped "e_c" would also
    // find "snakeXcase". The phrase "a b" fits two subjects whatever their case, and "-sample"
    // removes one of them, wherever it stands in the list. An empty phrase matches every subject,
    // a bare minus none.
    const std::vector<Case> cases = {
        {{"100%"}, {"100% pure"}},
        {{"e_c"}, {"snake_case"}},
        {{"it's"}, {"it's here"}},
        {{"'"}, {"it's here"}},
        {{"\"a b\"", "-sample"}, {"A B example"}},
        {{"-sample", "\"a b\""}, {"A B example"}},
        {{"\"\""}, subjects},
        {{"-"}, {}},
        {{"k\\s"}, {"back\\slash"}},
        {{"\"quote\""}, {"plain \"quote\""}},
        {{"\"quote"}, {"plain \"quote\""}},
        {{"SNAKE", "-x"}, {"snake_case"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subjectsMatching(c.terms), c.expected) << c.terms.front();
}

// An empty sort list has to drop the whole clause, since ORDER BY with nothing after it is not
// valid SQL.
TEST_F(ItemQuerySelectsTest, FileSelectOfOneGroupWithoutSortHasNoOrder) {
    const std::string sql = NBItemQuerySelects::fileSelectForFileGroup(5, true, {}, nullptr, 0, 0).sql();
    EXPECT_EQ(sql.find("ORDER BY"), std::string::npos);
    EXPECT_EQ(
        NBItemQuerySelects::messageSelectForFileGroup(5, true, {}, nullptr, 0, 0).sql().find("ORDER BY"),
        std::string::npos);
}

// Most messages have no file parent: the statistics then make the fileparent
// index look useless, and a group's discussions must still be found through
// its files instead of a scan of every message (a scroll reads one group per row).
TEST_F(ItemQuerySelectsTest, DiscussionsOfAGroupAreFoundThroughItsFiles) {
    // Only message 7 has a file parent, file 3. Integer division puts files 1 to 4 in group 1, as
    // (3 + 3) / 4 is 1, so message 7 belongs to that group. Message 2001 has no file parent and is
    // tied to it only through parent and thread 7. ANALYZE must come last, because it records the
    // statistics of the rows present.
    ASSERT_TRUE(m_db->execQuery(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2000) "
        "INSERT INTO messages (rowid, subject, parent, fileparent, thread, deleted, postdate) "
        "SELECT i, 'm', 0, CASE WHEN i = 7 THEN 3 ELSE 0 END, i, 0, i FROM k;"
        "INSERT INTO messages (rowid, subject, parent, fileparent, thread, deleted, postdate) "
        "VALUES (2001, 'Re: m', 7, 0, 7, 0, 9000);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 400) "
        "INSERT INTO files (rowid, filegroup, name, deleted, complete) SELECT i, (i + 3) / 4, 'f', 0, 1 FROM "
        "k;"
        "ANALYZE main;"));
    for (const std::vector<NBSortDescriptor>& sort :
         {std::vector<NBSortDescriptor>{}, std::vector<NBSortDescriptor>{{"date", true}}}) {
        const std::string sql =
            NBItemQuerySelects::messageSelectForFileGroup(1, true, sort, nullptr, 0, 0).sql();
        // The last column of each plan row is SQLite's description of the step: SCAN for a walk
        // over a whole table or index, SEARCH for a lookup.
        auto plan = m_db->stringListQuery("EXPLAIN QUERY PLAN " + sql);
        ASSERT_TRUE(plan) << sql;
        std::string text;
        for (const auto& row : *plan)
            text += row.back() + "\n";
        EXPECT_EQ(text.find("SCAN"), std::string::npos) << text;
        EXPECT_NE(text.find("messages_fileparent_idx"), std::string::npos) << text;
        auto rows = m_db->stringListQuery(sql);
        ASSERT_TRUE(rows);
        std::vector<std::string> ids;
        for (const auto& row : *rows)
            ids.push_back(row[0]);
        // The first pass has no sort, so the rowids are put in a fixed order. They are strings,
        // which places "2001" before "7".
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"2001", "7"}));
    }
}

// Either test is enough to keep a message. With the limits 1000 and 2, message 1 fails both,
// message 2 passes by its date 5000, and message 3 passes by its rowid although its date is 10.
TEST_F(ItemQuerySelectsTest, ExpiryWindowKeepsItemsStoredAfterIt) {
    m_db->execQuery("INSERT INTO messages (rowid, subject, postdate, parent, thread, deleted) VALUES "
                    "(1, 'old', 10, 0, 0, 0), (2, 'new', 5000, 0, 0, 0), (3, 'late', 10, 0, 0, 0);");
    const std::string sql =
        NBItemQuerySelects::messageQueryForNewsgroup(0, true, false, false, "date", nullptr, 1000, 2, false)
            .sql();
    EXPECT_NE(sql.find("(A.postdate > 1000.000000 OR A.rowid > 2)"), std::string::npos);
    // The built text ends without a semicolon or an order of its own, so the clause can be
    // appended.
    auto r = m_db->stringListQuery(sql + " ORDER BY row;");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0][0], "2");
    EXPECT_EQ((*r)[1][0], "3");
}

// Both groups are found, but for different reasons: "holiday" by its own name, "misc" only through
// its file holiday.jpg. Column 4 tells them apart, with 1 for the group that has to open to show
// its match.
TEST_F(ItemQuerySelectsTest, GroupOpensWhenTheSearchMatchedAFileName) {
    m_db->execQuery("INSERT INTO file_groups (rowid, name, poster) VALUES (1, 'holiday', 0), (2, 'misc', 0);"
                    "INSERT INTO files (rowid, filegroup, name, complete, deleted) VALUES "
                    "(1, 1, 'beach.jpg', 1, 0), (2, 2, 'holiday.jpg', 1, 0);");
    NBItemFilter f{NBSearchScopeSubject, std::nullopt, {"holiday"}};
    auto r = m_db->stringListQuery(
        NBItemQuerySelects::fileGroupQueryForNewsgroup(0, true, "name", &f, 0, 0).sql() + " ORDER BY row;");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0][4], "0");
    EXPECT_EQ((*r)[1][4], "1");
    // No stored part 1: NULL Message-ID.
    EXPECT_EQ((*r)[0][3], "");
}

} // namespace
