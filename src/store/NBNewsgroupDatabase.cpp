// SPDX-License-Identifier: MIT
// Lifecycle, servers, article ranges and counts of the application database.
// Building and browsing newsgroups: NBNewsgroupDatabaseNewsgroups.cpp.
#include "NBNewsgroupDatabase.h"

#include "AppFolders.h"
#include "Log.h"
#include "NBIndexRangeSet.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "SQLiteQuery.h"

#include <ctime>

namespace {

// One step of the schema's history: applied to files older than `below`.
struct UpgradeStep {
    // The bound is exclusive: a file at exactly this version already has the step's result and is
    // skipped. With 20600, a file at 20500 gets the step and one at 20600 does not.
    int32_t below;
    void (*apply)(SQLiteDatabase& db);
};

// The name is pasted into the statement because SQLite can't bind identifiers, so pass only names
// fixed in the code.
void dropTrigger(SQLiteDatabase& db, const char* name) {
    // Only logged when it fails: the trigger may never have existed.
    if (!db.execQueryWithFormat("DROP TRIGGER %s;", name))
        platform::logf("Couldn't drop trigger %s while upgrading the application database", name);
}

// Schemas before 20600 kept the hierarchy by triggers on newsgroups; the
// rows are now written by insertNewsgroups.
void dropNewsgroupTriggers(SQLiteDatabase& db) {
    dropTrigger(db, "newsgroup_insert_trigger");
    dropTrigger(db, "newsgroup_delete_trigger");
}

// Steps run in array order, each tested against the version the file had at open, so keep them
// oldest first. A new step also needs kSchemaVersion raised to its bound, since upgradeDatabase
// leaves files already at kSchemaVersion alone.
const UpgradeStep kUpgradeSteps[] = {
    {20600, dropNewsgroupTriggers},
};

} // namespace

NBNewsgroupDatabase::NBNewsgroupDatabase() = default;

// Closing here, not in the base destructor, means the cache maps still exist and virtual calls
// still reach this class.
NBNewsgroupDatabase::~NBNewsgroupDatabase() {
    close();
}

std::unique_ptr<NBNewsgroupDatabase> NBNewsgroupDatabase::database() {
    const auto folder = util::AppFolders::shared()->applicationSupportFolder();
    if (!folder.ok()) {
        platform::logf("Can't open the application database: %s", folder.errorMessage.c_str());
        return nullptr;
    }
    // The parts are joined without a separator, so the folder path has to end in one.
    return databaseAtPath(folder.path + kFileName);
}

std::unique_ptr<NBNewsgroupDatabase> NBNewsgroupDatabase::databaseAtPath(const std::string& path) {
    auto db = std::make_unique<NBNewsgroupDatabase>();
    // When opening fails, the object is destroyed on return, so close() also runs on a connection
    // that never opened.
    if (!db->initWithFile(path))
        return nullptr;
    return db;
}

// ---- Lifecycle

int32_t NBNewsgroupDatabase::schemaVersion() {
    // A failed query or an empty table counts as version 0, which is below every step's bound and
    // makes upgradeDatabase run them all.
    auto rows = numberListQuery("SELECT version FROM schema_version;");
    if (!rows || rows->empty() || rows->front().empty())
        return 0;
    return static_cast<int32_t>(rows->front().front());
}

bool NBNewsgroupDatabase::validateDatabase() {
    return hasSchemaVersionAtMost("schema_version", kSchemaVersion);
}

void NBNewsgroupDatabase::finishLoading() {
    if (isNewDatabase())
        buildDatabase();
    else
        upgradeDatabase();
    // The setting belongs to the connection, not the file, so it is repeated at each open. It
    // comes after the build or upgrade has ended its transaction because SQLite refuses to change
    // temporary storage inside one.
    execQuery("PRAGMA temp_store = MEMORY;");
}

