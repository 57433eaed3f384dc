// SPDX-License-Identifier: MIT
#include "NBTransfersDatabase.h"

#include "AppFolders.h"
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

#include <chrono>
#include <limits>
#include <sqlite3.h>
#include <thread>
#include <mutex>
#include <set>

namespace {

// One mutex guards both hooks. Function-local statics are built at first use, so a hook can be set
// from another file's static initialisation.
std::mutex& hooksMutex() {
    static std::mutex mutex;
    return mutex;
}
// Returns the hook itself, not a copy, so callers hold hooksMutex() for as long as they use the
// reference.
NBTransfersDatabase::DownloadFileFactory& downloadFileFactory() {
    static NBTransfersDatabase::DownloadFileFactory factory;
    return factory;
}
NBTransfersDatabase::ParSetKeyReader& parSetKeyReader() {
    static NBTransfersDatabase::ParSetKeyReader reader;
    return reader;
}

// {"a", "b"} becomes "a,b" and an empty list an empty string. Names are not escaped, so a comma
// inside one would read as a separator.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ',';
        out += names[i];
    }
    return out;
}

} // namespace

void NBTransfersDatabase::setDownloadFileFactory(DownloadFileFactory factory) {
    std::lock_guard lock(hooksMutex());
    downloadFileFactory() = std::move(factory);
}

void NBTransfersDatabase::setParSetKeyReader(ParSetKeyReader reader) {
    std::lock_guard lock(hooksMutex());
    parSetKeyReader() = std::move(reader);
}

bool NBTransfersDatabase::hasDownloadFileFactory() {
    std::lock_guard lock(hooksMutex());
    return static_cast<bool>(downloadFileFactory());
}

bool NBTransfersDatabase::hasParSetKeyReader() {
    std::lock_guard lock(hooksMutex());
    return static_cast<bool>(parSetKeyReader());
}

std::shared_ptr<NBDownloadFile> NBTransfersDatabase::makeDownloadFile(bool isPar2) {
    // The factory is copied under the lock and run outside it, so it may take its time or call the
    // hook setters without a deadlock. With no factory, or one that returns null, a plain
    // NBDownloadFile is made.
    NBTransfersDatabase::DownloadFileFactory factory;
    {
        std::lock_guard lock(hooksMutex());
        factory = downloadFileFactory();
    }
    if (factory)
        if (auto file = factory(isPar2))
            return file;
    return std::make_shared<NBDownloadFile>();
}

std::unique_ptr<NBTransfersDatabase> NBTransfersDatabase::database() {
    auto folder = util::AppFolders::shared()->applicationSupportFolder();
    if (!folder.ok()) {
        platform::logf("no application-support folder for %s: %s", kFileName, folder.errorMessage.c_str());
        return nullptr;
    }
    // The two parts are joined as they are, so the separator has to come from one of them.
    return databaseAtPath(folder.path + kFileName);
}

std::unique_ptr<NBTransfersDatabase> NBTransfersDatabase::databaseAtPath(const std::string& path) {
    std::unique_ptr<NBTransfersDatabase> db(new NBTransfersDatabase());
    if (!db->initWithFile(path))
        return nullptr;
    return db;
}

NBTransfersDatabase::~NBTransfersDatabase() = default;

bool NBTransfersDatabase::validateDatabase() {
    return hasSchemaVersionAtMost("schema_version", kSchemaVersion);
}

void NBTransfersDatabase::finishLoading() {
    if (isNewDatabase())
        buildDatabase();
    else
        upgradeDatabase();
}

int32_t NBTransfersDatabase::schemaVersion() {
    auto version = numberListQuery("SELECT version FROM schema_version;");
    // A version that cannot be read counts as 0, which is below every threshold in
    // upgradeDatabase, so all its steps would run.
    if (!version || version->empty() || version->front().empty())
        return 0;
    return static_cast<int32_t>(version->front().front());
}

// Builds the newest layout directly, including the index and columns that upgradeDatabase adds to
// older files. A schema change therefore has to be made in both places, together with a higher
// kSchemaVersion.
void NBTransfersDatabase::buildDatabase() {
    beginTransaction();
    execQuery("CREATE TABLE schema_version ( version int );");
    execQueryWithFormat("INSERT INTO schema_version VALUES ( %i );", kSchemaVersion);
    createDownloadsTable();
    createBinHexTable();
    createDownloadGroupsTable();
    createDownloadPartsTable();
    createUploadsTable();
    createUploadGroupsTable();
    createPARTables();
    endTransaction();
}

