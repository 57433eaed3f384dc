// SPDX-License-Identifier: MIT
// Byte and text helpers of the connection: lines on the wire are ISO Latin-1,
// text in the program is UTF-8.
#pragma once

#include "UnicodeText.h"

#include <string>
#include <string_view>

namespace nbnntp {

using util::latin1ToUTF8;

// Characters outside Latin-1 (and broken sequences) become "?".
inline std::string utf8ToLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length == 2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
        } else {
            out += '?';
        }
        i += length;
    }
    return out;
}

// The first bytes of what a server sent, for an error message: at most
// maxBytes of them, each byte outside printable ASCII as "\xNN", and "..."
// when more followed.
inline std::string printablePrefix(std::string_view bytes, size_t maxBytes = 48) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    if (bytes.size() > maxBytes)
        out += "...";
    return out;
}

} // namespace nbnntp
