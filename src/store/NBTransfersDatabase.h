// SPDX-License-Identifier: MIT
// The transfer queue kept across launches ("transfers.db" in the
// application-support folder): queued downloads with their articles and
// resume points, download groups, queued uploads and upload groups, the
// BinHex state of a BinHex download stopped midway, and the PAR 2.0 sets
// being created for uploads.
//
// Threads: each database() call opens a new connection; the transfers
// controller and every download or upload operation use their own, one
// thread at a time. Writers serialise through "BEGIN EXCLUSIVE;".
//
// Failures: batch stores (insertDownloadFiles, insertUploadFiles) are all or
// nothing: a value SQLite refuses rolls the whole batch back, clears the row
// ids it had handed out and answers false, so a half-stored queue is never
// committed. Other calls log and answer false. Nothing throws.
//
// PAR 2.0 creators and index files belong to the decoding library above this
// one: the creator's fields travel as ParSetRecord, and restored index files
// are made by the factory installed with setDownloadFileFactory().
#pragma once

#include "SQLiteDatabase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class NBDownloadFile;
class NBDownloadFileGroup;
class NBNewsgroup;
class NBTransferObject;
class NBUploadFile;
class NBUploadFileGroup;
class PAR2Creator;

class NBTransfersDatabase : public SQLiteDatabase {
public:
    static constexpr int kSchemaVersion = 20502;
    static constexpr const char* kFileName = "transfers.db";

    using ItemList = std::vector<std::shared_ptr<NBTransferObject>>;
    using NewsgroupMap = std::map<int32_t, std::shared_ptr<NBNewsgroup>>;

    // The stored form of a PAR 2.0 set being created for an upload.
    struct ParSetRecord {
        int32_t rowid = 0;
        std::string outputPath;
        int32_t sliceSize = 0;
        std::string filename;
        int32_t redundancy = 0;
        int32_t segmentSize = 0;
        std::vector<std::string> inputFiles;
        // On insert: the uploads the set belongs to. On restore: the uploads
        // whose rows point at the set (filled by transferList()).
        std::vector<std::shared_ptr<NBUploadFile>> uploadFiles;
    };

    // Makes the item of a restored download: an index file of a PAR 2.0 set
    // when isPar2 (the decoding library installs a factory making its
    // recovery-index item), else a plain download file.
    using DownloadFileFactory = std::function<std::shared_ptr<NBDownloadFile>(bool isPar2)>;
    static void setDownloadFileFactory(DownloadFileFactory factory);
    // Reads the output path and base file name of a creator, for
    // deleteUploadFileGroup(); installed by the decoding library.
    using ParSetKeyReader =
        std::function<std::optional<std::pair<std::string, std::string>>(const PAR2Creator&)>;
    static void setParSetKeyReader(ParSetKeyReader reader);
    // Whether start-up installed them (the engine's wiring check).
    static bool hasDownloadFileFactory();
    static bool hasParSetKeyReader();

    // A new connection to the application-support folder's file; nullptr when it cannot be opened.
    static std::unique_ptr<NBTransfersDatabase> database();
    static std::unique_ptr<NBTransfersDatabase> databaseAtPath(const std::string& path);
    ~NBTransfersDatabase() override;

    // Schema.
    void buildDatabase();
    void upgradeDatabase();
    int32_t schemaVersion();

    // Restoring: the newsgroups of the stored downloads are resolved by the caller first.
    void setNewsgroupsByRowid(NewsgroupMap newsgroups) { m_newsgroupsByRowid = std::move(newsgroups); }
    const NewsgroupMap& newsgroupsByRowid() const { return m_newsgroupsByRowid; }
    std::vector<int32_t> newsgroupRowids();
    // The stored queue in queue order; nullopt when nothing is stored.
    std::optional<ItemList> transferList();

    // Downloads.
    bool insertDownloadFiles(const ItemList& items);
    bool updateDownloadFile(const NBDownloadFile& file);
    bool deleteDownloadFile(const NBDownloadFile& file);
    bool deleteDownloadFileGroup(const NBDownloadFileGroup& group);
    bool saveBinHexDecoderState(std::span<const uint8_t> archive, const NBDownloadFile& file);
    std::optional<std::vector<uint8_t>> restoreBinHexDecoderForFile(const NBDownloadFile& file);

    // Uploads.
    bool insertUploadFiles(const std::vector<std::shared_ptr<NBUploadFile>>& files);
    bool insertUploadFileGroup(NBUploadFileGroup& group);
    bool insertUploadFiles(const std::vector<std::shared_ptr<NBUploadFile>>& files, int32_t groupid);
    bool updateUploadFile(const NBUploadFile& file);
    bool deleteUploadFile(const NBUploadFile& file);
    bool deleteUploadFileGroup(const NBUploadFileGroup& group);

    // PAR 2.0 sets of uploads.
    bool insertRunningParSet(ParSetRecord& set);
    bool markParSetComplete(const std::string& outputPath, const std::string& filename);
    // Every stored set by row id, read once per connection.
    std::map<int32_t, ParSetRecord>& incompleteUploadPARSets();

    // Order and removal.
    bool saveTransfersOrder(const ItemList& items);
    bool deleteTransferItems(const ItemList& items);
    bool clearDownloads();
    bool clearUploads();

protected:
    NBTransfersDatabase() = default;
    bool validateDatabase() override;
    void finishLoading() override;

private:
    void createDownloadsTable();
    void createBinHexTable();
    void createDownloadGroupsTable();
    void createDownloadPartsTable();
    void createUploadsTable();
    void createUploadGroupsTable();
    void createPARTables();

    bool insertDownloadFileGroup(NBDownloadFileGroup& group, std::vector<NBTransferObject*>& stored);
    bool insertDownloadFile(NBDownloadFile& file, std::vector<NBTransferObject*>& stored);
    bool insertUploadFilesInTransaction(const std::vector<std::shared_ptr<NBUploadFile>>& files,
                                        int32_t groupid);
    bool deleteItem(const std::shared_ptr<NBTransferObject>& item);
    bool rollback();
    static std::shared_ptr<NBDownloadFile> makeDownloadFile(bool isPar2);
    std::shared_ptr<NBDownloadFile> downloadFromRow(SQLiteQuery& row, bool withPosition);
    std::shared_ptr<NBUploadFile> uploadFromRow(SQLiteQuery& row);

    NewsgroupMap m_newsgroupsByRowid;
    std::optional<std::map<int32_t, ParSetRecord>> m_incompleteUploadPARSets;
    SQLiteQuery* m_downloadInsertQuery = nullptr;
    SQLiteQuery* m_downloadGroupInsertQuery = nullptr;
    SQLiteQuery* m_downloadPartInsertQuery = nullptr;
    SQLiteQuery* m_downloadUpdate = nullptr;
    SQLiteQuery* m_uploadUpdateQuery = nullptr;
    SQLiteQuery* m_partsQuery = nullptr;
};
