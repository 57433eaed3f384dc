// SPDX-License-Identifier: MIT
#include "TextEncoding.h"

#include "Base64Alphabet.h"
#include "Log.h"

namespace util {
namespace {

// Only upper-case letters count: news software has always read "=3d" as 0x30.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// i must be inside b; the byte after it is checked before it is read.
bool isTerminatorAt(std::string_view b, size_t i) {
    return b[i] == '?' && i + 1 < b.size() && b[i + 1] == '=';
}

bool isFoldingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "=" starts an escape, "?" could close the word, and "_" stands for a space, so none of them may
// appear literally in Q text. The space itself is not listed, as the encoder writes it as "_".
bool needsQEscape(unsigned char c) {
    return c < 32 || c >= 127 || c == '=' || c == '?' || c == '_';
}

} // namespace

std::optional<std::string> zcStringWithEncoding(std::string_view bytes, platform::StringEncoding encoding) {
    return platform::decodeStringWithASCIIFallback(bytes, encoding);
}

// Gathers the raw bytes of plain stretches and decoded words in out and converts them once at the
// end, so a multi-byte character split between two adjacent words comes together again. nullopt
// means there was no encoded word to decode.
std::optional<std::string> decodeHeaderLine(std::string_view b) {
    // Most overview lines hold no word at all: answer those without copying.
    if (b.find("=?") == std::string_view::npos)
        return std::nullopt;
    const size_t n = b.size();
    std::string out;
    out.reserve(n);
    std::optional<std::string> charset;
    size_t p = 0;
    while (p < n) {
        if (!(b[p] == '=' && p + 1 < n && b[p + 1] == '?')) {
            out.push_back(b[p++]);
            continue;
        }
        // In "=?utf-8?Q?a_b?=" p is 0 and q is 7: the charset is bytes 2 to 6, the letter is at 8
        // and the content starts at 10. Each bounds test comes before the read it guards.
        const size_t q = b.find('?', p + 2);
        if (q == std::string_view::npos || q == n - 1)
            break;
        charset = std::string(b.substr(p + 2, q - (p + 2)));
        const char letter = b[q + 1];
        if (q + 2 >= n || b[q + 2] != '?')
            break;
        size_t i = q + 3;
        // Any letter other than b or B is read as Q.
        if (letter == 'b' || letter == 'B') {
            uint32_t bits = 0;
            int bitCount = 0;
            while (i < n && !isTerminatorAt(b, i)) {
                const int v = platform::base64::valueOf(static_cast<unsigned char>(b[i++]));
                // Padding and characters outside the alphabet carry no bits.
                if (v < 0)
                    continue;
                // Each character adds 6 bits and a byte leaves as soon as 8 are there; older bits
                // may shift out at the top, as they have been written already. For "QUI=" the
                // values 16 and 20 give 12 bits, so 65 goes out and 4 bits remain; 8 makes 10 bits
                // and gives 66: "AB".
                bits = (bits << 6) | static_cast<uint32_t>(v);
                bitCount += 6;
                if (bitCount >= 8) {
                    bitCount -= 8;
                    out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
                }
            }
        } else {
            while (i < n && !isTerminatorAt(b, i)) {
                const auto c = static_cast<unsigned char>(b[i]);
                unsigned char yielded;
                if (c == '=' && i + 2 < n) {
                    yielded = static_cast<unsigned char>(hexValue(static_cast<unsigned char>(b[i + 1])) * 16 +
                                                         hexValue(static_cast<unsigned char>(b[i + 2])));
                    i += 3;
                } else {
                    yielded = c == '_' ? ' ' : c;
                    ++i;
                }
                // Zero bytes are dropped here, whether escaped or literal.
                if (yielded != 0)
                    out.push_back(static_cast<char>(yielded));
            }
        }
        if (i >= n)
            break;
        // i is on the terminator; whitespace between two words is dropped.
        size_t after = i + 2;
        size_t j = after;
        while (j < n && isFoldingSpace(b[j]))
            ++j;
        // When something other than "=" follows, p returns to the start of the whitespace, so the
        // blank in "?= text" is kept.
        p = (j < n && b[j] == '=') ? j : after;
    }
    if (!charset)
        return std::nullopt;
    // RFC 2231 allows a language after "*" ("utf-8*en").
    std::string_view name = *charset;
    if (auto star = name.find('*'); star != std::string_view::npos)
        name = name.substr(0, star);
    platform::StringEncoding encoding = platform::encodingForIANACharsetName(name);
    // An unknown charset name does not lose the line; it is read as ASCII instead.
    if (encoding == platform::InvalidStringEncoding)
        encoding = platform::ASCIIStringEncoding;
    return zcStringWithEncoding(out, encoding);
}

// Decodes one line, passed without its line break, and adds "\n" unless the line continues on the
// next. An empty line is just "\n".
std::string dataWithQuotedPrintableString(const char* line, std::size_t length, bool flowed, bool delSp) {
    if (length == 0)
        return "\n";
    std::string out;
    out.reserve(length + 1);
    bool softBreak = false;
    size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == '=' && i + 2 < length) {
            out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(line[i + 1])) * 16 +
                                            hexValue(static_cast<unsigned char>(line[i + 2]))));
            i += 3;
        } else {
            // Only an "=" as the very last byte marks a soft break. It is pushed like any other
            // byte and taken off again after the loop.
            softBreak = (c == '=' && i == length - 1);
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    // "foo=" gives "foo" and "foo" gives "foo\n". In flowed text a trailing space also joins the
    // next line: "foo " stays as it is, or becomes "foo" with delSp.
    if (softBreak) {
        out.pop_back();
    } else if (flowed && !out.empty() && out.back() == ' ') {
        if (delSp)
            out.pop_back();
    } else {
        out.push_back('\n');
    }
    return out;
}

