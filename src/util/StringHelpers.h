// SPDX-License-Identifier: MIT
// Small stateless text helpers: trimming and removing characters, UUID
// strings, HTML character references, percent escapes, file names as single
// path components, and ROT13. Text is UTF-8; ranges count bytes. Any thread
// may call these.
#pragma once

#include "CharacterSet.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Without the leading (or trailing) run of characters in the set.
std::string stringByDeletingPrefixCharacters(std::string_view text, const CharacterSet& set);
// nullopt for empty text.
std::optional<std::string> stringByDeletingSuffixCharacters(std::string_view text, const CharacterSet& set);
std::string stringByRemovingCharactersInSet(std::string_view text, const CharacterSet& set);
std::string stringByRemovingCharacter(std::string_view text, char32_t character);
void deletePrefixCharacters(std::string& text, const CharacterSet& set);
void deleteSuffixCharacters(std::string& text, const CharacterSet& set);
void removeCharactersInSet(std::string& text, const CharacterSet& set);

// A new random UUID: 36 upper-case characters in groups 8-4-4-4-12.
std::string uuid();

// Numeric references first, then "&quot;", "&lt;", "&gt;" and "&amp;".
std::string stringByDecodingHTMLEntities(std::string_view text);
// "&#65;" and "&#x41;" decoded; the character after the digits is skipped.
std::string stringByDecodingAmpersandPoundCodes(std::string_view text);
// "&", the double quote, "<" and ">" as entities; every character that is
// not printable ASCII as "&#x..;" (two hex digits up to 255, else at least four).
std::string stringByEncodingHTMLEntities(std::string_view text);
void encodeHTMLEntities(std::string& text);

// Percent escapes replaced, read as UTF-8; nullopt when they do not form UTF-8.
std::optional<std::string> stringByDecodingURL(std::string_view text);
// Percent escapes (UTF-8) for characters that may not stand in a URL; the
// reserved ones ("/", "?", "&", "=", ...) stay.
std::string stringByEncodingURL(std::string_view text);

// The text as one safe path component: "/" becomes ":", control characters
// become "_", "", "." and ".." become "_", "_." and "_..", and names longer
// than a file system allows are shortened keeping their extension.
std::string stringByEscapingFileString(std::string_view text);
// ":" back to "/".
std::string stringByUnescapingFileString(std::string_view text);

// Rotates the ASCII letters of [location, location + length) by 13 in place;
// the range is cut at the end of the text.
inline constexpr std::size_t NotFound = static_cast<std::size_t>(-1);
void scrambleWithRot13InRange(std::string& text, std::size_t location, std::size_t length);

} // namespace util
