// SPDX-License-Identifier: MIT
// Article bytes to text and back: charset conversion with an ASCII fallback,
// RFC 2047 encoded words in header lines, one quoted-printable body line with
// format=flowed, and the re-reading between ISO Latin-1 storage (one character
// per received byte) and a newsgroup's encoding. Text is UTF-8 in std::string;
// raw bytes travel in std::string too. Stateless: any thread may call these.
#pragma once

#include "StringEncoding.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace util {

// The bytes as text in `encoding`; if they do not convert, as ASCII; nullopt
// when neither converts.
std::optional<std::string> zcStringWithEncoding(std::string_view bytes, platform::StringEncoding encoding);
inline std::optional<std::string> zcStringWithEncoding(std::span<const std::uint8_t> bytes,
                                                       platform::StringEncoding encoding) {
    return zcStringWithEncoding(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                encoding);
}

// Decodes the RFC 2047 words of one raw header value. nullopt when the bytes
// hold no encoded word (the caller converts them itself). The charset of the
// last word decodes the whole line, plain bytes between words included.
std::optional<std::string> decodeHeaderLine(std::string_view raw);

// Decodes one quoted-printable body line given without its line end. The
// result ends in a line feed unless the line ends in a soft break ("=") or,
// with `flowed`, in a space (removed as well with `delSp`).
std::string dataWithQuotedPrintableString(const char* line, std::size_t length, bool flowed, bool delSp);
inline std::string dataWithQuotedPrintableString(std::string_view line, bool flowed, bool delSp) {
    return dataWithQuotedPrintableString(line.data(), line.size(), flowed, delSp);
}

// The header value as bytes: unchanged when it is ASCII without CR, LF or
// NUL (so no value can start a header line of its own), else one encoded
// word (B or Q, whichever is shorter) in `encoding` (0 means UTF-8) with
// unconvertible characters replaced. No folding. The terminating zero byte
// that C callers need is the std::string's own (c_str()), not part of size().
std::string encodeHeaderLine(std::string_view text, platform::StringEncoding encoding);

// Re-reads text held in ISO Latin-1 storage in `encoding` (ASCII fallback).
// Text with a character outside Latin-1 comes back as it is; nullopt when the
// bytes convert neither way.
std::optional<std::string> decodeWithEncoding(std::string_view latin1Text, platform::StringEncoding encoding);

// The text's bytes in `encoding` read back as Latin-1 characters (the storage
// form). On failure logs "Couldn't convert ... to encoding N!" and returns the
// text unchanged.
std::string encodeWithEncoding(std::string_view text, platform::StringEncoding encoding);

// New text from bytes in `encoding`, without fallback; nullopt when they do not convert.
std::optional<std::string> stringWithBytes(const void* bytes, std::size_t length,
                                           platform::StringEncoding encoding);
std::optional<std::string> stringWithData(std::string_view data, platform::StringEncoding encoding);

// The RFC 2045 base64 character of a 6-bit value; "?" for 64 and above.
char base64(int value);

} // namespace util
