// SPDX-License-Identifier: MIT
// Storing overview headers: 1,000,000 synthetic messages with posters,
// References and "Re:" subjects, stored the way header loads do (loads of
// 50,000, each load on its own connection and threaded at its end), in
// transactions of 1,000 rows and of 25,000 (what a load saving every 0.3
// seconds makes at today's speed). Reports messages per second, the file's
// size and the resident memory after the first and the last load.
//
// Beside it, the floor: SQLite alone storing the very rows our code stored
// (posters, threads and messages read back as plain values) into a file with
// the schema and connection settings our code gives a header database, with
// prepared INSERTs only and the same loads and transaction sizes; and the
// fair floor, which also rewrites the older rows ours rewrote, once per
// transaction (see BM_StoreHeadersReplayFloor). What is left between ours
// and the fair floor is our own work.
// Debian's SQLite is built with the pre-update hook the fair floor records
// our changes with; its declarations are only made when asked for.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "NBFile.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int64_t kLoad = 50000;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes this process handed to read and write calls so far (the file's pages
// and its rollback journal's), and its user and system CPU seconds: unlike
// the wall time, the bytes do not change with the machine's load.
struct ProcessWork {
    double readBytes = 0, writtenBytes = 0, userSeconds = 0, systemSeconds = 0;

    static ProcessWork now() {
        ProcessWork w;
        std::ifstream io("/proc/self/io");
        std::string key;
        double value = 0;
        while (io >> key >> value) {
            if (key == "rchar:")
                w.readBytes = value;
            else if (key == "wchar:")
                w.writtenBytes = value;
        }
        rusage usage{};
        if (::getrusage(RUSAGE_SELF, &usage) == 0) {
            w.userSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
            w.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
        }
        return w;
    }
    void report(benchmark::State& state, const ProcessWork& since) const {
        constexpr double kGB = 1024.0 * 1024.0 * 1024.0;
        state.counters["read_GB"] = (readBytes - since.readBytes) / kGB;
        state.counters["written_GB"] = (writtenBytes - since.writtenBytes) / kGB;
        state.counters["user_s"] = userSeconds - since.userSeconds;
        state.counters["system_s"] = systemSeconds - since.systemSeconds;
    }
};

std::filesystem::path benchFolder() {
    return std::filesystem::temp_directory_path() / ("nb_bench_headers_" + std::to_string(::getpid()));
}

// The files our code stored, kept for the floor of the same size; removed
// when the program ends.
struct KeptFiles {
    ~KeptFiles() {
        std::error_code ec;
        std::filesystem::remove_all(benchFolder(), ec);
    }
    static std::filesystem::path path(int64_t total, int64_t batch) {
        return benchFolder() / "kept" /
               ("ours_" + std::to_string(total) + "_" + std::to_string(batch) + ".db");
    }
} keptFiles;

std::string messageId(int64_t n) {
    return "<part" + std::to_string(n) + ".x" + std::to_string(n * 7919 % 100003) + "@news.example.com>";
}

struct OursTimes {
    double storing = 0, threading = 0, firstLoadMemory = 0;
    // The largest page cache a connection held after a batch (what a
    // transaction dirtied stays cached once committed), and how often a
    // cache ran full inside a transaction and wrote dirty pages early.
    int cachePeakBytes = 0, cacheSpills = 0;
};

void noteCache(sqlite3* db, OursTimes& times) {
    int used = 0, unused = 0, spills = 0;
    if (sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &unused, 0) == SQLITE_OK)
        times.cachePeakBytes = std::max(times.cachePeakBytes, used);
    if (sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_SPILL, &unused, &spills, 1) == SQLITE_OK)
        times.cacheSpills += spills;
}