void NBTransfersDatabase::upgradeDatabase() {
    const int32_t version = schemaVersion();
    if (version == kSchemaVersion)
        return;
    beginTransaction();
    // The steps are separate tests, not alternatives, so an old file passes through each one it
    // still needs: 20499 runs all three, 20500 the two new columns, 20501 only the one on uploads.
    // A new step goes at the end with its own threshold.
    if (version <= 20499)
        execQuery("CREATE INDEX downloads_group_idx ON downloads (downloadgroup);");
    if (version <= 20500)
        execQuery("ALTER TABLE downloads ADD COLUMN stringencoding int;");
    if (version <= 20501)
        execQuery("ALTER TABLE uploads ADD COLUMN stringencoding int;");
    // Written in the same transaction as the steps, so an upgrade cut short by a crash leaves the
    // old number beside the old tables and runs again at the next opening.
    execQueryWithFormat("UPDATE schema_version SET version = %i;", kSchemaVersion);
    endTransaction();
}

// The `file` column here is the row id of the file's object id, while `file` in download_parts and
// hqx_decoders is the rowid of a row in this table. `position` is not set on insert and stays NULL
// until saveTransfersOrder.
void NBTransfersDatabase::createDownloadsTable() {
    execQuery("CREATE TABLE downloads ( file int, downloadgroup int, newsgroup int, name text, size int, "
              "parts int, lastsegment int, lastoffset int, encoding int, path text, position int, "
              "stringencoding int );");
    execQuery("CREATE INDEX downloads_file_idx ON downloads (file);");
    execQuery("CREATE INDEX downloads_group_idx ON downloads (downloadgroup);");
    // Deleting a download takes its part rows and decoder state along, which is why the delete
    // methods name only the one table.
    execQuery("CREATE TRIGGER downloads_delete DELETE ON downloads FOR EACH ROW BEGIN "
              "DELETE FROM download_parts WHERE file = OLD.rowid; "
              "DELETE FROM hqx_decoders WHERE file = OLD.rowid; END;");
}

void NBTransfersDatabase::createBinHexTable() {
    // UNIQUE is what lets INSERT OR REPLACE in saveBinHexDecoderState overwrite a file's earlier
    // state instead of adding a second row.
    execQuery("CREATE TABLE hqx_decoders ( file int UNIQUE, data blob );");
}

void NBTransfersDatabase::createDownloadGroupsTable() {
    execQuery("CREATE TABLE download_groups ( filegroup int, newsgroup int, name text, position int );");
    // The deletes cascade: removing a group removes its downloads, and each of those fires
    // downloads_delete for its parts and decoder state.
    execQuery("CREATE TRIGGER download_groups_delete DELETE ON download_groups FOR EACH ROW BEGIN "
              "DELETE FROM downloads WHERE downloadgroup = OLD.rowid; END;");
}

void NBTransfersDatabase::createDownloadPartsTable() {
    execQuery("CREATE TABLE download_parts ( file int, part int, messageid text );");
    // The delete trigger on downloads searches by this column for each deleted row; without the
    // index each search would scan the parts of the whole queue.
    execQuery("CREATE INDEX download_parts_file_idx ON download_parts (file);");
}

void NBTransfersDatabase::createUploadsTable() {
    // The insert leaves bytessent, parrunning and position NULL; updateUploadFile,
    // insertRunningParSet and saveTransfersOrder fill them later.
    execQuery(
        "CREATE TABLE uploads ( path text, uploadgroup int, filename text, description text, "
        "fromname text, email text, organization text, startoffset int, segmentsize int, "
        "newsgroups text, server int, bytessent int, parrunning int, position int, stringencoding int );");
}

void NBTransfersDatabase::createUploadGroupsTable() {
    execQuery("CREATE TABLE upload_groups ( name text, position int );");
    execQuery("CREATE TRIGGER upload_groups_delete DELETE ON upload_groups FOR EACH ROW BEGIN "
              "DELETE FROM uploads WHERE uploadgroup = OLD.rowid; END;");
}

