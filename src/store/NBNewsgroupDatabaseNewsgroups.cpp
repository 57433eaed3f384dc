// SPDX-License-Identifier: MIT
// Storing, building and browsing the newsgroups of the application database.
#include "Log.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "SQLiteQuery.h"

#include <algorithm>

namespace {

// Keeps one object per stored newsgroup and moves its data between SQLite and memory. Writing goes
// through insertNewsgroups, which adds a group's row, its hierarchy row and its cache entries
// inside one transaction. The readers build objects from query rows with GroupRow and register
// them with cacheNewsgroup, so a group already built is reused rather than duplicated. Browsing
// reads the hierarchy table one level at a time and uses the same readers to turn single groups
// into objects.
constexpr int kHierarchyParts = 8;

// The name without leading dots, split at dots; at most eight components.
std::vector<std::string> hierarchyParts(const std::string& name) {
    std::vector<std::string> parts;
    // Leading dots are skipped, so ".alt.test" gives "alt" and "test"; a name that is empty or
    // only dots gives no components at all.
    size_t start = name.find_first_not_of('.');
    if (start == std::string::npos)
        return parts;
    // Components past the eighth are dropped, matching the eight part columns. An empty component
    // is kept: "a..b" gives "a", "" and "b".
    while (parts.size() < kHierarchyParts) {
        const size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

// Fields shared by the three readers: the group's numbers and dates. Columns
// from `column`: startidx, endidx, lastseenidx, loaded, lastopened,
// MIN(fromidx), MAX(toidx).
struct GroupRow {
    int64_t startIndex = 0;
    int64_t endIndex = 0;
    int64_t lastSeenIndex = 0;
    int64_t loaded = 0;
    // True only when lastopened is not NULL and at least 1; newsgroupNamed uses it to choose
    // between the plain span and the counted messages.
    bool opened = false;
    double lastOpened = 0;
    // False when the join found no range for the group, which makes MIN and MAX NULL; the lowest
    // and highest loaded indexes are then 0.
    bool hasLoadedRanges = false;
    int64_t lowestLoaded = 0;
    int64_t highestLoaded = 0;

    // The seven columns must follow each other in the SELECT in the order above; each reader
    // passes the position of its startidx, which differs with the columns it selects first.
    static GroupRow read(const SQLiteQuery& q, int column) {
        GroupRow row;
        row.startIndex = q.columnLongLongValue(column);
        row.endIndex = q.columnLongLongValue(column + 1);
        row.lastSeenIndex = q.columnLongLongValue(column + 2);
        row.loaded = q.columnLongLongValue(column + 3);
        row.opened = !q.columnIsNull(column + 4) && q.columnDoubleValue(column + 4) >= 1;
        row.lastOpened = q.columnDoubleValue(column + 4);
        row.hasLoadedRanges = !q.columnIsNull(column + 5);
        row.lowestLoaded = row.hasLoadedRanges ? q.columnLongLongValue(column + 5) : 0;
        row.highestLoaded = row.hasLoadedRanges ? q.columnLongLongValue(column + 6) : 0;
        return row;
    }

    // Never-opened count: no "+ 1", as the list has always shown it.
    int64_t spanCount() const { return startIndex < endIndex ? endIndex - startIndex : 0; }

    // A negative loaded count is raised to 0 before the cast, because as an unsigned number it
    // would become enormous.
    void applyNumbers(NBNewsgroup& group) const {
        group.setFirstIndex(startIndex);
        group.setLastIndex(endIndex);
        group.setLastSeenIndex(lastSeenIndex);
        group.setLoadedHeaderCount(static_cast<uint64_t>(std::max<int64_t>(0, loaded)));
    }

    // Call it after applyNumbers, which would otherwise overwrite the lowered first index. With
    // startidx 500 and a lowest loaded article of 480, the group ends up starting at 480.
    void applyLoaded(NBNewsgroup& group) const {
        group.setFirstLoadedIndex(lowestLoaded);
        group.setLastLoadedIndex(highestLoaded);
        // The first index never stays above the lowest stored article.
        if (hasLoadedRanges && lowestLoaded < group.firstIndex())
            group.setFirstIndex(lowestLoaded);
    }
};

} // namespace

// The group needs its rowid and name before this call, since both are used as keys. The two maps
// share the same object, whichever way it is looked up.
void NBNewsgroupDatabase::cacheNewsgroup(const std::shared_ptr<NBNewsgroup>& group, int32_t serverRowid) {
    m_newsgroupsByRowid[group->rowid()] = group;
    m_newsgroupsByNameByServer[serverRowid][group->name()] = group;
}

// Looks in memory only and never queries; callers take nullptr as the sign that the group has yet
// to be built.
std::shared_ptr<NBNewsgroup> NBNewsgroupDatabase::cachedNewsgroup(int32_t rowid) const {
    auto it = m_newsgroupsByRowid.find(rowid);
    return it != m_newsgroupsByRowid.end() ? it->second : nullptr;
}

// ---- Storing

void NBNewsgroupDatabase::insertNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups) {
    // One transaction covers the whole batch, so SQLite does not commit after each group.
    beginTransaction();
    // The three statements are prepared once and reused for each group. insertNewsgroup uses them
    // without checking, so it may run only while they exist.
    m_newsgroupUpdate = queryWithSQL("UPDATE newsgroups SET startidx = ?, endidx = ? WHERE rowid = ?;");
    m_newsgroupInsert = queryWithSQL("INSERT INTO newsgroups VALUES (?, ?, ?, ?, 0, NULL, 0);");
    m_newsgroupHierarchyInsert =
        queryWithSQL("INSERT INTO newsgroup_hierarchy VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (m_newsgroupUpdate != nullptr && m_newsgroupInsert != nullptr &&
        m_newsgroupHierarchyInsert != nullptr) {
        for (const auto& group : groups)
            if (group)
                insertNewsgroup(group);
    }
    finalizeQuery(m_newsgroupUpdate);
    finalizeQuery(m_newsgroupInsert);
    finalizeQuery(m_newsgroupHierarchyInsert);
    // The finalized statements must not be reached again through the members.
    m_newsgroupUpdate = m_newsgroupInsert = m_newsgroupHierarchyInsert = nullptr;
    endTransaction();
}

void NBNewsgroupDatabase::insertNewsgroup(const std::shared_ptr<NBNewsgroup>& group) {
    // A nonzero rowid means the group is already stored: only its first and last index are
    // written, and name, hierarchy and caches stay as they are.
    if (group->rowid() != 0) {
        if (!(m_newsgroupUpdate->bindLongLong(group->firstIndex(), 0) &&
              m_newsgroupUpdate->bindLongLong(group->lastIndex(), 1) &&
              m_newsgroupUpdate->bindInt(group->rowid(), 2) && m_newsgroupUpdate->exec()))
            platform::debugLogf("insertNewsgroup: error in newsgroupUpdate");
        return;
    }
    NBServer* server = group->server();
    if (server == nullptr || server->rowid() == 0) {
        // It could never be found again by server.
        platform::debugLogf("addNewsgroup: newsgroup without a registered server");
        return;
    }
    const std::string name = group->name();
    const int32_t serverRowid = server->rowid();
    if (!(m_newsgroupInsert->bindInt(serverRowid, 0) &&
          m_newsgroupInsert->bindString(std::string_view(name), 1) &&
          m_newsgroupInsert->bindLongLong(group->firstIndex(), 2) &&
          m_newsgroupInsert->bindLongLong(group->lastIndex(), 3))) {
        platform::debugLogf("addNewsgroup: sqlite_bind error in newsgroupInsert");
        // The statement is shared by the batch, so it is reset before the next group binds to it.
        m_newsgroupInsert->reset();
        return;
    }
    if (!m_newsgroupInsert->exec()) {
        platform::debugLogf("addNewsgroup: newsgroupInsert exec error");
        return;
    }
    // Read before the hierarchy insert below, which can change the connection's last rowid. The
    // cache and the hierarchy row both need the value.
    group->setRowid(static_cast<int32_t>(lastInsertRowid()));
    cacheNewsgroup(group, serverRowid);
    // The server's list counts these groups too (loadServerNewsgroups relies on it).
    server->addNewsgroup(group);

    // The hierarchy row holds server, rowid and eight parts at positions 2 to 9. "comp.lang.c"
    // fills 2, 3 and 4 and leaves 5 to 9 NULL; browsing takes such a NULL as the end of the name.
    const auto parts = hierarchyParts(name);
    bool bound = m_newsgroupHierarchyInsert->bindInt(serverRowid, 0) &&
                 m_newsgroupHierarchyInsert->bindInt(group->rowid(), 1);
    for (int i = 0; i < kHierarchyParts && bound; ++i) {
        // Unused parts are bound to NULL explicitly because SQLite keeps bindings from one run to
        // the next: after "a.b.c", the group "x.y" would otherwise inherit "c".
        if (static_cast<size_t>(i) < parts.size())
            bound = m_newsgroupHierarchyInsert->bindString(std::string_view(parts[static_cast<size_t>(i)]),
                                                           2 + i);
        else
            bound = m_newsgroupHierarchyInsert->bindNullToArg(2 + i);
    }
    if (!bound || !m_newsgroupHierarchyInsert->exec()) {
        platform::debugLogf("addNewsgroup: sqlite_bind error in newsgroupHierarchyInsert");
        m_newsgroupHierarchyInsert->reset();
    }
}

// ---- Building objects

void NBNewsgroupDatabase::loadServerNewsgroups(NBServer* server) {
    if (server == nullptr)
        return;
    const int32_t serverRowid = server->rowid();
    auto& byName = m_newsgroupsByNameByServer[serverRowid];
    // Equal counts mean that the cache already covers the server's groups, and the query is
    // skipped. Their numbers are then not read again.
    if (byName.size() == server->newsgroupCount()) {
        // Everything known is built; make sure the server lists it too.
        for (const auto& [name, group] : byName)
            server->addNewsgroup(group);
        return;
    }
    // The LEFT JOIN keeps groups that have no loaded range, and GROUP BY folds several ranges into
    // one row per group: ranges 10-20 and 40-50 give MIN 10 and MAX 50.
    SQLiteQuery* query = queryWithSQL("SELECT A.rowid, name, startidx, endidx, lastseenidx, loaded, "
                                      "lastopened, MIN(B.fromidx), MAX(B.toidx) "
                                      "FROM newsgroups A LEFT JOIN loaded_ranges B ON B.newsgroup = A.rowid "
                                      "WHERE A.server = ? GROUP BY A.rowid;");
    if (query == nullptr)
        return;
    if (!query->bindInt(serverRowid, 0)) {
        platform::debugLogf("loadServerNewsgroups: error in sqlite_bind");
        finalizeQuery(query);
        return;
    }
    int rc = 0;
    // The loop ends on anything but a row; a result other than kDone is logged, and the groups
    // built so far stay cached.
    while ((rc = query->step()) == SQLiteQuery::kRow) {
        const int32_t rowid = query->columnIntValue(0);
        // An object that exists already is kept, so whoever holds it sees the refreshed numbers;
        // only a new one gets its rowid, server and name.
        auto group = cachedNewsgroup(rowid);
        if (!group) {
            group = NBNewsgroup::newsgroup();
            group->setRowid(rowid);
            group->setServer(server);
            group->setName(query->columnStringValue(1).value_or(std::string()));
        }
        const GroupRow row = GroupRow::read(*query, 2);
        row.applyNumbers(*group);
        if (!query->columnIsNull(6))
            group->setLastOpened(row.lastOpened);
        row.applyLoaded(*group);
        // applyLoaded has set this to 0 when no range is stored. Both counts are then the plain
        // span: first 100 and last 150 give 50.
        if (group->lastLoadedIndex() < 1) {
            const int64_t count =
                group->firstIndex() < group->lastIndex() ? group->lastIndex() - group->firstIndex() : 0;
            group->setUnreadCount(count);
            group->setMessageCount(static_cast<uint64_t>(count));
        } else {
            // Articles above the highest loaded one count as unread: last index 150 with 140
            // loaded gives 10.
            group->setUnreadCount(group->lastIndex() - group->lastLoadedIndex());
            group->setMessageCount(
                static_cast<uint64_t>(std::max<int64_t>(0, totalMessageCountForNewsgroup(*group))));
        }
        server->addNewsgroup(group);
        cacheNewsgroup(group, serverRowid);
    }
    if (rc != SQLiteQuery::kDone)
        platform::debugLogf("loadServerNewsgroups: stepQuery error (%i)", rc);
    finalizeQuery(query);
}

// Tries the cache by name first and then reads a single row. The result is nullptr without a
// server, when the query fails or when the name is not stored.
std::shared_ptr<NBNewsgroup> NBNewsgroupDatabase::newsgroupNamed(const std::string& name, NBServer* server) {
    if (server == nullptr)
        return nullptr;
    const int32_t serverRowid = server->rowid();
    auto byServer = m_newsgroupsByNameByServer.find(serverRowid);
    if (byServer != m_newsgroupsByNameByServer.end()) {
        auto it = byServer->second.find(name);
        if (it != byServer->second.end())
            return it->second;
    }
    // "+A.server" keeps SQLite on the name index: left to choose, it walks
    // the server index, every newsgroup of the server for each lookup.
    SQLiteQuery* query = queryWithSQL(
        "SELECT A.rowid, A.startidx, A.endidx, A.lastseenidx, A.loaded, A.lastopened, MIN(B.fromidx), "
        "MAX(B.toidx) FROM newsgroups A LEFT JOIN loaded_ranges B ON B.newsgroup = A.rowid "
        "WHERE A.name = ? AND +A.server = ? GROUP BY A.rowid;");
    if (query == nullptr)
        return nullptr;
    std::shared_ptr<NBNewsgroup> group;
    // GROUP BY makes an unknown name return no row; MIN and MAX without it would return one row of
    // NULLs. A failed bind also leaves the group null.
    if (query->bindString(std::string_view(name), 0) && query->bindInt(serverRowid, 1) &&
        query->step() == SQLiteQuery::kRow) {
        const int32_t rowid = query->columnIntValue(0);
        // The object may be known by rowid but not under this name; it is then reused with its
        // numbers untouched, and only the cache entries are written again.
        group = cachedNewsgroup(rowid);
        if (!group) {
            group = NBNewsgroup::newsgroup();
            group->setRowid(rowid);
            group->setName(name);
            group->setServer(server);
            const GroupRow row = GroupRow::read(*query, 1);
            row.applyNumbers(*group);
            // A group that was never opened shows its span, so 100 to 150 gives 50, and its
            // last-opened date is left unset.
            if (!row.opened) {
                group->setMessageCount(static_cast<uint64_t>(row.spanCount()));
            } else {
                group->setLastOpened(row.lastOpened);
                row.applyLoaded(*group);
                group->setMessageCount(
                    static_cast<uint64_t>(std::max<int64_t>(0, totalMessageCountForNewsgroup(*group))));
            }
        }
        cacheNewsgroup(group, serverRowid);
    }
    finalizeQuery(query);
    return group;
}

// The cache is tried first to spare the common case the vectors; a rowid without a row gives
// nullptr.
std::shared_ptr<NBNewsgroup> NBNewsgroupDatabase::newsgroupForRowid(int32_t rowid) {
    if (auto group = cachedNewsgroup(rowid))
        return group;
    auto groups = newsgroupsForRowids({rowid});
    return groups.empty() ? nullptr : groups.front();
}

// Works in two passes: one query builds all groups missing from the cache, then the result is read
// from the cache in the caller's order. Unknown rowids are left out, so the result can be shorter
// than the input, and a repeated rowid returns the same object twice.
std::vector<std::shared_ptr<NBNewsgroup>>
NBNewsgroupDatabase::newsgroupsForRowids(const std::vector<int32_t>& rowids) {
    std::string missing;
    for (int32_t rowid : rowids) {
        if (cachedNewsgroup(rowid))
            continue;
        if (!missing.empty())
            missing += ", ";
        // Only integers are joined into the SQL text: 3 and 7 become "3, 7". A rowid listed twice
        // still yields one row.
        missing += std::to_string(rowid);
    }
    if (!missing.empty()) {
        SQLiteQuery* query = queryWithSQL(
            "SELECT A.rowid, server, name, startidx, endidx, lastseenidx, loaded, lastopened, MIN(fromidx), "
            "MAX(toidx) FROM newsgroups A LEFT JOIN loaded_ranges B ON B.newsgroup = A.rowid WHERE A.rowid "
            "IN (" +
            missing + ") GROUP BY A.rowid;");
        if (query != nullptr) {
            int rc = 0;
            while ((rc = query->step()) == SQLiteQuery::kRow) {
                auto group = NBNewsgroup::newsgroup();
                group->setRowid(query->columnIntValue(0));
                const int32_t serverRowid = query->columnIntValue(1);
                group->setServer(serverAtRowid(serverRowid));
                group->setName(query->columnStringValue(2).value_or(std::string()));
                const GroupRow row = GroupRow::read(*query, 3);
                row.applyNumbers(*group);
                // Column 7 is lastopened; NULL marks a group never opened, which gets its span as
                // message count.
                if (query->columnIsNull(7)) {
                    group->setMessageCount(static_cast<uint64_t>(row.spanCount()));
                } else {
                    group->setLastOpened(row.lastOpened);
                    row.applyLoaded(*group);
                    group->setMessageCount(
                        static_cast<uint64_t>(std::max<int64_t>(0, totalMessageCountForNewsgroup(*group))));
                }
                group->setUnreadCount(unloadedMessageCountForNewsgroup(*group));
                cacheNewsgroup(group, serverRowid);
            }
            if (rc != SQLiteQuery::kDone)
                platform::debugLogf("newsgroupsForRowids error: %i", rc);
            finalizeQuery(query);
        }
    }
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    groups.reserve(rowids.size());
    // The rows arrive in SQLite's order, so the caller's order is restored here.
    for (int32_t rowid : rowids)
        if (auto group = cachedNewsgroup(rowid))
            groups.push_back(std::move(group));
    return groups;
}

// ---- Browsing

std::vector<NBNewsgroupDatabase::HierarchyEntry>
NBNewsgroupDatabase::newsgroupsAtHierarchyPath(const std::vector<std::string>& path, NBServer* server,
                                               const std::string& sortKey) {
    std::vector<HierarchyEntry> entries;
    // There is no ninth component to list.
    if (server == nullptr || path.size() >= static_cast<size_t>(kHierarchyParts))
        return entries;
    // A path of "comp", "lang" lists level 3: the distinct part3 values among rows whose part1 and
    // part2 match. An empty path lists the top level.
    const int level = static_cast<int>(path.size()) + 1;
    const bool byName = sortKey == kSortByName;
    // The part number is formatted into the text because SQL parameters cannot stand for column
    // names. The CASE yields a rowid only where a component covers exactly one group, and NULL
    // otherwise.
    std::string sql = byName
                          ? platform::formatString(
                                "SELECT DISTINCT(A.part%i) AS part, CASE WHEN count() = 1 THEN B.rowid END "
                                "FROM newsgroup_hierarchy A, newsgroups B WHERE B.server = ? AND "
                                "A.newsgroup = B.rowid",
                                level)
                          : platform::formatString(
                                "SELECT A.part%i AS part, CASE WHEN count() = 1 THEN B.rowid END AS isgroup "
                                "FROM newsgroup_hierarchy A, newsgroups B WHERE A.server = ? AND "
                                "B.rowid = A.newsgroup",
                                level);
    for (size_t k = 0; k < path.size(); ++k)
        sql += platform::formatString(" AND A.part%i = ?", static_cast<int>(k + 1));
    // Every sort key other than kSortByName orders by size, largest first; here both ends count,
    // so 100 to 150 adds 51.
    sql += byName ? " GROUP BY part ORDER BY LOWER(part);"
                  : " GROUP BY part ORDER BY SUM(B.endidx - B.startidx + 1) DESC;";

    SQLiteQuery* query = queryWithSQL(sql);
    if (query == nullptr)
        return entries;
    // Parameter 0 is the server and path component k goes to k + 1, the order in which the
    // conditions were appended.
    bool bound = query->bindInt(server->rowid(), 0);
    for (size_t k = 0; k < path.size() && bound; ++k)
        bound = query->bindString(std::string_view(path[k]), static_cast<int>(k + 1));
    // The rows are copied out and the query finalized first, because building the entries below
    // runs queries of its own. A rowid of 0 stands for NULL.
    std::vector<std::pair<std::optional<std::string>, int32_t>> rows;
    while (bound && query->step() == SQLiteQuery::kRow)
        rows.emplace_back(query->columnStringValue(0), query->columnIsNull(1) ? 0 : query->columnIntValue(1));
    finalizeQuery(query);

    // "comp" and "lang" become "comp.lang", the name to look up when groups end at this level.
    std::string joinedPath;
    for (const auto& component : path)
        joinedPath += (joinedPath.empty() ? "" : ".") + component;
    for (const auto& [component, rowid] : rows) {
        HierarchyEntry entry;
        if (rowid != 0) {
            // One group: the entry is the group, even where its name goes on.
            entry.newsgroup = newsgroupForRowid(rowid);
            // Built by a connection that has not registered the server.
            if (entry.newsgroup && entry.newsgroup->server() == nullptr)
                entry.newsgroup->setServer(server);
        } else if (!component || component->empty()) {
            // Several groups end at this level under the same name.
            entry.newsgroup = newsgroupNamed(joinedPath, server);
        } else {
            // Several groups continue below this component; adding it to the path and calling
            // again lists them.
            entry.component = *component;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}
