// SPDX-License-Identifier: MIT
// Storing multipart files and file groups of a header load, merging parts
// that later loads bring, and the small updates of files and groups.
#include "NBMessageDatabase.h"

#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "SQLSelect.h"
#include "SQLiteQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace {

// Row ids are unsigned 32-bit above SQLite: bound as 64-bit so none turns negative.
bool bindRowid(SQLiteQuery& q, uint32_t rowid, int arg) {
    // Row id 3000000000 goes in as itself; narrowed to a signed 32-bit value it would be stored as
    // -1294967296 and no longer match.
    return q.bindLongLong(int64_t(rowid), arg);
}

// Color 0 stands for no color and is stored as NULL, so that aggregates such as MAX(A.color) in
// insertFileGroup pass over it.
bool bindColor(SQLiteQuery& q, uint32_t color, int arg) {
    return color != 0 ? q.bindLongLong(int64_t(color), arg) : q.bindNullToArg(arg);
}

// The columns of a part row: file, part, messageid, idhash, idx, size.
constexpr int kPartColumns = 6;

// One row of a part insert, its first argument at `arg`; without the hash
// when `withHash` is false (it is written afterwards). The Message-ID is
// bound where it is: the part outlives the statement's step and reset.
bool bindPart(SQLiteQuery& q, const NBFilePart& part, uint32_t fileRowid, int arg, bool withHash) {
    // Column n of the row is argument arg + n: with arg 12, the third row of a bundle, idx is
    // argument 16. Only part 1 carries a hash. The chain stops at the first failing bind and
    // leaves the statement half bound, so the caller has to reset it.
    return bindRowid(q, fileRowid, arg) && q.bindInt(part.partNumber(), arg + 1) &&
           q.bindDataInPlace(part.messageid(), arg + 2) &&
           (part.partNumber() == 1 && withHash
                ? q.bindInt(NBMessageDatabase::messageidHash(part.messageid()), arg + 3)
                : q.bindNullToArg(arg + 3)) &&
           q.bindLongLong(part.index(), arg + 4) && q.bindLongLong(int64_t(part.sizeBytes()), arg + 5);
}

// For 2 rows the text ends in two groups of six marks, so it takes 12 arguments. It needs at least
// one row: with none, VALUES would be followed by nothing and the statement would not compile.
std::string filePartRowsSQL(size_t rows) {
    std::string sql = "INSERT INTO file_parts (file, part, messageid, idhash, idx, size) VALUES ";
    for (size_t i = 0; i < rows; ++i)
        sql += i ? ", (?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?)";
    sql += ";";
    return sql;
}

// A missing date stays absent, so it can't be mistaken for the moment that the number 0 names.
std::optional<double> dateOf(const SQLiteQuery& q, int column) {
    if (q.columnIsNull(column))
        return std::nullopt;
    return q.columnDoubleValue(column);
}

} // namespace

// The statement is prepared on the first call and the field hands it out afterwards, when the text
// is no longer looked at: a field must go with one text only. If preparing fails the field stays
// null, and the next call tries again.
SQLiteQuery* NBMessageDatabase::keptQuery(SQLiteQuery*& field, const char* sql) {
    if (!field)
        field = queryWithSQL(sql);
    return field;
}

// Each new file's parts come from the file itself here, while insertAndUpdateLoadedFiles brings
// them along in its entries.
void NBMessageDatabase::insertAndUpdateFiles(const std::vector<NBRef<NBFile>>& files) {
    storeFiles(&files, nullptr);
}

void NBMessageDatabase::insertAndUpdateLoadedFiles(std::vector<LoadedFile>& files) {
    storeFiles(nullptr, &files);
}

