// SPDX-License-Identifier: MIT
// Schema, opening, upgrading and closing of a header database.
#include "NBMessageDatabase.h"

#include "AppFolders.h"
#include "Log.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBServer.h"
#include "SQLiteQuery.h"
#include "StringHelpers.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// A message that changes thread takes its size along, so that a thread's size
// is that of all its messages: its root and the replies threaded after it
// (by references or by subject) join it through this update.
constexpr const char* kThreadCountsTriggerSQL =
    "CREATE TRIGGER message_update_thread_counts UPDATE OF thread ON messages BEGIN "
    "UPDATE threads SET unread = unread - (1 - IFNULL(OLD.read, 0)), count = count - 1, "
    "size = size - OLD.size WHERE rowid = OLD.thread; "
    "UPDATE threads SET unread = unread + (1 - IFNULL(NEW.read, 0)), count = count + 1, "
    "postdate = MAX(IFNULL(postdate, 0), NEW.postdate), size = size + NEW.size WHERE rowid = NEW.thread; "
    "END;";

// Files whose thread trigger left the size behind count only the replies
// stored into a thread: the trigger is made anew and every thread summed once
// over its messages.
void moveSizesWithThreadChanges(SQLiteDatabase& db) {
    auto stale = db.numberListQuery("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = "
                                    "'message_update_thread_counts' AND sql NOT LIKE '%OLD.size%';");
    if (!stale || stale->empty() || stale->front().empty() || stale->front()[0] == 0)
        return;
    db.beginTransaction();
    if (!db.execQuery("DROP TRIGGER message_update_thread_counts;") ||
        !db.execQuery(kThreadCountsTriggerSQL) ||
        !db.execQuery("UPDATE threads SET size = (SELECT IFNULL(SUM(size), 0) FROM messages WHERE thread = "
                      "threads.rowid);"))
        platform::debugLogf("header database: thread sizes not brought up to date");
    db.endTransaction();
}

// Page size of the files this class builds.
constexpr int kPageSize = 8192;

// The SQL function the delete triggers call with each removed row; it does
// nothing, but a connection without it cannot delete items.
void finalizeObjectid(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_null(context);
}

int subjectCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
    return NBMessageDatabase::compareSubjects(static_cast<const char*>(a), lengthA,
                                              static_cast<const char*>(b), lengthB);
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

} // namespace

NBMessageDatabase::~NBMessageDatabase() {
    close();
}

std::string NBMessageDatabase::pathForNewsgroup(const std::string& supportFolder,
                                                const std::string& serverAddress,
                                                const std::string& newsgroupName) {
    std::string folder = supportFolder;
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    // The name is escaped with its suffix, so shortening a long one keeps ".db".
    return folder + util::stringByEscapingFileString(serverAddress) + "/" +
           util::stringByEscapingFileString(newsgroupName + ".db");
}

std::unique_ptr<NBMessageDatabase>
NBMessageDatabase::databaseForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                        const std::string& supportFolder, const std::string& serverAddress) {
    if (!newsgroup)
        return nullptr;
    if (serverAddress.empty())
        platform::conditionFailed("newsgroup's server's address is nil");
    const std::string path = pathForNewsgroup(supportFolder, serverAddress, newsgroup->name());
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!std::filesystem::exists(folder, ec))
        std::filesystem::create_directories(folder, ec);
    return databaseAtPath(path, std::move(newsgroup), true);
}

std::unique_ptr<NBMessageDatabase>
NBMessageDatabase::databaseForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup) {
    if (!newsgroup)
        return nullptr;
    const util::AppFolders::FolderResult folder = util::AppFolders::shared()->applicationSupportFolder();
    if (!folder.ok()) {
        platform::debugLogf("no application-support folder: %s", folder.errorMessage.c_str());
        return nullptr;
    }
    NBServer* server = newsgroup->server();
    const std::string address = server ? server->address() : std::string();
    return databaseForNewsgroup(std::move(newsgroup), folder.path, address);
}