// Stores `total` synthetic headers at `path` the way header loads do;
// `opened` sees each connection as it is opened.
bool storeWithOurs(const std::string& path, int64_t total, int64_t batch, OursTimes& times,
                   const std::function<void(sqlite3*)>& opened = {}) {
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.binaries.bench");
    std::mt19937_64 random(42);
    for (int64_t loadStart = 1; loadStart <= total; loadStart += kLoad) {
        auto db = NBMessageDatabase::databaseAtPath(path, group, false);
        if (!db)
            return false;
        if (opened)
            opened(db->handle());
        // As a header load does, each poster is looked up once per load.
        std::unordered_map<std::string, NBRef<NBPoster>> postersByFrom;
        const int64_t loadEnd = std::min(total, loadStart + kLoad - 1);
        for (int64_t batchStart = loadStart; batchStart <= loadEnd; batchStart += batch) {
            const int64_t batchEnd = std::min(loadEnd, batchStart + batch - 1);
            std::vector<NBRef<NBPoster>> newPosters;
            std::unordered_set<NBPoster*> seen;
            std::vector<NBRef<NBMessage>> messages;
            messages.reserve(size_t(batchEnd - batchStart + 1));
            for (int64_t n = batchStart; n <= batchEnd; ++n) {
                const uint64_t r = random();
                const int64_t topic = int64_t(r % 20000);
                const std::string from =
                    "Poster " + std::to_string(r % 5000) + " <p" + std::to_string(r % 5000) + "@example.com>";
                NBRef<NBPoster>& poster = postersByFrom[from];
                if (!poster)
                    poster = db->posterNamed(from);
                if (poster->rowid() == 0 && seen.insert(poster.get()).second)
                    newPosters.push_back(poster);
                auto m = NBMessage::messageWithMessageID(messageId(n));
                m->setIndex(n + 3000000000LL);
                m->setPosterid(poster->objectid());
                m->setPostDate(1.7e9 + double(n));
                m->setSizeBytes(int64_t(2000 + r % 5000));
                const int kind = int((r >> 20) % 10);
                if (kind < 4 && n > 1) {
                    // A reply to an earlier article, stored in this or an earlier load.
                    const int64_t parent = 1 + int64_t((r >> 32) % uint64_t(n - 1));
                    m->setSubject("Re: topic " + std::to_string(topic));
                    m->setReferences({messageId(parent / 2 + 1), messageId(parent)});
                } else if (kind == 4) {
                    m->setSubject("Re: topic " + std::to_string(topic)); // subject threading only
                } else {
                    m->setSubject("topic " + std::to_string(topic));
                }
                messages.push_back(std::move(m));
            }
            const auto start = Clock::now();
            db->insertPosters(newPosters);
            db->insertMessages(messages);
            times.storing += seconds(start);
            noteCache(db->handle(), times);
        }
        const auto start = Clock::now();
        db->threadLoadedMessages();
        times.threading += seconds(start);
        noteCache(db->handle(), times);
        db->close();
        if (loadStart == 1)
            times.firstLoadMemory = residentMegabytes();
    }
    return true;
}

void BM_StoreHeaders(benchmark::State& state) {
    const int64_t total = state.range(0);
    const int64_t batch = state.range(1);
    const std::filesystem::path folder = benchFolder() / "ours";
    OursTimes times;
    double lastLoadMemory = 0;
    uintmax_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "bench.db").string();
        times = OursTimes{};
        state.ResumeTiming();
        const ProcessWork before = ProcessWork::now();
        if (!storeWithOurs(path, total, batch, times)) {
            state.SkipWithError("cannot open the header database");
            return;
        }
        ProcessWork::now().report(state, before);
        lastLoadMemory = residentMegabytes();
        state.PauseTiming();
        size = std::filesystem::file_size(path);
        const auto kept = KeptFiles::path(total, batch);
        std::filesystem::create_directories(kept.parent_path());
        std::filesystem::rename(path, kept);
        state.ResumeTiming();
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(total) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["storing_s"] = times.storing;
    state.counters["threading_s"] = times.threading;
    state.counters["db_MB"] = double(size) / (1024.0 * 1024.0);
    state.counters["cache_peak_MB"] = double(times.cachePeakBytes) / (1024.0 * 1024.0);
    state.counters["cache_spills"] = times.cacheSpills;
    state.counters["rss_after_first_load_MB"] = times.firstLoadMemory;
    state.counters["rss_after_last_load_MB"] = lastLoadMemory;
    std::filesystem::remove_all(folder);
}

// The floor: plain SQLite over the rows our code stored.

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Connection openConnection(const std::string& path, bool readonly) {
    sqlite3* db = nullptr;
    const int flags = readonly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
                               : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection connection(db);
    return rc == SQLITE_OK ? std::move(connection) : Connection{};
}

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr);
    return Statement(stmt);
}

