// SPDX-License-Identifier: MIT
#include "NBMessageLoadOperation.h"

#include "LocalizedStrings.h"
#include "Log.h"
#include "NBMessageCacheManager.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NNTPSocket.h"
#include "UnicodeText.h"

#include <numeric>

namespace {

// What fetchFromBackup answers when there is no backup to ask: the primary's
// answer stands (a code no server operation gives).
constexpr NNTPErr kNoBackup = NNTPErr(-1000);

// Fills only the first "%@", in one pass, so an argument that itself contains "%@" is not expanded
// again. A format without the placeholder comes back unchanged and the argument is dropped.
std::string withArgument(std::string format, const std::string& argument) {
    if (std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

// The message id is shown only for a list of exactly one non-null message. In the other form null
// entries count too, so a list holding one null reads as 1 and an empty list as 0.
std::string titleFor(const std::vector<NBRef<NBMessage>>& messages) {
    if (messages.size() == 1 && messages.front())
        return withArgument(platform::localizedString("Load message <%@>"),
                            util::latin1ToUTF8(messages.front()->messageid()));
    std::string format = platform::localizedString("Load %i messages");
    if (std::size_t at = format.find("%i"); at != std::string::npos)
        format.replace(at, 2, std::to_string(messages.size()));
    return format;
}

int64_t sizeOf(const std::vector<NBRef<NBMessage>>& messages) {
    int64_t total = 0;
    for (const auto& message : messages)
        if (message)
            total += message->sizeBytes();
    return total;
}

// The consumer interface shares messages; the model counts its own references.
std::shared_ptr<NBMessage> shared(const NBRef<NBMessage>& message) {
    if (!message)
        return nullptr;
    // The shared_ptr never deletes the message. Its deleter holds a counted reference and clears
    // it when the last shared owner goes; clearing it there matters because a remaining weak_ptr
    // would keep the deleter itself, and so the reference, alive.
    return std::shared_ptr<NBMessage>(message.get(),
                                      [keep = message](NBMessage*) mutable { keep = nullptr; });
}

// Passes one article's lines on until they pass the limit; then drops the
// connection, so that the reader stops instead of draining the rest.
class ArticleBound final : public NBMessageConsumer {
public:
    // acceptsRawBody() stays at its default false, so even for a target that takes raw bodies each
    // line comes through didReceiveMessageLine() and is counted. The target is held by reference
    // and must outlive this object.
    ArticleBound(NBMessageConsumer& target, int64_t limit) : m_target(target), m_limit(limit) {}

    std::vector<uint8_t> messageData() override { return m_target.messageData(); }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override {
        if (m_exceeded)
            return;
        // The 2 stands for the CR LF already removed from the line. With a limit of 10, lines of 4
        // and 2 characters count 6 and 4 and both pass, since 10 is not over the limit; an empty
        // third line makes 12 and is withheld. A limit of 0 or less turns the check off.
        m_bytes += length + 2;
        if (m_limit > 0 && m_bytes > m_limit) {
            m_exceeded = true;
            if (socket)
                socket->cancelNow();
            return;
        }
        m_target.didReceiveMessageLine(line, length, socket);
    }
    // Lets getMessage() tell a connection dropped for size from a cancel or a network failure,
    // which the fetch result alone would not show.
    bool exceeded() const { return m_exceeded; }

private:
    NBMessageConsumer& m_target;
    const int64_t m_limit;
    // Runs over the object's whole life, so lines from a second attempt at the same article add to
    // those of the first.
    int64_t m_bytes = 0;
    bool m_exceeded = false;
};

} // namespace

std::shared_ptr<NBMessageLoadOperation>
NBMessageLoadOperation::loadOperationForMessage(NBRef<NBMessage> message,
                                                std::shared_ptr<NBMessageConsumer> consumer) {
    return loadOperationForMessages({std::move(message)}, std::move(consumer));
}

std::shared_ptr<NBMessageLoadOperation>
NBMessageLoadOperation::loadOperationForMessages(std::vector<NBRef<NBMessage>> messages,
                                                 std::shared_ptr<NBMessageConsumer> consumer) {
    return std::make_shared<NBMessageLoadOperation>(std::move(messages), std::move(consumer));
}

// The messages must be in part order: for a file, getMessage() passes the position in the list as
// the part number, and header mode 1 asks for headers with the first article only.
std::shared_ptr<NBMessageLoadOperation>
NBMessageLoadOperation::loadOperationForFileParts(std::vector<NBRef<NBMessage>> messages,
                                                  std::shared_ptr<NBMessageConsumer> consumer) {
    auto operation = loadOperationForMessages(std::move(messages), std::move(consumer));
    operation->setIsFile(true);
    operation->setWhichHeaders(1);
    return operation;
}

// The base class is initialised first, so titleFor() still sees the full parameter. After the move
// only m_messages holds the list, which is why sizeOf() reads the member; m_messages must stay
// declared before m_bytesTotal.
NBMessageLoadOperation::NBMessageLoadOperation(std::vector<NBRef<NBMessage>> messages,
                                               std::shared_ptr<NBMessageConsumer> consumer)
    : NBNetworkOperation(titleFor(messages), kLoadPriority), m_messages(std::move(messages)),
      m_consumer(std::move(consumer)), m_bytesTotal(sizeOf(m_messages)) {}

std::string NBMessageLoadOperation::path() const {
    std::lock_guard lock(m_pathMutex);
    return m_path;
}

void NBMessageLoadOperation::setPath(std::string path) {
    std::lock_guard lock(m_pathMutex);
    m_path = std::move(path);
}

// One null message or one newsgroup without a cache makes the answer false; an empty list gives
// true. A true answer does not rule out network use, since getMessage() asks the server when a
// cached file cannot be read.
bool NBMessageLoadOperation::allMessagesCached() const {
    for (const auto& message : m_messages) {
        if (!message)
            return false;
        auto cache = NBMessageCacheManager::cacheForNewsgroup(message->newsgroup());
        if (!cache || !cache->hasMessageID(message->messageid()))
            return false;
    }
    return true;
}

// Loads the articles in list order and stops at the first that fails. The consumer gets its
// closing call on every path, before the final status is set. An empty list counts as success.
void NBMessageLoadOperation::run() {
    setTotalCount(m_messages.size());
    NNTPErr result = NNTPErrNone;
    uint64_t current = 0;
    for (const auto& message : m_messages) {
        if (operationStatus() == NBOperationStatus::Cancelling) {
            // Articles were left unloaded: the consumer must not take the load as complete.
            result = NNTPErrCancelled;
            break;
        }
        // Progress counts the articles already done: the third of four starts at 2 / 4 = 0.5.
        setProgress(m_messages.empty() ? 0.0f
                                       : static_cast<float>(current) / static_cast<float>(m_messages.size()));
        // Must come before getMessage(), which reads this count as the article's position,
        // starting at 1.
        setCurrentCount(++current);
        if (message) {
            std::string label = message->subject();
            if (label.empty())
                label = message->messageid();
            if (!label.empty())
                setStatusText(withArgument(platform::localizedString("Loading %@"), label));
        }
        result = getMessage(message);
        if (result != NNTPErrNone)
            break;
    }
    if (m_consumer)
        m_consumer->didFinishReceivingMessages(result);
    setProgress(1.0f);
    // A cancel of the operation itself is not reported as an error. NNTPErrCancelled without that
    // status, as when only the connection was cancelled, goes on to the error path below.
    if (result == NNTPErrCancelled && operationStatus() == NBOperationStatus::Cancelling)
        return;
    if (result != NNTPErrNone) {
        setSocketError(result);
        auto connection = socket();
        if (m_articleTooLarge)
            setStatusText(platform::formatString(
                platform::localizedString("The article is larger than %lld MB and was not loaded").c_str(),
                static_cast<long long>(articleByteLimit() >> 20)));
        else
            setStatusText(connection ? connection->shortStringForError(result)
                                     : NNTPErrSummary(result).value_or(""));
        setStatus(NBOperationStatus::Errored);
        return;
    }
    setStatus(NBOperationStatus::Finished);
}

// Here run() has not made the closing call, so the consumer is told of the end from this place.
void NBMessageLoadOperation::didFailBeforeRunning(NNTPErr code) {
    if (m_consumer)
        m_consumer->didFinishReceivingMessages(code);
}

// Tries the cache first, then the servers, and stores a fetched article. The early return comes
// before didStartReceivingMessage(), so a start call is always paired with a finish call.
NNTPErr NBMessageLoadOperation::getMessage(const NBRef<NBMessage>& message) {
    if (!message || !m_consumer)
        return NNTPErrGetMessageFailed;
    auto item = shared(message);
    const std::string messageId = message->messageid();
    auto cache = NBMessageCacheManager::cacheForNewsgroup(message->newsgroup());
    const int32_t position = static_cast<int32_t>(currentCount());
    m_consumer->didStartReceivingMessage(item, isFile() ? position : 1);

    NNTPErr result = NNTPErrNone;
    bool fromCache = false;
    if (cache && !messageId.empty()) {
        // Replayed lines go straight to the consumer, with no socket and no size limit.
        auto replay = cache->giveMessageID(messageId, [this](const char* line, int32_t length) {
            m_consumer->didReceiveMessageLine(line, length, nullptr);
        });
        // A file that could not be read sent nothing: the server is asked instead.
        fromCache = replay == NBMessageCacheManager::CacheResult::Replayed;
    }
    if (!fromCache) {
        const int32_t which = whichHeaders();
        // Mode 2 asks for headers with each article, mode 1 only with the first; other values
        // fetch bodies alone.
        const bool withHeaders = which == 2 || (which == 1 && position == 1);
        ArticleBound bound(*m_consumer, articleByteLimit());
        result = fetchFromServer(message, messageId, withHeaders, bound);
        // Checked before the result is used, because dropping the connection can surface as some
        // other code. Setting the failure here also keeps the cut article out of the cache.
        if (bound.exceeded()) {
            m_articleTooLarge = true;
            result = NNTPErrGetMessageFailed;
            (void)m_consumer->messageData(); // what was kept of it is let go
        }
        if (result == NNTPErrNone && cache && !messageId.empty()) {
            // messageData() hands its bytes over once, so they are kept in a local that outlives
            // the view passed to addFile().
            auto bytes = m_consumer->messageData();
            cache->addFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           messageId);
        }
    }
    m_consumer->didFinishReceivingMessage(item, result);
    return result;
}

// Asks by message id, then by article number if the id is unknown, then a backup server. The same
// target receives the lines of each attempt.
NNTPErr NBMessageLoadOperation::fetchFromServer(const NBRef<NBMessage>& message, const std::string& messageId,
                                                bool withHeaders, NBMessageConsumer& target) {
    if (messageId.empty())
        platform::conditionFailed("messageid is nil");
    auto connection = socket();
    if (!connection)
        return NNTPErrGetMessageFailed;
    NNTPErr result =
        messageId.empty() ? NNTPErrNoSuchArticle : connection->getMessageId(messageId, withHeaders, target);
    if (result == NNTPErrNoSuchArticle && message->index() > 0 && message->newsgroup()) {
        // Article numbers only have meaning within the selected group, so the group is selected
        // first. If that fails, its error replaces "no such article".
        result = connection->selectNewsgroup(message->newsgroup());
        if (result == NNTPErrNone)
            result = connection->getMessageIndex(static_cast<int32_t>(message->index()), withHeaders, target);
    }
    if (result != NNTPErrNone && result != NNTPErrCancelled && !messageId.empty()) {
        // Without a backup that answers, the primary server's answer stands:
        // an article it sent that did not decode is no missing article; nor
        // does a backup's "no such article" hide what went wrong here.
        const NNTPErr fromBackup = fetchFromBackup(messageId, withHeaders, target);
        // For example, a decoding error here and "no such article" from the backup leaves the
        // decoding error; "no such article" here and a failed connection to the backup reports the
        // connection failure.
        if (fromBackup != kNoBackup &&
            !(fromBackup == NNTPErrNoSuchArticle && result != NNTPErrNoSuchArticle))
            result = fromBackup;
    }
    return result;
}

// Asks by message id only, since article numbers differ between servers. No connection, no
// distinct backup, no queue or no socket to lend all give kNoBackup.
NNTPErr NBMessageLoadOperation::fetchFromBackup(const std::string& messageId, bool withHeaders,
                                                NBMessageConsumer& target) {
    auto connection = socket();
    NBServer* primary = connection ? connection->server() : nullptr;
    NBServer* backup = primary ? primary->backupServer() : nullptr;
    if (!backup || backup == primary)
        return kNoBackup;
    auto queue = NBServerNetwork::of(backup).operationQueue();
    auto lent = queue ? queue->socketForExternalTask() : nullptr;
    if (!lent)
        return kNoBackup;
    NNTPErr result = lent->isConnected() ? NNTPErrNone : lent->connect();
    if (result == NNTPErrNone)
        result = lent->getMessageId(messageId, withHeaders, target);
    // Reached after a failed connect or fetch as well, so a lent socket always goes back to its
    // queue.
    queue->returnSocketForExternalTask(lent);
    return result;
}
