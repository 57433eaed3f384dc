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
    bool prepares(const std::string& sql) {
        auto q = SQLiteQuery::queryWithDatabase(m_db->handle(), sql);
        return q && q->step() != SQLiteQuery::kError;
    }
    std::vector<std::string> subjectsMatching(const std::vector<std::string>& terms) {
        std::vector<std::string> out;
        auto r = m_db->stringListQuery("SELECT subject FROM messages WHERE " +
                                       NBItemQuerySelects::searchQueryForColumn("subject", terms) +
                                       " ORDER BY rowid;");
        if (!r)
            return {"<error>"};
        for (auto& row : *r)
            out.push_back(row[0]);
        return out;
    }

    TempFolder m_folder;
    std::string m_path;
    std::unique_ptr<NBMessageDatabase> m_db;
};

TEST_F(ItemQuerySelectsTest, ThreadedMessageSelectMatchesTheReferenceText) {
    const SQLSelect s =
        NBItemQuerySelects::messageQueryForNewsgroup(0, false, true, false, "date", nullptr, 0, 0, false);
    EXPECT_EQ(s.sql(),
              "SELECT CASE WHEN A.thread = 0 THEN A.rowid ELSE A.thread END AS row, CASE WHEN A.thread = 0 "
              "THEN 1 ELSE 2 END AS type, 0 AS newsgroup, A.messageid AS messageid, 0 AS expand, "
              "A.postdate AS sortcolumn FROM db0.messages A LEFT JOIN db0.threads C ON C.rowid = A.thread "
              "WHERE A.parent = 0 AND (C.unread > 0 OR IFNULL(A.read, 0) = 0) AND A.deleted = 0");
}

TEST_F(ItemQuerySelectsTest, EveryBuilderPreparesForEveryKeyAndScope) {
    headerdbtest::LogCapture log;
    const std::vector<std::string> keys = {"name", "date", "from", "size", "x); DROP TABLE messages; --"};
    std::vector<std::optional<NBItemFilter>> filters = {std::nullopt};
    for (const char* scope : {NBSearchScopeSubject, NBSearchScopePoster, NBSearchScopeContents})
        for (const char* kind :
             {NBSearchFileTypeMusic, NBSearchFileTypeMovies, NBSearchFileTypePictures, "odd"})
            filters.push_back(NBItemFilter{scope, kind, {"a'b", "-c%", "\"d_e\""}});
    for (const std::string& key : keys) {
        for (const auto& f : filters) {
            const NBItemFilter* filter = f ? &*f : nullptr;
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
                    ASSERT_TRUE(prepares(sql)) << sql;
                    EXPECT_EQ(sql.find("DROP"), std::string::npos) << sql;
                }
            }
        }
    }
    EXPECT_TRUE(log.contains("Unknown sort column"));
    EXPECT_TRUE(m_db->stringListQuery("SELECT COUNT(*) FROM messages;").has_value());
}

TEST_F(ItemQuerySelectsTest, SearchTermsMatchLiterally) {
    const std::vector<std::string> subjects = {"100% pure",   "100 percent", "snake_case",
                                               "snakeXcase",  "it's here",   "a b sample",
                                               "A B example", "back\\slash", "plain \"quote\""};
    for (const std::string& subject : subjects) {
        auto q = SQLiteQuery::queryWithDatabase(m_db->handle(), "INSERT INTO messages (subject) VALUES (?);");
        ASSERT_TRUE(q && q->bindString(subject, 0) && q->exec());
    }
    using V = std::vector<std::string>;
    struct Case {
        V terms;
        V expected;
    };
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
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"2001", "7"}));
    }
}

TEST_F(ItemQuerySelectsTest, ExpiryWindowKeepsItemsStoredAfterIt) {
    m_db->execQuery("INSERT INTO messages (rowid, subject, postdate, parent, thread, deleted) VALUES "
                    "(1, 'old', 10, 0, 0, 0), (2, 'new', 5000, 0, 0, 0), (3, 'late', 10, 0, 0, 0);");
    const std::string sql =
        NBItemQuerySelects::messageQueryForNewsgroup(0, true, false, false, "date", nullptr, 1000, 2, false)
            .sql();
    EXPECT_NE(sql.find("(A.postdate > 1000.000000 OR A.rowid > 2)"), std::string::npos);
    auto r = m_db->stringListQuery(sql + " ORDER BY row;");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0][0], "2");
    EXPECT_EQ((*r)[1][0], "3");
}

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

