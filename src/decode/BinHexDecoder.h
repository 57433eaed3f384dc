// SPDX-License-Identifier: MIT
// Decodes BinHex 4.0 data (RFC 1741) line by line: the 6-bit characters, the
// run-length stage (marker 0x90), the header with its CRC and the data fork
// with its CRC. Only the data fork is handed out; the file name comes from the
// header. The state between lines can be archived, so a download split over
// many articles can stop after any article and resume.
// Owned by one article decoder and used on its thread; no locks. Failures are
// returned (addBytes() false, failure() says why) and stick: the decoder keeps
// its state, so later lines of the same data fail as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

class BinHexDecoder {
public:
    enum class Failure { None, BadCharacter, BadVersion, HeaderCRC, DataCRC };

    BinHexDecoder();

    // Decodes one line. A ":" opening the data and a ":" closing it are both
    // dropped; the closing one also decodes the characters of a last, short
    // group. False when the line cannot be decoded or a CRC does not match.
    bool addBytes(const char* bytes, size_t length);
    Failure failure() const { return m_failure; }

    // The header's file name (ISO Latin-1 read as UTF-8 text) once it is read.
    const std::optional<std::string>& filename() const { return m_filename; }
    // Data-fork bytes decoded since the last flush; null once the fork is complete.
    const std::vector<uint8_t>* outputData() const { return m_outputData.get(); }
    void flushOutputData();
    // The bytes after the data fork; null until the data fork is complete.
    const std::vector<uint8_t>* resourceData() const { return m_resourceData.get(); }

    bool hasReadHeader() const { return !m_headerData; }
    // The whole data fork was decoded and its CRC matched.
    bool isDataForkVerified() const { return m_datacrc == -1; }
    // The closing ":" was seen.
    bool reachedEnd() const { return m_reachedEnd; }
    uint32_t dataLength() const { return m_dataLength; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static std::unique_ptr<BinHexDecoder> initWithCoder(platform::KeyedUnarchiver& coder);

    // CRC-16/XMODEM, the CRC of BinHex 4.0.
    static uint16_t crc16(uint16_t crc, const uint8_t* bytes, size_t length);

private:
    bool decodeHQXData(const char* bytes, size_t length, bool closing);
    void addByte(uint8_t byte);
    void addOutputByte(uint8_t byte);
    bool decodeHeader();
    bool checkDataCRC(size_t minimumTrailer);

    std::optional<std::string> m_filename;
    bool m_readRepeatChar = false;
    uint8_t m_lastChar = 0;
    int32_t m_datacrc = 0;
    uint32_t m_dataLength = 0;
    uint32_t m_bytesDecoded = 0;
    int32_t m_resourcecrc = 0;
    uint32_t m_resourceLength = 0;
    std::vector<uint8_t> m_inputData;
    std::unique_ptr<std::vector<uint8_t>> m_headerData;
    std::unique_ptr<std::vector<uint8_t>> m_outputData;
    std::unique_ptr<std::vector<uint8_t>> m_resourceData;
    Failure m_failure = Failure::None;
    bool m_reachedEnd = false;
};
