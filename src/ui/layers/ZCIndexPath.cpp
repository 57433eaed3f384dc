// SPDX-License-Identifier: MIT
#include "ZCIndexPath.h"

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Log.h"

#include <algorithm>
#include <cinttypes>

// Implements a path of indexes that locates an item in nested lists. Up to kInline indexes sit in
// m_inline, longer paths in a shared constant vector, and indexes() hides the difference from the
// methods that compare, hash and derive paths. Deriving methods return a new path and leave the
// receiver as it is. Archiving goes through archive() and unarchive(), which the coder methods
// reuse, so both routes share their keys and checks.
ZCIndexPath::ZCIndexPath(uint64_t index) : m_length(1) {
    m_inline[0] = index;
}

ZCIndexPath::ZCIndexPath(std::vector<uint64_t> indexes) {
    if (indexes.size() > kInline) {
        m_length = static_cast<uint32_t>(indexes.size());
        m_heap = std::make_shared<const std::vector<uint64_t>>(std::move(indexes));
    } else {
        assign(indexes, std::nullopt);
    }
}

ZCIndexPath::ZCIndexPath(std::initializer_list<uint64_t> indexes)
    : ZCIndexPath(std::vector<uint64_t>(indexes)) {}

// Fills a path whose m_heap is still null: the inline branch does not reset it, and indexes()
// would go on reading the old heap vector. With extra, an index is appended without a temporary
// vector for the caller to build.
void ZCIndexPath::assign(std::span<const uint64_t> first, std::optional<uint64_t> extra) {
    size_t n = first.size() + (extra ? 1 : 0);
    m_length = static_cast<uint32_t>(n);
    if (n <= kInline) {
        std::copy(first.begin(), first.end(), m_inline);
        if (extra)
            m_inline[first.size()] = *extra;
        return;
    }
    std::vector<uint64_t> v;
    v.reserve(n);
    v.assign(first.begin(), first.end());
    if (extra)
        v.push_back(*extra);
    m_heap = std::make_shared<const std::vector<uint64_t>>(std::move(v));
}

std::optional<uint64_t> ZCIndexPath::indexAtPosition(uint64_t position) const {
    if (position >= length()) {
        platform::conditionFailed("Range or index out of bounds");
        return std::nullopt;
    }
    return indexes()[position];
}

std::optional<uint64_t> ZCIndexPath::lastIndex() const {
    if (isEmpty()) {
        platform::conditionFailed("Range or index out of bounds");
        return std::nullopt;
    }
    return indexes().back();
}

std::span<const uint64_t> ZCIndexPath::indexes() const {
    if (m_heap)
        return std::span<const uint64_t>(*m_heap);
    // This span points into the object itself, so it is valid only while the path lives and is not
    // assigned to.
    return std::span<const uint64_t>(m_inline, m_length);
}

ZCIndexPath ZCIndexPath::indexPathByAddingIndex(uint64_t index) const {
    ZCIndexPath path;
    path.assign(indexes(), index);
    return path;
}

std::optional<ZCIndexPath> ZCIndexPath::indexPathByRemovingLastIndex() const {
    if (isEmpty())
        return std::nullopt;
    ZCIndexPath path;
    path.assign(indexes().first(m_length - 1), std::nullopt);
    return path;
}

