// SPDX-License-Identifier: MIT
// Storing posters and messages of a header load and threading them.
#include "NBMessageDatabase.h"

#include "Log.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "SQLiteQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// The threading pass commits every this many messages.
constexpr size_t kThreadingBatch = 500;
// A chain of unstored parents handed in by the caller is stored recursively;
// deeper chains from odd input are stored without their parent first.
constexpr int kMaxParentDepth = 256;

// Room for `more` entries at once, with as many again to spare: a map grown
// one entry at a time moves every entry at each of its many doublings.
template <class V> void makeRoom(NBRowMap<V>& map, size_t more) {
    const size_t wanted = map.size() + more;
    if (!map.hasRoomFor(wanted))
        map.reserve(wanted * 2);
}

// The objects of a batch were made by the load's other thread and are
// mostly out of this processor's caches: each is asked for this many
// messages ahead, while SQLite stores the ones before it.
constexpr size_t kPrefetchedAhead = 4;

template <class T> void prefetchObject(const T* object) {
    if (!object)
        return;
    const char* bytes = reinterpret_cast<const char*>(object);
    for (size_t at = 0; at < sizeof(T); at += 64)
        __builtin_prefetch(bytes + at);
}

bool startsWithReply(std::string_view subject) {
    return subject.size() >= 3 && (subject[0] == 'r' || subject[0] == 'R') &&
           (subject[1] == 'e' || subject[1] == 'E') && subject[2] == ':';
}

// Row ids are unsigned 32-bit above SQLite; bound as 64-bit so that no value
// turns negative.
bool bindRowid(SQLiteQuery& q, uint32_t rowid, int arg) {
    return q.bindLongLong(int64_t(rowid), arg);
}

// Moves every message of thread `from` into thread `to` and drops the
// emptied thread; the trigger on messages.thread moves the counts. Rare: only
// a message that got replies before it was threaded itself.

// The thread counting statements the batches run while triggers are off,
// bound with the message's thread, read, postdate and size as stored.
constexpr const char* kThreadRowSQL = "SELECT thread, read, postdate, size FROM messages WHERE rowid = ?;";
constexpr const char* kThreadLeaveSQL = "UPDATE threads SET unread = unread - (1 - IFNULL(?1, 0)), count = "
                                        "count - 1, size = size - ?3 WHERE rowid = ?2;";
constexpr const char* kThreadJoinSQL =
    "UPDATE threads SET unread = unread + (1 - IFNULL(?1, 0)), count = count + "
    "1, postdate = MAX(IFNULL(postdate, 0), ?2), size = size + ?4 WHERE rowid = ?3;";

// A NULL ?3 (only messages that left the thread) leaves postdate as it is.
constexpr const char* kThreadCountsSQL =
    "UPDATE threads SET unread = unread + ?1, count = count + ?2, postdate = IIF(?3 IS NULL, postdate, "
    "MAX(IFNULL(postdate, 0), ?3)), size = IIF(?4 IS NULL, size, size + ?4) WHERE rowid = ?5;";
// The same sums over the row "INSERT INTO threads (unread, count) VALUES (0, 0);"
// makes (size 0 by default, postdate NULL); a NULL ?3 leaves postdate NULL.
constexpr const char* kThreadCountsInsertSQL =
    "INSERT INTO threads (rowid, unread, count, postdate, size) VALUES (?5, 0 + ?1, 0 + ?2, "
    "MAX(IFNULL(NULL, 0), ?3), IIF(?4 IS NULL, 0, 0 + ?4));";

// A message parent set on a row that has no file parent, as nearly all rows
// the threading pass meets: an indexed column named in SET is rewritten in
// its index even when its value stays, so fileparent is left out. On a row
// with a file parent it changes nothing, and the whole statement runs after it.
constexpr const char* kParentOnlyUpdateSQL =
    "UPDATE messages SET parent = ?, thread = ? WHERE rowid = ? AND fileparent = 0;";

// Numbers as SQLite compares them; long double holds every 64-bit integer.
long double dateValue(bool isInteger, int64_t integer, double real) {
    return isInteger ? static_cast<long double>(integer) : static_cast<long double>(real);
}

// A message whose values are known leaves a thread's sums for the transaction.
template <class PendingCount> void leavePendingCount(PendingCount& p, const NBStoredThreads::Values& values) {
    p.unread -= values.read ? 0 : 1;
    p.count -= 1;
    p.size = p.size.value_or(0) - int64_t(values.size);
}

// The ranges of hashes of awaited References: 2^20 of them, 128 KiB of
// bits, by the hash's top bits (std::hash spreads its bits evenly).
constexpr unsigned kAwaitedRangeBits = 20;

size_t awaitedRange(uint64_t hash) {
    return size_t(hash >> (64 - kAwaitedRangeBits));
}

} // namespace

void NBMessageDatabase::addPendingThreadCount(uint32_t thread, int64_t unread, std::optional<int64_t> size,
                                              bool dateIsInteger, int64_t integerDate, double realDate) {
    PendingThreadCount& p = m_pendingThreadCounts[thread];
    p.unread += unread;
    p.count += 1;
    if (size)
        p.size = p.size.value_or(0) + *size;
    // MAX keeps the earlier of equal numbers; the stored number is the same.
    if (!p.hasDate || dateValue(dateIsInteger, integerDate, realDate) >
                          dateValue(p.dateIsInteger, p.integerDate, p.realDate)) {
        p.hasDate = true;
        p.dateIsInteger = dateIsInteger;
        p.integerDate = integerDate;
        p.realDate = realDate;
    }
}

void NBMessageDatabase::writePendingThreadCount(uint32_t thread) {
    auto it = m_pendingThreadCounts.find(thread);
    if (it == m_pendingThreadCounts.end())
        return;
    const PendingThreadCount p = it->second;
    m_pendingThreadCounts.erase(it);
    SQLiteQuery* q = p.unwritten ? m_threadCountsInsertQuery : m_threadCountsQuery;
    if (!q || !q->bindLongLong(p.unread, 0) || !q->bindLongLong(p.count, 1) ||
        !(!p.hasDate        ? q->bindNullToArg(2)
          : p.dateIsInteger ? q->bindLongLong(p.integerDate, 2)
                            : q->bindDouble(p.realDate, 2)) ||
        !(p.size ? q->bindLongLong(*p.size, 3) : q->bindNullToArg(3)) || !bindRowid(*q, thread, 4) ||
        !q->exec()) {
        platform::debugLogf("addMessage: thread count error!");
        if (q)
            q->reset();
    }
}

uint32_t NBMessageDatabase::reserveThreadRow() {
    if (m_nextThreadRow == 0) {
        const auto rows = numberListQuery("SELECT IFNULL(MAX(rowid), 0) FROM threads;");
        if (!rows || rows->empty() || rows->front().empty())
            return 0;
        m_nextThreadRow = rows->front()[0] + 1;
    }
    const auto thread = uint32_t(m_nextThreadRow++);
    m_pendingThreadCounts[thread].unwritten = true;
    threadCreated(thread);
    return thread;
}

void NBMessageDatabase::writePendingThreadCounts() {
    std::vector<uint32_t> threads;
    threads.reserve(m_pendingThreadCounts.size());
    for (const auto& entry : m_pendingThreadCounts)
        threads.push_back(entry.first);
    // In row order: neighbouring thread rows share their pages.
    std::sort(threads.begin(), threads.end());
    for (uint32_t thread : threads)
        writePendingThreadCount(thread);
}

bool NBMessageDatabase::moveMessagesOfThread(uint32_t from, uint32_t to) {
    m_movingThreadTo = to;
    SQLiteQuery* q = keptQuery(m_threadMoveQuery, "UPDATE messages SET thread = ? WHERE thread = ?;");
    const bool moved = q && bindRowid(*q, to, 0) && bindRowid(*q, from, 1) && q->exec();
    if (q && !moved)
        q->reset();
    m_movingThreadTo = 0;
    // A failed statement took back what it changed.
    if (!moved && m_storedThreads)
        m_storedThreads->clear();
    return moved;
}

bool NBMessageDatabase::dropEmptiedThread(uint32_t thread) {
    SQLiteQuery* q = keptQuery(m_threadDropQuery, "DELETE FROM threads WHERE rowid = ? AND count < 1;");
    if (!q || !bindRowid(*q, thread, 0) || !q->exec()) {
        if (q)
            q->reset();
        return false;
    }
    return sqlite3_changes(handle()) > 0;
}

