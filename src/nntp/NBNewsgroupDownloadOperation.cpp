// SPDX-License-Identifier: MIT
#include "NBNewsgroupDownloadOperation.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBIndexRangeSet.h"
#include "NBMessageCacheManager.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NNTPSocket.h"
#include "SQLiteQuery.h"
#include "UnicodeText.h"

#include <deque>

namespace {

// Fetches the articles that have stored headers but are not cached yet. run() subtracts the cached
// ranges from the loaded ones, looks up the Message-IDs of the rest and sends ARTICLE requests,
// keeping a queue that pairs each reply with its request. readMessage() takes one reply and passes
// this object as the line consumer, so didReceiveMessageLine() fills m_fileData, which then goes
// to the cache. The enlarged cached ranges are written back once, after the last reply and before
// the final status is set.
std::string withArgument(std::string format, const std::string& argument) {
    if (std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

// The Message-ID as it goes between the angle brackets of a command.
std::string_view bare(std::string_view messageId) {
    // The length check keeps a lone bracket from being cut; "<a@b>" gives "a@b", and an id without
    // both brackets comes back unchanged.
    if (messageId.size() >= 2 && messageId.front() == '<' && messageId.back() == '>')
        return messageId.substr(1, messageId.size() - 2);
    return messageId;
}

// A request that was written and whose reply has not been read yet.
struct Pending {
    int64_t number;
    std::string messageId;
};

} // namespace

std::shared_ptr<NBNewsgroupDownloadOperation>
NBNewsgroupDownloadOperation::downloadOperationForNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup,
                                                            uint64_t stringEncoding) {
    return std::make_shared<NBNewsgroupDownloadOperation>(std::move(newsgroup), stringEncoding);
}

// The base class is initialised before the members, so the title can still read newsgroup before
// it is moved into m_newsgroup. The body has to use the member.
NBNewsgroupDownloadOperation::NBNewsgroupDownloadOperation(std::shared_ptr<NBNewsgroup> newsgroup,
                                                           uint64_t stringEncoding)
    : NBNetworkOperation(withArgument(platform::localizedString("Download newsgroup %@"),
                                      newsgroup ? newsgroup->name() : std::string()),
                         kDownloadPriority),
      m_newsgroup(std::move(newsgroup)), m_encoding(stringEncoding),
      m_databaseOpener([](std::shared_ptr<NBNewsgroup> group) {
          return NBMessageDatabase::databaseForNewsgroup(std::move(group));
      }) {
    // The group shows a tiny non-zero progress from construction on, before run() starts; the
    // destructor puts it back to 0.
    if (m_newsgroup)
        m_newsgroup->setLoadProgress(1e-7f);
}

NBNewsgroupDownloadOperation::~NBNewsgroupDownloadOperation() {
    if (m_newsgroup)
        m_newsgroup->setLoadProgress(0);
}

std::map<int64_t, std::string>
NBNewsgroupDownloadOperation::messageIDsInRanges(NBMessageDatabase& database, const NBIndexRangeSet& ranges) {
    std::map<int64_t, std::string> ids;
    SQLiteQuery* query = database.queryWithSQL(
        "SELECT idx, messageid FROM messages WHERE idx >= ? AND idx <= ? AND IFNULL(deleted, 0) = 0;");
    // Without a statement the map is empty, and run() then sends no request.
    if (!query)
        return ids;
    for (const auto& range : ranges.orderedRanges()) {
        query->bindLongLong(range.from, 0);
        query->bindLongLong(range.to, 1);
        while (query->step() == SQLiteQuery::kRow) {
            // Rows without a Message-ID are left out, so run() skips their numbers and does not
            // count them in the total.
            if (auto id = query->columnDataValue(1); id && !id->empty())
                ids.emplace(query->columnLongLongValue(0), std::move(*id));
        }
        // The one statement serves every range, so it is reset before the next bounds are bound.
        query->reset();
    }
    database.finalizeQuery(query);
    return ids;
}

void NBNewsgroupDownloadOperation::reportProgress(int64_t done, int64_t total) {
    // A total of 0 gives 0 rather than a division by zero.
    const float fraction = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
    setProgress(fraction);
    m_newsgroup->setLoadProgress(fraction);
}

void NBNewsgroupDownloadOperation::run() {
    auto connection = socket();
    if (!m_newsgroup || !connection)
        return;
    auto database = m_databaseOpener(m_newsgroup);
    if (!database)
        return;
    if (!m_newsgroup->loadedRanges())
        database->fetchLoadedRanges();
    NBIndexRangeSet loaded = m_newsgroup->loadedRanges().value_or(NBIndexRangeSet());
    if (loaded.indexCount() == 0)
        return;
    if (!m_newsgroup->cachedRanges())
        database->fetchCachedRanges();
    NBIndexRangeSet cached = m_newsgroup->cachedRanges().value_or(NBIndexRangeSet());
    NBIndexRangeSet wanted = loaded;
    // With 1-100 loaded and 1-40 cached, 41-100 is left to fetch.
    wanted.minusRanges(cached);
    if (wanted.indexCount() == 0)
        return;

    const auto ids = messageIDsInRanges(*database, wanted);
    auto cache = NBMessageCacheManager::cacheForNewsgroup(m_newsgroup);
    if (!cache)
        return;
    m_fileData.clear();
    const int64_t total = static_cast<int64_t>(ids.size());
    setTotalCount(static_cast<uint64_t>(total));
    std::deque<Pending> pending;
    int64_t done = 0;
    uint64_t current = 0;

    // Reads the reply to the front entry, as replies come in the order of the requests. It leaves
    // the entry in the queue: the caller must pop it whatever the result.
    auto readOldest = [&]() -> NNTPErr {
        bool stored = false;
        NNTPErr result = readMessage(pending.front().messageId, *cache, stored);
        // Only an article that reached the cache counts as cached.
        if (stored)
            cached.addIndex(pending.front().number);
        return result;
    };

    bool stopSending = false;
    for (const auto& range : wanted.orderedRanges()) {
        for (int64_t n = range.from; n <= range.to && !stopSending; ++n) {
            if (operationStatus() == NBOperationStatus::Cancelling || shouldYield()) {
                stopSending = true;
                break;
            }
            auto found = ids.find(n);
            if (found == ids.end())
                continue;
            setCurrentCount(++current);
            const std::string& messageId = found->second;
            // An article already in the cache needs no request; its number joins the cached ranges
            // and it counts as done at once.
            if (cache->hasMessageID(messageId)) {
                cached.addIndex(n);
                ++done;
                reportProgress(done, total);
                continue;
            }
            const std::string_view argument = bare(messageId);
            // Ids come from the header database, written from server data: nothing in them may change the
            // command.
            if (!NNTPSocket::isValidMessageId(argument))
                continue;
            const std::string command = "ARTICLE <" + std::string(argument) + ">";
            // Queued only after a successful write: an entry without a request would take the
            // reply of a later one.
            if (connection->writeLine(command) == NNTPErrNone)
                pending.push_back({n, messageId});
            // The fourth request written brings the queue to its limit, so one reply is read and
            // three stay outstanding before the next request goes out.
            if (pending.size() >= kMaxPendingRequests) {
                // A failed read has consumed its reply (or lost the connection):
                // reading it again would pair the next reply with this Message-ID.
                const NNTPErr result = readOldest();
                pending.pop_front();
                ++done;
                reportProgress(done, total);
                if (result != NNTPErrNone)
                    break;
            }
        }
        if (stopSending)
            break;
    }

    // Every reply asked for is read, so the connection stays in step.
    while (!pending.empty()) {
        readOldest();
        pending.pop_front();
        ++done;
        reportProgress(done, total);
    }

    // Reached after a cancel or yield as well, so articles stored before the stop are not asked
    // for again.
    m_newsgroup->setCachedRanges(cached);
    database->updateCachedRanges();
    database->close();

    // Turns a requested stop into its settled state. Anything else finishes at full progress, even
    // if some articles were refused, since their numbers were simply not added to the cached
    // ranges.
    switch (operationStatus()) {
    case NBOperationStatus::Yielding:
        setStatus(NBOperationStatus::Yielded);
        break;
    case NBOperationStatus::Cancelling:
        setStatus(NBOperationStatus::Cancelled);
        break;
    case NBOperationStatus::Pausing:
        setStatus(NBOperationStatus::Paused);
        break;
    default:
        setProgress(1.0f);
        m_newsgroup->setLoadProgress(1.0f);
        setStatus(NBOperationStatus::Finished);
        break;
    }
}

// The return value tells whether the exchange with the server worked, and stored whether the
// article reached the cache. A refused article gives NNTPErrNone with stored false.
NNTPErr NBNewsgroupDownloadOperation::readMessage(const std::string& messageId, NBMessageCacheManager& cache,
                                                  bool& stored) {
    stored = false;
    setStatusText(withArgument(platform::localizedString("Loading %@"), util::latin1ToUTF8(messageId)));
    auto connection = socket();
    int code = 0;
    NNTPErr result = connection->readStatus(code);
    if (result != NNTPErrNone)
        return result;
    // A refusal such as 430 is a single line with no article after it; trying to read one here
    // would consume the next request's reply.
    if (code < 200 || code > 299)
        return NNTPErrNone;
    m_fileData.clear();
    // Returns after the lines have passed through didReceiveMessageLine(), so m_fileData is
    // complete when the result is NNTPErrNone. After an error the partial text is dropped, not
    // cached.
    result = connection->readMessageForConsumer(*this);
    if (result == NNTPErrNone)
        stored = cache.addFile(m_fileData, messageId);
    m_fileData.clear();
    return result;
}

void NBNewsgroupDownloadOperation::didReceiveMessageLine(const char* line, int32_t length,
                                                         NNTPSocket* socket) {
    if (operationStatus() == NBOperationStatus::Cancelling && socket)
        socket->cancel();
    // The given length is used, not a terminating zero, so zero bytes inside a line are kept. A
    // CRLF is put after each line.
    m_fileData.append(line, static_cast<size_t>(length));
    m_fileData += "\r\n";
}
