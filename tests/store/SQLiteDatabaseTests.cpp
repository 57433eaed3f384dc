// SPDX-License-Identifier: MIT
#include "SQLSelect.h"
#include "SQLiteDatabase.h"
#include "SQLiteQuery.h"
#include "SQLiteScalar.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records what the hooks saw, and answers validation as told.
class HookedDatabase : public SQLiteDatabase {
public:
    // The answer the validation hook gives. It has to be set before initWithFile, because the hook
    // runs during that call.
    bool valid = true;
    int validations = 0;
    int loads = 0;
    // Sampled inside finishLoading, so a test can tell that the new flag is already right when the
    // hook runs, not just after initWithFile has returned.
    bool newAtLoad = false;

protected:
    bool validateDatabase() override {
        ++validations;
        return valid;
    }
    // Runs once the file is accepted or freshly made. The table t is created for a new file alone:
    // a kept file already has it, and a second CREATE TABLE would fail. A database in memory does
    // not count as new and so gets no t.
    void finishLoading() override {
        ++loads;
        newAtLoad = isNewDatabase();
        if (isNewDatabase())
            execQuery("CREATE TABLE t (v);");
    }
};

using nbtest::scalar;

TEST(SQLiteDatabase, MissingFileIsCreatedAndReportedNew) {
    nbtest::TestFolder folder;
    HookedDatabase db;
    ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
    EXPECT_TRUE(db.isNewDatabase());
    EXPECT_TRUE(db.newAtLoad);
    // There was no file to judge, so the validation hook is skipped while the loading hook still
    // runs once.
    EXPECT_EQ(db.validations, 0);
    EXPECT_EQ(db.loads, 1);
    EXPECT_TRUE(std::filesystem::exists(folder.file("a.db")));
    EXPECT_EQ(*db.path(), folder.file("a.db"));
}

TEST(SQLiteDatabase, ExistingValidFileIsKept) {
    nbtest::TestFolder folder;
    {
        HookedDatabase db;
        ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
        ASSERT_TRUE(db.execQuery("INSERT INTO t VALUES (42);"));
    }
    // The inner scope has ended the first connection, so the row 42 read below must come from the
    // file. Had the file been rebuilt, t would exist but be empty.
    HookedDatabase db;
    ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
    EXPECT_FALSE(db.isNewDatabase());
    EXPECT_EQ(db.validations, 1);
    EXPECT_EQ(scalar(db, "SELECT v FROM t;"), 42);
}

TEST(SQLiteDatabase, InvalidFileIsDeletedAndRecreated) {
    nbtest::TestFolder folder;
    {
        HookedDatabase db;
        ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
        ASSERT_TRUE(db.execQuery("INSERT INTO t VALUES (42);"));
    }
    HookedDatabase db;
    // The refusal leads to a rebuild here because the scope above has ended the other connection.
    // With one still open the file would be kept, as the next test shows.
    db.valid = false;
    ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
    EXPECT_TRUE(db.isNewDatabase());
    EXPECT_TRUE(db.newAtLoad);
    EXPECT_EQ(db.validations, 1);
    // A count of 0 shows two things: the old row 42 is gone, and finishLoading ran again on the
    // replacement, since without it there would be no t to count.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t;"), 0);
}

// Another connection of the program built or accepted the file and still
// writes into it: a validation that judges it otherwise is wrong, and
// rebuilding it would leave that connection writing into a deleted file.
TEST(SQLiteDatabase, AReadableFileAnotherConnectionHasOpenIsNeverRebuilt) {
    nbtest::TestFolder folder;
    HookedDatabase first;
    ASSERT_TRUE(first.initWithFile(folder.file("a.db")));
    ASSERT_TRUE(first.execQuery("INSERT INTO t VALUES (42);"));
    HookedDatabase second;
    second.valid = false;
    ASSERT_TRUE(second.initWithFile(folder.file("a.db")));
    // The hook was asked and said no, yet the file stays. The refusal is overruled, not skipped.
    EXPECT_EQ(second.validations, 1);
    EXPECT_FALSE(second.isNewDatabase());
    EXPECT_EQ(scalar(second, "SELECT v FROM t;"), 42);
    // Writing through the first connection and counting through the second proves that both work
    // on one file. With a replaced file the second would not see both 42 and 43.
    ASSERT_TRUE(first.execQuery("INSERT INTO t VALUES (43);"));
    EXPECT_EQ(scalar(second, "SELECT COUNT(*) FROM t;"), 2);
    // Once nobody else has it open, the same answer rebuilds it.
    first.close();
    // Both connections are closed by hand because the objects live until the end of the test, and
    // either of them left open would prevent the rebuild below.
    second.close();
    HookedDatabase alone;
    alone.valid = false;
    ASSERT_TRUE(alone.initWithFile(folder.file("a.db")));
    EXPECT_TRUE(alone.isNewDatabase());
    EXPECT_EQ(scalar(alone, "SELECT COUNT(*) FROM t;"), 0);
}

