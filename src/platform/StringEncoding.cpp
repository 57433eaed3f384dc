// SPDX-License-Identifier: MIT
#include "StringEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_map>

namespace platform {
namespace {

// Converts text between UTF-8, the form used on the program's side, and the encodings of one
// table, and maps charset names to encodings and back. decodeString() and encodeString() handle
// UTF-8, ASCII and ISO Latin 1 by hand and send the other encodings through ICU, with UTF-16 as
// the step between. Name lookup tries the table's own names first and then lets ICU resolve
// aliases. Failure is reported by nullopt, an empty view or InvalidStringEncoding. The shared
// tables are constant or built on first use, and each conversion opens its own converter.
struct EncodingInfo {
    StringEncoding encoding;
    const char* iana;    // the name written into headers
    const char* icuName; // the converter ICU opens
    const char* displayName;
};

// The row order is also the order of availableStringEncodings(), and where two rows share a name
// key the earlier one wins. The header name and the ICU name can differ, as in the ks_c_5601-1987
// row, which opens windows-949.
constexpr EncodingInfo kEncodings[] = {
    {UTF8StringEncoding, "utf-8", "UTF-8", "Unicode (UTF-8)"},
    {UnicodeStringEncoding, "utf-16", "UTF-16", "Unicode (UTF-16)"},
    {UTF16BigEndianStringEncoding, "utf-16be", "UTF-16BE", "Unicode (UTF-16BE)"},
    {UTF16LittleEndianStringEncoding, "utf-16le", "UTF-16LE", "Unicode (UTF-16LE)"},
    {UTF32StringEncoding, "utf-32", "UTF-32", "Unicode (UTF-32)"},
    {UTF32BigEndianStringEncoding, "utf-32be", "UTF-32BE", "Unicode (UTF-32BE)"},
    {UTF32LittleEndianStringEncoding, "utf-32le", "UTF-32LE", "Unicode (UTF-32LE)"},
    {ASCIIStringEncoding, "us-ascii", "US-ASCII", "Western (ASCII)"},
    {ISOLatin1StringEncoding, "iso-8859-1", "ISO-8859-1", "Western (ISO Latin 1)"},
    {ISOLatin9StringEncoding, "iso-8859-15", "ISO-8859-15", "Western (ISO Latin 9)"},
    {WindowsCP1252StringEncoding, "windows-1252", "windows-1252", "Western (Windows Latin 1)"},
    {MacOSRomanStringEncoding, "macintosh", "macintosh", "Western (Mac OS Roman)"},
    {ISOLatin3StringEncoding, "iso-8859-3", "ISO-8859-3", "Western (ISO Latin 3)"},
    {ISOLatin2StringEncoding, "iso-8859-2", "ISO-8859-2", "Central European (ISO Latin 2)"},
    {ISOLatin4StringEncoding, "iso-8859-4", "ISO-8859-4", "Central European (ISO Latin 4)"},
    {WindowsCP1250StringEncoding, "windows-1250", "windows-1250", "Central European (Windows Latin 2)"},
    {ISOLatin6StringEncoding, "iso-8859-10", "ISO-8859-10", "Nordic (ISO Latin 6)"},
    {ISOLatin8StringEncoding, "iso-8859-14", "ISO-8859-14", "Celtic (ISO Latin 8)"},
    {ISOLatin7StringEncoding, "iso-8859-13", "ISO-8859-13", "Baltic (ISO Latin 7)"},
    {WindowsBalticStringEncoding, "windows-1257", "windows-1257", "Baltic (Windows)"},
    {ISOLatinCyrillicStringEncoding, "iso-8859-5", "ISO-8859-5", "Cyrillic (ISO 8859-5)"},
    {WindowsCP1251StringEncoding, "windows-1251", "windows-1251", "Cyrillic (Windows)"},
    {KOI8RStringEncoding, "koi8-r", "KOI8-R", "Cyrillic (KOI8-R)"},
    {KOI8UStringEncoding, "koi8-u", "KOI8-U", "Ukrainian (KOI8-U)"},
    {ISOLatinGreekStringEncoding, "iso-8859-7", "ISO-8859-7", "Greek (ISO 8859-7)"},
    {WindowsCP1253StringEncoding, "windows-1253", "windows-1253", "Greek (Windows)"},
    {ISOLatin5StringEncoding, "iso-8859-9", "ISO-8859-9", "Turkish (ISO Latin 5)"},
    {WindowsCP1254StringEncoding, "windows-1254", "windows-1254", "Turkish (Windows Latin 5)"},
    {ISOLatinHebrewStringEncoding, "iso-8859-8", "ISO-8859-8", "Hebrew (ISO 8859-8)"},
    {WindowsHebrewStringEncoding, "windows-1255", "windows-1255", "Hebrew (Windows)"},
    {ISOLatinArabicStringEncoding, "iso-8859-6", "ISO-8859-6", "Arabic (ISO 8859-6)"},
    {WindowsArabicStringEncoding, "windows-1256", "windows-1256", "Arabic (Windows)"},
    {ISOLatinThaiStringEncoding, "iso-8859-11", "ISO-8859-11", "Thai (ISO 8859-11)"},
    {WindowsThaiStringEncoding, "windows-874", "windows-874", "Thai (Windows)"},
    {WindowsVietnameseStringEncoding, "windows-1258", "windows-1258", "Vietnamese (Windows)"},
    {ShiftJISStringEncoding, "shift_jis", "Shift_JIS", "Japanese (Shift JIS)"},
    {JapaneseEUCStringEncoding, "euc-jp", "EUC-JP", "Japanese (EUC)"},
    {ISO2022JPStringEncoding, "iso-2022-jp", "ISO-2022-JP", "Japanese (ISO 2022-JP)"},
    {GB18030StringEncoding, "gb18030", "GB18030", "Chinese (GB 18030)"},
    {GBKStringEncoding, "gbk", "GBK", "Chinese (GBK)"},
    {EUCCNStringEncoding, "gb2312", "GB2312", "Simplified Chinese (GB 2312)"},
    {HZGB2312StringEncoding, "hz-gb-2312", "HZ-GB-2312", "Simplified Chinese (HZ GB 2312)"},
    {Big5StringEncoding, "big5", "Big5", "Traditional Chinese (Big 5)"},
    {Big5HKSCSStringEncoding, "big5-hkscs", "Big5-HKSCS", "Traditional Chinese (Big 5 HKSCS)"},
    {EUCKRStringEncoding, "euc-kr", "EUC-KR", "Korean (EUC)"},
    {WindowsKoreanStringEncoding, "ks_c_5601-1987", "windows-949", "Korean (Windows)"},
    {ISO2022KRStringEncoding, "iso-2022-kr", "ISO-2022-KR", "Korean (ISO 2022-KR)"},
};

// The result points into the constant table, so it stays valid for the life of the program; null
// means the encoding has no row.
const EncodingInfo* findInfo(StringEncoding encoding) {
    for (const auto& info : kEncodings) {
        if (info.encoding == encoding)
            return &info;
    }
    return nullptr;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Answers null when ICU cannot open the name. Callers get a fresh converter each time, because a
// converter carries state from one call to the next and must not be shared between threads.
ConverterPtr openConverter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr conv(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    return conv;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string lowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// ICU's canonical converter name of each table entry, so that any alias ICU
// accepts finds its encoding. Built once, read-only afterwards.
const std::unordered_map<std::string, StringEncoding>& canonicalNameTable() {
    // The language makes the initialisation of a local static run once even when several threads
    // arrive together, so later lookups need no lock.
    static const auto table = [] {
        std::unordered_map<std::string, StringEncoding> map;
        for (const auto& info : kEncodings) {
            // emplace() leaves an existing key alone, so the first row to claim a name keeps it.
            map.emplace(lowerCase(info.iana), info.encoding);
            if (auto conv = openConverter(info.icuName)) {
                UErrorCode status = U_ZERO_ERROR;
                const char* canonical = ucnv_getName(conv.get(), &status);
                // The \x01 prefix keeps ICU's names apart from the lower-case header names in the
                // same map. A caller's name cannot contain that byte, since
                // encodingForIANACharsetName() rejects control characters.
                if (U_SUCCESS(status) && canonical)
                    map.emplace(std::string("\x01") + canonical, info.encoding);
            }
        }
        return map;
    }();
    return table;
}

// Returns the code point and advances i, or -1 for an invalid sequence
// (overlong forms, surrogates and values past U+10FFFF included).
int32_t nextUTF8(std::string_view s, size_t& i) {
    // Needs i < s.size(). On failure i is left where it was, so a caller must stop rather than
    // loop on.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    int32_t cp;
    int32_t minimum;
    // The lead byte gives the length and the top bits of the value; minimum is the smallest value
    // that needs this length. A continuation byte or 0xF8 and above cannot start a sequence and
    // ends in the last branch.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    // A sequence cut off by the end of the input is invalid; the test also keeps the loop below
    // inside the view.
    if (i + len > s.size())
        return -1;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return -1;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 and then to
        // 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The bytes C0 AF, for example, give 0x2F, which is below the minimum of 0x80 and so an
    // overlong form.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += len;
    return cp;
}

bool isValidUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (nextUTF8(s, i) < 0)
            return false;
    }
    return true;
}

// Writes at most two bytes, so cp must be below 0x800; the Latin 1 decoder passes at most 0xFF.
// 0xE9 becomes C3 A9.
void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::string> decodeWithICU(std::string_view bytes, const EncodingInfo& info) {
    auto conv = openConverter(info.icuName);
    if (!conv)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // With the STOP callback a malformed or unmapped byte makes the conversion fail; ICU's default
    // would put a replacement character there and report success.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // A first guess at the size, in UTF-16 units. If it is too small, ICU still reports the full
    // length and the conversion is repeated once with a buffer of that size.
    std::u16string utf16(bytes.size() * 2 + 4, u'\0');
    status = U_ZERO_ERROR;
    int32_t len = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        utf16.assign(static_cast<size_t>(len) + 1, u'\0');
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(conv.get());
        len = ucnv_toUChars(conv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair needs four for its
    // two units, so this buffer cannot overflow.
    std::string out(static_cast<size_t>(len) * 3 + 1, '\0');
    int32_t outLen = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLen, utf16.data(), len, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(outLen));
    return out;
}

// Goes from UTF-8 through UTF-16 to the target bytes. allowLossy covers only characters the target
// lacks; malformed UTF-8 fails either way.
std::optional<std::string> encodeWithICU(std::string_view utf8, const EncodingInfo& info, bool allowLossy) {
    auto conv = openConverter(info.icuName);
    if (!conv)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (allowLossy) {
        ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                              &status);
        // ICU's own substitute is often SUB (0x1A); a question mark is what users expect.
        UErrorCode subStatus = U_ZERO_ERROR;
        // The result goes into a status of its own that is not checked: a converter that refuses a
        // one-byte substitute keeps its own, and the encoding goes on.
        ucnv_setSubstChars(conv.get(), "?", 1, &subStatus);
    } else {
        ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    // No UTF-8 sequence yields more UTF-16 units than it has bytes (four bytes give two units,
    // three give one), so the input size plus a terminator is enough.
    std::u16string utf16(utf8.size() + 1, u'\0');
    int32_t len = 0;
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &len, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Room for four bytes a unit plus some for escape sequences or a byte order mark; the retry
    // below handles an encoding that needs more.
    std::string out(static_cast<size_t>(len) * 4 + 16, '\0');
    status = U_ZERO_ERROR;
    int32_t outLen =
        ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), utf16.data(), len, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(outLen) + 1, '\0');
        status = U_ZERO_ERROR;
        // Clears whatever state the first attempt left, so that the second starts from the
        // beginning of the text.
        ucnv_resetFromUnicode(conv.get());
        outLen = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), utf16.data(), len,
                                 &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(outLen));
    return out;
}

} // namespace

