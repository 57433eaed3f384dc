// SPDX-License-Identifier: MIT
// A prepared statement of one SQLite connection. Used by the thread that uses
// its database; usually created by SQLiteDatabase::queryWithSQL, which owns it
// until finalizeQuery() or close().
//
// Indexes are 0-based (the binders add 1 for SQLite). Binders copy their
// value and answer false, logged with SQLite's message, when SQLite refuses
// it; the statement stays usable. Booleans are written as 1 or NULL (never 0)
// and read as true only for a non-NULL value above 0.
//
// step() waits out a busy database (100 ms between tries, without limit,
// unless the database was cancelled), retries once after a reset when SQLite
// reports a plain error, and answers SQLite's code: kRow, kDone, kInterrupt
// (cancelled) or another error.
#pragma once

#include "SQLiteHandles.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SQLiteDatabase;

class SQLiteQuery {
public:
    static constexpr int kOk = 0;
    static constexpr int kError = 1;
    static constexpr int kBusy = 5;
    static constexpr int kInterrupt = 9;
    static constexpr int kRow = 100;
    static constexpr int kDone = 101;

    // A query prepared on the connection, or nullptr when preparation failed.
    // cancelFlag, when given, ends busy waits once it is raised.
    static std::unique_ptr<SQLiteQuery> queryWithDatabase(sqlite3* database, std::string_view sql,
                                                          const std::atomic<bool>* cancelFlag = nullptr);

    explicit SQLiteQuery(sqlite3* database, const std::atomic<bool>* cancelFlag = nullptr);
    ~SQLiteQuery();
    SQLiteQuery(const SQLiteQuery&) = delete;
    SQLiteQuery& operator=(const SQLiteQuery&) = delete;

    // Stores the text and prepares it; true when prepared. A second call logs
    // a failed expectation and goes on with the new text.
    bool setSQL(std::string_view sql);
    // sqlite3_prepare_v2 of the stored text; SQLite's result code.
    int prepare();
    const std::string& sql() const { return m_sql; }

    bool bindNullToArg(int arg);
    bool bindInt(int32_t value, int arg);
    bool bindLongLong(int64_t value, int arg);
    bool bindDouble(double value, int arg);
    bool bindBool(bool value, int arg);
    // A NUL-terminated byte string as TEXT.
    bool bindText(const char* text, int arg);
    // Raw bytes as TEXT of that length (Message-IDs: never blobs).
    bool bindData(std::string_view bytes, int arg);
    // The same without SQLite's own copy: the bytes must stay where they are
    // until the statement has been stepped and reset.
    bool bindDataInPlace(std::string_view bytes, int arg);
    // nullopt as NULL, else the UTF-8 text.
    bool bindString(const std::optional<std::string_view>& text, int arg);
    // A copy of a column of the row `from` stands on, with its type as stored.
    bool bindColumnValue(const SQLiteQuery& from, int column, int arg);

    int columnCount() const;
    bool columnIsNull(int column) const;
    int32_t columnIntValue(int column) const;
    int64_t columnLongLongValue(int column) const;
    double columnDoubleValue(int column) const;
    bool columnBoolValue(int column) const;
    // The raw bytes, valid until the next step, reset or finalize; may be null.
    const char* columnTextValue(int column) const;
    // nullopt for NULL; UTF-8 text, or the bytes read as Latin-1 when they are
    // not valid UTF-8.
    std::optional<std::string> columnStringValue(int column) const;
    // nullopt for NULL; else the column's bytes.
    std::optional<std::string> columnDataValue(int column) const;
    // SQLite's storage class of the column (SQLITE_INTEGER ... SQLITE_NULL).
    int columnType(int column) const;
    // The column's bytes without a copy, valid as columnTextValue's.
    std::string_view columnBytes(int column) const;

    int step();
    // One step; true (the reset's result) when it gave a row or the end.
    bool exec();
    // Bound values stay bound.
    bool reset();
    // Finalizes once; later calls do nothing.
    void doFinalize();

    // The connection told when a step finds its file damaged.
    void setOwner(SQLiteDatabase* owner) { m_owner = owner; }
    // Drops the statement, keeping its text, before its connection closes.
    void detach();
    // Prepares the kept text on another connection (bound values are lost).
    void reattach(sqlite3* database);
    bool isFinalized() const { return m_finalized; }

    // For statements with one integer argument: binds it as argument 0, steps
    // once, reads column 0 of the row if one came, and resets.
    std::optional<std::string> dataResultWithInt(int32_t value);
    int32_t intResultWithInt(int32_t value);

private:
    int stepWaitingWhileBusy();
    bool cancelled() const { return m_cancelFlag != nullptr && m_cancelFlag->load(); }

    sqlite3* m_database;
    store::SQLiteStatementPtr m_vm;
    std::string m_sql;
    bool m_sqlSet = false;
    bool m_finalized = false;
    const std::atomic<bool>* m_cancelFlag;
    SQLiteDatabase* m_owner = nullptr;
};
