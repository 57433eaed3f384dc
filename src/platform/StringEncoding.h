// SPDX-License-Identifier: MIT
// Numeric text encodings as the settings, databases and archives store them,
// their IANA charset names both ways, and conversion between encoded bytes and
// UTF-8 text over ICU. Text in this program is UTF-8 in std::string.
// Stateless; every function may be called from any thread. Failures come back
// as std::nullopt (bytes that do not convert, an unknown encoding).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The values are persisted: never renumber them. 0 means "no encoding".
using StringEncoding = std::uint32_t;

enum : StringEncoding {
    InvalidStringEncoding = 0,
    ASCIIStringEncoding = 1,
    JapaneseEUCStringEncoding = 3,
    UTF8StringEncoding = 4,
    ISOLatin1StringEncoding = 5,
    ShiftJISStringEncoding = 8,
    ISOLatin2StringEncoding = 9,
    UnicodeStringEncoding = 10, // UTF-16 with byte-order mark
    WindowsCP1251StringEncoding = 11,
    WindowsCP1252StringEncoding = 12,
    WindowsCP1253StringEncoding = 13,
    WindowsCP1254StringEncoding = 14,
    WindowsCP1250StringEncoding = 15,
    ISO2022JPStringEncoding = 21,
    MacOSRomanStringEncoding = 30,
    // Further encodings use the high-bit form: 0x80000000 | a 16-bit code.
    ISOLatin3StringEncoding = 0x80000203,
    ISOLatin4StringEncoding = 0x80000204,
    ISOLatinCyrillicStringEncoding = 0x80000205,
    ISOLatinArabicStringEncoding = 0x80000206,
    ISOLatinGreekStringEncoding = 0x80000207,
    ISOLatinHebrewStringEncoding = 0x80000208,
    ISOLatin5StringEncoding = 0x80000209,
    ISOLatin6StringEncoding = 0x8000020A,
    ISOLatinThaiStringEncoding = 0x8000020B,
    ISOLatin7StringEncoding = 0x8000020D,
    ISOLatin8StringEncoding = 0x8000020E,
    ISOLatin9StringEncoding = 0x8000020F,
    WindowsThaiStringEncoding = 0x8000041D,
    GBKStringEncoding = 0x80000421,
    WindowsKoreanStringEncoding = 0x80000422,
    WindowsHebrewStringEncoding = 0x80000505,
    WindowsArabicStringEncoding = 0x80000506,
    WindowsBalticStringEncoding = 0x80000507,
    WindowsVietnameseStringEncoding = 0x80000508,
    GB18030StringEncoding = 0x80000632,
    ISO2022KRStringEncoding = 0x80000840,
    EUCCNStringEncoding = 0x80000930,
    EUCKRStringEncoding = 0x80000940,
    KOI8RStringEncoding = 0x80000A02,
    Big5StringEncoding = 0x80000A03,
    HZGB2312StringEncoding = 0x80000A05,
    Big5HKSCSStringEncoding = 0x80000A06,
    KOI8UStringEncoding = 0x80000A08,
    UTF32StringEncoding = 0x8C000100,
    UTF16BigEndianStringEncoding = 0x90000100,
    UTF16LittleEndianStringEncoding = 0x94000100,
    UTF32BigEndianStringEncoding = 0x98000100,
    UTF32LittleEndianStringEncoding = 0x9C000100,
};

// Every encoding this program can convert, in menu order.
const std::vector<StringEncoding>& availableStringEncodings();

bool isKnownStringEncoding(StringEncoding encoding);

// The lower-case IANA name written into MIME headers ("iso-8859-1", "utf-8");
// empty for an unknown encoding.
std::string_view ianaCharsetName(StringEncoding encoding);

// The encoding of a charset name, case-insensitive; aliases ICU knows
// ("latin1", "cp1252", "x-sjis") map too. InvalidStringEncoding when unknown.
StringEncoding encodingForIANACharsetName(std::string_view name);

// A human-readable name ("Western (ISO Latin 1)"); empty when unknown.
std::string_view localizedNameOfStringEncoding(StringEncoding encoding);

// Bytes in `encoding` to UTF-8 text, strictly: nullopt when any byte sequence
// is invalid in the encoding or the encoding is unknown.
std::optional<std::string> decodeString(std::string_view bytes, StringEncoding encoding);
inline std::optional<std::string> decodeString(std::span<const std::uint8_t> bytes, StringEncoding encoding) {
    return decodeString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        encoding);
}

// Bytes in `encoding`, else as ASCII; nullopt when neither converts.
std::optional<std::string> decodeStringWithASCIIFallback(std::string_view bytes, StringEncoding encoding);

// UTF-8 text to bytes in `encoding`. Without loss allowed, nullopt when a
// character has no mapping; with it such characters become "?". Invalid UTF-8
// input is always nullopt.
std::optional<std::string> encodeString(std::string_view utf8, StringEncoding encoding,
                                        bool allowLossy = false);

// Whether every character of the text has a mapping in the encoding.
bool canBeConvertedToEncoding(std::string_view utf8, StringEncoding encoding);

} // namespace platform