void NBMessageDatabase::moveThread(uint32_t from, uint32_t to) {
    if (from == 0 || to == 0 || from == to)
        return;
    if (m_triggersOff && m_threadRowQuery && m_threadLeaveQuery && m_threadJoinQuery) {
        // Turning the triggers on and off again would prepare every statement
        // of the batch anew: the thread trigger's counting is done here for
        // each moved row, in the order the UPDATE visits them (by row through
        // the thread index). No message is left in the emptied thread, so its
        // delete trigger would find nothing to delete.
        std::vector<uint32_t> moved;
        if (SQLiteQuery* q =
                keptQuery(m_threadRowsQuery, "SELECT rowid FROM messages WHERE thread = ? ORDER BY rowid;")) {
            if (bindRowid(*q, from, 0))
                while (q->step() == SQLiteQuery::kRow)
                    moved.push_back(uint32_t(q->columnLongLongValue(0)));
            q->reset();
        }
        if (!moveMessagesOfThread(from, to))
            return;
        SQLiteQuery& row = *m_threadRowQuery;
        for (uint32_t rowid : moved) {
            // A row whose values are known counts with the sums of the
            // transaction, as in execThreadChange.
            uint32_t thread = 0;
            NBStoredThreads::Values values;
            if (m_collectingThreadCounts && m_storedThreads &&
                m_storedThreads->known(rowid, thread, values) && thread == to) {
                ++m_rowsAnsweredFromMemory;
                leavePendingCount(m_pendingThreadCounts[from], values);
                addPendingThreadCount(to, values.read ? 0 : 1, int64_t(values.size), true,
                                      int64_t(values.postdate), 0);
                continue;
            }
            // The statements below work on the rows as they stand.
            writePendingThreadCount(from);
            writePendingThreadCount(to);
            if (!bindRowid(row, rowid, 0) || row.step() != SQLiteQuery::kRow) {
                row.reset();
                continue;
            }
            if (!m_threadLeaveQuery->bindColumnValue(row, 1, 0) || !bindRowid(*m_threadLeaveQuery, from, 1) ||
                !m_threadLeaveQuery->bindColumnValue(row, 3, 2) ||
                !m_threadJoinQuery->bindColumnValue(row, 1, 0) ||
                !m_threadJoinQuery->bindColumnValue(row, 2, 1) || !bindRowid(*m_threadJoinQuery, to, 2) ||
                !m_threadJoinQuery->bindColumnValue(row, 3, 3) || !m_threadLeaveQuery->exec() ||
                !m_threadJoinQuery->exec())
                platform::debugLogf("thread count error!");
            row.reset();
            m_threadLeaveQuery->reset();
            m_threadJoinQuery->reset();
        }
        // The emptied thread is dropped when its stored count says so: its
        // sums first. The other threads' sums wait, unless the dropped row
        // was the last one numbered: SQLite numbers the next thread after
        // the rows left, read again once every reserved row is in.
        writePendingThreadCount(from);
        if (dropEmptiedThread(from) && m_nextThreadRow != 0 && int64_t(from) + 1 == m_nextThreadRow) {
            writePendingThreadCounts();
            m_nextThreadRow = 0;
        }
        return;
    }
    writePendingThreadCounts();
    m_nextThreadRow = 0;
    // Its triggers move the counts and drop the emptied thread.
    const bool triggersWereOff = m_triggersOff;
    if (triggersWereOff)
        setTriggersEnabled(true);
    if (moveMessagesOfThread(from, to))
        dropEmptiedThread(from);
    if (triggersWereOff)
        setTriggersEnabled(false);
}

bool NBMessageDatabase::runThreadUpdate(SQLiteQuery& update, SQLiteQuery* fallback) {
    if (!update.exec())
        return false;
    if (fallback == nullptr || sqlite3_changes(handle()) > 0) {
        if (fallback)
            fallback->reset();
        return true;
    }
    return fallback->exec();
}

bool NBMessageDatabase::execThreadChange(SQLiteQuery& update, uint32_t messageRowid, uint32_t thread,
                                         SQLiteQuery* fallback) {
    if (!m_triggersOff) {
        if (!runThreadUpdate(update, fallback))
            return false;
        if (m_storedThreads && sqlite3_changes(handle()) > 0)
            m_storedThreads->note(messageRowid, thread);
        return true;
    }
    // The thread trigger's work: the message leaves its old thread's counts
    // before the change and joins the new one's after it. The change touches
    // neither read nor postdate, so one look at the row serves both; a row
    // whose values the map of stored threads holds needs none.
    uint32_t oldThread = 0;
    NBStoredThreads::Values values;
    if (m_storedThreads && m_storedThreads->known(messageRowid, oldThread, values)) {
        ++m_rowsAnsweredFromMemory;
        return execKnownThreadChange(update, messageRowid, thread, oldThread, values, fallback);
    }
    SQLiteQuery* row = m_threadRowQuery;
    SQLiteQuery* leave = m_threadLeaveQuery;
    SQLiteQuery* join = m_threadJoinQuery;
    if (!row || !leave || !join || !bindRowid(*row, messageRowid, 0)) {
        platform::debugLogf("thread count error!");
        return runThreadUpdate(update, fallback);
    }
    bool found = false, inThread = false;
    // A join whose values are plain numbers can wait with the batch's sums.
    bool joinLater = false;
    int64_t joinUnread = 0, joinIntegerDate = 0, joinSize = 0;
    double joinRealDate = 0;
    bool joinDateIsInteger = false;
    // The same values as the map holds them, when they fit.
    bool plainValues = false;
    if (row->step() == SQLiteQuery::kRow) {
        found = true;
        // No thread row is numbered 0, and a value that reads as 0 (NULL, a
        // fraction, text) names none.
        oldThread = uint32_t(row->columnLongLongValue(0));
        inThread = row->columnLongLongValue(0) != 0;
        const int readType = row->columnType(1), dateType = row->columnType(2);
        if (m_collectingThreadCounts && (readType == SQLITE_NULL || readType == SQLITE_INTEGER) &&
            (dateType == SQLITE_INTEGER || dateType == SQLITE_FLOAT) &&
            row->columnType(3) == SQLITE_INTEGER) {
            joinLater = true;
            joinSize = row->columnLongLongValue(3);
            joinUnread = readType == SQLITE_NULL ? 1 : int64_t(1 - uint64_t(row->columnLongLongValue(1)));
            joinDateIsInteger = dateType == SQLITE_INTEGER;
            if (joinDateIsInteger)
                joinIntegerDate = row->columnLongLongValue(2);
            else
                joinRealDate = row->columnDoubleValue(2);
            // An unread row holds NULL or 0, which count alike.
            const int64_t read = row->columnLongLongValue(1);
            plainValues =
                m_storedThreads && (read == 0 || read == 1) && joinDateIsInteger &&
                row->columnType(0) == SQLITE_INTEGER && row->columnLongLongValue(0) == int64_t(oldThread) &&
                NBStoredThreads::Values::from(read == 1, double(joinIntegerDate), joinSize, values) &&
                int64_t(values.postdate) == joinIntegerDate;
        }
        if (!leave->bindColumnValue(*row, 1, 0) || !leave->bindColumnValue(*row, 0, 1) ||
            !leave->bindColumnValue(*row, 3, 2) || !join->bindColumnValue(*row, 1, 0) ||
            !join->bindColumnValue(*row, 2, 1) || !bindRowid(*join, thread, 2) ||
            !join->bindColumnValue(*row, 3, 3))
            platform::debugLogf("thread count error!");
    }
    row->reset();
    if (plainValues) {
        leave->reset();
        join->reset();
        return execKnownThreadChange(update, messageRowid, thread, oldThread, values, fallback);
    }
    if (inThread) {
        writePendingThreadCount(oldThread);
        if (!leave->exec())
            platform::debugLogf("thread count error!");
    }
    if (!runThreadUpdate(update, fallback)) {
        join->reset();
        return false;
    }
    if (m_storedThreads && sqlite3_changes(handle()) > 0)
        m_storedThreads->note(messageRowid, thread);
    if (found && sqlite3_changes(handle()) > 0) {
        if (joinLater) {
            join->reset();
            addPendingThreadCount(thread, joinUnread, joinSize, joinDateIsInteger, joinIntegerDate,
                                  joinRealDate);
        } else {
            writePendingThreadCount(thread);
            if (!join->exec())
                platform::debugLogf("thread count error!");
        }
    } else {
        join->reset();
    }
    return true;
}

bool NBMessageDatabase::execKnownThreadChange(SQLiteQuery& update, uint32_t messageRowid, uint32_t thread,
                                              uint32_t oldThread, const NBStoredThreads::Values& values,
                                              SQLiteQuery* fallback) {
    const int64_t unread = values.read ? 0 : 1;
    const auto size = int64_t(values.size);
    const auto date = int64_t(values.postdate);
    if (oldThread != 0) {
        if (m_collectingThreadCounts) {
            // Summed with the thread's other changes of the transaction: one
            // UPDATE of its row at the end instead of one per message.
            leavePendingCount(m_pendingThreadCounts[oldThread], values);
        } else {
            writePendingThreadCount(oldThread);
            SQLiteQuery* leave = m_threadLeaveQuery;
            if (!leave || !leave->bindLongLong(values.read ? 1 : 0, 0) || !bindRowid(*leave, oldThread, 1) ||
                !leave->bindLongLong(size, 2) || !leave->exec())
                platform::debugLogf("thread count error!");
        }
    }
    if (!runThreadUpdate(update, fallback))
        return false;
    if (sqlite3_changes(handle()) == 0)
        return true;
    m_storedThreads->note(messageRowid, thread, values);
    if (m_collectingThreadCounts) {
        addPendingThreadCount(thread, unread, size, true, date, 0);
        return true;
    }
    writePendingThreadCount(thread);
    SQLiteQuery* join = m_threadJoinQuery;
    if (!join || !join->bindLongLong(values.read ? 1 : 0, 0) || !join->bindLongLong(date, 1) ||
        !bindRowid(*join, thread, 2) || !join->bindLongLong(size, 3) || !join->exec())
        platform::debugLogf("thread count error!");
    return true;
}