const std::vector<StringEncoding>& availableStringEncodings() {
    static const std::vector<StringEncoding> list = [] {
        std::vector<StringEncoding> v;
        for (const auto& info : kEncodings)
            v.push_back(info.encoding);
        return v;
    }();
    return list;
}

bool isKnownStringEncoding(StringEncoding encoding) {
    return findInfo(encoding) != nullptr;
}

// The view refers to a string literal in the table and never dangles; an encoding without a row
// gives an empty view.
std::string_view ianaCharsetName(StringEncoding encoding) {
    const EncodingInfo* info = findInfo(encoding);
    return info ? std::string_view(info->iana) : std::string_view();
}

std::string_view localizedNameOfStringEncoding(StringEncoding encoding) {
    const EncodingInfo* info = findInfo(encoding);
    return info ? std::string_view(info->displayName) : std::string_view();
}

StringEncoding encodingForIANACharsetName(std::string_view name) {
    // Trim surrounding blanks and quotes that sloppy headers carry.
    while (!name.empty() && (name.front() == ' ' || name.front() == '"' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\t'))
        name.remove_suffix(1);
    // Checked after trimming, so a name made up of blanks or quotes alone is invalid too.
    if (name.empty() || name.size() > 64)
        return InvalidStringEncoding;
    // Only printable ASCII without spaces passes. This also keeps out NUL, which would cut the
    // name short in c_str() below.
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7F)
            return InvalidStringEncoding;
    }
    const auto& table = canonicalNameTable();
    std::string key = lowerCase(name);
    if (auto it = table.find(key); it != table.end())
        return it->second;
    // Not one of the table's own names, so ICU is asked. "UTF8" is looked up as "utf8" and misses,
    // but ICU opens it as the converter for UTF-8, whose canonical name is in the table. A
    // converter ICU knows but the table lacks stays invalid.
    if (auto conv = openConverter(key.c_str())) {
        UErrorCode status = U_ZERO_ERROR;
        const char* canonical = ucnv_getName(conv.get(), &status);
        if (U_SUCCESS(status) && canonical) {
            if (auto it = table.find(std::string("\x01") + canonical); it != table.end())
                return it->second;
        }
    }
    return InvalidStringEncoding;
}

