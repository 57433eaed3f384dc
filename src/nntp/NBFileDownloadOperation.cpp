// SPDX-License-Identifier: MIT
#include "NBFileDownloadOperation.h"

#include "AppFolders.h"
#include "Clock.h"
#include "Error.h"
#include "Formatting.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBDownloadFileGroup.h"
#include "NBFileDownloadObserver.h"
#include "NBFilePart.h"
#include "NBMessageSegment.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NBTransfersDatabase.h"
#include "NNTPSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kDownloadPriority = 0;
constexpr double kStatusInterval = 0.3;
constexpr int kLinesPerClockCheck = 32;

// Every connection's download stores its resume points in the same transfers
// database. Taking turns here keeps them from meeting on SQLite's file lock,
// whose busy retry sleeps a hundred times longer than a write takes.
std::mutex& databaseTurn() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& defaultsMutex() {
    static std::mutex mutex;
    return mutex;
}
NBBinaryDecoderFactory& defaultDecoderFactory() {
    static NBBinaryDecoderFactory factory;
    return factory;
}
NBFileDownloadOperation::DatabaseOpener& defaultDatabaseOpener() {
    static NBFileDownloadOperation::DatabaseOpener opener;
    return opener;
}
NBFileDownloadOperation::ErrorHandler& defaultErrorHandler() {
    static NBFileDownloadOperation::ErrorHandler handler;
    return handler;
}

std::string replacePlaceholder(std::string format, const std::string& value) {
    if (std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, value);
    return format;
}

// Swallows an article nobody will use (the other request in flight when the
// connection must log in again).
class DiscardingConsumer : public NBMessageConsumer {
public:
    std::vector<uint8_t> messageData() override { return {}; }
    void didReceiveMessageLine(const char*, int32_t, NNTPSocket*) override {}
};

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

struct NBFileDownloadOperation::RunState {
    std::vector<std::shared_ptr<NBFilePart>> parts;
    std::deque<size_t> outstanding;
    size_t next = 0;
    bool firstHandled = false;
    NNTPErr result = NNTPErrNone;
    int retries = 0;
    int reconnects400 = 0;
    int status = 0;
    bool yieldLatched = false;
};

void NBFileDownloadOperation::setDefaultDecoderFactory(NBBinaryDecoderFactory factory) {
    std::lock_guard lock(defaultsMutex());
    defaultDecoderFactory() = std::move(factory);
}

void NBFileDownloadOperation::setDefaultDatabaseOpener(DatabaseOpener opener) {
    std::lock_guard lock(defaultsMutex());
    defaultDatabaseOpener() = std::move(opener);
}

void NBFileDownloadOperation::setDefaultErrorHandler(ErrorHandler handler) {
    std::lock_guard lock(defaultsMutex());
    defaultErrorHandler() = std::move(handler);
}

bool NBFileDownloadOperation::hasDefaultDecoderFactory() {
    std::lock_guard lock(defaultsMutex());
    return static_cast<bool>(defaultDecoderFactory());
}

bool NBFileDownloadOperation::hasDefaultDatabaseOpener() {
    std::lock_guard lock(defaultsMutex());
    return static_cast<bool>(defaultDatabaseOpener());
}

std::shared_ptr<NBFileDownloadOperation>
NBFileDownloadOperation::downloadOperationForFile(std::shared_ptr<NBDownloadFile> file) {
    auto op = std::make_shared<NBFileDownloadOperation>(file);
    if (file)
        file->setOperation(op);
    return op;
}

NBFileDownloadOperation::NBFileDownloadOperation(std::shared_ptr<NBDownloadFile> file)
    : NBNetworkOperation(
          replacePlaceholder(platform::localizedString("Download file %@"), file ? file->name() : ""),
          kDownloadPriority),
      m_file(std::move(file)) {
    if (!m_file || m_file->parts().empty())
        platform::conditionFailed("file.parts is empty");
    std::lock_guard lock(defaultsMutex());
    m_decoderFactory = defaultDecoderFactory();
    m_databaseOpener = defaultDatabaseOpener();
    m_errorHandler = defaultErrorHandler();
}