TEST(SQLiteDatabase, GarbageFileFailsValidationAndIsRebuilt) {
    nbtest::TestFolder folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the database opens the file.
    std::ofstream(folder.file("a.db")) << "this is not a database, just text long enough to be read";
    class Checking : public HookedDatabase {
    protected:
        // SQLite does not read a file's content on opening it, so the hook runs a real query. On
        // garbage the query fails and yields no value, which counts as invalid.
        bool validateDatabase() override {
            return numberListQuery("SELECT COUNT(*) FROM sqlite_master;").has_value();
        }
    } db;
    ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
    EXPECT_TRUE(db.isNewDatabase());
    // The insert needs the table t, so it succeeds only if finishLoading ran on the rebuilt file.
    EXPECT_TRUE(db.execQuery("INSERT INTO t VALUES (1);"));
}

// The kept files beside `path`, by name.
std::vector<std::string> keptBeside(const std::string& path) {
    // Matching is by prefix: rfind with position 0 looks at the start of the name alone, so "a.db"
    // finds "a.db.corrupt-..." but neither "a.db" itself nor files of another database in the
    // folder.
    std::vector<std::string> kept;
    const std::filesystem::path p(path);
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path()))
        if (entry.path().filename().string().rfind(p.filename().string() + ".corrupt-", 0) == 0)
            kept.push_back(entry.path().string());
    // The directory order is unspecified. Callers use the count, or the first entry once they know
    // there is just one.
    return kept;
}

// Reads in binary mode so that the result can be compared and patched byte by byte. A file that
// cannot be opened gives an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The damaged file lies beside its place byte-equal as "<name>.corrupt-<time>", and the
// handler was told of it once.
void expectKeptAsideOnce(const std::string& path, const std::string& bytes,
                         const std::vector<std::pair<std::string, std::string>>& told) {
    const auto kept = keptBeside(path);
    // Guards the kept[0] below. A failed ASSERT in this helper leaves the helper alone; the
    // calling test goes on.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contentsOf(kept[0]), bytes);
    // Just the first two digits of the time are pinned, since the rest changes with each run.
    EXPECT_EQ(kept[0].rfind(path + ".corrupt-20", 0), 0u) << kept[0];
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(path, kept[0]));
}

TEST(SQLiteDatabase, AnUnreadableFileIsKeptAsideAndReportedOnlyAnOutdatedOneDeleted) {
    nbtest::TestFolder folder;
    std::vector<std::pair<std::string, std::string>> told;
    // The handler belongs to the class, not to one connection, so it serves each database opened
    // after this. It holds a reference to told and must be taken out again before told goes out of
    // scope.
    SQLiteDatabase::setKeptAsideHandler(
        [&told](const std::string& path, const std::string& keptAs) { told.emplace_back(path, keptAs); });
    class Checking : public HookedDatabase {
    protected:
        // Combines two reasons to refuse: the query fails because the file is unreadable, or it
        // works and valid is false. Both return the same false, so the database has to tell the
        // two cases apart by itself.
        bool validateDatabase() override {
            return numberListQuery("SELECT COUNT(*) FROM sqlite_master;").has_value() && valid;
        }
    };
    // A real database whose header was garbled and whose tail was cut off.
    {
        // 200 rows of 500 random bytes give at least 100,000 bytes, so cutting the file in half
        // removes stored pages and not just a little slack.
        HookedDatabase db;
        ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(db.execQuery("INSERT INTO t VALUES (randomblob(500));"));
    }
    std::string bytes = contentsOf(folder.file("a.db"));
    bytes.resize(bytes.size() / 2);
    // The first 16 bytes hold the signature by which SQLite knows its files. The XOR with i gives
    // 0xA5, 0xA4, 0xA7 and so on, so SQLite no longer takes the file for a database.
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<char>(0xA5 ^ i);
    // Opening for output truncates the file, so it really shrinks to the halved length. The same
    // bytes are later compared with the kept copy.
    std::ofstream(folder.file("a.db"), std::ios::binary) << bytes;
    {
        // Here valid is still true, so the refusal can come from the failing query alone.
        Checking db;
        ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
        EXPECT_TRUE(db.isNewDatabase());
        EXPECT_TRUE(db.execQuery("INSERT INTO t VALUES (1);"));
    }
    expectKeptAsideOnce(folder.file("a.db"), bytes, told);

    // A readable file the program merely does not take is replaced, not kept.
    {
        Checking db;
        // The file is now the fresh one made in the block above. Its query works, so this time
        // valid alone causes the refusal.
        db.valid = false;
        ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
        EXPECT_TRUE(db.isNewDatabase());
    }
    SQLiteDatabase::setKeptAsideHandler(nullptr);
    // Still one kept file and one report, both from the first half: the readable file was replaced
    // without a copy and without a call to the handler.
    EXPECT_EQ(keptBeside(folder.file("a.db")).size(), 1u);
    EXPECT_EQ(told.size(), 1u);
}

