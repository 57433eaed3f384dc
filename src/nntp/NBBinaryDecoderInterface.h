// SPDX-License-Identifier: MIT
// What the network operations use of the article decoder, which lives in the
// decoding library above them. The application's start-up hands the operations
// an NBBinaryDecoderFactory that makes real decoders. A decoder serves one load
// on one thread; it keeps a reference to its client until the end of the load,
// so the client must outlive it (the operation owns its decoder).
#pragma once

#include "NBBinaryDecoderClient.h"
#include "NBMessageConsumer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class NBDownloadFile;
class NBMessageSegment;

class NBBinaryDecoderInterface : public NBMessageConsumer {
public:
    // Whether the raw article is kept for messageData(); file downloads switch it off.
    virtual void setStoreMessageData(bool store) = 0;
    virtual bool storeMessageData() const = 0;

    // The download the decoder restores from and records the binary encoding on.
    virtual void setFile(std::shared_ptr<NBDownloadFile> file) = 0;

    // Readies the decoder to continue a partly downloaded file with the given
    // NBTransferEncoding (the file's stored one, or transferEncoding() after a
    // reconnection).
    virtual void restoreDownload(int32_t transferEncoding) = 0;

    // The NBTransferEncoding of the segment being decoded.
    virtual int32_t transferEncoding() const = 0;

    // Bytes decoded for the current file since its start (restored by restoreDownload()).
    virtual int64_t bytesDecoded() const = 0;

    // The BinHex decoder state of a BinHex download as an archive for the
    // transfers database; empty when there is none. Restoring accepts what
    // archiving gave and returns false (keeping no state) for anything else.
    virtual std::vector<uint8_t> archivedBinhexDecoder() const = 0;
    virtual bool restoreBinhexDecoder(std::span<const uint8_t> archive) = 0;

    // The decoding library's CRC-32 of `bytes` continued from `crc`, for the
    // checksums a file download keeps of what it writes; none when the
    // decoder offers no CRC (the download then keeps none).
    virtual std::optional<uint32_t> crc32Continued(uint32_t crc, const uint8_t* bytes, size_t length) const {
        (void)crc;
        (void)bytes;
        (void)length;
        return std::nullopt;
    }

    virtual std::shared_ptr<NBMessageSegment> bodySegment() const = 0;
    virtual std::shared_ptr<NBMessageSegment> currentSegment() const = 0;
    virtual std::shared_ptr<NBMessage> currentMessage() const = 0;
};

// Makes a decoder reporting to the client.
using NBBinaryDecoderFactory =
    std::function<std::unique_ptr<NBBinaryDecoderInterface>(NBBinaryDecoderClient& client)>;