NBFileDownloadOperation::~NBFileDownloadOperation() {
    closeOutputFile();
    // The item outlives the operation; it must not point at a dead one.
    if (m_file && m_file->operation().get() == this)
        m_file->setOperation(nullptr);
}

std::vector<int32_t> NBFileDownloadOperation::missingPartNumbers() const {
    std::lock_guard lock(m_missingLock);
    return m_missingParts;
}

// ---------------------------------------------------------------- output file

void NBFileDownloadOperation::closeOutputFile() {
    m_savefile.reset();
    m_written.reset();
}

bool NBFileDownloadOperation::seekOutput(int64_t offset) {
    // What follows no longer continues the bytes noted so far.
    m_written.reset();
    return !m_savefile.isOpen() || ::lseek(m_savefile.get(), offset, SEEK_SET) == offset;
}

void NBFileDownloadOperation::flushDataToFile() {
    if (m_savebuffer.empty())
        return;
    if (m_savefile.isOpen() && !m_writeFailed) {
        std::string_view data(m_savebuffer);
        while (!data.empty()) {
            ssize_t n = ::write(m_savefile.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The run stops: later bytes would land at the wrong offset.
                const int error = n < 0 ? errno : ENOSPC;
                m_writeFailed = true;
                m_written.reset();
                m_file->setError(std::string(std::strerror(error)));
                platform::logf("write to %s failed: %s", m_file->path().c_str(), std::strerror(error));
                reportWriteFailure(error);
                break;
            }
            noteWritten(data.data(), static_cast<size_t>(n));
            data.remove_prefix(static_cast<size_t>(n));
        }
    }
    m_savebuffer.clear();
}

void NBFileDownloadOperation::noteWritten(const char* bytes, size_t length) {
    if (!m_written)
        return;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const size_t n = std::min(length, m_written->bytesToNextStep());
        const auto crc = m_decoder ? m_decoder->crc32Continued(m_written->crc(), p, n) : std::nullopt;
        if (!crc) {
            m_written.reset();
            return;
        }
        m_written->advance(*crc, n);
        p += n;
        length -= n;
    }
}

namespace {

// Folders whose last write failed and that were reported: the user hears of
// each once, until a download into it finishes again.
std::mutex g_unwritableMutex;
std::set<std::string> g_unwritableFolders; // guarded by g_unwritableMutex

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    return path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

void NBFileDownloadOperation::reportWriteFailure(int error) {
    const std::string folder = folderOf(m_file->path());
    {
        std::lock_guard lock(g_unwritableMutex);
        if (!g_unwritableFolders.insert(folder).second)
            return;
    }
    platform::ValueDictionary info;
    info[platform::Error::LocalizedDescriptionKey] = platform::Value(
        replacePlaceholder(platform::localizedString("Couldn't write to the download folder %@"), folder));
    info[platform::Error::LocalizedRecoverySuggestionKey] = platform::Value(
        std::string(std::strerror(error)) + ". " +
        platform::localizedString("Downloads go on by themselves once the folder can be written "
                                  "again; files already begun continue where they stopped."));
    platform::Error report("NSPOSIXErrorDomain", error, info);
    if (m_errorHandler)
        m_errorHandler(report);
}

void NBFileDownloadOperation::forgetWriteFailure() {
    const std::string folder = folderOf(m_file->path());
    std::lock_guard lock(g_unwritableMutex);
    g_unwritableFolders.erase(folder);
}

void NBFileDownloadOperation::reportOpenFailure(const std::string& path) {
    platform::ValueDictionary info;
    info[platform::Error::LocalizedDescriptionKey] =
        platform::Value(replacePlaceholder(platform::localizedString("Couldn't open file at %@"), path));
    info[platform::Error::LocalizedRecoverySuggestionKey] = platform::Value(std::string());
    platform::Error error("NSPOSIXErrorDomain", 2, info);
    m_file->setError(replacePlaceholder(platform::localizedString("Couldn't open file at %@"), path));
    // Nothing can be written: the run must not end Finished, queued or not.
    m_writeFailed = true;
    if (m_errorHandler)
        m_errorHandler(error);
    else
        platform::logf("Couldn't open file at %s", path.c_str());
    cancel();
}

bool NBFileDownloadOperation::openOutputFile(std::string folder, std::string name) {
    // verifyPath picks a free name; O_EXCL closes the gap between its check
    // and the creation, so another file is never replaced.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto path = util::AppFolders::verifyPath(folder, name, true);
        if (!path) {
            reportOpenFailure(folder);
            return false;
        }
        platform::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.isOpen()) {
            m_savefile = std::move(fd);
            m_written = std::make_shared<NBWrittenChecksums>();
            m_file->setPath(*path);
            const size_t slash = path->rfind('/');
            m_file->setName(slash == std::string::npos ? *path : path->substr(slash + 1));
            // Before its first resume point a run cut short must still know
            // this file is its own, or the next run starts under a new name.
            if (m_file->lastSegment() == 0 && m_database) {
                std::lock_guard turn(databaseTurn());
                m_database->updateDownloadFile(*m_file);
            }
            return true;
        }
        if (errno != EEXIST) {
            reportOpenFailure(*path);
            return false;
        }
    }
    reportOpenFailure(folder);
    return false;
}

