// SPDX-License-Identifier: MIT
// An inclusive range of article numbers. A plain value; any thread may use
// its own copy.
#pragma once

#include <cstdint>

struct NBIndexRange {
    int64_t from = 0;
    int64_t to = 0;

    static NBIndexRange indexRange(int64_t from, int64_t to) { return NBIndexRange{from, to}; }
    bool containsIndex(int64_t n) const { return from <= n && n <= to; }
    bool operator==(const NBIndexRange&) const = default;
};