TEST(SQLiteDatabase, DamageALaterQueryFindsIsKeptAsideAndTheFileStartsAfresh) {
    nbtest::TestFolder folder;
    std::vector<std::pair<std::string, std::string>> told;
    SQLiteDatabase::setKeptAsideHandler(
        [&told](const std::string& path, const std::string& keptAs) { told.emplace_back(path, keptAs); });
    // A real database of many pages, and a neighbour that must stay as it is.
    {
        HookedDatabase db;
        ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
        // One transaction around the 400 inserts saves a commit for each row.
        db.beginTransaction();
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(db.execQuery("INSERT INTO t VALUES (randomblob(900));"));
        db.endTransaction();
        HookedDatabase other;
        ASSERT_TRUE(other.initWithFile(folder.file("b.db")));
        ASSERT_TRUE(other.execQuery("INSERT INTO t VALUES (7);"));
    }
    // One page deep inside is garbled; the header and the schema stay readable.
    std::string bytes = contentsOf(folder.file("a.db"));
    // The arithmetic below relies on pages of 4096 bytes. 400 rows of 900 bytes are at least
    // 360,000 bytes, well above the 163,840 that 40 pages take.
    const size_t pageSize = 4096;
    ASSERT_GT(bytes.size(), 40 * pageSize);
    // Picks a page three quarters into the file, away from the header and schema at its start.
    // With 100 pages it would be index 75, which begins at byte 307,200.
    const size_t page = (bytes.size() / pageSize) * 3 / 4;
    for (size_t i = 0; i < pageSize; ++i)
        bytes[page * pageSize + i] = static_cast<char>(0xA5 ^ (i * 7));
    std::ofstream(folder.file("a.db"), std::ios::binary | std::ios::trunc) << bytes;

    // This hook answers true without reading anything, so the opening has no chance to notice the
    // garbled page.
    HookedDatabase db;
    ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
    EXPECT_FALSE(db.isNewDatabase()) << "the damage is not seen at the opening";
    EXPECT_TRUE(told.empty());
    // Counting and summing need each row of t, so the scan is bound to run into the garbled page.
    SQLiteQuery* sum = db.queryWithSQL("SELECT COUNT(*), SUM(LENGTH(v)) FROM t;");
    ASSERT_TRUE(sum);
    // The recovery happens inside this step. When it returns, the damaged file has been set aside,
    // a new one is in place and the handler has been called.
    EXPECT_NE(sum->step(), SQLiteQuery::kRow) << "the damaged page is reached";

    expectKeptAsideOnce(folder.file("a.db"), bytes, told);
    // The same connection and statement go on with a fresh file.
    EXPECT_TRUE(db.isNewDatabase());
    // One load for the opening and one for the fresh file. The second recreates t, without which
    // the statement below could not run.
    EXPECT_EQ(db.loads, 2);
    // The failed run has to be ended before the statement can be stepped again. The SQLiteQuery
    // pointer stays valid across the change of file.
    sum->reset();
    ASSERT_EQ(sum->step(), SQLiteQuery::kRow);
    EXPECT_EQ(sum->columnIntValue(0), 0);
    // The statement still stands on its row. The reset ends its read before the same connection
    // writes.
    sum->reset();
    EXPECT_TRUE(db.execQuery("INSERT INTO t VALUES (1);"));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM t;"), 1);
    // Closed first, so that the next connection reads what really reached the file.
    db.close();
    SQLiteDatabase::setKeptAsideHandler(nullptr);

    // Nothing else stored is lost, and the fresh file keeps what it got.
    HookedDatabase again;
    ASSERT_TRUE(again.initWithFile(folder.file("a.db")));
    EXPECT_EQ(scalar(again, "SELECT COUNT(*) FROM t;"), 1);
    HookedDatabase other;
    ASSERT_TRUE(other.initWithFile(folder.file("b.db")));
    EXPECT_EQ(scalar(other, "SELECT v FROM t;"), 7);
    // Opening both files again set nothing more aside: the count is unchanged from the one
    // incident above.
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(keptBeside(folder.file("a.db")).size(), 1u);
}

