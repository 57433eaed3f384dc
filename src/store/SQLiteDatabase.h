// SPDX-License-Identifier: MIT
// One SQLite connection and the base class of every store (application,
// header, query and transfer databases).
//
// Threads: an object and its queries are used by one thread at a time (SQLite
// runs in multi-thread mode, connections are opened NOMUTEX). Only cancel(),
// shouldCancel() and isCancelled() may be called from another thread.
//
// Opening (initWithFile):
//   1. Under a lock shared by all objects of the same dynamic class opening
//      the same file, the file is opened (created when missing:
//      isNewDatabase() is then true).
//   2. For a file that existed, validateDatabase() is asked; false deletes the
//      file and opens it anew (isNewDatabase() true). A newer schema than the
//      code knows is the usual reason to answer false. A file SQLite cannot
//      read at all (not a database, or damaged) is not deleted but renamed to
//      "<file>.corrupt-<UTC time>" for the user, and the kept-aside handler
//      is told. A readable file that another connection of this process has
//      open is never deleted: that connection built or accepted it, and would
//      go on writing into the deleted file; it is opened as it is.
//   3. "PRAGMA recursive_triggers = OFF;" (REPLACE must not fire delete
//      triggers), then finishLoading(), still under the class lock so that no
//      other connection validates a file while it is being built or upgraded;
//      then, outside the lock, "PRAGMA synchronous = OFF;".
//   Damage SQLite notices only later, in a statement that reaches a broken
//   page, is handled the same way (damageFound()): the file is renamed aside
//   and reported, and the connection goes on with a fresh file, built by
//   finishLoading(); its statements are prepared again on it. The statement
//   that found the damage fails. A connection of another object still on the
//   renamed file moves to the fresh one when it finds the damage itself.
//   By convention finishLoading() calls the store's buildDatabase() for a new
//   file and upgradeDatabase() otherwise, inside beginTransaction() /
//   endTransaction(), then sets its per-connection pragmas. The lock is
//   recursive, so finishLoading() may open another connection to its file.
//   initWithFile is separate from the constructor because the hooks are
//   virtual; a subclass offers a factory that constructs, calls initWithFile
//   and hands out nullptr when it fails.
//
// Busy: every statement that finds the database locked sleeps 100 ms and tries
// again without limit (exec, prepare, step, begin, commit), so a busy database
// is never an error here; while the cancel flag is raised a wait ends at once
// with SQLiteQuery::kInterrupt. Writers
// bracket batches with beginTransaction() ("BEGIN EXCLUSIVE;": the write lock
// is taken at once, a second writer waits there) and endTransaction().
//
// Cancel: cancel() interrupts the running statement (sqlite3_interrupt: step
// answers SQLiteQuery::kInterrupt) and sets a flag that long row loops test
// with shouldCancel(); isCancelled() reads and clears it.
//
// Values: indexes of arguments and columns are 0-based. Strings are stored as
// UTF-8; text read back that is not valid UTF-8 (raw article bytes) is taken
// as Latin-1. Text from outside reaches SQL only as bound values: the
// formatted executor is for numbers and constant text.
//
// Failures are returned (false, nullptr, std::nullopt) and logged when
// "DebugLogging" is on; nothing throws.
#pragma once

#include "SQLiteHandles.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SQLiteQuery;

class SQLiteDatabase {
public:
    // sqlite3_exec's row callback: (context, column count, texts, names); 0 goes on.
    using ExecCallback = int (*)(void*, int, char**, char**);
    using NumberRow = std::vector<int64_t>;
    using StringRow = std::vector<std::string>;

    SQLiteDatabase();
    virtual ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Opens the file at path, or an in-memory database when path is empty
    // (never validated, isNewDatabase() false). Read-only opens never create.
    // Call once; false leaves the object closed.
    bool initWithFile(const std::optional<std::string>& path, bool readonly = false);

    // Finalizes every query of this connection and closes it; true when the
    // close succeeded or nothing was open. Queries must not be used after it.
    bool close();
    bool isOpen() const { return m_database != nullptr; }

    bool isNewDatabase() const { return m_newDatabase; }
    const std::optional<std::string>& path() const { return m_path; }

