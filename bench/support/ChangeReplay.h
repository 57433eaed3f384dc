// SPDX-License-Identifier: MIT
// Floors for the benchmarks that store headers: plain SQLite doing what our
// code had SQLite do, so that what is left between the two is our own work.
//
// The fair floor records our run row change by row change (SQLite's
// pre-update, commit and rollback hooks) and folds each transaction into the
// least SQLite must write for the commit to leave the rows ours left: a row
// new to the transaction is inserted once with its values at the commit, an
// older row is updated once in the columns that differ at the commit, an
// older row deleted is deleted. The folded transactions are replayed with
// prepared statements and triggers off, on a new connection wherever ours
// opened one, with the schema and the connection settings ours had.
#pragma once

// Debian's SQLite is built with the pre-update hook; its declarations are
// only made when asked for, before anything includes sqlite3.h (the build
// defines it for the programs that use this).
#ifndef SQLITE_ENABLE_PREUPDATE_HOOK
#error "SQLITE_ENABLE_PREUPDATE_HOOK must be defined for the whole program"
#endif
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace floors {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

inline Connection openConnection(const std::string& path, bool readonly) {
    sqlite3* db = nullptr;
    const int flags = readonly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
                               : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection connection(db);
    return rc == SQLITE_OK ? std::move(connection) : Connection{};
}

inline Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr);
    return Statement(stmt);
}

inline bool exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One column value as SQLite handed it out.
struct Value {
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};
using Row = std::vector<Value>;

inline bool operator==(const Value& a, const Value& b) {
    if (a.type != b.type)
        return false;
    if (a.type == SQLITE_INTEGER)
        return a.integer == b.integer;
    if (a.type == SQLITE_FLOAT)
        return a.real == b.real;
    return a.text == b.text;
}

inline bool bindValue(sqlite3_stmt* stmt, int arg, const Value& v) {
    int rc = SQLITE_OK;
    if (v.type == SQLITE_INTEGER)
        rc = sqlite3_bind_int64(stmt, arg, v.integer);
    else if (v.type == SQLITE_FLOAT)
        rc = sqlite3_bind_double(stmt, arg, v.real);
    else if (v.type == SQLITE_TEXT)
        rc = sqlite3_bind_text(stmt, arg, v.text.data(), int(v.text.size()), SQLITE_STATIC);
    else if (v.type == SQLITE_BLOB)
        rc = sqlite3_bind_blob(stmt, arg, v.text.data(), int(v.text.size()), SQLITE_STATIC);
    else
        rc = sqlite3_bind_null(stmt, arg);
    return rc == SQLITE_OK;
}

inline std::vector<std::string> tableColumns(sqlite3* db, const std::string& table) {
    std::vector<std::string> columns;
    Statement info = prepare(db, "PRAGMA table_info(" + table + ");");
    while (info && sqlite3_step(info.get()) == SQLITE_ROW)
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
    return columns;
}

// What a floor takes from our code's file: the schema as our code built it
// and the settings it gives every connection to a header database.
struct FloorSetup {
    std::vector<std::string> schema;   // CREATE statements, in creation order
    std::vector<std::string> settings; // PRAGMA statements, page size first
};

inline bool readFloorSetup(const std::string& oursPath, FloorSetup& setup) {
    // The settings of a connection our code opened, read back from it.
    {
        auto group = NBNewsgroup::newsgroup();
        group->setName("alt.binaries.bench");
        auto db = NBMessageDatabase::databaseAtPath(oursPath, group, false);
        if (!db)
            return false;
        for (const char* pragma : {"page_size", "journal_mode", "locking_mode", "synchronous", "temp_store",
                                   "cache_size", "cache_spill", "mmap_size", "recursive_triggers",
                                   "automatic_index", "secure_delete", "auto_vacuum"}) {
            auto value = db->stringListQuery(std::string("PRAGMA ") + pragma + ";");
            if (!value || value->empty() || value->front().empty())
                return false;
            setup.settings.push_back(std::string("PRAGMA ") + pragma + " = " + value->front()[0] + ";");
        }
        db->close();
    }
    Connection db = openConnection(oursPath, true);
    if (!db)
        return false;
    Statement schema = prepare(
        db.get(),
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid;");
    while (schema && sqlite3_step(schema.get()) == SQLITE_ROW)
        setup.schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 0)));
    return !setup.schema.empty();
}

