// SPDX-License-Identifier: MIT
#include "NBFileUploadOperation.h"

#include "Formatting.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBPrefKeys.h"
#include "NNTPSocket.h"
#include "NNTPSocketPosting.h"
#include "NNTPText.h"
#include "StringEncoding.h"
#include "UserDefaults.h"

#include <array>
#include <cinttypes>

namespace {

// Posts one file, or one piece of a file, as a series of yEnc articles. run() splits the piece
// into parts and for each sends the article header, the yEnc start lines, blocks of encoded lines
// and an end line with the CRC, then lets finishPost settle the outcome. The source is read
// strictly forward, so repeating a part takes a seek back. Part number and byte count advance only
// after an accepted article, and the final result rests on them.
constexpr uint64_t kUploadPriority = 0;
constexpr size_t kSendBlock = 4096;

// Holds the remainder of every byte value under the reflected CRC-32 polynomial. The static local
// is built once, on first use, and C++ makes that initialisation thread-safe.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Fills only the first "%@", so a text with two takes one call per value, in order. A text without
// one comes back unchanged.
std::string replacePlaceholder(std::string format, const std::string& value) {
    if (std::size_t at = format.find("%@"); at != std::string::npos)
        format.replace(at, 2, value);
    return format;
}

// A name goes into the "=ybegin" line: no line break may reach it.
std::string withoutLineBreaks(std::string text) {
    // NUL is replaced too, because the name is later printed with %s, which would stop there.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return text;
}

} // namespace

