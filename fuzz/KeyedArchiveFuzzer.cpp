// SPDX-License-Identifier: MIT
// Keyed archives as they come back from disk or a database: the input is
// re-sealed (its CRC-32 made right) so that changes reach the structure
// checks, then decoded as each engine type that is archived (an outgoing
// article with its styled body, a paused BinHex decoder, a database object
// identifier) and as a plain value.
#include "BinHexDecoder.h"
#include "FuzzSupport.h"
#include "KeyedArchiveFormat.h"
#include "KeyedUnarchiver.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBPostMessage.h"
#include "NBStyledText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4) {
        const size_t end = bytes.size() - 4;
        const uint32_t crc = platform::archive::crc32(std::span<const uint8_t>(bytes.data(), end));
        for (size_t i = 0; i < 4; ++i)
            bytes[end + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    using platform::KeyedUnarchiver;
    {
        KeyedUnarchiver coder(bytes);
        if (!coder.isValid())
            return 0;
        (void)coder.decodeValueForKey("root");
        (void)coder.containsValueForKey("root");
    }
    if (auto post = KeyedUnarchiver::unarchiveObjectWithData<NBPostMessage>(bytes)) {
        (void)post->subject();
        (void)post->body();
    }
    (void)KeyedUnarchiver::unarchiveObjectWithData<util::NBStyledText>(bytes);
    (void)KeyedUnarchiver::unarchiveObjectWithData<BinHexDecoder>(bytes);
    (void)KeyedUnarchiver::unarchiveObjectWithData<NBDatabaseObjectID>(bytes);
    (void)KeyedUnarchiver::unarchiveArrayWithData<NBDatabaseObjectID>(bytes);
    return 0;
}