// Serves both callers, each of which passes one list and null for the other. Parts and deferred
// hashes of many files share queues, so the order matters: the file's row first, then its parts,
// then the hashes of first parts, and at the end the statements are finalized before the
// transaction closes.
void NBMessageDatabase::storeFiles(const std::vector<NBRef<NBFile>>* files, std::vector<LoadedFile>* loaded) {
    if ((!files || files->empty()) && (!loaded || loaded->empty()))
        return;
    // The parts stored here are remembered as rows of the load.
    const RememberedWrites remembered(*this);
    // Called from inside another batch's transaction too: join it then.
    const bool ownTransaction = sqlite3_get_autocommit(handle()) != 0;
    // Whoever began the transaction ends it. Ending a joined one here would commit the outer batch
    // halfway through.
    if (ownTransaction)
        beginTransaction();
    // Arguments are numbered from 0 in these wrappers: rowid is 0 and color is 7, whatever
    // SQLite's own counting from 1 suggests.
    prepareBatchQuery(m_fileInsert,
                      "INSERT OR REPLACE INTO files (rowid, name, poster, postdate, size, parts, "
                      "complete, color) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    prepareBatchQuery(m_incompleteFileInsert,
                      "INSERT OR REPLACE INTO incomplete_files (file, name, partcount) VALUES (?, ?, ?);");
    // The single-row form writes what doesn't fill a whole bundle, and the rows of a bundle that
    // failed.
    prepareBatchQuery(
        m_filePartInsert,
        "INSERT INTO file_parts (file, part, messageid, idhash, idx, size) VALUES (?, ?, ?,?,  ?, ?);");
    // A load stores tens of thousands of parts of new files: many rows per
    // statement spare most of a statement's cost per row. The parts keep
    // their order across files, so they get the row ids they always got.
    static const std::string partRowsSQL = filePartRowsSQL(kFilePartsPerInsert);
    prepareBatchQuery(m_filePartRowsInsert, partRowsSQL.c_str());
    // A first part's hash lands among the others in the hash index, and every
    // NULL of the parts after it would land in front of them: written last,
    // the NULLs go to the index's end while the file held no hash before.
    // Only new rows are changed, inside this same transaction.
    if (m_hashingFirstPartsAfterward)
        prepareBatchQuery(m_filePartHashUpdate,
                          "UPDATE file_parts SET idhash = ? WHERE file = ? AND part = 1 "
                          "AND idhash IS NULL;");
    // A conditional between the list and a temporary yields a new vector, so the loop walks a copy
    // that lives until the loop ends. The files are shared through their references, while the
    // parts moved on below come out of the copy.
    for (auto& [file, write] : loaded ? *loaded : std::vector<LoadedFile>()) {
        if (!file)
            continue;
        // A row id other than 0 means the file already has its row and only its parts are added or
        // replaced; 0 means a first store.
        if (file->rowid() != 0)
            insertNewParts(*file, std::move(write));
        else
            insertFile(*file, std::move(write));
    }
    for (const NBRef<NBFile>& file : files ? *files : std::vector<NBRef<NBFile>>()) {
        if (!file)
            continue;
        if (file->rowid() != 0) {
            // Its parts follow those of the files before it, and its own
            // statements look parts up by hash.
            storePendingParts(true);
            // Has to follow the parts, because the hash is written by an UPDATE that looks for the
            // part's row. updateIncompleteFile then finds rows and hashes of the earlier files in
            // place.
            storePendingHashes();
            updateIncompleteFile(*file);
        } else {
            insertFile(*file);
        }
    }
    // What is left in the queue is less than a bundle and would otherwise stay unwritten. Writing
    // it can queue more hashes, so those go last.
    storePendingParts(true);
    storePendingHashes();
    for (SQLiteQuery** field : {&m_fileInsert, &m_incompleteFileInsert, &m_filePartInsert,
                                &m_filePartRowsInsert, &m_filePartHashUpdate, &m_posterInsertQuery,
                                &m_loadedFileUpdate, &m_loadedPartUpdate, &m_loadedIncompleteDelete}) {
        // The fields must be null afterwards: keptQuery hands out any field that is set, and
        // insertFile and insertPart take a set field as a sign that a batch is running.
        finalizeQuery(*field);
        *field = nullptr;
    }
    if (ownTransaction)
        endTransaction();
}

// Takes the unwritten parts out of the file and stores them with its row, for files that come
// without a separate list.
void NBMessageDatabase::insertFile(NBFile& file) {
    insertFile(file, file.takeUnwrittenParts());
}

// Works only while storeFiles has its statements prepared. The file's row is written at once, but
// its parts are merely queued under the new row id, so they may reach the table together with
// those of later files.
void NBMessageDatabase::insertFile(NBFile& file, NBFile::PartsToWrite write) {
    SQLiteQuery* q = m_fileInsert;
    if (!q)
        return;
    const uint32_t posterRowid = posterRowFor(file);
    if (posterRowid == 0)
        platform::conditionFailed("poster rowid shouldn't be 0");
    // This becomes files.parts, the total that updateIncompleteFile later compares with the number
    // of stored parts.
    const size_t slotCount = write.slotCount;
    const uint32_t ownRowid = file.rowid();
    // With NULL as row id SQLite picks a new one; a file that already has an id keeps it, and
    // REPLACE overwrites the row of that number.
    const bool bound = (ownRowid != 0 ? bindRowid(*q, ownRowid, 0) : q->bindNullToArg(0)) &&
                       q->bindString(file.name(), 1) && bindRowid(*q, posterRowid, 2) &&
                       (file.postDate() ? q->bindDouble(*file.postDate(), 3) : q->bindNullToArg(3)) &&
                       q->bindLongLong(write.sizeBytes, 4) && q->bindInt(int32_t(slotCount), 5) &&
                       q->bindBool(write.complete, 6) && bindColor(*q, file.color(), 7);
    // The statement is shared by the whole batch, so it is reset before the next file binds to it.
    // Leaving here also keeps the parts out of the queue, where they would point to a file without
    // a row.
    if (!bound) {
        platform::debugLogf("addFile: fileInsert sqlite_bind error!");
        q->reset();
        return;
    }
    if (!q->exec())
        return;
    // Read before anything else is inserted, since the incomplete_files row below would change
    // SQLite's last row id.
    const uint32_t rowid = uint32_t(lastInsertRowid());
    // A file with an identifier must have landed on that very row. Any other gets the cached
    // identifier of its new row, and from here on file.rowid() is the number its parts refer to.
    if (file.objectid()) {
        if (rowid != ownRowid)
            platform::conditionFailed("What, now?");
    } else {
        file.setObjectid(fileIDForRowid(rowid));
    }
    // Stored without a thread (a replaced row loses the one it had).
    m_loadedRows.fileThreads[rowid] = 0;
    // Name and part count are the pair by which incompleteFileNamed finds the file again when a
    // later load brings more of it.
    if (!write.complete && m_incompleteFileInsert) {
        SQLiteQuery& iq = *m_incompleteFileInsert;
        if (!bindRowid(iq, file.rowid(), 0) || !iq.bindString(file.name(), 1) ||
            !iq.bindInt(int32_t(slotCount), 2) || !iq.exec())
            platform::debugLogf("error inserting incomplete file record");
    }
    for (NBFile::UnwrittenPart& entry : write.parts) {
        // The part is moved into the queue, which owns it until it is written. The call after it
        // does nothing until a full bundle has gathered.
        m_pendingParts.emplace_back(file.rowid(), std::move(entry.part));
        storePendingParts(false);
    }
}