// A connection of a floor: our settings, triggers off (the values stored are
// final for each commit, no trigger adds to them), and on the first one the
// schema made.
inline Connection openFloorConnection(const std::string& path, const FloorSetup& setup, bool makeSchema) {
    Connection db = openConnection(path, false);
    if (!db)
        return {};
    for (const std::string& setting : setup.settings)
        if (!exec(db.get(), setting))
            return {};
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (makeSchema) {
        if (!exec(db.get(), "BEGIN EXCLUSIVE;"))
            return {};
        for (const std::string& create : setup.schema)
            if (!exec(db.get(), create))
                return {};
        if (!exec(db.get(), "COMMIT;"))
            return {};
    }
    return db;
}

struct FoldedChange {
    enum Kind : uint8_t { Insert, Update, Delete, Gone };
    Kind kind = Insert;
    int table = 0;
    int64_t rowid = 0;
    Row before; // an older row's values before the transaction
    Row after;
};

struct FoldedTransaction {
    bool opensConnection = false;
    std::vector<FoldedChange> changes;
};

// Records the committed transactions of the connections it is attached to,
// each folded, in the order they committed.
class ChangeRecorder {
public:
    std::vector<std::string> tables;
    std::vector<FoldedTransaction> transactions;

    ChangeRecorder() = default;
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;

    void attach(sqlite3* db) {
        Session* session = &m_sessions.emplace_back();
        session->owner = this;
        session->db = db;
        sqlite3_preupdate_hook(db, &ChangeRecorder::changed, session);
        sqlite3_commit_hook(db, &ChangeRecorder::committed, session);
        sqlite3_rollback_hook(db, &ChangeRecorder::rolledBack, session);
    }

    int tableIndex(const std::string& name) const {
        for (size_t i = 0; i < tables.size(); ++i)
            if (tables[i] == name)
                return int(i);
        return -1;
    }

private:
    // What one connection has changed in its open transaction.
    struct Session {
        ChangeRecorder* owner = nullptr;
        sqlite3* db = nullptr;
        bool opensConnection = true;
        FoldedTransaction current;
        std::map<std::pair<int, int64_t>, size_t> at;
    };

    static Value valueOf(sqlite3_value* value) {
        Value v;
        if (!value)
            return v;
        v.type = sqlite3_value_type(value);
        if (v.type == SQLITE_INTEGER)
            v.integer = sqlite3_value_int64(value);
        else if (v.type == SQLITE_FLOAT)
            v.real = sqlite3_value_double(value);
        else if (v.type != SQLITE_NULL)
            v.text.assign(static_cast<const char*>(sqlite3_value_blob(value)),
                          size_t(sqlite3_value_bytes(value)));
        return v;
    }

    static Row rowOf(sqlite3* db, bool newValues) {
        Row row(size_t(sqlite3_preupdate_count(db)));
        for (int i = 0; i < int(row.size()); ++i) {
            sqlite3_value* value = nullptr;
            if ((newValues ? sqlite3_preupdate_new(db, i, &value) : sqlite3_preupdate_old(db, i, &value)) ==
                SQLITE_OK)
                row[size_t(i)] = valueOf(value);
        }
        return row;
    }

    int addTable(const char* name) {
        const int known = tableIndex(name);
        if (known >= 0)
            return known;
        tables.emplace_back(name);
        return int(tables.size() - 1);
    }

    static void fold(Session& session, int table, int64_t rowid, int op) {
        const auto key = std::make_pair(table, rowid);
        auto at = session.at.find(key);
        if (at == session.at.end()) {
            FoldedChange change;
            change.table = table;
            change.rowid = rowid;
            if (op == SQLITE_INSERT) {
                change.after = rowOf(session.db, true);
            } else {
                change.kind = op == SQLITE_UPDATE ? FoldedChange::Update : FoldedChange::Delete;
                change.before = rowOf(session.db, false);
                if (op == SQLITE_UPDATE)
                    change.after = rowOf(session.db, true);
            }
            session.at.emplace(key, session.current.changes.size());
            session.current.changes.push_back(std::move(change));
            return;
        }
        FoldedChange& change = session.current.changes[at->second];
        if (op == SQLITE_DELETE) {
            change.kind = change.kind == FoldedChange::Insert ? FoldedChange::Gone : FoldedChange::Delete;
            change.after.clear();
            return;
        }
        if (op == SQLITE_INSERT)
            change.kind = change.kind == FoldedChange::Delete ? FoldedChange::Update : FoldedChange::Insert;
        change.after = rowOf(session.db, true);
    }

