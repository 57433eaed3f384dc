// SPDX-License-Identifier: MIT
// Editing stored items: saved-file records, expiry, marking and purging
// deleted items, ignoring a poster, colours and rule results.
#include "NBMessageDatabase.h"

#include "AppFolders.h"
#include "Log.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBMessage.h"
#include "NBMessageCacheManager.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBRuleSet.h"
#include "SQLiteQuery.h"

#include <filesystem>
#include <set>

namespace {

// Caps how many rowids go into one DELETE statement, so the length of the SQL text stays bounded
// however many rows have expired.
constexpr size_t kDeleteSlice = 500;
// These four are bits of the mask that NBRuleSet::applyRulesToItem returns, so one result can
// carry several: 18 is kRuleColor plus kRuleDownload. They must stay in step with the values the
// rule set produces.
constexpr uint32_t kRuleColor = 2;
constexpr uint32_t kRuleKill = 4;
constexpr uint32_t kRuleRead = 8;
constexpr uint32_t kRuleDownload = 16;

// Builds the text for an SQL IN list: {3, 7} with ", " gives "3, 7". An empty vector gives an
// empty string, so callers here either check for that first or never pass one.
std::string joined(const std::vector<uint32_t>& rowids, const char* separator) {
    std::string list;
    for (uint32_t rowid : rowids) {
        if (!list.empty())
            list += separator;
        list += std::to_string(rowid);
    }
    return list;
}

// Takes the first column of each row as a rowid and narrows it to 32 bits. A query that yields no
// result gives an empty list, so callers can't tell that from no match.
std::vector<uint32_t> rowidList(SQLiteDatabase& db, const std::string& sql) {
    std::vector<uint32_t> rowids;
    if (auto rows = db.numberListQuery(sql))
        for (const auto& row : *rows)
            if (!row.empty())
                rowids.push_back(uint32_t(row[0]));
    return rowids;
}

// True when path lies inside folder (both taken lexically, ".." resolved).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::filesystem::path p = path.lexically_normal();
    std::filesystem::path f = folder.lexically_normal();
    // A folder written as "/cache/" iterates with an empty last component, which would never equal
    // the "a" in "/cache/a". Dropping it makes both spellings compare alike.
    if (!f.has_filename())
        f = f.parent_path(); // a trailing separator
    // Compares whole components rather than characters, so "/cache2/a" is not inside "/cache", and
    // "/cache/../a" fails because it has already been normalised to "/a".
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi)
        if (pi == p.end() || *pi != *fi)
            return false;
    // The path must have at least one component beyond the folder, so the folder itself does not
    // count as inside and is not passed to remove().
    return pi != p.end();
}

} // namespace

// A folder set on this object wins over the shared application one. An empty result means no
// folder could be had, and deleteMarkedItems() then leaves the saved files on disk.
std::string NBMessageDatabase::cacheFolder() const {
    if (!m_cacheFolder.empty())
        return m_cacheFolder;
    const auto folder = util::AppFolders::shared()->cacheFolder();
    return folder.ok() ? folder.path : std::string();
}

void NBMessageDatabase::addFileToCacheWithObjectID(const NBDatabaseObjectID& file,
                                                   const std::optional<std::string>& path) {
    // No path means there is nothing to record; an existing record for the file is left as it is.
    if (!path)
        return;
    SQLiteQuery* q = queryWithSQL("INSERT OR REPLACE INTO file_cache (file, path) VALUES (?, ?);");
    if (!q)
        return;
    // Parameter indexes are zero-based here, unlike in the SQLite C API. A failed bind skips
    // exec(), yet both branches reach finalizeQuery(), which releases the statement.
    if (!q->bindLongLong(int64_t(file.rowid()), 0) || !q->bindString(*path, 1))
        platform::debugLogf("addFileToCacheWithRowid:path: bind error!");
    else
        q->exec();
    finalizeQuery(q);
}

