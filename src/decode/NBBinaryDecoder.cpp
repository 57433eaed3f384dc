// SPDX-License-Identifier: MIT
// Line flow, segments, resumption and the ends of articles and loads. Header
// blocks are read in NBBinaryDecoderHeaders.cpp, body lines classified and
// decoded in NBBinaryDecoderLines.cpp.
#include "NBBinaryDecoder.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Log.h"
#include "NBDownloadFile.h"
#include "NNTPSocket.h"
#include "YEncKernel.h"

#include <algorithm>
#include <cstring>

// Turns article lines, or raw runs of yEnc data, into message segments and hands decoded bytes to
// a client. didReceiveMessageLine sends each line through processLine, which passes it to a child
// decoder if there is one, and otherwise treats it as header, plain or encoded body. The root
// m_bodySegment holds later segments as subsegments, while m_currentSegment and the buffer behind
// tmpdata() follow the one being filled. Articles are bracketed by didStartReceivingMessage and
// didFinishReceivingMessage; didFinishReceivingMessages ends the load and drops the client.
// restoreDownload sets up the state for continuing a partly received file.
std::unique_ptr<NBBinaryDecoder> NBBinaryDecoder::decoderWithClient(NBBinaryDecoderClient& client) {
    return std::make_unique<NBBinaryDecoder>(client);
}

NBBinaryDecoderFactory NBBinaryDecoder::factory() {
    return [](NBBinaryDecoderClient& client) -> std::unique_ptr<NBBinaryDecoderInterface> {
        return std::make_unique<NBBinaryDecoder>(client);
    };
}

// Only a pointer is kept, so the client must stay alive until didFinishReceivingMessages clears
// it.
NBBinaryDecoder::NBBinaryDecoder(NBBinaryDecoderClient& client) : m_client(&client) {}

NBBinaryDecoder::~NBBinaryDecoder() = default;

// Null means that no buffer is in use, which differs from an empty one. The pointer leads into the
// segment's own data or to m_workBuffer and goes stale once newTmpdata or releaseTmpdata runs.
std::vector<uint8_t>* NBBinaryDecoder::tmpdata() {
    if (!m_hasTmpdata)
        return nullptr;
    return m_tmpdataSegment ? &m_tmpdataSegment->mutableData() : &m_workBuffer;
}

// With keepInSegment, lines decode straight into the data of the current segment and need no copy
// later. Without it, or without a current segment, the working buffer is used.
void NBBinaryDecoder::newTmpdata(bool keepInSegment) {
    m_hasTmpdata = true;
    m_workBuffer.clear();
    m_tmpdataSegment.reset();
    if (keepInSegment && m_currentSegment) {
        m_tmpdataSegment = m_currentSegment;
        m_tmpdataSegment->mutableData().clear();
    }
}

void NBBinaryDecoder::newBodySegment() {
    m_bodySegment = NBMessageSegment::segment();
    m_bodySegmentSent = false;
    m_bodySegmentEnded = false;
}

// Drops only the reference to the segment; data kept in it stays there.
void NBBinaryDecoder::releaseTmpdata() {
    m_hasTmpdata = false;
    m_tmpdataSegment.reset();
    m_workBuffer.clear();
}

// Hands the stored article over and leaves the store empty, so a second call returns nothing new.
std::vector<uint8_t> NBBinaryDecoder::messageData() {
    if (!m_storeMessageData)
        platform::conditionFailed("storeMessageData set to NO, but someone's asked for messageData");
    return std::exchange(m_messageData, {});
}

void NBBinaryDecoder::didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) {
    m_ignoreToEnd = false;
    if (m_transferEncoding == NBTransferEncoding::YEnc && m_yencAwaitingTrailer) {
        reportCorruption(platform::formatString("yEnc part %d ended without its trailer", m_part));
        // yEnc data never runs on into the next article: let its "=ybegin" line be seen.
        m_yencAwaitingTrailer = false;
        // Bytes of the open part may be missing, so the CRC over the whole file no longer counts.
        m_yencFileCrcValid = false;
        m_transferEncoding = NBTransferEncoding::None;
    }
    // Later parts belong to the message of the first one, which therefore stays current.
    if (part == 1)
        m_currentMessage = message;
    // A root segment left open by the previous article carries on; a new one is made only at the
    // start or after a flush.
    if (!m_bodySegment) {
        if (m_currentSegment)
            platform::conditionFailed("Wasn't expecting bodySegment to be nil while currentSegment isn't");
        newBodySegment();
        m_currentSegment = m_bodySegment;
    }
    // Only the first part has its header read here. In later parts the body goes on, and just the
    // blank lines before it are skipped, by the child if one is at work.
    if (part == 1) {
        m_readingHeader = true;
        m_isMime = false;
    } else if (m_childDecoder) {
        m_childDecoder->m_ignoreBlankLines = true;
    } else {
        m_ignoreBlankLines = true;
    }
    if (m_client)
        m_client->decoderDidStartReceivingMessage(*this, message, part);
}