// For a file whose row exists: new parts join the shared queue, parts that came again overwrite
// their rows at once, and then the file's size and state are set from what the caller passed in.
void NBMessageDatabase::insertNewParts(NBFile& file, NBFile::PartsToWrite write) {
    const uint32_t rowid = file.rowid();
    for (NBFile::UnwrittenPart& entry : write.parts) {
        const NBFilePart& part = entry.part;
        if (!entry.replacesWritten) {
            m_pendingParts.emplace_back(rowid, std::move(entry.part));
            storePendingParts(false);
            continue;
        }
        // A part that came again: its row takes the new one's values.
        SQLiteQuery* q =
            keptQuery(m_loadedPartUpdate, "UPDATE file_parts SET messageid = ?, idhash = ?, size = "
                                          "?, idx = ? WHERE file = ? AND part = ?;");
        // Only a first part has its hash stored. The NULL for the others matches what bindPart
        // writes for them.
        const bool first = part.partNumber() == 1;
        const bool ok = q && q->bindData(part.messageid(), 0) &&
                        (first ? q->bindInt(messageidHash(part.messageid()), 1) : q->bindNullToArg(1)) &&
                        q->bindLongLong(int64_t(part.sizeBytes()), 2) && q->bindLongLong(part.index(), 3) &&
                        bindRowid(*q, rowid, 4) && q->bindInt(part.partNumber(), 5) && q->exec();
        // A part that fails is logged and passed over. The reset readies the kept statement for
        // the next part.
        if (!ok) {
            platform::debugLogf("updateIncompleteFile: filePartsUpdate: error");
            if (q)
                q->reset();
        }
        // The first part's Message-ID may have changed: remembered rows no longer tell.
        if (first)
            m_loadedRows.trusted = false;
    }
    // Size and state as the file holds them now, as a first store of it
    // would write them; its other columns do not change while it loads.
    SQLiteQuery* q =
        keptQuery(m_loadedFileUpdate, "UPDATE files SET size = ?, complete = ? WHERE rowid = ?;");
    // Taken from the passed record, as the size is: a file of 5 parts whose last one just came
    // arrives here with complete set, and its entry in incomplete_files goes too.
    const bool complete = write.complete;
    if (!q || !q->bindLongLong(write.sizeBytes, 0) || !q->bindBool(complete, 1) || !bindRowid(*q, rowid, 2) ||
        !q->exec()) {
        platform::debugLogf("updateIncompleteFile: files update error");
        if (q)
            q->reset();
    }
    if (!complete)
        return;
    // Done here rather than left to the trigger, which storing may have turned off.
    SQLiteQuery* d = keptQuery(m_loadedIncompleteDelete, "DELETE FROM incomplete_files WHERE file = ?;");
    // If the entry stayed, incompleteFileNamed would go on finding a file that needs nothing more.
    if (!d || !bindRowid(*d, rowid, 0) || !d->exec()) {
        platform::debugLogf("error deleting incomplete file record");
        if (d)
            d->reset();
    }
}

// Writes one bundle when enough parts wait. Without `all` the rest keeps waiting; with it, the
// rest follows one row at a time and the queue ends empty.
void NBMessageDatabase::storePendingParts(bool all) {
    SQLiteQuery* q = m_filePartRowsInsert;
    // Callers that queue a part call this after each one, so the queue reaches the bundle size but
    // doesn't grow past it, and a single bundle per call is enough.
    if (q && m_pendingParts.size() >= kFilePartsPerInsert) {
        bool bound = true;
        // Asked once for the whole bundle, so that firstPartStored below is told exactly what was
        // bound.
        const bool withHash = !deferringHashes();
        // Row i starts at argument i * 6: row 0 takes 0 to 5, row 1 takes 6 to 11. The loop ends
        // at the first row that can't be bound.
        for (size_t i = 0; i < kFilePartsPerInsert && bound; ++i)
            bound = bindPart(*q, m_pendingParts[i].second, m_pendingParts[i].first, int(i) * kPartColumns,
                             withHash);
        if (!bound) {
            // One by one below instead, each bind error on its own part as always.
            q->reset();
            // Nothing has been taken off the queue at this point, so the loop at the end writes
            // these parts along with the rest.
            all = true;
        } else {
            if (q->exec()) {
                // First parts are remembered only once their rows exist; an ID remembered for a
                // failed row would name a file that doesn't hold it.
                for (size_t i = 0; i < kFilePartsPerInsert; ++i)
                    if (m_pendingParts[i].second.partNumber() == 1)
                        firstPartStored(m_pendingParts[i].second, m_pendingParts[i].first, withHash);
            } else {
                // One bad row must not cost the others theirs: one by one, as always.
                for (size_t i = 0; i < kFilePartsPerInsert; ++i)
                    insertPart(m_pendingParts[i].second, m_pendingParts[i].first);
            }
            // Comes after the statement has run, because bindPart bound the Message-IDs where they
            // lie in these parts. Moving or freeing them sooner would leave the statement reading
            // dead memory.
            m_pendingParts.erase(m_pendingParts.begin(), m_pendingParts.begin() + kFilePartsPerInsert);
        }
    }
    // Without the bundle statement nothing may wait for a full bundle, so each call then empties
    // the queue row by row.
    if (!all && q)
        return;
    for (const auto& [fileRowid, part] : m_pendingParts)
        insertPart(part, fileRowid);
    // Emptied whether or not each part went in: a failed part was tried once and isn't kept for
    // another round.
    m_pendingParts.clear();
}

