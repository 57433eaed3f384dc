// SPDX-License-Identifier: MIT
// The article decoder: fed one article line at a time (as NBMessageConsumer),
// it reads the RFC 822 header block, MIME part headers, multipart bodies
// (nested to any depth through child decoders), message/partial bodies, and
// quoted-printable, base64, uuencoded, yEnc and BinHex 4.0 data; it builds the
// tree of NBMessageSegments and hands decoded bytes to its client as they
// arrive. A file download can restart it in the middle of a file.
// One load, one thread, no locks: the decoder, its children and every client
// callback run on the thread that feeds it. The client is referenced (not
// owned) until didFinishReceivingMessages(). Damaged data is reported to the
// client (decoderDidDetectCorruption); a line that cannot be decoded also
// makes the connection stop with a decoding error.
#pragma once

#include "BinHexDecoder.h"
#include "Crc32.h"
#include "NBBinaryDecoderInterface.h"
#include "NBMessageSegment.h"
#include "NBTransferEncoding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NBBinaryDecoder : public NBBinaryDecoderInterface {
public:
    static std::unique_ptr<NBBinaryDecoder> decoderWithClient(NBBinaryDecoderClient& client);
    // What the application's start-up hands the network operations.
    static NBBinaryDecoderFactory factory();
    explicit NBBinaryDecoder(NBBinaryDecoderClient& client);
    ~NBBinaryDecoder() override;
    NBBinaryDecoder(const NBBinaryDecoder&) = delete;
    NBBinaryDecoder& operator=(const NBBinaryDecoder&) = delete;

    // NBMessageConsumer
    std::vector<uint8_t> messageData() override;
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override;
    // Runs of yEnc data lines go to the whole-buffer kernel, when nothing
    // needs them one by one: no stored copy, no client looking at raw lines,
    // no MIME boundary to watch for and no child decoder.
    bool acceptsRawBody() const override;
    NBRawBodyResult didReceiveRawBody(const char* data, size_t length, NNTPSocket* socket) override;
    void didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) override;
    void didFinishReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t result) override;
    void didFinishReceivingMessages(int32_t result) override;

    // NBBinaryDecoderInterface
    void setStoreMessageData(bool store) override { m_storeMessageData = store; }
    bool storeMessageData() const override { return m_storeMessageData; }
    void setFile(std::shared_ptr<NBDownloadFile> file) override { m_file = std::move(file); }
    void restoreDownload(int32_t transferEncoding) override;
    int32_t transferEncoding() const override { return static_cast<int32_t>(m_transferEncoding); }
    int64_t bytesDecoded() const override { return m_bytesDecoded; }
    std::vector<uint8_t> archivedBinhexDecoder() const override;
    bool restoreBinhexDecoder(std::span<const uint8_t> archive) override;
    std::optional<uint32_t> crc32Continued(uint32_t crc, const uint8_t* bytes, size_t length) const override {
        Crc32 running(crc);
        running.update(bytes, length);
        return running.value();
    }
    std::shared_ptr<NBMessageSegment> bodySegment() const override { return m_bodySegment; }
    std::shared_ptr<NBMessageSegment> currentSegment() const override { return m_currentSegment; }
    std::shared_ptr<NBMessage> currentMessage() const override { return m_currentMessage; }

    const std::shared_ptr<NBDownloadFile>& file() const { return m_file; }
    void setTransferEncoding(NBTransferEncoding encoding) { m_transferEncoding = encoding; }
    BinHexDecoder* binhexDecoder() const { return m_binhexDecoder.get(); }
    void setBinhexDecoder(std::unique_ptr<BinHexDecoder> decoder) { m_binhexDecoder = std::move(decoder); }
    bool ignoreBlankLines() const { return m_ignoreBlankLines; }
    void setIgnoreBlankLines(bool ignore) { m_ignoreBlankLines = ignore; }
    // The MIME boundary as ISO Latin-1 bytes.
    const std::optional<std::string>& boundary() const { return m_boundary; }
    void setBoundary(std::optional<std::string> boundary) { m_boundary = std::move(boundary); }
    const std::string& multipartType() const { return m_multipartType; }
    void setMultipartType(std::string type) { m_multipartType = std::move(type); }

    // The MIME type for a file-name extension, compared without regard to case.
    static std::string mimeTypeForExtension(std::string_view extension);
    // The extension of a file name (after its last "."), or empty.
    static std::string_view extensionOfFilename(std::string_view filename);
    // A name from an article made one safe file-name component: enclosing
    // double quotes, every "/" and leading "~" removed; control characters
    // replaced by "_"; "." and ".." replaced; cut to 255 bytes (keeping the
    // extension when it is short). Empty results give no name.
    static std::optional<std::string> normalizeFilename(std::optional<std::string> name);

    // Header lines (also used for the enclosed header of message/partial).
    static void addHeaderLine(const char* line, int32_t length, NBHeaderList& list);

    // Line decoders: they append to the working buffer and do nothing without one.
    bool base64decodeLine(const char* line, int32_t length);
    bool uudecodeLine(const char* line, int32_t length);
    bool yydecodeLine(const char* line, int32_t length);