TEST(SQLiteDatabase, InMemoryIsNeverValidatedNorNew) {
    HookedDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    EXPECT_FALSE(db.isNewDatabase());
    EXPECT_EQ(db.validations, 0);
    // No path stands for a database in memory. There is no file to validate or call new, so
    // finishLoading makes no t and the test creates a table of its own.
    EXPECT_FALSE(db.path().has_value());
    EXPECT_TRUE(db.execQuery("CREATE TABLE x (a);"));
}

TEST(SQLiteDatabase, ReadOnlyOpenOfMissingFileFails) {
    nbtest::TestFolder folder;
    HookedDatabase db;
    EXPECT_FALSE(db.initWithFile(folder.file("missing.db"), true));
    EXPECT_FALSE(db.isOpen());
    // A refused read-only open must not leave an empty file behind, which a later normal open
    // would find and validate as an existing one.
    EXPECT_FALSE(std::filesystem::exists(folder.file("missing.db")));
}

TEST(SQLiteDatabase, ConnectionSettings) {
    nbtest::TestFolder folder;
    HookedDatabase db;
    ASSERT_TRUE(db.initWithFile(folder.file("a.db")));
    EXPECT_EQ(scalar(db, "PRAGMA recursive_triggers;"), 0);
    // 0 means off: SQLite hands its writes to the operating system without waiting for them to
    // reach the disk.
    EXPECT_EQ(scalar(db, "PRAGMA synchronous;"), 0);
}

// REPLACE removes the old row with k = 1 before it inserts the new one. SQLite fires delete
// triggers for such a removal only when recursive_triggers is on, so log stays empty as long as
// the connection keeps that setting off.
TEST(SQLiteDatabase, ReplaceDoesNotFireDeleteTriggers) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(db.execQuery("CREATE TABLE a (k INTEGER PRIMARY KEY, v); CREATE TABLE log (k);"
                             "CREATE TRIGGER d AFTER DELETE ON a BEGIN INSERT INTO log VALUES (OLD.k); END;"
                             "INSERT INTO a VALUES (1, 'x'); INSERT OR REPLACE INTO a VALUES (1, 'y');"));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM log;"), 0);
}

TEST(SQLiteDatabase, CloseTwiceAndFinalizeTwiceDoNothing) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    SQLiteQuery* q = db.queryWithSQL("SELECT 1;");
    ASSERT_NE(q, nullptr);
    q->doFinalize();
    q->doFinalize();
    EXPECT_TRUE(q->isFinalized());
    db.finalizeQuery(q);
    db.finalizeQuery(nullptr);
    // This statement is deliberately left unfinalized: close() below must succeed all the same.
    ASSERT_NE(db.queryWithSQL("SELECT 2;"), nullptr);
    EXPECT_TRUE(db.close());
    EXPECT_TRUE(db.close());
    // After closing, calls report failure through their results, false here and a null pointer
    // below.
    EXPECT_FALSE(db.execQuery("SELECT 1;"));
    EXPECT_EQ(db.queryWithSQL("SELECT 1;"), nullptr);
}

TEST(SQLiteDatabase, BadSQLFailsWithoutThrowing) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    EXPECT_FALSE(db.execQuery("SELEKT nonsense;"));
    EXPECT_EQ(db.queryWithSQL("SELECT * FROM nowhere;"), nullptr);
    EXPECT_FALSE(db.numberListQuery("SELECT * FROM nowhere;").has_value());
}

TEST(SQLiteDatabase, ListQueries) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(
        db.execQuery("CREATE TABLE e (a); CREATE TABLE n (a, b, s);"
                     "INSERT INTO n VALUES (5000000000, NULL, 'x'); INSERT INTO n VALUES (-3, 7, NULL);"));
    // MAX over an empty table still yields one row, holding NULL. The list therefore has one
    // entry, and the NULL reads as 0.
    auto empty = db.numberListQuery("SELECT MAX(rowid) FROM e;");
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_EQ((*empty)[0], SQLiteDatabase::NumberRow{0});

    // 5000000000 does not fit in 32 bits, so this also checks that numbers keep their full width.
    // The NULL in b again becomes 0.
    auto pairs = db.numberListQuery("SELECT a, b FROM n ORDER BY rowid;");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<SQLiteDatabase::NumberRow>{{5000000000LL, 0}, {-3, 7}}));

    // A NULL string becomes an empty one here, so a caller of the list query cannot tell the two
    // apart.
    auto strings = db.stringListQuery("SELECT s FROM n ORDER BY rowid;");
    ASSERT_TRUE(strings);
    EXPECT_EQ(*strings, (std::vector<SQLiteDatabase::StringRow>{{"x"}, {""}}));

    // The rows are NULL, 7, 7 and 2. The set merges the two sevens and leaves NULL out, where
    // numberListQuery would have given 0.
    auto indexes = db.indexSetQuery("SELECT b FROM n UNION ALL SELECT 7 UNION ALL SELECT 2;");
    ASSERT_TRUE(indexes);
    EXPECT_EQ(*indexes, (std::set<uint32_t>{2, 7}));
    // Column a holds 5000000000 and -3, neither of which fits a uint32_t, and the 7 in column b is
    // not picked up. The result is an empty set, not a missing one.
    auto wide = db.indexSetQuery("SELECT a, b FROM n;");
    ASSERT_TRUE(wide);
    EXPECT_TRUE(wide->empty());
}