// ---------------------------------------------------------------- decoder client

NBDecodingOptions NBFileDownloadOperation::decoderDidStartReceivingMessageSegment(
    NBBinaryDecoderInterface&, const std::shared_ptr<NBMessageSegment>& segment, bool) {
    const constexpr NBDecodingOptions kWrite = NBDecodingOptionDecode | NBDecodingOptionDeliverData;
    std::string n = segment ? segment->filename() : std::string();
    if (n.empty())
        return 0;
    if (m_savefile.isOpen()) {
        if (!m_lastSegmentFilename) {
            m_lastSegmentFilename = n;
            return kWrite;
        }
        if (*m_lastSegmentFilename == n)
            return kWrite;
        // The post holds a second file: it goes next to the first one.
        flushDataToFile();
        std::string path = m_file->path();
        const size_t slash = path.rfind('/');
        if (!path.empty() && path.back() != '/')
            m_file->setPath(slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1));
        closeOutputFile();
    }
    m_lastSegmentFilename = n;
    if (auto observer = m_hasObserver.load(std::memory_order_relaxed) ? this->observer() : nullptr)
        observer->fileDownloadOperationDidReceiveFilename(*this, n);
    std::string folder;
    const std::string path = m_file->path();
    if (path.empty() || path.back() == '/') {
        folder = path;
        if (n == "(null)")
            n = m_file->name();
        const size_t firstKept = n.find_first_not_of('.');
        n = firstKept == std::string::npos ? std::string() : n.substr(firstKept);
        if (n.empty())
            n = m_file->name();
    } else {
        const size_t slash = path.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
        n = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    m_savebuffer.clear();
    if (folder.empty()) {
        reportOpenFailure(path);
        return 0;
    }
    return openOutputFile(folder, n) ? kWrite : 0;
}

void NBFileDownloadOperation::decoderDidReceiveMessageData(NBBinaryDecoderInterface& decoder,
                                                           const uint8_t* bytes, int32_t length,
                                                           const std::shared_ptr<NBMessageSegment>&) {
    if (length <= 0)
        return;
    if (auto observer = m_hasObserver.load(std::memory_order_relaxed) ? this->observer() : nullptr)
        observer->fileDownloadOperationDidReceiveMessageData(*this, bytes, length);
    if (m_savefile.isOpen()) {
        m_savebuffer.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        if (m_savebuffer.size() > kFlushThreshold)
            flushDataToFile();
    }
    if (!m_hasParts)
        return;
    m_file->setBytesTransferred(decoder.bytesDecoded());
    // The clock is asked every few dozen lines, not for every line.
    if (++m_linesSinceClock < kLinesPerClockCheck)
        return;
    m_linesSinceClock = 0;
    const double now = platform::Clock::system().now();
    if (now - m_lastStatusUpdate > kStatusInterval) {
        const int64_t total = m_file->bytesTotal();
        setProgress(total > 0 ? static_cast<float>(static_cast<double>(decoder.bytesDecoded()) /
                                                   static_cast<double>(total))
                              : 0.0f);
        auto connection = socket();
        std::string status = platform::localizedString("%@ of %@ - %.1f KB/sec.");
        status = replacePlaceholder(
            status, util::approximateFileSizeWithDouble(static_cast<double>(m_file->bytesTransferred())));
        status = replacePlaceholder(status, util::approximateFileSizeWithDouble(static_cast<double>(total)));
        if (std::size_t at = status.find("%.1f"); at != std::string::npos)
            status.replace(
                at, 4,
                platform::formatString("%.1f", (connection ? connection->downloadRate() : 0.0) /
                                                   static_cast<double>(util::gBytesPerKilobyte.load())));
        setStatusText(status);
        m_lastStatusUpdate = now;
    }
}

