// SPDX-License-Identifier: MIT
#include "Scanners.h"

#include "HexDigits.h"

namespace util {
namespace {

// Reads numbers, month names and tab-separated fields in place, moving the caller's cursor so that
// calls can follow one another on one buffer. The decimal scanners share one template that works
// in an unsigned type as wide as the result: "-5" becomes 0 - 5 = 0xFFFFFFFB, which the cast turns
// into -5. Without digits the result is 0, though a lone sign is still consumed.
template <typename Unsigned, typename Char> Unsigned scanDecimal(const Char*& cursor) {
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
    }
    Unsigned value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(*cursor - '0'));
        ++cursor;
    }
    return negative ? static_cast<Unsigned>(Unsigned{0} - value) : value;
}

} // namespace

std::int32_t scanInt(const char*& cursor) {
    return static_cast<std::int32_t>(scanDecimal<std::uint32_t>(cursor));
}

std::int64_t scanInt64(const char*& cursor) {
    return static_cast<std::int64_t>(scanDecimal<std::uint64_t>(cursor));
}

std::int32_t wscanInt(const char16_t*& cursor) {
    return static_cast<std::int32_t>(scanDecimal<std::uint32_t>(cursor));
}

std::uint32_t scanHexInt(const char*& cursor) {
    std::uint32_t value = 0;
    for (;;) {
        const int digit = platform::hex::valueOf(*cursor);
        if (digit < 0)
            return value;
        value = value * 16u + static_cast<std::uint32_t>(digit);
        ++cursor;
    }
}

int scanMonth(const char*& cursor) {
    // Read the three letters without stepping over the end of the buffer.
    char letters[3] = {0, 0, 0};
    int available = 0;
    while (available < 3 && cursor[available] != '\0') {
        letters[available] = cursor[available];
        ++available;
    }
    cursor += available;
    // Letters are compared only as far as needed: "Jun" and "Jul" part at the third, so a J word
    // with neither "a" second nor "n" third gives 7.
    switch (letters[0]) {
    case 'J':
        if (letters[1] == 'a')
            return 1;
        return letters[2] == 'n' ? 6 : 7;
    case 'F':
        return 2;
    case 'M':
        return letters[2] == 'r' ? 3 : 5;
    case 'A':
        return letters[1] == 'p' ? 4 : 8;
    case 'S':
        return 9;
    case 'O':
        return 10;
    case 'N':
        return 11;
    case 'D':
        return 12;
    default:
        return -1;
    }
}

// The caller must step over the zero byte to reach the next field, but not when the field ended at
// the buffer's own terminator.
char* scanString(char*& cursor) {
    char* start = cursor;
    while (*cursor != '\0' && *cursor != '\t')
        ++cursor;
    *cursor = '\0';
    return start;
}

} // namespace util
