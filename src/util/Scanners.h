// SPDX-License-Identifier: MIT
// Cursor scanners over zero-terminated byte buffers: GROUP replies, overview
// dates, part counters and numeric character references. Each reads at the
// cursor and leaves it after what it consumed. Overflow wraps at the result's
// width (done in unsigned arithmetic). They touch only the caller's buffer.
#pragma once

#include <cstdint>

namespace util {

// Optional sign, then decimal digits.
std::int32_t scanInt(const char*& cursor);
std::int64_t scanInt64(const char*& cursor);
// The same over 16-bit characters; stops at any character above 255.
std::int32_t wscanInt(const char16_t*& cursor);

// Hexadecimal digits of either case.
std::uint32_t scanHexInt(const char*& cursor);

// The month 1-12 of an English abbreviation ("Jan".."Dec", case-sensitive,
// read by its distinguishing letters), or -1. The cursor moves on by three
// bytes, but never past the terminating zero byte.
int scanMonth(const char*& cursor);

// The field that starts at the cursor, up to the next tab or zero byte; a
// zero byte is written over that tab and the cursor is left on it.
char* scanString(char*& cursor);

} // namespace util