void NBBinaryDecoder::didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) {
    if (length < 0)
        length = 0;
    // Lines arrive without their ends, so CR LF is put back to keep the stored article whole.
    if (m_storeMessageData) {
        m_messageData.insert(m_messageData.end(), line, line + length);
        m_messageData.push_back('\r');
        m_messageData.push_back('\n');
    }
    // A child gets the same line from its parent through this method, so only the root reports it;
    // otherwise the client would see it twice.
    if (!m_parentDecoder && m_client)
        m_client->decoderDidReceiveRawMessageLine(*this, line, length, socket);
    processLine(line, length, socket);
    // Cleared only after processLine, which still needs the flag to judge this very line.
    if (length > 0)
        m_ignoreBlankLines = false;
    m_skipLine = false;
    // A child that finished during this line was still on the call stack; by now it has returned
    // and can be destroyed.
    m_finishedChild.reset();
}

// Each condition rules out work that needs single lines: a child, a stored article, headers, a
// MIME boundary, skipped blank lines or a client that wants raw lines.
bool NBBinaryDecoder::acceptsRawBody() const {
    return !m_childDecoder && !m_storeMessageData && !m_readingHeader && !m_decodingMimeHeader &&
           m_transferEncoding == NBTransferEncoding::YEnc && (m_decodingOptions & NBDecodingOptionDecode) &&
           m_hasTmpdata && !(m_isMime && m_boundary) && !m_ignoreBlankLines &&
           (m_parentDecoder || !m_client || !m_client->receivesRawMessageLines());
}

// An empty result means that nothing was taken and no state of the decoder has moved on, so the
// same bytes can still be given as lines.
NBRawBodyResult NBBinaryDecoder::didReceiveRawBody(const char* data, size_t length, NNTPSocket* socket) {
    if (!acceptsRawBody() || length == 0)
        return {};
    // Without KeepData the line path empties the working buffer after each
    // line, so the run decodes to a buffer of its own, never zero-filled.
    std::vector<uint8_t>* kept = (m_decodingOptions & NBDecodingOptionKeepData) ? tmpdata() : nullptr;
    const size_t before = kept ? kept->size() : 0;
    uint8_t* out;
    if (kept) {
        // Decoding never makes yEnc data longer, so length bytes are room enough; the resize after
        // decoding cuts off what was not written.
        kept->resize(before + length);
        out = kept->data() + before;
    } else {
        if (m_rawOutputCapacity < length) {
            // Growing to at least double keeps reallocations rare: a capacity of 1000 and a run of
            // 1200 give 2000. Old contents are not carried over, as they were already delivered.
            m_rawOutputCapacity = std::max(length, m_rawOutputCapacity * 2);
            m_rawOutput = std::make_unique_for_overwrite<uint8_t[]>(m_rawOutputCapacity);
        }
        out = m_rawOutput.get();
    }
    const YEncRawResult result = YEncKernel::decodeRaw(data, length, out);
    if (kept)
        kept->resize(before + result.written);
    if (result.consumed == 0)
        return {};
    m_yencPartCrc.update(out, result.written);
    m_yencPartBytes += result.written;
    m_bytesDecoded += static_cast<int64_t>(result.written);
    if (m_decodingOptions & NBDecodingOptionDeliverData)
        deliver(out, result.written);
    // Checked after delivery, so a file error raised while the client handled these bytes stops
    // the transfer at once.
    if (m_file && m_file->error() && socket)
        socket->cancel();
    return {result.consumed, result.end == YEncRawEnd::Terminator};
}

