// SPDX-License-Identifier: MIT
// Identity caches and batch loading of a header database's items.
#include "NBMessageDatabase.h"

#include <sqlite3.h>

#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "SQLSelect.h"
#include "SQLiteQuery.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Brings a name to Unicode's composed form, NFC: an e followed by U+0301 becomes the single
// character U+00E9, so both spellings give one key. If ICU reports an error the name comes back as
// it was and still serves as a key.
std::string precomposed(const std::string& name) {
    // Plain ASCII is already in its precomposed form.
    bool ascii = true;
    // The cast matters where char is signed: a byte of 0xC3 would read as -61 and pass for ASCII.
    for (char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return name;
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return name;
    icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status))
        return name;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

// Finds the batch's identifier for a loaded row.
NBRef<NBDatabaseObjectID> batchID(const NBMessageDatabase::IDMap& batch, uint32_t rowid) {
    // A row that wasn't asked for is reported and yields an empty reference, which
    // forEachRowOfBatch takes as a sign to skip the row.
    auto it = batch.find(rowid);
    if (it == batch.end()) {
        platform::conditionFailed("Couldn't find row for loaded objectid");
        return {};
    }
    return it->second;
}

// Keeps NULL apart from a date of 0, as the loaded items hold their dates as optional values.
std::optional<double> dateColumn(const SQLiteQuery& q, int column) {
    if (q.columnIsNull(column))
        return std::nullopt;
    return q.columnDoubleValue(column);
}

// The object paired with id when it is of class T, else a new one paired with it.
template <typename T>
NBRef<T> pairedObject(const NBRef<NBDatabaseObjectID>& id, NBRef<T> (*factory)(), const char* wrongPairing) {
    // Reloading a row refreshes the object that others already hold instead of making a second
    // one. An object of another class is replaced by a new one, and a null `wrongPairing` leaves
    // out the check that object and identifier point to each other.
    NBRef<NBDatabaseObject> existing = id->object();
    if (existing) {
        NBRef<T> typed = refCast<T>(existing);
        if (typed) {
            if (wrongPairing && typed->objectid() != id)
                platform::conditionFailed(wrongPairing);
            return typed;
        }
    }
    NBRef<T> object = factory();
    object->setObjectid(id);
    return object;
}

// Collects posters still to be read. The map is keyed by row id, so a poster of a hundred messages
// is queried once.
void notePoster(const NBRef<NBDatabaseObjectID>& poster, NBMessageDatabase::IDMap& unloaded) {
    if (poster && !poster->hasObject())
        unloaded.emplace(poster->rowid(), poster);
}

} // namespace

// Identifiers held elsewhere live on, but the next request for their row makes a new one. The rule
// that one live identifier stands for a row holds across this call only if nobody keeps an old
// one.
void NBMessageDatabase::clearCache() {
    m_posterIDsByRowid.clear();
    m_messageIDsByRowid.clear();
    m_threadIDsByRowid.clear();
    m_fileIDsByRowid.clear();
    m_fileGroupIDsByRowid.clear();
    m_postersByName.clear();
}

NBRef<NBDatabaseObjectID> NBMessageDatabase::cachedID(IDCache& cache, int32_t type, uint32_t rowid) {
    // 0 is the number of no row, so an absent parent, thread or poster turns into an empty
    // reference without an entry in the cache.
    if (rowid == 0)
        return {};
    // A single lookup both finds a known row and makes room for a new one.
    auto [it, inserted] = cache.try_emplace(rowid);
    if (!inserted)
        return it->second;
    it->second = NBDatabaseObjectID::objectID(type, rowid, m_newsgroup);
    // Copied out before trimming, which may move or drop entries and leave the iterator useless.
    // The copy also counts as a second reference, so the new identifier isn't itself taken for
    // unheld.
    NBRef<NBDatabaseObjectID> id = it->second;
    // Thread identifiers are never trimmed: messages of a running load point
    // to their thread only weakly while it waits to be stored.
    if (cache.size() > m_cacheTrimSize && &cache != &m_threadIDsByRowid)
        trimCache(cache);
    return id;
}

