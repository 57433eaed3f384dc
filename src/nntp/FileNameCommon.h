// SPDX-License-Identifier: MIT
// The name comparisons of file grouping: the common leading or trailing part
// of two file names with differing digit runs written as "~", removing such a
// part from a name, and counting its alphanumerics. Names are UTF-8; bytes
// above 0x7F count as letters. Pure functions; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nbnntp {

// White space, "-", "_", "]", ")" and the double quote.
bool isPrefixBreak(char c);

std::string commonFilePrefix(std::string_view a, std::string_view b);
// A tail of b, or the empty string.
std::string commonFileSuffix(std::string_view a, std::string_view b);
std::string deletingFilePrefix(std::string_view name, std::string_view pattern);
std::string deletingFileSuffix(std::string_view name, std::string_view pattern);
int32_t numberOfAlphanumerics(std::string_view text);

} // namespace nbnntp