// Advances the running CRC by one byte. The caller starts from all ones and inverts the final
// value, as run() does.
uint32_t NBFileUploadOperation::crc32Update(uint32_t crc, uint8_t byte) {
    return crcTable()[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Appends one encoded line without its line break and returns how many source bytes it used, not
// how many characters it wrote; 0 means nothing could be read. The CRC covers the source bytes
// before encoding. An escape in the last column makes the line one character longer than
// kLineLength. The unlocked read requires that no other thread uses the stream.
size_t NBFileUploadOperation::yencodeLineFromFile(std::FILE* source, std::string& out, uint32_t& crc,
                                                  size_t maxlen) {
    int column = 0;
    size_t consumed = 0;
    while (column <= kLineLength - 1 && consumed < maxlen) {
        int read = getc_unlocked(source);
        if (read == EOF)
            break;
        auto byte = static_cast<uint8_t>(read);
        crc = crc32Update(crc, byte);
        ++consumed;
        auto c = static_cast<uint8_t>(byte + 42);
        // NUL, LF, CR and "=" are escaped anywhere, tab and space at either edge of a full line,
        // and a dot at the start, where NNTP gives it a meaning. Source byte 19 becomes 61, which
        // is "=", and goes out as "=}"; byte 4 in column 0 becomes "." and goes out as "=n".
        bool escape = c == 0x00 || c == 0x0A || c == 0x0D || c == 0x3D ||
                      (column == 0 && (c == 0x09 || c == 0x20 || c == 0x2E)) ||
                      (column == kLineLength - 1 && (c == 0x09 || c == 0x20));
        if (escape) {
            out += '=';
            out += static_cast<char>(static_cast<uint8_t>(c + 64));
            column += 2;
        } else {
            out += static_cast<char>(c);
            column += 1;
        }
    }
    return consumed;
}

std::shared_ptr<NBFileUploadOperation>
NBFileUploadOperation::uploadOperationForFile(std::shared_ptr<NBUploadFile> file) {
    if (!file)
        return nullptr;
    auto operation = std::make_shared<NBFileUploadOperation>(file);
    file->setOperation(operation);
    return operation;
}

// The base class is initialised before m_file, so the title takes the name from the parameter
// before it is moved from.
NBFileUploadOperation::NBFileUploadOperation(std::shared_ptr<NBUploadFile> file)
    : NBNetworkOperation(
          replacePlaceholder(platform::localizedString("Upload file %@"), file ? file->name() : ""),
          kUploadPriority),
      m_file(std::move(file)) {}

NBFileUploadOperation::~NBFileUploadOperation() {
    // The file may outlive us; it must not point at a dead operation.
    if (auto f = file(); f && f->operation().get() == static_cast<NBTransferOperation*>(this))
        f->setOperation(nullptr);
}

// The error code and text are stored before the status changes, so they are in place once Errored
// can be seen.
void NBFileUploadOperation::fail(NNTPErr result, const std::string& errorText) {
    setSocketError(result);
    if (auto f = file())
        f->setError(errorText);
    setStatus(NBNetworkOperationStatus::Errored);
}

void NBFileUploadOperation::run() {
    std::shared_ptr<NBUploadFile> item = file();
    std::shared_ptr<NNTPSocket> connection = socket();
    if (!item || !connection) {
        fail(NNTPErrConnectionClosed, NNTPErrSummary(NNTPErrConnectionClosed).value_or(""));
        return;
    }
    const std::string path = item->path();
    // A piece carries at most 4 GiB - 1 bytes; a larger file must come split,
    // never posted cut short under its whole name.
    if (item->bytesTotal() > static_cast<int64_t>(UINT32_MAX)) {
        item->setError(replacePlaceholder(
            platform::localizedString("%@ is larger than 4 GB: split it into pieces before posting"),
            item->name()));
        setSocketError(NNTPErrGeneric);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }
    std::FILE* source = std::fopen(path.c_str(), "rb");
    if (!source) {
        item->setError(replacePlaceholder(platform::localizedString("Couldn't open file at %@"), path));
        setSocketError(NNTPErrFileNotFound);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }
    // Closes the source on every early return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(source, &std::fclose);
    // The item may be a piece inside a larger file. Only seeks add this offset; the part ranges
    // and O count from the start of the piece.
    const int64_t startOffset = item->startOffset();
    if (startOffset > 0 && fseeko(source, static_cast<off_t>(startOffset), SEEK_SET) != 0) {
        item->setError(replacePlaceholder(platform::localizedString("Couldn't open file at %@"), path));
        setSocketError(NNTPErrFileNotFound);
        setStatus(NBNetworkOperationStatus::Errored);
        return;
    }

    int64_t P = m_partSize > 0
                    ? m_partSize
                    : platform::UserDefaults::standard().integerForKey(platform::NBPrefKeyPostPartSize);
    // P is a divisor below, so a setting of zero or less must not get through.
    if (P <= 0)
        P = kDefaultPartSize;
    const int64_t S = item->segmentLength();
    // Rounds up: 1,000,000 bytes in parts of 400,000 give 999,999 / 400,000 + 1 = 3, and 800,000
    // give 2. Without the test for S > 0, an empty piece would count as one part.
    const int64_t N = S > 0 ? (S - 1) / P + 1 : 0;
    auto encoding = static_cast<platform::StringEncoding>(item->stringEncoding());
    if (encoding == platform::InvalidStringEncoding)
        encoding = platform::UTF8StringEncoding;
    std::string nameBytes = platform::encodeString(withoutLineBreaks(item->name()), encoding, true)
                                .value_or(withoutLineBreaks(item->name()));
    // The line writer sends Latin-1: this way the name's own bytes go out.
    const std::string yencName = nbnntp::latin1ToUTF8(nameBytes);

    NNTPSocketPosting::Article article;
    article.from = item->from();
    article.email = item->email();
    article.organization = item->organization();
    for (const std::string& group : item->newsgroupNames())
        article.newsgroups += (article.newsgroups.empty() ? "" : ",") + group;
    article.headers = item->headers();
    article.encoding = encoding;

    item->setIsRunning(true);
    NNTPSocketPosting posting(*connection);
    // D is the number of the last accepted part and O the bytes accepted so far. A refused article
    // changes neither, so the next round builds the same part again.
    int64_t D = 0;
    int64_t O = 0;
    NNTPErr result = NNTPErrNone;
    int refusals = 0;
    std::string errorText;
    std::string buffer;
    // A block is closed only after the line that takes it to kSendBlock, so it can overshoot by
    // one line; the extra room covers that.
    buffer.reserve(kSendBlock + 2 * kLineLength + 8);

    // The encoder stops at the part's last byte without reading on, so a complete file normally
    // ends this loop through O reaching S and not through feof.
    while (result == NNTPErrNone && !std::feof(source) && O < S && refusals < 3) {
        // Cancelling is checked only between articles, so one already begun is not cut off by it.
        if (operationStatus() == NBNetworkOperationStatus::Cancelling) {
            result = NNTPErrCancelled;
            break;
        }
        const int64_t n = D + 1;
        article.subject =
            item->descriptionText() + platform::formatString(" (%" PRId64 "/%" PRId64 ")", n, N);
        // The last part takes what remains: with S = 1,000,000 and P = 400,000, part 3 gets
        // 1,000,000 - 800,000 = 200,000 bytes.
        const int64_t B = n * P > S ? S - D * P : P;

        result = posting.writeMessageHeader(article);
        if (result != NNTPErrNone)
            break;
        if (S > P) {
            result = connection->writeLine(platform::formatString("=ybegin part=%" PRId64
                                                                  " line=%d size=%" PRId64 " name=%s",
                                                                  n, kLineLength, S, yencName.c_str()));
            // The range is counted from 1 and includes its end: the second part of 400,000 bytes
            // reads begin=400001 end=800000.
            if (result == NNTPErrNone)
                result = connection->writeLine(
                    platform::formatString("=ypart begin=%" PRId64 " end=%" PRId64, O + 1, O + B));
        } else {
            result = connection->writeLine(platform::formatString("=ybegin line=%d size=%" PRId64 " name=%s",
                                                                  kLineLength, S, yencName.c_str()));
        }
        if (result != NNTPErrNone)
            break;

        uint32_t crc = 0xFFFFFFFFu;
        int64_t consumed = 0;
        int lines = 0;
        while (consumed < B && result == NNTPErrNone && !std::feof(source)) {
            buffer.clear();
            while (buffer.size() < kSendBlock && consumed < B) {
                size_t taken = yencodeLineFromFile(source, buffer, crc, static_cast<size_t>(B - consumed));
                // Without this break, a source with no more bytes would fill the buffer with empty
                // lines.
                if (taken == 0)
                    break;
                buffer += "\r\n";
                consumed += static_cast<int64_t>(taken);
                ++lines;
            }
            if (!buffer.empty())
                result = connection->writeData(buffer.data(), buffer.size());
            // Bytes of the article under way are counted here already; the failure paths below set
            // the figure back to O.
            item->setBytesTransferred(O + consumed);
            if (item->bytesTotal() > 0)
                setProgress(static_cast<float>(static_cast<double>(item->bytesTransferred()) /
                                               static_cast<double>(item->bytesTotal())));
            std::string status = platform::localizedString("%@ of %@ - %.1f KB/sec.");
            status = replacePlaceholder(
                status, util::approximateFileSizeWithDouble(static_cast<double>(item->bytesTransferred())));
            status = replacePlaceholder(
                status, util::approximateFileSizeWithDouble(static_cast<double>(item->bytesTotal())));
            if (std::size_t at = status.find("%.1f"); at != std::string::npos)
                status.replace(
                    at, 4,
                    platform::formatString("%.1f", connection->uploadRate() /
                                                       static_cast<double>(util::gBytesPerKilobyte.load())));
            setStatusText(status);
        }
        connection->appendWriteTranscriptLinesWritten(lines);
        if (result != NNTPErrNone)
            break;
        if (consumed < B) {
            // The source ended inside the part: abandon the article rather than post it short.
            connection->close();
            item->setBytesTransferred(O);
            result = NNTPErrGeneric;
            errorText = replacePlaceholder(
                platform::localizedString("The file %@ ended before all of it was posted"), path);
            break;
        }

        // The inversion completes the CRC-32 begun with all ones. The end line pads it to eight
        // hex digits.
        crc = ~crc;
        // N >= 2 holds exactly when S > P, so the end line takes the multipart form just when the
        // start lines did.
        if (N >= 2)
            result = connection->writeLine(
                platform::formatString("=yend size=%" PRId64 " part=%" PRId64 " pcrc32=%08x", B, n, crc));
        else
            result =
                connection->writeLine(platform::formatString("=yend size=%" PRId64 " crc32=%08x", B, crc));
        if (result == NNTPErrNone)
            result = posting.finishPost();
        if (result == NNTPErrNone) {
            O += consumed;
            D = n;
        } else {
            item->setBytesTransferred(O);
            // Refusals add up over the whole run and are not reset by an accepted article. The
            // first two clear the error and move the source back to startOffset + O; the third
            // keeps the error, which ends the loop.
            if (posting.statusMessage() == kDuplicateMessageIdReply) {
                ++refusals;
                if (refusals < 3) {
                    result = NNTPErrNone;
                    // The same bytes go out again under a new Message-ID.
                    if (fseeko(source, static_cast<off_t>(startOffset + O), SEEK_SET) != 0) {
                        result = NNTPErrGeneric;
                        errorText =
                            replacePlaceholder(platform::localizedString("Couldn't open file at %@"), path);
                    }
                }
            }
        }
        // Progress is stored after each article that got as far as its end line, accepted or not;
        // the breaks above skip this.
        if (m_store)
            m_store->updateUploadFile(*item);
    }
    closer.reset();

    if (result == NNTPErrNone && O < S) {
        result = NNTPErrGeneric;
        errorText = replacePlaceholder(
            platform::localizedString("The file %@ ended before all of it was posted"), path);
    }
    // An empty piece never enters the loop and would otherwise be reported Finished and removed
    // from the store.
    if (result == NNTPErrNone && S == 0) {
        result = NNTPErrGeneric;
        errorText = replacePlaceholder(platform::localizedString("Nothing to post in %@"), path);
    }
    // Only a complete post removes the item from the store, and that happens before Finished is
    // set. After a failure the stored entry is left alone.
    if (result == NNTPErrNone) {
        item->setIsFinished(true);
        item->setProgress(1);
        if (m_store)
            m_store->deleteUploadFile(*item);
        setStatus(NBNetworkOperationStatus::Finished);
    } else {
        setSocketError(result);
        item->setError(errorText.empty() ? connection->shortStringForError(result) : errorText);
        setStatus(NBNetworkOperationStatus::Errored);
    }
    // The early returns come before the running flag is set, so only this path has to clear it.
    // The operation's own progress ends at 1 even after a failure.
    item->setIsRunning(false);
    setProgress(1);
}
