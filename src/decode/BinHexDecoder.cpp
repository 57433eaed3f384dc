// SPDX-License-Identifier: MIT
#include "BinHexDecoder.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Log.h"
#include "UnicodeText.h"

#include <array>

namespace {

// Decodes BinHex text a line at a time through a chain of stages: decodeHQXData() packs characters
// into bytes, addByte() expands runs, and addOutputByte() appends to the current buffer. The
// buffers mark the phase: m_headerData exists until decodeHeader() accepts the header,
// m_outputData then collects the data fork, and m_resourceData appears once the fork is complete.
// Phases change only after a whole line is decoded, so surplus bytes are moved on then. The caller
// must call flushOutputData() after each line, because the data CRC is taken over everything the
// output buffer holds.
constexpr uint8_t kRunMarker = 0x90;
constexpr uint8_t kInvalid = 0xFF;

// Inverts the alphabet string at compile time: '!' maps to 0 and 'r' to 63. Spaces and line ends
// stay kInvalid, so a line must come without its terminator.
constexpr std::array<uint8_t, 256> makeAlphabet() {
    constexpr char kChars[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::array<uint8_t, 256> table{};
    for (auto& value : table)
        value = kInvalid;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kChars[i])] = i;
    return table;
}

constexpr std::array<uint8_t, 256> kAlphabet = makeAlphabet();

uint32_t readBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

} // namespace

BinHexDecoder::BinHexDecoder() : m_headerData(std::make_unique<std::vector<uint8_t>>()) {}

// Feeds each byte in at the top of the register and shifts it out bit by bit; the cast drops the
// bit shifted past 16. From 0, the single byte 0x01 reaches 0x8000 after seven shifts, and the
// eighth gives 0x1021.
uint16_t BinHexDecoder::crc16(uint16_t crc, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000U) ? (crc << 1) ^ 0x1021U : crc << 1);
    }
    return crc;
}

bool BinHexDecoder::addBytes(const char* bytes, size_t length) {
    if (m_failure != Failure::None)
        return false;
    bool closing = false;
    if (length > 0 && bytes[0] == ':') {
        ++bytes;
        --length;
    }
    // A line may both open and close the data (a one-line BinHex file).
    if (length > 0 && bytes[length - 1] == ':') {
        --length;
        closing = true;
    }
    if (!decodeHQXData(bytes, length, closing)) {
        m_failure = Failure::BadCharacter;
        return false;
    }
    if (m_headerData && !decodeHeader())
        return false;
    // The line may run past the end of the fork. With a data length of 100 and 110 bytes decoded,
    // the last 10 move to m_resourceData. An empty surplus still creates that buffer, which marks
    // the fork as complete.
    if (m_outputData && !m_resourceData && m_bytesDecoded >= m_dataLength && !m_headerData) {
        size_t extra = m_bytesDecoded - m_dataLength;
        if (extra > m_outputData->size())
            extra = m_outputData->size();
        m_resourceData = std::make_unique<std::vector<uint8_t>>(
            m_outputData->end() - static_cast<long>(extra), m_outputData->end());
        m_outputData->resize(m_outputData->size() - extra);
    }
    // Must follow the split above, so that bytes after the fork stay out of its CRC. Bytes left
    // unflushed from an earlier line would be counted twice.
    if (m_outputData && m_datacrc != -1)
        m_datacrc = crc16(static_cast<uint16_t>(m_datacrc), m_outputData->data(), m_outputData->size());
    // The data CRC is normally checked once a byte past it has arrived; at the
    // closing ":" the two CRC bytes alone are enough.
    if (!checkDataCRC(closing ? 2 : 3))
        return false;
    if (closing)
        m_reachedEnd = true;
    return true;
}

// The first two bytes after the fork are its CRC, high byte first. Too few bytes is no failure,
// only not yet a check. On a match they are erased and m_datacrc becomes -1, a value no 16-bit CRC
// can take, so the check does not run again.
bool BinHexDecoder::checkDataCRC(size_t minimumTrailer) {
    if (m_datacrc == -1 || !m_resourceData || m_resourceData->size() < minimumTrailer)
        return true;
    uint16_t stored = static_cast<uint16_t>(((*m_resourceData)[0] << 8) | (*m_resourceData)[1]);
    if (stored != static_cast<uint16_t>(m_datacrc)) {
        m_failure = Failure::DataCRC;
        return false;
    }
    m_datacrc = -1;
    m_resourceData->erase(m_resourceData->begin(), m_resourceData->begin() + 2);
    return true;
}