    static void changed(void* context, sqlite3*, int op, const char* schema, const char* table,
                        sqlite3_int64 oldKey, sqlite3_int64 newKey) {
        auto& session = *static_cast<Session*>(context);
        // Temporary tables are our own working space, not stored contents;
        // SQLite's own tables (the statistics of "ANALYZE;") are made by the
        // statement that makes them.
        if (std::strcmp(schema, "main") != 0 || std::strncmp(table, "sqlite_", 7) == 0)
            return;
        const int t = session.owner->addTable(table);
        if (op == SQLITE_UPDATE && oldKey != newKey) {
            fold(session, t, oldKey, SQLITE_DELETE);
            fold(session, t, newKey, SQLITE_INSERT);
            return;
        }
        fold(session, t, op == SQLITE_INSERT ? newKey : oldKey, op);
    }

    static int committed(void* context) {
        auto& session = *static_cast<Session*>(context);
        if (!session.current.changes.empty()) {
            session.current.opensConnection = std::exchange(session.opensConnection, false);
            session.owner->transactions.push_back(std::move(session.current));
        }
        session.current = {};
        session.at.clear();
        return 0;
    }

    static void rolledBack(void* context) {
        auto& session = *static_cast<Session*>(context);
        session.current = {};
        session.at.clear();
    }

    // Listed, so that each keeps its address for the hooks.
    std::list<Session> m_sessions;
};

struct ReplayCounts {
    int64_t inserted = 0, updated = 0, deleted = 0, transactions = 0;
    std::vector<double> seconds; // of each transaction, BEGIN to COMMIT
    std::string error;           // SQLite's message when the replay failed
    double finallySeconds = 0;   // of the statements run after the replay
};