void NBMessageDatabase::trimCache(IDCache& cache) {
    // Identifiers that nobody outside the cache holds (alone, or paired with
    // an object held only by them) can be dropped: whoever asks for the row
    // again gets a new one, and no two live identifiers name the same row.
    // This keeps a long header load from holding every item it stored.
    std::vector<uint32_t> unheldRows;
    for (const auto& entry : cache) {
        const NBDatabaseObjectID& id = *entry.second;
        // With a count of 1 only the cache holds the identifier. With 2 the other holder may be
        // its own object, and that object must then have no outside holder: its count is 2 with
        // ours, but 3 if a list keeps it too, and then both stay.
        const int32_t refs = id.referenceCount();
        bool unheld = false;
        if (refs == 1 && !id.hasObject()) {
            unheld = true;
        } else if (refs == 2) {
            NBRef<NBDatabaseObject> object = id.object();
            // Our own reference adds one to the object's count.
            unheld = object && object->referenceCount() == 2;
        }
        if (unheld)
            unheldRows.push_back(entry.first);
    }
    // Erased after the walk: an erasure moves later entries of the array.
    for (uint32_t row : unheldRows)
        cache.erase(row);
    // If 5000 entries survive, the next walk waits for more than 10000, or for the minimum if that
    // is higher, so a walk comes only after much growth. The one limit is shared by all caches
    // that are trimmed.
    m_cacheTrimSize = std::max<size_t>(kMinCacheTrimSize, cache.size() * 2);
}

void NBMessageDatabase::transactionBegun() {
    // 0 means that a table has had no insert in this transaction; forgetRowsFrom then does nothing
    // for it.
    m_firstInsertedRows.fill(0);
}

// Maps a table name to its slot in the record of first inserted rows. An empty name falls to the
// default case, but the pointer must not be null.
NBMessageDatabase::WatchedTable NBMessageDatabase::watchedTable(const char* name) {
    // Every row a load stores passes here: one comparison for most.
    switch (name[0]) {
    case 'm':
        return std::strcmp(name, "messages") == 0 ? WatchedTable::Messages : WatchedTable::Other;
    case 'f':
        // Three watched names share this letter, so the one with by far the most rows in a load is
        // compared first.
        if (std::strcmp(name, "file_parts") == 0)
            return WatchedTable::FileParts;
        if (std::strcmp(name, "files") == 0)
            return WatchedTable::Files;
        return std::strcmp(name, "file_groups") == 0 ? WatchedTable::FileGroups : WatchedTable::Other;
    case 't':
        return std::strcmp(name, "threads") == 0 ? WatchedTable::Threads : WatchedTable::Other;
    case 'p':
        return std::strcmp(name, "posters") == 0 ? WatchedTable::Posters : WatchedTable::Other;
    default:
        return WatchedTable::Other;
    }
}

// Drops the identifiers of rows numbered `first` and above: with 501, row 500 stays and 501 goes.
// This rests on the rows of a transaction lying above those that were there before.
void NBMessageDatabase::forgetRowsFrom(IDCache& cache, uint32_t first) {
    if (first == 0)
        return;
    std::vector<std::pair<uint32_t, NBRef<NBDatabaseObjectID>>> gone;
    for (const auto& entry : cache)
        if (entry.first >= first)
            gone.emplace_back(entry.first, entry.second);
    // Erased after the walk: an erasure moves later entries of the array.
    for (const auto& [row, id] : gone) {
        cache.erase(row);
        // The pair is taken apart because SQLite may give the number to another row later. The
        // list above holds a reference, so the identifier still exists after its erasure from the
        // cache.
        id->setObject(nullptr);
    }
}