// Stores one part by itself, in the same column order and with the same hash rule as the bundle,
// so a row looks the same whichever way it came.
void NBMessageDatabase::insertPart(const NBFilePart& part, uint32_t fileRowid) {
    SQLiteQuery* q = m_filePartInsert;
    if (!q)
        return;
    const bool withHash = !deferringHashes();
    if (!bindPart(*q, part, fileRowid, 0, withHash)) {
        platform::debugLogf("addPart:forFile: sqlite_bind error!");
        q->reset();
        return;
    }
    if (q->exec() && part.partNumber() == 1)
        firstPartStored(part, fileRowid, withHash);
}

// Called after a first part's row is in. If the Message-ID is already remembered, the earlier file
// keeps it and nothing more is noted.
void NBMessageDatabase::firstPartStored(const NBFilePart& part, uint32_t fileRowid, bool hashed) {
    if (m_loadedRows.fileRows.emplace(part.messageid(), fileRowid).second)
        noteRememberedID(part.messageid());
    // The hash is worked out now, since the part leaves the queue soon after and its Message-ID
    // with it.
    if (!hashed)
        m_pendingHashes.emplace_back(fileRowid, messageidHash(part.messageid()));
}

// Fills in the hashes that were left NULL. The rows must have been written before, as an UPDATE
// that finds no row changes nothing and reports no error.
void NBMessageDatabase::storePendingHashes() {
    SQLiteQuery* q = m_filePartHashUpdate;
    if (q)
        for (const auto& [fileRowid, hash] : m_pendingHashes)
            if (!q->bindInt(hash, 0) || !bindRowid(*q, fileRowid, 1) || !q->exec()) {
                // One failing hash doesn't hold up the others; the reset lets the next pair bind
                // to a fresh statement.
                platform::debugLogf("addPart:forFile: sqlite_bind error!");
                q->reset();
            }
    m_pendingHashes.clear();
}