private:
    // Header block interpretation.
    void processHeaders(const NBHeaderList& headers);
    void parseHeader(const std::string& name, const std::string& value);
    void parseContentType(const std::string& value);
    void endArticleHeader();
    void endMimeHeader();

    // Body lines.
    void processLine(const char* line, int32_t length, NNTPSocket* socket);
    void parseMessageLine(const char* line, int32_t length, NNTPSocket* socket);
    void parseUUBeginLine(const char* line, int32_t length);
    void parseYBeginLine(const char* line, int32_t length);
    bool decodeLine(const char* line, int32_t length, NNTPSocket* socket);
    void decodeBinHexLine(const char* line, int32_t length);
    void decodeYEncControlLine(const char* line, int32_t length);
    std::optional<std::string> lineName(const char* bytes, size_t length) const;

    // Segments.
    void startSegment(const std::shared_ptr<NBMessageSegment>& segment);
    void startNewSegment(NBTransferEncoding encoding, const std::optional<std::string>& filename,
                         std::string_view mimeType);
    void segmentEnded();
    void flushCurrentSegment();
    void newBodySegment();
    bool makeChildDecoder();
    void childDidFinish();
    void deliver(const uint8_t* bytes, size_t length);
    void recordFileEncoding(NBTransferEncoding encoding);
    void reportCorruption(const std::string& description);
    void checkSegmentComplete();

    std::vector<uint8_t>* tmpdata();
    void newTmpdata(bool keepInSegment);
    void releaseTmpdata();

    NBBinaryDecoderClient* m_client;
    NBHeaderList m_headers;
    bool m_readingHeader = false;
    bool m_ignoreToEnd = false;
    bool m_ignoreBlankLines = false;
    bool m_skipLine = false;
    bool m_readBinHexDashes = false;
    NBBinaryDecoder* m_parentDecoder = nullptr;
    std::unique_ptr<NBBinaryDecoder> m_childDecoder;
    // A child that read its closing boundary, kept until its last line is done.
    std::unique_ptr<NBBinaryDecoder> m_finishedChild;
    std::string m_multipartType;
    std::shared_ptr<NBMessage> m_currentMessage;
    bool m_isMime = false;
    std::shared_ptr<NBMessageSegment> m_bodySegment;
    bool m_bodySegmentSent = false;
    bool m_bodySegmentEnded = false;
    std::shared_ptr<NBMessageSegment> m_currentSegment;
    NBDecodingOptions m_decodingOptions = 0;
    NBTransferEncoding m_transferEncoding = NBTransferEncoding::None;
    bool m_decodingMimeHeader = false;
    std::optional<std::string> m_boundary;
    int32_t m_part = 0;
    int32_t m_total = 0;
    uint64_t m_yySize = 0;
    int64_t m_bytesDecoded = 0;
    std::shared_ptr<NBDownloadFile> m_file;
    // The working buffer: the segment's own data with KeepData, else m_workBuffer.
    bool m_hasTmpdata = false;
    std::shared_ptr<NBMessageSegment> m_tmpdataSegment;
    std::vector<uint8_t> m_workBuffer;
    // Where raw runs decode to when the segment keeps no data.
    std::unique_ptr<uint8_t[]> m_rawOutput;
    size_t m_rawOutputCapacity = 0;
    bool m_storeMessageData = true;
    std::vector<uint8_t> m_messageData;
    std::unique_ptr<BinHexDecoder> m_binhexDecoder;
    bool m_binhexFailureReported = false;

    // Integrity of the data being decoded.
    Crc32 m_yencPartCrc;
    // CRC of the file's earlier parts, extended part by part at each trailer.
    uint32_t m_yencFileCrc = 0;
    bool m_yencFileCrcValid = false;
    uint64_t m_yencPartBytes = 0;
    bool m_yencAwaitingTrailer = false;
    bool m_yencComplete = false;
    bool m_uuSawEnd = false;
};
