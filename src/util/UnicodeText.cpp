// SPDX-License-Identifier: MIT
#include "UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace util {

// The index must be below the text's size, because U8_NEXT reads a byte before it compares with
// the length. Ill-formed input gives a negative value, yet the index still moves by at least one
// byte, so loops such as the one in codePointCount() end.
char32_t nextCodePoint(std::string_view utf8, std::size_t& index) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    auto i = static_cast<int32_t>(index);
    UChar32 c;
    U8_NEXT(s, i, length, c);
    index = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t lastCodePoint(std::string_view utf8, std::size_t& start) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    auto i = static_cast<int32_t>(utf8.size());
    UChar32 c;
    // Steps back from the end to the first byte of the last sequence; 0 is the lower bound it may
    // not pass.
    U8_PREV(s, 0, i, c);
    start = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void appendCodePoint(std::string& out, char32_t c) {
    // U8_APPEND_UNSAFE checks nothing, so surrogates and values past U+10FFFF are replaced first.
    // That also keeps the result within the four bytes of the buffer.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = U'\uFFFD';
    char buffer[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

std::string lowercaseText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++i;
            continue;
        }
        const std::size_t begin = i;
        const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
        auto k = static_cast<int32_t>(i);
        UChar32 c;
        // Not nextCodePoint(), whose U+FFFD would hide which bytes were ill-formed; here they must
        // be copied through unchanged.
        U8_NEXT(s, k, static_cast<int32_t>(utf8.size()), c);
        i = static_cast<std::size_t>(k);
        if (c < 0)
            out.append(utf8.substr(begin, i - begin));
        else
            appendCodePoint(out, static_cast<char32_t>(u_tolower(c)));
    }
    return out;
}

std::size_t codePointCount(std::string_view utf8) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        nextCodePoint(utf8, i);
        ++count;
    }
    return count;
}

bool isPunctuation(char32_t c) {
    return u_ispunct(static_cast<UChar32>(c));
}
bool isAlphanumeric(char32_t c) {
    return u_isalnum(static_cast<UChar32>(c));
}
bool isWhitespace(char32_t c) {
    // The tab is a control character and not a space separator, so it is named separately; U+00A0
    // is covered by the category.
    return c == U' ' || c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}
bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            text += ch;
        } else {
            // Two bytes hold the eight bits: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

} // namespace util
