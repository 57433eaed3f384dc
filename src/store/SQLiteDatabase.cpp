// SPDX-License-Identifier: MIT
#include "SQLiteDatabase.h"

#include "Log.h"
#include "UserDefaults.h"
#include "SQLiteQuery.h"
#include "SQLiteText.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <thread>
#include <typeindex>

namespace {

constexpr auto kBusyRetryDelay = std::chrono::milliseconds(100);

// Multi-thread mode must be chosen before SQLite initialises itself; each
// connection is NOMUTEX anyway, so a refusal (SQLite already in use) is harmless.
// Memory statistics are off: keeping them takes a global mutex on every
// allocation, which header loads on several threads make by the million.
void configureSQLiteOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_config(SQLITE_CONFIG_MULTITHREAD) != SQLITE_OK)
            platform::debugLogf("SQLite was initialised before it could be set to multi-thread mode");
        if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
            platform::debugLogf("SQLite was initialised before its memory statistics could be turned off");
        sqlite3_initialize();
    });
}

// sqlite3_exec, waiting out a busy database. Returns SQLite's code and its
// message (empty when none).
int execWaitingWhileBusy(sqlite3* db, const char* sql, SQLiteDatabase::ExecCallback callback, void* data,
                         const std::atomic<bool>& cancelFlag, std::string& message) {
    for (;;) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql, callback, data, &error);
        message = error != nullptr ? error : "";
        sqlite3_free(error);
        if (rc != SQLITE_BUSY)
            return rc;
        if (cancelFlag.load())
            return SQLITE_INTERRUPT;
        std::this_thread::sleep_for(kBusyRetryDelay);
    }
}

} // namespace

SQLiteDatabase::SQLiteDatabase() = default;

SQLiteDatabase::~SQLiteDatabase() {
    close();
}

std::recursive_mutex& SQLiteDatabase::classLock() {
    // One lock per concrete class and file. Keying by file too means a
    // connection that builds or upgrades one header database never waits for
    // another newsgroup's, and cannot deadlock against a writer of another file.
    static std::mutex registryLock;
    static std::map<std::pair<std::type_index, std::string>, std::unique_ptr<std::recursive_mutex>> locks;
    std::string file;
    if (m_path) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(*m_path, ec);
        file = ec ? *m_path : absolute.lexically_normal().string();
    }
    std::lock_guard<std::mutex> guard(registryLock);
    auto& lock = locks[{std::type_index(typeid(*this)), file}];
    if (!lock)
        lock = std::make_unique<std::recursive_mutex>();
    return *lock;
}

bool SQLiteDatabase::openConnection(bool readonly) {
    const int flags = readonly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
                               : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    const char* name = m_path ? m_path->c_str() : ":memory:";
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name, &db, flags, nullptr);
    // Owned even when opening failed: SQLite may hand out a handle to report the error.
    std::lock_guard<std::mutex> guard(m_handleLock);
    m_database.reset(db);
    return rc == SQLITE_OK;
}

namespace {

std::mutex g_keptAsideMutex;
SQLiteDatabase::KeptAsideHandler g_keptAsideHandler; // guarded by g_keptAsideMutex

} // namespace

void SQLiteDatabase::setKeptAsideHandler(KeptAsideHandler handler) {
    std::lock_guard lock(g_keptAsideMutex);
    g_keptAsideHandler = std::move(handler);
}

void SQLiteDatabase::tellKeptAside(const std::string& path, const std::string& keptAs) {
    KeptAsideHandler handler;
    {
        std::lock_guard lock(g_keptAsideMutex);
        handler = g_keptAsideHandler;
    }
    if (handler)
        handler(path, keptAs);
}

bool SQLiteDatabase::isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {

using FileIdentity = std::pair<uint64_t, uint64_t>;

std::mutex g_openFilesMutex;
std::map<FileIdentity, int> g_openFiles; // connections per file, guarded by g_openFilesMutex

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int connectionsTo(const FileIdentity& file) {
    std::lock_guard lock(g_openFilesMutex);
    const auto it = g_openFiles.find(file);
    return it == g_openFiles.end() ? 0 : it->second;
}

} // namespace

