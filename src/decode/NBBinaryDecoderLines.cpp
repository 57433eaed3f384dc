// SPDX-License-Identifier: MIT
// Body lines: the classifier (begin lines, the BinHex start line, MIME
// boundaries, the start of plain text) and the line decoders for
// quoted-printable, base64, uuencode, yEnc and BinHex.
#include "NBBinaryDecoder.h"

#include "HexDigits.h"
#include "Log.h"
#include "NBDownloadFile.h"
#include "NNTPSocket.h"
#include "StringEncoding.h"
#include "TextEncoding.h"
#include "YEncKernel.h"

#include <array>
#include <cstring>
#include <limits>
#include <strings.h>

namespace {

// The length is checked first, so memcmp stays inside the line; no terminating zero is relied on.
bool startsWith(const char* line, int32_t length, std::string_view prefix) {
    return static_cast<size_t>(length) >= prefix.size() &&
           std::memcmp(line, prefix.data(), prefix.size()) == 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The position just after " keyword" within the line, or npos.
size_t findKeyword(std::string_view line, std::string_view keyword) {
    // Callers include the leading space and the "=" in the keyword, so that " crc32=" does not
    // match inside " pcrc32=".
    size_t at = line.find(keyword);
    return at == std::string_view::npos ? at : at + keyword.size();
}

// A missing keyword gives no value, while a keyword with no digits after it gives 0. Reading stops
// at the first character that is not a digit.
std::optional<uint64_t> keywordNumber(std::string_view line, std::string_view keyword) {
    size_t at = findKeyword(line, keyword);
    if (at == std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    while (at < line.size() && isDigit(line[at]))
        value = value * 10 + static_cast<uint64_t>(line[at++] - '0');
    return value;
}

std::optional<uint32_t> keywordHex(std::string_view line, std::string_view keyword) {
    size_t at = findKeyword(line, keyword);
    if (at == std::string_view::npos)
        return std::nullopt;
    uint32_t value = 0;
    size_t digits = 0;
    // A CRC-32 has at most eight hex digits. Fewer are accepted, so a value written without its
    // leading zeros still compares equal.
    for (; at < line.size() && digits < 8; ++at, ++digits) {
        const int nibble = platform::hex::valueOf(line[at]);
        if (nibble < 0)
            break;
        value = (value << 4) | static_cast<uint32_t>(nibble);
    }
    // Unlike keywordNumber, a keyword without digits counts as absent, so an empty CRC field is
    // not compared with a real checksum.
    if (digits == 0)
        return std::nullopt;
    return value;
}

// Part numbers come from the article and may be huge; they stop at INT32_MAX instead of turning
// negative.
int32_t clampToInt(uint64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Built at compile time. Entries left at -1 mark characters outside the alphabet, "=" among them,
// and base64decodeLine rejects a line on meeting one.
constexpr std::array<int8_t, 256> makeBase64Table() {
    std::array<int8_t, 256> table{};
    for (auto& value : table)
        value = -1;
    for (int i = 0; i < 26; ++i) {
        table[static_cast<size_t>('A' + i)] = static_cast<int8_t>(i);
        table[static_cast<size_t>('a' + i)] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[static_cast<size_t>('0' + i)] = static_cast<int8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}

constexpr std::array<int8_t, 256> kBase64 = makeBase64Table();

const char* describe(BinHexDecoder::Failure failure) {
    switch (failure) {
    case BinHexDecoder::Failure::BadCharacter:
        return "BinHex data holds a character outside its alphabet";
    case BinHexDecoder::Failure::BadVersion:
        return "BinHex header has an unknown version";
    case BinHexDecoder::Failure::HeaderCRC:
        return "BinHex header CRC does not match";
    case BinHexDecoder::Failure::DataCRC:
        return "BinHex data fork CRC does not match";
    // None has no text of its own and leaves the switch for the general message.
    case BinHexDecoder::Failure::None:
        break;
    }
    return "BinHex data cannot be decoded";
}

} // namespace

// Tries the encoding set for the file, then Latin-1, then falls back on the file's known name.
// Whatever was found goes through normalizeFilename, so the result can still be empty of a name.
std::optional<std::string> NBBinaryDecoder::lineName(const char* bytes, size_t length) const {
    std::string_view raw(bytes, length);
    std::optional<std::string> name;
    if (m_file && m_file->stringEncoding() != 0)
        name = platform::decodeString(raw, static_cast<platform::StringEncoding>(m_file->stringEncoding()));
    if (!name)
        name = platform::decodeString(raw, platform::ISOLatin1StringEncoding);
    if (!name && m_file)
        name = m_file->name();
    return normalizeFilename(std::move(name));
}

// Classifies one line, and the order of the tests matters: begin lines and the BinHex start line
// are recognized before the boundary test, and plain text is what remains. m_skipLine marks a line
// that was used up here and holds no data.
void NBBinaryDecoder::parseMessageLine(const char* line, int32_t length, NNTPSocket* socket) {
    (void)socket;
    if (startsWith(line, length, "begin ")) {
        parseUUBeginLine(line, length);
        return;
    }
    if (startsWith(line, length, "=ybegin ")) {
        parseYBeginLine(line, length);
        return;
    }
    static constexpr std::string_view kBinHexStart = "(This file must be converted with BinHex ";
    if (static_cast<size_t>(length) >= kBinHexStart.size() &&
        strncasecmp(line, kBinHexStart.data(), kBinHexStart.size()) == 0) {
        // Dashes held back earlier belonged to the BinHex framing, so they are forgotten and not
        // replayed as text. A new decoder and a cleared failure flag give this file a fresh state
        // and its own corruption report.
        m_skipLine = true;
        m_readBinHexDashes = false;
        m_transferEncoding = NBTransferEncoding::BinHex;
        m_binhexDecoder = std::make_unique<BinHexDecoder>();
        m_binhexFailureReported = false;
        return;
    }
    // While a boundary is known, only delimiter lines have an effect from here on. Other lines
    // return without starting a plain text segment.
    if (m_isMime && m_boundary) {
        const std::string& boundary = *m_boundary;
        if (length < 3 || line[0] != '-' || line[1] != '-')
            return;
        const auto size = static_cast<size_t>(length);
        // The length must match exactly: for the boundary "abc" a delimiter is "--abc", 5 bytes,
        // and the closing one "--abc--", 7 bytes. A longer boundary that starts with the same text
        // is therefore not mistaken for this one.
        if (size == boundary.size() + 2 && std::memcmp(line + 2, boundary.data(), boundary.size()) == 0) {
            // The following lines are to be collected as a part header, which needs an empty list
            // to start from.
            m_decodingMimeHeader = true;
            m_skipLine = true;
            m_headers.clear();
            if (m_currentSegment) {
                if (m_currentSegment == m_bodySegment) {
                    // The root stays open; it just stops receiving bytes.
                    m_currentSegment.reset();
                    // Detaches the working buffer, so that bytes of the coming part are not added
                    // to the root's data.
                    releaseTmpdata();
                } else {
                    segmentEnded();
                }
            }
            if (!m_bodySegment)
                newBodySegment();
            // The new segment is made current at once, because the part's header lines will set
            // their type and file name on it.
            auto segment = NBMessageSegment::segment();
            m_bodySegment->addSubsegment(segment);
            m_currentSegment = segment;
            return;
        }
        if (size == boundary.size() + 4 && std::memcmp(line + 2, boundary.data(), boundary.size()) == 0 &&
            line[size - 2] == '-' && line[size - 1] == '-') {
            if (m_currentSegment)
                segmentEnded();
            m_skipLine = true;
            // The parent is told last, once this decoder's segment has ended and the line is
            // marked as used.
            if (m_parentDecoder)
                m_parentDecoder->childDidFinish();
        }
        return;
    }
    // Blank lines alone do not start a text segment.
    if (length == 0)
        return;
    m_transferEncoding = NBTransferEncoding::Plain;
    if (m_bodySegmentSent) {
        // The root has already been sent, so text that comes while no segment is open gets a
        // segment of its own. With one open, the line simply belongs to it.
        if (!m_currentSegment) {
            startNewSegment(NBTransferEncoding::None, std::nullopt, "text/plain");
            // The line that opened the segment is text too: deliver it.
            m_transferEncoding = NBTransferEncoding::Plain;
        }
        return;
    }
    if (length == 3 && std::memcmp(line, "---", 3) == 0) {
        // Possibly the dashes before a BinHex start line: held back.
        m_readBinHexDashes = true;
        m_skipLine = true;
        return;
    }
    // An article without a usable header block may have no root yet; text needs one to go into.
    if (!m_bodySegment) {
        newBodySegment();
        if (!m_currentSegment)
            m_currentSegment = m_bodySegment;
    }
    m_bodySegment->setMimeType("text/plain");
    startSegment(m_bodySegment);
    // The held-back dashes were text after all. They are replayed after the segment has started
    // and before the current line is handled, which keeps the text in order.
    if (m_readBinHexDashes) {
        static const uint8_t kDashes[] = {'-', '-', '-'};
        if (m_decodingOptions & NBDecodingOptionDeliverData)
            deliver(kDashes, 3);
        if ((m_decodingOptions & NBDecodingOptionKeepData) && tmpdata()) {
            tmpdata()->insert(tmpdata()->end(), kDashes, kDashes + 3);
            tmpdata()->push_back('\n');
        }
    }
    m_readBinHexDashes = false;
}

void NBBinaryDecoder::parseUUBeginLine(const char* line, int32_t length) {
    // The shortest accepted line is "begin 644 a" with 11 bytes, which also makes line[10]
    // readable below. Prose that happens to start with "begin " fails the digit tests.
    if (length < 11 || !isDigit(line[6]) || !isDigit(line[7]) || !isDigit(line[8]))
        return;
    size_t nameStart;
    // The mode may have three digits or four: the name starts at offset 10 in "begin 644 a" and at
    // 11 in "begin 0644 a".
    if (line[9] == ' ')
        nameStart = 10;
    else if (isDigit(line[9]) && line[10] == ' ')
        nameStart = 11;
    else
        return;
    // The name may be missing after normalizing; the type is then application/octet-stream.
    std::optional<std::string> name = lineName(line + nameStart, static_cast<size_t>(length) - nameStart);
    startNewSegment(NBTransferEncoding::UUEncode, name,
                    mimeTypeForExtension(extensionOfFilename(name.value_or(""))));
    m_skipLine = true;
    recordFileEncoding(NBTransferEncoding::UUEncode);
}

void NBBinaryDecoder::parseYBeginLine(const char* line, int32_t length) {
    std::string_view text(line, static_cast<size_t>(length));
    // Part and total both default to 1, so a file posted whole counts as its own last part and is
    // finished at its trailer.
    m_part = clampToInt(keywordNumber(text, " part=").value_or(1));
    if (std::optional<uint64_t> total = keywordNumber(text, " total=")) {
        m_total = clampToInt(*total);
        // A size left from an earlier file must not shorten this one.
        m_yySize = 0;
    } else {
        m_total = 1;
        // The size is kept only when no total is given. The =ypart line then compares its end
        // offset with it to find out whether this is the last part.
        if (std::optional<uint64_t> size = keywordNumber(text, " size="))
            m_yySize = *size;
    }
    std::optional<std::string> name;
    size_t nameAt = findKeyword(text, " name=");
    if (nameAt != std::string_view::npos) {
        // The name runs to the end of the line and may contain blanks, so only trailing ones are
        // cut, and at least one character is kept.
        size_t end = text.size();
        while (end > nameAt + 1 && text[end - 1] == ' ')
            --end;
        name = lineName(line + nameAt, end - nameAt);
    } else if (m_file) {
        name = normalizeFilename(m_file->name());
    }

    // A later part continues the segment of the earlier parts only when that
    // segment is yEnc data; after a resume the open segment may be the
    // article's root, which would swallow the data unnamed.
    bool continues = m_part != 1 && m_bodySegmentSent && m_currentSegment &&
                     m_currentSegment->transferEncoding() == NBTransferEncoding::YEnc;
    if (continues) {
        m_transferEncoding = NBTransferEncoding::YEnc;
        m_currentSegment->setFilename(name.value_or(std::string()));
    } else {
        startNewSegment(NBTransferEncoding::YEnc, name,
                        mimeTypeForExtension(extensionOfFilename(name.value_or(""))));
        // The file's CRC is built up part by part from the beginning. When decoding begins at a
        // later part, the earlier bytes are unknown, so the value is marked as unfit for
        // comparison.
        m_yencFileCrc = 0;
        m_yencFileCrcValid = m_part == 1;
    }
    // These count for one part and restart at each begin line, whereas the CRC of the whole file
    // carries on through the parts.
    m_yencPartCrc.reset();
    m_yencPartBytes = 0;
    m_yencAwaitingTrailer = true;
    m_skipLine = true;
    recordFileEncoding(NBTransferEncoding::YEnc);
}

// Passes the line to the decoder for the current encoding. The decoders append to the working
// buffer, and its growth is what gets added to m_bytesDecoded.
bool NBBinaryDecoder::decodeLine(const char* line, int32_t length, NNTPSocket* socket) {
    std::vector<uint8_t>* data = tmpdata();
    const size_t before = data ? data->size() : 0;
    bool result = true;
    switch (m_transferEncoding) {
    case NBTransferEncoding::QuotedPrintable:
        // The segment is needed as well as the buffer, since its flowed-text settings affect the
        // decoding.
        if (data && m_currentSegment) {
            std::string decoded = util::dataWithQuotedPrintableString(line, static_cast<size_t>(length),
                                                                      m_currentSegment->formatFlowed(),
                                                                      m_currentSegment->delSp());
            data->insert(data->end(), decoded.begin(), decoded.end());
        }
        break;
    case NBTransferEncoding::Base64:
        if (length > 0 && !base64decodeLine(line, length)) {
            reportCorruption("base64 line cannot be decoded");
            // Without a client the connection is stopped; with one, the client decides. The socket
            // may be null, and then the damage is only reported.
            if (socket && (!m_client || m_client->stopsOnUndecodableLine()))
                socket->setDecodeError();
        }
        break;
    case NBTransferEncoding::BinHex:
        // These are separator lines around the data. Passed on, their characters would be taken
        // for BinHex data.
        if ((length == 3 && std::memcmp(line, "---", 3) == 0) || startsWith(line, length, "--- end of part"))
            break;
        decodeBinHexLine(line, length);
        break;
    case NBTransferEncoding::UUEncode:
        // Tested before decoding, because "e" would otherwise be read as a length of 101 - 32 =
        // 69, above the usual maximum of 45.
        if (startsWith(line, length, "end")) {
            // Set before segmentEnded(), so that work done at the end of the segment already sees
            // it.
            m_uuSawEnd = true;
            segmentEnded();
            m_transferEncoding = NBTransferEncoding::None;
        } else {
            uudecodeLine(line, length);
        }
        break;
    case NBTransferEncoding::YEnc:
        // The yEnc format reserves "=y" at the start of a line for control lines; its encoders do
        // not produce that pair as data.
        if (startsWith(line, length, "=yend ") || startsWith(line, length, "=ypart ")) {
            decodeYEncControlLine(line, length);
        } else if (data) {
            yydecodeLine(line, length);
            // Taken after decoding, because the buffer may have moved when it grew. Only the bytes
            // added by this line go into the part's CRC and count.
            const uint8_t* added = data->data() + before;
            size_t count = data->size() - before;
            m_yencPartCrc.update(added, count);
            m_yencPartBytes += count;
        }
        break;
    case NBTransferEncoding::None:
    case NBTransferEncoding::Plain:
        break;
    }
    // The line may have ended the segment and with it the working buffer.
    std::vector<uint8_t>* after = tmpdata();
    // In the same buffer the growth counts: from 128 to 173 bytes adds 45. If another buffer has
    // taken its place, its whole content is counted, and with no buffer left nothing is added.
    if (after && after == data && after->size() > before)
        m_bytesDecoded += static_cast<int64_t>(after->size() - before);
    else if (after && after != data)
        m_bytesDecoded += static_cast<int64_t>(after->size());
    return result;
}

void NBBinaryDecoder::decodeBinHexLine(const char* line, int32_t length) {
    if (!m_binhexDecoder)
        return;
    if (!m_binhexDecoder->addBytes(line, static_cast<size_t>(length))) {
        // After a failure later lines may fail as well; the flag limits this to one report per
        // BinHex file.
        if (!m_binhexFailureReported) {
            m_binhexFailureReported = true;
            reportCorruption(describe(m_binhexDecoder->failure()));
        }
        return;
    }
    // The file name is inside the encoded data, so the root can only be started once enough lines
    // have been decoded. Name and type are set first, and the start comes before the copying
    // below, so that output from this same line has a buffer to go to.
    if (!m_bodySegmentSent && m_binhexDecoder->filename() && m_bodySegment) {
        std::optional<std::string> name = normalizeFilename(*m_binhexDecoder->filename());
        m_bodySegment->setFilename(name.value_or(std::string()));
        m_bodySegment->setMimeType(mimeTypeForExtension(extensionOfFilename(name.value_or(""))));
        startSegment(m_bodySegment);
        recordFileEncoding(NBTransferEncoding::BinHex);
    }
    if (const std::vector<uint8_t>* output = m_binhexDecoder->outputData()) {
        if (std::vector<uint8_t>* data = tmpdata())
            data->insert(data->end(), output->begin(), output->end());
    }
    // Done even when there was no buffer to copy to. Otherwise the same output would be there
    // again at the next line.
    m_binhexDecoder->flushOutputData();
    // The end was reached but the data fork was not verified, so some of it is missing. Nothing is
    // added if a failure was already reported.
    if (m_binhexDecoder->reachedEnd() && !m_binhexDecoder->isDataForkVerified() && !m_binhexFailureReported) {
        m_binhexFailureReported = true;
        reportCorruption("BinHex data is truncated");
    }
}

void NBBinaryDecoder::decodeYEncControlLine(const char* line, int32_t length) {
    std::string_view text(line, static_cast<size_t>(length));
    if (startsWith(line, length, "=ypart ")) {
        // Works out the last part from the size when =ybegin gave no total. With size 1000, part 3
        // ending at 1000 sets the total to 3; ending at 600 sets it to 4, which just means that
        // more follows. When a total was given, the size is 0 and the total stands.
        if (std::optional<uint64_t> end = keywordNumber(text, " end=")) {
            if (*end == m_yySize)
                m_part = m_total;
            else if (*end < m_yySize) // more follows; a part number held at the top stays there
                m_total = m_part < std::numeric_limits<int32_t>::max() ? m_part + 1 : m_part;
        }
        return;
    }

    // The trailer: check what was decoded before the segment may end.
    m_yencAwaitingTrailer = false;
    // Extends the CRC of the earlier parts by this part's CRC and length, without reading the
    // bytes again. It has to happen before the comparison with the trailer's file CRC below.
    m_yencFileCrc = Crc32::combine(m_yencFileCrc, m_yencPartCrc.value(), m_yencPartBytes);
    // The comparisons make sense only if the data was decoded; otherwise the count and CRC do not
    // describe the part.
    if (m_decodingOptions & NBDecodingOptionDecode) {
        const std::string& name = m_currentSegment ? m_currentSegment->filename() : std::string();
        std::optional<uint64_t> size = keywordNumber(text, " size=");
        if (size && *size != m_yencPartBytes) {
            reportCorruption(platform::formatString(
                "yEnc part %d of \"%s\" decoded to %llu bytes, its trailer says %llu", m_part, name.c_str(),
                static_cast<unsigned long long>(m_yencPartBytes), static_cast<unsigned long long>(*size)));
        }
        // "pcrc32" covers this part alone, while "crc32" further down is compared with the CRC of
        // the whole file.
        std::optional<uint32_t> partCrc = keywordHex(text, " pcrc32=");
        if (partCrc && *partCrc != m_yencPartCrc.value()) {
            reportCorruption(
                platform::formatString("yEnc part %d of \"%s\" has CRC-32 %08x, its trailer says %08x",
                                       m_part, name.c_str(), m_yencPartCrc.value(), *partCrc));
        }
        std::optional<uint32_t> fileCrc = keywordHex(text, " crc32=");
        // The whole-file CRC can be compared only at the last part, and only if the running value
        // began with part 1.
        if (fileCrc && m_total == m_part && m_yencFileCrcValid && *fileCrc != m_yencFileCrc) {
            reportCorruption(platform::formatString("yEnc file \"%s\" has CRC-32 %08x, its trailer says %08x",
                                                    name.c_str(), m_yencFileCrc, *fileCrc));
        }
    }
    // After the last part the segment ends, with the completion flag set beforehand. After an
    // earlier part it stays open, so that the next =ybegin line can continue it.
    if (m_total == m_part) {
        m_yencComplete = true;
        segmentEnded();
    } else {
        m_ignoreToEnd = true;
    }
    m_transferEncoding = NBTransferEncoding::None;
}

// Decodes each line by itself: no bits are carried over to the next one. An empty line, or a
// missing working buffer, counts as success.
bool NBBinaryDecoder::base64decodeLine(const char* line, int32_t length) {
    std::vector<uint8_t>* data = tmpdata();
    if (length <= 0 || !data)
        return true;
    // Padding carries no data, so it is dropped before the output size is computed.
    auto n = static_cast<size_t>(length);
    while (n > 0 && line[n - 1] == '=')
        --n;
    const size_t start = data->size();
    // Four characters make three bytes, rounded down: "TWE=" leaves n = 3, so 3 * 3 / 4 = 2 bytes,
    // "Ma". The loop writes exactly this many.
    data->resize(start + n * 3 / 4);
    uint8_t* out = data->data() + start;
    uint32_t bits = 0;
    int pending = 0;
    for (size_t i = 0; i < n; ++i) {
        int8_t value = kBase64[static_cast<unsigned char>(line[i])];
        if (value < 0) {
            // A line that fails gives nothing at all.
            data->resize(start);
            return false;
        }
        // Old bits may run off the top of the 32-bit value; only the lowest "pending" bits are
        // still needed. For "TWE" the count goes 6, 12 (write, 4 left), 10 (write, 2 left), and
        // the last two bits are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            *out++ = static_cast<uint8_t>(bits >> pending);
        }
    }
    return true;
}

// The first character gives the number of decoded bytes, and the rest are groups of four
// characters for three bytes each. The length is checked against that number before anything is
// added to the buffer.
bool NBBinaryDecoder::uudecodeLine(const char* line, int32_t length) {
    std::vector<uint8_t>* data = tmpdata();
    // A backquote as the length character stands for zero bytes, as on the last data line before
    // "end".
    if (length <= 0 || !data || line[0] == '`')
        return true;
    // "M" is 77, so a full line has 77 - 32 = 45 bytes. Through the signed type, bytes from 0x80
    // up become negative and are refused below.
    const int n = static_cast<int8_t>(line[0]) - 32;
    // A large count is only logged; the line is still decoded if its length fits the count.
    if (n > 45)
        platform::debugLogf("uudecode line length too big");
    if (n < 0) {
        platform::debugLogf("uudecode received negative length");
        return false;
    }
    // 45 bytes need 4 * 45 / 3 = 60 characters. The division rounds down, which lets through a
    // last group whose final characters were cut off.
    if (length - 1 < 4 * n / 3) {
        platform::debugLogf("uudecode received short line");
        return false;
    }
    // Allows for a filled-up last group and for one to three extra characters. With n = 45, 63
    // characters count as 45 bytes and pass, but 64 count as 48, more than 47, and are refused.
    if ((length - 1) / 4 * 3 > n + 2) {
        platform::debugLogf("uudecode received long line");
        return false;
    }
    const size_t start = data->size();
    data->resize(start + static_cast<size_t>(n));
    uint8_t* out = data->data() + start;
    const char* in = line + 1;
    const int available = length - 1;
    // Characters missing at the end of a short last group count as 0.
    auto value = [in, available](int index) -> uint32_t {
        // The mask makes a backquote (96 - 32 = 64) and a blank both mean 0, as encoders use
        // either one.
        return index < available ? static_cast<uint32_t>((static_cast<unsigned char>(in[index]) - 32) & 63)
                                 : 0U;
    };
    int written = 0;
    for (int group = 0; written < n; group += 4) {
        // Four 6-bit values form 24 bits, taken out from the top as three bytes. The test on n
        // stops inside the last group: with n = 1 only the byte at shift 16 is written.
        uint32_t bits =
            (value(group) << 18) | (value(group + 1) << 12) | (value(group + 2) << 6) | value(group + 3);
        for (int shift = 16; shift >= 0 && written < n; shift -= 8)
            out[written++] = static_cast<uint8_t>(bits >> shift);
    }
    return true;
}

bool NBBinaryDecoder::yydecodeLine(const char* line, int32_t length) {
    std::vector<uint8_t>* data = tmpdata();
    if (!data || length <= 0)
        return true;
    // Sized from the line: a yEnc line never decodes to more bytes than it has.
    const size_t start = data->size();
    data->resize(start + static_cast<size_t>(length));
    // An escape pair yields a single byte, so the count can be below the line length: 128
    // characters with two escapes give 126 bytes. The resize that follows cuts off the unused
    // rest, which decodeLine would otherwise count and add to the CRC.
    size_t count = YEncKernel::decode(line, static_cast<size_t>(length), data->data() + start);
    data->resize(start + count);
    return true;
}
