// SPDX-License-Identifier: MIT
// Splitting a decoded From value into display name and address, plausibility
// of an address, and mail links for addresses found in message text. Text is
// UTF-8; ranges count bytes. Stateless: any thread may call these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Splits a From value ("Name <a@b.c>", "a@b.c (Name)", "<a@b.c>", "a@b.c").
// Both outputs are always set, to empty text when absent; the address is in
// lower case.
void extractNameAndAddress(std::string_view from, std::string& name, std::string& address);
// The name, else the address, else the value itself.
std::string extractName(std::string_view from);
// The address, else the name, else the value itself.
std::string extractAddress(std::string_view from);

// Without surrounding double quotes and apostrophes.
std::string stringByTrimmingQuotes(std::string_view text);

// One "@" with a non-empty local part not starting with "news:" and a domain
// longer than two characters that holds a ".".
bool isValidEmailAddress(std::string_view text);

struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
};

// A "mailto:" URL for the address inside `text`, whose place in a larger
// text is `range`; the range is narrowed to the bytes the address uses.
// nullopt when there is no plausible address.
std::optional<std::string> urlEmailAddressUsingRange(std::string_view text, TextRange& range);

} // namespace util
