// SPDX-License-Identifier: MIT
#include "FirstRowByBytes.h"

#include <cstring>
#include <functional>

namespace util {

// Maps byte strings to the row first stored under them, through an open-addressed table whose
// slots point at strings held in m_kept. Lookups and inserts share slotOf, which gives either the
// slot of the string or the empty slot where it belongs; find reads the row there and insertFirst
// fills it. insertFirst has to call grow before slotOf, because growing moves slots and a probe
// needs an empty one to stop at. A hash passed in must come from hashOf, or equal strings would
// start at different slots.
uint64_t FirstRowByBytes::hashOf(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

size_t FirstRowByBytes::slotOf(std::string_view bytes, uint64_t hash) const {
    // Linear probing; the table is never more than half full, so an empty
    // slot ends every walk.
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (!slot.bytes || (slot.hash == hash && slot.length == bytes.size() &&
                            (bytes.empty() || std::memcmp(slot.bytes, bytes.data(), bytes.size()) == 0)))
            return i;
    }
}

const uint32_t* FirstRowByBytes::find(std::string_view bytes) const {
    return m_size == 0 ? nullptr : find(bytes, hashOf(bytes));
}

const uint32_t* FirstRowByBytes::find(std::string_view bytes, uint64_t hash) const {
    if (m_size == 0)
        return nullptr;
    const Slot& slot = m_slots[slotOf(bytes, hash)];
    // The pointer leads into m_slots, so a later insert or reserveMore that grows the table, or a
    // clear, leaves it dangling.
    return slot.bytes ? &slot.row : nullptr;
}

bool FirstRowByBytes::insertFirst(std::string_view bytes, uint32_t row) {
    return insertFirst(bytes, hashOf(bytes), row);
}

bool FirstRowByBytes::insertFirst(std::string_view bytes, uint64_t hash, uint32_t row) {
    // Longer strings than a slot can say are never Message-IDs.
    if (bytes.size() > UINT32_MAX)
        return false;
    grow(m_size + 1);
    Slot& slot = m_slots[slotOf(bytes, hash)];
    if (slot.bytes)
        return false;
    const std::string_view kept = m_kept.keep(bytes);
    // An empty string still needs a pointer that marks the slot taken.
    slot.bytes = kept.data() ? kept.data() : "";
    slot.hash = hash;
    slot.length = uint32_t(bytes.size());
    slot.row = row;
    ++m_size;
    return true;
}

void FirstRowByBytes::reserveMore(size_t more) {
    grow(m_size + more);
}

void FirstRowByBytes::grow(size_t wanted) {
    if (wanted * 2 <= m_slots.size())
        return;
    // The length stays a power of two so that a mask can stand for the modulo: 33 strings want 66
    // slots, which takes 64 to 128.
    size_t count = 64;
    while (count < wanted * 2)
        count *= 2;
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(count, Slot{});
    const size_t mask = count - 1;
    for (const Slot& slot : old) {
        if (!slot.bytes)
            continue;
        // The old entries are all different, so the first empty slot will do without comparing,
        // and the stored hash saves reading the strings again.
        size_t i = size_t(slot.hash) & mask;
        while (m_slots[i].bytes)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void FirstRowByBytes::clear() {
    m_slots.clear();
    m_size = 0;
    m_kept.clear();
}

} // namespace util
