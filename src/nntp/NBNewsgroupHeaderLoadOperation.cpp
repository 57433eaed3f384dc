// SPDX-License-Identifier: MIT
#include "NBNewsgroupHeaderLoadOperation.h"

#include "Clock.h"
#include "EmailAddress.h"
#include "LateReleaser.h"
#include "NBFileGrouper.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNetworkOperationQueue.h"
#include "NBOverviewLineQueue.h"
#include "NBPrefKeys.h"
#include "NBRuleSet.h"
#include "NNTPSocket.h"
#include "NewsgroupNames.h"
#include "NNTPText.h"
#include "ReusedThread.h"
#include "SQLiteQuery.h"
#include "SubjectAnalysis.h"
#include "TextEncoding.h"
#include "UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <limits>
#include <optional>
#include <utility>

namespace {
constexpr uint64_t kHeaderLoadPriority = 3;
// Gaps are remembered only before articles newer than this many seconds.
constexpr double kGapWindow = 43200;
// A load of older headers asks for further ranges at most this many times,
// and only while more than this many headers are still owed.
constexpr int kRefillPasses = 4;
constexpr int64_t kRefillMinimum = 11;
// Room made up front for a load's Message-IDs, at most.
constexpr int64_t kReservedMessages = 1 << 20;
// Rows the storing thread makes room for before the first batch, at most.
constexpr int64_t kReservedRows = 1 << 17;
// Stored posters whose names a load reads at its start, at most.
constexpr size_t kKnownPosterNames = 100000;
constexpr uint32_t kRuleKill = NBRuleSet::kKillMask;
constexpr uint32_t kRuleDownload = NBRuleSet::kAddToDownloadsMask;

double monotonicNow() {
    return platform::Clock::system().now();
}

double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

int64_t clampToSigned(uint64_t n) {
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(n);
}

// The ASCII bytes of a file name: equal for every way its bytes may be stored.
std::string asciiOnly(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x80)
            out.push_back(c);
    return out;
}

// A grouper with the user's grouping settings.
NBFileGrouper fileGrouper() {
    auto& defaults = platform::UserDefaults::standard();
    int64_t minimum = defaults.integerForKey(platform::NBPrefKeyFileGroupingMinimumNameLength);
    int64_t level = defaults.integerForKey(platform::NBPrefKeyFileGroupingGroupLevel);
    if (minimum <= 0)
        minimum = NBFileGrouper::kDefaultMinimumNameLength;
    if (level <= 0)
        level = NBFileGrouper::kDefaultGroupLevel;
    return NBFileGrouper(static_cast<int32_t>(minimum), static_cast<int32_t>(level));
}

std::string replaceMarkers(std::string format, const std::vector<std::string>& values) {
    size_t from = 0;
    for (const auto& value : values) {
        const size_t at = format.find("%@", from);
        if (at == std::string::npos)
            break;
        format.replace(at, 2, value);
        from = at + value.size();
    }
    return format;
}
} // namespace

// Stores batches in the order posted, one at a time, on a thread of its
// own; a post waits while two batches are already waiting.
class NBNewsgroupHeaderLoadOperation::BatchStorer {
public:
    BatchStorer() : m_thread([this] { loop(); }) {}
    BatchStorer(const BatchStorer&) = delete;
    BatchStorer& operator=(const BatchStorer&) = delete;
    ~BatchStorer() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void post(std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_jobs.size() < kMaxWaiting; });
        m_jobs.push_back(std::move(job));
        m_waiting.fetch_add(1);
        m_outstanding.fetch_add(1);
        m_changed.notify_all();
    }
    // Whether no batch waits (one may be being stored). Asked for every
    // line while the storing thread is busy: read without the lock.
    bool nothingWaiting() const { return m_waiting.load() == 0; }
    // Whether no batch waits or is being stored.
    bool idle() const { return m_outstanding.load() == 0; }
    // Returns once every batch posted is stored.
    void drain() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }

private:
    static constexpr size_t kMaxWaiting = 2;

    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_jobs.empty() || m_closing; });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_waiting.fetch_sub(1);
            m_busy = true;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            m_busy = false;
            m_outstanding.fetch_sub(1);
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    // Changed under the lock with m_jobs and m_busy: batches posted and
    // not taken yet, and posted and not stored yet.
    std::atomic<size_t> m_waiting{0};
    std::atomic<size_t> m_outstanding{0};
    bool m_closing = false;
    util::ReusedThread m_thread;
};

// The threads that handle the lines while the worker reads. With an ahead
// parser, one thread cuts each block's lines into their values and hands
// the block on to the thread that handles them in order, at most
// kAheadBlocks blocks ahead of it; the block goes back to the queue once
// handled. Without, the handling thread takes the blocks itself. Closing
// the queue lets them finish the lines already read and end.
class NBNewsgroupHeaderLoadOperation::LinePipeline {
public:
    // Called on the handling thread for every line in order; parsed is the
    // line's values when they were cut ahead, else null.
    using Handler = std::function<void(char* line, int32_t length, ParsedLine* parsed)>;

    LinePipeline(NBOverviewLineQueue& queue, const NBOverviewParser* aheadParser, Handler handle)
        : m_queue(queue), m_aheadParser(aheadParser), m_handle(std::move(handle)) {
        if (m_aheadParser)
            m_ahead.emplace([this] { parseAhead(); });
        m_handler.emplace([this] { handleInOrder(); });
    }
    LinePipeline(const LinePipeline&) = delete;
    LinePipeline& operator=(const LinePipeline&) = delete;
    ~LinePipeline() {
        m_queue.close();
        m_ahead.reset();
        m_handler.reset();
    }

private:
    static constexpr size_t kAheadBlocks = 2;

    struct Parsed {
        NBOverviewLineQueue::Block block;
        std::vector<ParsedLine> lines;
    };

