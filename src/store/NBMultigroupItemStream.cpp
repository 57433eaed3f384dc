// SPDX-License-Identifier: MIT
#include "NBMultigroupItemStream.h"

#include "Log.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "ThreadTuning.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>

namespace {

// SQLite steps between two looks at the cancel flag.
constexpr int kCancelCheckSteps = 1000;

int subjectCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
    return NBMessageDatabase::compareSubjects(static_cast<const char*>(a), lengthA,
                                              static_cast<const char*>(b), lengthB);
}

int cancelled(void* flag) {
    return static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

// A file another connection is writing is waited for, until cancelled.
int busy(void* flag, int) {
    if (cancelled(flag))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

// One column value, compared the way SQLite's ORDER BY compares it.
struct Value {
    int kind = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;

    static Value read(sqlite3_stmt* stmt, int column) {
        Value v;
        v.kind = sqlite3_column_type(stmt, column);
        switch (v.kind) {
        case SQLITE_INTEGER:
            v.integer = sqlite3_column_int64(stmt, column);
            break;
        case SQLITE_FLOAT:
            v.real = sqlite3_column_double(stmt, column);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* data = v.kind == SQLITE_TEXT
                                   ? static_cast<const void*>(sqlite3_column_text(stmt, column))
                                   : sqlite3_column_blob(stmt, column);
            const int length = sqlite3_column_bytes(stmt, column);
            if (data && length > 0)
                v.bytes.assign(static_cast<const char*>(data), size_t(length));
            break;
        }
        default:
            break;
        }
        return v;
    }
};

int classRank(int kind) {
    switch (kind) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return 1;
    case SQLITE_TEXT:
        return 2;
    default:
        return 3;
    }
}

int compareBytes(const std::string& a, const std::string& b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// NULL, then numbers by value, then text by the collation, then blobs by bytes.
int compareValues(const Value& a, const Value& b, bool subjectCollation) {
    const int ra = classRank(a.kind), rb = classRank(b.kind);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1: {
        if (a.kind == SQLITE_INTEGER && b.kind == SQLITE_INTEGER)
            return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
        // long double holds every 64-bit integer exactly here.
        const long double x = a.kind == SQLITE_INTEGER ? static_cast<long double>(a.integer) : a.real;
        const long double y = b.kind == SQLITE_INTEGER ? static_cast<long double>(b.integer) : b.real;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case 2:
        if (subjectCollation)
            return NBMessageDatabase::compareSubjects(a.bytes.data(), int(a.bytes.size()), b.bytes.data(),
                                                      int(b.bytes.size()));
        return compareBytes(a.bytes, b.bytes);
    default:
        return compareBytes(a.bytes, b.bytes);
    }
}

} // namespace

struct NBMultigroupItemStream::Row {
    // Compared as SQLite sorts them.
    Value row, type, newsgroup, messageid, expand, sort;
    // Read as the joint query reads them.
    int64_t rowid = 0, typeNumber = 0, newsgroupIndex = 0;
    bool expandFlag = false;
};

struct NBMultigroupItemStream::Cursor {
    enum class Status { HasRow, Done, Cancelled, Failed };
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    Status status = Status::Done;
    Row current;
    size_t index = 0; // of the newsgroup
    size_t rows = 0;  // read so far
    // For a first pass: the full sort of the rows after it.
    std::future<std::unique_ptr<Cursor>> rest;

    ~Cursor() {
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
    void step(const std::atomic<bool>& cancelFlag) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            status = Status::HasRow;
            ++rows;
            current.row = Value::read(stmt, 0);
            current.type = Value::read(stmt, 1);
            current.newsgroup = Value::read(stmt, 2);
            current.messageid = Value::read(stmt, 3);
            current.expand = Value::read(stmt, 4);
            current.sort = Value::read(stmt, 5);
            current.rowid = sqlite3_column_int64(stmt, 0);
            current.typeNumber = sqlite3_column_int64(stmt, 1);
            current.newsgroupIndex = sqlite3_column_int64(stmt, 2);
            current.expandFlag =
                sqlite3_column_type(stmt, 4) != SQLITE_NULL && sqlite3_column_int64(stmt, 4) > 0;
        } else if (rc == SQLITE_DONE) {
            status = Status::Done;
        } else if (cancelFlag.load(std::memory_order_relaxed)) {
            status = Status::Cancelled;
        } else {
            platform::debugLogf("item stream: %s", sqlite3_errmsg(db));
            status = Status::Failed;
        }
    }
};

// What the list has shown already: cross-posted articles and threads appear once.
struct NBMultigroupItemStream::Seen {
    std::unordered_set<std::string> messageids;
    std::set<std::pair<int64_t, int64_t>> threads; // (newsgroup, thread rowid)
};