namespace {

// Rows of the shape a header load stores, numbered from `first`: half the
// messages replies in two-message threads, one in fifty a description post
// under a file, files of ten parts four to a group, fifty posters.
void addLoadedRows(SQLiteDatabase& db, int first, int count) {
    const std::string range = "WITH RECURSIVE k(i) AS (SELECT " + std::to_string(first) +
                              " UNION ALL SELECT i + 1 FROM k WHERE i < " +
                              std::to_string(first + count - 1) + ") ";
    ASSERT_TRUE(db.execQuery(
        range +
        "INSERT INTO threads (rowid, unread, count, size, postdate) SELECT i / 4 + 1, 0, 0, 0, i FROM k "
        "WHERE i % 4 = 0;" +
        range +
        "INSERT INTO messages (rowid, idx, subject, poster, postdate, messageid, parent, fileparent, thread, "
        "size, read, deleted) SELECT i + 1, i + 1, 'subject ' || (i / 2), i % 50 + 1, i, '<m' || i || '@x>', "
        "CASE WHEN i % 2 = 1 THEN i ELSE 0 END, CASE WHEN i % 50 = 0 THEN i / 50 + 1 ELSE 0 END, "
        "CASE WHEN i % 4 < 2 THEN i / 4 + 1 ELSE 0 END, 100, CASE WHEN i % 3 = 0 THEN 1 ELSE NULL END, 0 "
        "FROM k;" +
        range +
        "INSERT INTO files (rowid, filegroup, name, poster, postdate, size, parts, complete, minidx, maxidx, "
        "deleted) SELECT i / 10 + 1, i / 40 + 1, 'file ' || i, i % 50 + 1, i, 1000, 10, 1, i, i + 9, 0 FROM "
        "k "
        "WHERE i % 10 = 0;" +
        range +
        "INSERT INTO file_parts (file, part, messageid, idhash, idx, size) SELECT i / 10 + 1, i % 10 + 1, "
        "'<p' || i || '@x>', CASE WHEN i % 10 = 0 THEN i * 7 ELSE NULL END, i, 100 FROM k;" +
        range +
        "INSERT INTO file_groups (rowid, name, poster, postdate, size, filecount, minidx, maxidx, complete) "
        "SELECT i / 40 + 1, 'group ' || i, i % 50 + 1, i, 4000, 4, i, i + 39, 1 FROM k WHERE i % 40 = 0;" +
        range +
        "INSERT OR IGNORE INTO posters (rowid, fullname, name, email) SELECT i + 1, 'p' || i, 'p', 'e' "
        "FROM k WHERE i < 50;"));
}

std::string statistics(SQLiteDatabase& db) {
    std::string out;
    if (auto rows = db.stringListQuery("SELECT tbl, idx, stat FROM sqlite_stat1 ORDER BY tbl, idx;"))
        for (const auto& row : *rows)
            out += row[0] + " " + row[1] + " " + row[2] + "\n";
    return out;
}

// The plans of the item list's selects (over the file attached anew as db0,
// so that its statistics are read again) and of the load's and contents' look-ups.
std::string plans(SQLiteDatabase& db, const std::string& path) {
    EXPECT_TRUE(db.execQuery("ATTACH DATABASE '" + path + "' AS db0;"));
    std::vector<std::string> sqls;
    for (const std::string key : {"name", "date", "from", "size"}) {
        const std::vector<NBSortDescriptor> sort = {{key, true}};
        for (bool flag : {false, true}) {
            for (bool threaded : {false, true})
                sqls.push_back(NBItemQuerySelects::messageQueryForNewsgroup(0, flag, threaded, false, key,
                                                                            nullptr, 0, 0, false)
                                   .sql());
            sqls.push_back(NBItemQuerySelects::fileQueryForNewsgroup(0, flag, key, nullptr, 0, 0).sql());
            sqls.push_back(NBItemQuerySelects::fileGroupQueryForNewsgroup(0, flag, key, nullptr, 0, 0).sql());
            sqls.push_back(
                NBItemQuerySelects::fileSelectForFileGroupSlots(4, flag, sort, nullptr, 0, 0).sql());
            sqls.push_back(
                NBItemQuerySelects::messageSelectForFileGroupSlots(4, flag, sort, nullptr, 0, 0).sql());
        }
        sqls.push_back(NBItemQuerySelects::fileSelectForFileGroup(5, true, sort, nullptr, 0, 0).sql());
        sqls.push_back(NBItemQuerySelects::messageSelectForFileGroup(5, true, sort, nullptr, 0, 0).sql());
    }
    for (const char* sql :
         {"SELECT rowid, thread FROM messages WHERE messageid = ?;",
          "SELECT A.rowid, A.thread FROM files A, file_parts B WHERE B.idhash = ? AND A.rowid = B.file AND "
          "B.messageid = ?;",
          "SELECT rowid, name, email FROM posters WHERE fullname = ?",
          "SELECT messageid, idx, part, size FROM file_parts WHERE file = ? GROUP BY part ORDER BY part ASC;",
          "SELECT A.rowid, A.unread, B.rowid FROM messages B, threads A WHERE B.thread IN (?, ?, ?) AND "
          "A.rowid = B.thread AND +B.parent = 0;",
          "SELECT A.rowid, MIN(IFNULL(B.read, 0)) FROM file_groups A, files B WHERE A.rowid IN (?, ?) AND "
          "B.filegroup = A.rowid GROUP BY B.filegroup;",
          "SELECT rowid FROM files WHERE name = ? AND rowid != ? ORDER BY rowid LIMIT 1;",
          "SELECT rowid FROM messages WHERE thread = ? ORDER BY postdate;",
          "SELECT rowid FROM messages WHERE fileparent = ?;"})
        sqls.push_back(sql);
    std::string out;
    for (const std::string& sql : sqls) {
        auto plan = db.stringListQuery("EXPLAIN QUERY PLAN " + sql);
        EXPECT_TRUE(plan) << sql;
        if (plan)
            for (const auto& row : *plan)
                out += row.back() + "\n";
        out += "--\n";
    }
    EXPECT_TRUE(db.execQuery("DETACH DATABASE db0;"));
    return out;
}

TEST(HeaderStatisticsTest, RefreshedOnlyAfterGrowthThatCouldChangeAPlan) {
    TempFolder folder;
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.test");
    const std::string path = folder.file("h.db");
    auto db = NBMessageDatabase::databaseAtPath(path, group, false);
    ASSERT_TRUE(db);
    // A file without statistics gets them.
    addLoadedRows(*db, 0, 4000);
    EXPECT_TRUE(db->analyzeIfGrown());
    const std::string first = statistics(*db);
    EXPECT_NE(first.find("messages messages_thread_idx 4000 "), std::string::npos) << first;

    // Less than twice the rows: the statistics stay, and the plans they give
    // are those of statistics taken afresh.
    addLoadedRows(*db, 4000, 3000);
    EXPECT_FALSE(db->analyzeIfGrown());
    EXPECT_EQ(statistics(*db), first);
    const std::string kept = plans(*db, path);
    ASSERT_TRUE(db->execQuery("ANALYZE main;"));
    const std::string fresh = statistics(*db);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(plans(*db, path), kept);
    EXPECT_NE(kept.find("messages_fileparent_idx"), std::string::npos) << kept;

    // Past twice the rows of the last refresh: refreshed.
    addLoadedRows(*db, 7000, 8000);
    EXPECT_TRUE(db->analyzeIfGrown());
    EXPECT_NE(statistics(*db).find("messages messages_thread_idx 15000 "), std::string::npos);
    EXPECT_FALSE(db->analyzeIfGrown());
    // Tables the item list does not read leave it be; an item table that
    // had no rows then counts as grown once it has some.
    ASSERT_TRUE(db->execQuery("INSERT INTO missing_indexes VALUES (1, 2, 3);"));
    EXPECT_FALSE(db->analyzeIfGrown());
    ASSERT_TRUE(db->execQuery("DELETE FROM file_groups;"));
    ASSERT_TRUE(db->execQuery("ANALYZE main;"));
    ASSERT_TRUE(db->execQuery("INSERT INTO file_groups (rowid, name) VALUES (1, 'g');"));
    EXPECT_TRUE(db->analyzeIfGrown());
    db->close();
}

} // namespace