void NBFileDownloadOperation::decoderDidFinishReceivingMessageSegment(
    NBBinaryDecoderInterface&, const std::shared_ptr<NBMessageSegment>&) {
    flushDataToFile();
}

// ---------------------------------------------------------------- the run

void NBFileDownloadOperation::fetchFromBackup(RunState& state, const std::string& messageId,
                                              int32_t partNumber) {
    NBServer* primary = socket() ? socket()->server() : nullptr;
    NBServer* backup = primary ? primary->backupServer() : nullptr;
    if (!backup || backup == primary)
        return; // the primary's answer stands
    auto queue = NBServerNetwork::of(backup).operationQueue();
    auto connection = queue ? queue->socketForExternalTask() : nullptr;
    if (!connection)
        return;
    if (!connection->isConnected() && connection->connect() != NNTPErrNone) {
        queue->returnSocketForExternalTask(connection);
        return;
    }
    state.status = 200;
    // Framed like any other article, so the decoder knows whether headers come.
    m_decoder->didStartReceivingMessage(nullptr, partNumber);
    state.result = connection->getMessageId(messageId, partNumber == 1, *m_decoder);
    queue->returnSocketForExternalTask(connection);
}

std::string NBFileDownloadOperation::errorText(const NNTPSocket& connection, NNTPErr result) const {
    // The reconnects after a reply that was not NNTP read other replies since:
    // the text of what the server sent is the one kept.
    if (result == NNTPErrReadFailed && !m_protocolError.empty())
        return m_protocolError;
    return connection.shortStringForError(result);
}

void NBFileDownloadOperation::drainOutstanding(RunState& state) {
    auto connection = socket();
    while (!state.outstanding.empty() && connection) {
        int code = 0;
        if (connection->readStatus(code) != NNTPErrNone || isSuccess(code)) {
            // An article text follows that nobody will read: the connection cannot be reused.
            connection->quit();
            break;
        }
        state.outstanding.pop_front();
    }
    state.outstanding.clear();
}