void NBNewsgroupDatabase::buildDatabase() {
    // One transaction covers the whole schema, so an interrupted build doesn't leave a file with a
    // version row but only some of its tables.
    beginTransaction();
    execQuery("CREATE TABLE schema_version ( version int );");
    execQueryWithFormat("INSERT INTO schema_version VALUES ( %i );", kSchemaVersion);
    createServersTable();
    createNewsgroupsTable();
    createNewsgroupHierarchyTable();
    createLoadedRangesTable();
    createTempFilesTable();
    // Has to follow createServersTable: SQLite won't create a trigger on a table that doesn't
    // exist.
    createServerDeleteTrigger();
    endTransaction();
}

void NBNewsgroupDatabase::upgradeDatabase() {
    beginTransaction();
    const int32_t version = schemaVersion();
    if (version < kSchemaVersion) {
        // Steps come before the create calls so that they meet the old schema as it was, and a
        // step can drop something that the calls below then create in its present form.
        for (const auto& step : kUpgradeSteps)
            if (version < step.below)
                step.apply(*this);
        // Whatever an old file lacked now exists; present parts are kept.
        createServersTable();
        createNewsgroupsTable();
        createNewsgroupHierarchyTable();
        createLoadedRangesTable();
        createTempFilesTable();
        createServerDeleteTrigger();
        // Written last and in the same transaction as the changes: an upgrade cut short rolls back
        // to the old version number and is tried again at the next open.
        execQueryWithFormat("UPDATE schema_version SET version = %i;", kSchemaVersion);
    }
    endTransaction();
}

// IF NOT EXISTS leaves an older table exactly as it is. A column added to this statement reaches
// new files only; existing files need an upgrade step that alters the table. The same holds for
// the other create methods.
void NBNewsgroupDatabase::createServersTable() {
    // No column is declared INTEGER PRIMARY KEY, so a server's id is SQLite's implicit rowid.
    // newsgroups and newsgroup_hierarchy refer to it in their server column. SQLite may renumber
    // such ids in a VACUUM, which would break those references.
    execQuery(
        "CREATE TABLE IF NOT EXISTS servers ( address text, user text, port int, lastnewgroupcheck date, "
        "newsgroupcount int DEFAULT 0 );");
}

void NBNewsgroupDatabase::createServerDeleteTrigger() {
    // The loaded ranges go first because their subquery finds them through the newsgroups rows
    // that the next statement deletes. Nothing may be left behind: SQLite can give the highest
    // deleted rowid to a later row, which would then inherit the leftovers. A changed body needs
    // an upgrade step that drops the old trigger, as an existing one is kept.
    execQuery("CREATE TRIGGER IF NOT EXISTS server_delete_trigger DELETE ON servers FOR EACH ROW BEGIN "
              "DELETE FROM loaded_ranges WHERE newsgroup IN (SELECT rowid FROM newsgroups WHERE server = "
              "OLD.rowid); "
              "DELETE FROM newsgroups WHERE server = OLD.rowid; "
              "DELETE FROM newsgroup_hierarchy WHERE server = OLD.rowid; "
              "END;");
}

void NBNewsgroupDatabase::createNewsgroupsTable() {
    execQuery("CREATE TABLE IF NOT EXISTS newsgroups ( server int, name text, startidx int, endidx int, "
              "lastseenidx int, lastopened date, loaded int );");
    execQuery("CREATE INDEX IF NOT EXISTS newsgroups_server_idx ON newsgroups (server);");
    // Not unique, since the same group name can occur on several servers.
    execQuery("CREATE INDEX IF NOT EXISTS newsgroups_name_idx ON newsgroups (name);");
}

void NBNewsgroupDatabase::createNewsgroupHierarchyTable() {
    execQuery("CREATE TABLE IF NOT EXISTS newsgroup_hierarchy ( server int, newsgroup int, part1 text, "
              "part2 text, part3 text, part4 text, part5 text, part6 text, part7 text, part8 text );");
    execQuery("CREATE INDEX IF NOT EXISTS newsgroup_hierarchy_server_idx ON newsgroup_hierarchy (server);");
}