void NBMessageDatabase::resetLoadedRows() {
    m_loadedRows = LoadedRows{};
    m_loadedRows.serial = ++m_loadedRowsSerial;
    // Read before the tables: a write by another connection in between
    // changes the version, and the rows are not trusted.
    m_loadedRows.dataVersion = dataVersion();
    auto messages = numberListQuery("SELECT 1 FROM messages LIMIT 1;");
    auto parts = numberListQuery("SELECT 1 FROM file_parts LIMIT 1;");
    m_loadedRows.wholeFile = messages && messages->empty() && parts && parts->empty();
}

bool NBMessageDatabase::loadedRowsAreWholeFile() {
    return m_storingFromLoadedRows && m_threadingFromStoredRows && m_loadedRows.wholeFile &&
           m_loadedRows.trusted && dataVersion() == m_loadedRows.dataVersion;
}

void NBMessageDatabase::retireLoadedRows() {
    m_retiredRows = std::exchange(m_loadedRows, LoadedRows{});
    m_loadedRows.serial = ++m_loadedRowsSerial;
    m_loadedRows.dataVersion = dataVersion();
}

uint32_t NBMessageDatabase::currentThread(const LoadedRows::Thread& remembered) const {
    LoadedRows::Thread at = remembered;
    for (auto m = m_loadedRows.movedThreads.find(at.thread);
         m != m_loadedRows.movedThreads.end() && m->second.moves > at.moves;
         m = m_loadedRows.movedThreads.find(at.thread))
        at = m->second;
    return at.thread;
}

void NBMessageDatabase::rememberThread(uint32_t row, uint32_t thread) {
    m_loadedRows.messageThreads[row] = {thread, m_loadedRows.moves};
}

void NBMessageDatabase::rememberMovedThread(uint32_t from, uint32_t to) {
    // A thread emptied a second time: the first move is applied to every row
    // before its record is replaced.
    if (m_loadedRows.movedThreads.count(from))
        applyMovedThreads();
    m_loadedRows.movedThreads[from] = {to, ++m_loadedRows.moves};
}

void NBMessageDatabase::threadCreated(uint32_t thread) {
    if (m_loadedRows.movedThreads.count(thread))
        applyMovedThreads();
}

void NBMessageDatabase::applyMovedThreads() {
    for (auto& entry : m_loadedRows.messageThreads)
        entry.second = {currentThread(entry.second), m_loadedRows.moves};
    m_loadedRows.movedThreads.clear();
}

int64_t NBMessageDatabase::dataVersion() {
    auto rows = numberListQuery("PRAGMA data_version;");
    return rows && !rows->empty() && !rows->front().empty() ? rows->front()[0] : -1;
}

void NBMessageDatabase::rowChanged(void* database, int operation, const char*, const char* table,
                                   long long rowid) {
    auto* self = static_cast<NBMessageDatabase*>(database);
    const WatchedTable changed = watchedTable(table);
    if (changed == WatchedTable::Other)
        return;
    if (changed == WatchedTable::Messages) {
        // The map of Message-IDs follows only the rows the batches store.
        if (operation == SQLITE_DELETE || (operation == SQLITE_INSERT && self->m_rememberedWrites == 0))
            self->m_storedIDs.reset();
        // A changed message row's thread is known again only once noted; the
        // rows a thread move changes are all in its new thread.
        if (self->m_storedThreads) {
            if (operation == SQLITE_UPDATE && self->m_movingThreadTo != 0)
                self->m_storedThreads->noteMoved(rowid, self->m_movingThreadTo);
            else
                self->m_storedThreads->forget(rowid);
        }
        // The index of roots follows only the messages stored and threaded by
        // the batches of a load.
        if (operation == SQLITE_DELETE || !self->m_rootsTracking)
            self->m_rootsTrusted = false;
    }
    if (operation == SQLITE_INSERT) {
        // A message or part stored other than by the batches is not remembered.
        if (self->m_rememberedWrites == 0 &&
            (changed == WatchedTable::Messages || changed == WatchedTable::FileParts))
            self->m_loadedRows.wholeFile = false;
        // A statement outside a transaction keeps its rows or has none.
        uint32_t& first = self->firstInsertedRow(changed);
        const uint32_t row = rowid > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(rowid);
        if ((first == 0 || row < first) && sqlite3_get_autocommit(self->handle()) == 0)
            first = row;
        return;
    }
    // Rows stored by a load only ever appear; one that goes away (a deleted
    // file takes its messages with it) could be a remembered one.
    if (operation == SQLITE_DELETE && (changed == WatchedTable::Messages || changed == WatchedTable::Files ||
                                       changed == WatchedTable::FileParts))
        self->m_loadedRows.trusted = false;
}

void NBMessageDatabase::rolledBack(void* database) {
    // Rows noted since the transaction began hold their old threads again.
    auto* self = static_cast<NBMessageDatabase*>(database);
    if (self->m_storedThreads)
        self->m_storedThreads->clear();
    // Rows remembered since then may be gone, and their row ids given again.
    self->m_storedIDs.reset();
    self->m_loadedRows.trusted = false;
    // So may roots added since, and roots removed since are roots again.
    self->m_rootsTrusted = false;
    self->forgetRolledBackRows();
    // Rows gathered and not written yet are not written into what follows.
    if (const size_t gathered = std::exchange(self->m_gatheredCount, 0)) {
        forgetRowsFrom(self->m_messageIDsByRowid, uint32_t(self->m_nextMessageRow - int64_t(gathered)));
        self->m_nextMessageRow = 0;
    }
}

void NBMessageDatabase::takeStoredThreads() {
    // Asked at the start of this connection's first write, before anything
    // of it is committed: the file must be as the previous connection left it.
    if (m_storedThreadsTaken || !m_threadsFromMemory)
        return;
    m_storedThreadsTaken = true;
    if (const auto state = rootFileState())
        m_storedThreads = NBStoredThreads::take(rootRegistryPath(), *state);
    m_storedThreadsTakenOver = m_storedThreads != nullptr;
    if (!m_storedThreads)
        m_storedThreads = std::make_unique<NBStoredThreads>();
    m_storedThreadsDataVersion = dataVersion();
}

void NBMessageDatabase::checkStoredThreads() {
    checkStoredMessageIDs();
    if (!m_storedThreads)
        return;
    const int64_t version = dataVersion();
    if (version != m_storedThreadsDataVersion) {
        // Another connection wrote: any row may hold another thread now.
        m_storedThreads->clear();
        m_storedThreadsDataVersion = version;
    }
}

void NBMessageDatabase::keepStoredThreads() {
    std::unique_ptr<NBStoredThreads> threads = std::move(m_storedThreads);
    if (!threads || m_deleteOnClose || !path())
        return;
    if (const auto state = fileStateUnchangedSince(m_storedThreadsDataVersion))
        NBStoredThreads::keep(rootRegistryPath(), std::move(threads), *state);
}

const char* NBMessageDatabase::messageByIDSQL() const {
    return m_storedThreads ? "SELECT rowid FROM messages WHERE messageid = ?;"
                           : "SELECT rowid, thread FROM messages WHERE messageid = ?;";
}

uint32_t NBMessageDatabase::storedThreadOfRow(uint32_t row) {
    if (const uint32_t known = m_storedThreads->thread(row); known != NBStoredThreads::kUnknown) {
        ++m_threadsAnsweredFromMemory;
        return known;
    }
    flushMessageRowsFrom(row);
    SQLiteQuery* q = m_rowThreadQuery;
    if (!q || !bindRowid(*q, row, 0))
        return 0;
    uint32_t thread = 0;
    if (q->step() == SQLiteQuery::kRow) {
        thread = uint32_t(q->columnLongLongValue(0));
        m_storedThreads->note(row, thread);
    }
    q->reset();
    return thread;
}

bool NBMessageDatabase::loadedParentForReference(const std::string& bytes, uint32_t ownRowid,
                                                 NBRef<NBDatabaseObjectID>& parent,
                                                 NBRef<NBDatabaseObjectID>& thread) {
    if (const uint32_t* m = m_loadedRows.messageRows.find(bytes)) {
        const uint32_t row = *m;
        // A message that names itself is not its own parent.
        if (row != ownRowid) {
            auto t = m_loadedRows.messageThreads.find(row);
            uint32_t threadRow = t != m_loadedRows.messageThreads.end() ? currentThread(t->second) : 0;
            parent = messageIDForRowid(row);
            if (threadRow == 0)
                threadRow = createThreadForMessage(row);
            thread = threadIDForRowid(threadRow);
            if (NBRef<NBMessage> loaded = refCast<NBMessage>(parent->object());
                loaded && !loaded->hasThreadid())
                loaded->setThreadid(thread);
            return true;
        }
    }
    auto f = m_loadedRows.fileRows.find(bytes);
    if (f == m_loadedRows.fileRows.end())
        return true; // neither lookup finds anything
    auto t = m_loadedRows.fileThreads.find(f->second);
    if (t == m_loadedRows.fileThreads.end())
        return false; // a part added to a file of an earlier load: ask the database
    const uint32_t row = f->second;
    uint32_t threadRow = t->second;
    parent = fileIDForRowid(row);
    if (threadRow == 0)
        threadRow = createThreadForFile(row);
    thread = threadIDForRowid(threadRow);
    if (NBRef<NBFile> loaded = refCast<NBFile>(parent->object()); loaded && !loaded->threadid())
        loaded->setThreadid(thread);
    return true;
}