bool exec(sqlite3* db, const std::string& sql) {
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

// Every row of a table, rowid first, then the named columns.
struct Table {
    std::string insertSQL;
    std::vector<Row> rows;
};

bool readTable(sqlite3* db, const std::string& table, const std::vector<std::string>& columns, Table& out) {
    std::string list = "rowid";
    std::string marks = "?";
    for (const std::string& c : columns) {
        list += ", " + c;
        marks += ", ?";
    }
    out.insertSQL = "INSERT INTO " + table + " (" + list + ") VALUES (" + marks + ");";
    Statement select = prepare(db, "SELECT " + list + " FROM " + table + " ORDER BY rowid;");
    if (!select)
        return false;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        Row row(columns.size() + 1);
        for (int i = 0; i < int(row.size()); ++i) {
            Value& v = row[size_t(i)];
            v.type = sqlite3_column_type(select.get(), i);
            if (v.type == SQLITE_INTEGER)
                v.integer = sqlite3_column_int64(select.get(), i);
            else if (v.type == SQLITE_FLOAT)
                v.real = sqlite3_column_double(select.get(), i);
            else if (v.type != SQLITE_NULL)
                v.text.assign(static_cast<const char*>(sqlite3_column_blob(select.get(), i)),
                              size_t(sqlite3_column_bytes(select.get(), i)));
        }
        out.rows.push_back(std::move(row));
    }
    return rc == SQLITE_DONE;
}

std::vector<std::string> tableColumns(sqlite3* db, const std::string& table) {
    std::vector<std::string> columns;
    Statement info = prepare(db, "PRAGMA table_info(" + table + ");");
    while (info && sqlite3_step(info.get()) == SQLITE_ROW)
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
    return columns;
}

bool bindValue(sqlite3_stmt* stmt, int arg, const Value& v) {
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

bool operator==(const Value& a, const Value& b) {
    if (a.type != b.type)
        return false;
    if (a.type == SQLITE_INTEGER)
        return a.integer == b.integer;
    if (a.type == SQLITE_FLOAT)
        return a.real == b.real;
    return a.text == b.text;
}

bool insertRow(sqlite3_stmt* insert, const Row& row) {
    for (int i = 0; i < int(row.size()); ++i)
        if (!bindValue(insert, i + 1, row[size_t(i)]))
            return false;
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return done;
}

// What the floor needs from our code: the schema as our code built it, the
// connection settings it gives every header database, and the stored rows.
struct FloorInput {
    std::vector<std::string> schema;   // CREATE statements, in creation order
    std::vector<std::string> settings; // PRAGMA statements, page size first
    Table posters, threads, messages;
};

bool readSchemaAndSettings(const std::string& oursPath, FloorInput& in) {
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
            in.settings.push_back(std::string("PRAGMA ") + pragma + " = " + value->front()[0] + ";");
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
        in.schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(schema.get(), 0)));
    return !in.schema.empty();
}

bool readFloorInput(const std::string& oursPath, FloorInput& in) {
    if (!readSchemaAndSettings(oursPath, in))
        return false;
    Connection db = openConnection(oursPath, true);
    if (!db)
        return false;
    // The columns our INSERT names; the others keep their defaults in both.
    const std::vector<std::string> messageColumns = {"idx",       "subject", "poster",     "postdate",
                                                     "messageid", "parent",  "fileparent", "thread",
                                                     "size",      "read",    "color"};
    return readTable(db.get(), "posters", tableColumns(db.get(), "posters"), in.posters) &&
           readTable(db.get(), "threads", tableColumns(db.get(), "threads"), in.threads) &&
           readTable(db.get(), "messages", messageColumns, in.messages);
}

// A connection of a floor: our settings, triggers off (the values stored are
// final for each commit, no trigger adds to them), and on the first one the
// schema made.
Connection openFloorConnection(const std::string& path, const FloorInput& in, bool makeSchema) {
    Connection db = openConnection(path, false);
    if (!db)
        return {};
    for (const std::string& setting : in.settings)
        if (!exec(db.get(), setting))
            return {};
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (makeSchema) {
        if (!exec(db.get(), "BEGIN EXCLUSIVE;"))
            return {};
        for (const std::string& create : in.schema)
            if (!exec(db.get(), create))
                return {};
        if (!exec(db.get(), "COMMIT;"))
            return {};
    }
    return db;
}