NBMultigroupItemStream::NBMultigroupItemStream(Databases databases, std::vector<Source> sources, Order order)
    : m_databases(std::move(databases)), m_sources(std::move(sources)), m_order(order),
      m_seen(std::make_unique<Seen>()) {}

NBMultigroupItemStream::~NBMultigroupItemStream() {
    // The background sorts see the flag and stop; the futures wait for them.
    cancel();
    m_heap.clear();
}

std::unique_ptr<NBMultigroupItemStream::Cursor>
NBMultigroupItemStream::openCursor(size_t index, const std::string& sql) const {
    auto cursor = std::make_unique<Cursor>();
    cursor->index = index;
    const Source& source = m_sources[index];
    if (source.sql.empty())
        return cursor; // nothing to list from this newsgroup
    auto* flag = const_cast<std::atomic<bool>*>(&m_cancelled);
    cursor->status = Cursor::Status::Failed;
    std::error_code ec;
    // ATTACH would make a missing file.
    if (source.path.empty() || !std::filesystem::exists(source.path, ec) ||
        sqlite3_open_v2(":memory:", &cursor->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
        return cursor;
    sqlite3_progress_handler(cursor->db, kCancelCheckSteps, cancelled, flag);
    sqlite3_busy_handler(cursor->db, busy, flag);
    // The sort of this newsgroup's rows stays in memory rather than in temporary files.
    sqlite3_exec(cursor->db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(cursor->db, "SubjectCompare", SQLITE_UTF8, nullptr, subjectCollation,
                                nullptr);
    // The file name reaches SQLite as a bound value, never as SQL text.
    const std::string attach = "ATTACH DATABASE ?1 AS db" + std::to_string(index) + ";";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(cursor->db, attach.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return cursor;
    sqlite3_bind_text(statement, 1, source.path.c_str(), int(source.path.size()), SQLITE_TRANSIENT);
    const int attached = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (attached != SQLITE_DONE) {
        if (cancelled(flag))
            cursor->status = Cursor::Status::Cancelled;
        return cursor;
    }
    if (sqlite3_prepare_v2(cursor->db, sql.c_str(), -1, &cursor->stmt, nullptr) != SQLITE_OK) {
        platform::debugLogf("item stream: %s", sqlite3_errmsg(cursor->db));
        return cursor;
    }
    // The first step does the sorting.
    cursor->step(m_cancelled);
    return cursor;
}

namespace {

// Room in a sort thread's heap for its connection's page cache and sorter.
constexpr size_t kCursorHeap = 4 * 1024 * 1024;

// A first pass runs at the thread's priority (the first rows wait on it); a
// full sort of the rest, meanwhile, yields the processor to the main thread.
template <typename F> std::future<std::invoke_result_t<F>> inBackground(F f, bool yielding) {
    try {
        return std::async(std::launch::async, [f, yielding]() mutable {
            // On a thread of its own, which ends with the work.
            util::reserveThreadHeap(kCursorHeap);
            if (yielding)
                util::lowerThreadPriority();
            return f();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the work runs when its result is first needed.
        return std::async(std::launch::deferred, std::move(f));
    }
}

} // namespace

void NBMultigroupItemStream::open() {
    m_opened = true;
    const std::string first = " LIMIT " + std::to_string(m_order.firstRows) + ";";
    const std::string rest = " LIMIT -1 OFFSET " + std::to_string(m_order.firstRows) + ";";
    // The threads of the full sorts start with the first passes, so that they
    // are set up (their heaps grown) before the first rows reach the main
    // thread, not while it places them; they sort once the first passes are
    // done, as the first rows wait on those.
    std::vector<std::future<std::unique_ptr<Cursor>>> pending, rests;
    // Made after the sorts' futures, so that it is let go of (and they go on)
    // before those wait for their threads, whichever way this returns.
    std::promise<void> firstPassesDone;
    std::shared_future<void> go = firstPassesDone.get_future().share();
    for (size_t i = 0; i < m_sources.size(); ++i) {
        pending.push_back(
            inBackground([this, i, first] { return openCursor(i, m_sources[i].sql + first); }, false));
        rests.push_back(inBackground(
            [this, i, rest, go] {
                go.wait();
                return openCursor(i, m_sources[i].sql + rest);
            },
            true));
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        std::unique_ptr<Cursor> cursor = pending[i].get();
        if (cursor->status == Cursor::Status::Failed) {
            m_state = State::Failed;
        } else if (cursor->status == Cursor::Status::Cancelled && m_state != State::Failed) {
            m_state = State::Cancelled;
        } else if (cursor->status == Cursor::Status::HasRow) {
            // Only a newsgroup with more rows than the first pass takes can have a rest.
            cursor->rest = std::move(rests[i]);
            m_heap.push_back(std::move(cursor));
        }
    }
    // A stream that ended stops its sorts at once rather than wait for them.
    if (m_state != State::Reading)
        m_cancelled.store(true, std::memory_order_relaxed);
    firstPassesDone.set_value();
    if (m_state != State::Reading) {
        m_heap.clear();
        return;
    }
    std::make_heap(m_heap.begin(), m_heap.end(),
                   [this](const auto& a, const auto& b) { return rowBefore(b->current, a->current); });
}

void NBMultigroupItemStream::advance(std::unique_ptr<Cursor>& cursor) {
    cursor->step(m_cancelled);
    if (cursor->status != Cursor::Status::Done || !cursor->rest.valid())
        return;
    std::future<std::unique_ptr<Cursor>> rest = std::move(cursor->rest);
    if (cursor->rows < m_order.firstRows)
        return; // the first pass held every row
    cursor = rest.get();
}

bool NBMultigroupItemStream::rowBefore(const Row& a, const Row& b) const {
    int c = compareValues(a.sort, b.sort, m_order.byName);
    if (c != 0)
        return m_order.ascending ? c < 0 : c > 0;
    for (auto member : {&Row::newsgroup, &Row::type, &Row::row, &Row::messageid, &Row::expand}) {
        c = compareValues(a.*member, b.*member, false);
        if (c != 0)
            return c < 0;
    }
    return false;
}

void NBMultigroupItemStream::take(Row& row, Batch& out) {
    const auto rowid = uint32_t(row.rowid);
    const auto type = int32_t(row.typeNumber);
    const int64_t index = row.newsgroupIndex;
    const bool hasMessageid = row.messageid.kind != SQLITE_NULL;
    if (hasMessageid && m_seen->messageids.count(row.messageid.bytes))
        return; // a cross-posted copy of an item listed before
    if (index < 0 || size_t(index) >= m_databases.size())
        return;
    NBRef<NBDatabaseObjectID> id = m_databases[size_t(index)].second->objectIDForType(type, rowid);
    if (!id)
        return;
    if (type == NBDatabaseObjectID::Thread && !m_seen->threads.insert({index, int64_t(rowid)}).second)
        return;
    if (m_order.filtered && (type == NBDatabaseObjectID::Thread || type == NBDatabaseObjectID::FileGroup))
        id->setObject(nullptr); // its contents load again under the filter
    if (type == NBDatabaseObjectID::FileGroup && row.expandFlag)
        out.expandGroups.push_back(id);
    out.items.push_back(std::move(id));
    const size_t placed = m_handedOut++;
    if (hasMessageid)
        m_seen->messageids.insert(std::move(row.messageid.bytes));
    if (m_order.separators) {
        const NBNewsgroup* group = m_databases[size_t(index)].first.get();
        const std::optional<double> opened = group ? group->lastOpened() : std::nullopt;
        if (opened && rowid > group->lastLoadedRowidForType(type)) {
            if (!m_firstNew)
                m_firstNew = Separator{placed, *opened};
            m_lastNew = Separator{placed, *opened};
        }
    }
}

void NBMultigroupItemStream::finish() {
    m_state = State::Finished;
    // Ascending, the date goes above the first new row; descending, under the
    // last one; never at the very start or end.
    if (m_order.ascending) {
        if (m_firstNew && m_firstNew->index != 0)
            m_separator = m_firstNew;
    } else if (m_lastNew && m_lastNew->index + 1 != m_handedOut) {
        m_separator = Separator{m_lastNew->index + 1, m_lastNew->date};
    }
}

NBMultigroupItemStream::Batch NBMultigroupItemStream::nextBatch(size_t maxRows) {
    Batch out;
    if (m_state != State::Reading)
        return out;
    if (!m_opened) {
        open();
        if (m_state != State::Reading)
            return out;
    }
    const auto after = [this](const auto& a, const auto& b) { return rowBefore(b->current, a->current); };
    while (out.items.size() < std::max<size_t>(maxRows, 1)) {
        if (m_cancelled.load(std::memory_order_relaxed)) {
            m_state = State::Cancelled;
            break;
        }
        if (m_heap.empty()) {
            finish();
            break;
        }
        std::pop_heap(m_heap.begin(), m_heap.end(), after);
        std::unique_ptr<Cursor>& cursor = m_heap.back();
        Row row = std::move(cursor->current);
        advance(cursor);
        if (cursor->status == Cursor::Status::HasRow) {
            std::push_heap(m_heap.begin(), m_heap.end(), after);
        } else if (cursor->status == Cursor::Status::Done) {
            m_heap.pop_back();
        } else {
            m_state = cursor->status == Cursor::Status::Cancelled ? State::Cancelled : State::Failed;
            m_heap.clear();
            break;
        }
        take(row, out);
    }
    if (m_state == State::Cancelled)
        m_heap.clear();
    return out;
}