bool NBMessageDatabase::prepareBatchQuery(SQLiteQuery*& field, const char* sql) {
    field = queryWithSQL(sql);
    return field != nullptr;
}

void NBMessageDatabase::finalizeBatchQueries() {
    for (SQLiteQuery** field :
         {&m_posterInsertQuery,       &m_messageInsert,         &m_messageCrosspostsInsert,
          &m_messageInReadQueueQuery, &m_threadQuery,           &m_rowThreadQuery,
          &m_threadFileQuery,         &m_threadInsertQuery,     &m_messageThreadUpdateQuery,
          &m_fileThreadUpdateQuery,   &m_parentUpdateQuery,     &m_parentSubjectQuery,
          &m_threadSubjectQuery,      &m_threadAddMessageQuery, &m_threadLeaveQuery,
          &m_threadJoinQuery,         &m_threadRowQuery,        &m_threadCountsQuery,
          &m_threadCountsInsertQuery, &m_threadRowsQuery,       &m_threadMoveQuery,
          &m_threadDropQuery,         &m_parentOnlyUpdateQuery, &m_messageRowsInsert}) {
        finalizeQuery(*field);
        *field = nullptr;
    }
}

void NBMessageDatabase::insertPosters(const std::vector<NBRef<NBPoster>>& posters,
                                      const std::vector<bool>& mayBeStored) {
    // Most batches of a long load meet no new poster: no empty transaction.
    if (posters.empty())
        return;
    beginTransaction();
    takeRootIndex();
    takeStoredThreads();
    takeStoredMessageIDs();
    keptQuery(m_posterInsertQuery, kPosterInsertSQL);
    // A poster that has its row already (an item of it was stored first) keeps it.
    for (size_t i = 0; i < posters.size(); ++i)
        if (posters[i] && posters[i]->rowid() == 0 &&
            !(i < mayBeStored.size() && mayBeStored[i] && takeStoredPosterRow(*posters[i])))
            insertPoster(*posters[i]);
    finalizeBatchQueries();
    endTransaction();
}

bool NBMessageDatabase::takeStoredPosterRow(NBPoster& poster) {
    NBRef<NBDatabaseObjectID> id = poster.objectid();
    SQLiteQuery* q = keptQuery(m_posterQuery, kPosterByFullNameSQL);
    if (!id || !q)
        return false;
    if (!q->bindString(poster.fullName(), 0)) {
        platform::debugLogf("takeStoredPosterRow: bind error");
        q->reset();
        return false;
    }
    const bool found = q->step() == SQLiteQuery::kRow;
    if (found) {
        id->setRowid(uint32_t(q->columnLongLongValue(0)));
        poster.setName(q->columnStringValue(1).value_or(std::string()));
        poster.setEmail(q->columnStringValue(2).value_or(std::string()));
    }
    q->reset();
    return found;
}

void NBMessageDatabase::insertPoster(NBPoster& poster) {
    NBRef<NBDatabaseObjectID> id = poster.objectid();
    if (!id)
        platform::conditionFailed("inserted poster is expected to already have an objectid");
    SQLiteQuery* q = keptQuery(m_posterInsertQuery, kPosterInsertSQL);
    if (!q)
        return;
    if (!q->bindString(poster.fullName(), 0) || !q->bindString(poster.name(), 1) ||
        !q->bindString(poster.email(), 2)) {
        platform::debugLogf("insertPoster: bind error!");
        q->reset();
        return;
    }
    if (q->exec() && id)
        id->setRowid(uint32_t(lastInsertRowid()));
}

uint32_t NBMessageDatabase::posterRowFor(const NBListItem& item) {
    if (const uint32_t row = item.posterRowid())
        return row;
    const NBRef<NBDatabaseObjectID> id = item.posterid();
    const NBRef<NBPoster> poster = id ? refCast<NBPoster>(id->object()) : NBRef<NBPoster>();
    if (!poster)
        return 0;
    if (!takeStoredPosterRow(*poster))
        insertPoster(*poster);
    return id->rowid();
}

void NBMessageDatabase::setTriggersEnabled(bool enabled) {
    // Changing the setting makes every prepared statement of the connection
    // prepare itself again at its next step, under the new setting.
    if (sqlite3_db_config(handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled ? 1 : 0, nullptr) == SQLITE_OK)
        m_triggersOff = !enabled;
}

void NBMessageDatabase::reserveForMessages(size_t count) {
    m_loadedRows.messageRows.reserveMore(count);
    makeRoom(m_loadedRows.messageThreads, count);
    makeRoom(m_messageIDsByRowid, count);
    // Roughly one thread per reply pair; a guess, and only room.
    makeRoom(m_threadIDsByRowid, count / 2);
}

void NBMessageDatabase::insertMessages(const std::vector<NBRef<NBMessage>>& messages) {
    // With triggers on, SQLite keeps a statement journal of every page each
    // INSERT touches, which cost a header load about a third of its time.
    // The batch runs with triggers off and does the thread counting of the
    // two triggers its statements would fire (adding a message to its thread,
    // moving a message into a new thread) itself, with the same expressions.
    const RememberedWrites remembered(*this);
    if (m_countingByHand)
        setTriggersEnabled(false);
    beginTransaction();
    takeRootIndex();
    takeStoredThreads();
    takeStoredMessageIDs();
    checkStoredThreads();
    m_rootsTracking = true;
    // A first load of a group finds most References nowhere: without older
    // rows in the file, the rows remembered since say so without a lookup.
    m_storingFromWholeFile = loadedRowsAreWholeFile();
    prepareBatchQuery(
        m_messageInsert,
        "INSERT INTO messages (idx, subject, poster, postdate, messageid, parent, fileparent, thread, "
        "size, read, color) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (m_storingRowsTogether) {
        static const std::string rowsInsert = messageRowsInsertSQL(kMessageRowsPerInsert);
        prepareBatchQuery(m_messageRowsInsert, rowsInsert.c_str());
    }
    m_gatheredCount = 0;
    m_nextMessageRow = 0;
    m_gatheringRows = m_messageInsert != nullptr;
    prepareBatchQuery(m_messageCrosspostsInsert,
                      "INSERT INTO message_crossposts (message, newsgroup, idx) VALUES (?, ?, ?);");
    prepareBatchQuery(m_threadQuery, messageByIDSQL());
    if (m_storedThreads)
        prepareBatchQuery(m_rowThreadQuery, "SELECT thread FROM messages WHERE rowid = ?;");
    prepareBatchQuery(m_threadFileQuery,
                      "SELECT A.rowid, A.thread FROM files A, file_parts B WHERE B.idhash = ? "
                      "AND A.rowid = B.file AND B.messageid = ?;");
    prepareBatchQuery(m_threadInsertQuery, "INSERT INTO threads (unread, count) VALUES (0, 0);");
    prepareBatchQuery(m_messageThreadUpdateQuery, "UPDATE messages SET thread = ? WHERE rowid = ?;");
    prepareBatchQuery(m_fileThreadUpdateQuery, "UPDATE files SET thread = ? WHERE rowid = ?;");
    prepareBatchQuery(m_messageInReadQueueQuery, "SELECT 1 FROM read_messages WHERE idx = ?;");
    if (m_triggersOff) {
        // The row's values are bound as they were bound to its INSERT: the
        // column affinities turn both into the same stored numbers.
        prepareBatchQuery(m_threadAddMessageQuery,
                          "UPDATE threads SET unread = unread + (1 - IFNULL(?1, 0)), count = count + 1, "
                          "postdate = MAX(IFNULL(postdate, 0), ?2), size = size + ?3 WHERE rowid = ?4;");
        prepareBatchQuery(m_threadLeaveQuery, kThreadLeaveSQL);
        prepareBatchQuery(m_threadJoinQuery, kThreadJoinSQL);
        prepareBatchQuery(m_threadRowQuery, kThreadRowSQL);
        m_collectingThreadCounts = prepareBatchQuery(m_threadCountsQuery, kThreadCountsSQL) &&
                                   prepareBatchQuery(m_threadCountsInsertQuery, kThreadCountsInsertSQL);
    }
    m_nextThreadRow = 0;
    m_loadedRows.messageRows.reserveMore(messages.size());
    makeRoom(m_loadedRows.messageThreads, messages.size());
    makeRoom(m_messageIDsByRowid, messages.size());
    std::vector<NBRef<NBMessage>> readList;
    for (size_t i = 0; i < messages.size(); ++i) {
        // A message stored already is passed over by insertMessage.
        const NBRef<NBMessage>& message = messages[i];
        if (i + kPrefetchedAhead < messages.size())
            prefetchObject(messages[i + kPrefetchedAhead].get());
        if (!message)
            continue;
        m_repliedToNext = nullptr;
        if (m_makingThreadsAhead && m_triggersOff && m_collectingThreadCounts && i + 1 < messages.size())
            // The last reference first: it rules out nearly every message.
            if (const NBRef<NBMessage>& next = messages[i + 1];
                next && next != message && next->lastReferenceItem().get() == message.get() &&
                next->rowid() == 0 && !next->parentid())
                m_repliedToNext = message.get();
        insertMessage(message, readList);
    }
    m_repliedToNext = nullptr;
    flushMessageRows();
    m_gatheringRows = false;
    m_nextMessageRow = 0;
    writePendingThreadCounts();
    m_nextThreadRow = 0;
    m_collectingThreadCounts = false;
    m_storingFromWholeFile = false;
    endTransaction();
    finalizeBatchQueries();
    setTriggersEnabled(true);
    // The batch's roots sorted now, while the load still reads: the pass at
    // its end has only to merge them in.
    if (m_roots)
        m_roots->sortAdded();
    if (!readList.empty()) {
        std::string list;
        for (const NBRef<NBMessage>& m : readList) {
            if (!list.empty())
                list += ", ";
            list += std::to_string(m->index());
        }
        execQuery("DELETE FROM read_messages WHERE idx IN (" + list + ");");
    }
    m_rootsTracking = false;
}