bool BinHexDecoder::decodeHQXData(const char* bytes, size_t length, bool closing) {
    size_t kept = m_inputData.size();
    m_inputData.insert(m_inputData.end(), bytes, bytes + length);
    size_t whole = m_inputData.size() / 4 * 4;
    // Every character is checked before any is decoded, so a bad line adds nothing to the output;
    // resizing to the kept length also removes it from the waiting characters.
    for (size_t i = 0; i < m_inputData.size(); ++i) {
        if (kAlphabet[m_inputData[i]] == kInvalid) {
            m_inputData.resize(kept);
            return false;
        }
    }
    // Four characters of 6 bits make three bytes. One waiting character and a 64-character line
    // give 65: 16 groups are decoded and one character waits for the next line.
    for (size_t i = 0; i < whole; i += 4) {
        uint32_t bits =
            (uint32_t{kAlphabet[m_inputData[i]]} << 18) | (uint32_t{kAlphabet[m_inputData[i + 1]]} << 12) |
            (uint32_t{kAlphabet[m_inputData[i + 2]]} << 6) | uint32_t{kAlphabet[m_inputData[i + 3]]};
        addByte(static_cast<uint8_t>(bits >> 16));
        addByte(static_cast<uint8_t>(bits >> 8));
        addByte(static_cast<uint8_t>(bits));
    }
    m_inputData.erase(m_inputData.begin(), m_inputData.begin() + static_cast<long>(whole));
    // At the end of the data a short group of 2 or 3 characters holds 1 or 2 bytes.
    if (closing && m_inputData.size() >= 2) {
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; ++i)
            bits = (bits << 6) | (i < m_inputData.size() ? kAlphabet[m_inputData[i]] : 0U);
        addByte(static_cast<uint8_t>(bits >> 16));
        if (m_inputData.size() == 3)
            addByte(static_cast<uint8_t>(bits >> 8));
    }
    // A single leftover character holds only 6 bits, too few for a byte, and is dropped here.
    if (closing)
        m_inputData.clear();
    return true;
}

// The marker and its count may fall in different groups or lines, so the pending marker is kept in
// m_readRepeatChar. A count of 0 stands for a literal 0x90.
void BinHexDecoder::addByte(uint8_t byte) {
    if (!m_readRepeatChar) {
        if (byte == kRunMarker)
            m_readRepeatChar = true;
        else
            addOutputByte(byte);
        return;
    }
    m_readRepeatChar = false;
    if (byte == 0) {
        addOutputByte(kRunMarker);
        return;
    }
    // The count includes the byte already written: 0x41 0x90 0x05 yields five 0x41 in all, so four
    // are added here, and a count of 1 adds none.
    uint8_t repeated = m_lastChar;
    for (int i = 1; i < byte; ++i)
        addOutputByte(repeated);
}

void BinHexDecoder::addOutputByte(uint8_t byte) {
    m_lastChar = byte;
    if (m_headerData)
        m_headerData->push_back(byte);
    else if (m_outputData)
        m_outputData->push_back(byte);
    else if (m_resourceData)
        m_resourceData->push_back(byte);
    else
        m_resourceData = std::make_unique<std::vector<uint8_t>>(1, byte);
    m_readRepeatChar = false;
    ++m_bytesDecoded;
}