void NBMessageDatabase::clearFileFromCache(const std::string& path) {
    SQLiteQuery* q = queryWithSQL("DELETE FROM file_cache WHERE path = ?;");
    if (!q)
        return;
    if (!q->bindString(path, 0))
        platform::debugLogf("clearFileFromCache: bind error!");
    else
        q->exec();
    finalizeQuery(q);
}

// Besides storing the cutoff, takes the current highest rowids of messages and files as the last
// loaded ones, with 0 when the query gives no value.
void NBMessageDatabase::setExpirationTime(double time) {
    m_expirationTime = time;
    auto maxRowid = [this](const char* sql) -> uint32_t {
        auto rows = numberListQuery(sql);
        return rows && !rows->empty() && !rows->front().empty() ? uint32_t(rows->front()[0]) : 0;
    };
    m_lastLoadedMessageid = maxRowid("SELECT MAX(rowid) FROM messages;");
    m_lastLoadedFileid = maxRowid("SELECT MAX(rowid) FROM files;");
}

double NBMessageDatabase::expirationTimeForDays(int64_t days, double now) {
    if (days <= 0)
        return 0;
    // Counted in 64-bit; a count reaching before 1970 expires nothing.
    constexpr int64_t kSecondsPerDay = 86400;
    // Comparing against the quotient, not multiplying first, keeps a huge day count from
    // overflowing. With now = 1700000000 the quotient is 19675, so 30 days gives 1697408000 while
    // 20000 days gives 0, which deleteExpiredData() takes as expiry being off.
    if (days > int64_t(now) / kSecondsPerDay)
        return 0;
    return now - double(days * kSecondsPerDay);
}

// Leaves each thread with a single root. The inner query finds the lowest rowid with parent 0 in
// each thread and the number of such messages; threads with more than one are changed. If thread 7
// has roots 12, 15 and 20, then 15 and 20 become children of 12. The caller supplies the
// transaction.
void NBMessageDatabase::rerootThreads() {
    auto rows = numberListQuery("SELECT message, thread FROM (SELECT MIN(A.rowid) AS message, B.rowid AS "
                                "thread, COUNT(B.rowid) AS num "
                                "FROM messages A, threads B WHERE B.rowid = A.thread AND A.parent = 0 GROUP "
                                "BY B.rowid) WHERE num > 1;");
    if (!rows)
        return;
    for (const auto& row : *rows)
        if (row.size() == 2)
            execQueryWithFormat(
                "UPDATE messages SET parent = %lld WHERE thread = %lld AND parent = 0 AND rowid != %lld;",
                static_cast<long long>(row[0]), static_cast<long long>(row[1]),
                static_cast<long long>(row[0]));
}

void NBMessageDatabase::deleteExpiredData() {
    if (m_expirationTime == 0)
        return;
    // Rows dated exactly at the cutoff are kept, since the comparison is strict. Both lists are
    // collected before anything is deleted.
    const std::vector<uint32_t> messages = rowidList(
        *this, platform::formatString("SELECT rowid FROM messages WHERE postdate < %f;", m_expirationTime));
    const std::vector<uint32_t> files = rowidList(
        *this, platform::formatString("SELECT rowid FROM files WHERE postdate < %f;", m_expirationTime));
    auto deleteSlices = [this](const std::vector<uint32_t>& rowids, const char* table) {
        // With 1200 rowids this runs three statements, for 500, 500 and 200 rows; std::min keeps
        // the last slice within the vector.
        for (size_t start = 0; start < rowids.size(); start += kDeleteSlice) {
            const std::vector<uint32_t> slice(rowids.begin() + ptrdiff_t(start),
                                              rowids.begin() +
                                                  ptrdiff_t(std::min(rowids.size(), start + kDeleteSlice)));
            execQuery(std::string("DELETE FROM ") + table + " WHERE rowid in (" + joined(slice, ", ") + ");");
        }
    };
    deleteSlices(messages, "messages");
    deleteSlices(files, "files");
    beginTransaction();
    // Has to follow the deletes, so that the new root is picked from the messages that remain.
    rerootThreads();
    endTransaction();
}

