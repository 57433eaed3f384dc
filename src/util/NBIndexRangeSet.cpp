// SPDX-License-Identifier: MIT
#include "NBIndexRangeSet.h"

// Keeps a set of numbers as a vector of inclusive ranges and edits it in place. addRange joins a
// range to neighbours it exactly touches and otherwise places it by order, while removeRange
// trims, splits or drops the ranges it crosses. addRanges and minusRanges pass another set's
// ranges through these one at a time. The ranges stay ascending and apart as long as `from` is not
// above `to` and the numbers added are new.
NBIndexRangeSet NBIndexRangeSet::setWithRange(const NBIndexRange& range) {
    NBIndexRangeSet set;
    set.m_ranges.push_back(range);
    return set;
}

void NBIndexRangeSet::addRange(int64_t a, int64_t b) {
    for (size_t i = 0; i < m_ranges.size(); ++i) {
        NBIndexRange& r = m_ranges[i];
        // Touching from below: {5, 9} with 3 to 4 added becomes {3, 9}. A lower neighbour that
        // touched too would have been met one step earlier.
        if (r.from - 1 == b) {
            r.from = a;
            return;
        }
        if (r.to + 1 == a) {
            // The new range fills the whole gap: {1, 3} and {7, 9} with 4 to 6 added become {1,
            // 9}, and the second entry goes.
            if (i + 1 < m_ranges.size() && m_ranges[i + 1].from - 1 == b) {
                r.to = m_ranges[i + 1].to;
                m_ranges.erase(m_ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            } else {
                r.to = b;
            }
            return;
        }
        if (r.from > b) {
            m_ranges.insert(m_ranges.begin() + static_cast<std::ptrdiff_t>(i), NBIndexRange{a, b});
            return;
        }
    }
    m_ranges.push_back(NBIndexRange{a, b});
}

void NBIndexRangeSet::addRanges(const NBIndexRangeSet& other) {
    // Copy first: other may be this set.
    const std::vector<NBIndexRange> ranges = other.m_ranges;
    for (const NBIndexRange& r : ranges)
        addRange(r.from, r.to);
}

void NBIndexRangeSet::removeRange(int64_t a, int64_t b) {
    size_t i = 0;
    while (i < m_ranges.size()) {
        NBIndexRange& r = m_ranges[i];
        if (r.to < a) {
            ++i;
            continue;
        }
        if (r.from > b)
            return;
        if (r.from < a) {
            if (b < r.to) {
                // A hole inside one range: {1, 9} without 4 to 6 leaves {1, 3} and {7, 9}. The
                // tail is taken first because r.to is overwritten next.
                const NBIndexRange tail{b + 1, r.to};
                r.to = a - 1;
                m_ranges.insert(m_ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
                return;
            }
            r.to = a - 1;
            ++i;
            continue;
        }
        if (b < r.to) {
            r.from = b + 1;
            return;
        }
        // `i` stays, since the next range has moved into this place.
        m_ranges.erase(m_ranges.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void NBIndexRangeSet::minusRanges(const NBIndexRangeSet& other) {
    // Copied because `other` may be this set, whose vector removeRange changes during the loop.
    const std::vector<NBIndexRange> ranges = other.m_ranges;
    for (const NBIndexRange& r : ranges)
        removeRange(r.from, r.to);
}

std::optional<NBIndexRange> NBIndexRangeSet::popFirstRange() {
    if (m_ranges.empty())
        return std::nullopt;
    NBIndexRange first = m_ranges.front();
    m_ranges.erase(m_ranges.begin());
    return first;
}

int64_t NBIndexRangeSet::indexCount() const {
    int64_t count = 0;
    for (const NBIndexRange& r : m_ranges)
        count += r.to - r.from + 1;
    return count;
}
