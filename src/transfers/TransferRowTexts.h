// SPDX-License-Identifier: MIT
// The status lines the transfer rows share: sizes ("%@ of %@"), the queued
// text, the running text with the rate, and the texts of the pausing, paused, cancelling and
// cancelled states. Placeholders are filled in order and never read as
// formats, so file names from articles are safe. Any thread.
#pragma once

#include "Formatting.h"
#include "LocalizedStrings.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

namespace transfers {

// The localized key with each "%@" filled in order by the values.
inline std::string fill(std::string_view key, std::initializer_list<std::string> values) {
    std::string text = platform::localizedString(key);
    size_t from = 0;
    for (const std::string& value : values) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

inline std::string sizeText(double bytes) {
    return util::approximateFileSizeWithDouble(bytes);
}

inline std::string sizesText(double done, double total) {
    return fill("%@ of %@", {sizeText(done), sizeText(total)});
}

// The texts of statuses 3 (running) to 7 for the file and group rows; none for the others.
inline std::optional<std::string> runningStatusText(int32_t status, double done, double total, double rate) {
    const std::string sizes = sizesText(done, total);
    switch (status) {
    case 3: {
        if (done == 0)
            return fill("0B of %@ - Looking for data...", {sizeText(total)});
        if (rate != 0) {
            char kb[32];
            std::snprintf(kb, sizeof kb, "%.1f", rate / util::gBytesPerKilobyte.load());
            std::string text = fill("%@ - %.1f KB/sec.", {sizes});
            if (auto at = text.find("%.1f"); at != std::string::npos)
                text.replace(at, 4, kb);
            return text;
        }
        // A rate of 0 while running: nothing arrived for a while.
        return fill("%@ - the server is not answering", {sizes});
    }
    case 4:
        return fill("%@ - Pausing...", {sizes});
    case 5:
        return fill("%@ - Paused", {sizes});
    case 6:
        return fill("%@ - Cancelling...", {sizes});
    case 7:
        return fill("%@ - Cancelled", {sizes});
    default:
        return std::nullopt;
    }
}

// A queued row; `refusal` is what a server that turned the connection away said ("" for none).
inline std::string queuedText(double total, const std::string& refusal) {
    return refusal.empty() ? fill("Queued, %@", {sizeText(total)})
                           : fill("Queued, %@ - waiting for the server: %@", {sizeText(total), refusal});
}

inline std::string finishedText(double total) {
    return total > 0 ? fill("Complete, %@", {sizeText(total)}) : platform::localizedString("No data found");
}

} // namespace transfers