void NBMessageDatabase::insertMessage(const NBRef<NBMessage>& message,
                                      std::vector<NBRef<NBMessage>>& readList) {
    thread_local int depth = 0;
    if (!message || !m_messageInsert || message->rowid() != 0)
        return;
    NBRef<NBDatabaseObjectID> parentid = message->parentid();
    if (parentid && parentid->rowid() == 0) {
        // The parent is an object of this load not stored yet: store it first
        // and point at the identifier of its new row.
        NBRef<NBMessage> parent = refCast<NBMessage>(parentid->object());
        if (parent && parent != message && depth < kMaxParentDepth) {
            ++depth;
            insertMessage(parent, readList);
            --depth;
            message->setParentid(parent->objectid());
        }
        parentid = message->parentid();
    } else if (!parentid) {
        // The parent it sets, if any, is the one it answers.
        parentid = findMessageParent(*message, 0);
    }

    bool read = message->read();
    if (m_hasReadMessages && m_messageInReadQueueQuery) {
        SQLiteQuery& q = *m_messageInReadQueueQuery;
        if (!q.bindLongLong(message->index(), 0)) {
            platform::debugLogf("addMessage: messageInReadQueueQuery sqlite_bind error!");
            return;
        }
        if (q.step() == SQLiteQuery::kRow) {
            // A cross-posted copy was read in another newsgroup.
            readList.push_back(message);
            read = true;
        }
        q.reset();
    }

    uint32_t parent = 0, fileparent = 0;
    if (parentid) {
        if (parentid->type() == NBDatabaseObjectID::Message)
            parent = parentid->rowid();
        else if (parentid->type() == NBDatabaseObjectID::File)
            fileparent = parentid->rowid();
        else
            platform::conditionFailed("unexpected parentid type");
    }
    uint32_t thread = 0;
    const bool hasThread = message->threadRowid(thread);
    // The next message replies to this one and would make a thread for it
    // right after this insert, then move this row into it: made now instead,
    // the row is written once. Nothing makes a thread in between, so the
    // thread gets the same row id; the message joins it as a move would.
    bool joinsNewThread = false;
    // Copied once into strings kept from row to row, and bound where they
    // are: no allocation per row for either, by us or by SQLite.
    std::string& subject = m_storingSubject;
    std::string& messageid = m_storingMessageid;
    const NBMessage::RowFields fields = message->copyRowFields(subject, messageid);
    const double date = fields.postDate.value_or(0.0);
    // The slot this Message-ID goes to is fetched while SQLite inserts the
    // row: a table of a whole load's Message-IDs is too large for the
    // processor's caches, and each new ID lands in a slot not read lately.
    const uint64_t messageidHash = util::FirstRowByBytes::hashOf(messageid);
    m_loadedRows.messageRows.prefetch(messageidHash);
    if (m_storedIDs)
        m_storedIDs->prefetch(messageidHash);
    if (message.get() == m_repliedToNext && depth == 0 && !hasThread && !std::isnan(date) &&
        (thread = reserveThreadRow()) != 0) {
        message->setThreadid(threadIDForRowid(thread));
        joinsNewThread = true;
    }
    const uint32_t posterRowid = fields.posterRowid;
    const uint32_t color = message->color();

    // Gathered with the rows before and after it when it can be, written now otherwise.
    GatheredRow* gathered = nullptr;
    uint32_t rowid = gatherMessageRow(gathered);
    int64_t storedRowid = rowid;
    std::string_view storedSubject = subject, storedMessageid = messageid;
    if (gathered) {
        GatheredRow& row = *gathered;
        // The texts change places with the row's, whose room the next row reuses.
        row.subject.swap(subject);
        row.messageid.swap(messageid);
        storedSubject = row.subject;
        storedMessageid = row.messageid;
        row.index = message->index();
        row.poster = posterRowid;
        row.date = date;
        row.parent = parent;
        row.fileparent = fileparent;
        row.thread = thread;
        row.size = message->sizeBytes();
        row.read = read;
        row.color = color;
    } else {
        // Rows gathered before it are written first, in their order.
        if (!flushMessageRows())
            return;
        SQLiteQuery& q = *m_messageInsert;
        // Article numbers are 64-bit: servers have passed 2^31.
        const bool bound = q.bindLongLong(message->index(), 0) && q.bindDataInPlace(subject, 1) &&
                           bindRowid(q, posterRowid, 2) && q.bindDouble(date, 3) &&
                           q.bindDataInPlace(messageid, 4) && bindRowid(q, parent, 5) &&
                           bindRowid(q, fileparent, 6) && bindRowid(q, thread, 7) &&
                           q.bindLongLong(message->sizeBytes(), 8) && q.bindBool(read, 9) &&
                           (color != 0 ? q.bindLongLong(int64_t(color), 10) : q.bindNullToArg(10));
        if (!bound) {
            platform::debugLogf("addMessage: sqlite_bind error!");
            q.reset();
            return;
        }
        if (!q.exec())
            return;
        // A row stored apart: the next gathered one reads where the table ends.
        m_nextMessageRow = 0;
        storedRowid = lastInsertRowid();
        rowid = uint32_t(storedRowid);
    }
    if (m_loadFirstRow == 0 || rowid < m_loadFirstRow)
        m_loadFirstRow = rowid;
    m_loadLowestIndex = std::min(m_loadLowestIndex, message->index());
    if (m_storedThreads) {
        NBStoredThreads::Values values;
        const bool withValues = NBStoredThreads::Values::from(read, date, message->sizeBytes(), values);
        if (gathered) {
            // Noted once written: the write itself makes the map forget the row.
            gathered->note = withValues ? 2 : 1;
            gathered->values = values;
        } else if (withValues) {
            m_storedThreads->note(storedRowid, thread, values);
        } else {
            m_storedThreads->note(storedRowid, thread);
        }
    }
    // A message joining its new thread counts as a move into it would: the
    // same sums as the insert trigger's.
    if (joinsNewThread || (m_triggersOff && thread != 0 && m_collectingThreadCounts && !std::isnan(date))) {
        // The insert trigger's work, summed for the thread (a NaN date binds as NULL).
        addPendingThreadCount(thread, read ? 0 : 1, message->sizeBytes(), false, 0, date);
    } else if (m_triggersOff && thread != 0) {
        // The insert trigger's work: the message counts in its thread.
        writePendingThreadCount(thread);
        SQLiteQuery* add = m_threadAddMessageQuery;
        if (!add || !add->bindBool(read, 0) || !add->bindDouble(date, 1) ||
            !add->bindLongLong(message->sizeBytes(), 2) || !bindRowid(*add, thread, 3) || !add->exec())
            platform::debugLogf("addMessage: thread count error!");
    }
    if (m_roots && parent == 0) {
        if (storedRowid > int64_t(UINT32_MAX))
            m_rootsTrusted = false;
        else if (!std::isnan(date)) // stored as NULL, never earlier than anything
            m_roots->add(storedSubject, rowid, date);
    }
    message->setRead(read);
    message->setObjectid(messageIDForRowid(rowid));
    if (m_loadedRows.messageRows.insertFirst(storedMessageid, messageidHash, rowid))
        noteRememberedHash(messageidHash);
    if (m_storedIDs &&
        (storedRowid != int64_t(rowid) || !m_storedIDs->add(storedMessageid, messageidHash, rowid)))
        m_storedIDs.reset();
    rememberThread(rowid, thread);

    if (parent == 0 && fileparent == 0 && (fields.hasReferences || startsWithReply(storedSubject))) {
        m_unthreadedMessages.push_back(message);
        m_unthreadedReferences.push_back(settleReferences(*message, rowid, fields.hasReferences));
    }

    if (m_messageCrosspostsInsert && fields.hasCrossposts) {
        SQLiteQuery& x = *m_messageCrosspostsInsert;
        for (const auto& [group, index] : message->crossposts()) {
            if (!group)
                continue;
            if (!bindRowid(x, rowid, 0) || !x.bindLongLong(int64_t(group->rowid()), 1) ||
                !x.bindLongLong(index, 2) || !x.exec()) {
                platform::debugLogf("crosspost insert error");
                x.reset();
            }
        }
    }
}

NBRef<NBDatabaseObjectID> NBMessageDatabase::findMessageParent(NBMessage& message) {
    return findMessageParent(message, message.rowid());
}

