// SPDX-License-Identifier: MIT
#include "HashSet64.h"

namespace util {

namespace {
// At most one value in two slots, so that probes stay short.
size_t slotsFor(size_t count) {
    // Nine values need more than 16 slots, as 16 / 2 is 8, so they get 32.
    size_t slots = 16;
    while (slots / 2 < count)
        slots *= 2;
    return slots;
}
} // namespace

size_t HashSet64::slotOf(uint64_t value) const {
    // Fibonacci hashing: the high bits of the product spread any input.
    const uint64_t mixed = value * 0x9E3779B97F4A7C15ull;
    return size_t(mixed >> 32) & (m_slots.size() - 1);
}

// Walks from the value's first slot to the value or an empty slot. insert keeps half the slots
// empty, so the walk ends.
size_t HashSet64::count(uint64_t value) const {
    if (value == 0)
        return m_hasZero ? 1 : 0;
    if (m_slots.empty())
        return 0;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = slotOf(value);; at = (at + 1) & mask) {
        if (m_slots[at] == value)
            return 1;
        if (m_slots[at] == 0)
            return 0;
    }
}

bool HashSet64::insert(uint64_t value) {
    if (value == 0) {
        if (m_hasZero)
            return false;
        m_hasZero = true;
        // Zero counts in m_size although it takes no slot, so the growth test can only err towards
        // more room.
        ++m_size;
        return true;
    }
    // Also gives the first insert its array. It must come before slotOf, whose result depends on
    // the array's length.
    if ((m_size + 1) * 2 > m_slots.size())
        grow(slotsFor(m_size + 1));
    const size_t mask = m_slots.size() - 1;
    for (size_t at = slotOf(value);; at = (at + 1) & mask) {
        if (m_slots[at] == value)
            return false;
        if (m_slots[at] == 0) {
            m_slots[at] = value;
            ++m_size;
            return true;
        }
    }
}

// `count` is the total the set shall hold, not an addition to its present size.
void HashSet64::reserve(size_t count) {
    if (count * 2 > m_slots.size())
        grow(slotsFor(count));
}

void HashSet64::grow(size_t slots) {
    if (slots <= m_slots.size())
        return;
    std::vector<uint64_t> old(slots, 0);
    // After the swap m_slots is the new zeroed array, so slotOf below already places values by the
    // new length.
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (uint64_t value : old) {
        if (value == 0)
            continue;
        size_t at = slotOf(value);
        while (m_slots[at] != 0)
            at = (at + 1) & mask;
        m_slots[at] = value;
    }
}

} // namespace util
