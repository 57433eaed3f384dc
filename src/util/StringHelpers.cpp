// SPDX-License-Identifier: MIT
#include "StringHelpers.h"

#include "HexDigits.h"
#include "StringEncoding.h"
#include "UnicodeText.h"
#include "Uuid.h"

#include <cstdio>

namespace util {
namespace {

// Longest component we hand out, leaving room for a ".N" that makes it unique
// within the usual 255-byte limit of file names.
constexpr size_t kMaxComponentBytes = 240;

// Returns the byte offset of the first character outside the set, or the text's size when the set
// holds them all. The scan moves a copy of the offset, so the character that ends the run is not
// counted in.
size_t prefixEnd(std::string_view text, const CharacterSet& set) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i;
        if (!set.contains(nextCodePoint(text, next)))
            break;
        i = next;
    }
    return i;
}

// The mirror of prefixEnd: walks back one whole character at a time and returns the offset where
// the trailing run begins, 0 when the set holds the entire text.
size_t suffixStart(std::string_view text, const CharacterSet& set) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = 0;
        if (!set.contains(lastCodePoint(text.substr(0, end), start)))
            break;
        end = start;
    }
    return end;
}

// The search goes on behind the inserted text, so a replacement is not replaced again: "&amp;amp;"
// becomes "&amp;" and stays so. from must not be empty, since an empty pattern matches at every
// position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Cuts at a character boundary so that no UTF-8 sequence is split.
std::string_view cutUTF8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

std::string stringByDeletingPrefixCharacters(std::string_view text, const CharacterSet& set) {
    return std::string(text.substr(prefixEnd(text, set)));
}

// Only empty input gives nullopt; text made up entirely of characters in the set gives an empty
// string.
std::optional<std::string> stringByDeletingSuffixCharacters(std::string_view text, const CharacterSet& set) {
    if (text.empty())
        return std::nullopt;
    return std::string(text.substr(0, suffixStart(text, set)));
}

// Kept characters are copied as their original bytes, not encoded anew from the code point.
std::string stringByRemovingCharactersInSet(std::string_view text, const CharacterSet& set) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        if (!set.contains(nextCodePoint(text, i)))
            out.append(text.substr(start, i - start));
    }
    return out;
}

std::string stringByRemovingCharacter(std::string_view text, char32_t character) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        if (nextCodePoint(text, i) != character)
            out.append(text.substr(start, i - start));
    }
    return out;
}

void deletePrefixCharacters(std::string& text, const CharacterSet& set) {
    text.erase(0, prefixEnd(text, set));
}

void deleteSuffixCharacters(std::string& text, const CharacterSet& set) {
    text.resize(suffixStart(text, set));
}

void removeCharactersInSet(std::string& text, const CharacterSet& set) {
    // The result is complete before it is assigned, so the view of text stays valid while it is
    // read.
    text = stringByRemovingCharactersInSet(text, set);
}

std::string uuid() {
    return platform::Uuid::createString();
}