// Stores the rows as our loads did: loads of 50,000 messages on a connection
// each, transactions of `batch` messages; each transaction first stores the
// posters and threads its messages name that are not stored yet.
bool storeFloor(const std::string& path, const FloorInput& in, int64_t batch) {
    size_t posterAt = 0, threadAt = 0, messageAt = 0;
    const size_t total = in.messages.rows.size();
    auto insertUpTo = [](sqlite3_stmt* insert, const Table& table, size_t& at, int64_t rowid) {
        for (; at < table.rows.size() && table.rows[at][0].integer <= rowid; ++at)
            if (!insertRow(insert, table.rows[at]))
                return false;
        return true;
    };
    // Columns of a message row, rowid first: poster is column 3, thread 8.
    constexpr size_t kPoster = 3, kThread = 8;
    while (messageAt < total) {
        Connection db = openFloorConnection(path, in, messageAt == 0);
        if (!db)
            return false;
        Statement posters = prepare(db.get(), in.posters.insertSQL);
        Statement threads = prepare(db.get(), in.threads.insertSQL);
        Statement messages = prepare(db.get(), in.messages.insertSQL);
        if (!posters || !threads || !messages)
            return false;
        const size_t loadEnd = std::min(total, messageAt + size_t(kLoad));
        while (messageAt < loadEnd) {
            const size_t batchEnd = std::min(loadEnd, messageAt + size_t(batch));
            int64_t poster = 0, thread = 0;
            for (size_t i = messageAt; i < batchEnd; ++i) {
                poster = std::max(poster, in.messages.rows[i][kPoster].integer);
                thread = std::max(thread, in.messages.rows[i][kThread].integer);
            }
            if (batchEnd == total)
                poster = thread = INT64_MAX;
            if (!exec(db.get(), "BEGIN EXCLUSIVE;") ||
                !insertUpTo(posters.get(), in.posters, posterAt, poster) ||
                !insertUpTo(threads.get(), in.threads, threadAt, thread))
                return false;
            for (; messageAt < batchEnd; ++messageAt)
                if (!insertRow(messages.get(), in.messages.rows[messageAt]))
                    return false;
            if (!exec(db.get(), "COMMIT;"))
                return false;
        }
    }
    return true;
}

void BM_StoreHeadersFloor(benchmark::State& state) {
    const int64_t total = state.range(0);
    const int64_t batch = state.range(1);
    const std::filesystem::path folder = benchFolder() / "floor";
    const std::filesystem::path kept = KeptFiles::path(total, batch);
    FloorInput in;
    uintmax_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (in.messages.rows.empty()) {
            // Run alone, the floor first has our code store the rows.
            if (!std::filesystem::exists(kept)) {
                std::filesystem::create_directories(kept.parent_path());
                OursTimes unused;
                if (!storeWithOurs(kept.string(), total, batch, unused)) {
                    state.SkipWithError("cannot store the rows with our code");
                    return;
                }
            }
            if (!readFloorInput(kept.string(), in) || int64_t(in.messages.rows.size()) != total) {
                state.SkipWithError("cannot read the rows our code stored");
                return;
            }
            std::filesystem::remove(kept);
        }
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "floor.db").string();
        state.ResumeTiming();
        const ProcessWork before = ProcessWork::now();
        if (!storeFloor(path, in, batch)) {
            state.SkipWithError("the floor could not store its rows");
            return;
        }
        ProcessWork::now().report(state, before);
        state.PauseTiming();
        size = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(total) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["db_MB"] = double(size) / (1024.0 * 1024.0);
    std::filesystem::remove_all(folder);
}

// The fair floor: the least SQLite must write for each commit of ours to
// leave the rows ours left. Our run is recorded row change by row change and
// each transaction's changes are folded: a row new to the transaction is
// inserted once with its values at the commit, an older row is updated once
// in the columns that differ at the commit, an older row deleted is deleted.
// The folded changes are replayed with prepared statements and triggers off,
// on a new connection wherever ours opened one. What is left between ours and
// this floor is our own work; what is left between this floor and the plain
// floor is the rewriting of older rows that the stored contents ask for.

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

class ChangeRecorder {
public:
    std::vector<std::string> tables;
    std::vector<FoldedTransaction> transactions;

    void attach(sqlite3* db) {
        m_current = {};
        m_at.clear();
        m_opensConnection = true;
        sqlite3_preupdate_hook(db, &ChangeRecorder::changed, this);
        sqlite3_commit_hook(db, &ChangeRecorder::committed, this);
        sqlite3_rollback_hook(db, &ChangeRecorder::rolledBack, this);
    }

private:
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

    int tableIndex(const char* name) {
        for (size_t i = 0; i < tables.size(); ++i)
            if (tables[i] == name)
                return int(i);
        tables.emplace_back(name);
        return int(tables.size() - 1);
    }

