// SPDX-License-Identifier: MIT
// Fills the "%@" placeholders of a localized text in order; inserted text is
// never searched again. Any thread.
#pragma once

#include <initializer_list>
#include <string>

inline std::string fillPlaceholders(std::string format, std::initializer_list<std::string> values) {
    size_t from = 0;
    for (const std::string& value : values) {
        const size_t at = format.find("%@", from);
        if (at == std::string::npos)
            break;
        format.replace(at, 2, value);
        from = at + value.size();
    }
    return format;
}
