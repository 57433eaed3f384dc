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
#include "ChangeReplay.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "SQLiteQuery.h"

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
#include <string_view>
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
        // As a header load does: each poster is made once per load, and one
        // whose name hashes among the stored names' is looked up by the
        // batch that stores it.
        std::unordered_map<std::string, NBRef<NBPoster>> postersByFrom;
        std::unordered_set<size_t> storedNames;
        if (SQLiteQuery* q = db->queryWithSQL("SELECT fullname FROM posters;")) {
            while (q->step() == SQLiteQuery::kRow)
                storedNames.insert(std::hash<std::string_view>{}(q->columnBytes(0)));
            db->finalizeQuery(q);
        }
        const int64_t loadEnd = std::min(total, loadStart + kLoad - 1);
        for (int64_t batchStart = loadStart; batchStart <= loadEnd; batchStart += batch) {
            const int64_t batchEnd = std::min(loadEnd, batchStart + batch - 1);
            std::vector<NBRef<NBPoster>> newPosters;
            std::vector<bool> mayBeStored;
            std::vector<NBRef<NBMessage>> messages;
            messages.reserve(size_t(batchEnd - batchStart + 1));
            for (int64_t n = batchStart; n <= batchEnd; ++n) {
                const uint64_t r = random();
                const int64_t topic = int64_t(r % 20000);
                const std::string from =
                    "Poster " + std::to_string(r % 5000) + " <p" + std::to_string(r % 5000) + "@example.com>";
                NBRef<NBPoster>& poster = postersByFrom[from];
                if (!poster) {
                    poster = db->posterNamed(from, false);
                    newPosters.push_back(poster);
                    mayBeStored.push_back(storedNames.count(std::hash<std::string_view>{}(from)) != 0);
                }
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
            db->insertPosters(newPosters, mayBeStored);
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

using floors::bindValue;
using floors::ChangeRecorder;
using floors::Connection;
using floors::exec;
using floors::openConnection;
using floors::prepare;
using floors::ReplayCounts;
using floors::Row;
using floors::Statement;
using floors::tableColumns;
using floors::Value;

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
struct FloorInput : floors::FloorSetup {
    Table posters, threads, messages;
};

bool readFloorInput(const std::string& oursPath, FloorInput& in) {
    if (!floors::readFloorSetup(oursPath, in))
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
        Connection db = floors::openFloorConnection(path, in, messageAt == 0);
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
                !floors::readFloorSetup(oursPath, in)) {
                state.SkipWithError("cannot record our code storing the rows");
                return;
            }
        }
        const std::string path = (folder / "replay.db").string();
        counts = {};
        state.ResumeTiming();
        const ProcessWork before = ProcessWork::now();
        if (!floors::replayFloor(path, in, recorded, counts)) {
            state.SkipWithError(("the replay could not store its rows: " + counts.error).c_str());
            return;
        }
        ProcessWork::now().report(state, before);
        state.PauseTiming();
        if (first) {
            // A replay that left other rows than ours would measure something else.
            for (const std::string& table : recorded.tables)
                if (!floors::sameRows(oursPath, path, table)) {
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