std::unique_ptr<NBMessageDatabase> NBMessageDatabase::databaseAtPath(const std::string& path,
                                                                     std::shared_ptr<NBNewsgroup> newsgroup,
                                                                     bool resetLoadedRanges) {
    std::unique_ptr<NBMessageDatabase> db(new NBMessageDatabase());
    db->m_newsgroup = std::move(newsgroup);
    if (!db->initWithFile(path))
        return nullptr;
    NBMessageDatabase* raw = db.get();
    db->setFileStorer([raw](const std::vector<NBRef<NBFile>>& files) { raw->insertAndUpdateFiles(files); });
    // A file built anew holds no headers: ranges that still claim loaded
    // articles would keep the next header load from fetching them again.
    if (resetLoadedRanges && db->m_wasBuilt && db->m_newsgroup) {
        NBNewsgroup& group = *db->m_newsgroup;
        group.setLoadedRanges(std::nullopt);
        group.setLoadedHeaderCount(0);
        group.setFirstLoadedIndex(0);
        group.setLastLoadedIndex(0);
        // The application database keeps its own copy, which the next header
        // load would otherwise trust.
        if (group.rowid() != 0) {
            if (auto app = NBNewsgroupDatabase::database()) {
                app->removeLoadedRangesForNewsgroup(group);
                app->setLoadedMessageCount(0, group);
            }
        }
    }
    return db;
}

bool NBMessageDatabase::run(const char* sql) {
    if (execQuery(sql))
        return true;
    platform::debugLogf("header database statement failed: %s", sql);
    return false;
}

bool NBMessageDatabase::validateDatabase() {
    if (hasSchemaVersionAtMost("message_schema_version", kSchemaVersion))
        return true;
    // The file is rebuilt: what was kept of the old one names other rows.
    NBRootSubjectIndex::forget(rootRegistryPath());
    NBStoredThreads::forget(rootRegistryPath());
    NBStoredMessageIDs::forget(rootRegistryPath());
    return false;
}

void NBMessageDatabase::fileWasReplaced() {
    // What was kept of the damaged file names rows the fresh one does not have.
    NBRootSubjectIndex::forget(rootRegistryPath());
    NBStoredThreads::forget(rootRegistryPath());
    NBStoredMessageIDs::forget(rootRegistryPath());
}

