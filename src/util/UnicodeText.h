// SPDX-License-Identifier: MIT
// Unicode character properties and case mapping over UTF-8 text (ICU), for
// the helpers of this library. Stateless: any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// The text in lower case (Unicode rules, root locale); invalid UTF-8 bytes
// are kept as they are.
std::string lowercaseText(std::string_view utf8);

// Code points in the text; each invalid byte counts as one.
std::size_t codePointCount(std::string_view utf8);

// The code point that ends `utf8`; `start` becomes its first byte. An invalid
// byte reads as U+FFFD. Needs non-empty text.
char32_t lastCodePoint(std::string_view utf8, std::size_t& start);
// The code point at `index`, which moves past it. An invalid byte reads as U+FFFD.
char32_t nextCodePoint(std::string_view utf8, std::size_t& index);

void appendCodePoint(std::string& out, char32_t c);

// Each byte taken as one ISO Latin-1 character (raw header bytes, Message-IDs,
// file names of old formats), as UTF-8 text.
std::string latin1ToUTF8(std::string_view bytes);

bool isPunctuation(char32_t c);
bool isAlphanumeric(char32_t c);
bool isWhitespace(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

} // namespace util
