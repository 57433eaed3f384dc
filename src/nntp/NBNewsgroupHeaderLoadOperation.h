// SPDX-License-Identifier: MIT
// Loads the overview headers of one newsgroup into its header database: picks
// the newest unloaded article numbers (or older ones on request), requests
// them range by range with XOVER, turns each line into a poster, a message or
// a part of a multipart file, stores in batches at most every 0.3 seconds and
// after each range, records the loaded ranges and the gaps the server left,
// threads the new messages and applies the group's rules.
//
// Threads: made on any thread, run on the server queue's worker thread; the database connections exist only
// during run(). While a range arrives, the worker only reads the connection, a thread of the load cuts the
// lines of each block read into their values a block ahead, a second one turns them into objects in arrival
// order, and a third stores the batches that one hands it, in order (between
// the timed saves, the messages gathered so far whenever it has nothing waiting). The parser waits for the
// stores before it looks anything up in the header database (known posters and incomplete files are read at
// the start, so a new name needs no look-up), and stores a batch itself when the batch refers to a file
// (which the parser may still be adding parts to) or rules apply; the worker waits for both at the end of
// every range, so ranges, counts and errors are recorded as when one thread does everything. Files the load
// makes go with the batches in which they received parts (also every kFilesHandedEvery lines), later batches
// writing only their new parts, so that little is left to write after the last line; without the storing
// thread, or with rules (which judge a new incomplete file at the end), incomplete files wait for the end.
// Counters read by the user interface are atomics of the base class. What only the run needed (its messages,
// the maps of the lines, the header database's object and its identity caches) is freed on a thread of the
// operation after the databases are closed, while the load already reports its end; that thread is joined
// before the next run and when the operation goes away. A failed GROUP ends the load with its error before
// anything is stored; a refused XOVER leaves its range unloaded; time-outs are retried after a bounded
// number of reconnects.
#pragma once
#include "ByteBlocks.h"
#include "NBFile.h"
#include "NBIndexRangeSet.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageOverviewClient.h"
#include "NBNetworkOperation.h"
#include "NBOverviewParser.h"
#include "NBPoster.h"
#include "StringEncoding.h"
#include "SubjectAnalysis.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class NBFileGroup;
class NBNewsgroup;
class NBNewsgroupDatabase;
class NBOverviewLineQueue;
class NBRuleSet;

class NBNewsgroupHeaderLoadOperation : public NBNetworkOperation, public NBMessageOverviewClient {
public:
    // Consecutive reconnects after a time-out with no line received before
    // the load gives up with the time-out.
    static constexpr int kMaximumTimeoutRetries = 3;
    // Messages handed to the storing thread at once between timed saves, at
    // least: fewer would spend more on transactions than they save in waiting.
    static constexpr size_t kStreamedMessages = 2000;
    // An idle storing thread is handed this share of those at least.
    static constexpr size_t kIdleStreamedShare = 8;
    // With files stored with their batches: lines after which the files that
    // received parts go to the storing thread between timed saves.
    static constexpr size_t kFilesHandedEvery = 2000;

    static std::shared_ptr<NBNewsgroupHeaderLoadOperation>
    headerLoadOperationForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                    platform::StringEncoding encoding);
    // A load of all new headers.
    static std::shared_ptr<NBNewsgroupHeaderLoadOperation>
    recentHeaderLoadOperationForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                          platform::StringEncoding encoding);

    NBNewsgroupHeaderLoadOperation(std::shared_ptr<NBNewsgroup> newsgroup, platform::StringEncoding encoding);
    ~NBNewsgroupHeaderLoadOperation() override;

    // Off: the worker parses and stores every line itself as it arrives
    // (the same rows, without the other threads). On by default.
    void setParsesWhileReading(bool on) { m_parsesWhileReading = on; }
    // While lines are parsed aside: on, each block's lines are cut into
    // their values a block ahead of the thread that makes the objects; off,
    // that thread cuts them too (the same rows). On by default.
    void setParsesAhead(bool on) { m_parsesAhead = on; }
    // While lines are parsed aside and no rules apply: on, a file the load
    // made is stored with the batch in which it received parts, complete or
    // not, and later batches add only its new parts; off, incomplete files
    // wait for the load's end (the same rows, their files numbered in another
    // order). On by default.
    void setStoresFilesWithBatches(bool on) { m_storesFilesWithBatches = on; }
    // Lines between those hand-offs of files (0: only at the stores).
    void setFilesHandedEvery(size_t lines) { m_filesHandedEvery = lines; }
    // Seconds between the stores of what arrived while a range is read (0.3).
    void setSaveInterval(double seconds) { m_saveInterval = seconds; }
    // Between those stores, messages go to the storing thread once this many
    // have gathered and it has nothing waiting, or an eighth of them while
    // it is idle (0: only at the stores).
    void setStreamedMessages(size_t count) { m_streamedMessages = count; }
    void setNewLoadCount(uint64_t count);
    void setTotalLoadCount(uint64_t count);
    uint64_t newLoadCount() const { return m_newLoadCount.load(); }
    uint64_t totalLoadCount() const { return m_totalLoadCount.load(); }
    int32_t loadingCount() const { return m_loadingCount.load(); }
    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    void setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup) { m_newsgroup = std::move(newsgroup); }
    // The article numbers chosen by the last run; read after it finished.
    NBIndexRangeSet loadRanges() const;
    // Files made by the last run, in creation order; read after it finished.
    const std::vector<NBRef<NBFile>>& filesToGroup() const { return m_filesToGroup; }
    const std::vector<NBRef<NBListItem>>& filesToDownload() const { return m_filesToDownload; }

    bool isDeterminate() const override { return true; }
    void run() override;
    void socketDidReceiveMessageOverview(NNTPSocket& socket, const char* line, int32_t length) override;
    // Stores what the lines gave so far, after any batch still being stored.
    void saveLoadingData();
    // Groups the load's new files and stores the groups.
    void groupFiles(const std::vector<NBRef<NBFile>>& files);
    // Stores groups made of the load's new files, after the group rules.
    void storeFileGroups(std::vector<NBRef<NBFileGroup>> groups);

