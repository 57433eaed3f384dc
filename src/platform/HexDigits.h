// SPDX-License-Identifier: MIT
// Hexadecimal digits in either case, shared by the readers of UUIDs, JSON
// escapes, percent escapes and yEnc's CRC fields. Any thread.
#pragma once

namespace platform::hex {

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr int valueOf(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace platform::hex