NBRef<NBDatabaseObjectID> NBMessageDatabase::findMessageParent(NBMessage& message, uint32_t ownRowid) {
    // Entry by entry from the last: most messages stop at their last
    // reference, and copying the whole list cost every message a string copy
    // per entry.
    // Copied into a string kept from call to call, which holds no item.
    NBMessage::Reference& reference = m_referenceBuffer;
    for (size_t i = message.referenceCount(); i-- > 0;) {
        if (!message.copyReferenceAt(i, reference))
            continue;
        const NBMessage::Reference* it = &reference;
        if (auto* held = std::get_if<NBRef<NBListItem>>(&reference)) {
            const NBRef<NBListItem> item = std::exchange(*held, {});
            reference.emplace<std::string>();
            if (NBRef<NBMessage> r = refCast<NBMessage>(item)) {
                if (r.get() == &message)
                    continue;
                if (!r->hasThreadid())
                    r->setThreadid(threadIDForRowid(createThreadForMessage(r->rowid())));
                NBRef<NBDatabaseObjectID> parent = r->objectid();
                message.setParentid(parent);
                message.setThreadidAs(*r);
                return parent;
            }
            if (NBRef<NBFile> r = refCast<NBFile>(item)) {
                // Stored first, so that the thread made for the file below
                // is written to its row: made for row 0, the thread would
                // hold the reply only, and the file's later replies would
                // make threads of their own.
                if (!r->objectid() && m_fileStorer) {
                    // Files are stored in transactions of their own, with
                    // their triggers.
                    flushMessageRows();
                    const bool triggersWereOff = m_triggersOff;
                    writePendingThreadCounts();
                    endTransaction();
                    if (triggersWereOff)
                        setTriggersEnabled(true);
                    m_fileStorer({r});
                    if (triggersWereOff)
                        setTriggersEnabled(false);
                    beginTransaction();
                    checkStoredThreads();
                    m_nextThreadRow = 0;
                    // Another connection may have written between the two.
                    if (m_storingFromWholeFile)
                        m_storingFromWholeFile = loadedRowsAreWholeFile();
                }
                if (!r->threadid())
                    r->setThreadid(threadIDForRowid(createThreadForFile(r->rowid())));
                NBRef<NBDatabaseObjectID> parent = r->objectid();
                message.setParentid(parent);
                message.setThreadid(r->threadid());
                return parent;
            }
            platform::conditionFailed("expected ref to be messageid NSData");
            continue;
        }
        const std::string& bytes = std::get<std::string>(*it);
        if (m_threadingFromLoadedRows || (m_storingFromWholeFile && m_loadedRows.trusted)) {
            NBRef<NBDatabaseObjectID> parent, thread;
            if (loadedParentForReference(bytes, ownRowid, parent, thread)) {
                if (!parent)
                    continue;
                message.setParentid(parent);
                message.setThreadid(thread);
                return parent;
            }
        }
        uint32_t storedRow = 0;
        const bool answered = storedMessageRow(bytes, ownRowid, storedRow);
        if (storedRow != 0) {
            // A gathered row is written when its thread is read from it.
            const uint32_t thread = storedThreadOfRow(storedRow);
            return setMessageParent(message, storedRow, thread);
        }
        // The lookups below read the table: a gathered row they could find goes in first.
        if (!answered)
            flushMessageRowsNamed(bytes);
        // Bound in place: `bytes` stays as it is until the statement is
        // reset below, and every use of either statement binds it anew.
        if (!answered && m_threadQuery && m_threadQuery->bindDataInPlace(bytes, 0)) {
            SQLiteQuery& q = *m_threadQuery;
            if (q.step() == SQLiteQuery::kRow) {
                const uint32_t row = uint32_t(q.columnLongLongValue(0));
                uint32_t thread = m_storedThreads ? 0 : uint32_t(q.columnLongLongValue(1));
                q.reset();
                // A message that names itself is not its own parent.
                if (row != ownRowid) {
                    if (m_storedThreads)
                        thread = storedThreadOfRow(row);
                    return setMessageParent(message, row, thread);
                }
            } else {
                q.reset();
            }
        }
        if (m_threadFileQuery && m_threadFileQuery->bindInt(messageidHash(bytes), 0) &&
            m_threadFileQuery->bindDataInPlace(bytes, 1)) {
            SQLiteQuery& q = *m_threadFileQuery;
            if (q.step() == SQLiteQuery::kRow) {
                const uint32_t row = uint32_t(q.columnLongLongValue(0));
                uint32_t thread = uint32_t(q.columnLongLongValue(1));
                q.reset();
                NBRef<NBDatabaseObjectID> parent = fileIDForRowid(row);
                if (thread == 0)
                    thread = createThreadForFile(row);
                NBRef<NBDatabaseObjectID> threadid = threadIDForRowid(thread);
                if (NBRef<NBFile> loaded = refCast<NBFile>(parent->object()); loaded && !loaded->threadid())
                    loaded->setThreadid(threadid);
                message.setParentid(parent);
                message.setThreadid(threadid);
                return parent;
            }
            q.reset();
        }
    }
    return {};
}

NBRef<NBDatabaseObjectID> NBMessageDatabase::setMessageParent(NBMessage& message, uint32_t row,
                                                              uint32_t thread) {
    NBRef<NBDatabaseObjectID> parent = messageIDForRowid(row);
    if (thread == 0)
        thread = createThreadForMessage(row);
    NBRef<NBDatabaseObjectID> threadid = threadIDForRowid(thread);
    // A parent of this load that is in memory learns its thread too, so
    // replies naming it as an object join it.
    if (NBRef<NBMessage> loaded = refCast<NBMessage>(parent->object()); loaded && !loaded->hasThreadid())
        loaded->setThreadid(threadid);
    message.setParentid(parent);
    message.setThreadid(threadid);
    return parent;
}

uint32_t NBMessageDatabase::createThreadForMessage(uint32_t messageRowid) {
    if (!m_messageThreadUpdateQuery)
        return 0;
    // The row may be among those gathered.
    flushMessageRowsFrom(messageRowid);
    uint32_t thread = 0;
    if (m_collectingThreadCounts) {
        thread = reserveThreadRow();
    } else if (m_threadInsertQuery && m_threadInsertQuery->exec()) {
        thread = uint32_t(lastInsertRowid());
        threadCreated(thread);
    }
    if (thread == 0)
        return 0;
    SQLiteQuery& q = *m_messageThreadUpdateQuery;
    if (!bindRowid(q, thread, 0) || !bindRowid(q, messageRowid, 1)) {
        platform::debugLogf("createThreadForMessage: sqlite_bind error!");
        q.reset();
        return 0;
    }
    if (execThreadChange(q, messageRowid, thread))
        if (m_loadedRows.messageThreads.count(messageRowid))
            rememberThread(messageRowid, thread);
    return thread;
}

uint32_t NBMessageDatabase::createThreadForFile(uint32_t fileRowid) {
    // SQLite numbers this row: the threads reserved so far must be in the
    // table first, and the next reserved one comes after it.
    if (m_nextThreadRow != 0) {
        writePendingThreadCounts();
        m_nextThreadRow = 0;
    }
    if (!m_threadInsertQuery || !m_fileThreadUpdateQuery || !m_threadInsertQuery->exec())
        return 0;
    const uint32_t thread = uint32_t(lastInsertRowid());
    threadCreated(thread);
    SQLiteQuery& q = *m_fileThreadUpdateQuery;
    if (!bindRowid(q, thread, 0) || !bindRowid(q, fileRowid, 1)) {
        platform::debugLogf("createThreadForFile: sqlite_bind error!");
        q.reset();
        return 0;
    }
    if (q.exec())
        if (auto t = m_loadedRows.fileThreads.find(fileRowid); t != m_loadedRows.fileThreads.end())
            t->second = thread;
    return thread;
}