private:
    struct FileKey {
        std::string name;
        int32_t total = 0;
        bool operator<(const FileKey& o) const { return std::tie(name, total) < std::tie(o.name, o.total); }
    };

    class BatchStorer;
    class LinePipeline;

    // One line cut into its values, and what its subject says about a file.
    struct ParsedLine {
        NBOverviewParser::Fields fields;
        std::optional<nbnntp::FilePartInfo> file;
    };
    // Cuts a line in place into `out`; touches nothing of the operation.
    static void parseLine(const NBOverviewParser& parser, char* line, int32_t length, ParsedLine& out);
    void handleLine(NNTPSocket& socket, char* line, int32_t length);
    void handleParsedLine(NNTPSocket& socket, ParsedLine& parsed);
    // The timed save of the parser: handed to the storing thread when that is safe.
    void storeLoadingDataAside();
    // Between timed saves: hands the posters and messages gathered so far to
    // the storing thread while it has nothing waiting, so that storing keeps
    // pace with the lines. Files stay for the timed save.
    void streamMessagesAside();
    // Every m_filesHandedEvery lines: hands the files that received parts
    // to the storing thread with all that the lines before gave, as a save
    // does (all of it stays for the save when a message refers to a file).
    void handFilesAside();
    // Hands what the lines since the last hand-off made to the storing thread.
    void postLoadingDataToStorer();
    // loadedFiles: files this load made, stored anew or given their new parts.
    void storeBatch(std::vector<NBRef<NBPoster>>& posters, std::vector<bool>& postersMayBeStored,
                    std::vector<NBRef<NBMessage>>& messages, std::vector<NBRef<NBFile>>& completeFiles,
                    std::vector<NBMessageDatabase::LoadedFile>& loadedFiles);
    // What the files touched since the last batch write in the next one, taken
    // on the thread that adds their parts, so that each batch writes the
    // parts that arrived before it whenever it is stored.
    std::vector<NBMessageDatabase::LoadedFile> takeTouchedFiles();
    // Whether this run made the file (it was not read from the header database).
    bool madeHere(const NBFile& file) const { return m_madeFiles.count(&file) != 0; }
    // A file this run made received a part: it goes with the next batch.
    void noteFileTouched(const NBRef<NBFile>& file);
    // Whether a stored incomplete file may exist under the key (false only when surely not).
    bool mayBeStoredIncomplete(const FileKey& key) const;
    void noteIncompleteKey(const FileKey& key);
    NBRef<NBPoster> posterNamed(const std::string& from);
    // Frees what only the lines needed, messages in the order they were made.
    void releaseLineMaps();
    // Hands the closed header database's object and what only the lines
    // needed to the shared late releaser, which frees them.
    void releaseAfterRun();
    // The file of a subject that `info` says belongs to one.
    NBRef<NBFile> checkSubjectForFile(std::optional<nbnntp::FilePartInfo> info, const NBRef<NBPoster>& poster,
                                      std::optional<double> date, int32_t& part);
    void closeDatabases();
    // Stores the load's incomplete files and description posts at its end.
    void finishFiles();
    // The files finishFiles() leaves to group when no rules apply: all but
    // the new ones that received no part.
    std::vector<NBRef<NBFile>> filesLeftToGroup() const;

    std::unique_ptr<NBNewsgroupDatabase> m_groupDatabase;
    std::unique_ptr<NBMessageDatabase> m_database;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::vector<std::string> m_overviewFormat;
    std::string m_ownName; // the group's name, read once per run for the Xref check
    std::unique_ptr<NBOverviewParser> m_parser;
    ParsedLine m_line; // the current line's when parsed in turn, reused so its lists keep their room
    bool m_parsesWhileReading = true;
    bool m_parsesAhead = true;
    bool m_storesFilesWithBatches = true;
    // Set for a run whose files are stored with their batches.
    bool m_filesGoWithBatches = false;
    size_t m_filesHandedEvery = kFilesHandedEvery;
    bool m_handsFilesAside = false; // set for a run that calls handFilesAside()
    size_t m_linesSinceFilesHanded = 0;
    double m_saveInterval = 0.3;
    // Set during run() when lines go to the second thread.
    NBOverviewLineQueue* m_lineQueue = nullptr;
    std::unique_ptr<BatchStorer> m_storer; // during run(), with m_lineQueue
    bool m_batchRefersToFile = false;      // a message of the coming batch refers to a file
    bool m_streamsMessages = false;        // streamMessagesAside() may hand messages on
    size_t m_streamedMessages = kStreamedMessages;
    // Part counts and names (their ASCII bytes only, so that no spelling of
    // the stored bytes is missed) of the incomplete files that may be stored:
    // those stored before the load and those this load met. Unset: unknown.
    std::optional<std::set<std::pair<int32_t, std::string>>> m_incompleteKeys;
    std::atomic<uint64_t> m_totalLoadCount{0};
    std::atomic<uint64_t> m_newLoadCount{0};
    mutable std::mutex m_rangesMutex;
    NBIndexRangeSet m_loadRanges; // guarded by m_rangesMutex
    std::atomic<int32_t> m_loadingCount{0};
    int64_t m_lastLoadedIndex = 0;
    int32_t m_loadedMessageCount = 0;
    int64_t m_lastMessageReceived = 0;
    bool m_skipBackfillCheck = false;
    std::vector<NBRef<NBPoster>> m_loadingPosters;
    // Per poster above: whether the storing thread looks its name up first.
    std::vector<bool> m_loadingPostersMayBeStored;
    // Hashes of the full names stored before the load: a name whose hash is
    // not among them is surely new, and the parser need not wait for the
    // storing thread to ask the file. Unset: unknown.
    std::optional<std::unordered_set<size_t>> m_storedPosterNames;
    std::unordered_map<std::string, NBRef<NBPoster>> m_postersByFrom;
    // Looks up string keys by string_view, without making a string per line.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // The same From bytes come back on most lines: their poster without decoding them again,
    // with the poster's identifier as it was when first met.
    struct KnownPoster {
        NBRef<NBPoster> poster;
        NBRef<NBDatabaseObjectID> id;
    };
    std::unordered_map<std::string, KnownPoster, TextHash, std::equal_to<>> m_postersByRawFrom;
    std::vector<NBRef<NBMessage>> m_loadingMessages;
    // Keyed by views of Message-ID bytes kept in m_messageIDs, looked up
    // by the views of the line's References.
    std::unordered_map<std::string_view, NBRef<NBMessage>> m_messagesByMessageID;
    // The bytes of those keys, one block for thousands of them: a long load
    // frees a few blocks instead of a string per message.
    util::ByteBlocks m_messageIDs;
    // Every message the load kept, in the order made: freed in that order,
    // which walks memory as it was handed out rather than by hash.
    std::vector<NBRef<NBMessage>> m_madeMessages;
    std::vector<NBRef<NBFile>> m_completeFiles;
    std::vector<NBRef<NBFile>> m_completedFiles; // stored incomplete files completed here
    // With m_filesGoWithBatches: the files this run made (they are held by
    // m_filesToGroup), and those that received parts since the last batch.
    std::unordered_set<const NBFile*> m_madeFiles;
    std::vector<NBRef<NBFile>> m_touchedFiles;
    std::unordered_set<const NBFile*> m_touchedSet;
    std::unordered_map<std::string, NBRef<NBFile>, TextHash, std::equal_to<>> m_filesByMessageID;
    std::vector<std::pair<NBRef<NBMessage>, NBRef<NBFile>>> m_zeroPartMessages;
    std::map<FileKey, NBRef<NBFile>> m_incompleteFiles;
    std::vector<NBRef<NBFile>> m_filesToGroup;
    // Set by finishFiles() when it read back a new file's stored size and
    // state: groups made before it may differ from groups made after it.
    bool m_newFilesReread = false;
    std::vector<NBRef<NBListItem>> m_filesToDownload;
    std::vector<NBMessageDatabase::MissingRange> m_missingRanges;
    double m_lastStatusUpdate = 0;
    platform::StringEncoding m_encoding;
    std::shared_ptr<NBRuleSet> m_ruleSet;
    std::unordered_map<std::string, std::shared_ptr<NBNewsgroup>> m_crosspostGroups;
};