void SQLiteDatabase::rememberFileIdentity() {
    forgetFileIdentity();
    const std::optional<FileIdentity> file = m_path ? identityOf(*m_path) : std::nullopt;
    if (!file)
        return;
    m_fileIdentity = *file;
    std::lock_guard lock(g_openFilesMutex);
    ++g_openFiles[m_fileIdentity];
}

void SQLiteDatabase::forgetFileIdentity() {
    if (m_fileIdentity == FileIdentity{0, 0})
        return;
    {
        std::lock_guard lock(g_openFilesMutex);
        const auto it = g_openFiles.find(m_fileIdentity);
        if (it != g_openFiles.end() && --it->second <= 0)
            g_openFiles.erase(it);
    }
    m_fileIdentity = {0, 0};
}

bool SQLiteDatabase::fileIsShared() const {
    return m_fileIdentity != FileIdentity{0, 0} && connectionsTo(m_fileIdentity) > 1;
}

bool SQLiteDatabase::stillOwnsFile() const {
    struct stat st {};
    return m_path && ::stat(m_path->c_str(), &st) == 0 &&
           m_fileIdentity ==
               std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

void SQLiteDatabase::damageFound() {
    if (m_replacing || !m_path || !m_database)
        return;
    m_replacing = true;
    std::unique_lock<std::recursive_mutex> guard(classLock());
    const bool readonly = sqlite3_db_readonly(m_database.get(), "main") == 1;
    // The statements stay with their owners; only their handles go with the connection.
    for (auto& query : m_queries)
        query->detach();
    {
        store::SQLiteConnectionPtr db;
        {
            std::lock_guard<std::mutex> handle(m_handleLock);
            db = std::move(m_database);
        }
    }
    std::string keptAs;
    std::error_code ec;
    // Another connection may have found the damage first and left the file
    // already: then the fresh file at the path is this one's too.
    if (stillOwnsFile()) {
        keptAs = platform::corruptAsidePath(*m_path);
        if (::rename(m_path->c_str(), keptAs.c_str()) != 0)
            keptAs.clear();
        platform::logf("Database at %s is damaged; %s", m_path->c_str(),
                       keptAs.empty() ? "deleting it" : ("kept as " + keptAs).c_str());
        std::filesystem::remove(*m_path, ec);
        std::filesystem::remove(*m_path + "-journal", ec);
    }
    forgetFileIdentity();
    m_newDatabase = !std::filesystem::exists(*m_path, ec);
    if (openConnection(readonly)) {
        rememberFileIdentity();
        execQuery("PRAGMA recursive_triggers = OFF;");
        fileWasReplaced();
        finishLoading();
        execQuery("PRAGMA synchronous = OFF;");
    }
    for (auto& query : m_queries)
        query->reattach(m_database.get());
    guard.unlock();
    m_replacing = false;
    if (!keptAs.empty())
        tellKeptAside(*m_path, keptAs);
}

bool SQLiteDatabase::isUnreadable() {
    const int rc =
        sqlite3_exec(m_database.get(), "SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool SQLiteDatabase::initWithFile(const std::optional<std::string>& path, bool readonly) {
    configureSQLiteOnce();
    close(); // a second call starts over instead of leaking the first connection
    // Damage met while opening is the opening's to handle, below.
    struct Opening {
        bool& flag;
        ~Opening() { flag = false; }
    } opening{m_replacing};
    m_replacing = true;
    m_path = path;
    m_newDatabase = false;
    bool opened = false;
    // Held until finishLoading() has built or upgraded the file: a second
    // connection must never validate (and delete) a file another one is
    // still building.
    std::unique_lock<std::recursive_mutex> guard(classLock());
    {
        std::error_code ec;
        const bool existed = m_path && std::filesystem::exists(*m_path, ec);
        if (m_path && !existed)
            m_newDatabase = true;
        opened = openConnection(readonly);
        if (opened && m_path && existed && !validateDatabase()) {
            const bool unreadable = isUnreadable();
            const std::optional<FileIdentity> file = identityOf(*m_path);
            if (!unreadable && file && connectionsTo(*file) > 0) {
                // Another connection built or accepted this file and still
                // uses it: the verdict is wrong (the file may be mid-write),
                // and a new file would leave that connection writing into
                // the deleted one.
                platform::logf("Database at %s failed validation while in use; kept", m_path->c_str());
            } else {
                close();
                std::string keptAs;
                if (unreadable) {
                    // Never thrown away: what it held may still be saved by hand.
                    keptAs = platform::corruptAsidePath(*m_path);
                    if (::rename(m_path->c_str(), keptAs.c_str()) != 0)
                        keptAs.clear();
                    platform::logf("Database at %s could not be read; %s", m_path->c_str(),
                                   keptAs.empty() ? "deleting it" : ("kept as " + keptAs).c_str());
                } else {
                    platform::debugLogf("Database at %s failed validation: rebuilding it", m_path->c_str());
                }
                std::filesystem::remove(*m_path, ec);
                // The rollback journal of the discarded file must not be replayed
                // into the new one.
                std::filesystem::remove(*m_path + "-journal", ec);
                m_newDatabase = true;
                opened = openConnection(readonly);
                if (!keptAs.empty())
                    tellKeptAside(*m_path, keptAs);
            }
        }
    }
    if (!opened) {
        const char* message = m_database ? sqlite3_errmsg(m_database.get()) : "out of memory";
        if (m_path)
            platform::debugLogf("Can't open database at %s: %s\n", m_path->c_str(), message);
        else
            platform::debugLogf("Can't open in-memory database: %s\n", message);
        close();
        return false;
    }
    rememberFileIdentity();
    // Debian's SQLite may enable recursive triggers; REPLACE must not fire
    // delete triggers in any store.
    execQuery("PRAGMA recursive_triggers = OFF;");
    finishLoading();
    guard.unlock();
    execQuery("PRAGMA synchronous = OFF;");
    return true;
}

bool SQLiteDatabase::close() {
    for (auto& query : m_queries)
        query->doFinalize();
    m_queries.clear();
    store::SQLiteConnectionPtr db;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        db = std::move(m_database);
    }
    forgetFileIdentity();
    if (!db)
        return true;
    if (sqlite3_close(db.get()) == SQLITE_OK) {
        (void)db.release(); // closed already
        return true;
    }
    platform::debugLogf("Couldn't close database: %s", sqlite3_errmsg(db.get()));
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db.get(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db.get(), stmt))
        platform::debugLogf("unfinalized statement: %s", sqlite3_sql(stmt));
    // The handle is forgotten either way; its holder closes it with close_v2,
    // which frees it once the last statement someone still holds is finalized.
    return false;
}