void NBTransfersDatabase::createPARTables() {
    execQuery("CREATE TABLE parsets ( outputpath text, slicesize int, filename text, redundancy int, "
              "segmentsize int );");
    execQuery("CREATE TABLE parset_input_files ( parset int, path text );");
    // markParSetComplete deletes only from parsets and relies on this trigger for the input paths.
    execQuery("CREATE TRIGGER delete_input_files DELETE ON parsets FOR EACH ROW BEGIN "
              "DELETE FROM parset_input_files WHERE parset = OLD.rowid; END;");
}

bool NBTransfersDatabase::rollback() {
    return execQuery("ROLLBACK;");
}

// ---------------------------------------------------------------- downloads

bool NBTransfersDatabase::insertDownloadFiles(const ItemList& items) {
    beginTransaction();
    // The three statements are members because the group and file helpers below run them for every
    // item. They exist only during this call, so those helpers cannot be used outside it.
    m_downloadInsertQuery = queryWithSQL("INSERT INTO downloads (file, downloadgroup, newsgroup, name, size, "
                                         "parts, path, stringencoding) VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    m_downloadGroupInsertQuery = queryWithSQL("INSERT INTO download_groups (filegroup, newsgroup, name) "
                                              "VALUES (?, ?, ?);");
    m_downloadPartInsertQuery =
        queryWithSQL("INSERT INTO download_parts (file, part, messageid) VALUES (?, ?, ?);");
    // If one statement cannot be prepared the loop is skipped, and the call ends in the rollback
    // below like a failed insert.
    bool ok = m_downloadInsertQuery && m_downloadGroupInsertQuery && m_downloadPartInsertQuery;
    std::vector<NBTransferObject*> stored;
    for (size_t i = 0; ok && i < items.size(); ++i) {
        const auto& item = items[i];
        if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
            ok = insertDownloadFileGroup(*group, stored);
        else if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item))
            ok = insertDownloadFile(*file, stored);
        else
            platform::conditionFailed("unexpected type sent to insertDownloadedFiles:");
    }
    // Finalized on success and failure alike, before the transaction ends. The loop goes over the
    // addresses of the members so that it can null the members themselves and leave no dangling
    // pointer behind.
    for (SQLiteQuery** query :
         {&m_downloadInsertQuery, &m_downloadGroupInsertQuery, &m_downloadPartInsertQuery}) {
        finalizeQuery(*query);
        *query = nullptr;
    }
    if (!ok) {
        // All or nothing: a queue missing some of its parts would resume wrongly.
        rollback();
        // The rows these ids named are gone after the rollback and SQLite may give the same
        // numbers to later rows, so an id left in place could make an update or delete hit another
        // download.
        for (NBTransferObject* object : stored)
            object->setRowid(0);
        platform::log("insertDownloadFiles: a download could not be stored; nothing of the batch was kept");
        return false;
    }
    endTransaction();
    return true;
}

bool NBTransfersDatabase::insertDownloadFileGroup(NBDownloadFileGroup& group,
                                                  std::vector<NBTransferObject*>& stored) {
    SQLiteQuery& q = *m_downloadGroupInsertQuery;
    bool bound = true;
    // A group without an id stores NULL for both id columns; one with an id but no newsgroup
    // stores 0 as its newsgroup.
    if (auto groupid = group.groupid()) {
        bound = q.bindLongLong(groupid->rowid(), 0) &&
                q.bindInt(groupid->newsgroup() ? groupid->newsgroup()->rowid() : 0, 1);
    } else {
        bound = q.bindNullToArg(0) && q.bindNullToArg(1);
    }
    bound = bound && q.bindString(group.name(), 2);
    if (!bound || !q.exec()) {
        platform::log("insertDownloadFileGroup: bind error!");
        q.reset();
        return false;
    }
    // Has to come before the files are inserted: insertDownloadFile reads the group's row id
    // through file.group() to fill downloadgroup.
    group.setRowid(static_cast<int32_t>(lastInsertRowid()));
    stored.push_back(&group);
    for (const auto& file : group.files())
        if (auto download = std::dynamic_pointer_cast<NBDownloadFile>(file))
            if (!insertDownloadFile(*download, stored))
                return false;
    // Index files and their volumes are stored as ordinary rows of downloads. A null index fails
    // the whole batch, while a null volume is passed over.
    if (auto indexFiles = group.par2Files()) {
        for (const auto& index : *indexFiles) {
            if (!index || !insertDownloadFile(*index, stored))
                return false;
            for (const auto& volume : index->volumeFiles())
                if (volume && !insertDownloadFile(*volume, stored))
                    return false;
        }
    }
    return true;
}

