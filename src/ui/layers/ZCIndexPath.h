// SPDX-License-Identifier: MIT
// The address of a row (and of an object inside a row) in a layer list: a
// sequence of indexes, position 0 naming the top-level row. Immutable value;
// cheap to copy (up to two indexes are held in place, longer paths share
// their indexes), compared and hashed by value and sorted in display order.
// Plain C++, usable from any thread.
#pragma once

#include "Value.h"

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class ZCIndexPath {
public:
    // The empty path: the list itself, never a row.
    ZCIndexPath() = default;
    explicit ZCIndexPath(uint64_t index);
    explicit ZCIndexPath(std::vector<uint64_t> indexes);
    ZCIndexPath(std::initializer_list<uint64_t> indexes);

    static ZCIndexPath indexPathWithIndex(uint64_t index) { return ZCIndexPath(index); }

    uint64_t length() const { return m_length; }
    bool isEmpty() const { return length() == 0; }
    // Nothing for a position at or past length() (logged as out of bounds).
    std::optional<uint64_t> indexAtPosition(uint64_t position) const;
    std::optional<uint64_t> lastIndex() const;
    std::span<const uint64_t> indexes() const;

    ZCIndexPath indexPathByAddingIndex(uint64_t index) const;
    // Nothing for the empty path.
    std::optional<ZCIndexPath> indexPathByRemovingLastIndex() const;

    // -1 when this path is shown before other, 0 when equal, +1 after.
    int compare(const ZCIndexPath& other) const;
    bool isEqual(const ZCIndexPath& other) const { return compare(other) == 0; }
    uint64_t hash() const;
    // True when this path lies anywhere below other (strictly deeper).
    bool isChildPathOf(const ZCIndexPath& other) const;

    // The path this row gets once the row at removed is taken out of its list.
    ZCIndexPath pathAfterRemovingPreviousPath(const ZCIndexPath& removed) const;
    // The same for several rows removed at once.
    template <typename Range> ZCIndexPath pathAfterRemovingPreviousPaths(const Range& removed) const {
        std::vector<ZCIndexPath> paths(std::begin(removed), std::end(removed));
        return pathAfterRemovingSorted(std::move(paths));
    }

    // Keyed-archive form: "length" and "indexArray" (each index written as a
    // signed 32-bit number). Reading also accepts the older "indexes" block of
    // little-endian 64-bit values; a block of the wrong size is logged and
    // the missing indexes read as 0.
    platform::Value archive() const;
    static ZCIndexPath unarchive(const platform::Value& archive);
    // The same through keyed archives.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static std::optional<ZCIndexPath> initWithCoder(platform::KeyedUnarchiver& coder);

    // Diagnostic text ending in ", length=2 indexes=[1, 2]".
    std::string description() const;

    bool operator==(const ZCIndexPath& other) const { return compare(other) == 0; }
    std::strong_ordering operator<=>(const ZCIndexPath& other) const {
        int c = compare(other);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

private:
    ZCIndexPath pathAfterRemovingSorted(std::vector<ZCIndexPath> removed) const;

    static constexpr size_t kInline = 2;
    void assign(std::span<const uint64_t> first, std::optional<uint64_t> extra);

    uint32_t m_length = 0;
    uint64_t m_inline[kInline] = {};
    std::shared_ptr<const std::vector<uint64_t>> m_heap; // paths longer than kInline
};

template <> struct std::hash<ZCIndexPath> {
    size_t operator()(const ZCIndexPath& path) const noexcept { return static_cast<size_t>(path.hash()); }
};