// Returns the text unchanged or as one single encoded word, without splitting long text into
// several.
std::string encodeHeaderLine(std::string_view text, platform::StringEncoding encoding) {
    if (encoding == platform::InvalidStringEncoding || !platform::isKnownStringEncoding(encoding))
        encoding = platform::UTF8StringEncoding;
    // Plain ASCII goes out as it is, unless it holds a line break or a zero
    // byte: those would end the header line and must travel encoded.
    bool plain = true;
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x80 || ch == '\r' || ch == '\n' || ch == '\0') {
            plain = false;
            break;
        }
    }
    if (plain)
        return std::string(text);
    std::string bytes;
    if (auto converted = platform::encodeString(text, encoding, true)) {
        bytes = std::move(*converted);
    } else {
        // Not valid UTF-8: send the bytes as they are, labelled with the encoding.
        bytes = std::string(text);
    }
    const size_t n = bytes.size();
    size_t c = 0;
    for (char ch : bytes) {
        if (needsQEscape(static_cast<unsigned char>(ch)))
            ++c;
    }
    // Picks the shorter form: base64 takes 4 characters per started group of 3 bytes, Q takes 1
    // per byte plus 2 for each escaped one. Seven bytes with two to escape compare 12 with 11, so
    // Q is used; a tie also goes to Q.
    const bool useB = 4 * ((n + 2) / 3) < n + 2 * c;
    std::string out = "=?";
    out += platform::ianaCharsetName(encoding);
    out += useB ? "?B?" : "?Q?";
    if (useB) {
        size_t i = 0;
        for (; i + 3 <= n; i += 3) {
            // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over
            // their neighbours.
            const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                               static_cast<unsigned char>(bytes[i + 2]);
            out += base64(static_cast<int>((v >> 18) & 63));
            out += base64(static_cast<int>((v >> 12) & 63));
            out += base64(static_cast<int>((v >> 6) & 63));
            out += base64(static_cast<int>(v & 63));
        }
        // One byte left over fills two characters and two left over fill three; "=" pads the group
        // to four. A single "A" becomes "QQ==".
        if (n - i == 1) {
            const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
            out += base64(static_cast<int>((v >> 18) & 63));
            out += base64(static_cast<int>((v >> 12) & 63));
            out += "==";
        } else if (n - i == 2) {
            const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8);
            out += base64(static_cast<int>((v >> 18) & 63));
            out += base64(static_cast<int>((v >> 12) & 63));
            out += base64(static_cast<int>((v >> 6) & 63));
            out += '=';
        }
    } else {
        static const char kHex[] = "0123456789ABCDEF";
        for (char ch : bytes) {
            const auto u = static_cast<unsigned char>(ch);
            // A literal "_" is escaped as "=5F" before the space is handled, so a bare "_" can
            // only mean a space.
            if (needsQEscape(u)) {
                out += '=';
                out += kHex[u >> 4];
                out += kHex[u & 15];
            } else if (u == ' ') {
                out += '_';
            } else {
                out += ch;
            }
        }
    }
    out += "?=";
    return out;
}

// Repairs text whose bytes were first read as Latin-1: the characters are turned back into bytes
// and read again in the given encoding. U+00C3 U+00A9 read again as UTF-8 is U+00E9. If they
// cannot be turned back, the text is returned unchanged.
std::optional<std::string> decodeWithEncoding(std::string_view latin1Text,
                                              platform::StringEncoding encoding) {
    auto bytes = platform::encodeString(latin1Text, platform::ISOLatin1StringEncoding, false);
    if (!bytes)
        return std::string(latin1Text);
    return platform::decodeStringWithASCIIFallback(*bytes, encoding);
}

// The opposite direction of decodeWithEncoding: each byte of the encoded text becomes one Latin-1
// character. Text that cannot be converted is logged and returned unchanged.
std::string encodeWithEncoding(std::string_view text, platform::StringEncoding encoding) {
    auto bytes = platform::encodeString(text, encoding, false);
    if (!bytes) {
        platform::logf("Couldn't convert %.*s to encoding %lu!", static_cast<int>(text.size()), text.data(),
                       static_cast<unsigned long>(encoding));
        return std::string(text);
    }
    // Dereferenced without a test, which relies on every byte value being a Latin-1 character.
    return *platform::decodeString(*bytes, platform::ISOLatin1StringEncoding);
}

std::optional<std::string> stringWithBytes(const void* bytes, std::size_t length,
                                           platform::StringEncoding encoding) {
    // A null pointer is accepted together with length 0 and then stands for empty data.
    if (!bytes && length)
        return std::nullopt;
    return platform::decodeString(std::string_view(static_cast<const char*>(bytes), length), encoding);
}

std::optional<std::string> stringWithData(std::string_view data, platform::StringEncoding encoding) {
    return platform::decodeString(data, encoding);
}

// Values outside 0 to 63 give "?"; encodeHeaderLine masks with 63 and so stays in range.
char base64(int value) {
    if (value < 0 || value > 63)
        return '?';
    return platform::base64::character(static_cast<unsigned>(value));
}

} // namespace util