// Called by SQLite once for each result row. The context is the int passed to execQuery, and
// returning anything but 0 would abort the query.
int countRows(void* context, int, char**, char**) {
    ++*static_cast<int*>(context);
    return 0;
}

TEST(SQLiteDatabase, ExecCallbackSeesEveryRowAndFormatBuildsSQL) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(db.execQuery("CREATE TABLE n (a);"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(db.execQueryWithFormat("INSERT INTO n VALUES (%lld);", 4000000000LL + i));
    // Counts the rows of the latest insert, not of all three, while the rowid shows that three
    // have landed.
    EXPECT_EQ(db.changeCount(), 1);
    EXPECT_EQ(db.lastInsertRowid(), 3);
    int rows = 0;
    ASSERT_TRUE(db.execQuery("SELECT a FROM n;", countRows, &rows));
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(scalar(db, "SELECT MAX(a) FROM n;"), 4000000002LL);
}

// Each quote is doubled whether or not it looks escaped already, so two become four. Escaping a
// text twice therefore changes it. A missing value stays missing instead of becoming an empty
// string.
TEST(SQLiteDatabase, EscapeQuotes) {
    EXPECT_EQ(SQLiteDatabase::escapeQuotes(std::nullopt), std::nullopt);
    EXPECT_EQ(SQLiteDatabase::escapeQuotes(std::string("plain")), "plain");
    EXPECT_EQ(SQLiteDatabase::escapeQuotes(std::string("it's")), "it''s");
    EXPECT_EQ(SQLiteDatabase::escapeQuotes(std::string("''")), "''''");
}

// Both values land and the reading side sees the same text.
struct StringCase {
    // Becomes the last part of the test's name, so it must be unique and hold only characters that
    // GoogleTest accepts there.
    const char* name;
    std::string stored;
    std::string readBack;
};

class SQLiteStrings : public testing::TestWithParam<StringCase> {};

TEST_P(SQLiteStrings, RoundTrip) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(db.execQuery("CREATE TABLE s (v TEXT);"));
    SQLiteQuery* insert = db.queryWithSQL("INSERT INTO s VALUES (?);");
    ASSERT_NE(insert, nullptr);
    // Arguments are counted from 0 here, unlike in SQLite's own interface, which starts at 1.
    // Being bound, the text is not parsed as SQL, so the quote case arrives as plain data.
    ASSERT_TRUE(insert->bindString(std::string_view(GetParam().stored), 0));
    ASSERT_TRUE(insert->exec());
    SQLiteQuery* select = db.queryWithSQL("SELECT v, typeof(v) FROM s;");
    ASSERT_EQ(select->step(), SQLiteQuery::kRow);
    EXPECT_EQ(select->columnStringValue(0), GetParam().readBack);
    EXPECT_EQ(select->columnStringValue(1), "text");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SQLiteStrings,
    testing::Values(StringCase{"ascii", "comp.lang.c++", "comp.lang.c++"},
                    StringCase{"latin1", "caf\xC3\xA9 \xC3\xBC", "caf\xC3\xA9 \xC3\xBC"},
                    // "Ã¼" must not come back as "ü".
                    StringCase{"latin1LooksLikeUtf8", "\xC3\x83\xC2\xBC", "\xC3\x83\xC2\xBC"},
                    StringCase{"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
                    StringCase{"quote", "it's ; DROP TABLE s; --", "it's ; DROP TABLE s; --"},
                    StringCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SQLiteQuery, RawBytesAreTextAndReadAsLatin1WhenNotUtf8) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(db.execQuery("CREATE TABLE s (v TEXT);"));
    SQLiteQuery* insert = db.queryWithSQL("INSERT INTO s VALUES (?);");
    // The explicit length carries the string past its zero byte. It takes ten bytes, up to the
    // "s". The byte E9 followed by "t" is not valid UTF-8, which forces the Latin-1 reading below.
    const std::string raw("<\xE9t\xE9\x00x@host>", 10);
    ASSERT_TRUE(insert->bindData(raw, 0));
    ASSERT_TRUE(insert->exec());
    // Binding again right after exec() works without a reset in between, so exec() must leave the
    // statement ready for new values. A missing string is stored as NULL.
    ASSERT_TRUE(insert->bindString(std::nullopt, 0));
    ASSERT_TRUE(insert->exec());
    SQLiteQuery* select = db.queryWithSQL("SELECT v, typeof(v) FROM s ORDER BY rowid;");
    ASSERT_EQ(select->step(), SQLiteQuery::kRow);
    EXPECT_EQ(select->columnStringValue(1), "text");
    EXPECT_EQ(select->columnDataValue(0), raw);
    // Each of the two E9 bytes becomes the pair C3 A9, so ten bytes turn into twelve.
    // columnDataValue above gives the stored bytes unchanged.
    EXPECT_EQ(select->columnStringValue(0), std::string("<\xC3\xA9t\xC3\xA9\x00x@host>", 12));
    ASSERT_EQ(select->step(), SQLiteQuery::kRow);
    EXPECT_EQ(select->columnStringValue(0), std::nullopt);
    EXPECT_EQ(select->columnDataValue(0), std::nullopt);
    EXPECT_EQ(select->step(), SQLiteQuery::kDone);
}

TEST(SQLiteQuery, BooleansAndNumbers) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(db.execQuery("CREATE TABLE b (v);"));
    SQLiteQuery* insert = db.queryWithSQL("INSERT INTO b VALUES (?);");
    // False is stored as NULL and true as 1, as the first two expected rows show. A query that
    // looks for v = 0 would therefore miss a false written this way.
    ASSERT_TRUE(insert->bindBool(false, 0));
    ASSERT_TRUE(insert->exec());
    ASSERT_TRUE(insert->bindBool(true, 0));
    ASSERT_TRUE(insert->exec());
    for (int64_t v : {0LL, -1LL, 5LL, 9000000000LL}) {
        ASSERT_TRUE(insert->bindLongLong(v, 0));
        ASSERT_TRUE(insert->exec());
    }
    ASSERT_FALSE(insert->bindInt(1, 5)); // no such argument
    EXPECT_TRUE(insert->bindDouble(2.5, 0));
    EXPECT_TRUE(insert->exec());

    SQLiteQuery* select = db.queryWithSQL("SELECT v FROM b ORDER BY rowid;");
    struct Expect {
        bool isNull;
        bool boolValue;
        int64_t value;
    };
    // In the order of the inserts: false, true, 0, -1, 5, 9000000000. As a bool a number is true
    // when above zero, so -1 reads as false. The seventh row, 2.5, is read after the loop.
    const Expect expected[] = {{true, false, 0},   {false, true, 1}, {false, false, 0},
                               {false, false, -1}, {false, true, 5}, {false, true, 9000000000LL}};
    for (const auto& e : expected) {
        ASSERT_EQ(select->step(), SQLiteQuery::kRow);
        EXPECT_EQ(select->columnIsNull(0), e.isNull);
        EXPECT_EQ(select->columnBoolValue(0), e.boolValue);
        EXPECT_EQ(select->columnLongLongValue(0), e.value);
    }
    ASSERT_EQ(select->step(), SQLiteQuery::kRow);
    EXPECT_DOUBLE_EQ(select->columnDoubleValue(0), 2.5);
    EXPECT_EQ(select->step(), SQLiteQuery::kDone);
}