bool SQLiteDatabase::execQuery(std::string_view sql, ExecCallback callback, void* data) {
    if (!m_database)
        return false;
    const std::string text(sql);
    std::string message;
    const int rc =
        execWaitingWhileBusy(m_database.get(), text.c_str(), callback, data, m_cancelFlag, message);
    if (rc == SQLITE_OK)
        return true;
    platform::debugLogf("sqlite_exec error (%i) in %s: %s", rc, text.c_str(), message.c_str());
    if (isDamage(rc))
        damageFound();
    return false;
}

bool SQLiteDatabase::execQueryWithFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string sql = platform::vformatString(format, args);
    va_end(args);
    return execQuery(sql);
}

void SQLiteDatabase::beginTransaction() {
    if (!m_database)
        return;
    std::string message;
    if (execWaitingWhileBusy(m_database.get(), "BEGIN EXCLUSIVE;", nullptr, nullptr, m_cancelFlag, message) !=
        SQLITE_OK)
        platform::debugLogf("beginTransaction: %s\n", message.c_str());
    else
        transactionBegun();
}

void SQLiteDatabase::endTransaction() {
    if (!m_database)
        return;
    std::string message;
    const int rc = execWaitingWhileBusy(m_database.get(), "COMMIT;", nullptr, nullptr, m_cancelFlag, message);
    if (rc != SQLITE_OK)
        platform::debugLogf("endTransaction: %s\n", message.c_str());
    if (isDamage(rc))
        damageFound();
}

std::optional<std::vector<SQLiteDatabase::NumberRow>> SQLiteDatabase::numberListQuery(std::string_view sql) {
    SQLiteQuery* query = queryWithSQL(sql);
    if (query == nullptr)
        return std::nullopt;
    std::vector<NumberRow> rows;
    int rc = 0;
    const int columns = query->columnCount();
    while ((rc = query->step()) == SQLiteQuery::kRow) {
        NumberRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            const char* text = query->columnTextValue(c);
            row.push_back(text != nullptr ? std::strtoll(text, nullptr, 10) : 0);
        }
        rows.push_back(std::move(row));
    }
    finalizeQuery(query);
    if (rc != SQLiteQuery::kDone)
        return std::nullopt;
    return rows;
}