void NBNewsgroupDatabase::createLoadedRangesTable() {
    // The newsgroup column holds a newsgroups rowid, and a group has one row per range. Both ends
    // are inclusive; a row with fromidx = toidx + 1 covers no number and serves as a marker.
    execQuery("CREATE TABLE IF NOT EXISTS loaded_ranges ( newsgroup int, fromidx int, toidx int );");
    execQuery("CREATE INDEX IF NOT EXISTS loaded_ranges_idx ON loaded_ranges (newsgroup);");
}

void NBNewsgroupDatabase::createTempFilesTable() {
    execQuery("CREATE TABLE IF NOT EXISTS temp_files ( path text );");
}

// ---- Servers

void NBNewsgroupDatabase::registerServerList(const std::vector<NBServer*>& servers) {
    // The map holds plain pointers and owns nothing, so a listed server must outlive this
    // connection or leave through deleteServer. Clearing first means servers missing from the new
    // list are no longer found by serverAtRowid.
    m_serversByRowid.clear();
    std::string rowids;
    for (NBServer* server : servers) {
        if (server == nullptr)
            continue;
        // Must come before the id is added to the list below, because this call is what gives a
        // new server its row id.
        insertServer(server);
        if (!rowids.empty())
            rowids += ", ";
        rowids += std::to_string(server->rowid());
    }
    // The trigger takes the newsgroups of the servers no longer listed with them.
    if (rowids.empty())
        execQuery("DELETE FROM servers;");
    else
        execQuery("DELETE FROM servers WHERE rowid NOT IN (" + rowids + ");");
}

bool NBNewsgroupDatabase::insertServer(NBServer* server) {
    if (server == nullptr)
        return false;
    const std::string address = server->address();
    const std::string user = server->username();
    SQLiteQuery* find =
        queryWithSQL("SELECT rowid FROM servers WHERE address = ? AND user = ? AND port = ?;");
    if (find == nullptr)
        return false;
    // Zero stands for no match; SQLite numbers rows from 1 unless told otherwise.
    int64_t found = 0;
    if (find->bindString(std::string_view(address), 0) && find->bindString(std::string_view(user), 1) &&
        find->bindInt(server->port(), 2)) {
        if (find->step() == SQLiteQuery::kRow)
            found = find->columnLongLongValue(0);
    } else {
        platform::logf("insertServer: bind error");
    }
    finalizeQuery(find);
    // A row with the same address, user and port wins over whatever id the server object carried:
    // the object takes the row's id and nothing is written.
    if (found != 0) {
        server->setRowid(static_cast<int32_t>(found));
        m_serversByRowid[server->rowid()] = server;
        return true;
    }

    const bool hasRowid = server->rowid() != 0;
    // A known row id whose identity changed keeps its id (and newsgroups):
    // the replaced row starts over with no check date and no count.
    SQLiteQuery* insert = queryWithSQL(
        hasRowid ? "INSERT OR REPLACE INTO servers (rowid, address, user, port) VALUES (?, ?, ?, ?);"
                 : "INSERT INTO servers (address, user, port) VALUES (?, ?, ?);");
    if (insert == nullptr)
        return false;
    // Bind positions count from 0. With a row id the values go to 0 (id), 1, 2 and 3; without one,
    // address, user and port take 0, 1 and 2.
    int arg = 0;
    bool bound = true;
    if (hasRowid)
        bound = insert->bindInt(server->rowid(), arg++);
    bound = bound && insert->bindString(std::string_view(address), arg) &&
            insert->bindString(std::string_view(user), arg + 1) && insert->bindInt(server->port(), arg + 2);
    const bool inserted = bound && insert->exec();
    finalizeQuery(insert);
    if (!inserted) {
        platform::logf("insertServer: couldn't insert server %s", address.c_str());
        return false;
    }
    // The last insert id belongs to the connection, so read it before anything else is inserted
    // through it.
    if (!hasRowid)
        server->setRowid(static_cast<int32_t>(lastInsertRowid()));
    m_serversByRowid[server->rowid()] = server;
    return true;
}