// The order of the tests matters: a child takes every line, then an open header does, and only
// after that does the transfer encoding decide.
void NBBinaryDecoder::processLine(const char* line, int32_t length, NNTPSocket* socket) {
    if (m_childDecoder) {
        m_childDecoder->didReceiveMessageLine(line, length, socket);
        return;
    }
    if (m_readingHeader) {
        // The blank line is what ends a header, so it goes to endArticleHeader and is not stored.
        if (length > 0)
            addHeaderLine(line, length, m_headers);
        else
            endArticleHeader();
        return;
    }
    if (m_decodingMimeHeader) {
        if (length > 0)
            addHeaderLine(line, length, m_headers);
        else
            endMimeHeader();
        return;
    }

    if (m_transferEncoding == NBTransferEncoding::None || m_transferEncoding == NBTransferEncoding::Plain) {
        if (m_ignoreToEnd || (m_ignoreBlankLines && length == 0))
            return;
        parseMessageLine(line, length, socket);
        // The encoding is read again because parsing may have changed it, and m_skipLine may mark
        // the line as no data.
        if (m_transferEncoding == NBTransferEncoding::Plain && !m_skipLine) {
            // The client gets the bare line, while the kept copy gets a newline so that its lines
            // stay apart.
            if (m_decodingOptions & NBDecodingOptionDeliverData)
                deliver(reinterpret_cast<const uint8_t*>(line), static_cast<size_t>(length));
            if ((m_decodingOptions & NBDecodingOptionKeepData) && tmpdata()) {
                std::vector<uint8_t>& data = *tmpdata();
                data.insert(data.end(), line, line + length);
                data.push_back('\n');
            }
        }
        return;
    }

    // Encoded body.
    const NBTransferEncoding encoding = m_transferEncoding;
    // A match needs "--" plus the whole boundary: with a boundary of 10 characters, at least 12.
    // Longer lines match too, which takes in the closing "--boundary--". The length is tested
    // first so that memcmp stays inside the line.
    if (m_isMime && length >= 3 && line[0] == '-' && line[1] == '-' && m_boundary &&
        static_cast<size_t>(length - 2) >= m_boundary->size() &&
        std::memcmp(line + 2, m_boundary->data(), m_boundary->size()) == 0) {
        parseMessageLine(line, length, socket);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line);
    size_t count = static_cast<size_t>(length);
    if (m_skipLine) {
        // A boundary: not data of any segment.
        count = 0;
    } else if ((m_decodingOptions & NBDecodingOptionDecode) ||
               (encoding == NBTransferEncoding::BinHex && !m_bodySegmentSent)) {
        // Marks where this line's bytes will start: with 300 bytes kept and 45 decoded, only the
        // 45 from offset 300 are delivered.
        size_t before = tmpdata() ? tmpdata()->size() : 0;
        // 'M' begins a full uuencoded line of 45 bytes. While m_ignoreBlankLines is set, other
        // non-empty lines are not taken for data.
        if (!(encoding == NBTransferEncoding::UUEncode && length > 0 && m_ignoreBlankLines && line[0] != 'M'))
            decodeLine(line, length, socket);
        // Asked for again because decoding may have started or ended a segment and so changed the
        // buffer.
        std::vector<uint8_t>* data = tmpdata();
        if (!data) {
            m_skipLine = true;
            count = 0;
        } else {
            // The buffer may now be shorter than before the line; the minimum keeps the pointer
            // inside it and the count becomes zero.
            bytes = data->data() + std::min(before, data->size());
            count = data->size() > before ? data->size() - before : 0;
        }
    }
    // When the line was not decoded, bytes still points to the line itself, so the client gets it
    // in encoded form.
    if ((m_decodingOptions & NBDecodingOptionDeliverData) && !m_skipLine)
        deliver(bytes, count);
    if (m_ignoreBlankLines && length > 0 && (encoding != NBTransferEncoding::UUEncode || line[0] == 'M'))
        m_ignoreBlankLines = false;
    // Must follow the delivery, since bytes points into this buffer.
    if (!(m_decodingOptions & NBDecodingOptionKeepData) && tmpdata())
        tmpdata()->clear();
    if (m_file && m_file->error() && socket)
        socket->cancel();
}

void NBBinaryDecoder::deliver(const uint8_t* bytes, size_t length) {
    if (!m_client || !m_currentSegment)
        return;
    // An empty vector may have a null data pointer, so empty deliveries point here and the client
    // gets a valid address.
    static const uint8_t kNothing = 0;
    m_client->decoderDidReceiveMessageData(*this, length ? bytes : &kNothing, static_cast<int32_t>(length),
                                           m_currentSegment);
}