    void fold(sqlite3* db, int table, int64_t rowid, int op) {
        const auto key = std::make_pair(table, rowid);
        auto at = m_at.find(key);
        if (at == m_at.end()) {
            FoldedChange change;
            change.table = table;
            change.rowid = rowid;
            if (op == SQLITE_INSERT) {
                change.after = rowOf(db, true);
            } else {
                change.kind = op == SQLITE_UPDATE ? FoldedChange::Update : FoldedChange::Delete;
                change.before = rowOf(db, false);
                if (op == SQLITE_UPDATE)
                    change.after = rowOf(db, true);
            }
            m_at.emplace(key, m_current.changes.size());
            m_current.changes.push_back(std::move(change));
            return;
        }
        FoldedChange& change = m_current.changes[at->second];
        if (op == SQLITE_DELETE) {
            change.kind = change.kind == FoldedChange::Insert ? FoldedChange::Gone : FoldedChange::Delete;
            change.after.clear();
            return;
        }
        if (op == SQLITE_INSERT)
            change.kind = change.kind == FoldedChange::Delete ? FoldedChange::Update : FoldedChange::Insert;
        change.after = rowOf(db, true);
    }

    static void changed(void* self, sqlite3* db, int op, const char* schema, const char* table,
                        sqlite3_int64 oldKey, sqlite3_int64 newKey) {
        auto* recorder = static_cast<ChangeRecorder*>(self);
        // Temporary tables are our own working space, not stored contents.
        if (std::strcmp(schema, "main") != 0)
            return;
        const int t = recorder->tableIndex(table);
        if (op == SQLITE_UPDATE && oldKey != newKey) {
            recorder->fold(db, t, oldKey, SQLITE_DELETE);
            recorder->fold(db, t, newKey, SQLITE_INSERT);
            return;
        }
        recorder->fold(db, t, op == SQLITE_INSERT ? newKey : oldKey, op);
    }

    static int committed(void* self) {
        auto* recorder = static_cast<ChangeRecorder*>(self);
        if (!recorder->m_current.changes.empty()) {
            recorder->m_current.opensConnection = std::exchange(recorder->m_opensConnection, false);
            recorder->transactions.push_back(std::move(recorder->m_current));
        }
        recorder->m_current = {};
        recorder->m_at.clear();
        return 0;
    }

    static void rolledBack(void* self) {
        auto* recorder = static_cast<ChangeRecorder*>(self);
        recorder->m_current = {};
        recorder->m_at.clear();
    }

    FoldedTransaction m_current;
    std::map<std::pair<int, int64_t>, size_t> m_at;
    bool m_opensConnection = false;
};

struct ReplayCounts {
    int64_t inserted = 0, updated = 0, deleted = 0, transactions = 0;
};

bool replayFloor(const std::string& path, const FloorInput& in, const ChangeRecorder& recorded,
                 ReplayCounts& counts) {
    Connection db;
    bool schemaMade = false;
    std::vector<std::vector<std::string>> columns;
    std::map<std::pair<int, uint64_t>, Statement> updates;
    std::vector<Statement> inserts, deletes;
    auto open = [&]() {
        updates.clear();
        inserts.clear();
        deletes.clear();
        db = openFloorConnection(path, in, !std::exchange(schemaMade, true));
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
            inserts.push_back(
                prepare(db.get(), "INSERT INTO " + table + " (" + list + ") VALUES (" + marks + ");"));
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
    for (const FoldedTransaction& transaction : recorded.transactions) {
        if ((transaction.opensConnection || !db) && !open())
            return false;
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
                    update = prepare(db.get(),
                                     "UPDATE " + recorded.tables[t] + " SET " + set + " WHERE rowid = ?;");
                    if (!update)
                        return false;
                }
                int arg = 1;
                for (size_t i = 0; i < change.after.size(); ++i)
                    if ((changed & (uint64_t(1) << i)) && !bindValue(update.get(), arg++, change.after[i]))
                        return false;
                if (sqlite3_bind_int64(update.get(), arg, change.rowid) != SQLITE_OK || !step(update.get()))
                    return false;
                ++counts.updated;
            }
        }
        if (!exec(db.get(), "COMMIT;"))
            return false;
        ++counts.transactions;
    }
    return true;
}

