// SPDX-License-Identifier: MIT
// The RFC 4648 base64 alphabet and its inverse, shared by the settings file's
// bytes (ValueJson) and the text and data encodings of the utilities. Constant
// tables: any thread.
#pragma once

namespace platform::base64 {

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The character of a 6-bit value (0...63).
constexpr char character(unsigned value) {
    return kAlphabet[value & 63];
}

// The 6-bit value of a base64 character, or -1 for any other byte.
constexpr int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace platform::base64