// Merges the parts held by the file object into the stored ones. Numbers already in the table are
// updated, others inserted, and then completeness, size and article range are worked out from all
// stored parts and copied back to the object.
void NBMessageDatabase::updateIncompleteFile(NBFile& file) {
    const uint32_t rowid = file.rowid();
    // The room is enough for the short texts below, whose only variable is a row id of at most ten
    // digits.
    char sql[160];
    snprintf(sql, sizeof sql, "SELECT parts, minidx, maxidx FROM files WHERE rowid = %u;", rowid);
    const auto stored = numberListQuery(sql);
    // Without a row, or with a total of 0, there is nothing to measure completeness against, and
    // the file is left as it is.
    if (!stored || stored->empty() || stored->front().size() < 3 || stored->front()[0] == 0)
        return;
    const int64_t total = stored->front()[0];
    int64_t minidx = stored->front()[1];
    int64_t maxidx = stored->front()[2];
    snprintf(sql, sizeof sql, "SELECT part FROM file_parts WHERE file = %u;", rowid);
    // If the numbers can't be read the set is empty, and each part held by the object is then
    // treated as new.
    std::set<uint32_t> storedParts = indexSetQuery(sql).value_or(std::set<uint32_t>());
    SQLiteQuery* update = queryWithSQL(
        "UPDATE file_parts SET messageid = ?, idhash = ?, size = ?, idx = ? WHERE file = ? AND part = ?;");
    SQLiteQuery* insert = queryWithSQL(
        "INSERT INTO file_parts (file, part, messageid, idhash, idx, size) VALUES (?, ?, ?, ?, ?, ?);");
    if (update && insert) {
        for (const NBFile::Slot& slot : file.parts()) {
            // An empty slot is a part that hasn't arrived; its place only keeps the others at
            // their numbers.
            if (!slot)
                continue;
            const NBFilePart& part = *slot;
            const bool first = part.partNumber() == 1;
            // The test for a positive number comes before the cast, which would turn -1 into
            // 4294967295.
            if (part.partNumber() > 0 && storedParts.count(uint32_t(part.partNumber()))) {
                SQLiteQuery& q = *update;
                const bool ok =
                    q.bindData(part.messageid(), 0) &&
                    (first ? q.bindInt(messageidHash(part.messageid()), 1) : q.bindNullToArg(1)) &&
                    q.bindLongLong(int64_t(part.sizeBytes()), 2) && q.bindLongLong(part.index(), 3) &&
                    bindRowid(q, rowid, 4) && q.bindInt(part.partNumber(), 5) && q.exec();
                if (!ok)
                    platform::debugLogf("updateIncompleteFile: filePartsUpdate: error");
                // The first part's Message-ID may have changed: remembered rows no longer tell.
                if (first)
                    m_loadedRows.trusted = false;
            } else {
                SQLiteQuery& q = *insert;
                const bool ok =
                    bindRowid(q, rowid, 0) && q.bindInt(part.partNumber(), 1) &&
                    q.bindData(part.messageid(), 2) &&
                    (first ? q.bindInt(messageidHash(part.messageid()), 3) : q.bindNullToArg(3)) &&
                    q.bindLongLong(part.index(), 4) && q.bindLongLong(int64_t(part.sizeBytes()), 5) &&
                    q.exec();
                if (ok && first && m_loadedRows.fileRows.emplace(part.messageid(), rowid).second)
                    noteRememberedID(part.messageid());
                // Counted as stored from now on: a second slot with this number would update the
                // row instead of adding another, and the total below includes it.
                if (ok && part.partNumber() > 0)
                    storedParts.insert(uint32_t(part.partNumber()));
                else if (!ok)
                    platform::debugLogf("updateIncompleteFile: filePartsInsert: error");
            }
            // A stored file without article numbers yet reads 0 as its lowest.
            if (minidx == 0 || part.index() < minidx)
                minidx = part.index();
            // From a stored range of 0 to 0, parts at 120 and 118 give 120 and then 118 as lowest,
            // with 120 as highest.
            maxidx = std::max(maxidx, part.index());
        }
    }
    finalizeQuery(update);
    finalizeQuery(insert);
    // The set holds each number once, so duplicates don't count twice. With a total of 5, stored
    // parts 1, 2 and 4 plus new parts 3 and 5 make 5, and the file is complete.
    const bool complete = int64_t(storedParts.size()) == total;
    file.setIsComplete(complete);
    // The range is taken over every stored part together with the stored
    // bounds: a file not grouped yet has none stored.
    execQueryWithFormat(
        "UPDATE files SET size = (SELECT SUM(size) FROM file_parts WHERE file = %u), complete = %i, "
        "minidx = IFNULL(MIN(NULLIF(%lld, 0), (SELECT MIN(idx) FROM file_parts WHERE file = %u)), "
        "(SELECT MIN(idx) FROM file_parts WHERE file = %u)), "
        "maxidx = MAX(%lld, (SELECT MAX(idx) FROM file_parts WHERE file = %u)) WHERE rowid = %u;",
        rowid, complete ? 1 : 0, static_cast<long long>(minidx), rowid, rowid, static_cast<long long>(maxidx),
        rowid, rowid);
    // The sum and the range were computed inside SQLite, so they are read back to make the object
    // agree with its row. There a lowest index of 0 became NULL, which makes the two-argument MIN
    // yield NULL, and IFNULL then fell back to the lowest stored index.
    snprintf(sql, sizeof sql, "SELECT size, minidx, maxidx FROM files WHERE rowid = %u;", rowid);
    if (auto row = numberListQuery(sql); row && !row->empty() && row->front().size() == 3) {
        file.setSizeBytes(row->front()[0]);
        file.setMinidx(row->front()[1]);
        file.setMaxidx(row->front()[2]);
    }
}

// Looks up an unfinished file by its name and its total of parts, and gives back either the object
// already in memory or a new one filled from the row, parts included. Empty when no row matches.
NBRef<NBFile> NBMessageDatabase::incompleteFileNamed(const std::string& name, int32_t partCount) {
    SQLiteQuery* q =
        keptQuery(m_incompleteFileQuery,
                  "SELECT B.rowid, B.name, B.groupedname, B.type, B.poster, B.size, B.postdate, "
                  "B.complete, B.downloaded, B.color, B.minidx, B.maxidx, B.parts, B.read, B.thread "
                  "FROM incomplete_files A, files B WHERE A.name = ? AND A.partcount = ? AND "
                  "B.rowid = A.file;");
    if (!q)
        return {};
    if (!q->bindString(name, 0) || !q->bindInt(partCount, 1))
        platform::debugLogf("fileForObjectID: bind error");
    const int rc = q->step();
    if (rc != SQLiteQuery::kRow) {
        if (rc != SQLiteQuery::kDone)
            platform::debugLogf("fileForObjectID: query step error (%i)", rc);
        q->reset();
        return {};
    }
    NBRef<NBDatabaseObjectID> id = fileIDForRowid(uint32_t(q->columnLongLongValue(0)));
    // An object that is already paired with the row wins: it may hold changes not yet stored, and
    // a second object for the same row would drift apart from it.
    if (NBRef<NBFile> loaded = refCast<NBFile>(id->object())) {
        q->reset();
        return loaded;
    }
    NBRef<NBFile> file = NBFile::file();
    file->setObjectid(id);
    // The numbers follow the SELECT above, from 0 for rowid to 14 for thread; a column added in
    // its middle shifts those after it. NULL text reads as an empty string.
    file->setName(q->columnStringValue(1).value_or(std::string()));
    file->setGroupedName(q->columnStringValue(2).value_or(std::string()));
    file->setType(q->columnStringValue(3).value_or(std::string()));
    file->setPosterid(posterIDForRowid(uint32_t(q->columnLongLongValue(4))));
    file->setSizeBytes(q->columnLongLongValue(5));
    file->setPostDate(dateOf(*q, 6));
    file->setIsComplete(q->columnBoolValue(7));
    file->setIsDownloaded(q->columnBoolValue(8));
    file->setMinidx(q->columnLongLongValue(10));
    file->setMaxidx(q->columnLongLongValue(11));
    file->setTotalPartCount(q->columnIntValue(12));
    file->setRead(q->columnBoolValue(13));
    // A thread of 0 means none: threadIDForRowid returns an empty reference for it.
    file->setThreadid(threadIDForRowid(uint32_t(q->columnLongLongValue(14))));
    if (!q->columnIsNull(9))
        file->setColor(uint32_t(q->columnLongLongValue(9)));
    q->reset();
    // Runs after the total was set above, because loadFileParts uses it to size the list of slots.
    loadFileParts(*file);
    return file;
}