// Brings the caches back in line with the tables after a rollback, from the first row each table
// gained. Items of rows that are gone lose their identifiers, while older items that were only
// moved into a new thread are kept and detached from it.
void NBMessageDatabase::forgetRolledBackRows() {
    // Called by SQLite as it rolls back: no statement may run here.
    const FirstInsertedRows first = std::exchange(m_firstInsertedRows, {});
    auto from = [&first](WatchedTable table) { return first[size_t(table)]; };
    // Erased before the walks below, so those meet only messages and files that were stored before
    // the transaction.
    forgetRowsFrom(m_messageIDsByRowid, from(WatchedTable::Messages));
    forgetRowsFrom(m_fileIDsByRowid, from(WatchedTable::Files));
    forgetRowsFrom(m_fileGroupIDsByRowid, from(WatchedTable::FileGroups));
    // Taken once and used twice: for the cache by row id, and for the names below, which hold
    // identifiers of their own.
    const uint32_t posters = from(WatchedTable::Posters);
    forgetRowsFrom(m_posterIDsByRowid, posters);
    // A poster takes its row on its own identifier, made with row id 0.
    if (posters != 0)
        for (const auto& entry : m_postersByName)
            if (entry.second->rowid() >= posters)
                entry.second->setRowid(0);
    const uint32_t threads = from(WatchedTable::Threads);
    // No thread was added, so no surviving message or file can point to one that is gone.
    if (threads == 0)
        return;
    forgetRowsFrom(m_threadIDsByRowid, threads);
    // An item without a thread has an empty reference here and is passed over.
    auto inGoneThread = [threads](const NBRef<NBDatabaseObjectID>& thread) {
        return thread && thread->rowid() >= threads;
    };
    for (const auto& entry : m_messageIDsByRowid)
        if (NBRef<NBMessage> m = refCast<NBMessage>(entry.second->object()); m && inGoneThread(m->threadid()))
            m->setThreadid({});
    for (const auto& entry : m_fileIDsByRowid)
        if (NBRef<NBFile> f = refCast<NBFile>(entry.second->object()); f && inGoneThread(f->threadid()))
            f->setThreadid({});
}

// Keeps statements by their text. They belong to this map, and a call with a new text may finalize
// all of them once 48 are kept, so a returned pointer must not be used across another call that
// could bring a new text.
SQLiteQuery* NBMessageDatabase::readQuery(const std::string& sql) {
    if (auto it = m_readQueries.find(sql); it != m_readQueries.end())
        return it->second;
    // Filters and sort orders make new texts: start over past a few dozen.
    constexpr size_t kMaxKept = 48;
    if (m_readQueries.size() >= kMaxKept) {
        for (auto& [text, query] : m_readQueries)
            finalizeQuery(query);
        m_readQueries.clear();
    }
    SQLiteQuery* q = queryWithSQL(sql);
    // A statement that failed to prepare isn't kept, so the next request tries again.
    if (q)
        m_readQueries.emplace(sql, q);
    return q;
}

// The head has to end with an opening parenthesis and the tail to begin with the closing one; the
// list of slots goes between them.
SQLiteQuery* NBMessageDatabase::rowidQuery(const std::string& head, const std::string& tail,
                                           const uint32_t* rowids, size_t count) {
    const size_t slots = sqlSlotCount(count);
    return boundRowidQuery(head + sqlSlotList(slots) + tail, slots, rowids, count);
}

SQLiteQuery* NBMessageDatabase::boundRowidQuery(const std::string& sql, size_t slots, const uint32_t* rowids,
                                                size_t count) {
    SQLiteQuery* q = readQuery(sql);
    if (!q)
        return nullptr;
    // Slots beyond the ids are bound to NULL, which IN never matches: with 3 ids in 8 slots,
    // arguments 3 to 7 are NULL. Binding every slot also replaces what the last use of this kept
    // statement left there.
    for (size_t i = 0; i < slots; ++i) {
        const bool bound = i < count ? q->bindLongLong(int64_t(rowids[i]), int(i)) : q->bindNullToArg(int(i));
        if (!bound) {
            q->reset();
            return nullptr;
        }
    }
    return q;
}

// Runs the query over all rows of the batch and passes each row on with its identifier. The first
// column must be the row id, because the identifier is looked up by it.
void NBMessageDatabase::forEachRowOfBatch(
    const std::string& head, const std::string& tail, const IDMap& batch, const char* what,
    const std::function<void(SQLiteQuery&, const NBRef<NBDatabaseObjectID>&)>& fill) {
    // The keys are copied to a plain array, since the slices are handed on as a pointer and a
    // count.
    std::vector<uint32_t> rowids;
    rowids.reserve(batch.size());
    for (const auto& entry : batch)
        rowids.push_back(entry.first);
    forEachRowOfSlices(
        rowids, [&](size_t slots) { return head + sqlSlotList(slots) + tail; }, what,
        [&](SQLiteQuery& q) {
            if (NBRef<NBDatabaseObjectID> id = batchID(batch, uint32_t(q.columnLongLongValue(0))))
                fill(q, id);
        });
}

