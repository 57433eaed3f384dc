// SPDX-License-Identifier: MIT
#include "SQLiteQuery.h"

#include "SQLiteDatabase.h"

#include "Log.h"
#include "SQLiteText.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace {

// Wraps one prepared SQLite statement from compilation through binding, stepping and column reads
// to finalizing. SQL text is kept beside the statement, so that detach() and reattach() can move a
// query to another connection by compiling it again. Binding comes before step(), column reads
// need a current row, and reset() must come before binding again. A locked database is met by
// sleeping 100 ms and trying again, both when compiling and when stepping, until the lock goes or
// the query is cancelled.
constexpr auto kBusyRetryDelay = std::chrono::milliseconds(100);

} // namespace

// A statement that fails to compile is destroyed here, so a caller gets either a query that
// compiled or nullptr.
std::unique_ptr<SQLiteQuery> SQLiteQuery::queryWithDatabase(sqlite3* database, std::string_view sql,
                                                            const std::atomic<bool>* cancelFlag) {
    auto query = std::make_unique<SQLiteQuery>(database, cancelFlag);
    if (!query->setSQL(sql))
        return nullptr;
    return query;
}

SQLiteQuery::SQLiteQuery(sqlite3* database, const std::atomic<bool>* cancelFlag)
    : m_database(database), m_cancelFlag(cancelFlag) {}

SQLiteQuery::~SQLiteQuery() {
    doFinalize();
}

bool SQLiteQuery::setSQL(std::string_view sql) {
    if (m_sqlSet) {
        platform::conditionFailed("SQLiteQuery sql cannot be reset");
        m_vm.reset();
    }
    // The text is copied because the view may not outlive this call, and reattach() compiles from
    // it later.
    m_sql = std::string(sql);
    m_sqlSet = true;
    m_finalized = false;
    return prepare() == SQLITE_OK;
}

int SQLiteQuery::prepare() {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed explicitly and the tail pointer is null, so only the first statement in
    // the text is compiled. Text holding nothing but blanks or comments gives SQLITE_OK with a
    // null statement, which step() then answers with SQLITE_MISUSE.
    int rc = sqlite3_prepare_v2(m_database, m_sql.data(), static_cast<int>(m_sql.size()), &stmt, nullptr);
    // Reading the schema can find the file locked by another writer: wait as
    // step() does, so a busy database is never an error.
    while (rc == SQLITE_BUSY && !cancelled()) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        std::this_thread::sleep_for(kBusyRetryDelay);
        rc = sqlite3_prepare_v2(m_database, m_sql.data(), static_cast<int>(m_sql.size()), &stmt, nullptr);
    }
    if (rc != SQLITE_OK) {
        if (rc == SQLITE_INTERRUPT)
            platform::debugLogf("sqlite_compile interrupted");
        else
            platform::debugLogf("sqlite_compile error: %s\n%s", sqlite3_errmsg(m_database), m_sql.c_str());
        sqlite3_finalize(stmt);
        return rc;
    }
    m_vm.reset(stmt);
    return rc;
}

namespace {

// Turns a bind's result code into a bool and logs failures. Callers pass 0-based arguments while
// SQLite counts parameters from 1, hence the arg + 1 in the binders: argument 0 is the first "?".
bool checkBind(sqlite3* db, int rc) {
    if (rc == SQLITE_OK)
        return true;
    platform::debugLogf("SQLiteQuery bind error: %s", sqlite3_errmsg(db));
    return false;
}

} // namespace

bool SQLiteQuery::bindNullToArg(int arg) {
    return checkBind(m_database, sqlite3_bind_null(m_vm.get(), arg + 1));
}

bool SQLiteQuery::bindInt(int32_t value, int arg) {
    return checkBind(m_database, sqlite3_bind_int(m_vm.get(), arg + 1, value));
}

bool SQLiteQuery::bindLongLong(int64_t value, int arg) {
    return checkBind(m_database, sqlite3_bind_int64(m_vm.get(), arg + 1, value));
}

bool SQLiteQuery::bindDouble(double value, int arg) {
    return checkBind(m_database, sqlite3_bind_double(m_vm.get(), arg + 1, value));
}

