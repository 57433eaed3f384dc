// SPDX-License-Identifier: MIT
// Restoring the stored queue: the four ordered streams merged by position,
// downloads with their parts back in their slots, groups and uploads.
#include "NBTransfersDatabase.h"

#include "Formatting.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFilePart.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBUploadFile.h"
#include "NBUploadFileGroup.h"
#include "SQLiteQuery.h"

#include <limits>

namespace {

// Identifiers keep their own count; the items hold them through shared_ptr.
std::shared_ptr<NBDatabaseObjectID> sharedID(NBRef<NBDatabaseObjectID> id) {
    // A null id stays an empty pointer, so no deleter is attached that would call release() on
    // nothing.
    if (!id)
        return nullptr;
    // detach() hands over the reference held by the NBRef, and the deleter gives it back with one
    // release() when the last shared_ptr goes. A plain delete here would bypass the object's own
    // count.
    return std::shared_ptr<NBDatabaseObjectID>(id.detach(), [](NBDatabaseObjectID* p) { p->release(); });
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty piece, so
// the result has at least one element.
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes size() so that a trailing comma yields its empty last piece: for "a,"
    // start becomes 2, find() fails and substr(2) is "".
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Position reported by a stream without a current row. A stored row could hold the same value, so
// the merge tests hasRow as well and does not rely on this number alone.
constexpr int64_t kExhausted = std::numeric_limits<int64_t>::max();

// One ordered stream of the restore merge.
struct Stream {
    // Borrowed: transferList() finalizes the statement once the merge is over.
    SQLiteQuery* query = nullptr;
    int positionColumn = 0;
    bool hasRow = false;
    // Any step result other than a row ends the stream, an error as much as the normal end.
    void advance() { hasRow = query && query->step() == SQLiteQuery::kRow; }
    int64_t position() const {
        if (!hasRow)
            return kExhausted;
        // SQLite puts NULL first in ascending order, so reading it as 0 keeps the stream sorted as
        // long as stored positions are not negative.
        return query->columnIsNull(positionColumn) ? 0 : query->columnLongLongValue(positionColumn);
    }
};

} // namespace

// Run this before transferList(): the caller resolves these ids and hands the result to
// setNewsgroupsByRowid(), where downloadFromRow() looks them up. Rows with a NULL newsgroup drop
// out too, because NULL != 0 is not true in SQL.
std::vector<int32_t> NBTransfersDatabase::newsgroupRowids() {
    std::vector<int32_t> out;
    if (auto rows = numberListQuery("SELECT DISTINCT newsgroup FROM downloads WHERE newsgroup != 0;"))
        for (const auto& row : *rows)
            if (!row.empty())
                out.push_back(static_cast<int32_t>(row.front()));
    return out;
}

// Columns: rowid, file, newsgroup, name, size, lastsegment, lastoffset,
// encoding, path, stringencoding, parts.
std::shared_ptr<NBDownloadFile> NBTransfersDatabase::downloadFromRow(SQLiteQuery& row, bool) {
    // The type comes from the queued name, not from the output file's name, and it decides which
    // kind of item the factory makes.
    const std::string name = row.columnStringValue(3).value_or("");
    const std::string type = util::fileType(name).value_or("");
    auto file = makeDownloadFile(type == "par2");
    file->setRowid(row.columnIntValue(0));
    std::shared_ptr<NBNewsgroup> newsgroup;
    // A newsgroup missing from the map does not stop the restore; the item is made with a null
    // newsgroup.
    if (auto it = m_newsgroupsByRowid.find(row.columnIntValue(2)); it != m_newsgroupsByRowid.end())
        newsgroup = it->second;
    file->setNewsgroup(newsgroup);
    // NULL means the download has no file id, which differs from a stored 0. Reading 64 bits
    // before narrowing keeps ids above 2147483647 intact, such as 3000000000.
    if (!row.columnIsNull(1))
        file->setFileid(sharedID(
            NBDatabaseObjectID::fileID(static_cast<uint32_t>(row.columnLongLongValue(1)), newsgroup)));
    file->setFileType(type);
    // Once its output file is open a download goes by that file's name (the
    // decoded file's own, made free in its folder) and only the path keeps it;
    // the name column still holds the one it was queued under.
    const std::string path = row.columnStringValue(8).value_or("");
    if (!path.empty() && path.back() != '/') {
        // "/d/a.bin" gives "a.bin". A path ending in a slash names only the folder and takes the
        // other branch, keeping the queued name.
        const size_t slash = path.rfind('/');
        file->setName(slash == std::string::npos ? path : path.substr(slash + 1));
    } else {
        file->setName(name);
    }
    file->setBytesTotal(row.columnLongLongValue(4));
    file->setLastSegment(row.columnIntValue(5));
    // The single lastoffset column restores both this counter and the last segment's, so the two
    // are equal after a restore.
    file->setBytesTransferred(row.columnLongLongValue(6));
    file->setLastSegmentBytes(row.columnLongLongValue(6));
    file->setFileEncoding(row.columnIntValue(7));
    file->setPath(path);
    file->setStringEncoding(static_cast<uint64_t>(row.columnLongLongValue(9)));
    const int32_t slots = row.columnIntValue(10);

    // Prepared on first use and kept for the connection, since it runs once per restored download,
    // grouped or not.
    if (!m_partsQuery)
        m_partsQuery =
            queryWithSQL("SELECT messageid, part FROM download_parts WHERE file = ? ORDER BY part ASC;");
    std::vector<std::shared_ptr<NBFilePart>> stored;
    if (m_partsQuery) {
        if (!m_partsQuery->bindInt(file->rowid(), 0))
            platform::debugLogf("downloadList: error in bindInt");
        while (m_partsQuery->step() == SQLiteQuery::kRow) {
            auto part = std::make_shared<NBFilePart>();
            part->setMessageid(m_partsQuery->columnDataValue(0).value_or(""));
            part->setPartNumber(m_partsQuery->columnIntValue(1));
            stored.push_back(std::move(part));
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next download's bind depends on this.
        m_partsQuery->reset();
    }
    // The resume point counts slots with the missing articles included: put
    // every part back in its slot so that it indexes the same list as when it
    // was stored. Only when the part numbers cannot name the slots (numbers
    // outside 1..slots or repeated) do the parts stay in order without gaps.
    std::vector<std::shared_ptr<NBFilePart>> parts;
    // With 5 slots and stored parts 1, 2 and 4 the list becomes 1, 2, null, 4, null, and a
    // lastSegment of 3 still points at part 4. When no part is missing the stored order already
    // matches the slots.
    if (slots > static_cast<int32_t>(stored.size())) {
        parts.assign(static_cast<size_t>(slots), nullptr);
        bool fits = true;
        for (const auto& part : stored) {
            const int32_t n = part->partNumber();
            // The range tests come first so that n - 1 is a valid index; a slot already filled
            // means a repeated number.
            if (n < 1 || n > slots || parts[static_cast<size_t>(n - 1)]) {
                fits = false;
                break;
            }
            parts[static_cast<size_t>(n - 1)] = part;
        }
        if (!fits) {
            platform::logf("download %d: part numbers do not name its %d slots; restored without gaps",
                           file->rowid(), slots);
            parts = stored;
        }
    } else {
        parts = stored;
    }
    file->setParts(parts);
    // Finished is not stored but derived, and it relies on the gaps being back: with 5 slots and 3
    // stored parts, a list without gaps would make a lastSegment of 3 look complete.
    if (file->lastSegment() == static_cast<int32_t>(parts.size())) {
        file->setIsFinished(true);
        file->setProgress(1);
    }
    return file;
}

// Columns: rowid, path, filename, description, fromname, email,
// organization, startoffset, segmentsize, newsgroups, server, bytessent,
// parrunning, stringencoding.
std::shared_ptr<NBUploadFile> NBTransfersDatabase::uploadFromRow(SQLiteQuery& row) {
    auto file = std::make_shared<NBUploadFile>();
    file->setRowid(row.columnIntValue(0));
    file->setPath(row.columnStringValue(1).value_or(""));
    file->setName(row.columnStringValue(2).value_or(""));
    file->setDescriptionText(row.columnStringValue(3).value_or(""));
    file->setFrom(row.columnStringValue(4).value_or(""));
    file->setEmail(row.columnStringValue(5).value_or(""));
    // Passed on as an optional, so a NULL organization stays distinct from an empty one.
    file->setOrganization(row.columnStringValue(6));
    file->setStartOffset(row.columnLongLongValue(7));
    // The segmentsize column supplies both the segment length and the total byte count of the
    // upload.
    file->setSegmentLength(static_cast<uint32_t>(row.columnLongLongValue(8)));
    file->setBytesTotal(row.columnLongLongValue(8));
    if (auto names = row.columnStringValue(9))
        file->setNewsgroupNames(splitAtCommas(*names));
    // The deleter does nothing because the server is not owned here; it has to outlive the uploads
    // that point at it.
    if (NBServer* server = NBServer::serverAtRowid(row.columnIntValue(10)))
        file->setTargetServer(std::shared_ptr<NBServer>(server, [](NBServer*) {}));
    file->setBytesTransferred(row.columnLongLongValue(11));
    file->setStringEncoding(static_cast<uint64_t>(row.columnLongLongValue(13)));
    // Row id of the PAR 2.0 set this upload belongs to; zero, NULL or an id with no stored set
    // leaves the upload without one.
    const int32_t parRunning = row.columnIntValue(12);
    if (parRunning > 0) {
        auto& sets = incompleteUploadPARSets();
        if (auto it = sets.find(parRunning); it != sets.end()) {
            // sets refers to the connection's cached map, so this link remains readable through
            // incompleteUploadPARSets() after the restore.
            it->second.uploadFiles.push_back(file);
            file->setParProgress(0.000001f);
        }
    }
    return file;
}

// Merges four statements, each sorted by position, by repeatedly taking the row with the lowest
// one. Members of groups are filtered out of the single-item streams and fetched by two further
// statements when their group comes up.
std::optional<NBTransfersDatabase::ItemList> NBTransfersDatabase::transferList() {
    // Called for its effect: it fills the optional that the next line dereferences. Clearing the
    // links keeps a second call on the same connection from listing each upload twice.
    incompleteUploadPARSets();
    for (auto& entry : *m_incompleteUploadPARSets)
        entry.second.uploadFiles.clear();
    // Columns 0 to 13 must keep the order uploadFromRow() reads; position goes last, as 14, so
    // that grouped uploads can share that reader.
    SQLiteQuery* uploads = queryWithSQL(
        "SELECT rowid, path, filename, description, fromname, email, organization, startoffset, segmentsize, "
        "newsgroups, server, bytessent, parrunning, stringencoding, position FROM uploads "
        "WHERE IFNULL(uploadgroup, 0) = 0 ORDER BY position ASC");
    SQLiteQuery* uploadGroups =
        queryWithSQL("SELECT position, rowid, name FROM upload_groups ORDER BY position ASC;");
    // The slot count (parts) is read too: restored parts go back into their slots.
    SQLiteQuery* downloads = queryWithSQL(
        "SELECT rowid, file, newsgroup, name, size, lastsegment, lastoffset, encoding, path, stringencoding, "
        "parts, position FROM downloads WHERE IFNULL(downloadgroup,0) = 0 ORDER BY position ASC;");
    SQLiteQuery* downloadGroups = queryWithSQL(
        "SELECT position, rowid, filegroup, newsgroup, name FROM download_groups ORDER BY position ASC;");
    SQLiteQuery* groupDownloads = queryWithSQL(
        "SELECT rowid, file, newsgroup, name, size, lastsegment, lastoffset, encoding, path, stringencoding, "
        "parts FROM downloads WHERE downloadgroup = ? ORDER BY position ASC;");
    SQLiteQuery* groupUploads = queryWithSQL(
        "SELECT rowid, path, filename, description, fromname, email, organization, startoffset, segmentsize, "
        "newsgroups, server, bytessent, parrunning, stringencoding FROM uploads WHERE uploadgroup = ? "
        "ORDER BY position ASC");

    ItemList result;
    // One statement that fails to prepare means nothing is restored, not a partial queue, and the
    // caller gets nullopt as for an empty one.
    if (uploads && uploadGroups && downloads && downloadGroups && groupDownloads && groupUploads) {
        // Ties go to a single download, then a download group, a single upload, an upload group.
        Stream streams[4] = {{downloads, 11}, {downloadGroups, 0}, {uploads, 14}, {uploadGroups, 0}};
        // Each stream needs its first row loaded before positions can be compared.
        for (auto& stream : streams)
            stream.advance();
        while (true) {
            int best = -1;
            int64_t bestPosition = kExhausted;
            for (int i = 0; i < 4; ++i) {
                // The strict comparison gives ties to the lower index. With heads at 4, 2, 2 and
                // none, index 0 is taken first, index 1 replaces it and index 2 does not. Testing
                // best < 0 lets a row win even when its position equals kExhausted.
                if (streams[i].hasRow && (best < 0 || streams[i].position() < bestPosition)) {
                    best = i;
                    bestPosition = streams[i].position();
                }
            }
            if (best < 0)
                break;
            // This is the statement's current row, so everything must be read from it before the
            // stream advances at the end of the loop.
            SQLiteQuery& row = *streams[best].query;
            if (best == 0) {
                result.push_back(downloadFromRow(row, true));
            } else if (best == 1) {
                auto group = std::make_shared<NBDownloadFileGroup>();
                group->setRowid(row.columnIntValue(1));
                group->setName(row.columnStringValue(4).value_or(""));
                if (!row.columnIsNull(2)) {
                    std::shared_ptr<NBNewsgroup> newsgroup;
                    if (auto it = m_newsgroupsByRowid.find(row.columnIntValue(3));
                        it != m_newsgroupsByRowid.end())
                        newsgroup = it->second;
                    group->setGroupid(sharedID(NBDatabaseObjectID::fileGroupID(
                        static_cast<uint32_t>(row.columnLongLongValue(2)), newsgroup)));
                }
                NBTransferGroup::FileList files;
                // One statement serves all download groups in turn. Being separate from the group
                // stream, it can be stepped here without moving that stream's row.
                groupDownloads->bindInt(group->rowid(), 0);
                while (groupDownloads->step() == SQLiteQuery::kRow)
                    files.push_back(downloadFromRow(*groupDownloads, false));
                groupDownloads->reset();
                group->setFiles(files);
                group->setListFiles(group->files());
                result.push_back(group);
            } else if (best == 2) {
                result.push_back(uploadFromRow(row));
            } else {
                auto group = std::make_shared<NBUploadFileGroup>();
                group->setRowid(row.columnIntValue(1));
                group->setName(row.columnStringValue(2).value_or(""));
                NBTransferGroup::FileList files;
                groupUploads->bindInt(group->rowid(), 0);
                while (groupUploads->step() == SQLiteQuery::kRow)
                    files.push_back(uploadFromRow(*groupUploads));
                groupUploads->reset();
                group->setFiles(files);
                group->setListFiles(group->files());
                result.push_back(group);
            }
            // Only the stream just used moves on; the other three keep their rows for the next
            // comparison.
            streams[best].advance();
        }
    }
    // m_partsQuery is left out because it stays cached for later restores on this connection.
    for (SQLiteQuery* q : {uploads, uploadGroups, downloads, downloadGroups, groupDownloads, groupUploads})
        finalizeQuery(q);
    if (result.empty())
        return std::nullopt;
    return result;
}