void NBFileDownloadOperation::run() {
    auto connection = socket();
    RunState state;
    state.parts = m_file->parts();
    // Read once: the data callback runs for every line.
    m_hasParts = !state.parts.empty();
    {
        std::lock_guard lock(m_missingLock);
        m_missingParts.clear();
    }
    m_writeFailed = false;
    m_protocolError.clear();
    m_lastSegmentFilename.reset();
    m_written.reset();
    m_file->setWrittenChecksums(nullptr);
    // An error of an earlier run would make the decoder stop this one at its first line.
    m_file->setError(std::nullopt);
    if (!m_decoderFactory || !connection) {
        platform::conditionFailed("file download without a decoder or a connection");
        setSocketError(NNTPErrGeneric);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }
    if (state.parts.empty()) {
        // Nothing to ask the server for: finishing would report a file never written.
        const std::string reason = platform::localizedString("The file has no parts to download");
        m_file->setError(reason);
        if (m_errorHandler)
            m_errorHandler(platform::Error::nimbrelError(
                0, reason,
                replacePlaceholder(platform::localizedString("\"%@\" lists none of its articles, so nothing "
                                                             "can be fetched for it."),
                                   m_file->name())));
        else
            platform::logf("file download: %s has no parts", m_file->name().c_str());
        // Not a failure that heals: trying again by itself would only say it again.
        setSocketError(NNTPErrFileNotFound);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }
    m_decoder = m_decoderFactory(*this);
    m_decoder->setStoreMessageData(false);
    m_decoder->setFile(m_file);
    DatabaseOpener opener =
        m_databaseOpener ? m_databaseOpener : [] { return NBTransfersDatabase::database(); };
    {
        std::lock_guard turn(databaseTurn());
        m_database = opener();
    }
    if (!m_database)
        platform::log("file download: the transfer queue cannot be opened; no resume point is kept");
    m_file->setIsRunning(true);
    m_lastStatusUpdate = platform::Clock::system().now();

    // Resume when the partial file holds at least the bytes of the parts done.
    const std::string path = m_file->path();
    struct stat st {};
    if (m_file->lastSegment() > 0 && !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= m_file->lastSegmentBytes()) {
        m_savebuffer.clear();
        m_savefile.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (m_savefile.isOpen() && seekOutput(m_file->lastSegmentBytes())) {
            m_file->setBytesTransferred(m_file->lastSegmentBytes());
            m_decoder->restoreDownload(m_file->fileEncoding());
            if (m_database) {
                std::lock_guard turn(databaseTurn());
                if (auto archive = m_database->restoreBinHexDecoderForFile(*m_file))
                    m_decoder->restoreBinhexDecoder(*archive);
            }
            state.next = static_cast<size_t>(m_file->lastSegment());
        } else {
            closeOutputFile();
        }
    } else if (m_file->lastSegment() == 0 && !path.empty() && path.back() != '/' &&
               ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A run cut short before its first resume point: the file it made
        // is written again from the start under its own name.
        m_savebuffer.clear();
        m_savefile.reset(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        if (m_savefile.isOpen())
            m_written = std::make_shared<NBWrittenChecksums>();
    }
    if (!m_savefile.isOpen()) {
        // Starting over: a new output file next to any partial one.
        if (!path.empty() && path.back() != '/') {
            const size_t slash = path.rfind('/');
            m_file->setPath(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        m_file->setLastSegment(0);
        m_file->setLastSegmentBytes(0);
        m_file->setBytesTransferred(0);
    }
    m_drainRequests = false;
    const bool ignoreMissing = m_ignoreMissingParts.load();

    while (state.next < state.parts.size() || !state.outstanding.empty()) {
        // 1. Stop asking for more when pausing, cancelling or yielding.
        const auto st0 = operationStatus();
        if (!state.yieldLatched && st0 == NBNetworkOperationStatus::Running && shouldYield())
            state.yieldLatched = true;
        const auto current = operationStatus();
        m_drainRequests = state.yieldLatched || current == NBNetworkOperationStatus::Pausing ||
                          current == NBNetworkOperationStatus::Cancelling;
        if (m_drainRequests && state.outstanding.empty())
            break;

        // 2. Send: one request before the first response, then two in flight.
        bool stop = false;
        while (!m_drainRequests && state.next < state.parts.size() &&
               (state.outstanding.empty() || (state.firstHandled && state.outstanding.size() < 2))) {
            const auto& part = state.parts[state.next];
            if (!part || !NNTPSocket::isValidMessageId(part->messageid())) {
                if (part)
                    platform::logf("file download: skipping a part with an unusable Message-ID");
                if (ignoreMissing) {
                    std::lock_guard lock(m_missingLock);
                    m_missingParts.push_back(part ? part->partNumber()
                                                  : static_cast<int32_t>(state.next + 1));
                    ++state.next;
                    continue;
                }
                state.result = NNTPErrNoSuchArticle;
                stop = true;
                break;
            }
            const char* command = (!state.firstHandled || part->partNumber() == 1) ? "ARTICLE" : "BODY";
            NNTPErr err = connection->writeLineArgs("%s <%s>", command, part->messageid().c_str());
            if (err != NNTPErrNone) {
                state.result = err;
                stop = true;
                break;
            }
            state.outstanding.push_back(state.next);
            ++state.next;
        }
        if (stop)
            break;
        if (state.outstanding.empty())
            continue;

        // 3. Receive the oldest response.
        const size_t index = state.outstanding.front();
        const auto& part = state.parts[index];
        const int64_t noted = m_file->lastSegmentBytes();
        int code = 0;
        state.result = connection->readStatus(code);
        state.status = code;
        if (connection->hasProtocolError())
            m_protocolError = connection->statusMessage();
        if (state.result == NNTPErrNone) {
            if (isSuccess(code)) {
                m_decoder->didStartReceivingMessage(nullptr, state.firstHandled ? part->partNumber() : 1);
                state.result = connection->readMessageForConsumer(*m_decoder);
            } else {
                // Only these two say the article is not there; any other
                // refusal is a failure of the fetch, not a missing part.
                state.result = code == 423 || code == 430 ? NNTPErrNoSuchArticle : NNTPErrGetMessageFailed;
                if (code != 400 && code != 480 && !(code >= 500 && code <= 599))
                    fetchFromBackup(state, part->messageid(), state.firstHandled ? part->partNumber() : 1);
            }
        }

        // 4. Outcome.
        if (state.result == NNTPErrCancelled)
            break;
        bool reconnect = false;
        if (state.status == 480) {
            ++state.retries;
            if (state.retries < kMaxRetries) {
                // The other request in flight is answered first; only then can we log in.
                state.outstanding.pop_front();
                DiscardingConsumer discard;
                while (!state.outstanding.empty()) {
                    int other = 0;
                    if (connection->readStatus(other) == NNTPErrNone && isSuccess(other))
                        connection->readMessageForConsumer(discard);
                    state.outstanding.pop_front();
                }
                state.result = connection->login();
                state.next = index;
                m_file->setError(std::nullopt);
                m_file->setBytesTransferred(noted);
                m_decoder->restoreDownload(m_decoder->transferEncoding());
                m_savebuffer.clear();
                seekOutput(noted);
                if (state.result == NNTPErrNone)
                    continue;
                reconnect = NNTPErrIsRetryable(state.result);
                if (!reconnect)
                    state.outstanding.push_front(index);
            }
        } else if (state.status == 400) {
            // Bounded: a server that keeps answering 400 fails the part.
            if (++state.reconnects400 <= kMax400Reconnects)
                reconnect = true;
            else
                state.retries = kMaxRetries;
        } else if ((state.status >= 500 && state.status <= 599) || NNTPErrIsRetryable(state.result)) {
            ++state.retries;
            reconnect = state.retries < kMaxRetries;
        }
        if (reconnect) {
            NNTPErr again = connection->reconnect();
            if (again != NNTPErrNone) {
                connection->quit();
                state.outstanding.clear();
                state.result = again;
                // The part in flight is read again from its start next time.
                m_file->setBytesTransferred(noted);
                m_savebuffer.clear();
                // The server is gone: the run ends in that error when the
                // owner retries on its schedule, else it waits in the queue.
                if (!retriesOnOwnSchedule())
                    setStatus(NBNetworkOperationStatus::Yielded);
                break;
            }
            state.outstanding.clear();
            state.next = index;
            m_file->setBytesTransferred(noted);
            m_decoder->restoreDownload(m_decoder->transferEncoding());
            m_file->setError(std::nullopt);
            m_savebuffer.clear();
            seekOutput(noted);
            continue;
        }

        // 5. The part is done.
        if (!state.outstanding.empty() && state.outstanding.front() == index)
            state.outstanding.pop_front();
        if (state.result == NNTPErrNoSuchArticle && ignoreMissing) {
            std::lock_guard lock(m_missingLock);
            m_missingParts.push_back(part->partNumber());
        }
        flushDataToFile();
        if (m_writeFailed) {
            // The resume point stays at the last part that reached the disk.
            drainOutstanding(state);
            break;
        }
        m_file->setLastSegment(static_cast<int32_t>(index + 1));
        if (state.result == NNTPErrNone)
            m_file->setLastSegmentBytes(m_file->bytesTransferred());
        if (index + 1 < state.parts.size() && m_database) {
            // The stored offset is the last complete part's, whatever this one did.
            const int64_t transferred = m_file->bytesTransferred();
            m_file->setBytesTransferred(m_file->lastSegmentBytes());
            std::lock_guard turn(databaseTurn());
            m_database->updateDownloadFile(*m_file);
            m_file->setBytesTransferred(transferred);
            auto archive = m_decoder->archivedBinhexDecoder();
            if (!archive.empty())
                m_database->saveBinHexDecoderState(archive, *m_file);
        }
        state.firstHandled = true;
        if (state.retries >= kMaxRetries) {
            drainOutstanding(state);
            break;
        }
        if ((state.result == NNTPErrNoSuchArticle && ignoreMissing) ||
            operationStatus() != NBNetworkOperationStatus::Running || state.result == NNTPErrNone) {
            state.retries = 0;
            state.reconnects400 = 0;
            // A missing part is reported in the file's error text at the end,
            // whether or not a later part follows it.
            if (state.result == NNTPErrNoSuchArticle && ignoreMissing)
                state.result = NNTPErrNone;
            continue;
        }
        // The error first: the transfers list hears Errored and at once reads
        // the error to decide on a retry and to write the row's next try.
        setSocketError(state.result);
        m_file->setError(errorText(*connection, state.result));
        setStatus(NBNetworkOperationStatus::Errored);
        drainOutstanding(state);
        break;
    }
    if (!state.outstanding.empty() && operationStatus() == NBNetworkOperationStatus::Running &&
        state.result != NNTPErrNone)
        drainOutstanding(state);
    finishRun(state);
}

void NBFileDownloadOperation::finishRun(RunState& state) {
    auto connection = socket();
    const auto current = operationStatus();
    if ((current == NBNetworkOperationStatus::Pausing || current == NBNetworkOperationStatus::Yielding) &&
        state.result == NNTPErrNone && state.next >= state.parts.size() && state.outstanding.empty() &&
        !m_writeFailed)
        setStatus(NBNetworkOperationStatus::Running);
    if (auto observer = this->observer())
        observer->fileDownloadOperationDidFinish(*this, state.result);
    if (operationStatus() == NBNetworkOperationStatus::Running && !m_writeFailed)
        m_decoder->didFinishReceivingMessages(state.result);
    flushDataToFile();
    // The finished file ends where its data ends (a resumed file may hold a stale tail).
    int64_t end = -1;
    if (m_savefile.isOpen() && !m_writeFailed)
        end = ::lseek(m_savefile.get(), 0, SEEK_CUR);
    m_decoder.reset();
    m_file->setIsRunning(false);

    if (operationStatus() != NBNetworkOperationStatus::Running) {
        closeOutputFile();
        m_database.reset();
        return;
    }
    // As above, the error before the status that reports it.
    if (m_writeFailed) {
        // The file's error already holds the write's reason.
        setSocketError(NNTPErrGeneric);
        setStatus(NBNetworkOperationStatus::Errored);
    } else if (state.result != NNTPErrNone) {
        setSocketError(state.result);
        m_file->setError(connection ? errorText(*connection, state.result)
                                    : NNTPErrSummary(state.result).value_or(""));
        setStatus(NBNetworkOperationStatus::Errored);
    } else {
        if (end >= 0 && ::ftruncate(m_savefile.get(), end) != 0) {
            platform::logf("could not trim %s: %s", m_file->path().c_str(), std::strerror(errno));
            m_written.reset();
        }
        struct stat st {};
        if (m_written && end >= 0 && static_cast<uint64_t>(end) == m_written->length() &&
            ::fstat(m_savefile.get(), &st) == 0 && m_written->setIdentity(st))
            m_file->setWrittenChecksums(std::move(m_written));
        // The error first: observers of the status read it when they hear Finished.
        const auto missing = missingPartNumbers();
        if (!missing.empty()) {
            std::string text =
                platform::formatString("%zu of %zu parts missing:", missing.size(), state.parts.size());
            for (int32_t number : missing)
                text += " " + std::to_string(number);
            m_file->setError(text);
        }
        forgetWriteFailure();
        setStatus(NBNetworkOperationStatus::Finished);
        m_file->setIsFinished(true);
        m_file->setProgress(1);
        if (m_database) {
            std::lock_guard turn(databaseTurn());
            if (dynamic_cast<NBDownloadFileGroup*>(m_file->group()))
                m_database->updateDownloadFile(*m_file);
            else
                m_database->deleteDownloadFile(*m_file);
        }
    }
    closeOutputFile();
    m_database.reset();
    setProgress(1);
    m_savebuffer = std::string();
}