TEST(SQLiteQuery, SingleValueShortcutsReset) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    ASSERT_TRUE(db.execQuery("CREATE TABLE m (id INTEGER PRIMARY KEY, body TEXT, n INT);"
                             "INSERT INTO m VALUES (1, 'one', 11); INSERT INTO m VALUES (2, 'two', 22);"));
    SQLiteQuery* body = db.queryWithSQL("SELECT body FROM m WHERE id = ?;");
    SQLiteQuery* number = db.queryWithSQL("SELECT n FROM m WHERE id = ?;");
    // The same statement is asked three times with no reset between, so each shortcut has to bind,
    // step and reset by itself.
    EXPECT_EQ(body->dataResultWithInt(2), "two");
    EXPECT_EQ(body->dataResultWithInt(1), "one");
    EXPECT_EQ(body->dataResultWithInt(3), std::nullopt);
    EXPECT_EQ(number->intResultWithInt(2), 22);
    // A missing row reads as 0, the same as a stored 0. The data shortcut above returns no value
    // instead.
    EXPECT_EQ(number->intResultWithInt(9), 0);
}

TEST(SQLSelect, BuildsStatementText) {
    auto select = SQLSelect::select();
    select.addColumn("A.rowid");
    select.addTable("messages A");
    select.addTable("threads B");
    select.addWhereClause("A.thread = B.rowid");
    // Clauses are joined with AND just as given, without added parentheses. One that contains OR
    // must bring its own, or AND would bind tighter and change its meaning.
    select.addWhereClause("(A.read IS NULL OR A.flag = 1)");
    select.addOrderClause("A.date", true);
    EXPECT_EQ(select.sql(), "SELECT A.rowid FROM messages A, threads B WHERE A.thread = B.rowid AND "
                            "(A.read IS NULL OR A.flag = 1) ORDER BY A.date ASC");

    auto joined = SQLSelect::select();
    joined.addColumns({"a", "b"});
    joined.addTable("t");
    joined.addLeftJoin("u", std::string("u.k = t.k"));
    joined.addGrouping("a");
    // Order clauses keep the order in which they were added, so b sorts before a. The flag false
    // gives DESC and true gives ASC.
    joined.addOrderClause("b", false);
    joined.addOrderClause("a", true);
    EXPECT_EQ(joined.sql(), "SELECT a, b FROM t LEFT JOIN u ON u.k = t.k GROUP BY a ORDER BY b DESC, a ASC");
}

