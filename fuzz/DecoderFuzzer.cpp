// SPDX-License-Identifier: MIT
// Articles through the article decoder, one line at a time as the socket
// hands them over. The first byte sets up the client: its low three bits are
// the decoding options it answers for every segment, bit 3 asks for the
// end-of-article callbacks, bit 4 turns off keeping the article's data, and
// the top three bits (below 7) restart the decoder in the middle of a file
// with that transfer encoding. A line holding only the byte 0x1E starts the
// next article.
#include "DecoderFuzzClient.h"
#include "FuzzSupport.h"
#include "Log.h"
#include "NBBinaryDecoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t setup = data[0];
    fuzz::DecoderFuzzClient client(setup & 7, (setup & 8) != 0);
    NBBinaryDecoder decoder(client);
    decoder.setStoreMessageData((setup & 16) == 0);
    const int restart = setup >> 5;
    if (restart > 0 && restart < 7)
        decoder.restoreDownload(restart);
    int32_t part = 1;
    decoder.didStartReceivingMessage(nullptr, part);
    for (std::string_view line : fuzz::splitLines(fuzz::asText(data + 1, size - 1))) {
        if (line == "\x1e") {
            decoder.didFinishReceivingMessage(nullptr, 0);
            (void)decoder.messageData();
            decoder.didStartReceivingMessage(nullptr, ++part);
            continue;
        }
        decoder.didReceiveMessageLine(line.data(), static_cast<int32_t>(line.size()), nullptr);
    }
    decoder.didFinishReceivingMessage(nullptr, 0);
    (void)decoder.messageData();
    (void)decoder.archivedBinhexDecoder();
    decoder.didFinishReceivingMessages(0);
    return 0;
}