// pos is the start of the text not yet copied and found the next "&#". In "a&#65;b" found is 1:
// "a" is copied, the digits give 65 for "A", the ";" is skipped, and pos 6 leaves "b" for the
// final append.
std::string stringByDecodingAmpersandPoundCodes(std::string_view text) {
    size_t found = text.find("&#");
    if (found == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (found != std::string_view::npos) {
        out.append(text.substr(pos, found - pos));
        size_t i = found + 2;
        if (i >= text.size()) {
            // A bare "&#" at the end stays as it is.
            out.append("&#");
            pos = text.size();
            break;
        }
        const bool hex = text[i] == 'x';
        if (hex)
            ++i;
        std::uint32_t value = 0;
        while (i < text.size()) {
            const int digit = hex ? platform::hex::valueOf(text[i])
                                  : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
            if (digit < 0)
                break;
            value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
            ++i;
        }
        value &= 0xFFFF;
        // Zero, which is also what a reference without digits leaves, adds nothing, so no zero
        // byte gets into the text.
        if (value != 0)
            appendCodePoint(out, static_cast<char32_t>(value));
        // The terminator (normally ";") is skipped whatever it is.
        if (i < text.size())
            nextCodePoint(text, i);
        pos = i;
        found = text.find("&#", pos);
    }
    if (pos < text.size())
        out.append(text.substr(pos));
    return out;
}

std::string stringByDecodingHTMLEntities(std::string_view text) {
    std::string out = stringByDecodingAmpersandPoundCodes(text);
    if (out.find('&') != std::string::npos) {
        replaceAll(out, "&quot;", "\"");
        replaceAll(out, "&lt;", "<");
        replaceAll(out, "&gt;", ">");
        // The ampersand comes last: "&amp;lt;" must end as "&lt;", and decoding it earlier would
        // let the "&lt;" step turn it into "<".
        replaceAll(out, "&amp;", "&");
    }
    return out;
}

std::string stringByEncodingHTMLEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = nextCodePoint(text, i);
        // The four markup characters are printable ASCII, so they must be caught before the range
        // test below would copy them. Each continue goes on with the while loop.
        switch (c) {
        case U'&':
            out += "&amp;";
            continue;
        case U'"':
            out += "&quot;";
            continue;
        case U'<':
            out += "&lt;";
            continue;
        case U'>':
            out += "&gt;";
            continue;
        default:
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buffer[16];
            // A line feed gives "&#x0a;" and U+20AC gives "&#x20ac;". Even eight hex digits would
            // fit the buffer.
            std::snprintf(buffer, sizeof buffer, c <= 0xFF ? "&#x%02x;" : "&#x%04x;",
                          static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

void encodeHTMLEntities(std::string& text) {
    text = stringByEncodingHTMLEntities(text);
}

std::optional<std::string> stringByDecodingURL(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits behind it is copied as it stands, so "100%" survives. "%41"
        // gives 4 * 16 + 1 = 65, "A". The bytes are gathered first and read as UTF-8 at the end,
        // because one character may span several escapes, as in "%C3%A9".
        if (text[i] == '%' && i + 2 < text.size() && platform::hex::valueOf(text[i + 1]) >= 0 &&
            platform::hex::valueOf(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(platform::hex::valueOf(text[i + 1]) * 16 +
                                              platform::hex::valueOf(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return platform::decodeString(bytes, platform::UTF8StringEncoding);
}

std::string stringByEncodingURL(std::string_view text) {
    // "%" is not in the list, so text that is already encoded gets encoded again: "%20" becomes
    // "%2520".
    static const std::string_view kAllowed = "-_.!~*'();/?:@&=+$,#";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || (c < 0x80 && kAllowed.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Works byte by byte, which leaves UTF-8 sequences whole because their bytes are all 0x80 or
// above. The reserved names are tested after the replacements, and the length last.
std::string stringByEscapingFileString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '/')
            out += ':';
        else if (c < 0x20 || c == 0x7F)
            out += '_';
        else
            out += ch;
    }
    if (out.empty() || out == "." || out == "..")
        return "_" + out;
    if (out.size() > kMaxComponentBytes) {
        const size_t dot = out.rfind('.');
        const size_t extensionLength = dot == std::string::npos ? 0 : out.size() - dot;
        // A leading dot starts no extension, and a tail over 32 bytes, dot included, is treated as
        // part of the name. A 300-byte name ending in ".txt" keeps 236 bytes of its stem, or
        // slightly fewer at a character boundary, plus the 4 of the extension.
        if (dot != std::string::npos && dot > 0 && extensionLength <= 32) {
            const std::string extension = out.substr(dot);
            out = std::string(
                      cutUTF8(std::string_view(out).substr(0, dot), kMaxComponentBytes - extensionLength)) +
                  extension;
        } else {
            out = std::string(cutUTF8(out, kMaxComponentBytes));
        }
    }
    return out;
}

// Only the colon is turned back; an underscore may have replaced one of many control characters,
// so it stays.
std::string stringByUnescapingFileString(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == ':')
            c = '/';
    }
    return out;
}

// Applying it twice to the same range restores the text. Bytes that are not ASCII letters stay as
// they are, and a location of NotFound or past the end changes nothing.
void scrambleWithRot13InRange(std::string& text, std::size_t location, std::size_t length) {
    if (location == NotFound || location >= text.size())
        return;
    // Compares length with what is left, because location + length could overflow: with 10 bytes,
    // location 4 and the largest length, end is 10.
    const size_t end = length > text.size() - location ? text.size() : location + length;
    for (size_t i = location; i < end; ++i) {
        char& c = text[i];
        if ((c >= 'a' && c <= 'm') || (c >= 'A' && c <= 'M'))
            c = static_cast<char>(c + 13);
        else if ((c >= 'n' && c <= 'z') || (c >= 'N' && c <= 'Z'))
            c = static_cast<char>(c - 13);
    }
}

} // namespace util
