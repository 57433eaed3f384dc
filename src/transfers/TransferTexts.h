// SPDX-License-Identifier: MIT
// Filling the placeholder of a localized message of the transfer queue. The
// inserted text is never read as a format, so names from articles are safe.
#pragma once

#include "LocalizedStrings.h"

#include <string>

namespace transfers {

// The localized `key` with its first "%@" or "%i" replaced by `value`.
inline std::string message(std::string_view key, const std::string& value) {
    std::string text = platform::localizedString(key);
    for (const char* placeholder : {"%@", "%i"}) {
        if (auto at = text.find(placeholder); at != std::string::npos) {
            text.replace(at, 2, value);
            break;
        }
    }
    return text;
}

inline std::string message(std::string_view key, long long value) {
    return message(key, std::to_string(value));
}

} // namespace transfers