// Orders index by index, with a prefix before its extensions: [1, 2], then [1, 2, 0], then [1, 3].
int ZCIndexPath::compare(const ZCIndexPath& other) const {
    auto a = indexes();
    auto b = other.indexes();
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Uses the values alone, so equal paths hash alike wherever they are stored. The XOR makes a 0
// index count, so [0] and [0, 0] differ; overflow wraps, as unsigned arithmetic does.
uint64_t ZCIndexPath::hash() const {
    uint64_t h = 0;
    auto v = indexes();
    for (size_t i = v.size(); i-- > 0;)
        h = h * 33 + (v[i] ^ 0x96A3u);
    return h;
}

bool ZCIndexPath::isChildPathOf(const ZCIndexPath& other) const {
    auto mine = indexes();
    auto theirs = other.indexes();
    if (theirs.size() >= mine.size())
        return false;
    return std::equal(theirs.begin(), theirs.end(), mine.begin());
}

// Gives this path's new position once the item at removed is gone. Only an earlier sibling of this
// path or of one of its ancestors matters: for [2, 5, 1], removing [2, 3] gives [2, 4, 1], while
// removing [2, 6], [1, 3] or [2, 5] changes nothing.
ZCIndexPath ZCIndexPath::pathAfterRemovingPreviousPath(const ZCIndexPath& removed) const {
    auto mine = indexes();
    auto gone = removed.indexes();
    if (gone.empty() || gone.size() > mine.size())
        return *this;
    size_t k = gone.size() - 1;
    if (!std::equal(gone.begin(), gone.begin() + static_cast<std::ptrdiff_t>(k), mine.begin()))
        return *this;
    if (gone[k] >= mine[k])
        return *this;
    std::vector<uint64_t> v(mine.begin(), mine.end());
    // Cannot wrap below 0, since mine[k] is greater than gone[k].
    v[k] -= 1;
    return ZCIndexPath(std::move(v));
}

// For [3, 4] with [1] and [3, 2] removed, [3, 2] is applied first and gives [3, 3], then [1] gives
// [2, 3]. The other way round, [1] would give [2, 4], which [3, 2] no longer matches. A path
// listed twice is applied twice.
ZCIndexPath ZCIndexPath::pathAfterRemovingSorted(std::vector<ZCIndexPath> removed) const {
    // Highest first, so that removals inside this path's own branch are
    // applied before a removal higher up lowers an ancestor's index.
    std::sort(removed.begin(), removed.end(),
              [](const ZCIndexPath& a, const ZCIndexPath& b) { return a.compare(b) > 0; });
    ZCIndexPath result = *this;
    for (const ZCIndexPath& r : removed)
        result = result.pathAfterRemovingPreviousPath(r);
    return result;
}

std::string ZCIndexPath::description() const {
    std::string text = platform::formatString("<ZCIndexPath: %p>, length=%" PRIu64 " indexes=[",
                                              static_cast<const void*>(this), length());
    bool first = true;
    for (uint64_t i : indexes()) {
        text += platform::formatString(first ? "%" PRIu64 : ", %" PRIu64, i);
        first = false;
    }
    text += "]";
    return text;
}

platform::Value ZCIndexPath::archive() const {
    platform::ValueArray numbers;
    // Stored as signed 32-bit numbers: indexes below 2^31 come back unchanged, and 2^64 - 1 is
    // written as -1, which the cast in unarchive() widens back.
    for (uint64_t i : indexes())
        numbers.emplace_back(static_cast<int32_t>(static_cast<uint32_t>(i)));
    platform::ValueDictionary dict;
    dict["length"] = platform::Value(static_cast<int64_t>(length()));
    dict["indexArray"] = platform::Value(std::move(numbers));
    return platform::Value(std::move(dict));
}

ZCIndexPath ZCIndexPath::unarchive(const platform::Value& archive) {
    const platform::ValueDictionary* dict = archive.dictionary();
    if (!dict)
        return ZCIndexPath();
    auto lengthIt = dict->find("length");
    int64_t length = 0;
    if (lengthIt != dict->end() && lengthIt->second.intValue())
        length = *lengthIt->second.intValue();
    // A hostile length must not make us allocate without bound: no list comes near this.
    if (length <= 0 || length > (1 << 20))
        return ZCIndexPath();
    // Filled with 0 so that missing or non-integer entries have a value: length 3 with [4, 7]
    // gives [4, 7, 0]. Surplus entries are ignored.
    std::vector<uint64_t> v(static_cast<size_t>(length), 0);
    auto arrayIt = dict->find("indexArray");
    if (arrayIt != dict->end() && arrayIt->second.array()) {
        const platform::ValueArray& numbers = *arrayIt->second.array();
        for (size_t i = 0; i < v.size() && i < numbers.size(); ++i) {
            if (const int64_t* n = numbers[i].intValue())
                v[i] = static_cast<uint64_t>(*n);
        }
        return ZCIndexPath(std::move(v));
    }
    auto blockIt = dict->find("indexes");
    if (blockIt != dict->end() && blockIt->second.data()) {
        const platform::Data& block = *blockIt->second.data();
        if (block.size() != v.size() * 8)
            platform::conditionFailed("decoded size wrong");
        // Reads whole 8-byte entries only, so for length 3 a block of 20 bytes gives two indexes
        // and the third stays 0.
        for (size_t i = 0; i < v.size() && (i + 1) * 8 <= block.size(); ++i) {
            uint64_t value = 0;
            // Lowest byte first: 05 01 followed by zeros gives 0x0105, which is 261.
            for (int b = 7; b >= 0; --b)
                value = (value << 8) | block[i * 8 + static_cast<size_t>(b)];
            v[i] = value;
        }
    }
    return ZCIndexPath(std::move(v));
}

void ZCIndexPath::encodeWithCoder(platform::KeyedArchiver& coder) const {
    platform::Value v = archive();
    coder.encodeInt64(static_cast<int64_t>(length()), "length");
    coder.encodeValue(v.dictionary()->at("indexArray"), "indexArray");
}

// Rebuilds the dictionary unarchive() expects, so that its length limits apply here too; an
// unusable length gives an empty path, not nullopt.
std::optional<ZCIndexPath> ZCIndexPath::initWithCoder(platform::KeyedUnarchiver& coder) {
    platform::ValueDictionary dict;
    dict["length"] = platform::Value(coder.decodeInt64ForKey("length"));
    if (coder.containsValueForKey("indexArray"))
        dict["indexArray"] = coder.decodeValueForKey("indexArray");
    else if (auto block = coder.decodeDataForKey("indexes"))
        dict["indexes"] = platform::Value(std::move(*block));
    return unarchive(platform::Value(std::move(dict)));
}