// Whether two files hold the same rows in `table`, value for value.
bool sameRows(const std::string& pathA, const std::string& pathB, const std::string& table) {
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

void BM_StoreHeadersReplayFloor(benchmark::State& state) {
    const int64_t total = state.range(0);
    const int64_t batch = state.range(1);
    const std::filesystem::path folder = benchFolder() / "replay";
    const std::string oursPath = (benchFolder() / "recorded.db").string();
    ChangeRecorder recorded;
    FloorInput in;
    ReplayCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const bool first = recorded.transactions.empty();
        if (first) {
            OursTimes unused;
            std::filesystem::remove(oursPath);
            if (!storeWithOurs(oursPath, total, batch, unused, [&](sqlite3* db) { recorded.attach(db); }) ||
                !readSchemaAndSettings(oursPath, in)) {
                state.SkipWithError("cannot record our code storing the rows");
                return;
            }
        }
        const std::string path = (folder / "replay.db").string();
        counts = {};
        state.ResumeTiming();
        const ProcessWork before = ProcessWork::now();
        if (!replayFloor(path, in, recorded, counts)) {
            state.SkipWithError("the replay could not store its rows");
            return;
        }
        ProcessWork::now().report(state, before);
        state.PauseTiming();
        if (first) {
            // A replay that left other rows than ours would measure something else.
            for (const std::string& table : recorded.tables)
                if (!sameRows(oursPath, path, table)) {
                    state.SkipWithError(("the replay left other rows than ours in " + table).c_str());
                    return;
                }
            std::filesystem::remove(oursPath);
        }
        state.ResumeTiming();
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(total) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rows_inserted"] = double(counts.inserted);
    state.counters["older_rows_updated"] = double(counts.updated);
    state.counters["older_rows_deleted"] = double(counts.deleted);
    state.counters["transactions"] = double(counts.transactions);
    std::filesystem::remove_all(folder);
}

// Rows per transaction: 1,000, and 25,000 as a header load saving every 0.3
// seconds makes them at today's speed.
void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t total : {1000000, 200000})
        for (int64_t batch : {1000, 25000})
            b->Args({total, batch});
    b->ArgNames({"messages", "batch"})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

BENCHMARK(BM_StoreHeaders)->Apply(sizes);
BENCHMARK(BM_StoreHeadersFloor)->Apply(sizes);
BENCHMARK(BM_StoreHeadersReplayFloor)->Apply(sizes);

// The end of a header load of a binary group: 600 new incomplete files of 97
// parts with 43 of them each (25,800 part rows) stored in one call, after
// 50,000 messages, into a fresh file. The argument is 1 when the first
// parts' hashes are written after the parts, 0 when each row is written
// whole (alternated, to compare the two in one run).
void BM_StoreFileParts(benchmark::State& state) {
    const bool hashesAfterward = state.range(0) != 0;
    const std::filesystem::path folder = benchFolder() / "parts";
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.binaries.bench");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto db = NBMessageDatabase::databaseAtPath((folder / "parts.db").string(), group, false);
        if (!db) {
            state.SkipWithError("cannot open the header database");
            return;
        }
        db->setHashingFirstPartsAfterward(hashesAfterward);
        NBRef<NBPoster> poster = db->posterNamed("Poster <p@example.com>");
        db->insertPosters({poster});
        std::vector<NBRef<NBMessage>> messages;
        for (int64_t n = 1; n <= kLoad; ++n) {
            auto m = NBMessage::messageWithMessageID(messageId(n));
            m->setIndex(n);
            m->setPosterid(poster->objectid());
            m->setPostDate(1.7e9 + double(n));
            m->setSubject("topic " + std::to_string(n % 20000));
            messages.push_back(std::move(m));
        }
        db->insertMessages(messages);
        std::vector<NBRef<NBFile>> files;
        for (int f = 0; f < 600; ++f) {
            auto file = NBFile::file();
            file->setName("release" + std::to_string(f) + ".rar");
            file->setPosterid(poster->objectid());
            file->setPostDate(1.7e9);
            std::vector<NBFile::Slot> parts(97);
            for (int p = 0; p < 43; ++p) {
                const int64_t n = kLoad + int64_t(f) * 43 + p;
                parts[size_t(p * 2)] = NBFilePart(messageId(n), n, p * 2 + 1, 500000u);
            }
            file->setParts(std::move(parts));
            file->setTotalPartCount(97);
            files.push_back(std::move(file));
        }
        state.ResumeTiming();
        db->insertAndUpdateFiles(files);
        state.PauseTiming();
        db->close();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StoreFileParts)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