bool NBNewsgroupDatabase::updateServer(NBServer* server) {
    if (server == nullptr)
        return false;
    // Row id 0 means not stored yet; such a server has to go through insertServer or
    // registerServerList first.
    if (server->rowid() == 0)
        platform::conditionFailed("Can't update a server that's not in the database");
    // Changes the identity in place, so unlike the replacing insert in insertServer it keeps the
    // check date and the newsgroup count.
    SQLiteQuery* update = queryWithSQL("UPDATE servers SET address = ?, user = ?, port = ? WHERE rowid = ?;");
    if (update == nullptr)
        return false;
    const std::string address = server->address();
    const std::string user = server->username();
    const bool ok = update->bindString(std::string_view(address), 0) &&
                    update->bindString(std::string_view(user), 1) && update->bindInt(server->port(), 2) &&
                    update->bindInt(server->rowid(), 3) && update->exec();
    if (!ok)
        platform::logf("updateServer: error");
    finalizeQuery(update);
    return ok;
}

bool NBNewsgroupDatabase::deleteServer(NBServer* server) {
    if (server == nullptr)
        return false;
    // Read before the id is reset below, as both the statement and the cache lookups need the old
    // value.
    const int32_t rowid = server->rowid();
    const bool ok = execQueryWithFormat("DELETE FROM servers WHERE rowid = %i;", rowid);
    // This connection's objects of the deleted rows must not be handed out again.
    m_serversByRowid.erase(rowid);
    auto byName = m_newsgroupsByNameByServer.find(rowid);
    if (byName != m_newsgroupsByNameByServer.end()) {
        // The by-name map is the only index from a server to its groups, so it has to be walked
        // before it is erased.
        for (const auto& [name, group] : byName->second)
            m_newsgroupsByRowid.erase(group->rowid());
        m_newsgroupsByNameByServer.erase(byName);
    }
    server->setRowid(0);
    return ok;
}

NBServer* NBNewsgroupDatabase::serverAtRowid(int32_t rowid) const {
    auto it = m_serversByRowid.find(rowid);
    return it != m_serversByRowid.end() ? it->second : nullptr;
}

void NBNewsgroupDatabase::fetchServerInfo(NBServer* server) {
    if (server == nullptr)
        return;
    SQLiteQuery* query =
        queryWithSQL("SELECT lastnewgroupcheck, newsgroupcount FROM servers WHERE rowid = ?;");
    if (query == nullptr)
        return;
    bool found = false;
    if (query->bindInt(server->rowid(), 0) && query->step() == SQLiteQuery::kRow) {
        found = true;
        // A server never checked, or replaced by insertServer, has NULL here, which becomes 0.
        server->setLastNewGroupCheck(query->columnIsNull(0) ? 0 : query->columnLongLongValue(0));
        server->setNewsgroupCount(static_cast<uint64_t>(std::max<int64_t>(0, query->columnLongLongValue(1))));
        // A rowid is unique, so a second row can't occur.
        if (query->step() == SQLiteQuery::kRow)
            platform::conditionFailed("unexpected result here");
    }
    finalizeQuery(query);
    if (!found) {
        // Clearing the stale id first makes insertServer adopt a matching row or take a fresh id;
        // otherwise it would insert under the old number.
        server->setRowid(0);
        insertServer(server);
    }
}

bool NBNewsgroupDatabase::updateServerLastNewGroupCheck(NBServer* server) {
    if (server == nullptr)
        return false;
    if (server->rowid() == 0)
        platform::conditionFailed("Can't update a server that's not in the database");
    SQLiteQuery* update = queryWithSQL("UPDATE servers SET lastnewgroupcheck = ? WHERE rowid = ?;");
    if (update == nullptr)
        return false;
    const bool ok = update->bindLongLong(server->lastNewGroupCheck(), 0) &&
                    update->bindInt(server->rowid(), 1) && update->exec();
    if (!ok)
        platform::logf("updateServerLastNewGroupCheck: error");
    finalizeQuery(update);
    return ok;
}