// Splits the ids so that no statement gets more than kSQLMaxSlots of them, and runs one query per
// slice. A cancel request is looked at before each slice and each row, so a caller may end up with
// only some of its rows.
void NBMessageDatabase::forEachRowOfSlices(const std::vector<uint32_t>& rowids,
                                           const std::function<std::string(size_t slots)>& sqlForSlots,
                                           const char* what, const std::function<void(SQLiteQuery&)>& row) {
    for (size_t at = 0; at < rowids.size() && !shouldCancel(); at += kSQLMaxSlots) {
        // If the limit were 10, then 25 ids would go in slices of 10, 10 and 5.
        const size_t count = std::min(kSQLMaxSlots, rowids.size() - at);
        const size_t slots = sqlSlotCount(count);
        SQLiteQuery* q = boundRowidQuery(sqlForSlots(slots), slots, rowids.data() + at, count);
        if (!q)
            return;
        // Starts as done, so that a cancel before the first step isn't logged as an error.
        int rc = SQLiteQuery::kDone;
        while (!shouldCancel() && (rc = q->step()) == SQLiteQuery::kRow)
            row(*q);
        if (rc != SQLiteQuery::kDone) {
            if (what)
                platform::debugLogf("%s: query step error (%i)", what, rc);
            else
                platform::debugLogf("step error: %i", rc);
        }
        // A statement left open would hold the read lock.
        q->reset();
    }
}

// Opens a transaction so that the reads up to endReading see one state of the database. Nothing is
// begun inside a transaction that is already open, and m_reading is set only when BEGIN worked, so
// endReading never commits someone else's.
void NBMessageDatabase::beginReading() {
    if (m_reading || !isOpen() || sqlite3_get_autocommit(handle()) == 0)
        return;
    if (SQLiteQuery* q = readQuery("BEGIN;"); q && q->exec())
        m_reading = true;
}

void NBMessageDatabase::endReading() {
    if (!m_reading)
        return;
    // Cleared before the COMMIT, so the flag is down whatever becomes of that statement and a
    // second call does nothing.
    m_reading = false;
    if (SQLiteQuery* q = readQuery("COMMIT;"))
        q->exec();
}

// These five functions differ only in cache and type. Each row id leads to one shared identifier,
// which need not have an object yet.
NBRef<NBDatabaseObjectID> NBMessageDatabase::posterIDForRowid(uint32_t rowid) {
    return cachedID(m_posterIDsByRowid, NBDatabaseObjectID::Poster, rowid);
}
NBRef<NBDatabaseObjectID> NBMessageDatabase::messageIDForRowid(uint32_t rowid) {
    return cachedID(m_messageIDsByRowid, NBDatabaseObjectID::Message, rowid);
}
NBRef<NBDatabaseObjectID> NBMessageDatabase::threadIDForRowid(uint32_t rowid) {
    return cachedID(m_threadIDsByRowid, NBDatabaseObjectID::Thread, rowid);
}
NBRef<NBDatabaseObjectID> NBMessageDatabase::fileIDForRowid(uint32_t rowid) {
    return cachedID(m_fileIDsByRowid, NBDatabaseObjectID::File, rowid);
}
NBRef<NBDatabaseObjectID> NBMessageDatabase::fileGroupIDForRowid(uint32_t rowid) {
    return cachedID(m_fileGroupIDsByRowid, NBDatabaseObjectID::FileGroup, rowid);
}

// Covers the four kinds of items a list can show. Posters aren't among them and give an empty
// reference, like an unknown type.
NBRef<NBDatabaseObjectID> NBMessageDatabase::objectIDForType(int32_t type, uint32_t rowid) {
    switch (type) {
    case NBDatabaseObjectID::Message:
        return messageIDForRowid(rowid);
    case NBDatabaseObjectID::Thread:
        return threadIDForRowid(rowid);
    case NBDatabaseObjectID::File:
        return fileIDForRowid(rowid);
    case NBDatabaseObjectID::FileGroup:
        return fileGroupIDForRowid(rowid);
    default:
        return {};
    }
}