// Sets or clears a mark and removes no rows, so it can be undone until deleteMarkedItems() runs. A
// thread or file group is not marked itself: the mark goes on the messages or files that belong to
// it.
void NBMessageDatabase::setDeleteFlag(bool flag, const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
    beginTransaction();
    const int value = flag ? 1 : 0;
    // The order must follow the object type values from Message to FileGroup, because the type
    // minus Message is used as the index below.
    SQLiteQuery* byType[4] = {
        queryWithSQL(platform::formatString("UPDATE messages SET deleted = %i WHERE rowid = ?;", value)),
        queryWithSQL(platform::formatString("UPDATE messages SET deleted = %i WHERE thread = ?;", value)),
        queryWithSQL(platform::formatString("UPDATE files SET deleted = %i WHERE rowid = ?;", value)),
        queryWithSQL(platform::formatString("UPDATE files SET deleted = %i WHERE filegroup = ?;", value))};
    for (const NBRef<NBDatabaseObjectID>& id : ids) {
        if (!id)
            continue;
        const int32_t type = id->type();
        SQLiteQuery* q = nullptr;
        if (type >= NBDatabaseObjectID::Message && type <= NBDatabaseObjectID::FileGroup)
            q = byType[type - NBDatabaseObjectID::Message];
        else
            platform::conditionFailed("unexpected object type");
        // An unexpected type leaves q null and is logged here as well. A failure affects that one
        // id; the loop goes on and the other marks are still committed.
        if (!q || !q->bindLongLong(int64_t(id->rowid()), 0) || !q->exec())
            platform::logf("markItemsForDeletion: query failed");
    }
    for (SQLiteQuery* q : byType)
        finalizeQuery(q);
    endTransaction();
}

void NBMessageDatabase::deleteMarkedItems() {
    if (!isOpen())
        return;
    beginTransaction();
    const std::string cache = cacheFolder();
    if (!cache.empty()) {
        // The join needs the marked rows in files, so the paths must be read before the DELETE
        // statements below remove them.
        if (auto paths = stringListQuery(
                "SELECT A.path FROM file_cache A, files B WHERE B.rowid = A.file AND B.deleted = 1")) {
            for (const auto& row : *paths) {
                if (row.empty() || row[0].empty())
                    continue;
                // Paths inside the cache folder may be stored relative to it.
                std::filesystem::path path(row[0]);
                if (path.is_relative())
                    path = std::filesystem::path(cache) / path;
                // The error_code overload of remove() reports failure without throwing, so a file
                // that is already gone does not interrupt the purge. Files saved outside the cache
                // folder stay on disk.
                std::error_code ec;
                if (isInside(path, cache))
                    std::filesystem::remove(path, ec);
            }
        }
    }
    // May be null, in which case the stored articles are left alone. As with the paths above, the
    // message ids must be read while the marked rows still exist.
    std::shared_ptr<NBMessageCacheManager> articles = NBMessageCacheManager::cacheForNewsgroup(m_newsgroup);
    if (articles) {
        if (auto ids = stringListQuery("SELECT messageid FROM messages WHERE deleted = 1;")) {
            for (const auto& row : *ids) {
                std::error_code ec;
                if (!row.empty() && !row[0].empty())
                    std::filesystem::remove(articles->pathForMessageID(row[0]), ec);
            }
        }
    }
    // Only whether any are left matters: counting them all walks every row.
    auto count = [this](const char* sql) -> int64_t {
        auto rows = numberListQuery(sql);
        return rows && !rows->empty() && !rows->front().empty() ? rows->front()[0] : 0;
    };
    // EXISTS yields 0 or 1, so files and roots are flags, not totals. Together they choose between
    // rebuilding the file tables, discarding everything, rebuilding the message tables, or just
    // deleting the marked rows.
    const int64_t files = count("SELECT EXISTS (SELECT 1 FROM files WHERE deleted = 0);");
    const int64_t roots = count("SELECT EXISTS (SELECT 1 FROM messages WHERE deleted = 0 AND parent = 0);");
    if (files == 0 && roots != 0) {
        // No unmarked file is left, so the files table and the tables of parts, incomplete files
        // and groups are replaced by empty ones. Each table is dropped before its build call
        // creates it again.
        run("DROP TABLE files;");
        buildFilesTable();
        run("DROP TABLE file_parts;");
        buildFilePartsTable();
        run("DROP TABLE incomplete_files;");
        buildIncompleteFilesTable();
        run("DROP TABLE file_groups;");
        buildFileGroupsTable();
    } else if (files == 0 && roots == 0) {
        // The cacheDir() check keeps remove_all() from being called with an empty path.
        if (articles && !articles->cacheDir().empty()) {
            std::error_code ec;
            std::filesystem::remove_all(articles->cacheDir(), ec);
        }
        setDeleteOnClose(true);
    } else if (files != 0 && roots == 0) {
        run("DROP TABLE messages;");
        run("DROP TABLE message_crossposts;");
        run("DROP TABLE threads;");
        buildMessagesTable();
        buildMessageCrosspostsTable();
        buildThreadsTable();
    }
    // Runs in every case. After a rebuild the new table is empty and its DELETE finds nothing;
    // otherwise this is what removes the marked rows.
    execQuery("DELETE FROM files WHERE deleted = 1;");
    execQuery("DELETE FROM messages WHERE deleted = 1;");
    if (changeCount() > 0)
        rerootThreads();
    endTransaction();
}

