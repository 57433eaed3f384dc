// SPDX-License-Identifier: MIT
// One connection to a newsgroup's header database: posters, messages grouped
// into threads, multipart files and file groups, cross-posts, read-state
// queues and article ranges. Owns the schema (version, step-by-step upgrade,
// rebuild of files it cannot use), the identity caches that hand out one
// identifier per row, and the writing of posters, messages and threads.
//
// Threads: one thread at a time uses an object, its caches and the objects it
// pairs (SQLiteDatabase's rule); only cancel() may come from elsewhere.
// Several connections to one file may be open at once; writers serialise
// through "BEGIN EXCLUSIVE;".
//
// Failures: opening answers nullptr; the write batches log and skip the rows
// they cannot store and commit the rest; nothing throws.
#pragma once

#include "FirstRowByBytes.h"
#include "HashSet64.h"
#include "NBDatabaseObjectID.h"
#include "NBFile.h"
#include "NBFilePart.h"
#include "NBItemListConstants.h"
#include "NBRootSubjectIndex.h"
#include "NBRowMap.h"
#include "NBStoredMessageIDs.h"
#include "NBStoredThreads.h"
#include "SQLiteDatabase.h"
#include "StringEncoding.h"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

class NBNewsgroup;
class NBPoster;
class NBMessage;
class NBFileGroup;
class NBDatabaseObject;
class NBIndexRangeSet;
class NBListItem;
class NBNewsgroupDatabase;
class NBRuleSet;
class NBMessageThread;
class SQLiteQuery;

class NBMessageDatabase : public SQLiteDatabase {
public:
    static constexpr int kSchemaVersion = 20600;

    using IDMap = std::unordered_map<uint32_t, NBRef<NBDatabaseObjectID>>;

