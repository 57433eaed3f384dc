// SPDX-License-Identifier: MIT
#include "NBMultigroupDatabase.h"

#include "Log.h"
#include "NBItemQuerySelects.h"
#include "NBMessageDatabase.h"
#include "NBMultigroupItemStream.h"
#include "NBNewsgroup.h"
#include "SQLiteQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

// SQLite's limit on attached files in the Debian build.
constexpr size_t kAttachBatch = 10;
// A file that stays locked this long is given up (milliseconds of retries).
constexpr int kAttachTries = 5000;

int subjectCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
    // SQLite passes lengths in bytes and need not end the text with a null, so both lengths must
    // go along.
    return NBMessageDatabase::compareSubjects(static_cast<const char*>(a), lengthA,
                                              static_cast<const char*>(b), lengthB);
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. A path holding
// a quote would otherwise end the literal early.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

} // namespace

NBMultigroupDatabase::~NBMultigroupDatabase() {
    close();
}

// Returns null for too many databases or when the set-up fails. The position of a database in the
// list matters from here on: it is the newsgroup number in each row and the N in the schema name
// dbN, so the list must keep its order while rows are being read.
std::unique_ptr<NBMultigroupDatabase> NBMultigroupDatabase::databaseForMessageDatabases(Databases databases) {
    if (databases.size() > kMaxNewsgroups) {
        platform::debugLogf("too many databases, max. 30");
        return nullptr;
    }
    std::unique_ptr<NBMultigroupDatabase> db(new NBMultigroupDatabase());
    if (!db->initWithFile(std::string()))
        return nullptr;
    db->m_databases = std::move(databases);
    // A collation belongs to one connection, so it is registered here before a statement that
    // sorts by name can name it.
    sqlite3_create_collation_v2(db->handle(), "SubjectCompare", SQLITE_UTF8, nullptr, subjectCollation,
                                nullptr);
    // Rows of every newsgroup meet here; no type affinity, so sort values keep theirs.
    if (!db->execQuery("CREATE TEMP TABLE items (row, type, newsgroup, messageid, expand, sortcolumn);"))
        return nullptr;
    return db;
}