    // Runs one or more statements; true on success. Busy: retried every 100 ms.
    bool execQuery(std::string_view sql, ExecCallback callback = nullptr, void* data = nullptr);
    // printf-style: for numbers and constant text only, never outside text.
    bool execQueryWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // "BEGIN EXCLUSIVE;" and "COMMIT;". Failures other than busy are logged only.
    void beginTransaction();
    void endTransaction();

    // One entry per result row, one value per column; nullopt when the
    // statement failed. NULL reads as 0 (numbers) or the empty text (strings).
    std::optional<std::vector<NumberRow>> numberListQuery(std::string_view sql);
    std::optional<std::vector<StringRow>> stringListQuery(std::string_view sql);
    // The non-NULL values of a one-column result (as 32-bit row ids); a result
    // of several columns gives an empty set and a log line.
    std::optional<std::set<uint32_t>> indexSetQuery(std::string_view sql);

    // A statement prepared on this connection and owned by it until
    // finalizeQuery() or close(); nullptr when preparation failed.
    SQLiteQuery* queryWithSQL(std::string_view sql);
    // Finalizes and destroys the query; nullptr is ignored.
    void finalizeQuery(SQLiteQuery* query);

    int changeCount() const;
    int64_t lastInsertRowid() const;

    // Doubles every "'"; nullopt stays nullopt.
    static std::optional<std::string> escapeQuotes(const std::optional<std::string>& text);

    // Any thread. Interrupts the running statement and raises the cancel flag.
    void cancel();
    // The flag, unchanged.
    bool shouldCancel() const { return m_cancelFlag.load(); }
    // The flag, cleared.
    bool isCancelled() { return m_cancelFlag.exchange(false); }

    // Told, on the opening thread, of every unreadable file renamed aside.
    using KeptAsideHandler = std::function<void(const std::string& path, const std::string& keptAs)>;
    static void setKeptAsideHandler(KeptAsideHandler handler);

    // The connection, for code of the store that needs SQLite directly.
    sqlite3* handle() const { return m_database.get(); }

    // True for SQLite's codes of a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB).
    static bool isDamage(int code);
    // A statement of this connection found its file damaged: keep the file
    // aside, tell the kept-aside handler and go on with a fresh file.
    void damageFound();

protected:
    // Called with the connection open, only for a file that existed before
    // the open; false deletes and recreates the file. Runs under the class lock.
    virtual bool validateDatabase() { return true; }
    // Called once after every successful open, under the class lock.
    virtual void finishLoading() {}
    // Called when a damaged file was left for a fresh one under the same
    // path, before finishLoading() builds it; for state kept about the old file.
    virtual void fileWasReplaced() {}
    // Called once beginTransaction() holds the write lock.
    virtual void transactionBegun() {}
    // For validateDatabase(): true when the file has tables and its version
    // table (one row, column "version") holds at most maxVersion; an empty
    // file, a missing table or a newer program's file is rebuilt.
    bool hasSchemaVersionAtMost(std::string_view versionTable, int64_t maxVersion);
    // True while another connection of this process has this one's file open.
    bool fileIsShared() const;
    // The lock openings of this file take: held, no connection of this class
    // opens, validates or replaces the file.
    std::unique_lock<std::recursive_mutex> holdOpening() { return std::unique_lock(classLock()); }

private:
    bool openConnection(bool readonly);
    bool isUnreadable();
    // Counts this connection among those of its file (by device and inode).
    void rememberFileIdentity();
    void forgetFileIdentity();
    bool stillOwnsFile() const;
    static void tellKeptAside(const std::string& path, const std::string& keptAs);
    std::recursive_mutex& classLock();

    std::optional<std::string> m_path;
    store::SQLiteConnectionPtr m_database;
    std::vector<std::unique_ptr<SQLiteQuery>> m_queries;
    bool m_newDatabase = false;
    bool m_replacing = false;
    // Device and inode of the file opened, to know it is still at m_path.
    std::pair<uint64_t, uint64_t> m_fileIdentity{0, 0};
    std::atomic<bool> m_cancelFlag{false};
    // Guards m_database against close() while another thread cancels.
    mutable std::mutex m_handleLock;
};