bool NBTransfersDatabase::insertDownloadFile(NBDownloadFile& file, std::vector<NBTransferObject*>& stored) {
    SQLiteQuery& q = *m_downloadInsertQuery;
    const auto fileid = file.fileid();
    // The newsgroup of the file id wins over the one set on the file; after the insert the file is
    // given the same one, so that object and row agree.
    const auto newsgroup = fileid && fileid->newsgroup() ? fileid->newsgroup() : file.newsgroup();
    // The count stored includes empty slots: ten slots with two of them null give parts = 10 but
    // only eight rows in download_parts.
    const auto parts = file.parts();
    auto* group = file.group();
    // Without an object id, or a group that already has a row, the column is NULL rather than 0.
    // Binding stops at the first failure and the statement is then not run.
    bool bound = (fileid ? q.bindLongLong(fileid->rowid(), 0) : q.bindNullToArg(0)) &&
                 (group && group->rowid() ? q.bindInt(group->rowid(), 1) : q.bindNullToArg(1)) &&
                 q.bindInt(newsgroup ? newsgroup->rowid() : 0, 2) && q.bindString(file.name(), 3) &&
                 q.bindLongLong(file.bytesTotal(), 4) && q.bindInt(static_cast<int32_t>(parts.size()), 5) &&
                 q.bindString(file.path(), 6) &&
                 q.bindLongLong(static_cast<int64_t>(file.stringEncoding()), 7);
    if (!bound || !q.exec()) {
        platform::log("insertDownloadFile: bind error!");
        q.reset();
        return false;
    }
    file.setRowid(static_cast<int32_t>(lastInsertRowid()));
    stored.push_back(&file);
    if (fileid && fileid->newsgroup())
        file.setNewsgroup(fileid->newsgroup());
    // Runs after setRowid because every part row carries the download's new row id, the key by
    // which the delete trigger finds it.
    SQLiteQuery& p = *m_downloadPartInsertQuery;
    for (const auto& part : parts) {
        if (!part)
            continue; // missing articles keep their slot in the count only
        if (!p.bindInt(file.rowid(), 0) || !p.bindInt(part->partNumber(), 1) ||
            !p.bindData(part->messageid(), 2) || !p.exec()) {
            platform::log("insertDownloadFile: bind error!");
            p.reset();
            return false;
        }
    }
    return true;
}

bool NBTransfersDatabase::updateDownloadFile(const NBDownloadFile& file) {
    // Prepared at the first call and kept for later ones, as progress is saved repeatedly; a
    // failed preparation is tried again at the next call.
    if (!m_downloadUpdate)
        m_downloadUpdate = queryWithSQL(
            "UPDATE downloads SET lastsegment = ?, lastoffset = ?, encoding = ?, path = ? WHERE rowid = ?;");
    if (!m_downloadUpdate)
        return false;
    SQLiteQuery& q = *m_downloadUpdate;
    // bytesTransferred() goes into the lastoffset column. A row id that matches nothing changes no
    // row, and SQLite does not treat that as an error.
    if (!q.bindInt(file.lastSegment(), 0) || !q.bindLongLong(file.bytesTransferred(), 1) ||
        !q.bindInt(file.fileEncoding(), 2) || !q.bindString(file.path(), 3) || !q.bindInt(file.rowid(), 4)) {
        platform::debugLogf("updateDownloadFile: error in sqlite_bind");
        q.reset();
        return false;
    }
    return q.exec();
}

bool NBTransfersDatabase::deleteDownloadFile(const NBDownloadFile& file) {
    return execQueryWithFormat("DELETE FROM downloads WHERE rowid = %i;", file.rowid());
}