// A second connection that wants to write waits for the first one's
// exclusive transaction and then lands its write too.
TEST(SQLiteDatabase, SecondWriterWaitsAndBothWritesLand) {
    nbtest::TestFolder folder;
    const std::string file = folder.file("w.db");
    SQLiteDatabase first;
    ASSERT_TRUE(first.initWithFile(file));
    ASSERT_TRUE(first.execQuery("CREATE TABLE w (who TEXT);"));

    first.beginTransaction();
    ASSERT_TRUE(first.execQuery("INSERT INTO w VALUES ('first');"));

    std::atomic<bool> secondDone{false};
    // Needs no atomic: the thread writes it, and the test reads it only after join().
    std::chrono::steady_clock::duration waited{};
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        SQLiteDatabase second;
        ASSERT_TRUE(second.initWithFile(file));
        second.beginTransaction();
        SQLiteQuery* insert = second.queryWithSQL("INSERT INTO w VALUES (?);");
        ASSERT_NE(insert, nullptr);
        insert->bindString(std::string_view("second"), 0);
        EXPECT_TRUE(insert->exec());
        second.finalizeQuery(insert);
        second.endTransaction();
        waited = std::chrono::steady_clock::now() - start;
        secondDone = true;
    });
    // Sleeps 350 ms but asks below for a wait of just 250 ms, which leaves 100 ms for the thread
    // to start.
    std::this_thread::sleep_for(350ms);
    EXPECT_FALSE(secondDone.load());
    first.endTransaction();
    writer.join();
    EXPECT_GE(waited, 250ms);
    auto rows = first.stringListQuery("SELECT who FROM w ORDER BY rowid;");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<SQLiteDatabase::StringRow>{{"first"}, {"second"}}));
}

// A reader started while a writer holds the lock returns once it commits.
TEST(SQLiteDatabase, StepWaitsForExclusiveTransaction) {
    nbtest::TestFolder folder;
    const std::string file = folder.file("r.db");
    SQLiteDatabase writer;
    ASSERT_TRUE(writer.initWithFile(file));
    ASSERT_TRUE(writer.execQuery("CREATE TABLE r (v); INSERT INTO r VALUES (1);"));
    writer.beginTransaction();
    ASSERT_TRUE(writer.execQuery("INSERT INTO r VALUES (2);"));
    // A count cannot be -1, so this value means that the reader has no answer yet. The final 2
    // shows that it waited for the commit instead of reading the old single row.
    std::atomic<int64_t> seen{-1};
    std::thread reader([&] {
        SQLiteDatabase db;
        ASSERT_TRUE(db.initWithFile(file));
        seen = scalar(db, "SELECT COUNT(*) FROM r;");
    });
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(seen.load(), -1);
    writer.endTransaction();
    reader.join();
    EXPECT_EQ(seen.load(), 2);
}

