// SPDX-License-Identifier: MIT
// Index sets that are copied only on change, dictionaries of lists, sets and
// index sets that create their containers on first use, and deep copies of
// property-list values. Header-only; the containers are the caller's.
#pragma once

#include "Value.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace util {

using IndexSet = std::set<std::uint64_t>;
using SharedIndexSet = std::shared_ptr<const IndexSet>;

// The set itself when it holds the index, else a new set with it added.
inline SharedIndexSet indexSetByAddingIndex(const SharedIndexSet& set, std::uint64_t index) {
    if (set && set->count(index))
        return set;
    auto copy = set ? std::make_shared<IndexSet>(*set) : std::make_shared<IndexSet>();
    copy->insert(index);
    return copy;
}

// The set itself when it lacks the index, else a new set without it.
inline SharedIndexSet indexSetByRemovingIndex(const SharedIndexSet& set, std::uint64_t index) {
    if (!set || !set->count(index))
        return set;
    auto copy = std::make_shared<IndexSet>(*set);
    copy->erase(index);
    return copy;
}

// Indexes in [location, location + length).
inline std::size_t countOfIndexesInRange(const IndexSet& set, std::uint64_t location, std::uint64_t length) {
    if (length == 0)
        return 0;
    auto it = set.lower_bound(location);
    if (location + length < location) // the range runs to the end of the index space
        return static_cast<std::size_t>(std::distance(it, set.end()));
    std::size_t count = 0;
    for (; it != set.end() && *it < location + length; ++it)
        ++count;
    return count;
}

template <typename Key, typename T, typename Compare>
void addListObject(std::map<Key, std::vector<T>, Compare>& dictionary, const Key& key, T object) {
    dictionary[key].push_back(std::move(object));
}

template <typename Key, typename T, typename Compare>
void addListObjects(std::map<Key, std::vector<T>, Compare>& dictionary, const Key& key,
                    const std::vector<T>& objects) {
    auto& list = dictionary[key];
    list.insert(list.end(), objects.begin(), objects.end());
}

template <typename Key, typename T, typename Compare>
void addSetObject(std::map<Key, std::set<T>, Compare>& dictionary, const Key& key, T object) {
    dictionary[key].insert(std::move(object));
}

template <typename Key, typename Compare>
void addIndex(std::map<Key, IndexSet, Compare>& dictionary, const Key& key, std::uint64_t index) {
    dictionary[key].insert(index);
}

template <typename Key, typename T, typename Compare>
void addListDictionary(std::map<Key, std::vector<T>, Compare>& dictionary,
                       const std::map<Key, std::vector<T>, Compare>& other) {
    for (const auto& [key, objects] : other)
        addListObjects(dictionary, key, objects);
}

// Values are plain values: a copy shares nothing with the original.
inline platform::Value deepMutableCopy(const platform::Value& value) {
    return value;
}

} // namespace util