    // The file of a newsgroup: "<supportFolder>/<server address>/<name>.db".
    // Both names become one path component each ("/" written as ":"), so a
    // name from a server cannot leave the folder.
    static std::string pathForNewsgroup(const std::string& supportFolder, const std::string& serverAddress,
                                        const std::string& newsgroupName);
    // Opens (creating the server folder when missing) the header database of
    // the newsgroup. When the file had to be built anew, the loaded ranges the
    // newsgroup still claims are reset, so that its headers load again.
    static std::unique_ptr<NBMessageDatabase> databaseForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                                                   const std::string& supportFolder,
                                                                   const std::string& serverAddress);
    // The same in the application-support folder, named by the group's server.
    static std::unique_ptr<NBMessageDatabase> databaseForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup);
    // Opens the file at path for the newsgroup; nullptr when it cannot be
    // opened. With resetLoadedRanges, a file built anew also clears the
    // group's loaded ranges and count here and in the application database.
    static std::unique_ptr<NBMessageDatabase> databaseAtPath(const std::string& path,
                                                             std::shared_ptr<NBNewsgroup> newsgroup,
                                                             bool resetLoadedRanges = true);

    ~NBMessageDatabase() override;

    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    // Forgets the kept statements, closes, and empties the file when
    // deleteOnClose is set (the next open rebuilds it), unless another
    // connection of this process has it open or stored into it since.
    bool close();
    bool deleteOnClose() const { return m_deleteOnClose; }
    void setDeleteOnClose(bool value);
    bool hasReadMessages() const { return m_hasReadMessages; }
    // True when this open built the file anew (missing, unusable or newer).
    bool wasBuilt() const { return m_wasBuilt; }
    double expirationTime() const { return m_expirationTime; }
    uint32_t lastLoadedMessageid() const { return m_lastLoadedMessageid; }
    uint32_t lastLoadedFileid() const { return m_lastLoadedFileid; }

    // Schema, one operation per table group (tables, indexes, triggers).
    void buildDatabase();
    void upgradeDatabase();
    void buildPostersTable();
    void buildMessagesTable();
    void buildMessageCrosspostsTable();
    void buildThreadsTable();
    void buildFilesTable();
    void buildIncompleteFilesTable();
    void buildFilePartsTable();
    void buildFileCrosspostsTable();
    void buildFileGroupsTable();
    void buildFileCacheTable();
    void buildMissingIndexesTable();
    void buildReadCrosspostsTables();
    void buildLoadedRangesTable();
    void buildCachedRangesTable();

    // Identity: one identifier per kind and row while the connection is open.
    void clearCache();
    NBRef<NBDatabaseObjectID> posterIDForRowid(uint32_t rowid);
    NBRef<NBDatabaseObjectID> messageIDForRowid(uint32_t rowid);
    NBRef<NBDatabaseObjectID> threadIDForRowid(uint32_t rowid);
    NBRef<NBDatabaseObjectID> fileIDForRowid(uint32_t rowid);
    NBRef<NBDatabaseObjectID> fileGroupIDForRowid(uint32_t rowid);
    NBRef<NBDatabaseObjectID> objectIDForType(int32_t type, uint32_t rowid);

    // One read transaction around several loads of a frame, so that they
    // take the file's lock once; calls do not nest. Harmless without reads.
    void beginReading();
    void endReading();

    // Pairs every identifier whose row exists with a filled model object.
    void loadItemIDs(const std::vector<NBRef<NBDatabaseObjectID>>& ids);
    // Also fills the threads' roots that are not loaded yet.
    void loadThreadIds(const IDMap& threads, IDMap& unloadedPosters);
    void loadMessageIds(const IDMap& messages, IDMap& unloadedPosters);
    void loadFileIds(const IDMap& files, IDMap& unloadedPosters);
    void loadFileGroupIds(const IDMap& groups, IDMap& unloadedPosters);
    void loadPosterIds(const IDMap& posters);
    // The poster for a From text: stored, or new with row id 0. A caller
    // that knows no stored poster has this full name passes mayBeStored
    // false: the file is not asked, so another thread may be writing through
    // this connection meanwhile.
    NBRef<NBPoster> posterNamed(const std::string& fullName, bool mayBeStored = true);

    // Writing one load: insertPosters and insertMessages per batch, then
    // threadLoadedMessages once. A poster whose entry in mayBeStored is true
    // was made by posterNamed without asking the file: it takes the stored
    // row of its full name when there is one, inside the batch's
    // transaction, and is inserted otherwise.
    void insertPosters(const std::vector<NBRef<NBPoster>>& posters,
                       const std::vector<bool>& mayBeStored = {});
    void insertPoster(NBPoster& poster);
    bool takeStoredPosterRow(NBPoster& poster);
    void insertMessages(const std::vector<NBRef<NBMessage>>& messages);
    // Room for a load's remembered rows and identifiers up front, so that the
    // batches do not grow them; meant for a thread that would wait anyway.
    void reserveForMessages(size_t count);
    void insertMessage(const NBRef<NBMessage>& message, std::vector<NBRef<NBMessage>>& readList);
    NBRef<NBDatabaseObjectID> findMessageParent(NBMessage& message);
    uint32_t createThreadForMessage(uint32_t messageRowid);
    uint32_t createThreadForFile(uint32_t fileRowid);
    void threadLoadedMessages();
    void threadMessage(NBMessage& message);
    // After a load: stored replies whose root the load brought join its thread.
    void adoptEarlierReplies();
    size_t unthreadedMessageCount() const { return m_unthreadedMessages.size(); }
    // The threading pass answers References and subjects from the rows this
    // connection stored (the default); off, it asks the database for each,
    // with the same result: tests compare the two.
    void setThreadingFromStoredRows(bool enabled) { m_threadingFromStoredRows = enabled; }
    // The batches count messages into their threads themselves with triggers
    // off (the default); off, the triggers count them: tests compare the two.
    void setCountingByHand(bool enabled) { m_countingByHand = enabled; }
    // Counting by hand, the threading pass sums each thread's counts over
    // its transaction and writes them once, as the batches do (the default);
    // off, it writes them message by message: tests compare the two.
    void setSummingCountsInPass(bool enabled) { m_collectingInPass = enabled; }
    // The batches answer References from the rows this connection stored
    // when those are all the file holds (the default); off, they ask the
    // database for each, with the same result: tests compare the two.
    void setStoringFromLoadedRows(bool enabled) { m_storingFromLoadedRows = enabled; }
    // A message whose very next one in the batch replies to it as an object
    // is stored in the thread that reply makes for it (the default); off, it
    // is stored without and moved into it by the reply: tests compare the two.
    void setMakingThreadsAhead(bool enabled) { m_makingThreadsAhead = enabled; }
    // Message rows of a batch gathered and written kMessageRowsPerInsert at
    // a time by one statement, whose cursors stay on the last pages of the
    // table and its indexes from row to row: one INSERT per row searched
    // every index from its root. Each row gets the row id SQLite gives it,
    // the one after the table's last, known before it is written; any other
    // statement that reads or changes messages or ends the transaction
    // writes the gathered rows first (flushMessageRows). Off, each row is
    // written at once, with the same rows stored: tests compare the two.
    void setStoringRowsTogether(bool enabled) { m_storingRowsTogether = enabled; }
    // The threading pass passes over the References of a message when none
    // names a row the load remembers (the default); off, it resolves them one
    // by one to the same nothing: tests compare the two.
    void setPassingOverUnknownReferences(bool enabled) { m_passingOverUnknownReferences = enabled; }
    // A message whose References named no remembered row when it was stored
    // is passed over by the threading pass without looking again, unless a
    // row stored since carries one of them (the default); off, the pass
    // looks again: tests compare the two.
    void setSettlingReferencesWhenStored(bool enabled) { m_settlingReferencesWhenStored = enabled; }
    // How many queued messages the passes of this connection passed over so.
    size_t referencesPassedOverAsStored() const { return m_referencesPassedOverAsStored; }
    // Whether this connection took over the index of root subjects the
    // previous connection of the file left, instead of reading every root.
    bool tookOverRootSubjects() const { return m_rootsTakenOver; }
    // A reference to a stored message finds the message's row through the
    // Message-ID index and its thread in the map of stored threads, kept from
    // one load's connection to the next (the default); off, it reads the
    // thread from the row, with the same result: tests compare the two.
    void setThreadsFromMemory(bool enabled) { m_threadsFromMemory = enabled; }
    // Whether this connection took over the map of stored threads the
    // previous connection of the file left, and how many parents' threads
    // the map answered.
    bool tookOverStoredThreads() const { return m_storedThreadsTakenOver; }
    uint64_t threadsAnsweredFromMemory() const { return m_threadsAnsweredFromMemory; }
    // How many messages moved into another thread without a look at their
    // rows, their values being held beside their threads.
    uint64_t rowsAnsweredFromMemory() const { return m_rowsAnsweredFromMemory; }
    // A reference finds its message's row in the map of every Message-ID
    // the file holds, kept from one load's connection to the next, when the
    // map covers the file (the default); off, it asks the Message-ID index,
    // with the same result: tests compare the two.
    void setMessageIDsFromMemory(bool enabled) { m_messageIDsFromMemory = enabled; }
    // Whether this connection took over the map of Message-IDs the previous
    // connection of the file left, and how many references the map answered.
    bool tookOverStoredMessageIDs() const { return m_storedIDsTakenOver; }
    uint64_t messageIDsAnsweredFromMemory() const { return m_messageIDsAnsweredFromMemory; }
    // Stores files of the load; provided by the file storing of this class
    // when present (a message's reference to an unstored file needs it).
    void setFileStorer(std::function<void(const std::vector<NBRef<NBFile>>&)> storer) {
        m_fileStorer = std::move(storer);
    }

    // Multipart files and file groups of a load. Each batch runs in one
    // exclusive transaction; a row that cannot be stored is logged and skipped.
    void insertAndUpdateFiles(const std::vector<NBRef<NBFile>>& files);
    // The same for files a running load made and may store several times as
    // their parts arrive, each with what the load took of it when it handed
    // the batch on (NBFile::takeUnwrittenParts): a file stored before gets
    // only those parts (a part that came again updates its row) and that
    // size and state; its other columns are those it was first stored with.
    using LoadedFile = std::pair<NBRef<NBFile>, NBFile::PartsToWrite>;
    void insertAndUpdateLoadedFiles(std::vector<LoadedFile>& files);
    // Stores the file's row and the parts it has not written yet.
    void insertFile(NBFile& file);
    void insertPart(const NBFilePart& part, uint32_t fileRowid);
    // Stores the pending parts, in order: a whole run of kFilePartsPerInsert
    // through one statement; when `all`, what is left one by one.
    void storePendingParts(bool all);
    static constexpr size_t kFilePartsPerInsert = 32;
    // New parts are stored without their hash and the first parts' hashes
    // written once the call's parts are in (the default), so that the hash
    // index takes its NULLs in row order instead of in front of every hash;
    // off, each part row is written whole: tests compare the two.
    void setHashingFirstPartsAfterward(bool enabled) { m_hashingFirstPartsAfterward = enabled; }
    // Merges the parts of a stored file that a later load brought.
    void updateIncompleteFile(NBFile& file);
    // The stored incomplete file of that name and part count with its parts, or null.
    NBRef<NBFile> incompleteFileNamed(const std::string& name, int32_t partCount);
    void insertFileGroups(const std::vector<NBRef<NBFileGroup>>& groups);
    void insertFileGroup(NBFileGroup& group);
    // Recomputes the totals of the stored groups holding these files.
    void updateGroupsForFiles(const std::vector<NBRef<NBFile>>& files);
    // A description post's file: another stored file of the name its first
    // reference carries becomes its parent, also in its stored row.
    bool findFileParentForMessage(NBMessage& message);
    void clearParentFileInMessages(const std::vector<NBRef<NBMessage>>& messages);
    void updateFile(const NBFile& file);
    void updateFileGroupColor(const NBFileGroup& group);
    void setFileGroupIDDownloaded(const NBDatabaseObjectID& groupid, bool downloaded);
    // Fills the parts list of a stored file once (a slot per announced part).
    void loadFileParts(NBFile& file);

    // Contents of threads and file groups, saved paths, and removing files.
    // A thread's messages: root first, replies depth first; replies of a
    // hidden message hang under its nearest shown ancestor.
    void loadMessagesInThread(NBMessageThread& thread, bool showRead, bool includeRoot);
    // The same for many threads of this database in one query.
    void loadMessagesInThreads(const std::vector<NBMessageThread*>& threads, bool showRead, bool includeRoot);
    // loadItemIDs with each thread read together with its messages in one
    // query: a thread that had none gets them as loadMessagesInThreads gives
    // them (and is added to `loaded`); the posters of both are read at once.
    void loadItemIDsWithThreadMessages(const std::vector<NBRef<NBDatabaseObjectID>>& ids, bool showRead,
                                       bool includeRoot, std::vector<NBRef<NBMessageThread>>& loaded);
    static void addMessageChildren(const NBMessage& message, std::vector<NBRef<NBMessage>>& list);
    void loadFileGroupContents(NBFileGroup& group, bool showMessages, bool showRead, bool showIncompleteFiles,
                               const std::vector<NBSortDescriptor>& sortDescriptors,
                               const NBItemFilter* filter);
    // The same for many groups of this database in two queries.
    void loadFileGroupsContents(const std::vector<NBFileGroup*>& groups, bool showMessages, bool showRead,
                                bool showIncompleteFiles,
                                const std::vector<NBSortDescriptor>& sortDescriptors,
                                const NBItemFilter* filter);
    std::optional<std::vector<NBRef<NBDatabaseObjectID>>>
    fileidsInGroups(const std::vector<NBRef<NBDatabaseObjectID>>& groups, bool showIncompleteFiles,
                    const NBItemFilter* filter);
    // Full path of the saved file (relative ones are inside the cache folder).
    std::optional<std::string> pathForDownloadedFileRowid(uint32_t rowid);
    std::optional<std::string> pathForDownloadedFile(const NBDatabaseObjectID& file) {
        return pathForDownloadedFileRowid(file.rowid());
    }
    void removePathForDownloadedFile(const NBDatabaseObjectID& file);
    void setFileIDDownloaded(const NBDatabaseObjectID& file, const std::string& path);
    void deleteFiles(const std::vector<NBRef<NBFile>>& files);

    // Read state and cross-posts. Identifiers name rows of this database.
    void setMessagesRead(const std::vector<NBRef<NBDatabaseObjectID>>& messages, bool read);
    void setMessageReplied(const NBDatabaseObjectID& message);
    // Other newsgroup's row id -> article numbers there; nothing when none.
    std::optional<std::map<int32_t, std::vector<int64_t>>>
    crosspostsForMessages(const std::vector<NBRef<NBDatabaseObjectID>>& messages);
    // Queues read or unread for articles of this newsgroup read elsewhere;
    // applied when the database next opens or the article is stored.
    void markCrosspostIndexes(const std::vector<int64_t>& indexes, bool read);
    void loadMessageCrossposts(const std::vector<NBRef<NBListItem>>& items, NBNewsgroupDatabase& newsgroups);
    void loadFileCrossposts(const std::vector<NBRef<NBListItem>>& items, NBNewsgroupDatabase& newsgroups);
    // Ancestors' Message-IDs, nearest first; a parent cycle ends the chain.
    void loadMessageReferences(const std::vector<NBRef<NBListItem>>& items);
    void updateItem(const NBDatabaseObject& item);
    void updateMessage(const NBMessage& message);
    // Article number -> Message-ID of the messages not marked deleted; nothing for an empty set.
    std::optional<std::map<int64_t, std::string>> messageIDsInRanges(const NBIndexRangeSet& ranges);
    std::optional<std::string> messageIDForObjectID(const NBDatabaseObjectID& message);

    // Saved files, expiry, deletion in two stages, ignoring a poster, colours
    // and rules.
    void addFileToCacheWithObjectID(const NBDatabaseObjectID& file, const std::optional<std::string>& path);
    void clearFileFromCache(const std::string& path);
    // Also notes the highest stored row ids, whose rows stay shown.
    void setExpirationTime(double time);
    // The expiry time for a count of days before now; 0 (nothing expires)
    // for a count of 0 or less, and never a time after now.
    static double expirationTimeForDays(int64_t days, double now);
    void deleteExpiredData();
    void markItemsForDeletion(const std::vector<NBRef<NBDatabaseObjectID>>& ids) { setDeleteFlag(true, ids); }
    void unmarkItemsForDeletion(const std::vector<NBRef<NBDatabaseObjectID>>& ids) {
        setDeleteFlag(false, ids);
    }
    void setDeleteFlag(bool flag, const std::vector<NBRef<NBDatabaseObjectID>>& ids);
    // Removes marked items with their cached articles and the saved files
    // inside the cache folder.
    void deleteMarkedItems();
    // Removes every post of the poster, found here by name and address.
    void ignoreItemPoster(const NBPoster& poster);
    void setColor(uint32_t color, const std::vector<NBRef<NBListItem>>& items);
    // True when some rule acted on some item; killed items and files to
    // download are appended for the caller.
    bool applyRules(const NBRuleSet& rules, const std::vector<NBRef<NBListItem>>& list,
                    platform::StringEncoding encoding, std::vector<NBRef<NBListItem>>& filesToDownload,
                    std::vector<NBRef<NBListItem>>& killedItems);
    // Where purges look for saved files and cached articles; the application's
    // cache folder when unset.
    void setCacheFolder(std::string folder) { m_cacheFolder = std::move(folder); }

    // Article ranges.
    void fetchLoadedRanges();
    void updateLoadedRanges();
    void fetchCachedRanges();
    void updateCachedRanges();
    void fetchLastLoadedRowids();
    struct MissingRange {
        int64_t location = 0;
        int64_t length = 0;
        double checkDate = 0; // seconds since 1970
    };
    void insertMissingIndexRanges(const std::vector<MissingRange>& gaps);

    // The subject order of the "SubjectCompare" collation.
    static int compareSubjects(const char* a, int lengthA, const char* b, int lengthB);
    // 32-bit hash of a Message-ID, stored for the first part of every file.
    static int32_t messageidHash(std::string_view messageid);