// Puts each stored part at index number - 1 and leaves gaps empty, the layout that
// updateIncompleteFile walks. A file that already has slots is left alone, so parts in memory
// aren't overwritten.
void NBMessageDatabase::loadFileParts(NBFile& file) {
    if (!file.parts().empty())
        return;
    SQLiteQuery* q =
        keptQuery(m_filePartsQuery, "SELECT messageid, idx, part, size FROM file_parts WHERE file = ? "
                                    "GROUP BY part ORDER BY part ASC;");
    if (!q)
        return;
    if (!bindRowid(*q, file.rowid(), 0)) {
        platform::debugLogf("filePartsQuery bind error");
        return;
    }
    // The query groups by part, so a number stored twice gives a single row and fills its slot
    // once.
    std::vector<NBFile::Slot> parts;
    while (q->step() == SQLiteQuery::kRow) {
        const int32_t number = q->columnIntValue(2);
        // Parts are numbered from 1; anything else has no slot.
        if (number < 1 || number > (1 << 20))
            continue;
        NBFilePart part(q->columnDataValue(0).value_or(std::string()), q->columnLongLongValue(1), number,
                        uint32_t(q->columnLongLongValue(3)));
        // With parts 1 and 4 stored and a total of 6, the list grows to 1, then 4, and to 6 after
        // the loop; slots 2, 3, 5 and 6 stay empty. The upper bound above limits how far one row
        // can stretch it.
        if (parts.size() < size_t(number))
            parts.resize(size_t(number));
        parts[size_t(number) - 1] = std::move(part);
    }
    q->reset();
    const int32_t total = file.totalPartCount();
    if (total > 0 && parts.size() < size_t(total))
        parts.resize(size_t(total));
    file.setParts(std::move(parts));
}