std::optional<std::string> decodeString(std::string_view bytes, StringEncoding encoding) {
    switch (encoding) {
    case ASCIIStringEncoding:
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        }
        return std::string(bytes);
    case UTF8StringEncoding:
        if (!isValidUTF8(bytes))
            return std::nullopt;
        return std::string(bytes);
    // Cannot fail, as each byte value is its own code point. The reserve guesses that a quarter of
    // the bytes are above 0x7F and grow to two; more than that only costs a reallocation.
    case ISOLatin1StringEncoding: {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 4);
        for (char c : bytes)
            appendUTF8(out, static_cast<unsigned char>(c));
        return out;
    }
    default:
        break;
    }
    const EncodingInfo* info = findInfo(encoding);
    if (!info)
        return std::nullopt;
    return decodeWithICU(bytes, *info);
}

// The second try helps when the encoding is unknown or the bytes do not fit it: plain ASCII comes
// back unchanged, while a single byte of 0x80 or above still gives nullopt.
std::optional<std::string> decodeStringWithASCIIFallback(std::string_view bytes, StringEncoding encoding) {
    if (auto text = decodeString(bytes, encoding))
        return text;
    return decodeString(bytes, ASCIIStringEncoding);
}

// Malformed UTF-8 gives nullopt on each path, whatever allowLossy says; the flag has no effect for
// UTF-8 output, which can hold every character.
std::optional<std::string> encodeString(std::string_view utf8, StringEncoding encoding, bool allowLossy) {
    switch (encoding) {
    case UTF8StringEncoding:
        if (!isValidUTF8(utf8))
            return std::nullopt;
        return std::string(utf8);
    case ASCIIStringEncoding:
    case ISOLatin1StringEncoding: {
        // The first code point that does not fit. U+00E9 is written as the byte E9 in ISO Latin 1
        // but is over the limit for ASCII.
        const int32_t limit = encoding == ASCIIStringEncoding ? 0x80 : 0x100;
        std::string out;
        out.reserve(utf8.size());
        size_t i = 0;
        while (i < utf8.size()) {
            int32_t cp = nextUTF8(utf8, i);
            if (cp < 0)
                return std::nullopt;
            if (cp >= limit) {
                if (!allowLossy)
                    return std::nullopt;
                // One question mark stands for a whole code point, not for each of its bytes: the
                // three bytes of the euro sign become a single one.
                cp = '?';
            }
            out.push_back(static_cast<char>(static_cast<unsigned char>(cp)));
        }
        return out;
    }
    default:
        break;
    }
    const EncodingInfo* info = findInfo(encoding);
    if (!info)
        return std::nullopt;
    return encodeWithICU(utf8, *info, allowLossy);
}

// Does the full strict conversion and throws the result away, so a caller that needs the bytes as
// well does better to call encodeString() and test its result.
bool canBeConvertedToEncoding(std::string_view utf8, StringEncoding encoding) {
    return encodeString(utf8, encoding, false).has_value();
}

} // namespace platform
