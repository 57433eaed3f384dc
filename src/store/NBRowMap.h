// SPDX-License-Identifier: MIT
// A hash map from 32-bit row ids to values, held in one array with open
// addressing (linear probing, deletion by shifting back): no heap node per
// entry. The identity caches and the remembered rows of a header load hold
// hundreds of thousands of entries, made and freed with every load; a node
// each cost an allocation to add and a free at the end.
//
// The subset of std::unordered_map its users need: find, count, operator[],
// erase, iteration (entries have `first` and `second`), size, clear,
// reserve. Iteration order is unspecified, as there. Any insertion or
// erasure invalidates iterators and references. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class V> class NBRowMap {
public:
    struct Entry {
        uint32_t first = 0;
        V second{};
    };

    template <class Map, class E> class Iter {
    public:
        Iter(Map* map, size_t at) : m_map(map), m_at(at) { skipEmpty(); }
        E& operator*() const { return m_map->entryAt(m_at); }
        E* operator->() const { return &m_map->entryAt(m_at); }
        Iter& operator++() {
            ++m_at;
            skipEmpty();
            return *this;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.m_at == b.m_at; }
        friend bool operator!=(const Iter& a, const Iter& b) { return a.m_at != b.m_at; }

    private:
        friend class NBRowMap;
        void skipEmpty() {
            while (m_at < m_map->endIndex() && !m_map->occupied(m_at))
                ++m_at;
        }
        Map* m_map;
        size_t m_at;
    };
    using iterator = Iter<NBRowMap, Entry>;
    using const_iterator = Iter<const NBRowMap, const Entry>;

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, endIndex()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, endIndex()); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Frees the array too.
    void clear() {
        m_slots = std::vector<Entry>();
        m_zero = Entry{};
        m_hasZero = false;
        m_size = 0;
    }
    bool hasRoomFor(size_t count) const { return count <= maxEntries(m_slots.size()); }
    // Room for `count` entries without growing.
    void reserve(size_t count) {
        if (count > maxEntries(m_slots.size()))
            rehash(capacityFor(count));
    }

    iterator find(uint32_t key) { return iterator(this, indexOf(key)); }
    const_iterator find(uint32_t key) const { return const_iterator(this, indexOf(key)); }
    size_t count(uint32_t key) const { return indexOf(key) != endIndex() ? 1 : 0; }

    // The entry of `key`, made with a value-initialised value when missing;
    // `second` of the answer tells whether it was made.
    std::pair<iterator, bool> try_emplace(uint32_t key) {
        if (key == 0) {
            const bool made = !m_hasZero;
            if (made) {
                m_zero = Entry{};
                m_hasZero = true;
                ++m_size;
            }
            return {iterator(this, m_slots.size()), made};
        }
        if (m_slots.empty() || m_size + 1 > maxEntries(m_slots.size()))
            rehash(capacityFor(m_size + 1));
        const size_t mask = m_slots.size() - 1;
        for (size_t i = home(key);; i = (i + 1) & mask) {
            if (m_slots[i].first == key)
                return {iterator(this, i), false};
            if (m_slots[i].first == 0) {
                m_slots[i].first = key;
                ++m_size;
                return {iterator(this, i), true};
            }
        }
    }
    V& operator[](uint32_t key) { return try_emplace(key).first->second; }

    void erase(iterator it) { eraseAt(it.m_at); }
    size_t erase(uint32_t key) {
        const size_t at = indexOf(key);
        if (at == endIndex())
            return 0;
        eraseAt(at);
        return 1;
    }

private:
    // Half full at most: probes stay short and the array is still smaller
    // than the nodes and buckets of a node-based map.
    static size_t maxEntries(size_t capacity) { return capacity / 2; }
    static size_t capacityFor(size_t count) {
        size_t capacity = 16;
        while (maxEntries(capacity) < count)
            capacity *= 2;
        return capacity;
    }
    size_t home(uint32_t key) const {
        // Runs of kRun consecutive rows, as a load stores them, lie side by
        // side (a new row's slot is next to the last one's, in a cache line
        // just used); the runs themselves are spread by Fibonacci hashing.
        const uint64_t run = (uint64_t(key / kRun) * 0x9E3779B97F4A7C15ull) >> 32;
        return size_t(run * kRun + key % kRun) & (m_slots.size() - 1);
    }
    static constexpr uint32_t kRun = 8;
    // Slots, then the entry of key 0 at index m_slots.size().
    size_t endIndex() const { return m_slots.size() + 1; }
    bool occupied(size_t at) const { return at < m_slots.size() ? m_slots[at].first != 0 : m_hasZero; }
    Entry& entryAt(size_t at) { return at < m_slots.size() ? m_slots[at] : m_zero; }
    const Entry& entryAt(size_t at) const { return at < m_slots.size() ? m_slots[at] : m_zero; }

    size_t indexOf(uint32_t key) const {
        if (key == 0)
            return m_hasZero ? m_slots.size() : endIndex();
        if (m_slots.empty())
            return endIndex();
        const size_t mask = m_slots.size() - 1;
        for (size_t i = home(key);; i = (i + 1) & mask) {
            if (m_slots[i].first == key)
                return i;
            if (m_slots[i].first == 0)
                return endIndex();
        }
    }

    void eraseAt(size_t at) {
        if (at >= m_slots.size()) {
            if (at == m_slots.size() && m_hasZero) {
                m_zero = Entry{};
                m_hasZero = false;
                --m_size;
            }
            return;
        }
        // Each later entry of the run whose home is not between the hole and
        // itself moves back into the hole, so that no probe stops early.
        const size_t mask = m_slots.size() - 1;
        size_t hole = at;
        for (size_t i = (at + 1) & mask; m_slots[i].first != 0; i = (i + 1) & mask) {
            const size_t h = home(m_slots[i].first);
            const bool stays = hole <= i ? (h > hole && h <= i) : (h > hole || h <= i);
            if (stays)
                continue;
            m_slots[hole] = std::move(m_slots[i]);
            hole = i;
        }
        m_slots[hole] = Entry{};
        --m_size;
    }

    void rehash(size_t capacity) {
        std::vector<Entry> old = std::exchange(m_slots, std::vector<Entry>(capacity));
        const size_t mask = capacity - 1;
        for (Entry& e : old) {
            if (e.first == 0)
                continue;
            size_t i = home(e.first);
            while (m_slots[i].first != 0)
                i = (i + 1) & mask;
            m_slots[i] = std::move(e);
        }
    }

    std::vector<Entry> m_slots; // key 0: empty
    Entry m_zero;               // the entry of key 0
    bool m_hasZero = false;
    size_t m_size = 0;
};