bool NBNewsgroupDatabase::updateServerNewsgroupCount(NBServer* server) {
    if (server == nullptr)
        return false;
    // Counts the stored rows and writes only the table. The server object sees the new number
    // after fetchServerInfo, and loadServerNewsgroups relies on that number to decide whether its
    // cache is complete.
    return execQueryWithFormat("UPDATE servers SET newsgroupcount = (SELECT COUNT(*) FROM newsgroups WHERE "
                               "server = %i) WHERE rowid = %i",
                               server->rowid(), server->rowid());
}

// ---- Article ranges and counts

void NBNewsgroupDatabase::updateMessageRangesForNewsgroups(
    const std::vector<std::shared_ptr<NBNewsgroup>>& groups) {
    // A single transaction saves a commit per group. Null entries are skipped, and one failed
    // update doesn't stop the others.
    beginTransaction();
    for (const auto& group : groups)
        if (group)
            setMessageRangeForNewsgroup(*group, group->firstIndex(), group->lastIndex());
    endTransaction();
}

bool NBNewsgroupDatabase::setMessageRangeForNewsgroup(const NBNewsgroup& group, int64_t from, int64_t to) {
    // Only the row id is taken from the group; its own first and last index stay as they are. The
    // casts match %lld on platforms where int64_t is long.
    return execQueryWithFormat("UPDATE newsgroups SET startidx = %lld, endidx = %lld WHERE rowid = %i;",
                               static_cast<long long>(from), static_cast<long long>(to), group.rowid());
}

bool NBNewsgroupDatabase::setNewsgroupOpened(const NBNewsgroup& group) {
    // lastseenidx is copied from the row's endidx, not from the object, so store a new range with
    // setMessageRangeForNewsgroup before calling this. The object's own last-opened and last-seen
    // values don't change.
    return execQueryWithFormat(
        "UPDATE newsgroups SET lastopened = %.0f, lastseenidx = endidx WHERE rowid = %i;",
        static_cast<double>(std::time(nullptr)), group.rowid());
}

bool NBNewsgroupDatabase::setLoadedMessageCount(int64_t count, const NBNewsgroup& group) {
    return execQueryWithFormat("UPDATE newsgroups SET loaded = %lld WHERE rowid = %i;",
                               static_cast<long long>(count), group.rowid());
}

void NBNewsgroupDatabase::updateLoadedRangesForNewsgroup(const NBNewsgroup& group) {
    // Taken once as a copy, so a load that extends the ranges on its worker thread can't change
    // the set while it is being written.
    const auto ranges = group.loadedRanges();
    beginTransaction();
    // Deleting and inserting in one transaction keeps other connections from seeing the group
    // without ranges in between. A group whose ranges are unset just loses its rows.
    execQueryWithFormat("DELETE FROM loaded_ranges WHERE newsgroup = %i;", group.rowid());
    if (ranges) {
        SQLiteQuery* insert = queryWithSQL(platform::formatString(
            "INSERT INTO loaded_ranges (newsgroup, fromidx, toidx) VALUES (%i, ?, ?)", group.rowid()));
        if (insert != nullptr) {
            for (const auto& range : ranges->orderedRanges()) {
                if (!(insert->bindLongLong(range.from, 0) && insert->bindLongLong(range.to, 1) &&
                      insert->exec()))
                    platform::debugLogf("updateLoadedRangesForNewsgroup: exec error");
            }
            finalizeQuery(insert);
        }
    }
    endTransaction();
}

NBIndexRangeSet NBNewsgroupDatabase::fetchLoadedRangesForNewsgroup(NBNewsgroup& group) {
    // Ranges held by the object win over the table, which is read only while the object has none.
    if (auto ranges = group.loadedRanges())
        return *ranges;
    NBIndexRangeSet ranges;
    auto rows = numberListQuery(platform::formatString(
        "SELECT fromidx, toidx FROM loaded_ranges WHERE newsgroup = %i ORDER BY toidx DESC;", group.rowid()));
    if (rows)
        for (const auto& row : *rows)
            if (row.size() == 2)
                ranges.addRange(row[0], row[1]);
    // An empty result isn't given to the group, so its ranges stay unset and the next call reads
    // the table again.
    if (ranges.rangeCount() > 0)
        group.setLoadedRanges(ranges);
    return ranges;
}