// A connection that has not read the schema yet waits in prepare as well,
// instead of failing while another connection writes.
TEST(SQLiteDatabase, PrepareWaitsForExclusiveTransaction) {
    nbtest::TestFolder folder;
    const std::string file = folder.file("p.db");
    SQLiteDatabase writer;
    ASSERT_TRUE(writer.initWithFile(file));
    ASSERT_TRUE(writer.execQuery("CREATE TABLE p (v); INSERT INTO p VALUES (1);"));
    writer.beginTransaction();
    ASSERT_TRUE(writer.execQuery("INSERT INTO p VALUES (2);"));
    std::atomic<bool> prepared{false};
    std::thread reader([&] {
        SQLiteDatabase db;
        ASSERT_TRUE(db.initWithFile(file));
        SQLiteQuery* q = db.queryWithSQL("SELECT COUNT(*) FROM p;");
        ASSERT_NE(q, nullptr);
        // Set between preparing and stepping. As long as it is false, the reader has not got past
        // queryWithSQL, so the wait is not the one in step().
        prepared = true;
        ASSERT_EQ(q->step(), SQLiteQuery::kRow);
        EXPECT_EQ(q->columnIntValue(0), 2);
    });
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(prepared.load());
    writer.endTransaction();
    reader.join();
    EXPECT_TRUE(prepared.load());
}

TEST(SQLiteDatabase, ReadOnlyOpenReadsButDoesNotWrite) {
    nbtest::TestFolder folder;
    {
        SQLiteDatabase db;
        ASSERT_TRUE(db.initWithFile(folder.file("ro.db")));
        ASSERT_TRUE(db.execQuery("CREATE TABLE r (v); INSERT INTO r VALUES (7);"));
    }
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(folder.file("ro.db"), true));
    EXPECT_FALSE(db.isNewDatabase());
    EXPECT_EQ(scalar(db, "SELECT v FROM r;"), 7);
    // The refused write shows up as a false result, while the query above reads normally.
    EXPECT_FALSE(db.execQuery("INSERT INTO r VALUES (8);"));
}

// Counts x up to three billion, and no x is below 0. The single result row comes only after the
// whole recursion, so step() stays busy long enough to be interrupted.
const char* kLongQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000000) "
    "SELECT COUNT(*) FROM c WHERE x < 0;";

TEST(SQLiteDatabase, CancelInterruptsLongQuery) {
    SQLiteDatabase db;
    ASSERT_TRUE(db.initWithFile(std::nullopt));
    SQLiteQuery* query = db.queryWithSQL(kLongQuery);
    ASSERT_NE(query, nullptr);
    std::atomic<bool> finished{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        // The interrupt only hits a running statement: repeat until it did.
        while (!finished.load()) {
            db.cancel();
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int rc = query->step();
    // Must be set before join(), since the canceller loops until it sees this flag.
    finished = true;
    canceller.join();
    EXPECT_EQ(rc, SQLiteQuery::kInterrupt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // shouldCancel() only looks at the flag, while isCancelled() also clears it: true, true, true,
    // then false. One clearing covers all the repeated cancels, and the canceller has been joined,
    // so nothing sets the flag again.
    EXPECT_TRUE(db.shouldCancel());
    EXPECT_TRUE(db.shouldCancel());
    EXPECT_TRUE(db.isCancelled());
    EXPECT_FALSE(db.isCancelled());
    EXPECT_FALSE(db.shouldCancel());
    // The connection stays usable.
    query->reset();
    db.finalizeQuery(query);
    EXPECT_TRUE(db.execQuery("CREATE TABLE after (x);"));
}

// Waiting for another writer ends when the waiting connection is cancelled.
TEST(SQLiteDatabase, CancelEndsBusyWait) {
    nbtest::TestFolder folder;
    const std::string file = folder.file("c.db");
    SQLiteDatabase holder;
    ASSERT_TRUE(holder.initWithFile(file));
    ASSERT_TRUE(holder.execQuery("CREATE TABLE c (v);"));
    SQLiteDatabase waiter;
    ASSERT_TRUE(waiter.initWithFile(file));
    // Prepared before the holder takes its lock. Otherwise the preparation itself could wait, and
    // the test would not reach the wait in step().
    SQLiteQuery* insert = waiter.queryWithSQL("INSERT INTO c VALUES (2);");
    ASSERT_NE(insert, nullptr);

    holder.beginTransaction();
    ASSERT_TRUE(holder.execQuery("INSERT INTO c VALUES (1);"));
    std::atomic<int> rc{-1};
    std::thread t([&] { rc = insert->step(); });
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(rc.load(), -1);
    // The holder still has its lock here and through the join, so the step can end only because of
    // the cancel.
    waiter.cancel();
    t.join();
    EXPECT_EQ(rc.load(), SQLiteQuery::kInterrupt);
    holder.endTransaction();
    EXPECT_TRUE(waiter.isCancelled());
    // Only the holder's row is there: the interrupted insert left nothing behind, even after the
    // lock was released.
    EXPECT_EQ(scalar(holder, "SELECT COUNT(*) FROM c;"), 1);
}

} // namespace
