// SPDX-License-Identifier: MIT
// The binary form shared by KeyedArchiver and KeyedUnarchiver:
//   "NBKA", version (u16), root node (an object), CRC-32 (u32) of all before it.
// A node is a kind byte and its payload, integers little-endian:
//   null; bool u8 (0 or 1); int32; int64; double (IEEE bits, u64);
//   string and data: u32 length + bytes; array: u32 count + nodes;
//   dictionary and object: u32 count + (u32 key length, key bytes, node).
// Keys are unique within a dictionary or object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ArchiveNode {
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Int32,
        Int64,
        Double,
        String,
        Data,
        Array,
        Dictionary,
        Object
    };

    explicit ArchiveNode(Kind k) : kind(k) {}

    Kind kind;
    bool boolValue = false;
    std::int64_t intValue = 0; // Int32 and Int64
    double doubleValue = 0;
    std::string bytes;                                                         // String and Data
    std::vector<std::unique_ptr<ArchiveNode>> elements;                        // Array
    std::vector<std::pair<std::string, std::unique_ptr<ArchiveNode>>> members; // Dictionary and Object

    const ArchiveNode* member(std::string_view key) const {
        for (const auto& [k, node] : members)
            if (k == key)
                return node.get();
        return nullptr;
    }
};

namespace archive {

inline constexpr char Magic[4] = {'N', 'B', 'K', 'A'};
inline constexpr std::uint16_t Version = 1;
// Deeper nesting than any of our objects needs is refused before decoding.
inline constexpr int MaximumDepth = 64;

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

} // namespace archive
} // namespace platform
