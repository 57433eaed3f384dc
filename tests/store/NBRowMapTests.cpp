// SPDX-License-Identifier: MIT
#include "NBRowMap.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <unordered_map>

namespace {

// The map's entries, ordered, to compare with a node-based map's.
template <class V> std::map<uint32_t, V> contents(const NBRowMap<V>& map) {
    // An ordered map makes the later equality check independent of the order in which either map
    // hands out its entries.
    std::map<uint32_t, V> out;
    // Inserting by emplace exposes a row that iteration visits twice; plain assignment would
    // overwrite the first copy and hide the fault.
    for (const auto& entry : map)
        EXPECT_TRUE(out.emplace(entry.first, entry.second).second) << "row " << entry.first << " twice";
    return out;
}

template <class V> std::map<uint32_t, V> contents(const std::unordered_map<uint32_t, V>& map) {
    return std::map<uint32_t, V>(map.begin(), map.end());
}

// Random operations on both maps, with keys drawn from a range small enough
// that runs of neighbouring entries form and erasures shift them.
void compareUnderRandomOperations(uint32_t keyRange, uint32_t seed) {
    NBRowMap<int64_t> flat;
    std::unordered_map<uint32_t, int64_t> nodes;
    std::mt19937 random(seed);
    // A failed ASSERT returns from this helper only, so the caller still runs the remaining ranges
    // and seeds. The seed is fixed, so a failing sequence can be repeated.
    for (int step = 0; step < 40000; ++step) {
        const uint32_t key = random() % keyRange; // row 0 included
        switch (random() % 6) {
        case 0:
        case 1:
            // A row not yet present must start at zero in both maps, or the sums differ from its
            // first use on.
            flat[key] += step;
            nodes[key] += step;
            break;
        case 2: {
            // Without a value argument a new entry is zero, while an existing one must keep its
            // sum.
            auto [it, made] = flat.try_emplace(key);
            auto [expected, expectedMade] = nodes.try_emplace(key);
            ASSERT_EQ(made, expectedMade);
            ASSERT_EQ(it->first, key);
            ASSERT_EQ(it->second, expected->second);
            break;
        }
        case 3:
            ASSERT_EQ(flat.erase(key), nodes.erase(key));
            break;
        case 4: {
            auto it = flat.find(key);
            auto expected = nodes.find(key);
            ASSERT_EQ(it == flat.end(), expected == nodes.end());
            // The value is compared first, because erasing invalidates the iterator. This is the
            // erase by position; case 3 covers the erase by key.
            if (it != flat.end()) {
                ASSERT_EQ(it->second, expected->second);
                flat.erase(it);
                nodes.erase(expected);
            }
            break;
        }
        default:
            ASSERT_EQ(flat.count(key), nodes.count(key));
            break;
        }
        ASSERT_EQ(flat.size(), nodes.size());
        // The full comparison walks both maps, so it runs on ten of the 40000 steps: 0, 4000 and
        // so on up to 36000.
        if (step % 4000 == 0) {
            ASSERT_EQ(contents(flat), contents(nodes));
        }
    }
    EXPECT_EQ(contents(flat), contents(nodes));
}

TEST(NBRowMapTest, AgreesWithANodeBasedMap) {
    // With 7 keys nearly every operation hits an existing row; with 100000 most lookups miss and
    // the map keeps growing.
    for (const uint32_t range : {7u, 64u, 1000u, 100000u})
        for (const uint32_t seed : {1u, 2u})
            compareUnderRandomOperations(range, seed);
}

TEST(NBRowMapTest, KeepsValuesAcrossGrowthReserveAndClear) {
    NBRowMap<uint32_t> map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(5), map.end());
    map.reserve(1000);
    EXPECT_TRUE(map.hasRoomFor(1000));
    // Consecutive rows, as a load stores them, and far ones.
    for (uint32_t row = 1; row <= 5000; ++row)
        map[row] = row * 3;
    // The largest and smallest keys must be ordinary rows, so neither value can serve as a marker
    // for an empty slot. They bring the count to 5000 + 2.
    map[UINT32_MAX] = 7;
    map[0] = 9;
    ASSERT_EQ(map.size(), 5002u);
    for (uint32_t row = 1; row <= 5000; ++row)
        ASSERT_EQ(map.find(row)->second, row * 3);
    EXPECT_EQ(map.find(UINT32_MAX)->second, 7u);
    EXPECT_EQ(map.find(0)->second, 9u);
    size_t seen = 0;
    for (const auto& entry : map) {
        (void)entry;
        ++seen;
    }
    EXPECT_EQ(seen, 5002u);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_EQ(map.count(0), 0u);
    EXPECT_EQ(map.count(3), 0u);
}

TEST(NBRowMapTest, ReleasesValuesItLetsGoOf) {
    auto held = std::make_shared<int>(1);
    {
        NBRowMap<std::shared_ptr<int>> map;
        for (uint32_t row = 0; row < 100; ++row)
            map[row] = held;
        // One hundred copies in the map plus the local pointer.
        EXPECT_EQ(held.use_count(), 101);
        for (uint32_t row = 0; row < 50; ++row)
            map.erase(row);
        EXPECT_EQ(held.use_count(), 51);
        // Moved and grown: no copy left behind.
        for (uint32_t row = 1000; row < 3000; ++row)
            map.try_emplace(row);
        // The 2000 new rows hold null pointers and add nothing to the count, so it stays at 50
        // remaining copies plus the local one.
        EXPECT_EQ(held.use_count(), 51);
    }
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