// Tried after each line until the header is whole; an incomplete one returns true and waits. With
// a name of n bytes the header takes n + 22: for n = 8 that is 30, with the data length at offset
// 20 and the CRC at 28.
bool BinHexDecoder::decodeHeader() {
    const std::vector<uint8_t>& header = *m_headerData;
    if (header.empty())
        return true;
    size_t n = header[0];
    if (header.size() < n + 22)
        return true;
    m_filename = util::latin1ToUTF8({reinterpret_cast<const char*>(header.data() + 1), n});
    if (header[n + 1] != 0) {
        m_failure = Failure::BadVersion;
        return false;
    }
    m_dataLength = readBigEndian32(header.data() + n + 12);
    m_resourceLength = readBigEndian32(header.data() + n + 16);
    uint16_t stored = static_cast<uint16_t>((header[n + 20] << 8) | header[n + 21]);
    if (crc16(0, header.data(), n + 20) != stored) {
        m_failure = Failure::HeaderCRC;
        return false;
    }
    // The header's last line may already hold data-fork bytes, which start the output buffer. They
    // must be copied before the reset below, which frees the vector that `header` refers to.
    m_outputData =
        std::make_unique<std::vector<uint8_t>>(header.begin() + static_cast<long>(n + 22), header.end());
    m_headerData.reset();
    // From here on the count is relative to the start of the data fork, as addBytes() compares it
    // with m_dataLength.
    m_bytesDecoded -= static_cast<uint32_t>(n + 22);
    return true;
}

// Once m_resourceData exists the output buffer is dropped rather than emptied, which sends later
// bytes to m_resourceData.
void BinHexDecoder::flushOutputData() {
    if (!m_outputData)
        return;
    if (m_resourceData)
        m_outputData.reset();
    else
        m_outputData->clear();
}

// Call only after the header was read and the output flushed. The file name, the failure and the
// end flag are not stored, so a restored decoder starts without them.
void BinHexDecoder::encodeWithCoder(platform::KeyedArchiver& coder) const {
    if (m_headerData)
        platform::conditionFailed("shouldn't ever have a stored binhex decoder with header still decoded");
    if (m_outputData && !m_outputData->empty())
        platform::conditionFailed("output data should have been flushed");
    coder.encodeData(m_inputData, "inputData");
    coder.encodeBool(m_readRepeatChar, "readRepeatChar");
    coder.encodeInt32(m_lastChar, "lastChar");
    coder.encodeInt32(m_datacrc, "datacrc");
    coder.encodeInt32(static_cast<int32_t>(m_dataLength), "dataLength");
    coder.encodeInt32(static_cast<int32_t>(m_bytesDecoded), "bytesDecoded");
    coder.encodeInt32(m_resourcecrc, "resourcecrc");
    coder.encodeInt32(static_cast<int32_t>(m_resourceLength), "resourceLength");
    // The presence of this key tells initWithCoder() that the data fork was complete; without it,
    // decoding resumes with an empty output buffer.
    if (m_resourceData)
        coder.encodeData(*m_resourceData, "resourceData");
}

std::unique_ptr<BinHexDecoder> BinHexDecoder::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto decoder = std::make_unique<BinHexDecoder>();
    // The header was read before the state was saved.
    decoder->m_headerData.reset();
    decoder->m_inputData = coder.decodeDataForKey("inputData").value_or(std::vector<uint8_t>{});
    // Between lines at most three characters wait; more means a damaged archive.
    if (decoder->m_inputData.size() > 3)
        return nullptr;
    // decodeHQXData() keeps only characters it has checked, so an invalid one means the archive is
    // damaged.
    for (uint8_t c : decoder->m_inputData) {
        if (kAlphabet[c] == kInvalid)
            return nullptr;
    }
    decoder->m_readRepeatChar = coder.decodeBoolForKey("readRepeatChar");
    decoder->m_lastChar = static_cast<uint8_t>(coder.decodeInt32ForKey("lastChar"));
    decoder->m_datacrc = coder.decodeInt32ForKey("datacrc");
    decoder->m_dataLength = static_cast<uint32_t>(coder.decodeInt32ForKey("dataLength"));
    decoder->m_bytesDecoded = static_cast<uint32_t>(coder.decodeInt32ForKey("bytesDecoded"));
    decoder->m_resourcecrc = coder.decodeInt32ForKey("resourcecrc");
    decoder->m_resourceLength = static_cast<uint32_t>(coder.decodeInt32ForKey("resourceLength"));
    if (std::optional<std::vector<uint8_t>> resource = coder.decodeDataForKey("resourceData"))
        decoder->m_resourceData = std::make_unique<std::vector<uint8_t>>(std::move(*resource));
    else
        decoder->m_outputData = std::make_unique<std::vector<uint8_t>>();
    return decoder;
}