bool NBNewsgroupDatabase::removeLoadedRangesForNewsgroup(const NBNewsgroup& group) {
    // A row 200 to 500 is deleted since 200 differs from 501; a marker 501 to 500 stays. The
    // object's ranges are untouched, and fetchLoadedRangesForNewsgroup prefers them to the table.
    const bool deleted = execQueryWithFormat(
        "DELETE FROM loaded_ranges WHERE newsgroup = %i AND fromidx != toidx + 1;", group.rowid());
    const bool reset = execQueryWithFormat(
        "UPDATE newsgroups SET lastopened = NULL, lastseenidx = 0, loaded = 0 WHERE rowid = %i;",
        group.rowid());
    return deleted && reset;
}

int64_t NBNewsgroupDatabase::totalMessageCountForNewsgroup(const NBNewsgroup& group) {
    auto info = numberListQuery(platform::formatString(
        "SELECT loaded, startidx, endidx FROM newsgroups WHERE rowid = %i;", group.rowid()));
    if (!info || info->empty() || info->front().size() != 3)
        return 0;
    // Starts from the stored headers, subtracts the size of each loaded range and adds the whole
    // span at the end. With 80 stored, articles 100 to 299 and 200 to 299 loaded: 80 - 100 + 200 =
    // 180, that is 80 stored and 100 not yet loaded.
    int64_t total = info->front()[0];
    int64_t low = info->front()[1];
    const int64_t high = info->front()[2];
    auto ranges = numberListQuery(platform::formatString(
        "SELECT fromidx, toidx FROM loaded_ranges WHERE newsgroup = %i;", group.rowid()));
    if (ranges) {
        for (const auto& row : *ranges) {
            if (row.size() != 2)
                continue;
            // An empty marker subtracts 0.
            total -= row[1] - row[0] + 1;
            // A range may begin below the server's current first article. The span is widened to
            // include it, or its numbers would be subtracted without having been counted.
            if (row[0] < low)
                low = row[0];
        }
    }
    return total + high - low + 1;
}

int64_t NBNewsgroupDatabase::unloadedMessageCountForNewsgroup(const NBNewsgroup& group) {
    const int64_t first = group.firstIndex();
    // With two arguments MAX is SQLite's per-row function, not the aggregate, so each range yields
    // a row: its start and the number after its end, both held at firstIndex or above. The order
    // by fromidx is needed because the loop adds up the gaps between neighbours.
    SQLiteQuery* query = queryWithSQL(
        "SELECT MAX(fromidx, ?), MAX(toidx + 1, ?) FROM loaded_ranges WHERE newsgroup = ? ORDER BY fromidx;");
    if (query == nullptr)
        return 0;
    int64_t sum = 0;
    int64_t next = first;
    if (query->bindLongLong(first, 0) && query->bindLongLong(first + 1, 1) &&
        query->bindInt(group.rowid(), 2)) {
        // With firstIndex 100 and ranges 150 to 199 and 300 to 399, the gaps are 150 - 100 = 50
        // and 300 - 200 = 100, giving 150. Numbers after the last range are not counted, and a
        // group without ranges gives 0.
        while (query->step() == SQLiteQuery::kRow) {
            sum += query->columnLongLongValue(0) - next;
            next = query->columnLongLongValue(1);
        }
    }
    finalizeQuery(query);
    return sum;
}

// ---- Temporary files

bool NBNewsgroupDatabase::addFilePathToTempList(const std::optional<std::string>& path) {
    if (!path)
        return false;
    // The table has no unique constraint, so recording a path twice gives two rows.
    SQLiteQuery* insert = queryWithSQL("INSERT INTO temp_files (path) VALUES (?);");
    if (insert == nullptr)
        return false;
    bool ok = insert->bindData(*path, 0);
    if (!ok)
        platform::debugLogf("addFilePathToTempList: bind error!");
    // A failed bind skips the insert but still reaches finalizeQuery, so the statement is released
    // on both paths.
    ok = ok && insert->exec();
    finalizeQuery(insert);
    return ok;
}