// Runs insertFileGroup for each group inside one transaction, joining the caller's if there is
// one.
void NBMessageDatabase::insertFileGroups(const std::vector<NBRef<NBFileGroup>>& groups) {
    const bool ownTransaction = sqlite3_get_autocommit(handle()) != 0;
    if (ownTransaction)
        beginTransaction();
    // Prepared once for all groups: a load's hundreds of groups would
    // otherwise compile them again for each.
    prepareBatchQuery(m_fileGroupFileUpdate, "UPDATE files SET filegroup = ?, groupedname = ?, type = ?, "
                                             "minidx = ?, maxidx = ?, color = ? WHERE rowid = ?;");
    prepareBatchQuery(m_fileGroupInsert,
                      "INSERT INTO file_groups (name, poster, postdate, size, type, "
                      "complete, minidx, maxidx, color) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
    prepareBatchQuery(m_fileGroupLookup, "SELECT rowid FROM file_groups WHERE name = ? AND poster = ?;");
    for (const NBRef<NBFileGroup>& group : groups)
        if (group)
            insertFileGroup(*group);
    // insertFileGroup returns at once on null statements, so clearing the fields keeps it from
    // running outside a batch.
    for (SQLiteQuery** field : {&m_fileGroupFileUpdate, &m_fileGroupInsert, &m_fileGroupLookup}) {
        finalizeQuery(*field);
        *field = nullptr;
    }
    if (ownTransaction)
        endTransaction();
}

// Stores a new group or adds the files to a stored one of the same name and poster, then points
// the files' rows to it. The files need row ids by now, since their rows are updated by number.
void NBMessageDatabase::insertFileGroup(NBFileGroup& group) {
    const std::vector<NBRef<NBFile>> files = group.files();
    // Starts at the largest value so that the first file's index replaces it. Files spanning 100
    // to 140 and 90 to 120 give 90 and 140, and a single incomplete file makes the group
    // incomplete.
    int64_t minidx = std::numeric_limits<int64_t>::max();
    int64_t maxidx = 0;
    bool complete = true;
    for (const NBRef<NBFile>& f : files) {
        minidx = std::min(minidx, f->minidx());
        maxidx = std::max(maxidx, f->maxidx());
        complete = complete && f->isComplete();
    }
    // Without files the starting value would still stand, and a huge lowest index would be stored.
    if (files.empty())
        minidx = 0;
    SQLiteQuery* fileUpdate = m_fileGroupFileUpdate;
    SQLiteQuery* insert = m_fileGroupInsert;
    if (!fileUpdate || !insert)
        return;
    // A statement left bound by a failed group must not carry its values into the next.
    auto finish = [&] {
        fileUpdate->reset();
        insert->reset();
    };
    const uint32_t posterRowid = group.posterRowid();
    uint32_t groupRowid = 0;
    bool merging = false;
    // A group of one file is never merged, even when a stored group has the same name and poster;
    // it goes straight to the insert.
    if (files.size() > 1) {
        SQLiteQuery* lookup = m_fileGroupLookup;
        if (!lookup)
            return finish();
        if (!lookup->bindString(group.name(), 0) || !bindRowid(*lookup, posterRowid, 1)) {
            platform::debugLogf("addFileGroups: sqlite_bind error!");
            lookup->reset();
            return finish();
        }
        const int rc = lookup->step();
        if (rc == SQLiteQuery::kRow && lookup->columnLongLongValue(0) != 0) {
            // The row id is taken before the reset below, after which the statement has no row to
            // read.
            groupRowid = uint32_t(lookup->columnLongLongValue(0));
            merging = true;
        } else if (rc != SQLiteQuery::kDone) {
            platform::debugLogf("addFileGroup: stepQuery error (%i)", rc);
        }
        lookup->reset();
    }
    if (!merging) {
        SQLiteQuery& q = *insert;
        const bool bound = q.bindString(group.name(), 0) && bindRowid(q, posterRowid, 1) &&
                           (group.postDate() ? q.bindDouble(*group.postDate(), 2) : q.bindNullToArg(2)) &&
                           q.bindLongLong(group.sizeBytes(), 3) && q.bindString(group.fileType(), 4) &&
                           q.bindBool(complete, 5) && q.bindLongLong(minidx, 6) &&
                           q.bindLongLong(maxidx, 7) && bindColor(q, group.color(), 8);
        if (!bound) {
            platform::debugLogf("addFileGroup: sqlite_bind error!");
            return finish();
        }
        if (!q.exec()) {
            platform::debugLogf("addFileGroup: exec failed");
            return finish();
        }
        // Read directly after the insert, before the updates of the files. Only a new group gets
        // its identifier here; when merging, the object keeps the one it has.
        groupRowid = uint32_t(lastInsertRowid());
        group.setObjectid(fileGroupIDForRowid(groupRowid));
    }
    group.setIsComplete(complete);
    // Must precede the merge below, which gathers the group's files by their filegroup column and
    // would otherwise miss these.
    for (const NBRef<NBFile>& f : files) {
        SQLiteQuery& q = *fileUpdate;
        if (!bindRowid(q, groupRowid, 0) || !q.bindString(f->groupedName(), 1) ||
            !q.bindString(f->type(), 2) || !q.bindLongLong(f->minidx(), 3) ||
            !q.bindLongLong(f->maxidx(), 4) || !bindRowid(q, f->rowid(), 6)) {
            platform::debugLogf("addFileGroup: sqlite_bind error");
            continue;
        }
        if (!bindColor(q, f->color(), 5)) {
            platform::debugLogf("addFileGroup: sqlite_bind error!");
            return finish();
        }
        q.exec();
    }
    // The stored row is rebuilt from all its files, old and new. The smallest complete flag
    // counts, so one incomplete file among four gives 0. Its row id stays the same, which keeps
    // the files' filegroup values valid.
    if (merging) {
        // The stored group's downloaded flag is carried over: a merge must not
        // make a downloaded group look new.
        execQueryWithFormat(
            "REPLACE INTO file_groups (rowid, name, poster, postdate, type, size, filecount, minidx, maxidx, "
            "complete, color, downloaded) SELECT G.rowid, G.name, G.poster, MAX(A.postdate), G.type, "
            "SUM(A.size), "
            "G.filecount, MIN(A.minidx), MAX(A.maxidx), MIN(IFNULL(A.complete, 0)), MAX(A.color), "
            "G.downloaded "
            "FROM file_groups G, files A WHERE G.rowid = %u AND A.filegroup = G.rowid GROUP BY G.rowid;",
            groupRowid);
    }
    finish();
}

// Recomputes the stored groups that the given files belong to, for use after the files' own rows
// have changed. Files without a row id have no group to look up and are left out.
void NBMessageDatabase::updateGroupsForFiles(const std::vector<NBRef<NBFile>>& files) {
    std::set<uint32_t> rowids;
    for (const NBRef<NBFile>& f : files)
        if (f && f->rowid() != 0)
            rowids.insert(f->rowid());
    if (rowids.empty())
        return;
    const bool ownTransaction = sqlite3_get_autocommit(handle()) != 0;
    if (ownTransaction)
        beginTransaction();
    // A file without a group has NULL there, which matches no group. Sizes 100 and 250 give 350,
    // while name, file count, color and the downloaded flag are carried over from the old row.
    // Unlike the merge in insertFileGroup, the color isn't taken from the files.
    const std::string sql =
        "REPLACE INTO file_groups (rowid, name, poster, postdate, type, size, filecount, minidx, maxidx, "
        "complete, "
        "color, downloaded) SELECT A.rowid, A.name, A.poster, MAX(B.postdate), A.type, SUM(B.size), "
        "A.filecount, "
        "MIN(B.minidx), MAX(B.maxidx), MIN(IFNULL(B.complete, 0)), A.color, A.downloaded FROM file_groups A, "
        "files B "
        "WHERE B.filegroup = A.rowid AND A.rowid IN (SELECT DISTINCT filegroup FROM files WHERE rowid IN (" +
        sqlNumberList(rowids) + ")) GROUP BY A.rowid;";
    if (!execQuery(sql))
        platform::debugLogf("updateGroupsForFiles: error");
    if (ownTransaction)
        endTransaction();
}

// Attaches the message to another stored file with the same name as the item its first reference
// leads to. True only when such a file was found.
bool NBMessageDatabase::findFileParentForMessage(NBMessage& message) {
    const std::vector<NBMessage::Reference> references = message.references();
    if (references.empty())
        return false;
    std::string name;
    uint32_t placeholder = 0;
    // get_if gives null when the reference holds something other than a list item, and there is
    // then no name to search by.
    if (const auto* item = std::get_if<NBRef<NBListItem>>(&references.front())) {
        if (!*item)
            return false;
        name = (*item)->name();
        placeholder = (*item)->rowid();
    } else {
        return false;
    }
    // The placeholder carries the same name; it is about to be deleted and
    // would take the message with it.
    SQLiteQuery* q =
        queryWithSQL("SELECT rowid FROM files WHERE name = ? AND rowid != ? ORDER BY rowid LIMIT 1;");
    if (!q)
        return false;
    bool found = false;
    // The query steps only when both values are bound. Among several files of that name the lowest
    // row id is taken, so repeated calls choose the same one.
    if (q->bindString(name, 0) && bindRowid(*q, placeholder, 1) && q->step() == SQLiteQuery::kRow) {
        const uint32_t fileRowid = uint32_t(q->columnLongLongValue(0));
        message.setParentid(fileIDForRowid(fileRowid));
        // A message that has no row yet changes only in memory; there is nothing to update.
        if (message.rowid() != 0)
            execQueryWithFormat("UPDATE messages SET fileparent = %u WHERE rowid = %u;", fileRowid,
                                message.rowid());
        found = true;
    }
    finalizeQuery(q);
    return found;
}

// Clears the link in the stored rows only. The message objects keep their parent as they have it.
void NBMessageDatabase::clearParentFileInMessages(const std::vector<NBRef<NBMessage>>& messages) {
    std::set<uint32_t> rowids;
    for (const NBRef<NBMessage>& m : messages)
        if (m && m->rowid() != 0)
            rowids.insert(m->rowid());
    if (rowids.empty())
        return;
    execQuery("UPDATE messages SET fileparent = NULL WHERE rowid in (" + sqlNumberList(rowids) + ");");
}

// Writes just the article range, color and read state; name, size and completeness have their own
// paths. Color is argument 2 and is bound last, through bindColor.
void NBMessageDatabase::updateFile(const NBFile& file) {
    SQLiteQuery* q =
        keptQuery(m_fileRulesUpdate, "UPDATE files SET minidx = ?, maxidx = ?, color = ?, read = ? "
                                     "WHERE rowid = ?;");
    if (!q)
        return;
    if (!q->bindLongLong(file.minidx(), 0) || !q->bindLongLong(file.maxidx(), 1) ||
        !q->bindBool(file.read(), 3) || !bindRowid(*q, file.rowid(), 4)) {
        platform::debugLogf("updateFile: sqlite_bind error");
        return;
    }
    if (!bindColor(*q, file.color(), 2)) {
        platform::debugLogf("updateFile: sqlite_bind error!");
        return;
    }
    q->exec();
}

// A group whose color is 0 gets NULL in its row, by way of bindColor.
void NBMessageDatabase::updateFileGroupColor(const NBFileGroup& group) {
    SQLiteQuery* q = keptQuery(m_fileGroupRulesUpdate, "UPDATE file_groups SET color = ? WHERE rowid = ?;");
    if (!q)
        return;
    if (!bindRowid(*q, group.rowid(), 1)) {
        platform::debugLogf("updateFileGroupColor: sqlite_bind error");
        return;
    }
    if (!bindColor(*q, group.color(), 0)) {
        platform::debugLogf("updateFileGroupColor: sqlite_bind error!");
        return;
    }
    q->exec();
}

// A row id means something only within one newsgroup's database: number 7 of another newsgroup
// would name a different group here.
void NBMessageDatabase::setFileGroupIDDownloaded(const NBDatabaseObjectID& groupid, bool downloaded) {
    if (groupid.newsgroup() != m_newsgroup)
        platform::conditionFailed("setFileGroupIDDownloaded: filegroup newsgroup != current newsgroup");
    // Only the row changes; a group object already in memory isn't touched.
    execQueryWithFormat("UPDATE file_groups SET downloaded = %i WHERE rowid = %u;", downloaded ? 1 : 0,
                        groupid.rowid());
}