void NBMessageDatabase::finishLoading() {
    sqlite3* db = handle();
    // Registered first: upgrade and queue steps may delete rows.
    if (sqlite3_create_function_v2(db, "finalizeObjectid", 2, SQLITE_ANY, this, finalizeObjectid, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        platform::log("error creating message finalizer");
    m_wasBuilt = isNewDatabase();
    if (m_wasBuilt)
        buildDatabase();
    else
        upgradeDatabase();
    moveSizesWithThreadChanges(*this);

    // Applying a queue walks every message (there is no index on idx): only
    // when the queue holds something, since every opening of the list does this.
    auto queued = numberListQuery("SELECT 1 FROM read_messages LIMIT 1;");
    if (queued && !queued->empty())
        run("UPDATE messages SET read = 1 WHERE idx IN (SELECT idx FROM read_messages);");
    auto unread = numberListQuery("SELECT idx FROM unread_messages LIMIT 1;");
    if (unread && !unread->empty()) {
        run("UPDATE messages SET read = 0 WHERE idx IN (SELECT idx FROM unread_messages);");
        run("DELETE FROM unread_messages;");
    }
    auto pending =
        queued && !queued->empty() ? numberListQuery("SELECT 1 FROM read_messages LIMIT 1;") : queued;
    m_hasReadMessages = pending && !pending->empty();
    run("PRAGMA temp_store = MEMORY;");
    // A header load touches index pages all over a large file: with SQLite's
    // 2 MB default most of them are read again from the file at every batch.
    run("PRAGMA cache_size = -65536;");
    if (sqlite3_create_collation_v2(db, "SubjectCompare", SQLITE_UTF8, nullptr, subjectCollation, nullptr) !=
        SQLITE_OK)
        platform::debugLogf("error creating SubjectCompare collation");
    sqlite3_update_hook(db, rowChanged, this);
    sqlite3_rollback_hook(db, rolledBack, this);
    resetLoadedRows();
}

void NBMessageDatabase::buildDatabase() {
    // Set before the first table exists; files built earlier keep theirs.
    // A header load's inserts land on index pages all over the file, and
    // with pages twice the default a batch dirties, journals and writes
    // fewer of them for the same rows.
    execQueryWithFormat("PRAGMA page_size = %i;", kPageSize);
    beginTransaction();
    run("CREATE TABLE message_schema_version ( version int );");
    execQueryWithFormat("INSERT INTO message_schema_version VALUES ( %i );", kSchemaVersion);
    buildPostersTable();
    buildMessagesTable();
    buildMessageCrosspostsTable();
    buildThreadsTable();
    buildFilesTable();
    buildIncompleteFilesTable();
    buildFilePartsTable();
    buildFileCrosspostsTable();
    buildFileGroupsTable();
    buildFileCacheTable();
    buildMissingIndexesTable();
    buildReadCrosspostsTables();
    buildLoadedRangesTable();
    buildCachedRangesTable();
    endTransaction();
}

void NBMessageDatabase::upgradeDatabase() {
    auto rows = numberListQuery("SELECT version FROM message_schema_version;");
    const int64_t v = (rows && !rows->empty() && !rows->front().empty()) ? rows->front()[0] : 0;
    if (v == kSchemaVersion)
        return;
    // Each step runs on its own; one that fails (a table already gone) is
    // logged and the next one still runs.
    if (v <= 1900)
        buildCachedRangesTable();
    if (v <= 19901) {
        run("DROP TABLE message_schema_version;");
        run("CREATE TABLE message_schema_version ( version int );");
        execQueryWithFormat("INSERT INTO message_schema_version VALUES ( %i );", kSchemaVersion);
    }
    if (v <= 19902) {
        run("DROP TABLE read_messages;");
        run("DROP TABLE read_files;");
        run("DROP TABLE downloaded_files;");
        buildReadCrosspostsTables();
    }
    if (v <= 20199)
        run("CREATE INDEX file_parts_file_part_idx ON file_parts (file, part);");
    if (v <= 20499) {
        run("CREATE INDEX messages_deleted_idx ON messages (deleted);");
        run("CREATE INDEX files_deleted_idx ON files (deleted);");
    }
    if (v <= 20500)
        run("ALTER TABLE file_groups ADD COLUMN downloaded int;");
    if (v <= 20599)
        run("ALTER TABLE threads ADD COLUMN color int DEFAULT 0");
    execQueryWithFormat("UPDATE message_schema_version SET version = %i;", kSchemaVersion);
}

void NBMessageDatabase::buildPostersTable() {
    run("CREATE TABLE posters ( fullname text, name text, email text );");
    run("CREATE INDEX posters_name_idx ON posters (fullname);");
    run("CREATE TRIGGER poster_delete DELETE ON posters BEGIN SELECT finalizeObjectid(OLD.rowid, 5); END;");
}

void NBMessageDatabase::buildMessagesTable() {
    run("CREATE TABLE messages ( idx int, subject text, poster int, postdate int, messageid text, parent "
        "int, "
        "fileparent int, thread int, size int, read bool DEFAULT 0, color int, replied bool, "
        "deleted bool DEFAULT 0 );");
    run("CREATE INDEX messages_messageid_idx ON messages (messageid);");
    run("CREATE INDEX messages_parent_idx ON messages (parent);");
    run("CREATE INDEX messages_fileparent_idx ON messages (fileparent);");
    run("CREATE INDEX messages_thread_idx ON messages (thread);");
    run("CREATE INDEX messages_deleted_idx ON messages (deleted);");
}

void NBMessageDatabase::buildMessageCrosspostsTable() {
    run("CREATE TABLE message_crossposts ( message int, newsgroup int, idx int, targetrowid int );");
}

void NBMessageDatabase::buildThreadsTable() {
    run("CREATE TABLE threads ( unread int, count int, size int DEFAULT 0, postdate int, isfile int, "
        "color int DEFAULT 0 );");
    run("CREATE TRIGGER message_insert_thread INSERT ON messages BEGIN "
        "UPDATE threads     SET unread = unread + (1 - IFNULL(NEW.read, 0)), count = count + 1,         "
        "postdate = MAX(IFNULL(postdate, 0), NEW.postdate),         size = size + NEW.size   "
        "WHERE rowid = NEW.thread; END;");
    run("CREATE TRIGGER message_delete DELETE ON messages BEGIN "
        "UPDATE messages SET parent = OLD.parent WHERE parent = OLD.rowid; "
        "UPDATE threads SET unread = unread - (1 - IFNULL(OLD.read, 0)), count = count - 1, "
        "size = size - OLD.size WHERE rowid = OLD.thread; "
        "DELETE FROM threads WHERE rowid = OLD.thread AND count < 1; "
        "DELETE FROM message_crossposts WHERE message = OLD.rowid; "
        "SELECT finalizeObjectid(OLD.rowid, 1); END;");
    run("CREATE TRIGGER thread_delete DELETE ON threads BEGIN "
        "DELETE FROM messages WHERE thread = OLD.rowid; "
        "SELECT finalizeObjectid(OLD.rowid, 2); END;");
    run("CREATE TRIGGER message_update_thread_read UPDATE OF read ON messages BEGIN "
        "UPDATE threads SET unread = unread + IFNULL(OLD.read, 0) - IFNULL(NEW.read, 0) WHERE rowid = "
        "NEW.thread; "
        "DELETE FROM read_messages WHERE idx = NEW.idx; END;");
    run(kThreadCountsTriggerSQL);
}

void NBMessageDatabase::buildFilesTable() {
    run("CREATE TABLE files ( filegroup int, name text, groupedname text, type text, poster int, postdate "
        "int, "
        "size int, parts int, minidx int, maxidx int, complete bool DEFAULT 0, downloaded bool DEFAULT 0, "
        "read bool DEFAULT 0, color int, thread int, deleted bool DEFAULT 0 );");
    run("CREATE INDEX files_group_idx ON files (filegroup);");
    run("CREATE INDEX files_name_idx ON files (name);");
    run("CREATE INDEX files_deleted_idx ON files (deleted);");
}

void NBMessageDatabase::buildIncompleteFilesTable() {
    run("CREATE TABLE incomplete_files ( file int UNIQUE, partcount int, name text );");
    run("CREATE INDEX incomplete_files_name_idx ON incomplete_files (name, partcount);");
    run("CREATE TRIGGER file_update_incomplete_files UPDATE OF complete ON files BEGIN "
        "DELETE FROM incomplete_files WHERE file = NEW.rowid AND NEW.complete = 1; END;");
}

void NBMessageDatabase::buildFilePartsTable() {
    run("CREATE TABLE file_parts ( file int, part int, messageid text, idhash int, idx int, size int );");
    run("CREATE INDEX file_parts_idx ON file_parts (file);");
    run("CREATE INDEX file_parts_file_part_idx ON file_parts (file, part);");
    run("CREATE INDEX file_parts_idhash_idx ON file_parts (idhash);");
    run("CREATE TRIGGER file_delete DELETE ON files BEGIN "
        "DELETE FROM file_parts WHERE file = OLD.rowid; "
        "DELETE FROM file_crossposts WHERE file = OLD.rowid; "
        "DELETE FROM file_cache WHERE file = OLD.rowid; "
        "DELETE FROM incomplete_files WHERE file = OLD.rowid; "
        "DELETE FROM messages WHERE fileparent = OLD.rowid; "
        "SELECT finalizeObjectid(OLD.rowid, 3); END;");
}

void NBMessageDatabase::buildFileCrosspostsTable() {
    run("CREATE TABLE file_crossposts ( file int, newsgroup int, idx int, targetrowid int );");
}

void NBMessageDatabase::buildFileGroupsTable() {
    run("CREATE TABLE file_groups ( name text, poster int, postdate int, type text, size int, "
        "filecount int DEFAULT 0, minidx int, maxidx int, complete bool, color int, downloaded bool );");
    run("CREATE TRIGGER file_group_update UPDATE OF filegroup ON files BEGIN "
        "UPDATE file_groups SET filecount = filecount + 1 WHERE rowid = NEW.filegroup; END;");
    run("CREATE TRIGGER file_delete_group_update DELETE ON files BEGIN "
        "UPDATE file_groups SET filecount = filecount - 1 WHERE rowid = OLD.filegroup; "
        "DELETE FROM file_groups WHERE rowid = OLD.filegroup AND filecount = 0; END;");
    run("CREATE TRIGGER file_group_delete DELETE ON file_groups BEGIN "
        "DELETE FROM files WHERE filegroup = OLD.rowid; "
        "SELECT finalizeObjectid(OLD.rowid, 4); END;");
}

void NBMessageDatabase::buildFileCacheTable() {
    run("CREATE TABLE file_cache ( file int UNIQUE, path text );");
}

void NBMessageDatabase::buildMissingIndexesTable() {
    run("CREATE TABLE missing_indexes ( fromidx int, toidx int, checkdate int );");
}

void NBMessageDatabase::buildReadCrosspostsTables() {
    run("CREATE TABLE read_messages ( idx int );");
    run("CREATE INDEX read_messages_idx ON read_messages (idx);");
    run("CREATE TABLE unread_messages ( idx int );");
    run("CREATE INDEX unread_messages_idx ON unread_messages (idx);");
}

void NBMessageDatabase::buildLoadedRangesTable() {
    run("CREATE TABLE loaded_ranges ( fromidx int, toidx int );");
}

void NBMessageDatabase::buildCachedRangesTable() {
    run("CREATE TABLE cached_ranges ( fromidx int, toidx int );");
}

void NBMessageDatabase::forgetKeptQueries() {
    // The statements themselves belong to the connection and are finalized by close().
    for (SQLiteQuery** field : {&m_posterInsertQuery,
                                &m_messageInsert,
                                &m_messageRowsInsert,
                                &m_messageCrosspostsInsert,
                                &m_messageInReadQueueQuery,
                                &m_threadQuery,
                                &m_rowThreadQuery,
                                &m_threadFileQuery,
                                &m_threadInsertQuery,
                                &m_messageThreadUpdateQuery,
                                &m_fileThreadUpdateQuery,
                                &m_parentUpdateQuery,
                                &m_parentSubjectQuery,
                                &m_threadSubjectQuery,
                                &m_posterQuery,
                                &m_fileInsert,
                                &m_incompleteFileInsert,
                                &m_filePartInsert,
                                &m_fileGroupFileUpdate,
                                &m_fileGroupInsert,
                                &m_fileGroupLookup,
                                &m_incompleteFileQuery,
                                &m_fileRulesUpdate,
                                &m_fileGroupRulesUpdate,
                                &m_filePartsQuery,
                                &m_messageRulesUpdate,
                                &m_downloadedFilePathQuery,
                                &m_threadRowsQuery,
                                &m_threadMoveQuery,
                                &m_threadDropQuery})
        *field = nullptr;
    m_readQueries.clear();
    m_reading = false;
}

void NBMessageDatabase::setDeleteOnClose(bool value) {
    m_deleteOnClose = value;
    if (value)
        m_deleteOnCloseDataVersion = dataVersion();
}

bool NBMessageDatabase::close() {
    if (!isOpen())
        return true;
    // Held until the file is emptied: no connection opens it meanwhile.
    std::unique_lock<std::recursive_mutex> opening;
    if (m_deleteOnClose && path()) {
        opening = holdOpening();
        // A header load still on the file would go on writing into the
        // replaced one, and one that stored rows and closed would lose them.
        // Nothing else writes here while no other connection has it open.
        if (fileIsShared() || dataVersion() != m_deleteOnCloseDataVersion) {
            platform::debugLogf("header database %s is in use: not emptied", path()->c_str());
            m_deleteOnClose = false;
        }
    }
    if (m_deleteOnClose) {
        NBRootSubjectIndex::forget(rootRegistryPath());
        NBStoredThreads::forget(rootRegistryPath());
        NBStoredMessageIDs::forget(rootRegistryPath());
    }
    keepRootIndex();
    keepStoredThreads();
    keepStoredMessageIDs();
    if (!SQLiteDatabase::close())
        return false;
    forgetKeptQueries();
    if (m_deleteOnClose && path()) {
        // Emptied, not removed: the next open finds an empty file, which
        // fails validation and is built anew. Written beside and renamed so
        // the replacement is atomic.
        const std::string target = *path();
        const std::string temporary = target + ".empty";
        std::error_code ec;
        { std::ofstream(temporary, std::ios::binary | std::ios::trunc); }
        std::filesystem::rename(temporary, target, ec);
        if (ec)
            platform::debugLogf("couldn't empty header database %s", target.c_str());
    }
    return true;
}

int NBMessageDatabase::compareSubjects(const char* a, int lengthA, const char* b, int lengthB) {
    auto skipReply = [](const char* s, int length) {
        return (length > 4 && lowerAscii(s[0]) == 'r' && lowerAscii(s[1]) == 'e' && s[2] == ':' &&
                s[3] == ' ')
                   ? 4
                   : 0;
    };
    int i = skipReply(a, lengthA);
    int j = skipReply(b, lengthB);
    while (i < lengthA && j < lengthB) {
        char ca = a[i];
        char cb = b[j];
        if (isAsciiDigit(ca) && isAsciiDigit(cb)) {
            // 64-bit and saturating: long digit runs must not overflow.
            auto readNumber = [](const char* s, int length, int& pos) {
                int64_t n = 0;
                while (pos < length && isAsciiDigit(s[pos])) {
                    n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (s[pos] - '0');
                    ++pos;
                }
                return n;
            };
            const int64_t na = readNumber(a, lengthA, i);
            const int64_t nb = readNumber(b, lengthB, j);
            if (na != nb)
                return na < nb ? -1 : 1;
            ca = i < lengthA ? a[i++] : a[i - 1];
            cb = j < lengthB ? b[j++] : b[j - 1];
        } else {
            ++i;
            ++j;
        }
        const auto sa = static_cast<signed char>(ca);
        const auto sb = static_cast<signed char>(cb);
        if (sa != sb)
            return sa < sb ? -1 : 1;
    }
    return 0;
}

int32_t NBMessageDatabase::messageidHash(std::string_view messageid) {
    // Computed in unsigned arithmetic, which wraps like the 32-bit signed
    // original without its undefined overflow.
    uint32_t h = 5381;
    for (char c : messageid)
        h = h * 33u + uint32_t(int32_t(static_cast<signed char>(c)));
    return int32_t(h);
}