// Replays what `recorded` holds into a new file at `path`, then runs
// `finally` on the last connection (as our code ran it on its own).
inline bool replayFloor(const std::string& path, const FloorSetup& setup, const ChangeRecorder& recorded,
                        ReplayCounts& counts, const std::vector<std::string>& finally = {}) {
    Connection db;
    bool schemaMade = false;
    std::vector<std::vector<std::string>> columns;
    std::map<std::pair<int, uint64_t>, Statement> updates;
    std::vector<Statement> inserts, deletes;
    auto open = [&]() {
        updates.clear();
        inserts.clear();
        deletes.clear();
        db = openFloorConnection(path, setup, !std::exchange(schemaMade, true));
        if (!db)
            return false;
        columns.clear();
        for (const std::string& table : recorded.tables) {
            columns.push_back(tableColumns(db.get(), table));
            std::string list = "rowid", marks = "?";
            for (const std::string& c : columns.back()) {
                list += ", " + c;
                marks += ", ?";
            }
            // A row our code replaced (INSERT OR REPLACE of a stored row id)
            // reaches the hook as an insert: replaced here too.
            inserts.push_back(prepare(db.get(), "INSERT OR REPLACE INTO " + table + " (" + list +
                                                    ") VALUES (" + marks + ");"));
            deletes.push_back(prepare(db.get(), "DELETE FROM " + table + " WHERE rowid = ?;"));
            if (!inserts.back() || !deletes.back())
                return false;
        }
        return true;
    };
    auto step = [](sqlite3_stmt* stmt) {
        const bool done = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
        return done;
    };
    const bool replayed = [&] {
        for (const FoldedTransaction& transaction : recorded.transactions) {
            if ((transaction.opensConnection || !db) && !open())
                return false;
            const auto start = std::chrono::steady_clock::now();
            if (!exec(db.get(), "BEGIN EXCLUSIVE;"))
                return false;
            for (const FoldedChange& change : transaction.changes) {
                const auto t = size_t(change.table);
                if (change.kind == FoldedChange::Insert) {
                    sqlite3_stmt* insert = inserts[t].get();
                    if (change.after.size() != columns[t].size() ||
                        sqlite3_bind_int64(insert, 1, change.rowid) != SQLITE_OK)
                        return false;
                    for (size_t i = 0; i < change.after.size(); ++i)
                        if (!bindValue(insert, int(i) + 2, change.after[i]))
                            return false;
                    if (!step(insert))
                        return false;
                    ++counts.inserted;
                } else if (change.kind == FoldedChange::Delete) {
                    if (sqlite3_bind_int64(deletes[t].get(), 1, change.rowid) != SQLITE_OK ||
                        !step(deletes[t].get()))
                        return false;
                    ++counts.deleted;
                } else if (change.kind == FoldedChange::Update) {
                    if (change.after.size() != columns[t].size() || change.after.size() > 64)
                        return false;
                    uint64_t changed = 0;
                    for (size_t i = 0; i < change.after.size(); ++i)
                        if (!(change.after[i] == change.before[i]))
                            changed |= uint64_t(1) << i;
                    if (changed == 0)
                        continue;
                    Statement& update = updates[{change.table, changed}];
                    if (!update) {
                        std::string set;
                        for (size_t i = 0; i < columns[t].size(); ++i)
                            if (changed & (uint64_t(1) << i))
                                set += (set.empty() ? "" : ", ") + columns[t][i] + " = ?";
                        update = prepare(db.get(), "UPDATE " + recorded.tables[t] + " SET " + set +
                                                       " WHERE rowid = ?;");
                        if (!update)
                            return false;
                    }
                    int arg = 1;
                    for (size_t i = 0; i < change.after.size(); ++i)
                        if ((changed & (uint64_t(1) << i)) &&
                            !bindValue(update.get(), arg++, change.after[i]))
                            return false;
                    if (sqlite3_bind_int64(update.get(), arg, change.rowid) != SQLITE_OK ||
                        !step(update.get()))
                        return false;
                    ++counts.updated;
                }
            }
            if (!exec(db.get(), "COMMIT;"))
                return false;
            counts.seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ++counts.transactions;
        }
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& sql : finally)
            if (!db || !exec(db.get(), sql))
                return false;
        counts.finallySeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    }();
    if (!replayed)
        counts.error = db ? sqlite3_errmsg(db.get()) : "cannot open " + path;
    return replayed;
}

// Whether two files hold the same rows in `table`, value for value.
inline bool sameRows(const std::string& pathA, const std::string& pathB, const std::string& table) {
    Connection a = openConnection(pathA, true), b = openConnection(pathB, true);
    if (!a || !b)
        return false;
    const std::string sql = "SELECT rowid, * FROM " + table + " ORDER BY rowid;";
    Statement rowsA = prepare(a.get(), sql), rowsB = prepare(b.get(), sql);
    if (!rowsA || !rowsB)
        return false;
    for (;;) {
        const int rcA = sqlite3_step(rowsA.get()), rcB = sqlite3_step(rowsB.get());
        if (rcA != rcB || (rcA != SQLITE_ROW && rcA != SQLITE_DONE))
            return false;
        if (rcA == SQLITE_DONE)
            return true;
        const int count = sqlite3_column_count(rowsA.get());
        for (int i = 0; i < count; ++i) {
            sqlite3_value* va = sqlite3_column_value(rowsA.get(), i);
            sqlite3_value* vb = sqlite3_column_value(rowsB.get(), i);
            const int type = sqlite3_value_type(va);
            if (type != sqlite3_value_type(vb))
                return false;
            if (type == SQLITE_INTEGER ? sqlite3_value_int64(va) != sqlite3_value_int64(vb)
                : type == SQLITE_FLOAT
                    ? sqlite3_value_double(va) != sqlite3_value_double(vb)
                    : type != SQLITE_NULL && (sqlite3_value_bytes(va) != sqlite3_value_bytes(vb) ||
                                              std::memcmp(sqlite3_value_blob(va), sqlite3_value_blob(vb),
                                                          size_t(sqlite3_value_bytes(va))) != 0))
                return false;
        }
    }
}

} // namespace floors
