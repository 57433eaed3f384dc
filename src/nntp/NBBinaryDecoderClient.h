// SPDX-License-Identifier: MIT
// The callbacks of the article decoder, implemented by the file and image
// download operations and the message views. Every callback runs on the thread
// that feeds the decoder its lines; a client that touches the user interface
// moves to the main thread itself. Segments are shared: a client may keep one
// after the callback returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class NBBinaryDecoderInterface;
class NBMessage;
class NBMessageSegment;
class NNTPSocket;

// What the client wants done with a segment, answered when the segment starts.
using NBDecodingOptions = uint64_t;
inline constexpr NBDecodingOptions NBDecodingOptionDecode = 1;   // decode encoded lines (else pass them raw)
inline constexpr NBDecodingOptions NBDecodingOptionKeepData = 2; // collect the bytes in the segment's data
inline constexpr NBDecodingOptions NBDecodingOptionDeliverData = 4; // pass the bytes on line by line

class NBBinaryDecoderClient {
public:
    virtual ~NBBinaryDecoderClient() = default;

    // At each article start; message may be null.
    virtual void decoderDidStartReceivingMessage(NBBinaryDecoderInterface& decoder,
                                                 const std::shared_ptr<NBMessage>& message, int32_t part) {
        (void)decoder;
        (void)message;
        (void)part;
    }

    // A segment starts. isRoot is true only for the root segment of a
    // top-level decoder. 0 skips the segment.
    virtual NBDecodingOptions
    decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                           const std::shared_ptr<NBMessageSegment>& segment, bool isRoot) = 0;

    // The bytes of one body line of a segment whose options include
    // DeliverData (decoded bytes, or the line itself); length may be 0. The
    // bytes are valid only during the call.
    virtual void decoderDidReceiveMessageData(NBBinaryDecoderInterface& decoder, const uint8_t* bytes,
                                              int32_t length,
                                              const std::shared_ptr<NBMessageSegment>& segment) = 0;

    // A segment ends; with KeepData its data holds all its bytes.
    virtual void
    decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface& decoder,
                                            const std::shared_ptr<NBMessageSegment>& segment) = 0;

    // End of the load with its NNTPErr code.
    virtual void decoderDidFinishReceivingMessages(NBBinaryDecoderInterface& decoder, int32_t result) {
        (void)decoder;
        (void)result;
    }

    // Clients that want decoderDidFinishReceivingMessage return true here; the
    // decoder then ends every open segment after each article before calling it.
    virtual bool wantsMessageEndCallbacks() const { return false; }
    virtual void decoderDidFinishReceivingMessage(NBBinaryDecoderInterface& decoder,
                                                  const std::shared_ptr<NBMessage>& message, int32_t result) {
        (void)decoder;
        (void)message;
        (void)result;
    }

    // The data of a segment is damaged or incomplete: a yEnc size or CRC-32
    // that does not match its trailer, a yEnc part without its trailer, a
    // BinHex CRC failure or truncated BinHex data, uuencoded data without its
    // end line, a line that cannot be decoded. The bytes already delivered
    // are not good; segment may be null when no segment is open.
    virtual void decoderDidDetectCorruption(NBBinaryDecoderInterface& decoder,
                                            const std::shared_ptr<NBMessageSegment>& segment,
                                            const std::string& description) {
        (void)decoder;
        (void)segment;
        (void)description;
    }

    // Whether a line that cannot be decoded ends the transfer (the socket's
    // decode error). A reader that shows the other parts of the article
    // answers false and is told of the damage through decoderDidDetectCorruption.
    virtual bool stopsOnUndecodableLine() const { return true; }

    // Whether the client looks at every raw line (decoderDidReceiveRawMessageLine):
    // a decoder whose client does not may take encoded runs of lines at once.
    virtual bool receivesRawMessageLines() const { return false; }

    // Every line before it is interpreted (top-level decoder only); socket may be null.
    virtual void decoderDidReceiveRawMessageLine(NBBinaryDecoderInterface& decoder, const char* line,
                                                 int32_t length, NNTPSocket* socket) {
        (void)decoder;
        (void)line;
        (void)length;
        (void)socket;
    }
};