void NBMessageDatabase::snapshotRootSubjects(const std::vector<NBRef<NBMessage>>& pending) {
    execQuery("CREATE TEMP TABLE subject_list ( msgrowid int, subject text, postdate int );");
    // Ordered by row within a subject, so that the latest earlier root is the
    // first one the subject match below reads, not the last of a sort.
    execQuery("CREATE INDEX subject_list_idx ON subject_list (subject, msgrowid);");
    // The snapshot of root messages holds only those whose subject a queued
    // "re:" message can match: the same answers as a copy of every root,
    // without copying the whole table at the end of every load.
    execQuery("CREATE TEMP TABLE wanted_subjects ( subject text PRIMARY KEY );");
    bool anyWanted = false;
    if (SQLiteQuery* wanted = queryWithSQL("INSERT OR IGNORE INTO wanted_subjects VALUES (?);")) {
        for (const NBRef<NBMessage>& m : pending) {
            const std::string subject = m->subject();
            if (!startsWithReply(subject))
                continue;
            std::string_view rest = std::string_view(subject).substr(3);
            if (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            if (wanted->bindData(rest, 0) && wanted->exec())
                anyWanted = true;
        }
        finalizeQuery(wanted);
    }
    // Read straight through the table: the roots are most of the rows, and
    // reaching each through the parent index cost a tree descent per row.
    // Without a "re:" message queued there is nothing to read.
    if (anyWanted)
        execQuery(
            "INSERT INTO subject_list SELECT rowid, subject, postdate FROM messages WHERE +parent = 0 AND "
            "subject IN (SELECT subject FROM wanted_subjects);");
    execQuery("DROP TABLE wanted_subjects;");
}

void NBMessageDatabase::threadLoadedMessages() {
    std::vector<NBRef<NBMessage>> pending = std::move(m_unthreadedMessages);
    m_unthreadedMessages.clear();
    std::vector<SettledReferences> settled = std::move(m_unthreadedReferences);
    m_unthreadedReferences.clear();
    // Kept beside the queue; a message queued otherwise looks again.
    settled.resize(pending.size());
    m_rootsTracking = true;
    // The roots as they stand now answer the subject matches of the whole
    // pass: from the index when it still describes the file, else from one
    // built now. Without either, from a snapshot table as below.
    m_rootsAnswering = false;
    if (m_threadingFromStoredRows && !pending.empty()) {
        if (!(m_roots && m_rootsTrusted && dataVersion() == m_rootsDataVersion))
            buildRootIndex();
        if (m_roots && m_rootsTrusted) {
            m_roots->prepare();
            m_rootsAnswering = true;
        }
    }
    if (!m_rootsAnswering)
        snapshotRootSubjects(pending);
    m_threadingFromLoadedRows =
        m_threadingFromStoredRows && m_loadedRows.trusted && dataVersion() == m_loadedRows.dataVersion;
    // Triggers off as in storing the batches (see insertMessages), for the
    // whole pass: turning them on again between batches would make every
    // statement prepare itself anew for the next one.
    if (m_countingByHand && !pending.empty())
        setTriggersEnabled(false);
    // Prepared at the first batch and kept for the others.
    auto prepare = [this](SQLiteQuery*& field, const char* sql) { keptQuery(field, sql); };
    for (size_t start = 0; start < pending.size(); start += kThreadingBatch) {
        beginTransaction();
        checkStoredThreads();
        if (m_triggersOff) {
            prepare(m_threadLeaveQuery, kThreadLeaveSQL);
            prepare(m_threadJoinQuery, kThreadJoinSQL);
            prepare(m_threadRowQuery, kThreadRowSQL);
            // As in the storing batches: each thread's counts summed over
            // the transaction, a new thread inserted once with its sums.
            prepare(m_threadCountsQuery, kThreadCountsSQL);
            prepare(m_threadCountsInsertQuery, kThreadCountsInsertSQL);
            m_collectingThreadCounts = m_collectingInPass && m_threadCountsQuery && m_threadCountsInsertQuery;
            m_nextThreadRow = 0;
        }
        prepare(m_threadQuery, messageByIDSQL());
        if (m_storedThreads)
            prepare(m_rowThreadQuery, "SELECT thread FROM messages WHERE rowid = ?;");
        prepare(m_threadFileQuery, "SELECT A.rowid, A.thread FROM files A, file_parts B WHERE "
                                   "B.idhash = ? AND A.rowid = B.file AND B.messageid = ?;");
        prepare(m_parentUpdateQuery,
                "UPDATE messages SET parent = ?, fileparent = ?, thread = ? where rowid = ?;");
        prepare(m_parentOnlyUpdateQuery, kParentOnlyUpdateSQL);
        prepare(m_threadInsertQuery, "INSERT INTO threads (unread, count) VALUES (0, 0);");
        prepare(m_messageThreadUpdateQuery, "UPDATE messages SET thread = ? WHERE rowid = ?;");
        prepare(m_fileThreadUpdateQuery, "UPDATE files SET thread = ? WHERE rowid = ?;");
        prepare(m_threadSubjectQuery, "SELECT subject, thread, postdate FROM messages WHERE rowid = ?;");
        if (!m_rootsAnswering)
            prepare(m_parentSubjectQuery,
                    "SELECT A.msgrowid, B.thread FROM subject_list A, messages B WHERE A.subject = ? AND "
                    "B.rowid = A.msgrowid AND A.postdate < (SELECT postdate FROM messages WHERE rowid = ?) "
                    "ORDER BY A.msgrowid DESC LIMIT 1;");
        const size_t end = std::min(pending.size(), start + kThreadingBatch);
        for (size_t i = start; i < end; ++i)
            threadMessage(*pending[i], settled[i]);
        writePendingThreadCounts();
        m_nextThreadRow = 0;
        m_collectingThreadCounts = false;
        endTransaction();
    }
    if (!pending.empty()) {
        finalizeBatchQueries();
        setTriggersEnabled(true);
    }
    m_threadingFromLoadedRows = false;
    if (m_rootsAnswering)
        m_rootsAnswering = false;
    else
        execQuery("DROP TABLE subject_list;");
    m_rootsTracking = false;
    adoptEarlierReplies();
    retireLoadedRows();
}

void NBMessageDatabase::adoptEarlierReplies() {
    const uint32_t first = std::exchange(m_loadFirstRow, 0);
    const int64_t lowest = std::exchange(m_loadLowestIndex, std::numeric_limits<int64_t>::max());
    if (first <= 1)
        return;
    // Only a load that brought posts older than some stored before can bring
    // the roots of replies stored then. The rows just before this load's are
    // the last loads' (messages has no index on idx; a whole scan on every
    // load of a large group would cost more than the load).
    auto newest = numberListQuery(platform::formatString(
        "SELECT IFNULL(MAX(idx), 0) FROM (SELECT idx FROM messages WHERE rowid < %u ORDER BY rowid DESC "
        "LIMIT 1000);",
        first));
    if (!newest || newest->empty() || newest->front().empty() || newest->front()[0] <= lowest)
        return;
    // Replies stored before this load that found neither parent nor root
    // then; their References are gone, so the subject finds the root, as it
    // does for a reply of a load whose References resolve to nothing.
    execQuery("CREATE TEMP TABLE load_roots ( msgrowid int, subject text, postdate int );");
    execQueryWithFormat(
        "INSERT INTO load_roots SELECT rowid, subject, postdate FROM messages WHERE rowid >= %u "
        "AND parent = 0 AND fileparent = 0;",
        first);
    execQuery("CREATE INDEX load_roots_idx ON load_roots (subject, msgrowid);");
    struct Adoption {
        uint32_t row, thread, root, rootThread;
    };
    std::vector<Adoption> adoptions;
    if (SQLiteQuery* q = queryWithSQL(
            platform::formatString("SELECT A.rowid, A.thread, R.msgrowid, M.thread FROM messages A, "
                                   "load_roots R, messages M WHERE A.rowid < %u AND A.parent = 0 AND "
                                   "A.fileparent = 0 AND A.subject LIKE 're:%%' AND R.msgrowid = (SELECT "
                                   "msgrowid FROM load_roots WHERE subject = CASE WHEN substr(A.subject, 4, "
                                   "1) = ' ' THEN substr(A.subject, 5) ELSE substr(A.subject, 4) END AND "
                                   "postdate < A.postdate ORDER BY msgrowid DESC LIMIT 1) AND M.rowid = "
                                   "R.msgrowid ORDER BY A.rowid;",
                                   first)
                .c_str())) {
        while (q->step() == SQLiteQuery::kRow)
            adoptions.push_back({uint32_t(q->columnLongLongValue(0)), uint32_t(q->columnLongLongValue(1)),
                                 uint32_t(q->columnLongLongValue(2)), uint32_t(q->columnLongLongValue(3))});
        finalizeQuery(q);
    }
    execQuery("DROP TABLE load_roots;");
    if (adoptions.empty())
        return;
    beginTransaction();
    checkStoredThreads();
    keptQuery(m_threadInsertQuery, "INSERT INTO threads (unread, count) VALUES (0, 0);");
    keptQuery(m_messageThreadUpdateQuery, "UPDATE messages SET thread = ? WHERE rowid = ?;");
    keptQuery(m_parentUpdateQuery,
              "UPDATE messages SET parent = ?, fileparent = ?, thread = ? where rowid = ?;");
    // A root shared by several replies gets its thread once.
    std::map<uint32_t, uint32_t> rootThreads;
    for (const Adoption& a : adoptions) {
        auto known = rootThreads.find(a.root);
        uint32_t thread = known != rootThreads.end() ? known->second : a.rootThread;
        if (thread == 0)
            thread = createThreadForMessage(a.root);
        rootThreads[a.root] = thread;
        if (thread == 0 || !m_parentUpdateQuery)
            continue;
        SQLiteQuery& update = *m_parentUpdateQuery;
        if (!bindRowid(update, a.root, 0) || !bindRowid(update, 0, 1) || !bindRowid(update, thread, 2) ||
            !bindRowid(update, a.row, 3)) {
            platform::debugLogf("adoptEarlierReplies: bind error!");
            update.reset();
            continue;
        }
        if (!execThreadChange(update, a.row, thread))
            continue;
        // Its own replies, in the thread made for it, come along.
        moveThread(a.thread, thread);
        if (m_roots)
            m_roots->remove(a.row);
    }
    finalizeBatchQueries();
    endTransaction();
}

bool NBMessageDatabase::referencesNameNoLoadedRow(const NBMessage& message, uint32_t ownRowid,
                                                  std::vector<uint64_t>* hashes) const {
    // One pointer captured, so that the std::function holds it without allocating.
    const struct {
        const NBMessageDatabase* self;
        uint32_t ownRowid;
        std::vector<uint64_t>* hashes;
    } with{this, ownRowid, hashes};
    return message.allReferences([w = &with](const NBMessage::Reference& reference) {
        const LoadedRows& loaded = w->self->m_loadedRows;
        const auto* bytes = std::get_if<std::string>(&reference);
        if (!bytes)
            return false; // a message or file of the load
        const uint64_t hash = util::FirstRowByBytes::hashOf(*bytes);
        if (const uint32_t* row = loaded.messageRows.find(*bytes, hash); row && *row != w->ownRowid)
            return false;
        if (loaded.fileRows.find(HashedBytes{*bytes, size_t(hash)}) != loaded.fileRows.end())
            return false;
        if (w->hashes)
            w->hashes->push_back(hash);
        return true;
    });
}

NBMessageDatabase::SettledReferences NBMessageDatabase::settleReferences(const NBMessage& message,
                                                                         uint32_t rowid, bool hasReferences) {
    // Only worth it where the pass would pass over such a message.
    if (!m_settlingReferencesWhenStored || !m_passingOverUnknownReferences || !m_threadingFromStoredRows ||
        !m_loadedRows.trusted)
        return {};
    std::vector<uint64_t>& hashes = m_loadedRows.settledHashes;
    const size_t begin = hashes.size();
    if (hashes.size() > UINT32_MAX)
        return {};
    // None names anything when there are none.
    if (!hasReferences)
        return {true, rowid, m_loadedRows.serial, uint32_t(begin), uint32_t(begin)};
    if (!referencesNameNoLoadedRow(message, rowid, &hashes) || hashes.size() > UINT32_MAX) {
        hashes.resize(begin);
        return {};
    }
    std::vector<uint64_t>& ranges = m_loadedRows.awaitedRanges;
    if (ranges.empty() && begin < hashes.size())
        ranges.assign((size_t(1) << kAwaitedRangeBits) / 64, 0);
    for (size_t i = begin; i < hashes.size(); ++i) {
        m_loadedRows.awaited.insert(hashes[i]);
        const size_t range = awaitedRange(hashes[i]);
        ranges[range / 64] |= uint64_t(1) << (range % 64);
    }
    return {true, rowid, m_loadedRows.serial, uint32_t(begin), uint32_t(hashes.size())};
}

bool NBMessageDatabase::referencesStillSettled(const SettledReferences& settled, uint32_t rowid) const {
    // Remembered rows are only ever added to until they are replaced, so the
    // answer stands unless one added since carries one of the hashes.
    if (!settled.settled || settled.rowid != rowid || settled.rows != m_loadedRows.serial ||
        settled.end > m_loadedRows.settledHashes.size())
        return false;
    if (m_loadedRows.arrived.empty())
        return true;
    for (uint32_t i = settled.begin; i < settled.end; ++i)
        if (m_loadedRows.arrived.count(m_loadedRows.settledHashes[i]))
            return false;
    return true;
}

void NBMessageDatabase::noteRememberedID(std::string_view bytes) {
    if (!m_loadedRows.awaited.empty())
        noteRememberedHash(util::FirstRowByBytes::hashOf(bytes));
}

void NBMessageDatabase::noteRememberedHash(uint64_t hash) {
    if (m_loadedRows.awaited.empty())
        return;
    const size_t range = awaitedRange(hash);
    const std::vector<uint64_t>& ranges = m_loadedRows.awaitedRanges;
    if (range / 64 < ranges.size() && (ranges[range / 64] >> (range % 64) & 1) != 0 &&
        m_loadedRows.awaited.count(hash))
        m_loadedRows.arrived.insert(hash);
}

bool NBMessageDatabase::bindMessageParent(SQLiteQuery& q, uint32_t parent, uint32_t thread, uint32_t rowid) {
    if (bindRowid(q, parent, 0) && bindRowid(q, thread, 1) && bindRowid(q, rowid, 2))
        return true;
    q.reset();
    return false;
}

void NBMessageDatabase::threadMessage(NBMessage& message) {
    threadMessage(message, SettledReferences{});
}

void NBMessageDatabase::threadMessage(NBMessage& message, const SettledReferences& settled) {
    const uint32_t rowid = message.rowid();
    if (rowid == 0 || !m_parentUpdateQuery)
        return;
    SQLiteQuery& update = *m_parentUpdateQuery;
    // Replies stored after this message may already have joined a thread
    // made for it; they follow it wherever it is attached now.
    std::optional<std::string> subject;
    uint32_t provisionalThread = 0;
    int postdateType = SQLITE_NULL;
    long double postdate = 0;
    const auto remembered = m_threadingFromLoadedRows ? m_loadedRows.messageThreads.find(rowid)
                                                      : m_loadedRows.messageThreads.end();
    if (remembered != m_loadedRows.messageThreads.end()) {
        // Stored by this connection and remembered since: the row holds the
        // subject and date this message was stored with, and the thread the
        // rows remembered follow. A date is stored as bound (a NaN as NULL).
        subject = message.subject();
        provisionalThread = currentThread(remembered->second);
        const double date = message.postDate().value_or(0.0);
        if (!std::isnan(date)) {
            postdateType = SQLITE_FLOAT;
            postdate = static_cast<long double>(date);
        }
    } else if (m_threadSubjectQuery) {
        SQLiteQuery& q = *m_threadSubjectQuery;
        if (bindRowid(q, rowid, 0) && q.step() == SQLiteQuery::kRow) {
            subject = q.columnDataValue(0);
            provisionalThread = uint32_t(q.columnLongLongValue(1));
            postdateType = q.columnType(2);
            if (postdateType == SQLITE_INTEGER)
                postdate = static_cast<long double>(q.columnLongLongValue(2));
            else if (postdateType == SQLITE_FLOAT)
                postdate = q.columnDoubleValue(2);
        }
        q.reset();
    }
    // The remembered rows of this load follow the message and its replies.
    auto followThread = [&](uint32_t to) {
        if (m_loadedRows.messageThreads.count(rowid))
            rememberThread(rowid, to);
        if (to == 0 || provisionalThread == 0 || provisionalThread == to)
            return;
        moveThread(provisionalThread, to);
        rememberMovedThread(provisionalThread, to);
    };
    // With the load's rows answering for the whole file, References that
    // name none of them resolve to nothing: spared the copy of the list and a
    // second hash of each Message-ID, the message goes on to its subject.
    // Settled when stored, the References are not looked at again.
    const bool passOver = m_threadingFromLoadedRows && m_passingOverUnknownReferences;
    const bool referencesSettled = passOver && referencesStillSettled(settled, rowid);
    if (referencesSettled)
        ++m_referencesPassedOverAsStored;
    const bool noParent = passOver && (referencesSettled || referencesNameNoLoadedRow(message, rowid));
    if (NBRef<NBDatabaseObjectID> p =
            noParent ? NBRef<NBDatabaseObjectID>() : findMessageParent(message, rowid)) {
        NBRef<NBDatabaseObjectID> thread = message.threadid();
        if (!thread)
            platform::conditionFailed("findMessageParent should have set the thread");
        const bool isFile = p->type() == NBDatabaseObjectID::File;
        const uint32_t threadRow = thread ? thread->rowid() : 0;
        SQLiteQuery* guarded = isFile ? nullptr : m_parentOnlyUpdateQuery;
        if (!bindRowid(update, isFile ? 0 : p->rowid(), 0) ||
            !bindRowid(update, isFile ? p->rowid() : 0, 1) || !bindRowid(update, threadRow, 2) ||
            !bindRowid(update, rowid, 3) ||
            (guarded && !bindMessageParent(*guarded, p->rowid(), threadRow, rowid))) {
            platform::debugLogf("threadMessage: bind error!");
            update.reset();
            return;
        }
        if (guarded ? execThreadChange(*guarded, rowid, threadRow, &update)
                    : execThreadChange(update, rowid, threadRow)) {
            followThread(thread ? thread->rowid() : 0);
            if (m_roots && !isFile && p->rowid() != 0)
                m_roots->remove(rowid);
        }
        return;
    }
    if (!m_parentSubjectQuery && !m_rootsAnswering)
        return;
    if (!subject || !startsWithReply(*subject))
        return;
    std::string_view rest = std::string_view(*subject).substr(3);
    if (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    uint32_t root = 0, thread = 0;
    if (m_rootsAnswering) {
        root = latestRootBefore(rest, postdateType, postdate, thread);
    } else {
        SQLiteQuery& q = *m_parentSubjectQuery;
        if (q.bindData(rest, 0) && bindRowid(q, rowid, 1) && q.step() == SQLiteQuery::kRow) {
            root = uint32_t(q.columnLongLongValue(0));
            thread = uint32_t(q.columnLongLongValue(1));
        }
        q.reset();
    }
    if (root == 0 || root == rowid)
        return;
    if (thread == 0)
        thread = createThreadForMessage(root);
    SQLiteQuery* guarded = m_parentOnlyUpdateQuery;
    if (!bindRowid(update, root, 0) || !bindRowid(update, 0, 1) || !bindRowid(update, thread, 2) ||
        !bindRowid(update, rowid, 3) || (guarded && !bindMessageParent(*guarded, root, thread, rowid))) {
        platform::debugLogf("threadMessage: bind error!");
        update.reset();
        return;
    }
    if (guarded ? execThreadChange(*guarded, rowid, thread, &update)
                : execThreadChange(update, rowid, thread)) {
        followThread(thread);
        if (m_roots)
            m_roots->remove(rowid);
    }
}