bool NBTransfersDatabase::deleteDownloadFileGroup(const NBDownloadFileGroup& group) {
    // The triggers remove the group's files and all that hangs on them. The objects in memory keep
    // their row ids.
    return execQueryWithFormat("DELETE FROM download_groups WHERE rowid = %i;", group.rowid());
}

bool NBTransfersDatabase::saveBinHexDecoderState(std::span<const uint8_t> archive,
                                                 const NBDownloadFile& file) {
    // The archive is binary: bound as a blob through SQLite itself.
    sqlite3_stmt* raw = nullptr;
    bool ok = sqlite3_prepare_v2(handle(), "INSERT OR REPLACE INTO hqx_decoders (file, data) VALUES (?, ?);",
                                 -1, &raw, nullptr) == SQLITE_OK;
    store::SQLiteStatementPtr statement(raw);
    // Raw SQLite numbers parameters from 1, whereas the SQLiteQuery calls in this class start at
    // 0. SQLITE_TRANSIENT makes SQLite copy the bytes, so the archive need only live for this
    // call.
    ok = ok && sqlite3_bind_int(raw, 1, file.rowid()) == SQLITE_OK &&
         sqlite3_bind_blob64(raw, 2, archive.data(), archive.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    // Starts as busy so that the loop runs at least once; after a failed preparation or bind it
    // does not run and `ok` is already false.
    int rc = SQLITE_BUSY;
    while (ok && rc == SQLITE_BUSY) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_BUSY) {
            // A reset keeps the bound values, so the step can be repeated without binding again.
            // The wait repeats for as long as SQLite answers busy, and the calling thread is
            // blocked meanwhile.
            sqlite3_reset(raw);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ok = ok && rc == SQLITE_DONE;
    if (!ok)
        platform::log("error saving binhex decoder");
    return ok;
}

std::optional<std::vector<uint8_t>>
NBTransfersDatabase::restoreBinHexDecoderForFile(const NBDownloadFile& file) {
    SQLiteQuery* q = queryWithSQL("SELECT data FROM hqx_decoders WHERE file = ?;");
    std::optional<std::vector<uint8_t>> result;
    if (q && q->bindInt(file.rowid(), 0) && q->step() == SQLiteQuery::kRow) {
        // No row and an empty blob both give nullopt. The bytes are copied before the query is
        // finalized, since SQLite's column memory does not outlive its statement.
        if (auto data = q->columnDataValue(0); data && !data->empty())
            result = std::vector<uint8_t>(data->begin(), data->end());
    }
    finalizeQuery(q);
    return result;
}

// ---------------------------------------------------------------- uploads

bool NBTransfersDatabase::insertUploadFiles(const std::vector<std::shared_ptr<NBUploadFile>>& files) {
    // Group 0 marks an upload that stands alone; ungrouped downloads have NULL there instead.
    return insertUploadFiles(files, 0);
}

bool NBTransfersDatabase::insertUploadFileGroup(NBUploadFileGroup& group) {
    beginTransaction();
    SQLiteQuery* q = queryWithSQL("INSERT INTO upload_groups (name) VALUES (?);");
    bool ok = q && q->bindString(group.name(), 0) && q->exec();
    finalizeQuery(q);
    if (!ok) {
        platform::log("error inserting file group");
        rollback();
        return false;
    }
    // The uploads need this number for their uploadgroup column, so the group row is written
    // first.
    group.setRowid(static_cast<int32_t>(lastInsertRowid()));
    std::vector<std::shared_ptr<NBUploadFile>> files;
    // Keeps only the files that are uploads; others in the group get no row.
    for (const auto& file : group.files())
        if (auto upload = std::dynamic_pointer_cast<NBUploadFile>(file))
            files.push_back(std::move(upload));
    // The nested transaction of insertUploadFiles is this one.
    if (!insertUploadFilesInTransaction(files, group.rowid())) {
        rollback();
        // The helper has already reset the files' row ids, but it does not know the group, whose
        // id is reset here.
        group.setRowid(0);
        return false;
    }
    endTransaction();
    return true;
}

bool NBTransfersDatabase::insertUploadFiles(const std::vector<std::shared_ptr<NBUploadFile>>& files,
                                            int32_t groupid) {
    beginTransaction();
    if (!insertUploadFilesInTransaction(files, groupid)) {
        rollback();
        return false;
    }
    endTransaction();
    return true;
}

bool NBTransfersDatabase::insertUploadFilesInTransaction(
    const std::vector<std::shared_ptr<NBUploadFile>>& files, int32_t groupid) {
    // Works inside a transaction the caller has begun and must end: on false the rows written so
    // far are still there until the caller rolls back.
    SQLiteQuery* q = queryWithSQL("INSERT INTO uploads (path, filename, description, fromname, email, "
                                  "organization, startoffset, segmentsize, newsgroups, server, uploadgroup, "
                                  "stringencoding) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!q)
        return false;
    std::vector<NBUploadFile*> stored;
    bool ok = true;
    for (const auto& file : files) {
        if (!file)
            continue;
        const auto server = file->targetServer();
        const auto organization = file->organization();
        // bytesTotal() is stored in the segmentsize column, and an absent organization as NULL
        // rather than as an empty text. The chain stops at the first failed bind, so exec runs
        // only with all twelve values set.
        ok = q->bindString(file->path(), 0) && q->bindString(file->name(), 1) &&
             q->bindString(file->descriptionText(), 2) && q->bindString(file->from(), 3) &&
             q->bindString(file->email(), 4) &&
             q->bindString(organization ? std::optional<std::string_view>(*organization) : std::nullopt, 5) &&
             q->bindLongLong(file->startOffset(), 6) && q->bindLongLong(file->bytesTotal(), 7) &&
             q->bindString(joined(file->newsgroupNames()), 8) &&
             q->bindInt(server ? server->rowid() : 0, 9) && q->bindInt(groupid, 10) &&
             q->bindLongLong(static_cast<int64_t>(file->stringEncoding()), 11) && q->exec();
        if (!ok) {
            platform::log("addUploadFiles: bind error!");
            q->reset();
            break;
        }
        file->setRowid(static_cast<int32_t>(lastInsertRowid()));
        stored.push_back(file.get());
    }
    finalizeQuery(q);
    // If the third file fails, the first two have already been given row ids; they go back to 0 to
    // match the rollback that follows in the caller.
    if (!ok)
        for (NBUploadFile* file : stored)
            file->setRowid(0);
    return ok;
}

bool NBTransfersDatabase::updateUploadFile(const NBUploadFile& file) {
    // Kept prepared between calls like the download update, since only the number of bytes sent
    // changes while an upload runs.
    if (!m_uploadUpdateQuery)
        m_uploadUpdateQuery = queryWithSQL("UPDATE uploads SET bytessent = ? WHERE rowid = ?;");
    if (!m_uploadUpdateQuery)
        return false;
    SQLiteQuery& q = *m_uploadUpdateQuery;
    if (!q.bindLongLong(file.bytesTransferred(), 0) || !q.bindInt(file.rowid(), 1)) {
        platform::debugLogf("updateUploadFile: error in sqlite_bind");
        q.reset();
        return false;
    }
    return q.exec();
}

bool NBTransfersDatabase::deleteUploadFile(const NBUploadFile& file) {
    return execQueryWithFormat("DELETE FROM uploads WHERE rowid = %i;", file.rowid());
}

bool NBTransfersDatabase::deleteUploadFileGroup(const NBUploadFileGroup& group) {
    // The group's PAR set is closed before its row is deleted, so that it no longer appears among
    // the incomplete sets. The reader hook turns the set into its output path and file name, the
    // pair markParSetComplete searches by. The result returned is that of the group's own delete.
    if (auto set = group.parSet()) {
        ParSetKeyReader reader;
        {
            std::lock_guard lock(hooksMutex());
            reader = parSetKeyReader();
        }
        if (reader)
            if (auto key = reader(*set))
                markParSetComplete(key->first, key->second);
    }
    return execQueryWithFormat("DELETE FROM upload_groups WHERE rowid = %i;", group.rowid());
}

// ---------------------------------------------------------------- PAR 2.0 sets

bool NBTransfersDatabase::insertRunningParSet(ParSetRecord& set) {
    SQLiteQuery* q =
        queryWithSQL("INSERT INTO parsets (outputpath, slicesize, filename, redundancy, segmentsize) "
                     "VALUES (?, ?, ?, ?, ?);");
    bool ok = q && q->bindString(set.outputPath, 0) && q->bindInt(set.sliceSize, 1) &&
              q->bindString(set.filename, 2) && q->bindInt(set.redundancy, 3) &&
              q->bindInt(set.segmentSize, 4);
    if (!ok)
        platform::debugLogf("saveParSet: sqlite_bind error");
    ok = q && q->exec();
    finalizeQuery(q);
    if (!ok)
        return false;
    // Both the input paths and the uploads below refer to the set by this row id.
    set.rowid = static_cast<int32_t>(lastInsertRowid());
    SQLiteQuery* input = queryWithSQL("INSERT INTO parset_input_files (parset, path) VALUES (?, ?);");
    for (const auto& path : set.inputFiles) {
        if (!input || !input->bindInt(set.rowid, 0) || !input->bindString(path, 1))
            platform::debugLogf("saveParSet: sqlite_bind error");
        if (input)
            input->exec();
    }
    finalizeQuery(input);
    // Marks the uploads that belong to the set, in one transaction so that a long list is written
    // to disk once. An upload that has no row yet has id 0 and matches nothing.
    beginTransaction();
    for (const auto& upload : set.uploadFiles)
        if (upload)
            execQueryWithFormat("UPDATE uploads SET parrunning = %i WHERE rowid = %i;", set.rowid,
                                upload->rowid());
    endTransaction();
    // Only a map already loaded needs the new set; otherwise the first incompleteUploadPARSets()
    // reads it from the table.
    if (m_incompleteUploadPARSets)
        (*m_incompleteUploadPARSets)[set.rowid] = set;
    return true;
}

bool NBTransfersDatabase::markParSetComplete(const std::string& outputPath, const std::string& filename) {
    // Sets are found by output path and file name, not by row id, so every row with that pair
    // goes.
    SQLiteQuery* q = queryWithSQL("DELETE FROM parsets WHERE outputpath = ? AND filename = ?;");
    bool ok = q && q->bindString(outputPath, 0) && q->bindString(filename, 1);
    if (!ok)
        platform::debugLogf("markParSetComplete: sqlite_bind error");
    ok = ok && q->exec();
    finalizeQuery(q);
    // The loaded map is not read from the table again, so the set has to be taken out of it as
    // well or it would still be listed as incomplete.
    if (m_incompleteUploadPARSets)
        std::erase_if(*m_incompleteUploadPARSets, [&](const auto& entry) {
            return entry.second.outputPath == outputPath && entry.second.filename == filename;
        });
    return ok;
}

// Reads the sets at the first call and afterwards returns the same map by reference; the insert
// and complete methods keep it in step with the table. Changing the map directly writes nothing to
// the database.
std::map<int32_t, NBTransfersDatabase::ParSetRecord>& NBTransfersDatabase::incompleteUploadPARSets() {
    if (m_incompleteUploadPARSets)
        return *m_incompleteUploadPARSets;
    // Created before the queries run, so a failed query leaves an empty map that counts as loaded.
    m_incompleteUploadPARSets.emplace();
    SQLiteQuery* q =
        queryWithSQL("SELECT rowid, outputpath, slicesize, filename, redundancy, segmentsize FROM parsets");
    SQLiteQuery* inputs = queryWithSQL("SELECT path FROM parset_input_files WHERE parset = ?;");
    while (q && q->step() == SQLiteQuery::kRow) {
        // uploadFiles stays empty for sets read here; the link is kept only in the uploads table,
        // as parrunning.
        ParSetRecord set;
        set.rowid = q->columnIntValue(0);
        set.outputPath = q->columnStringValue(1).value_or("");
        set.sliceSize = q->columnIntValue(2);
        set.filename = q->columnStringValue(3).value_or("");
        set.redundancy = q->columnIntValue(4);
        set.segmentSize = q->columnIntValue(5);
        if (inputs && inputs->bindInt(set.rowid, 0)) {
            while (inputs->step() == SQLiteQuery::kRow)
                set.inputFiles.push_back(inputs->columnStringValue(0).value_or(""));
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next set's row id could not be bound without this.
            inputs->reset();
        }
        (*m_incompleteUploadPARSets)[set.rowid] = std::move(set);
    }
    finalizeQuery(q);
    finalizeQuery(inputs);
    return *m_incompleteUploadPARSets;
}

// ---------------------------------------------------------------- order and removal

bool NBTransfersDatabase::saveTransfersOrder(const ItemList& items) {
    beginTransaction();
    // A failed update does not stop the others: `ok` remembers it, and the transaction is still
    // ended with the positions that could be written.
    bool ok = true;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // One numbering runs across all four tables: a download group, an upload and a single
        // download in that order get positions 0, 1 and 2, each in its own table. Read back
        // together, they give the mixed order again.
        const int index = static_cast<int>(i);
        const char* fileTable = nullptr;
        if (std::dynamic_pointer_cast<NBDownloadFileGroup>(item)) {
            ok &= execQueryWithFormat("UPDATE download_groups SET position = %i WHERE rowid = %i;", index,
                                      item->rowid());
            fileTable = "downloads";
        } else if (std::dynamic_pointer_cast<NBDownloadFile>(item)) {
            ok &= execQueryWithFormat("UPDATE downloads SET position = %i WHERE rowid = %i;", index,
                                      item->rowid());
        } else if (std::dynamic_pointer_cast<NBUploadFileGroup>(item)) {
            ok &= execQueryWithFormat("UPDATE upload_groups SET position = %i WHERE rowid = %i;", index,
                                      item->rowid());
            fileTable = "uploads";
        } else if (std::dynamic_pointer_cast<NBUploadFile>(item)) {
            ok &= execQueryWithFormat("UPDATE uploads SET position = %i WHERE rowid = %i;", index,
                                      item->rowid());
        } else {
            platform::conditionFailed("Unexpected item type in list");
        }
        // Set only for groups. Their files are numbered from 0 again within each group, in the
        // order of listFiles(), which the user can rearrange, not of files().
        if (fileTable) {
            auto group = std::dynamic_pointer_cast<NBTransferGroup>(item);
            const auto files = group->listFiles();
            for (size_t j = 0; j < files.size(); ++j)
                ok &= execQueryWithFormat("UPDATE %s SET position = %i WHERE rowid = %i;", fileTable,
                                          static_cast<int>(j), files[j]->rowid());
        }
    }
    endTransaction();
    return ok;
}

bool NBTransfersDatabase::deleteItem(const std::shared_ptr<NBTransferObject>& item) {
    // A null item matches none of the cases and ends at the failed condition.
    if (auto group = std::dynamic_pointer_cast<NBDownloadFileGroup>(item))
        return deleteDownloadFileGroup(*group);
    if (auto file = std::dynamic_pointer_cast<NBDownloadFile>(item))
        return deleteDownloadFile(*file);
    if (auto group = std::dynamic_pointer_cast<NBUploadFileGroup>(item))
        return deleteUploadFileGroup(*group);
    if (auto file = std::dynamic_pointer_cast<NBUploadFile>(item))
        return deleteUploadFile(*file);
    // Has to stay after the concrete groups, which are also NBTransferGroups: taken first, it
    // would delete their files one by one and leave the group's own row behind. Other kinds of
    // group have no row here, so only their files are deleted.
    if (auto group = std::dynamic_pointer_cast<NBTransferGroup>(item)) {
        bool ok = true;
        for (const auto& file : group->files())
            ok &= deleteItem(file);
        return ok;
    }
    platform::conditionFailed("unexpected item type in delete list");
    return false;
}

bool NBTransfersDatabase::deleteTransferItems(const ItemList& items) {
    beginTransaction();
    // Unlike the inserts, this is not all or nothing: items that could be deleted stay deleted,
    // and false tells that at least one could not.
    bool ok = true;
    for (const auto& item : items)
        ok &= deleteItem(item);
    endTransaction();
    return ok;
}

bool NBTransfersDatabase::clearDownloads() {
    // The delete trigger fires for each download, so hqx_decoders is emptied without being named.
    // A failure stops the chain, and the statements after it are not run.
    return execQuery("DELETE FROM downloads;") && execQuery("DELETE FROM download_parts;") &&
           execQuery("DELETE FROM download_groups;");
}

bool NBTransfersDatabase::clearUploads() {
    // PAR sets are left alone; their rows go through markParSetComplete.
    return execQuery("DELETE FROM uploads;") && execQuery("DELETE FROM upload_groups;");
}
