// SPDX-License-Identifier: MIT
// A set of 64-bit values in one array (open addressing, linear probing), for
// the hashes of Message-IDs a header load waits for: a node each, as a
// std::unordered_set holds them, cost the storing thread an allocation per
// value, rehashes as it grew and a free per value at the end of the load.
// Insertion and look-up only; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {

class HashSet64 {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t count(uint64_t value) const;
    // True when the value was not in the set yet.
    bool insert(uint64_t value);
    // Room for `count` values without growing.
    void reserve(size_t count);

private:
    // Slot 0 marks an empty slot; the value 0 is kept beside the array.
    std::vector<uint64_t> m_slots;
    size_t m_size = 0;
    bool m_hasZero = false;
    size_t slotOf(uint64_t value) const;
    void grow(size_t slots);
};

} // namespace util
