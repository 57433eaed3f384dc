// SPDX-License-Identifier: MIT
// Short texts for sizes and remaining times, and the file-type word of a file
// name. Texts go through the localized string table. Any thread may call these.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Bytes per kilobyte for size texts: 1000 on this platform. Written once at
// start-up (setSystemKilobytes) before other threads run; tests may change it.
extern std::atomic<std::int32_t> gBytesPerKilobyte;
void setSystemKilobytes();

// "999 B", "1 KB", "1.00 MB", "12.3 MB", "5.00 GB" (no unit above GB).
std::string approximateFileSizeWithDouble(double bytes);

// "1 second", "about 25 seconds", "about 1 minute", "about 2 hours".
std::string approximateTimeForSeconds(std::uint64_t seconds);

// "h:mm:ss" from an hour on, else "m:ss".
std::string hmsForSeconds(std::uint64_t seconds);

// The lower-case run of letters and digits after the last "." of a file
// name; nullopt when there is no "." or the run is empty.
std::optional<std::string> fileType(std::string_view fileName);

} // namespace util
