// SPDX-License-Identifier: MIT
// Article ranges of a header database: loaded, cached and missing numbers.
#include "NBMessageDatabase.h"

#include "Log.h"
#include "NBIndexRangeSet.h"
#include "NBNewsgroup.h"
#include "SQLiteQuery.h"

#include <cstdint>

namespace {

// Moves article ranges between the newsgroup object and the database tables for loaded, cached and
// missing numbers. Fetching reads a table into a range set and hands it to the newsgroup; updating
// replaces the table's whole content with the newsgroup's current set. Missing ranges are only
// added, each with the date of its check. The highest row ids of four tables are also copied into
// the newsgroup.
NBIndexRangeSet readRanges(NBMessageDatabase& db, const char* sql) {
    NBIndexRangeSet set;
    SQLiteQuery* q = db.queryWithSQL(sql);
    if (!q)
        return set;
    while (q->step() == SQLiteQuery::kRow)
        set.addRange(q->columnLongLongValue(0), q->columnLongLongValue(1));
    db.finalizeQuery(q);
    return set;
}

// Replaces the table inside one transaction, so that the delete and the inserts are committed
// together. Without a range set the table is just emptied. A range that fails is logged and the
// rest are still tried.
void writeRanges(NBMessageDatabase& db, const char* deleteSQL, const char* insertSQL,
                 const std::optional<NBIndexRangeSet>& ranges, const char* error) {
    db.beginTransaction();
    db.execQuery(deleteSQL);
    if (SQLiteQuery* q = db.queryWithSQL(insertSQL)) {
        if (ranges) {
            for (const NBIndexRange& r : ranges->orderedRanges()) {
                if (!q->bindLongLong(r.from, 0) || !q->bindLongLong(r.to, 1) || !q->exec())
                    platform::debugLogf("%s", error);
                q->reset();
            }
        }
        db.finalizeQuery(q);
    }
    db.endTransaction();
}

} // namespace

// An empty table leaves the newsgroup as it was, whereas fetchCachedRanges hands over an empty set
// too.
void NBMessageDatabase::fetchLoadedRanges() {
    NBIndexRangeSet set = readRanges(*this, "SELECT fromidx, toidx FROM loaded_ranges ORDER BY toidx;");
    if (!m_newsgroup || set.indexCount() <= 0)
        return;
    m_newsgroup->setFirstLoadedIndex(set.firstIndex());
    m_newsgroup->setLastLoadedIndex(set.lastIndex());
    m_newsgroup->setLoadedHeaderCount(uint64_t(set.indexCount()));
    // The set is moved away here, so the first index, last index and count have to be taken from
    // it before.
    m_newsgroup->setLoadedRanges(std::move(set));
}

void NBMessageDatabase::updateLoadedRanges() {
    if (!m_newsgroup)
        return;
    writeRanges(*this, "DELETE FROM loaded_ranges;",
                "INSERT INTO loaded_ranges (fromidx, toidx) VALUES (?, ?);", m_newsgroup->loadedRanges(),
                "updateLoadedRanges: error");
}

void NBMessageDatabase::fetchCachedRanges() {
    NBIndexRangeSet set = readRanges(*this, "SELECT fromidx, toidx FROM cached_ranges ORDER BY toidx;");
    if (m_newsgroup)
        m_newsgroup->setCachedRanges(std::move(set));
}

void NBMessageDatabase::updateCachedRanges() {
    if (!m_newsgroup)
        return;
    writeRanges(*this, "DELETE FROM cached_ranges;",
                "INSERT INTO cached_ranges (fromidx, toidx) VALUES (?, ?);", m_newsgroup->cachedRanges(),
                "updateCachedRanges: error");
}

void NBMessageDatabase::fetchLastLoadedRowids() {
    if (!m_newsgroup)
        return;
    // A failed query gives nullopt, which keeps the newsgroup's present value; a result without
    // any number counts as row id 0.
    auto highest = [this](const char* sql) -> std::optional<uint32_t> {
        auto rows = numberListQuery(sql);
        if (!rows)
            return std::nullopt;
        if (rows->empty() || rows->front().empty())
            return 0u;
        return uint32_t(rows->front()[0]);
    };
    if (auto r = highest("SELECT MAX(rowid) FROM messages;"))
        m_newsgroup->setLastLoadedMessageRowid(*r);
    if (auto r = highest("SELECT MAX(rowid) FROM threads;"))
        m_newsgroup->setLastLoadedThreadRowid(*r);
    if (auto r = highest("SELECT MAX(rowid) FROM files;"))
        m_newsgroup->setLastLoadedFileRowid(*r);
    if (auto r = highest("SELECT MAX(rowid) FROM file_groups;"))
        m_newsgroup->setLastLoadedFileGroupRowid(*r);
}

void NBMessageDatabase::insertMissingIndexRanges(const std::vector<MissingRange>& gaps) {
    beginTransaction();
    SQLiteQuery* q =
        queryWithSQL("INSERT INTO missing_indexes (fromidx, toidx, checkdate) VALUES (?, ?, ?);");
    if (q) {
        for (const MissingRange& gap : gaps) {
            // The length is tested first, so length - 1 is not negative and the subtraction from
            // INT64_MAX cannot overflow. Gaps that are empty or would end beyond INT64_MAX are
            // skipped.
            if (gap.length <= 0 || gap.location > INT64_MAX - (gap.length - 1))
                continue;
            // 64-bit: article numbers have passed 2^31 on large servers.
            const int64_t last = gap.location + (gap.length - 1);
            // Both ends are inclusive: location 100 with length 5 is stored as 100 to 104.
            if (!q->bindLongLong(gap.location, 0) || !q->bindLongLong(last, 1) ||
                !q->bindDouble(gap.checkDate, 2)) {
                platform::debugLogf("addMissingIndexes: bind error!");
                q->reset();
                continue;
            }
            q->exec();
        }
    }
    endTransaction();
    finalizeQuery(q);
}
