// SPDX-License-Identifier: MIT
// The message rows of a storing batch, written several at a time.
#include "NBMessageDatabase.h"

#include "Log.h"
#include "NBStoredThreads.h"
#include "SQLiteQuery.h"

#include <string>

namespace {

// Gathers new message rows in memory and writes them to the messages table, a full batch with one
// multi-row INSERT and a shorter one row by row. Gathering hands out a slot together with a row id
// predicted from the table's largest, so the id is known before the row exists. Flushing writes
// the slots in order, compares the last id of a complete batch with the prediction and passes the
// written rows on to m_storedThreads. If rows stay unwritten, the state built on the predicted ids
// is dropped.
constexpr const char* kMessageColumns = "INSERT INTO messages (idx, subject, poster, postdate, messageid, "
                                        "parent, fileparent, thread, size, read, "
                                        "color) VALUES ";
constexpr const char* kMessageValues = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Also the distance between the first parameters of two rows in the batch: row 2 starts at
// parameter 22. It must match the columns and the placeholders above.
constexpr int kMessageColumnCount = 11;

} // namespace

std::string NBMessageDatabase::messageRowsInsertSQL(size_t rows) {
    std::string sql = kMessageColumns;
    for (size_t i = 0; i < rows; ++i) {
        if (i != 0)
            sql += ", ";
        sql += kMessageValues;
    }
    sql += ";";
    return sql;
}

// Returns 0 and leaves row untouched when the message cannot be gathered. Otherwise the caller has
// to fill the slot, since only note is cleared and the other fields may still hold an earlier
// batch's values.
uint32_t NBMessageDatabase::gatherMessageRow(GatheredRow*& row) {
    // With triggers on, each row's insert would count it into its thread
    // only when written, after statements that came after it.
    if (!m_gatheringRows || !m_storingRowsTogether || !m_messageRowsInsert || !m_triggersOff)
        return 0;
    if (m_gatheredCount == kMessageRowsPerInsert && !flushMessageRows())
        return 0;
    // Zero means the next id is unknown, as after a failed flush, and it is read from the table
    // again.
    if (m_nextMessageRow == 0) {
        // SQLite gives a new row the id after the table's largest.
        const auto rows = numberListQuery("SELECT IFNULL(MAX(rowid), 0) FROM messages;");
        if (!rows || rows->empty() || rows->front().empty())
            return 0;
        m_nextMessageRow = rows->front()[0] + 1;
    }
    // Beyond that, the row id is SQLite's to choose: written one by one.
    if (m_nextMessageRow > int64_t(UINT32_MAX))
        return 0;
    if (m_gatheredRows.size() < kMessageRowsPerInsert)
        m_gatheredRows.resize(kMessageRowsPerInsert);
    row = &m_gatheredRows[m_gatheredCount++];
    row->note = 0;
    return uint32_t(m_nextMessageRow++);
}

bool NBMessageDatabase::bindGatheredRow(SQLiteQuery& q, const GatheredRow& row, int first) {
    return q.bindLongLong(row.index, first) && q.bindDataInPlace(row.subject, first + 1) &&
           q.bindLongLong(int64_t(row.poster), first + 2) && q.bindDouble(row.date, first + 3) &&
           q.bindDataInPlace(row.messageid, first + 4) && q.bindLongLong(int64_t(row.parent), first + 5) &&
           q.bindLongLong(int64_t(row.fileparent), first + 6) &&
           q.bindLongLong(int64_t(row.thread), first + 7) && q.bindLongLong(row.size, first + 8) &&
           q.bindBool(row.read, first + 9) &&
           (row.color != 0 ? q.bindLongLong(int64_t(row.color), first + 10) : q.bindNullToArg(first + 10));
}

bool NBMessageDatabase::flushMessageRows() {
    const size_t count = m_gatheredCount;
    if (count == 0)
        return true;
    m_gatheredCount = 0;
    // The ids were handed out in sequence: with 124 next and 3 rows gathered, the batch holds 121
    // to 123.
    const int64_t first = m_nextMessageRow - int64_t(count);
    size_t written = 0;
    if (count == kMessageRowsPerInsert) {
        SQLiteQuery& q = *m_messageRowsInsert;
        bool bound = true;
        for (size_t i = 0; bound && i < count; ++i)
            bound = bindGatheredRow(q, m_gatheredRows[i], int(i) * kMessageColumnCount);
        if (!bound) {
            platform::debugLogf("addMessage: sqlite_bind error!");
            q.reset();
        } else if (q.exec()) {
            written = count;
        }
    } else if (m_messageInsert) {
        SQLiteQuery& q = *m_messageInsert;
        // After a failure, written is the number of rows stored before it and the index of the
        // first one lost.
        for (; written < count; ++written) {
            if (!bindGatheredRow(q, m_gatheredRows[written], 0)) {
                platform::debugLogf("addMessage: sqlite_bind error!");
                q.reset();
                break;
            }
            if (!q.exec())
                break;
        }
    }
    if (written == count && lastInsertRowid() != first + int64_t(count) - 1) {
        // Not the rows they were given: nothing said about them holds.
        platform::conditionFailed("gathered message rows got other row ids");
        written = 0;
    }
    for (size_t i = 0; i < written && m_storedThreads; ++i) {
        const GatheredRow& row = m_gatheredRows[i];
        // A note of 2 hands over the row's values as well, 1 only its thread, and 0 nothing.
        if (row.note == 2)
            m_storedThreads->note(first + int64_t(i), row.thread, row.values);
        else if (row.note == 1)
            m_storedThreads->note(first + int64_t(i), row.thread);
    }
    if (written == count)
        return true;
    // The rows not written lose their identifiers and what was noted of
    // them, as after a rollback.
    m_nextMessageRow = 0;
    m_loadedRows.trusted = false;
    m_storedIDs.reset();
    m_rootsTrusted = false;
    if (m_storedThreads)
        m_storedThreads->clear();
    // With first at 121 and one row written, the ids from 122 on are forgotten and 121 stays.
    forgetRowsFrom(m_messageIDsByRowid, uint32_t(first + int64_t(written)));
    return false;
}

// Writes the batch if row is at or above its first id; lower rows are not in it.
void NBMessageDatabase::flushMessageRowsFrom(uint32_t row) {
    if (m_gatheredCount != 0 && int64_t(row) >= m_nextMessageRow - int64_t(m_gatheredCount))
        flushMessageRows();
}

void NBMessageDatabase::flushMessageRowsNamed(std::string_view messageid) {
    for (size_t i = 0; i < m_gatheredCount; ++i)
        if (m_gatheredRows[i].messageid == messageid) {
            flushMessageRows();
            return;
        }
}