bool SQLiteQuery::bindBool(bool value, int arg) {
    // NO is NULL, never 0: readers test IFNULL(column, 0).
    return value ? bindInt(1, arg) : bindNullToArg(arg);
}

// The length -1 makes SQLite stop at the first NUL, so bytes that may contain one belong in
// bindData(). A null pointer binds NULL.
bool SQLiteQuery::bindText(const char* text, int arg) {
    return checkBind(m_database, sqlite3_bind_text(m_vm.get(), arg + 1, text, -1, SQLITE_TRANSIENT));
}

// Binds bytes as text, not as a blob, with their explicit length. SQLITE_TRANSIENT makes SQLite
// take its own copy, so the caller may free the bytes at once.
bool SQLiteQuery::bindData(std::string_view bytes, int arg) {
    // A null pointer would bind NULL: empty data is the empty text.
    const char* data = bytes.data() != nullptr ? bytes.data() : "";
    return checkBind(m_database, sqlite3_bind_text(m_vm.get(), arg + 1, data, static_cast<int>(bytes.size()),
                                                   SQLITE_TRANSIENT));
}

// Like bindData() but without the copy: the caller's bytes must stay alive and unchanged until the
// argument is bound again or the statement is finalized.
bool SQLiteQuery::bindDataInPlace(std::string_view bytes, int arg) {
    const char* data = bytes.data() != nullptr ? bytes.data() : "";
    return checkBind(m_database, sqlite3_bind_text(m_vm.get(), arg + 1, data, static_cast<int>(bytes.size()),
                                                   SQLITE_STATIC));
}

// Keeps absent and empty apart: nullopt is stored as NULL, an empty view as the empty text.
bool SQLiteQuery::bindString(const std::optional<std::string_view>& text, int arg) {
    if (!text)
        return bindNullToArg(arg);
    return bindData(*text, arg);
}

// Hands the value over with its SQLite type, without converting it. The source query must be on a
// row.
bool SQLiteQuery::bindColumnValue(const SQLiteQuery& from, int column, int arg) {
    return checkBind(m_database,
                     sqlite3_bind_value(m_vm.get(), arg + 1, sqlite3_column_value(from.m_vm.get(), column)));
}

int SQLiteQuery::columnType(int column) const {
    return sqlite3_column_type(m_vm.get(), column);
}

// The view points into SQLite's memory and ends with the next step, reset or finalize, or a type
// conversion of the column. NULL and empty values both give an empty view.
std::string_view SQLiteQuery::columnBytes(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_vm.get(), column));
    const int length = sqlite3_column_bytes(m_vm.get(), column);
    return bytes != nullptr && length > 0 ? std::string_view(bytes, size_t(length)) : std::string_view();
}

int SQLiteQuery::columnCount() const {
    return sqlite3_column_count(m_vm.get());
}

bool SQLiteQuery::columnIsNull(int column) const {
    return sqlite3_column_type(m_vm.get(), column) == SQLITE_NULL;
}

int32_t SQLiteQuery::columnIntValue(int column) const {
    return sqlite3_column_int(m_vm.get(), column);
}

int64_t SQLiteQuery::columnLongLongValue(int column) const {
    return sqlite3_column_int64(m_vm.get(), column);
}

double SQLiteQuery::columnDoubleValue(int column) const {
    return sqlite3_column_double(m_vm.get(), column);
}

// NULL, 0 and negative numbers read as false, which matches bindBool() storing false as NULL.
bool SQLiteQuery::columnBoolValue(int column) const {
    return !columnIsNull(column) && sqlite3_column_int64(m_vm.get(), column) > 0;
}

const char* SQLiteQuery::columnTextValue(int column) const {
    return reinterpret_cast<const char*>(sqlite3_column_text(m_vm.get(), column));
}

std::optional<std::string> SQLiteQuery::columnStringValue(int column) const {
    if (columnIsNull(column))
        return std::nullopt;
    const char* text = columnTextValue(column);
    if (text == nullptr)
        return std::string("(null)");
    // The byte count is asked for after the text was fetched, since fetching may convert the value
    // and change its length.
    return store::decodeStoredText(
        std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(m_vm.get(), column))));
}