bool NBMultigroupDatabase::attach(size_t index) {
    const auto& database = m_databases[index].second;
    if (!database || !database->path())
        return false;
    const std::string& path = *database->path();
    const std::string sql = "ATTACH DATABASE " + quoted(path) + " AS db" + std::to_string(index) + ";";
    std::error_code ec;
    // Existence is tested before every try because ATTACH can create a missing file, which would
    // then pass for an empty database. An error from the test counts as missing and ends the loop.
    // With a pause of 1 ms after each failure, 5000 tries last at least five seconds.
    for (int tries = 0; tries < kAttachTries && std::filesystem::exists(path, ec); ++tries) {
        if (execQuery(sql))
            return true;
        if (shouldCancel())
            return false;
        // Fails while another connection holds the file's write lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void NBMultigroupDatabase::detach(size_t index) {
    execQuery("DETACH DATABASE db" + std::to_string(index) + ";");
}

// Builds the selects for one newsgroup: messages first, then files or file groups, and none when
// both are switched off. Both itemStream and items take their selects from here, so a change to
// the rows reaches both forms.
std::vector<std::string> NBMultigroupDatabase::newsgroupSelects(size_t i, bool showMessages, bool threaded,
                                                                bool showRead, bool showFiles,
                                                                bool groupFiles, bool showIncompleteFiles,
                                                                const std::string& key,
                                                                const NBItemFilter* filter) const {
    const NBNewsgroup* group = m_databases[i].first.get();
    const NBMessageDatabase& db = *m_databases[i].second;
    // An entry without a newsgroup passes 0 as its expiration time.
    const double expiry = group ? group->expirationTime() : 0;
    const int n = int(i);
    std::vector<std::string> selects;
    if (showMessages)
        selects.push_back(NBItemQuerySelects::messageQueryForNewsgroup(
                              n, showRead, threaded, showFiles, key, filter, expiry, db.lastLoadedMessageid(),
                              m_sortThreadsByMostRecentPost)
                              .sql());
    if (showFiles)
        selects.push_back(
            (groupFiles ? NBItemQuerySelects::fileGroupQueryForNewsgroup(n, showIncompleteFiles, key, filter,
                                                                         expiry, db.lastLoadedFileid())
                        : NBItemQuerySelects::fileQueryForNewsgroup(n, showIncompleteFiles, key, filter,
                                                                    expiry, db.lastLoadedFileid()))
                .sql());
    return selects;
}

// Streamed counterpart of items: instead of gathering rows in a joint table, it prepares one
// sorted statement per newsgroup and leaves the merging to the stream. Returns null when there are
// no databases.
std::unique_ptr<NBMultigroupItemStream>
NBMultigroupDatabase::itemStream(bool showMessages, bool threaded, bool showRead, bool showFiles,
                                 bool groupFiles, bool showIncompleteFiles,
                                 const std::vector<NBSortDescriptor>& sortDescriptors,
                                 const NBItemFilter* filter, size_t firstRowsPerNewsgroup) const {
    if (m_databases.empty())
        return nullptr;
    // Only the first sort descriptor counts; with none, the order is by date, ascending.
    const std::string key = sortDescriptors.empty() ? std::string("date") : sortDescriptors.front().key;
    const bool ascending = sortDescriptors.empty() || sortDescriptors.front().ascending;
    bool separators = false;
    // A separator marks a point in time, so it is considered only when sorting by date, and only
    // if at least one newsgroup has a last opened time.
    if (key == "date")
        for (const auto& entry : m_databases)
            separators = separators || (entry.first && entry.first->lastOpened());
    std::vector<NBMultigroupItemStream::Source> sources;
    for (size_t i = 0; i < m_databases.size(); ++i) {
        NBMultigroupItemStream::Source source;
        const auto& database = m_databases[i].second;
        if (database && database->path())
            source.path = *database->path();
        std::vector<std::string> selects = newsgroupSelects(i, showMessages, threaded, showRead, showFiles,
                                                            groupFiles, showIncompleteFiles, key, filter);
        if (!selects.empty()) {
            // The joint query's rows in its order. Without its DISTINCT: two equal
            // rows have the same message-ID, or are the same thread, so the
            // second is dropped as a repeat either way, and SQLite can keep just
            // the first rows of a quick pass instead of every row.
            std::string all;
            for (const std::string& select : selects)
                all += (all.empty() ? "" : " UNION ALL ") + select;
            // ASC or DESC applies to sortcolumn alone; the columns after it stay ascending in both
            // directions. This order has to match the one in items.
            source.sql = "SELECT row, type, newsgroup, messageid, expand, sortcolumn FROM (" + all +
                         ") ORDER BY sortcolumn" +
                         (key == "name" ? " COLLATE SubjectCompare" : " COLLATE BINARY") +
                         (ascending ? " ASC" : " DESC") + ", newsgroup, type, row, messageid, expand";
        }
        // Added even when the path or the SQL is empty, so that source i always belongs to
        // m_databases[i].
        sources.push_back(std::move(source));
    }
    // A request for 0 first rows is raised to 1.
    NBMultigroupItemStream::Order order{key == "name", ascending, separators, filter != nullptr,
                                        std::max<size_t>(firstRowsPerNewsgroup, 1)};
    return std::unique_ptr<NBMultigroupItemStream>(
        new NBMultigroupItemStream(m_databases, std::move(sources), order));
}

// Copies the rows of all newsgroups into temp.items, reads them back in one sorted pass, drops
// repeats, turns the rest into object ids and may add one date separator. No value is returned
// only when there are no databases; a failure gives an empty list, and cancelling can give a
// shortened one.
std::optional<std::vector<NBMultigroupDatabase::Entry>>
NBMultigroupDatabase::items(bool showMessages, bool threaded, bool showRead, bool showFiles, bool groupFiles,
                            bool showIncompleteFiles, const std::vector<NBSortDescriptor>& sortDescriptors,
                            const NBItemFilter* filter,
                            std::vector<NBRef<NBDatabaseObjectID>>* expandGroups) {
    if (m_databases.empty())
        return std::nullopt;
    const std::string key = sortDescriptors.empty() ? std::string("date") : sortDescriptors.front().key;
    const bool ascending = sortDescriptors.empty() || sortDescriptors.front().ascending;
    bool separators = false;
    if (key == "date")
        for (const auto& entry : m_databases)
            separators = separators || (entry.first && entry.first->lastOpened());

    std::vector<Entry> result;
    // Rows can be left from an earlier call, for instance one that returned early because it got
    // no query.
    execQuery("DELETE FROM temp.items;");
    bool failed = false;
    // Files are attached in groups and detached before the next group, to stay within the limit:
    // 25 databases go as 0 to 9, 10 to 19 and 20 to 24. The rows survive the detaching because
    // they are copied into the temporary table.
    for (size_t start = 0; start < m_databases.size() && !failed && !shouldCancel(); start += kAttachBatch) {
        const size_t end = std::min(m_databases.size(), start + kAttachBatch);
        std::vector<size_t> attached;
        for (size_t i = start; i < end && !failed; ++i) {
            // Only successful attachments are noted, so the detach loop releases exactly those,
            // also after a failure or a cancellation.
            if (attach(i))
                attached.push_back(i);
            else
                failed = true; // the joint statement could not have been prepared
        }
        for (size_t i = start; i < end && !failed && !shouldCancel(); ++i) {
            for (const std::string& select : newsgroupSelects(i, showMessages, threaded, showRead, showFiles,
                                                              groupFiles, showIncompleteFiles, key, filter))
                failed = failed || !execQuery("INSERT INTO temp.items " + select + ";");
        }
        for (size_t i : attached)
            detach(i);
    }
    if (failed) {
        // One failed newsgroup gives up the whole list, including rows already copied from the
        // others.
        execQuery("DELETE FROM temp.items;");
        return result;
    }

    // DISTINCT keeps the meaning of UNION; names sort with the subject order
    // their select gave them, other text in byte order.
    std::string sql =
        "SELECT DISTINCT row, type, newsgroup, messageid, expand, sortcolumn FROM temp.items ORDER BY "
        "sortcolumn";
    if (key == "name")
        sql += " COLLATE SubjectCompare";
    // Equal sort values keep one fixed order (the streamed form merges in it too).
    sql += ascending ? " ASC" : " DESC";
    sql += ", newsgroup, type, row, messageid, expand;";
    SQLiteQuery* q = queryWithSQL(sql);
    if (!q)
        return result;
    // The first copy in sort order wins; between copies with equal sort values, that is the one
    // from the lower newsgroup index. Rows without a message-ID skip this test.
    std::unordered_set<std::string> seenMessageids;
    std::unordered_set<NBDatabaseObjectID*> seenThreads;
    struct Placed {
        size_t newsgroup;
        uint32_t rowid;
        int32_t type;
    };
    std::vector<Placed> placed;
    while (!shouldCancel() && q->step() == SQLiteQuery::kRow) {
        const uint32_t rowid = uint32_t(q->columnLongLongValue(0));
        const int32_t type = q->columnIntValue(1);
        const int64_t index = q->columnLongLongValue(2);
        std::optional<std::string> messageid = q->columnDataValue(3);
        const bool expand = q->columnBoolValue(4);
        if (messageid && seenMessageids.count(*messageid))
            continue; // a cross-posted copy of an item listed before
        // The newsgroup number comes back as column data, so its range is checked before it is
        // used as an index.
        if (index < 0 || size_t(index) >= m_databases.size())
            continue;
        NBRef<NBDatabaseObjectID> id = m_databases[size_t(index)].second->objectIDForType(type, rowid);
        if (!id)
            continue;
        // DISTINCT keeps two rows of one thread if another column differs, so repeats are caught
        // here by the id's address. That relies on objectIDForType giving the same object for the
        // same thread. The ids held in result stay alive, so an address noted here cannot be
        // reused during the loop.
        if (type == NBDatabaseObjectID::Thread && !seenThreads.insert(id.get()).second)
            continue;
        if (filter && (type == NBDatabaseObjectID::Thread || type == NBDatabaseObjectID::FileGroup))
            id->setObject(nullptr); // its contents load again under the filter
        result.emplace_back(id);
        // Grows in step with result, so until a separator is inserted, position i means the same
        // item in both.
        placed.push_back({size_t(index), rowid, type});
        // Noted only once the row is accepted, so a row skipped above does not suppress a later
        // copy from another newsgroup.
        if (messageid)
            seenMessageids.insert(std::move(*messageid));
        if (type == NBDatabaseObjectID::FileGroup && expand && expandGroups)
            expandGroups->push_back(id);
    }
    finalizeQuery(q);
    execQuery("DELETE FROM temp.items;");

    if (separators && !placed.empty()) {
        // Gives the newsgroup's last opened time if the row is new, else nothing. New means a row
        // id above the last loaded one for its type: with 120 as the last, 121 is new and 120 is
        // not.
        auto isNew = [&](const Placed& p) -> std::optional<double> {
            const NBNewsgroup* group = m_databases[p.newsgroup].first.get();
            const std::optional<double> opened = group ? group->lastOpened() : std::nullopt;
            if (!opened || p.rowid <= group->lastLoadedRowidForType(p.type))
                return std::nullopt;
            return opened;
        };
        // Ascending order puts later dates further down, so the separator goes before the first
        // new row: old, old, new, new gets it at position 2. If the very first row is new, nothing
        // older stands above it and no separator is added.
        if (ascending) {
            for (size_t i = 0; i < placed.size(); ++i) {
                if (auto date = isNew(placed[i])) {
                    if (i != 0)
                        result.insert(result.begin() + ptrdiff_t(i), *date);
                    break;
                }
            }
        } else {
            // Descending order is searched from the end for the last new row, and the separator
            // goes after it: new, new, old finds i = 1 and inserts at position 2. If the last row
            // is itself new, none is added. The test compares before it decrements, so the
            // unsigned index ends cleanly after 0.
            for (size_t i = placed.size(); i-- > 0;) {
                if (auto date = isNew(placed[i])) {
                    if (i != placed.size() - 1)
                        result.insert(result.begin() + ptrdiff_t(i) + 1, *date);
                    break;
                }
            }
        }
    }
    return result;
}