// Sorts mixed identifiers by type, so that each table can be read in batches. Empty references are
// skipped, and a row named twice keeps its first entry.
void NBMessageDatabase::splitItemIDs(const std::vector<NBRef<NBDatabaseObjectID>>& ids, IDMap& threads,
                                     IDMap& messages, IDMap& files, IDMap& groups) {
    for (const NBRef<NBDatabaseObjectID>& id : ids) {
        if (!id)
            continue;
        switch (id->type()) {
        case NBDatabaseObjectID::Thread:
            threads.emplace(id->rowid(), id);
            break;
        case NBDatabaseObjectID::Message:
            messages.emplace(id->rowid(), id);
            break;
        case NBDatabaseObjectID::File:
            files.emplace(id->rowid(), id);
            break;
        case NBDatabaseObjectID::FileGroup:
            groups.emplace(id->rowid(), id);
            break;
        default:
            platform::conditionFailed(platform::formatString("Unexpected object id type: %i", id->type()));
        }
    }
}

// Loads threads first, since they bring their root messages along, then the other items. Posters
// come last: each step adds the ones it finds missing, and a single pass reads them all.
void NBMessageDatabase::loadItemIDs(const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
    IDMap threads, messages, files, groups;
    splitItemIDs(ids, threads, messages, files, groups);
    IDMap unloadedPosters;
    if (!threads.empty())
        loadThreadIds(threads, unloadedPosters);
    loadItemsBesideThreads(threads, messages, files, groups, unloadedPosters);
    if (!unloadedPosters.empty())
        loadPosterIds(unloadedPosters);
}

// Expects the threads to be loaded already. The messages come before the walk over the threads, so
// that each thread takes its poster from a root in its latest state.
void NBMessageDatabase::loadItemsBesideThreads(const IDMap& threads, const IDMap& messages,
                                               const IDMap& files, const IDMap& groups,
                                               IDMap& unloadedPosters) {
    if (!messages.empty())
        loadMessageIds(messages, unloadedPosters);
    for (const auto& [rowid, id] : threads) {
        NBRef<NBMessageThread> thread = refCast<NBMessageThread>(id->object());
        if (!thread)
            continue;
        NBRef<NBDatabaseObjectID> root = thread->rootid();
        NBRef<NBListItem> rootMessage = root ? refCast<NBListItem>(root->object()) : NBRef<NBListItem>();
        // A thread has no poster column in its query; it shows the one of its root. If the root
        // isn't in memory, the thread's poster is cleared.
        thread->setPosterid(rootMessage ? rootMessage->posterid() : NBRef<NBDatabaseObjectID>());
    }
    if (!files.empty())
        loadFileIds(files, unloadedPosters);
    if (!groups.empty())
        loadFileGroupIds(groups, unloadedPosters);
}

void NBMessageDatabase::loadMessageIds(const IDMap& batch, IDMap& unloadedPosters) {
    forEachRowOfBatch("SELECT rowid, idx, subject, poster, postdate, messageid, parent, thread, size, read, "
                      "color, replied FROM messages WHERE rowid IN (",
                      ");", batch, "loadMessageIds",
                      [&](SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id) {
                          NBRef<NBMessage> m = pairedObject<NBMessage>(id, &NBMessage::message, nullptr);
                          // Column 0 is the row id, so the message's own columns start at 1.
                          fillMessage(q, 1, *m);
                          notePoster(m->posterid(), unloadedPosters);
                      });
}

// Reads eleven columns in a fixed order from idx to replied, beginning at `first`. Both queries
// that use it must list them in that order: replied is column 11 for loadMessageIds and 17 for
// loadThreadIds.
void NBMessageDatabase::fillMessage(const SQLiteQuery& q, int first, NBMessage& m) {
    m.setIndex(q.columnLongLongValue(first));
    m.setSubject(q.columnStringValue(first + 1).value_or(std::string()));
    m.setPosterid(posterIDForRowid(uint32_t(q.columnLongLongValue(first + 2))));
    m.setPostDate(dateColumn(q, first + 3));
    m.setMessageid(q.columnDataValue(first + 4).value_or(std::string()));
    // Parent and thread become identifiers only; the items behind them aren't loaded. A root has
    // parent 0 and so gets an empty reference.
    m.setParentid(messageIDForRowid(uint32_t(q.columnLongLongValue(first + 5))));
    m.setThreadid(threadIDForRowid(uint32_t(q.columnLongLongValue(first + 6))));
    m.setSizeBytes(q.columnLongLongValue(first + 7));
    m.setRead(q.columnBoolValue(first + 8));
    m.setReplied(q.columnBoolValue(first + 10));
    if (!q.columnIsNull(first + 9))
        m.setColor(uint32_t(q.columnLongLongValue(first + 9)));
}