    void parseAhead() {
        NBOverviewLineQueue::Block block;
        while (m_queue.pop(block)) {
            Parsed parsed;
            {
                std::lock_guard lock(m_mutex);
                if (!m_spare.empty()) {
                    parsed.lines = std::move(m_spare.back());
                    m_spare.pop_back();
                }
            }
            // Lists grow only: a reused line keeps the room of its lists.
            if (parsed.lines.size() < block.lineCount())
                parsed.lines.resize(block.lineCount());
            for (size_t i = 0; i < block.lineCount(); ++i)
                parseLine(*m_aheadParser, block.line(i), block.length(i), parsed.lines[i]);
            parsed.block = std::move(block);
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_parsed.size() < kAheadBlocks; });
            m_parsed.push_back(std::move(parsed));
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_aheadDone = true;
        m_changed.notify_all();
    }

    void handleInOrder() {
        if (!m_aheadParser) {
            NBOverviewLineQueue::Block block;
            while (m_queue.pop(block)) {
                for (size_t i = 0; i < block.lineCount(); ++i)
                    m_handle(block.line(i), block.length(i), nullptr);
                m_queue.handled(std::move(block));
            }
            return;
        }
        for (;;) {
            Parsed parsed;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_parsed.empty() || m_aheadDone; });
                if (m_parsed.empty())
                    return;
                parsed = std::move(m_parsed.front());
                m_parsed.pop_front();
                m_changed.notify_all();
            }
            for (size_t i = 0; i < parsed.block.lineCount(); ++i)
                m_handle(parsed.block.line(i), parsed.block.length(i), &parsed.lines[i]);
            m_queue.handled(std::move(parsed.block));
            std::lock_guard lock(m_mutex);
            if (m_spare.size() < kAheadBlocks + 1)
                m_spare.push_back(std::move(parsed.lines));
        }
    }

    NBOverviewLineQueue& m_queue;
    const NBOverviewParser* m_aheadParser;
    Handler m_handle;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Parsed> m_parsed;                  // guarded by m_mutex
    std::vector<std::vector<ParsedLine>> m_spare; // guarded by m_mutex
    bool m_aheadDone = false;                     // guarded by m_mutex
    // Last members: the threads start once everything they use is made.
    std::optional<util::ReusedThread> m_ahead;
    std::optional<util::ReusedThread> m_handler;
};

std::shared_ptr<NBNewsgroupHeaderLoadOperation>
NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                                                platform::StringEncoding encoding) {
    if (!newsgroup)
        return nullptr;
    return std::make_shared<NBNewsgroupHeaderLoadOperation>(std::move(newsgroup), encoding);
}

