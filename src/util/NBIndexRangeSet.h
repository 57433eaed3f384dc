// SPDX-License-Identifier: MIT
// A set of article numbers kept as ascending inclusive ranges, shaped for how
// news arrives: a new range joins only a neighbour it touches. Used by one
// thread at a time (the owner's); copying gives an independent set.
#pragma once

#include "NBIndexRange.h"

#include <cstdint>
#include <optional>
#include <vector>

class NBIndexRangeSet {
public:
    NBIndexRangeSet() = default;
    static NBIndexRangeSet indexRangeSet() { return {}; }
    static NBIndexRangeSet setWithRange(const NBIndexRange& range);

    void addRange(int64_t from, int64_t to);
    void addIndex(int64_t n) { addRange(n, n); }
    void addRanges(const NBIndexRangeSet& other);
    void removeRange(int64_t from, int64_t to);
    void minusRanges(const NBIndexRangeSet& other);
    std::optional<NBIndexRange> popFirstRange();

    int64_t firstIndex() const { return m_ranges.empty() ? 0 : m_ranges.front().from; }
    int64_t lastIndex() const { return m_ranges.empty() ? 0 : m_ranges.back().to; }
    size_t rangeCount() const { return m_ranges.size(); }
    // Overlapping entries (only from adding numbers already held) count twice.
    int64_t indexCount() const;
    const std::vector<NBIndexRange>& orderedRanges() const { return m_ranges; }
    bool isEmpty() const { return m_ranges.empty(); }

    bool operator==(const NBIndexRangeSet&) const = default;

private:
    std::vector<NBIndexRange> m_ranges;
};