// Returns the stored bytes undecoded, unlike columnStringValue(), and copies them so that they
// outlive the row.
std::optional<std::string> SQLiteQuery::columnDataValue(int column) const {
    if (columnIsNull(column))
        return std::nullopt;
    const char* text = columnTextValue(column);
    if (text == nullptr)
        return std::string();
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_vm.get(), column)));
}

int SQLiteQuery::stepWaitingWhileBusy() {
    int rc = sqlite3_step(m_vm.get());
    while (rc == SQLITE_BUSY) {
        // A cancelled owner must not wait forever for another writer.
        if (cancelled()) {
            sqlite3_reset(m_vm.get());
            return SQLITE_INTERRUPT;
        }
        platform::debugLogf("database busy");
        std::this_thread::sleep_for(kBusyRetryDelay);
        rc = sqlite3_step(m_vm.get());
    }
    return rc;
}

int SQLiteQuery::step() {
    if (!m_vm)
        return SQLITE_MISUSE;
    int rc = stepWaitingWhileBusy();
    if (rc == SQLITE_ERROR) {
        // A reset clears a stale error (such as a changed schema); one more try.
        if (sqlite3_reset(m_vm.get()) == SQLITE_OK)
            rc = stepWaitingWhileBusy();
    }
    if (rc == SQLITE_INTERRUPT)
        platform::debugLogf("SQLiteQuery step: interrupted");
    else if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        platform::debugLogf("SQLiteQuery step error: %s\n", sqlite3_errmsg(m_database));
    // This statement is made anew on a fresh file by the owner; the step
    // that found the damage still fails.
    if (m_owner && SQLiteDatabase::isDamage(rc))
        m_owner->damageFound();
    // The code was saved before damageFound() could replace the statement, so the caller still
    // sees the failure.
    return rc;
}

// For statements whose rows don't matter: a first row counts as success and any further ones are
// dropped by the reset, which also lets the statement run again.
bool SQLiteQuery::exec() {
    const int rc = step();
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return reset();
    platform::debugLogf("sqlite_step error! (%i)", rc);
    reset();
    return false;
}

// Bound values survive a reset. sqlite3_reset repeats the error of the last failed step, so false
// can mean that the earlier run failed.
bool SQLiteQuery::reset() {
    if (!m_vm)
        return false;
    if (sqlite3_reset(m_vm.get()) != SQLITE_OK) {
        platform::debugLogf("resetQuery error: %s\n", sqlite3_errmsg(m_database));
        return false;
    }
    return true;
}

void SQLiteQuery::doFinalize() {
    if (m_finalized)
        return;
    m_finalized = true;
    if (!m_vm)
        return;
    // Released from the smart pointer and finalized by hand because its deleter would discard the
    // result code logged below.
    const int rc = sqlite3_finalize(m_vm.release());
    if (rc != SQLITE_OK && rc != SQLITE_INTERRUPT)
        platform::debugLogf("sqlite3_finalize returned %i: %s\nsql = %s", rc, sqlite3_errmsg(m_database),
                            m_sql.c_str());
}

// Unlike doFinalize() this leaves m_finalized alone, so reattach() can still compile the kept
// text.
void SQLiteQuery::detach() {
    if (m_vm)
        sqlite3_finalize(m_vm.release());
}

// Values bound earlier are lost with the old statement. If compiling fails, m_vm stays null and
// step() answers SQLITE_MISUSE; a null database just detaches.
void SQLiteQuery::reattach(sqlite3* database) {
    detach();
    m_database = database;
    if (m_sqlSet && !m_finalized && m_database)
        prepare();
}

// Binds the first argument, reads the first column of the first row and resets for the next call.
// A missing row, a NULL column and a failed step all give nullopt.
std::optional<std::string> SQLiteQuery::dataResultWithInt(int32_t value) {
    bindInt(value, 0);
    std::optional<std::string> result;
    if (step() == SQLITE_ROW)
        result = columnDataValue(0);
    reset();
    return result;
}

// Answers 0 for a missing row, a NULL or a failed step too, so a stored 0 can't be told from
// these.
int32_t SQLiteQuery::intResultWithInt(int32_t value) {
    bindInt(value, 0);
    int32_t result = 0;
    if (step() == SQLITE_ROW)
        result = columnIntValue(0);
    reset();
    return result;
}