void NBMessageDatabase::ignoreItemPoster(const NBPoster& poster) {
    // A poster of another newsgroup's database has an unrelated row id: the
    // same person is found here by name and address.
    std::vector<uint32_t> posters;
    // IS behaves like = for ordinary values but is also true when both sides are NULL. More than
    // one row may match, so all the rowids are collected.
    SQLiteQuery* find = queryWithSQL("SELECT rowid FROM posters WHERE name IS ? AND email IS ?;");
    if (find && find->bindString(poster.name(), 0) && find->bindString(poster.email(), 1))
        while (find->step() == SQLiteQuery::kRow)
            posters.push_back(uint32_t(find->columnLongLongValue(0)));
    finalizeQuery(find);
    if (posters.empty())
        return;
    const std::string posterList = joined(posters, ", ");
    beginTransaction();
    // Hands the replies to each ignored message over to that message's own parent. If 10 is a root
    // by the poster and 11 answers it, 11 gets parent 0. Chains of ignored messages work in either
    // order, since each step moves the replies one level up.
    for (uint32_t r : rowidList(*this, "SELECT rowid FROM messages WHERE poster IN (" + posterList + ");"))
        execQueryWithFormat(
            "UPDATE messages SET parent = (SELECT parent FROM messages WHERE rowid = %u) WHERE "
            "parent = %u;",
            r, r);
    endTransaction();
    beginTransaction();
    // The step above can leave several roots in a thread. They are put under the lowest rowid by
    // another poster: with roots 11 and 14, both get parent 11. Where the thread has no other
    // poster, MIN gives NULL, but those rows are deleted below.
    for (uint32_t t : rowidList(*this, "SELECT DISTINCT thread FROM messages WHERE poster IN (" + posterList +
                                           ") AND thread != 0"))
        execQuery("UPDATE messages SET parent = (SELECT MIN(rowid) FROM messages WHERE thread = " +
                  std::to_string(t) + " AND poster NOT IN (" + posterList +
                  ")) WHERE thread = " + std::to_string(t) + " AND parent = 0;");
    // The chosen root was just made its own parent; this turns it back into a root, so 11 gets 0
    // while 14 keeps 11.
    execQuery("UPDATE messages SET parent = 0 WHERE parent = rowid;");
    execQuery("DELETE FROM messages WHERE poster IN (" + posterList + ");");
    execQuery("DELETE FROM files WHERE poster IN (" + posterList + ");");
    endTransaction();
    clearCache();
}

