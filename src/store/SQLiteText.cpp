// SPDX-License-Identifier: MIT
#include "SQLiteText.h"

#include <cstdint>

namespace store {

// Walks the bytes once, character by character, and answers false at the first sequence that
// breaks UTF-8; decodeStoredText uses that answer to choose between a plain copy and the Latin-1
// conversion.
bool isValidUTF8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // Continuation bytes, C0 and C1 (overlong forms only) and F5 upwards cannot start a
            // character.
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end fails
        // before it is read.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<uint8_t>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string decodeStoredText(std::string_view bytes) {
    return isValidUTF8(bytes) ? std::string(bytes) : latin1ToUTF8(bytes);
}

} // namespace store
