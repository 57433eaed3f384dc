// SPDX-License-Identifier: MIT
// Byte strings to the first row stored under them, for lookups by
// Message-ID while a header load stores tens of thousands of rows: an open
// table of hashes and rows, the strings kept in large blocks, so that a
// lookup reads one slot instead of walking linked nodes.
#pragma once

#include "ByteBlocks.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace util {

class FirstRowByBytes {
public:
    // The row stored first under `bytes`, or nullptr.
    const uint32_t* find(std::string_view bytes) const;
    // The same with the hash of `bytes` taken already (hashOf).
    const uint32_t* find(std::string_view bytes, uint64_t hash) const;
    // std::hash of the bytes, so that one hash serves other tables too.
    static uint64_t hashOf(std::string_view bytes);
    // Stores `row` under `bytes` unless a row is stored there already;
    // true when it was stored.
    bool insertFirst(std::string_view bytes, uint32_t row);
    // The same with the hash of `bytes` taken already (hashOf).
    bool insertFirst(std::string_view bytes, uint64_t hash, uint32_t row);
    // Asks the processor for the slot `hash` starts at, so that a lookup or
    // insert after other work does not wait for memory.
    void prefetch(uint64_t hash) const {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[size_t(hash) & (m_slots.size() - 1)], 1);
    }
    // Room for `more` further strings without growing.
    void reserveMore(size_t more);
    size_t size() const { return m_size; }
    void clear();

private:
    struct Slot {
        uint64_t hash = 0;
        const char* bytes = nullptr; // nullptr: empty slot
        uint32_t length = 0;
        uint32_t row = 0;
    };
    size_t slotOf(std::string_view bytes, uint64_t hash) const;
    void grow(size_t wanted);

    std::vector<Slot> m_slots; // a power of two long, at most half full
    size_t m_size = 0;
    ByteBlocks m_kept{256 * 1024};
};

} // namespace util