// Announces the segment and takes the decoding options from the client's answer; without a client
// they are 0. The root is announced only once.
void NBBinaryDecoder::startSegment(const std::shared_ptr<NBMessageSegment>& segment) {
    if (segment == m_bodySegment && m_bodySegmentSent)
        return;
    segment->setTransferEncoding(m_transferEncoding);
    // The body segment of a child is a part of its parent's message, so it does not count as the
    // root.
    bool isRoot = segment == m_bodySegment && !m_parentDecoder;
    m_decodingOptions =
        m_client ? m_client->decoderDidStartReceivingMessageSegment(*this, segment, isRoot) : 0;
    // newTmpdata binds the buffer to m_currentSegment and not to the argument, which is why
    // startNewSegment sets that first.
    if (m_decodingOptions & (NBDecodingOptionDecode | NBDecodingOptionKeepData))
        newTmpdata((m_decodingOptions & NBDecodingOptionKeepData) != 0);
    if (segment == m_bodySegment)
        m_bodySegmentSent = true;
}

void NBBinaryDecoder::startNewSegment(NBTransferEncoding encoding, const std::optional<std::string>& filename,
                                      std::string_view mimeType) {
    m_transferEncoding = encoding;
    // Ends the previous subsegment while its completion flags still hold. The root stays open,
    // since it has to take in the new one.
    if (m_currentSegment && m_currentSegment != m_bodySegment)
        segmentEnded();
    if (!m_bodySegment)
        newBodySegment();
    std::shared_ptr<NBMessageSegment> segment;
    // The first segment of a body is the root itself; later ones are added beneath it.
    if (m_bodySegmentSent) {
        segment = NBMessageSegment::segment();
        m_bodySegment->addSubsegment(segment);
    } else {
        segment = m_bodySegment;
    }
    m_currentSegment = segment;
    segment->setFilename(filename.value_or(std::string()));
    std::string lowered(mimeType);
    // MIME types ignore case, and plain ASCII lowering does not depend on the locale.
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    segment->setMimeType(std::move(lowered));
    m_yencComplete = false;
    m_uuSawEnd = false;
    startSegment(segment);
}

// Reports data that stopped too early. It needs the Decode option, because the flags it reads
// follow from decoding.
void NBBinaryDecoder::checkSegmentComplete() {
    if (!m_currentSegment || !(m_decodingOptions & NBDecodingOptionDecode))
        return;
    // Goes by the segment's own encoding, as startNewSegment has already set m_transferEncoding
    // for the next one.
    switch (m_currentSegment->transferEncoding()) {
    case NBTransferEncoding::YEnc:
        // Tells a part that broke off from a file whose later parts never came, such as an end
        // after part 3 of 5.
        if (m_yencAwaitingTrailer)
            reportCorruption(platform::formatString("yEnc part %d ended without its trailer", m_part));
        else if (!m_yencComplete)
            reportCorruption(platform::formatString("yEnc data ended after part %d of %d", m_part, m_total));
        break;
    case NBTransferEncoding::UUEncode:
        if (!m_uuSawEnd)
            reportCorruption("uuencoded data ended without its end line");
        break;
    case NBTransferEncoding::BinHex:
        // A failure already reported is not reported a second time as truncation.
        if (m_binhexDecoder && !m_binhexFailureReported && !m_binhexDecoder->isDataForkVerified())
            reportCorruption("BinHex data is truncated");
        break;
    default:
        break;
    }
}

void NBBinaryDecoder::segmentEnded() {
    if (m_currentSegment && m_currentSegment == m_bodySegment) {
        // The root ends once, even when its data ended before the flush.
        if (m_bodySegmentEnded) {
            m_currentSegment.reset();
            releaseTmpdata();
            return;
        }
        // Set before the client is called, so a nested call takes the early way out instead of
        // ending the root twice.
        m_bodySegmentEnded = true;
    }
    if (m_currentSegment) {
        // Runs while the segment is still current, because reportCorruption passes
        // m_currentSegment on, and before the client hears that it is finished.
        checkSegmentComplete();
        if (m_client)
            m_client->decoderDidFinishReceivingMessageSegment(*this, m_currentSegment);
    }
    m_currentSegment.reset();
    releaseTmpdata();
}

// Closes everything from the inside out. A root never announced is started first, so the client
// sees a start before the finish; otherwise an open subsegment ends before the root.
void NBBinaryDecoder::flushCurrentSegment() {
    if (m_bodySegment && !m_bodySegmentSent) {
        startSegment(m_bodySegment);
    } else {
        if (m_currentSegment && m_currentSegment != m_bodySegment)
            segmentEnded();
        m_currentSegment = m_bodySegment;
    }
    if (m_bodySegment) {
        segmentEnded();
        m_bodySegment.reset();
        m_bodySegmentSent = false;
        m_bodySegmentEnded = false;
    }
    m_transferEncoding = NBTransferEncoding::None;
    m_yencAwaitingTrailer = false;
}