protected:
    NBMessageDatabase() = default;
    bool validateDatabase() override;
    void finishLoading() override;
    void fileWasReplaced() override;
    void transactionBegun() override;

private:
    friend struct NBMessageDatabaseBatch;
    class ThreadAssembler;
    bool run(const char* sql);
    void forgetKeptQueries();
    // Fills a message from the query's columns idx, subject, poster, postdate,
    // messageid, parent, thread, size, read, color, replied from `first` on.
    void fillMessage(const SQLiteQuery& q, int first, NBMessage& m);
    // Sorts item identifiers by kind.
    static void splitItemIDs(const std::vector<NBRef<NBDatabaseObjectID>>& ids, IDMap& threads,
                             IDMap& messages, IDMap& files, IDMap& groups);
    // Fills a thread from a row of thread columns (rowid, unread, count, size,
    // postdate, color) followed by its root's rowid and fillMessage's columns;
    // a root not loaded yet is filled too.
    void fillThreadFromRootRow(const SQLiteQuery& q, const NBRef<NBDatabaseObjectID>& id,
                               IDMap& unloadedPosters);
    // What loadItemIDs loads once the threads are: messages, the threads'
    // posters, files and file groups.
    void loadItemsBesideThreads(const IDMap& threads, const IDMap& messages, const IDMap& files,
                                const IDMap& groups, IDMap& unloadedPosters);
    // Reads run again and again with other row ids: kept prepared, keyed by
    // their text, with the ids bound to a few sizes of "?" lists.
    SQLiteQuery* readQuery(const std::string& sql);
    // A kept statement of head + "?" list + tail with rowids[0..count) bound
    // (count at most kMaxSlots, the rest of the list bound to NULL); the
    // caller steps it and resets it.
    SQLiteQuery* rowidQuery(const std::string& head, const std::string& tail, const uint32_t* rowids,
                            size_t count);
    // The same for a text that holds its list of `slots` "?" already.
    SQLiteQuery* boundRowidQuery(const std::string& sql, size_t slots, const uint32_t* rowids, size_t count);
    void forEachRowOfBatch(const std::string& head, const std::string& tail, const IDMap& batch,
                           const char* what,
                           const std::function<void(SQLiteQuery&, const NBRef<NBDatabaseObjectID>&)>& fill);
    // Steps the kept statement sqlForSlots(slots) makes for each slice of
    // rowids (kSQLMaxSlots at most), handing every row to row; stops at a
    // statement that cannot be made or bound, or when cancelled. A step
    // error is logged as "<what>: query step error (<code>)", or as
    // "step error: <code>" without what.
    void forEachRowOfSlices(const std::vector<uint32_t>& rowids,
                            const std::function<std::string(size_t slots)>& sqlForSlots, const char* what,
                            const std::function<void(SQLiteQuery&)>& row);
    std::unordered_map<std::string, SQLiteQuery*> m_readQueries;
    bool m_reading = false;
    SQLiteQuery* keptQuery(SQLiteQuery*& field, const char* sql);
    // The poster row an item is stored with. An item whose poster has no row
    // yet (handed over before its poster's batch, or made without asking the
    // file) gets the stored row of the poster's full name, or a new one.
    uint32_t posterRowFor(const NBListItem& item);
    static constexpr const char* kPosterInsertSQL =
        "INSERT INTO posters (fullname, name, email) VALUES (?, ?, ?);";
    // One identifier per row of a kind, held while this connection is open.
    using IDCache = NBRowMap<NBRef<NBDatabaseObjectID>>;
    NBRef<NBDatabaseObjectID> cachedID(IDCache& cache, int32_t type, uint32_t rowid);
    void trimCache(IDCache& cache);
    static constexpr size_t kMinCacheTrimSize = 65536;
    size_t m_cacheTrimSize = kMinCacheTrimSize;
    void finalizeBatchQueries();
    bool prepareBatchQuery(SQLiteQuery*& field, const char* sql);

    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::vector<NBRef<NBMessage>> m_unthreadedMessages;
    // Beside each queued message: whether its References named no remembered
    // row when it was stored, and where their hashes are kept.
    struct SettledReferences {
        bool settled = false;
        uint32_t rowid = 0;
        uint64_t rows = 0; // LoadedRows::serial they were checked against
        uint32_t begin = 0, end = 0;
    };
    std::vector<SettledReferences> m_unthreadedReferences;
    // The first row and the lowest article number stored since the last threading pass.
    uint32_t m_loadFirstRow = 0;
    int64_t m_loadLowestIndex = std::numeric_limits<int64_t>::max();

    // The rows this connection stored since the last threading pass, so that
    // the pass answers a reference that found nothing when its message was
    // stored from memory: only rows stored since can carry it. Trusted only
    // while no row of messages, files or file_parts was deleted or re-keyed
    // and no other connection wrote the file (its data version is unchanged).
    // Message-ID bytes with their hash (FirstRowByBytes::hashOf) taken once,
    // to look them up in more than one table.
    struct HashedBytes {
        std::string_view bytes;
        size_t hash = 0;
    };
    struct BytesHash {
        using is_transparent = void;
        size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
        size_t operator()(const HashedBytes& bytes) const { return bytes.hash; }
    };
    struct BytesEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a == b; }
        bool operator()(const HashedBytes& a, std::string_view b) const { return a.bytes == b; }
        bool operator()(std::string_view a, const HashedBytes& b) const { return a == b.bytes; }
    };
    struct LoadedRows {
        // Message-ID -> first row. The keys' bytes are kept in large blocks:
        // a string of its own per row cost an allocation to store and a free
        // at the end of every load.
        util::FirstRowByBytes messageRows;
        // A thread as the database holds it for a row, with the number of
        // thread moves done when it was written.
        struct Thread {
            uint32_t thread = 0;
            uint32_t moves = 0;
        };
        NBRowMap<Thread> messageThreads; // row -> thread
        std::unordered_map<std::string, uint32_t, BytesHash, BytesEqual>
            fileRows;                   // first part's Message-ID -> file row
        NBRowMap<uint32_t> fileThreads; // file row -> thread
        // Threads emptied into another one: from -> (to, number of the move).
        // A row written before that move with `from` is in `to` now, as the
        // UPDATE of the move made it, without rewriting every remembered row.
        NBRowMap<Thread> movedThreads;
        uint32_t moves = 0;
        bool trusted = true;
        // The hashes of the References that queued messages found nowhere
        // among these rows (settledHashes, by message; awaited, as a set),
        // and those of them that a Message-ID stored since has.
        std::vector<uint64_t> settledHashes;
        util::HashSet64 awaited;
        // One bit per range of hashes holding an awaited one: nearly every
        // Message-ID remembered is in no such range, and spares the set a
        // look-up that misses the processor's caches.
        std::vector<uint64_t> awaitedRanges;
        util::HashSet64 arrived;
        uint64_t serial = 0; // tells these rows from those before and after
        // The file held no message and no file part when these were started:
        // a Message-ID they do not know is nowhere in the file.
        bool wholeFile = false;
        int64_t dataVersion = 0;
    };
    LoadedRows m_loadedRows;
    // The rows of the last pass, freed with this object: a load's hundreds
    // of thousands of entries cost the end of the load tens of milliseconds
    // to free, and a load's object is freed on a thread of its own.
    LoadedRows m_retiredRows;
    bool m_threadingFromLoadedRows = false; // inside the threading pass, rows trusted
    bool m_passingOverUnknownReferences = true;
    // Whether every reference of the message is a Message-ID that names no
    // row the load remembers (other than the message's own).
    // With `hashes`, their hashes are added to it as they are looked at.
    bool referencesNameNoLoadedRow(const NBMessage& message, uint32_t ownRowid,
                                   std::vector<uint64_t>* hashes = nullptr) const;
    bool m_settlingReferencesWhenStored = true;
    uint64_t m_loadedRowsSerial = 0;
    size_t m_referencesPassedOverAsStored = 0;
    // referencesNameNoLoadedRow as the message is queued, its hashes kept;
    // `hasReferences` as read for its row.
    SettledReferences settleReferences(const NBMessage& message, uint32_t rowid, bool hasReferences);
    // Whether referencesNameNoLoadedRow would still say so for the message.
    bool referencesStillSettled(const SettledReferences& settled, uint32_t rowid) const;
    // A Message-ID newly remembered for a message or a file's first part.
    void noteRememberedID(std::string_view bytes);
    // The same with the hash of the bytes taken already (FirstRowByBytes::hashOf).
    void noteRememberedHash(uint64_t hash);
    // threadMessage with what the message's References named when stored.
    void threadMessage(NBMessage& message, const SettledReferences& settled);
    bool m_storingFromLoadedRows = true;
    bool m_makingThreadsAhead = true;
    // The message of the batch whose next one names it as its parent.
    const NBMessage* m_repliedToNext = nullptr;
    static constexpr size_t kMessageRowsPerInsert = 32;
    struct GatheredRow {
        int64_t index = 0;
        std::string subject;
        uint32_t poster = 0;
        double date = 0;
        std::string messageid;
        uint32_t parent = 0, fileparent = 0, thread = 0;
        int64_t size = 0;
        bool read = false;
        uint32_t color = 0;
        // What the map of stored threads learns once the row is written:
        // nothing (0), the thread (1), the thread and these values (2).
        int note = 0;
        NBStoredThreads::Values values;
    };
    std::vector<GatheredRow> m_gatheredRows; // room kept: [0, m_gatheredCount) are waiting
    size_t m_gatheredCount = 0;
    bool m_storingRowsTogether = true;
    bool m_gatheringRows = false; // inside insertMessages, with its statements prepared
    int64_t m_nextMessageRow = 0; // the row id the next gathered row gets (0: to be read)
    SQLiteQuery* m_messageRowsInsert = nullptr;
    // The row the message will have, its values kept in a gathered row
    // (bound later); 0 when it cannot be known.
    uint32_t gatherMessageRow(GatheredRow*& row);
    bool bindGatheredRow(SQLiteQuery& q, const GatheredRow& row, int first);
    // Writes the gathered rows; false (rows forgotten) on an error.
    bool flushMessageRows();
    // The same when a gathered row is `row` or one before it (a statement
    // on that row is about to run), or has that Message-ID (a look-up of it
    // is): statements on other rows come out the same either way.
    void flushMessageRowsFrom(uint32_t row);
    void flushMessageRowsNamed(std::string_view messageid);
    static std::string messageRowsInsertSQL(size_t rows);
    bool m_storingFromWholeFile = false; // inside a batch, the rows are the whole file
    // Set while the writes of messages and parts are ones the remembered rows
    // follow; a row stored any other way ends `wholeFile`.
    int m_rememberedWrites = 0;
    class RememberedWrites {
    public:
        explicit RememberedWrites(NBMessageDatabase& db) : m_db(db) { ++m_db.m_rememberedWrites; }
        ~RememberedWrites() { --m_db.m_rememberedWrites; }
        RememberedWrites(const RememberedWrites&) = delete;
        RememberedWrites& operator=(const RememberedWrites&) = delete;

    private:
        NBMessageDatabase& m_db;
    };
    // Whether the remembered rows still answer for the whole file; asks for
    // the data version, so once per transaction.
    bool loadedRowsAreWholeFile();

    // The root messages of the file by subject, for the "re:" matching of the
    // threading pass: taken over from the connection of the previous load
    // when the file is as that one left it, kept up to date with the rows
    // this connection stores and threads, and left for the next one at close.
    // Trusted only while every change to messages was one of those and no
    // other connection wrote the file (its data version is unchanged).
    std::unique_ptr<NBRootSubjectIndex> m_roots;
    bool m_rootsTrusted = false;
    bool m_rootsTaken = false;     // the registry was asked once
    bool m_rootsTakenOver = false; // and answered
    bool m_rootsTracking = false;  // inside the storing and threading that keep the index
    bool m_rootsAnswering = false; // the threading pass answers subjects from the index
    int64_t m_rootsDataVersion = 0;
    std::string rootRegistryPath() const;
    // Read while this connection holds a lock on the file; nothing in WAL
    // mode, whose commits leave the header's change counter alone.
    std::optional<NBRootSubjectIndex::FileState> rootFileState();
    // The file's state, read under a lock, when no other connection has
    // written since this one's data version was the one given; else nothing.
    std::optional<NBRootSubjectIndex::FileState> fileStateUnchangedSince(int64_t version);
    void takeRootIndex();
    // Reads every root of the file into a new index; false when some row
    // holds a value the index cannot order as SQLite would.
    bool buildRootIndex();
    void keepRootIndex();
    // The roots whose subject a queued "re:" message can match, copied into
    // the temporary table subject_list.
    void snapshotRootSubjects(const std::vector<NBRef<NBMessage>>& pending);
    // The latest root posted before the message with the subject `rest`, as
    // the subject match over a snapshot of the roots answers it, or 0.
    uint32_t latestRootBefore(std::string_view rest, int postdateType, long double postdate,
                              uint32_t& thread);
    // The thread of each message row as far as known (see NBStoredThreads):
    // taken at this connection's first write when the file is as the
    // previous connection left it, else begun empty; emptied when another
    // connection writes (its data version moves) or a transaction rolls back.
    std::unique_ptr<NBStoredThreads> m_storedThreads;
    bool m_threadsFromMemory = true;
    bool m_storedThreadsTaken = false;
    bool m_storedThreadsTakenOver = false;
    int64_t m_storedThreadsDataVersion = 0;
    uint64_t m_threadsAnsweredFromMemory = 0;
    uint64_t m_rowsAnsweredFromMemory = 0;
    // Every Message-ID of the file's message rows (see NBStoredMessageIDs):
    // taken at this connection's first write when the file is as the
    // previous connection left it, begun empty on a file without messages,
    // else none; dropped at any change it does not follow.
    std::unique_ptr<NBStoredMessageIDs> m_storedIDs;
    bool m_messageIDsFromMemory = true;
    bool m_storedIDsTaken = false;
    bool m_storedIDsTakenOver = false;
    int64_t m_storedIDsDataVersion = 0;
    uint64_t m_messageIDsAnsweredFromMemory = 0;
    void takeStoredMessageIDs();
    // At the start of each transaction that stores or threads.
    void checkStoredMessageIDs();
    void keepStoredMessageIDs();
    // The message row a reference names, as the Message-ID index would
    // answer it (0: none other than the message's own); false when the map
    // cannot answer and the index is asked.
    bool storedMessageRow(const std::string& bytes, uint32_t ownRowid, uint32_t& row);
    // Inside an UPDATE that moves every row of one thread into this one.
    uint32_t m_movingThreadTo = 0;
    bool moveMessagesOfThread(uint32_t from, uint32_t to);
    // Deletes the thread row when its count says it is empty; true when it did.
    bool dropEmptiedThread(uint32_t thread);
    SQLiteQuery* m_threadRowsQuery = nullptr;
    SQLiteQuery* m_threadMoveQuery = nullptr;
    SQLiteQuery* m_threadDropQuery = nullptr;
    void takeStoredThreads();
    // At the start of each transaction that stores or threads.
    void checkStoredThreads();
    void keepStoredThreads();
    // The thread of a stored message row as the row holds it.
    uint32_t storedThreadOfRow(uint32_t row);
    // SQL of the Message-ID lookup: the row alone when the map answers threads.
    const char* messageByIDSQL() const;
    static void rolledBack(void* database);
    // The tables whose changes rowChanged follows.
    enum class WatchedTable { Other, Messages, FileParts, Files, FileGroups, Threads, Posters, Count };
    static WatchedTable watchedTable(const char* name);
    // The first row each of them got in the open write transaction (0:
    // none). Those rows are gone after a rollback and their row ids come
    // again: the identifiers from there on are forgotten.
    using FirstInsertedRows = std::array<uint32_t, size_t(WatchedTable::Count)>;
    FirstInsertedRows m_firstInsertedRows{};
    uint32_t& firstInsertedRow(WatchedTable table) { return m_firstInsertedRows[size_t(table)]; }
    // Unpairs the objects of those rows, which are stored no more, and gives
    // the posters stored in the transaction back their row id 0, so that
    // they are stored again; things linked to a gone thread lose the link.
    void forgetRolledBackRows();
    static void forgetRowsFrom(IDCache& cache, uint32_t first);
    bool m_threadingFromStoredRows = true;
    bool m_countingByHand = true;
    void resetLoadedRows();
    // As resetLoadedRows(), keeping the old rows in m_retiredRows.
    void retireLoadedRows();
    // The thread a remembered message row is in now, after later moves.
    uint32_t currentThread(const LoadedRows::Thread& remembered) const;
    void rememberThread(uint32_t row, uint32_t thread);
    void rememberMovedThread(uint32_t from, uint32_t to);
    // A new thread row may take the id of a moved one: the moves are applied
    // to every remembered row before the id names another thread.
    void threadCreated(uint32_t thread);
    void applyMovedThreads();
    int64_t dataVersion();
    static void rowChanged(void* database, int operation, const char* dbName, const char* table,
                           long long rowid);
    // The message row `row` in thread `thread` (0: a thread made for it) is
    // the message's parent.
    NBRef<NBDatabaseObjectID> setMessageParent(NBMessage& message, uint32_t row, uint32_t thread);
    // findMessageParent for a message whose row (0 when not stored) is known.
    NBRef<NBDatabaseObjectID> findMessageParent(NBMessage& message, uint32_t ownRowid);
    // The parent a Message-ID names among the rows of this load, as the
    // two lookups of findMessageParent would find it; false when unknown.
    bool loadedParentForReference(const std::string& bytes, uint32_t ownRowid,
                                  NBRef<NBDatabaseObjectID>& parent, NBRef<NBDatabaseObjectID>& thread);
    // Kept from row to row on the storing path, so that copying a row's
    // texts allocates nothing once they have room.
    std::string m_storingSubject;
    std::string m_storingMessageid;
    std::variant<std::string, NBRef<NBListItem>> m_referenceBuffer; // an NBMessage::Reference
    bool m_hasReadMessages = false;
    bool m_deleteOnClose = false;
    // The file's data version when deleteOnClose was set: another
    // connection's commit since changes it.
    int64_t m_deleteOnCloseDataVersion = -1;
    bool m_wasBuilt = false;
    double m_expirationTime = 0;
    uint32_t m_lastLoadedMessageid = 0;
    uint32_t m_lastLoadedFileid = 0;
    std::function<void(const std::vector<NBRef<NBFile>>&)> m_fileStorer;
    std::string m_cacheFolder;
    std::string cacheFolder() const;
    void rerootThreads();

    // Statements of one write batch, prepared at its start and finalized at its end.
    SQLiteQuery* m_posterInsertQuery = nullptr;
    SQLiteQuery* m_messageInsert = nullptr;
    SQLiteQuery* m_messageCrosspostsInsert = nullptr;
    SQLiteQuery* m_messageInReadQueueQuery = nullptr;
    SQLiteQuery* m_threadQuery = nullptr;
    SQLiteQuery* m_rowThreadQuery = nullptr;
    SQLiteQuery* m_threadFileQuery = nullptr;
    SQLiteQuery* m_threadInsertQuery = nullptr;
    SQLiteQuery* m_messageThreadUpdateQuery = nullptr;
    // What the thread triggers do, for batches stored with triggers off.
    SQLiteQuery* m_threadAddMessageQuery = nullptr;
    SQLiteQuery* m_threadLeaveQuery = nullptr;
    SQLiteQuery* m_threadJoinQuery = nullptr;
    SQLiteQuery* m_threadRowQuery = nullptr;
    bool m_triggersOff = false;
    void setTriggersEnabled(bool enabled);
    // What a storing batch adds to each thread's counts, summed in memory
    // and written with one UPDATE per thread before the batch commits: the
    // same values as one UPDATE per message, in far fewer statements. A
    // thread the batch made is written once, by an INSERT with its sums.
    struct PendingThreadCount {
        int64_t unread = 0;
        int64_t count = 0;
        std::optional<int64_t> size;
        // The latest post date seen, as bound: an integer or a double.
        bool dateIsInteger = false;
        int64_t integerDate = 0;
        double realDate = 0;
        bool hasDate = false;
        bool unwritten = false; // made by this batch, its row not inserted yet
    };
    NBRowMap<PendingThreadCount> m_pendingThreadCounts;
    bool m_collectingThreadCounts = false;
    bool m_collectingInPass = true;
    SQLiteQuery* m_threadCountsQuery = nullptr;
    SQLiteQuery* m_threadCountsInsertQuery = nullptr;
    // The row the next thread made while collecting gets: the one SQLite
    // would give it, as nothing else inserts threads meanwhile (0: to be read).
    int64_t m_nextThreadRow = 0;
    // A new thread's row number, its row inserted with its sums; 0 on error.
    uint32_t reserveThreadRow();
    // Dates are numbers here (no NULL): a NULL date changes how later ones
    // combine, so its statement runs at once after the thread's sums.
    void addPendingThreadCount(uint32_t thread, int64_t unread, std::optional<int64_t> size,
                               bool dateIsInteger, int64_t integerDate, double realDate);
    void writePendingThreadCount(uint32_t thread);
    void writePendingThreadCounts();
    // Runs an UPDATE that sets one message's thread (bound already), with
    // the thread trigger's counting done here while triggers are off.
    // A fallback, bound too, runs when the UPDATE changed no row.
    bool execThreadChange(SQLiteQuery& update, uint32_t messageRowid, uint32_t thread,
                          SQLiteQuery* fallback = nullptr);
    // The same for a row whose thread and values are known: no look at it.
    bool execKnownThreadChange(SQLiteQuery& update, uint32_t messageRowid, uint32_t thread,
                               uint32_t oldThread, const NBStoredThreads::Values& values,
                               SQLiteQuery* fallback);
    bool runThreadUpdate(SQLiteQuery& update, SQLiteQuery* fallback);
    // Binds a message parent, its thread and the row to the threading pass's
    // UPDATE that leaves fileparent out.
    bool bindMessageParent(SQLiteQuery& q, uint32_t parent, uint32_t thread, uint32_t rowid);
    SQLiteQuery* m_parentOnlyUpdateQuery = nullptr;
    void moveThread(uint32_t from, uint32_t to);
    SQLiteQuery* m_fileThreadUpdateQuery = nullptr;
    SQLiteQuery* m_parentUpdateQuery = nullptr;
    SQLiteQuery* m_parentSubjectQuery = nullptr;
    SQLiteQuery* m_threadSubjectQuery = nullptr;
    SQLiteQuery* m_fileInsert = nullptr;
    SQLiteQuery* m_incompleteFileInsert = nullptr;
    SQLiteQuery* m_filePartInsert = nullptr;
    SQLiteQuery* m_filePartRowsInsert = nullptr; // kFilePartsPerInsert rows at once
    // Parts of new files not stored yet, with their file's row id, in order.
    std::vector<std::pair<uint32_t, NBFilePart>> m_pendingParts;
    bool m_hashingFirstPartsAfterward = true;
    // First parts stored without their hash: file row and hash.
    std::vector<std::pair<uint32_t, int32_t>> m_pendingHashes;
    bool deferringHashes() const { return m_hashingFirstPartsAfterward && m_filePartHashUpdate; }
    SQLiteQuery* m_filePartHashUpdate = nullptr;
    void storePendingHashes();
    // insertAndUpdateFiles() with `files`, insertAndUpdateLoadedFiles() with `loaded`.
    void storeFiles(const std::vector<NBRef<NBFile>>* files, std::vector<LoadedFile>* loaded);
    void insertFile(NBFile& file, NBFile::PartsToWrite write);
    // A file this connection stored earlier in the load: the parts, size and
    // state taken of it. The three statements live for one storeFiles() call.
    void insertNewParts(NBFile& file, NBFile::PartsToWrite write);
    SQLiteQuery* m_loadedFileUpdate = nullptr;
    SQLiteQuery* m_loadedPartUpdate = nullptr;
    SQLiteQuery* m_loadedIncompleteDelete = nullptr;
    // A part 1 row was stored; `hashed` when its hash was written with it.
    void firstPartStored(const NBFilePart& part, uint32_t fileRowid, bool hashed);
    SQLiteQuery* m_fileGroupFileUpdate = nullptr;
    SQLiteQuery* m_fileGroupInsert = nullptr;
    SQLiteQuery* m_fileGroupLookup = nullptr;
    // m_posterQuery's statement: the parser's lookups and the storing
    // batches share it.
    static constexpr const char* kPosterByFullNameSQL =
        "SELECT rowid, name, email FROM posters WHERE fullname = ?";
    // Kept from first use until close.
    SQLiteQuery* m_posterQuery = nullptr;
    SQLiteQuery* m_incompleteFileQuery = nullptr;
    SQLiteQuery* m_fileRulesUpdate = nullptr;
    SQLiteQuery* m_fileGroupRulesUpdate = nullptr;
    SQLiteQuery* m_filePartsQuery = nullptr;
    SQLiteQuery* m_messageRulesUpdate = nullptr;
    SQLiteQuery* m_downloadedFilePathQuery = nullptr;

    IDCache m_posterIDsByRowid;
    IDCache m_messageIDsByRowid;
    IDCache m_threadIDsByRowid;
    IDCache m_fileIDsByRowid;
    IDCache m_fileGroupIDsByRowid;
    std::unordered_map<std::string, NBRef<NBDatabaseObjectID>> m_postersByName;
};