// The condition on parent picks the root's row, so a thread without a message whose parent is 0
// isn't filled. The unary plus keeps SQLite from using an index on parent, which leaves the search
// to go by the thread ids.
void NBMessageDatabase::loadThreadIds(const IDMap& batch, IDMap& unloadedPosters) {
    // The root's own columns come along: a root not loaded yet is filled
    // here rather than by a second query.
    forEachRowOfBatch("SELECT A.rowid, A.unread, A.count, A.size, A.postdate, A.color, B.rowid, B.idx, "
                      "B.subject, B.poster, "
                      "B.postdate, B.messageid, B.parent, B.thread, B.size, B.read, B.color, B.replied FROM "
                      "messages B, threads A WHERE B.thread IN (",
                      ") AND A.rowid = B.thread AND +B.parent = 0;", batch, "loadThreadIds",
                      [&](SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id) {
                          fillThreadFromRootRow(q, id, unloadedPosters);
                      });
}

// Columns 0 to 5 belong to the thread, 6 is the root's row id, and the root's own columns begin at
// 7.
void NBMessageDatabase::fillThreadFromRootRow(const SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id,
                                              IDMap& unloadedPosters) {
    NBRef<NBMessageThread> t =
        pairedObject<NBMessageThread>(id, &NBMessageThread::thread, "thread has wrong objectid");
    t->setUnread(q.columnIntValue(1));
    t->setCount(q.columnIntValue(2));
    t->setSizeBytes(q.columnLongLongValue(3));
    t->setPostDate(dateColumn(q, 4));
    if (!q.columnIsNull(5))
        t->setColor(uint32_t(q.columnLongLongValue(5)));
    NBRef<NBDatabaseObjectID> root = messageIDForRowid(uint32_t(q.columnLongLongValue(6)));
    t->setRootid(root);
    // A root already in memory is left as it is, so this row doesn't overwrite it. Its poster
    // needs noting only when the message is made here.
    if (root && !root->hasObject()) {
        NBRef<NBMessage> m = NBMessage::message();
        m->setObjectid(root);
        fillMessage(q, 7, *m);
        notePoster(m->posterid(), unloadedPosters);
    }
}

// Fills the files' own columns and the total number of parts. The parts themselves aren't read
// here, which keeps a long list of files cheap to load.
void NBMessageDatabase::loadFileIds(const IDMap& batch, IDMap& unloadedPosters) {
    forEachRowOfBatch("SELECT rowid, name, groupedname, type, poster, size, postdate, complete, downloaded, "
                      "color, minidx, maxidx, read, thread, parts FROM files WHERE rowid IN (",
                      ");", batch, "loadFileIds", [&](SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id) {
                          NBRef<NBFile> f =
                              pairedObject<NBFile>(id, &NBFile::file, "file has wrong objectid");
                          f->setName(q.columnStringValue(1).value_or(std::string()));
                          f->setGroupedName(q.columnStringValue(2).value_or(std::string()));
                          f->setType(q.columnStringValue(3).value_or(std::string()));
                          f->setPosterid(posterIDForRowid(uint32_t(q.columnLongLongValue(4))));
                          f->setSizeBytes(q.columnLongLongValue(5));
                          f->setPostDate(dateColumn(q, 6));
                          f->setIsComplete(q.columnBoolValue(7));
                          f->setIsDownloaded(q.columnBoolValue(8));
                          if (!q.columnIsNull(9))
                              f->setColor(uint32_t(q.columnLongLongValue(9)));
                          f->setMinidx(q.columnLongLongValue(10));
                          f->setMaxidx(q.columnLongLongValue(11));
                          f->setRead(q.columnBoolValue(12));
                          f->setThreadid(threadIDForRowid(uint32_t(q.columnLongLongValue(13))));
                          f->setTotalPartCount(q.columnIntValue(14));
                          notePoster(f->posterid(), unloadedPosters);
                      });
}