// Returns false when no child was made, and the caller has to go on without one.
bool NBBinaryDecoder::makeChildDecoder() {
    // After the load ended there is no client to hand the parts to.
    if (!m_client)
        return false;
    auto child = std::make_unique<NBBinaryDecoder>(*m_client);
    // The child works beneath the parent's current segment, so parts it adds become subsegments of
    // that one.
    child->m_bodySegment = m_currentSegment;
    child->m_currentMessage = m_currentMessage;
    child->m_readingHeader = false;
    // A plain pointer is enough, as the parent owns the child.
    child->m_parentDecoder = this;
    child->m_isMime = true;
    child->m_ignoreBlankLines = true;
    // Nobody asks a child for the raw article: keeping it would only grow.
    child->m_storeMessageData = false;
    m_childDecoder = std::move(child);
    return true;
}

// Ends the parent's segment, the one the child used as its body.
void NBBinaryDecoder::childDidFinish() {
    segmentEnded();
    // The child is still running the line that closed it.
    m_finishedChild = std::move(m_childDecoder);
}

void NBBinaryDecoder::didFinishReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t result) {
    // For clients that do not want message ends, segments stay open from one article to the next.
    if (m_client && m_client->wantsMessageEndCallbacks()) {
        flushCurrentSegment();
        m_client->decoderDidFinishReceivingMessage(*this, message, result);
    }
    m_messageData.clear();
}

// Only a result of 0 closes the open segments; after any other, the client just gets the result.
// With the client gone, later calls skip their callbacks.
void NBBinaryDecoder::didFinishReceivingMessages(int32_t result) {
    if (result == 0 && m_client)
        flushCurrentSegment();
    if (m_client)
        m_client->decoderDidFinishReceivingMessages(*this, result);
    m_client = nullptr;
    m_boundary.reset();
}

// m_file should be set beforehand, since the part count, bytes so far and file name come from it;
// without it the counts start at zero.
void NBBinaryDecoder::restoreDownload(int32_t transferEncoding) {
    auto encoding = static_cast<NBTransferEncoding>(transferEncoding);
    m_total = m_file ? static_cast<int32_t>(m_file->parts().size()) : 0;
    m_bytesDecoded = m_file ? m_file->bytesTransferred() : 0;
    // Bytes before the resume point were not seen: the whole-file CRC cannot be checked.
    m_yencFileCrcValid = false;
    m_yencAwaitingTrailer = false;
    // BinHex and uuencoded data name their file only at the start, which has already gone by, so
    // the segment is opened here from the stored name.
    if (encoding == NBTransferEncoding::BinHex || encoding == NBTransferEncoding::UUEncode) {
        m_transferEncoding = encoding;
        newBodySegment();
        m_bodySegmentSent = false;
        m_currentSegment = m_bodySegment;
        std::optional<std::string> name =
            normalizeFilename(m_file ? std::optional(m_file->name()) : std::nullopt);
        startNewSegment(encoding, name, mimeTypeForExtension(extensionOfFilename(name.value_or(""))));
    }
    // yEnc waits for the next "=ybegin" line, so it resumes with no encoding set.
    m_transferEncoding = encoding == NBTransferEncoding::YEnc ? NBTransferEncoding::None : encoding;
}

std::vector<uint8_t> NBBinaryDecoder::archivedBinhexDecoder() const {
    if (!m_binhexDecoder)
        return {};
    return platform::KeyedArchiver::archivedDataWithRootObject(*m_binhexDecoder);
}

// An archive that cannot be read returns false and leaves the present decoder in place.
bool NBBinaryDecoder::restoreBinhexDecoder(std::span<const uint8_t> archive) {
    std::unique_ptr<BinHexDecoder> decoder =
        platform::KeyedUnarchiver::unarchiveObjectWithData<BinHexDecoder>(archive);
    if (!decoder)
        return false;
    m_binhexDecoder = std::move(decoder);
    m_binhexFailureReported = false;
    return true;
}

void NBBinaryDecoder::recordFileEncoding(NBTransferEncoding encoding) {
    if (m_file)
        m_file->setFileEncoding(static_cast<int32_t>(encoding));
}

// Logs even when the client is gone. The segment passed on can be null, for instance when a
// missing trailer shows up only at the next article.
void NBBinaryDecoder::reportCorruption(const std::string& description) {
    platform::log(description);
    if (m_client)
        m_client->decoderDidDetectCorruption(*this, m_currentSegment, description);
}