std::optional<std::vector<SQLiteDatabase::StringRow>> SQLiteDatabase::stringListQuery(std::string_view sql) {
    SQLiteQuery* query = queryWithSQL(sql);
    if (query == nullptr)
        return std::nullopt;
    std::vector<StringRow> rows;
    int rc = 0;
    const int columns = query->columnCount();
    while ((rc = query->step()) == SQLiteQuery::kRow) {
        StringRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c)
            row.push_back(query->columnStringValue(c).value_or(std::string()));
        rows.push_back(std::move(row));
    }
    finalizeQuery(query);
    if (rc != SQLiteQuery::kDone)
        return std::nullopt;
    return rows;
}

std::optional<std::set<uint32_t>> SQLiteDatabase::indexSetQuery(std::string_view sql) {
    SQLiteQuery* query = queryWithSQL(sql);
    if (query == nullptr)
        return std::nullopt;
    std::set<uint32_t> indexes;
    const int columns = query->columnCount();
    if (columns != 1)
        platform::debugLogf("indexSetQuery query should only have one column");
    int rc = 0;
    while ((rc = query->step()) == SQLiteQuery::kRow) {
        if (columns == 1 && !query->columnIsNull(0))
            indexes.insert(static_cast<uint32_t>(query->columnIntValue(0)));
    }
    finalizeQuery(query);
    if (rc != SQLiteQuery::kDone)
        return std::nullopt;
    return indexes;
}

SQLiteQuery* SQLiteDatabase::queryWithSQL(std::string_view sql) {
    if (!m_database)
        return nullptr;
    auto query = SQLiteQuery::queryWithDatabase(m_database.get(), sql, &m_cancelFlag);
    if (!query && isDamage(sqlite3_errcode(m_database.get())) && !m_replacing) {
        // The schema itself is damaged: the statement is for the fresh file.
        damageFound();
        if (m_database)
            query = SQLiteQuery::queryWithDatabase(m_database.get(), sql, &m_cancelFlag);
    }
    if (!query)
        return nullptr;
    query->setOwner(this);
    m_queries.push_back(std::move(query));
    return m_queries.back().get();
}

void SQLiteDatabase::finalizeQuery(SQLiteQuery* query) {
    if (query == nullptr)
        return;
    auto it =
        std::find_if(m_queries.begin(), m_queries.end(), [&](const auto& q) { return q.get() == query; });
    if (it == m_queries.end())
        return;
    (*it)->doFinalize();
    m_queries.erase(it);
}

int SQLiteDatabase::changeCount() const {
    return m_database ? sqlite3_changes(m_database.get()) : 0;
}

int64_t SQLiteDatabase::lastInsertRowid() const {
    return m_database ? sqlite3_last_insert_rowid(m_database.get()) : 0;
}

std::optional<std::string> SQLiteDatabase::escapeQuotes(const std::optional<std::string>& text) {
    if (!text || text->find('\'') == std::string::npos)
        return text;
    std::string escaped;
    escaped.reserve(text->size() + 8);
    for (char c : *text) {
        escaped.push_back(c);
        if (c == '\'')
            escaped.push_back('\'');
    }
    return escaped;
}

void SQLiteDatabase::cancel() {
    std::lock_guard<std::mutex> guard(m_handleLock);
    m_cancelFlag.store(true);
    if (m_database)
        sqlite3_interrupt(m_database.get());
}

bool SQLiteDatabase::hasSchemaVersionAtMost(std::string_view versionTable, int64_t maxVersion) {
    auto count = numberListQuery("SELECT COUNT(*) FROM sqlite_master;");
    if (!count || count->empty() || count->front().empty() || count->front().front() == 0)
        return false;
    auto version = numberListQuery("SELECT version FROM " + std::string(versionTable) + ";");
    if (!version || version->empty() || version->front().empty())
        return false;
    return version->front().front() <= maxVersion;
}