// The join with files gives one row per group through GROUP BY, and a group without files gives
// none. A group counts as read only if each of its files is: read flags 1, 1 and NULL give 0.
void NBMessageDatabase::loadFileGroupIds(const IDMap& batch, IDMap& unloadedPosters) {
    forEachRowOfBatch(
        "SELECT A.rowid, A.name, A.poster, A.size, A.filecount, A.postdate, A.type, A.complete, "
        "MIN(IFNULL(B.read, 0)), A.color, A.downloaded FROM file_groups A, files B WHERE "
        "A.rowid IN (",
        ") AND B.filegroup = A.rowid GROUP BY B.filegroup;", batch, "loadFileGroupIds",
        [&](SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id) {
            NBRef<NBFileGroup> g =
                pairedObject<NBFileGroup>(id, &NBFileGroup::fileGroup, "group has wrong objectid");
            g->setName(q.columnStringValue(1).value_or(std::string()));
            g->setPosterid(posterIDForRowid(uint32_t(q.columnLongLongValue(2))));
            g->setSizeBytes(q.columnLongLongValue(3));
            g->setFileCount(uint64_t(q.columnLongLongValue(4)));
            g->setPostDate(dateColumn(q, 5));
            g->setFileType(q.columnStringValue(6).value_or(std::string()));
            g->setIsComplete(q.columnBoolValue(7));
            g->setRead(q.columnBoolValue(8));
            g->setColor(uint32_t(q.columnLongLongValue(9)));
            g->setIsDownloaded(q.columnBoolValue(10));
            notePoster(g->posterid(), unloadedPosters);
        });
}

void NBMessageDatabase::loadPosterIds(const IDMap& batch) {
    forEachRowOfBatch("SELECT rowid, fullname, name, email FROM posters WHERE rowid IN (", ");", batch,
                      "loadPosterIds", [&](SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id) {
                          // notePoster collects only identifiers without an object, so one found
                          // here was paired in the meantime. It is reported and then unpaired, and
                          // the poster read from this row takes its place.
                          if (id->hasObject()) {
                              platform::conditionFailed("Expecting loaded objectid's object to be nil");
                              id->setObject(nullptr);
                          }
                          NBRef<NBPoster> p = NBPoster::poster();
                          p->setObjectid(id);
                          p->setFullName(q.columnStringValue(1).value_or(std::string()));
                          p->setName(q.columnStringValue(2).value_or(std::string()));
                          p->setEmail(q.columnStringValue(3).value_or(std::string()));
                      });
}

// Looks for the poster by name in memory, then in the table, and otherwise makes one that isn't
// stored yet. With `mayBeStored` false the table isn't asked, so the caller has to know that it
// holds no such name.
NBRef<NBPoster> NBMessageDatabase::posterNamed(const std::string& fullName, bool mayBeStored) {
    // The key is normalized, while the query below searches for the name as it was given.
    const std::string key = precomposed(fullName);
    if (auto it = m_postersByName.find(key); it != m_postersByName.end()) {
        if (NBRef<NBPoster> known = refCast<NBPoster>(it->second->object()))
            return known;
    }
    // Kept prepared: a load asks once for every poster it has not met yet.
    SQLiteQuery* q = mayBeStored ? keptQuery(m_posterQuery, kPosterByFullNameSQL) : nullptr;
    NBRef<NBDatabaseObjectID> id;
    std::optional<std::string> name, email;
    if (q) {
        if (!q->bindString(fullName, 0))
            platform::debugLogf("posterNamed: bind error");
        if (q->step() == SQLiteQuery::kRow) {
            id = posterIDForRowid(uint32_t(q->columnLongLongValue(0)));
            // The row may have been loaded by its number before, without an entry by name. That
            // object is used and entered under the name, so the next call needs no query.
            if (NBRef<NBPoster> known = id ? refCast<NBPoster>(id->object()) : NBRef<NBPoster>()) {
                q->reset();
                m_postersByName[key] = id;
                return known;
            }
            // Copied out before the reset, as the row's columns can't be read after it.
            name = q->columnStringValue(1);
            email = q->columnStringValue(2);
        }
        q->reset();
    }
    // Made directly and not through posterIDForRowid, which gives an empty reference for 0. Row id
    // 0 marks the poster as not stored, and forgetRolledBackRows puts it back to 0 when its row is
    // undone.
    if (!id)
        id = NBDatabaseObjectID::posterID(0, m_newsgroup);
    NBRef<NBPoster> poster = NBPoster::poster();
    poster->setObjectid(id);
    poster->setFullName(fullName);
    poster->setName(name.value_or(std::string()));
    poster->setEmail(email.value_or(std::string()));
    // Assigned rather than added only if missing: an older entry whose object is gone would
    // otherwise stay and send each later call past the cache.
    m_postersByName[key] = id;
    return poster;
}