std::shared_ptr<NBNewsgroupHeaderLoadOperation>
NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                                                      platform::StringEncoding encoding) {
    auto op = headerLoadOperationForNewsgroup(std::move(newsgroup), encoding);
    if (op)
        op->setNewLoadCount(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    return op;
}

NBNewsgroupHeaderLoadOperation::NBNewsgroupHeaderLoadOperation(std::shared_ptr<NBNewsgroup> newsgroup,
                                                               platform::StringEncoding encoding)
    : NBNetworkOperation(
          replaceMarkers(platform::localizedString("Load headers from %@"), {newsgroup->name()}),
          kHeaderLoadPriority),
      m_newsgroup(std::move(newsgroup)), m_encoding(encoding) {
    m_newsgroup->setLoadProgress(1e-7f);
}

NBNewsgroupHeaderLoadOperation::~NBNewsgroupHeaderLoadOperation() {
    if (m_newsgroup)
        m_newsgroup->setLoadProgress(0);
}

void NBNewsgroupHeaderLoadOperation::setNewLoadCount(uint64_t count) {
    m_newLoadCount.store(count);
    const int64_t lastLoaded = m_newsgroup->lastLoadedIndex();
    const int64_t available = lastLoaded != 0 ? m_newsgroup->lastIndex() - lastLoaded
                                              : m_newsgroup->lastIndex() + 1 - m_newsgroup->firstIndex();
    setTotalCount(std::min<uint64_t>(count, static_cast<uint64_t>(std::max<int64_t>(available, 0))));
}

void NBNewsgroupHeaderLoadOperation::setTotalLoadCount(uint64_t count) {
    m_totalLoadCount.store(count);
    setTotalCount(std::min<uint64_t>(
        count, static_cast<uint64_t>(std::max<int64_t>(m_newsgroup->unloadedHeaderCount(), 0))));
}

NBIndexRangeSet NBNewsgroupHeaderLoadOperation::loadRanges() const {
    std::lock_guard lock(m_rangesMutex);
    return m_loadRanges;
}

void NBNewsgroupHeaderLoadOperation::closeDatabases() {
    if (m_database) {
        m_database->close();
        m_database.reset();
    }
    if (m_groupDatabase) {
        m_groupDatabase->close();
        m_groupDatabase.reset();
    }
}

void NBNewsgroupHeaderLoadOperation::run() {
    std::shared_ptr<NNTPSocket> connection = socket();
    auto finish = [this, &connection](NNTPErr error) {
        if (status() != static_cast<int32_t>(NBNetworkOperationStatus::Running))
            return;
        if (error != NNTPErrNone) {
            // A reply that was not NNTP is the server's fault: say what it sent.
            if (connection && connection->hasProtocolError()) {
                setStatusText(connection->statusMessage());
                if (auto queue = this->queue())
                    queue->reportProtocolError(connection->statusMessage());
            }
            setSocketError(error);
            setStatus(NBNetworkOperationStatus::Errored);
        } else {
            setProgress(1.0f);
            setStatus(NBNetworkOperationStatus::Finished);
        }
    };
    if (!connection) {
        finish(NNTPErrConnectionClosed);
        return;
    }
    m_ruleSet = m_newsgroup->ruleSet();

    // Without this group selected, XOVER would read whatever group the
    // connection had before: never store those headers here.
    const NNTPErr selected = connection->selectNewsgroup(m_newsgroup);
    if (selected != NNTPErrNone) {
        m_newsgroup->setLoadProgress(0);
        m_ruleSet.reset();
        finish(selected);
        return;
    }
    if (!m_newsgroup->missedRange() && newLoadCount() != 0 &&
        m_newsgroup->lastLoadedIndex() == m_newsgroup->lastIndex()) {
        m_newsgroup->setLoadProgress(0);
        m_ruleSet.reset();
        finish(NNTPErrNone);
        return;
    }

    m_database = NBMessageDatabase::databaseForNewsgroup(m_newsgroup);
    m_groupDatabase = NBNewsgroupDatabase::database();
    if (!m_database || !m_groupDatabase) {
        platform::logf("Can't open the databases of %s", m_newsgroup->name().c_str());
        closeDatabases();
        m_ruleSet.reset();
        finish(NNTPErrGeneric);
        return;
    }

    m_groupDatabase->fetchLoadedRangesForNewsgroup(*m_newsgroup);
    if (!m_newsgroup->loadedRanges()) {
        m_database->fetchLoadedRanges();
        if (m_newsgroup->loadedRanges())
            m_groupDatabase->updateLoadedRangesForNewsgroup(*m_newsgroup);
    }
    m_groupDatabase->setMessageRangeForNewsgroup(*m_newsgroup, m_newsgroup->firstIndex(),
                                                 m_newsgroup->lastIndex());

    NBIndexRangeSet chosen;
    if (newLoadCount() != 0) {
        const NBIndexRange range = m_newsgroup->rangeForNewMessages(clampToSigned(newLoadCount()));
        if (range.from <= range.to)
            chosen.addRange(range.from, range.to);
    } else {
        chosen = m_newsgroup->rangesForMoreMessages(clampToSigned(totalLoadCount()));
    }
    {
        std::lock_guard lock(m_rangesMutex);
        m_loadRanges = chosen;
    }
    const int64_t chosenCount = chosen.indexCount();
    m_totalLoadCount.store(static_cast<uint64_t>(chosenCount));
    setTotalCount(static_cast<uint64_t>(chosenCount));
    if (chosenCount <= 0) {
        closeDatabases();
        m_newsgroup->setLoadProgress(0);
        m_ruleSet.reset();
        finish(NNTPErrNone);
        return;
    }

    // A load commits dozens of times: the journal is kept from commit to
    // commit, its header cleared, instead of being made and deleted again or
    // cut back (each cut freed the pages the next transaction wrote again,
    // the kernel's work a tenth of the storing thread's time). Deleted at the
    // load's end.
    m_database->execQuery("PRAGMA journal_mode = PERSIST;");
    if (m_overviewFormat.empty())
        m_overviewFormat = connection->getMessageOverviewFormat();
    m_parser = std::make_unique<NBOverviewParser>(m_overviewFormat);

    NBIndexRangeSet work = chosen;
    m_ownName = m_newsgroup->name();
    m_lastStatusUpdate = monotonicNow();
    m_loadingCount.store(0);
    m_loadingPosters.clear();
    m_loadingPostersMayBeStored.clear();
    m_postersByFrom.clear();
    m_postersByRawFrom.clear();
    m_loadingMessages.clear();
    releaseLineMaps();
    // Every message of the load is remembered by its Message-ID: sized once.
    m_messagesByMessageID.reserve(static_cast<size_t>(std::min<int64_t>(chosenCount, kReservedMessages)));
    m_madeMessages.reserve(static_cast<size_t>(std::min<int64_t>(chosenCount, kReservedMessages)));
    m_filesToGroup.clear();
    m_filesToDownload.clear();
    m_completeFiles.clear();
    m_completedFiles.clear();
    m_madeFiles.clear();
    m_linesSinceFilesHanded = 0;
    m_touchedFiles.clear();
    m_touchedSet.clear();
    m_zeroPartMessages.clear();
    m_filesByMessageID.clear();
    m_incompleteFiles.clear();
    m_missingRanges.clear();
    m_crosspostGroups.clear();
    m_skipBackfillCheck = false;

    int64_t headerTotal = static_cast<int64_t>(m_newsgroup->loadedHeaderCount());
    int64_t owed = chosenCount;
    int refillPasses = kRefillPasses;
    int timeoutRetries = 0;
    NNTPErr result = NNTPErrNone;

    m_incompleteKeys.reset();
    m_storedPosterNames.reset();
    m_batchRefersToFile = false;
    // Messages stored in several transactions between two timed saves get
    // the rows one transaction gives them, as long as the parser need not
    // read back what is stored: no rules, and no read queue whose rows the
    // store removes after each transaction.
    m_streamsMessages =
        m_parsesWhileReading && m_streamedMessages > 0 && !m_ruleSet && !m_database->hasReadMessages();
    // Rules judge a new incomplete file only at the load's end: a file they
    // kill must never have been stored.
    m_filesGoWithBatches = m_parsesWhileReading && m_storesFilesWithBatches && !m_ruleSet;
    // Between saves only when more transactions change nothing, as for the
    // messages streamed (a read queue loses rows after each transaction).
    m_handsFilesAside = m_filesGoWithBatches && m_filesHandedEvery > 0 && !m_database->hasReadMessages();
    if (m_parsesWhileReading) {
        // Hashes only: a name whose hash is among them is asked for as before.
        // A file with very many posters is asked name by name, as reading
        // them all would cost more than the waits it saves.
        if (SQLiteQuery* q = m_database->queryWithSQL("SELECT fullname FROM posters;")) {
            std::unordered_set<size_t> names;
            int rc = SQLiteQuery::kRow;
            while (names.size() <= kKnownPosterNames && (rc = q->step()) == SQLiteQuery::kRow)
                names.insert(std::hash<std::string_view>{}(q->columnBytes(0)));
            if (rc == SQLiteQuery::kDone)
                m_storedPosterNames = std::move(names);
            m_database->finalizeQuery(q);
        }
        // Which incomplete files are stored, so that the parser need not
        // wait for the storing thread to ask for names that cannot be there.
        if (auto rows = m_database->stringListQuery("SELECT partcount, name FROM incomplete_files;")) {
            m_incompleteKeys.emplace();
            for (const auto& row : *rows)
                if (row.size() == 2)
                    m_incompleteKeys->emplace(static_cast<int32_t>(std::strtol(row[0].c_str(), nullptr, 10)),
                                              asciiOnly(row[1]));
        }
        m_storer = std::make_unique<BatchStorer>();
        // The storing thread waits for the first batch anyway: growing the
        // tables it fills is done now rather than between batches.
        const auto expected = static_cast<size_t>(std::min<int64_t>(chosenCount, kReservedRows));
        m_storer->post([this, expected] { m_database->reserveForMessages(expected); });
    }
    NBOverviewLineQueue lineQueue;
    std::optional<LinePipeline> lineHandler;
    if (m_parsesWhileReading) {
        m_lineQueue = &lineQueue;
        lineHandler.emplace(lineQueue, m_parsesAhead ? m_parser.get() : nullptr,
                            [this, connection](char* line, int32_t length, ParsedLine* parsed) {
                                if (parsed)
                                    handleParsedLine(*connection, *parsed);
                                else
                                    handleLine(*connection, line, length);
                            });
    }
    while (!work.isEmpty()) {
        if (status() == static_cast<int32_t>(NBNetworkOperationStatus::Cancelling) || shouldYield())
            break;
        NBIndexRange range = *work.popFirstRange();
        m_lastLoadedIndex = 0;
        m_loadedMessageCount = 0;
        m_lastMessageReceived = range.from - 1;
        result = connection->getMessageOverviewsFromIndex(range.from, range.to, *this);
        // Every line read is handled before the range is accounted for.
        lineQueue.waitUntilHandled();
        saveLoadingData();

        if (result == NNTPErrReadTimedOut) {
            const bool gotLines = m_lastLoadedIndex > 0;
            work.addRange(gotLines ? m_lastLoadedIndex + 1 : range.from, range.to);
            result = connection->reconnect();
            if (gotLines) {
                timeoutRetries = 0;
                range.to = m_lastLoadedIndex;
            } else if (result == NNTPErrNone) {
                // A server that stalls before every first line would keep us
                // here for ever: give up after a few reconnects.
                if (++timeoutRetries <= kMaximumTimeoutRetries)
                    continue;
                result = NNTPErrReadTimedOut;
            }
        }
        if (result != NNTPErrNone) {
            if (m_lastLoadedIndex > 0) {
                m_newsgroup->addLoadedRange(range.from, m_lastLoadedIndex);
                headerTotal += m_loadedMessageCount;
                if (m_lastLoadedIndex > m_newsgroup->lastLoadedIndex())
                    m_newsgroup->setLastLoadedIndex(m_lastLoadedIndex);
                m_newsgroup->setLoadedHeaderCount(static_cast<uint64_t>(std::max<int64_t>(headerTotal, 0)));
                m_groupDatabase->setLoadedMessageCount(headerTotal, *m_newsgroup);
            }
            if (result != NNTPErrCancelled && platform::debugLoggingEnabled())
                platform::debugLogf("Couldn't load message overviews");
            break;
        }
        // Numbers the server had no article for count as loaded too, so the
        // whole range is done and is not asked for again at the next open.
        m_newsgroup->addLoadedRange(range.from, range.to);
        if (range.to > m_newsgroup->lastLoadedIndex())
            m_newsgroup->setLastLoadedIndex(range.to);
        if (m_loadedMessageCount > 0) {
            headerTotal += m_loadedMessageCount;
            m_newsgroup->setLoadedHeaderCount(static_cast<uint64_t>(std::max<int64_t>(headerTotal, 0)));
            m_groupDatabase->setLoadedMessageCount(headerTotal, *m_newsgroup);
            owed -= m_loadedMessageCount;
        }
        if (newLoadCount() == 0 && work.isEmpty() && owed >= kRefillMinimum && refillPasses > 0) {
            work.addRanges(m_newsgroup->rangesForMoreMessages(owed));
            --refillPasses;
        }
    }
    lineHandler.reset();
    m_lineQueue = nullptr;

    // Every line is parsed, so the files to group are known unless rules
    // drop some: they are grouped on a thread of their own meanwhile, while
    // the connection stores the last batches, the files and the threads.
    // Used only when the files finishFiles() leaves are those grouped.
    std::vector<NBRef<NBFile>> earlyFiles;
    std::vector<NBRef<NBFileGroup>> earlyGroups;
    std::optional<util::ReusedThread> earlyGrouping;
    m_newFilesReread = false;
    if (m_parsesWhileReading && !m_ruleSet) {
        earlyFiles = filesLeftToGroup();
        if (!earlyFiles.empty())
            earlyGrouping.emplace([grouper = fileGrouper(), &earlyFiles, &earlyGroups] {
                earlyGroups = grouper.groupFiles(earlyFiles);
            });
    }

    setProgress(0.999f);
    m_newsgroup->setLoadProgress(0.999f);
    m_groupDatabase->updateLoadedRangesForNewsgroup(*m_newsgroup);
    m_database->updateLoadedRanges();
    if (!m_skipBackfillCheck && !m_missingRanges.empty())
        m_database->insertMissingIndexRanges(m_missingRanges);
    saveLoadingData();
    m_storer.reset();
    m_incompleteKeys.reset();
    m_storedPosterNames.reset();

    finishFiles();

    setStatusText(platform::localizedString("Threading messages..."));
    m_database->threadLoadedMessages();
    if (earlyGrouping) {
        earlyGrouping.reset();
        if (!m_newFilesReread && earlyFiles == m_filesToGroup && !m_filesToGroup.empty()) {
            setStatusText(platform::localizedString("Grouping files..."));
            storeFileGroups(std::move(earlyGroups));
        } else {
            // Let go of first: a group let go of takes its files' group away.
            earlyGroups.clear();
            groupFiles(m_filesToGroup);
        }
    } else {
        groupFiles(m_filesToGroup);
    }
    m_database->execQuery("PRAGMA journal_mode = DELETE;");
    m_database->execQuery("ANALYZE;");
    // Closed here, so that no handle outlives the load's end; the header
    // database's object, with its identity caches, is freed by the releaser.
    m_database->close();
    m_groupDatabase->close();
    m_groupDatabase.reset();
    m_parser.reset();
    m_ruleSet.reset();
    releaseAfterRun();

    if (status() == static_cast<int32_t>(NBNetworkOperationStatus::Running) && result == NNTPErrNone)
        m_newsgroup->setLoadProgress(1.0f);
    finish(result);
}

void NBNewsgroupHeaderLoadOperation::saveLoadingData() {
    if (!m_database)
        return;
    if (m_storer)
        m_storer->drain();
    std::vector<NBMessageDatabase::LoadedFile> loaded = takeTouchedFiles();
    storeBatch(m_loadingPosters, m_loadingPostersMayBeStored, m_loadingMessages, m_completeFiles, loaded);
    m_batchRefersToFile = false;
}

void NBNewsgroupHeaderLoadOperation::storeLoadingDataAside() {
    // A reply's parent file may be stored with it (the parser may still be
    // adding parts to that file), and rules read what is being stored.
    if (!m_storer || m_batchRefersToFile || m_ruleSet) {
        saveLoadingData();
        return;
    }
    if (m_loadingPosters.empty() && m_loadingMessages.empty() && m_completeFiles.empty() &&
        m_touchedFiles.empty())
        return;
    postLoadingDataToStorer();
}

void NBNewsgroupHeaderLoadOperation::streamMessagesAside() {
    // A message that refers to a file is stored with the files of its batch.
    if (!m_storer || !m_streamsMessages || m_batchRefersToFile)
        return;
    // Storing is the slower side of a load: an idle storing thread takes
    // fewer messages at once rather than wait for them, as at a load's start.
    const size_t gathered = m_loadingMessages.size();
    if (gathered < std::max<size_t>(1, m_streamedMessages / kIdleStreamedShare) ||
        !(gathered < m_streamedMessages ? m_storer->idle() : m_storer->nothingWaiting()))
        return;
    m_storer->post([this, posters = std::move(m_loadingPosters),
                    mayBeStored = std::move(m_loadingPostersMayBeStored),
                    messages = std::move(m_loadingMessages)]() mutable {
        std::vector<NBRef<NBFile>> noFiles;
        std::vector<NBMessageDatabase::LoadedFile> noLoadedFiles;
        storeBatch(posters, mayBeStored, messages, noFiles, noLoadedFiles);
    });
    m_loadingPosters.clear();
    m_loadingPostersMayBeStored.clear();
    m_loadingMessages.clear();
}

void NBNewsgroupHeaderLoadOperation::storeBatch(std::vector<NBRef<NBPoster>>& posters,
                                                std::vector<bool>& postersMayBeStored,
                                                std::vector<NBRef<NBMessage>>& messages,
                                                std::vector<NBRef<NBFile>>& completeFiles,
                                                std::vector<NBMessageDatabase::LoadedFile>& loadedFiles) {
    if (!posters.empty()) {
        m_database->insertPosters(posters, postersMayBeStored);
        posters.clear();
        postersMayBeStored.clear();
    }
    if (!messages.empty()) {
        m_database->insertMessages(messages);
        messages.clear();
    }
    if (!completeFiles.empty()) {
        m_database->insertAndUpdateFiles(completeFiles);
        // Stored files need not keep their parts in memory.
        for (auto& file : completeFiles)
            file->setParts({});
        completeFiles.clear();
    }
    if (!loadedFiles.empty()) {
        m_database->insertAndUpdateLoadedFiles(loadedFiles);
        // A complete file gets no more parts (a later one of its name begins
        // another file): it need not keep them in memory either.
        for (auto& [file, written] : loadedFiles)
            if (written.complete)
                file->setParts({});
        loadedFiles.clear();
    }
}

void NBNewsgroupHeaderLoadOperation::handFilesAside() {
    m_linesSinceFilesHanded = 0;
    // The messages of the lines before go first, as at a save: a message
    // that refers to a file is stored with the files of its batch, so the
    // files then wait for the save too.
    if (!m_storer || m_touchedFiles.empty() || m_batchRefersToFile)
        return;
    postLoadingDataToStorer();
}

void NBNewsgroupHeaderLoadOperation::postLoadingDataToStorer() {
    m_storer->post([this, posters = std::move(m_loadingPosters),
                    mayBeStored = std::move(m_loadingPostersMayBeStored),
                    messages = std::move(m_loadingMessages), files = std::move(m_completeFiles),
                    loaded = takeTouchedFiles()]() mutable {
        storeBatch(posters, mayBeStored, messages, files, loaded);
    });
    m_loadingPosters.clear();
    m_loadingPostersMayBeStored.clear();
    m_loadingMessages.clear();
    m_completeFiles.clear();
}

std::vector<NBMessageDatabase::LoadedFile> NBNewsgroupHeaderLoadOperation::takeTouchedFiles() {
    std::vector<NBMessageDatabase::LoadedFile> loaded;
    loaded.reserve(m_touchedFiles.size());
    for (NBRef<NBFile>& file : m_touchedFiles) {
        NBFile::PartsToWrite write = file->takeUnwrittenParts();
        loaded.emplace_back(std::move(file), std::move(write));
    }
    m_touchedFiles.clear();
    m_touchedSet.clear();
    m_linesSinceFilesHanded = 0;
    return loaded;
}

void NBNewsgroupHeaderLoadOperation::noteFileTouched(const NBRef<NBFile>& file) {
    if (m_touchedSet.insert(file.get()).second)
        m_touchedFiles.push_back(file);
}

bool NBNewsgroupHeaderLoadOperation::mayBeStoredIncomplete(const FileKey& key) const {
    return !m_incompleteKeys || m_incompleteKeys->count({key.total, asciiOnly(key.name)}) != 0;
}

void NBNewsgroupHeaderLoadOperation::noteIncompleteKey(const FileKey& key) {
    if (m_incompleteKeys)
        m_incompleteKeys->emplace(key.total, asciiOnly(key.name));
}

namespace {
bool hasRealPart(const NBFile& file) {
    return file.isComplete() || file.rowid() != 0 || file.hasAnyPart();
}
} // namespace

void NBNewsgroupHeaderLoadOperation::finishFiles() {
    std::vector<NBRef<NBFile>> stored;
    std::vector<NBRef<NBFile>> fresh;
    for (auto& [key, file] : m_incompleteFiles) {
        // Stored with their batches already, every part of them.
        if (m_filesGoWithBatches && madeHere(*file) && file->rowid() != 0)
            continue;
        (file->rowid() != 0 ? stored : fresh).push_back(file);
    }
    if (!stored.empty()) {
        m_database->insertAndUpdateFiles(stored);
        m_database->updateGroupsForFiles(stored);
        // A file new in this load stored early for a reply has just been read back.
        m_newFilesReread = std::any_of(stored.begin(), stored.end(), [this](const NBRef<NBFile>& file) {
            return std::find(m_filesToGroup.begin(), m_filesToGroup.end(), file) != m_filesToGroup.end();
        });
    }
    if (!m_completedFiles.empty()) {
        m_database->updateGroupsForFiles(m_completedFiles);
        m_completedFiles.clear();
    }
    std::vector<NBRef<NBFile>> dropped;
    std::vector<NBRef<NBFile>> killedStored;
    if (m_ruleSet) {
        for (auto& file : stored) {
            const uint32_t mask = m_ruleSet->applyRulesToItem(*file, m_encoding);
            if (mask & kRuleKill)
                killedStored.push_back(file);
            else if (file->isComplete() && (mask & kRuleDownload))
                m_filesToDownload.push_back(file);
        }
        std::erase_if(fresh, [&](const NBRef<NBFile>& file) {
            if (!(m_ruleSet->applyRulesToItem(*file, m_encoding) & kRuleKill))
                return false;
            dropped.push_back(file);
            return true;
        });
    }
    // A description post whose file received no part in this load would
    // leave an empty file behind: such files are not stored.
    std::erase_if(fresh, [&](const NBRef<NBFile>& file) {
        if (hasRealPart(*file))
            return false;
        dropped.push_back(file);
        return true;
    });
    if (!fresh.empty())
        m_database->insertAndUpdateFiles(fresh);

    // Description posts: with their file when it has parts, else plain
    // messages that keep a file parent only when a stored file of that name exists.
    std::vector<NBRef<NBMessage>> withFile;
    std::vector<std::pair<NBRef<NBMessage>, NBRef<NBFile>>> orphans;
    for (auto& [message, file] : m_zeroPartMessages) {
        const bool gone = std::find(dropped.begin(), dropped.end(), file) != dropped.end();
        if (!gone && hasRealPart(*file)) {
            message->setReferences({NBRef<NBListItem>(file)});
            withFile.push_back(message);
        } else {
            orphans.emplace_back(message, file);
        }
    }
    m_zeroPartMessages.clear();
    if (!withFile.empty())
        m_database->insertMessages(withFile);
    if (!orphans.empty()) {
        std::vector<NBRef<NBMessage>> plain;
        for (auto& entry : orphans)
            plain.push_back(entry.first);
        m_database->insertMessages(plain);
        for (auto& [message, file] : orphans) {
            const auto references = message->references();
            message->setReferences({NBRef<NBListItem>(file)});
            m_database->findFileParentForMessage(*message);
            message->setReferences(references);
        }
    }
    if (!killedStored.empty()) {
        m_database->deleteFiles(killedStored);
        dropped.insert(dropped.end(), killedStored.begin(), killedStored.end());
    }
    std::erase_if(m_filesToGroup, [&](const NBRef<NBFile>& file) {
        return std::find(dropped.begin(), dropped.end(), file) != dropped.end();
    });
}

std::vector<NBRef<NBFile>> NBNewsgroupHeaderLoadOperation::filesLeftToGroup() const {
    std::vector<NBRef<NBFile>> files = m_filesToGroup;
    for (const auto& [key, file] : m_incompleteFiles)
        if (file->rowid() == 0 && !hasRealPart(*file))
            std::erase(files, file);
    return files;
}

void NBNewsgroupHeaderLoadOperation::socketDidReceiveMessageOverview(NNTPSocket& socket, const char* line,
                                                                     int32_t length) {
    if (m_lineQueue) {
        m_lineQueue->push(line, length);
        // Cancelled here, on the thread that reads, as the handler may lag behind.
        if (status() == static_cast<int32_t>(NBNetworkOperationStatus::Cancelling))
            socket.cancelNow();
        return;
    }
    // The connection's buffer is cut in place while parsing.
    handleLine(socket, const_cast<char*>(line), length);
}

void NBNewsgroupHeaderLoadOperation::releaseLineMaps() {
    // The map's keys point into the blocks: the map goes first. Messages
    // are held by the list too, so the map's nodes go without them.
    m_messagesByMessageID.clear();
    m_messagesByMessageID.rehash(0);
    m_madeMessages.clear();
    m_madeMessages.shrink_to_fit();
    m_messageIDs.clear();
}

void NBNewsgroupHeaderLoadOperation::releaseAfterRun() {
    auto release = [database = std::move(m_database), messagesByID = std::move(m_messagesByMessageID),
                    made = std::move(m_madeMessages), ids = std::exchange(m_messageIDs, util::ByteBlocks()),
                    files = std::move(m_filesByMessageID), incomplete = std::move(m_incompleteFiles),
                    posters = std::move(m_postersByFrom),
                    rawPosters = std::move(m_postersByRawFrom)]() mutable {
        // As in releaseLineMaps(): the map's keys point into the blocks.
        messagesByID = {};
        made = {};
        ids.clear();
        files = {};
        incomplete = {};
        posters = {};
        rawPosters = {};
        database.reset();
    };
    m_database.reset();
    m_messagesByMessageID.clear();
    m_madeMessages.clear();
    m_filesByMessageID.clear();
    m_incompleteFiles.clear();
    m_postersByFrom.clear();
    m_postersByRawFrom.clear();
    util::LateReleaser::shared().post(std::move(release));
}

NBRef<NBPoster> NBNewsgroupHeaderLoadOperation::posterNamed(const std::string& from) {
    if (auto it = m_postersByFrom.find(from); it != m_postersByFrom.end())
        return it->second;
    const bool mayBeStored =
        !m_storedPosterNames || m_storedPosterNames->count(std::hash<std::string_view>{}(from)) != 0;
    // With a storing thread, a name that may be stored is looked up there,
    // inside its batch's transaction: asking here would wait for every batch
    // queued, then pay a read transaction of its own.
    const bool storerLooksUp = m_storer && mayBeStored;
    NBRef<NBPoster> poster = m_database->posterNamed(from, mayBeStored && !storerLooksUp);
    // A stored poster has its row; one made earlier in this load its name.
    if (poster && poster->rowid() == 0 && poster->name().empty()) {
        std::string name, address;
        util::extractNameAndAddress(from, name, address);
        poster->setName(name.empty() ? from : name);
        poster->setEmail(address);
        m_loadingPosters.push_back(poster);
        m_loadingPostersMayBeStored.push_back(storerLooksUp);
    }
    m_postersByFrom.emplace(from, poster);
    return poster;
}

NBRef<NBFile> NBNewsgroupHeaderLoadOperation::checkSubjectForFile(std::optional<nbnntp::FilePartInfo> info,
                                                                  const NBRef<NBPoster>& poster,
                                                                  std::optional<double> date, int32_t& part) {
    if (!info)
        return nullptr;
    part = info->part;
    FileKey key{info->name, info->total};
    if (auto it = m_incompleteFiles.find(key); it != m_incompleteFiles.end())
        return it->second;
    if (mayBeStoredIncomplete(key)) {
        if (m_storer)
            m_storer->drain();
        NBRef<NBFile> stored = m_database->incompleteFileNamed(key.name, key.total);
        // A file of this run that became complete whose state is still on
        // its way to the database: a new file begins, as when it was not stored.
        if (stored && m_filesGoWithBatches && madeHere(*stored))
            stored = nullptr;
        if (stored) {
            m_incompleteFiles.emplace(std::move(key), stored);
            return stored;
        }
    }
    NBRef<NBFile> file = NBFile::file();
    file->setName(info->name);
    file->setTotalPartCount(info->total);
    if (poster)
        file->setPosterid(poster->objectid());
    file->setPostDate(date);
    file->setParts(std::vector<NBFile::Slot>(static_cast<size_t>(std::max(info->total, 0))));
    m_filesToGroup.push_back(file);
    if (m_filesGoWithBatches)
        m_madeFiles.insert(file.get());
    if (info->total > 1) {
        noteIncompleteKey(key);
        m_incompleteFiles.emplace(std::move(key), file);
    }
    return file;
}

void NBNewsgroupHeaderLoadOperation::parseLine(const NBOverviewParser& parser, char* line, int32_t length,
                                               ParsedLine& out) {
    parser.parse(line, length, out.fields);
    out.file.reset();
    if (out.fields.subject)
        out.file = nbnntp::analyzeSubject(
            *out.fields.subject, static_cast<int32_t>(std::min<int64_t>(out.fields.size, INT32_MAX)));
}

void NBNewsgroupHeaderLoadOperation::handleLine(NNTPSocket& socket, char* line, int32_t length) {
    parseLine(*m_parser, line, length, m_line);
    handleParsedLine(socket, m_line);
}

void NBNewsgroupHeaderLoadOperation::handleParsedLine(NNTPSocket& socket, ParsedLine& parsed) {
    setCurrentCount(currentCount() + 1);
    NBOverviewParser::Fields& fields = parsed.fields;
    const int64_t index = fields.index;

    // Gaps: numbers the server skipped before a recent article.
    if (index < m_lastMessageReceived)
        m_skipBackfillCheck = true;
    if (!m_skipBackfillCheck && m_lastMessageReceived + 1 < index && fields.date &&
        wallNow() - *fields.date < kGapWindow) {
        m_missingRanges.push_back(
            {m_lastMessageReceived + 1, index - (m_lastMessageReceived + 1), *fields.date});
    }
    m_lastMessageReceived = index;

    NBRef<NBPoster> poster;
    // With a storing thread, a poster of the load keeps the identifier it was
    // made with (the storing thread only gives it its row): the kept one is
    // used, as asking the poster takes the pairing lock that thread takes for
    // every row it stores.
    NBRef<NBDatabaseObjectID> knownPosterid;
    if (fields.from) {
        auto known = m_postersByRawFrom.find(*fields.from);
        if (known != m_postersByRawFrom.end()) {
            poster = known->second.poster;
            if (m_storer)
                knownPosterid = known->second.id;
        } else {
            std::optional<std::string> decoded;
            if (fields.from->find("=?") != std::string_view::npos)
                decoded = util::decodeHeaderLine(*fields.from);
            if (!decoded)
                decoded = util::zcStringWithEncoding(*fields.from, platform::UTF8StringEncoding);
            poster = posterNamed(decoded ? *decoded : nbnntp::latin1ToUTF8(*fields.from));
            m_postersByRawFrom.emplace(std::string(*fields.from),
                                       KnownPoster{poster, poster ? poster->objectid() : nullptr});
        }
    } else {
        poster = posterNamed(std::string());
    }

    NBMessage::Crossposts crossposts;
    for (const auto& entry : fields.xref) {
        if (entry.newsgroup == m_ownName)
            continue;
        const std::string name = nbnntp::latin1ToUTF8(entry.newsgroup);
        auto found = m_crosspostGroups.find(name);
        if (found == m_crosspostGroups.end()) {
            std::shared_ptr<NBNewsgroup> group;
            if (nbnntp::isUsableNewsgroupName(name))
                group = m_groupDatabase->newsgroupNamed(name, socket.server());
            else
                platform::logf("Skipping invalid newsgroup name in Xref (%zu bytes)", name.size());
            found = m_crosspostGroups.emplace(name, std::move(group)).first;
        }
        if (found->second)
            crossposts[found->second] = entry.index;
    }

    int32_t part = -1;
    NBRef<NBFile> file;
    std::string subject;
    if (fields.subject) {
        subject = std::move(*fields.subject);
        file = checkSubjectForFile(std::move(parsed.file), poster, fields.date, part);
    } else {
        if (platform::debugLoggingEnabled())
            platform::debugLogf("bad subject!");
        subject = "(no subject)";
    }
    const std::string_view messageid = fields.messageid.value_or(std::string_view());

    if (file && part > 0) {
        file->addPart(std::string(messageid), index, part,
                      static_cast<uint32_t>(std::min<int64_t>(fields.size, UINT32_MAX)));
        if (file->isComplete()) {
            uint32_t mask = 0;
            if (m_ruleSet)
                mask = m_ruleSet->applyRulesToItem(*file, m_encoding);
            if ((mask & kRuleDownload) && !(mask & kRuleKill))
                m_filesToDownload.push_back(file);
            const bool made = m_filesGoWithBatches && madeHere(*file);
            if (mask & kRuleKill)
                std::erase(m_filesToGroup, file);
            else if (!made)
                m_completeFiles.push_back(file);
            if (m_incompleteFiles.erase(FileKey{file->name(), file->totalPartCount()}) &&
                file->rowid() != 0 && !made)
                m_completedFiles.push_back(file);
        }
        if (m_filesGoWithBatches && madeHere(*file))
            noteFileTouched(file);
        if (part == 1 && !messageid.empty())
            m_filesByMessageID.insert_or_assign(std::string(messageid), file);
        file->addCrossposts(crossposts);
    } else {
        NBRef<NBMessage> message = NBMessage::message();
        message->setIndex(index);
        message->setSubject(std::move(subject));
        if (poster)
            message->setPosterid(knownPosterid ? knownPosterid : poster->objectid());
        message->setSizeBytes(fields.size);
        message->setPostDate(fields.date);
        if (!messageid.empty())
            message->setMessageid(std::string(messageid));
        message->setCrossposts(std::move(crossposts));
        if (!fields.references.empty()) {
            std::vector<NBMessage::Reference> references;
            references.reserve(fields.references.size());
            for (std::string_view ref : fields.references) {
                if (auto it = m_messagesByMessageID.find(ref); it != m_messagesByMessageID.end())
                    references.emplace_back(NBRef<NBListItem>(it->second));
                else if (auto f = m_filesByMessageID.find(ref); f != m_filesByMessageID.end()) {
                    references.emplace_back(NBRef<NBListItem>(f->second));
                    m_batchRefersToFile = true;
                } else
                    references.emplace_back(std::string(ref));
            }
            message->setReferences(std::move(references));
        }
        bool killed = false;
        if (m_ruleSet) {
            const uint32_t mask = m_ruleSet->applyRulesToItem(*message, m_encoding);
            killed = (mask & kRuleKill) != 0;
            if (!killed && (mask & kRuleDownload) && file)
                m_filesToDownload.push_back(file);
        }
        if (!killed) {
            // Description posts wait for the end of the load, when it is
            // known whether their file received any part.
            if (file)
                m_zeroPartMessages.emplace_back(message, file);
            else
                m_loadingMessages.push_back(message);
            if (!messageid.empty())
                m_messagesByMessageID.insert_or_assign(m_messageIDs.keep(messageid), message);
            m_madeMessages.push_back(message);
        }
    }

    m_loadingCount.fetch_add(1);
    ++m_loadedMessageCount;
    m_lastLoadedIndex = index;

    if (monotonicNow() - m_lastStatusUpdate > m_saveInterval) {
        const uint64_t total = totalLoadCount();
        const float fraction =
            total ? static_cast<float>(m_loadingCount.load()) / static_cast<float>(total) : 0;
        setProgress(fraction);
        m_newsgroup->setLoadProgress(fraction);
        setStatusText(replaceMarkers(platform::localizedString("Loading %@ of %@ headers"),
                                     {std::to_string(m_loadingCount.load()), std::to_string(total)}));
        storeLoadingDataAside();
        m_lastStatusUpdate = monotonicNow();
    } else if (m_handsFilesAside && ++m_linesSinceFilesHanded >= m_filesHandedEvery) {
        handFilesAside();
    } else {
        streamMessagesAside();
    }
    if (!m_lineQueue && status() == static_cast<int32_t>(NBNetworkOperationStatus::Cancelling))
        socket.cancelNow();
}

void NBNewsgroupHeaderLoadOperation::groupFiles(const std::vector<NBRef<NBFile>>& files) {
    if (files.empty() || !m_database)
        return;
    setStatusText(platform::localizedString("Grouping files..."));
    storeFileGroups(fileGrouper().groupFiles(files));
}

void NBNewsgroupHeaderLoadOperation::storeFileGroups(std::vector<NBRef<NBFileGroup>> groups) {
    if (!m_database)
        return;
    if (m_ruleSet) {
        setStatusText(platform::localizedString("Applying rules..."));
        std::erase_if(groups, [this](const NBRef<NBFileGroup>& group) {
            const uint32_t mask = m_ruleSet->applyRulesToItem(*group, m_encoding);
            if (mask & kRuleKill)
                return true;
            if (mask & kRuleDownload)
                m_filesToDownload.push_back(group);
            return false;
        });
    }
    if (!groups.empty())
        m_database->insertFileGroups(groups);
}