void NBMessageDatabase::setColor(uint32_t color, const std::vector<NBRef<NBListItem>>& items) {
    // Rowids are sorted by item type because each type has its own table, and the same number can
    // occur in several. This way one UPDATE per table covers any number of items, and a thread's
    // colour goes on its own row, not on its messages.
    std::vector<uint32_t> messages, threads, files, groups;
    for (const NBRef<NBListItem>& item : items) {
        if (!item)
            continue;
        if (refCast<NBMessage>(item))
            messages.push_back(item->rowid());
        else if (refCast<NBMessageThread>(item))
            threads.push_back(item->rowid());
        else if (refCast<NBFile>(item))
            files.push_back(item->rowid());
        else if (refCast<NBFileGroup>(item))
            groups.push_back(item->rowid());
    }
    beginTransaction();
    const std::string value = std::to_string(color);
    for (const auto& [table, rowids] :
         {std::pair<const char*, const std::vector<uint32_t>&>{"messages", messages},
          {"threads", threads},
          {"files", files},
          {"file_groups", groups}})
        if (!rowids.empty())
            execQuery(std::string("UPDATE ") + table + " SET color = " + value + " WHERE rowid IN (" +
                      joined(rowids, ",") + ");");
    endTransaction();
}

// Applies the rules to each listed item and, for a file group, to the files inside it too. Results
// are appended to the two output lists, which are not cleared first.
bool NBMessageDatabase::applyRules(const NBRuleSet& rules, const std::vector<NBRef<NBListItem>>& list,
                                   platform::StringEncoding encoding,
                                   std::vector<NBRef<NBListItem>>& filesToDownload,
                                   std::vector<NBRef<NBListItem>>& killedItems) {
    bool acted = false;
    beginTransaction();
    SQLiteQuery* deleteFile = queryWithSQL("DELETE FROM files WHERE rowid = ?;");
    for (const NBRef<NBListItem>& item : list) {
        if (!item)
            continue;
        const uint32_t mask = rules.applyRulesToItem(*item, encoding);
        if (mask != 0)
            acted = true;
        // Kill overrides the other bits: a mask of 12, kill plus read, puts the item in
        // killedItems without updating or downloading it. Its row is not deleted here; that is
        // left to the caller.
        if (mask & kRuleKill) {
            killedItems.push_back(item);
            continue;
        }
        if (mask & (kRuleColor | kRuleRead))
            updateItem(*item);
        const bool isFile = refCast<NBFile>(item) || refCast<NBFileGroup>(item);
        // Remembers that the whole group is already in the download list, so that its files are
        // not added a second time below.
        const bool groupListed = (mask & kRuleDownload) && isFile;
        if (groupListed)
            filesToDownload.push_back(item);
        if (NBRef<NBFileGroup> group = refCast<NBFileGroup>(item)) {
            for (const NBRef<NBFile>& file : group->files()) {
                const uint32_t fileMask = rules.applyRulesToItem(*file, encoding);
                // Unlike a killed list item, a killed file within a group is deleted from the
                // table right away and is not reported in killedItems.
                if (fileMask & kRuleKill) {
                    if (!deleteFile || !deleteFile->bindLongLong(int64_t(file->rowid()), 0) ||
                        !deleteFile->exec())
                        platform::debugLogf("applyRules: error");
                    continue;
                }
                if (fileMask & (kRuleColor | kRuleRead))
                    updateItem(*file);
                if ((fileMask & kRuleDownload) && !groupListed)
                    filesToDownload.push_back(NBRef<NBListItem>(file));
            }
        }
    }
    endTransaction();
    finalizeQuery(deleteFile);
    return acted;
}
