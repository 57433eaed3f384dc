// SPDX-License-Identifier: MIT
#include "FirstRowByBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <utility>

TEST(FirstRowByBytes, AnswersLikeAMapKeepingTheFirstRow) {
    // Many strings, some repeated, some empty or with zero bytes, stored
    // across several growths and after a clear: every lookup as a plain map
    // keeping the first row per string answers it; storing with the hash
    // taken beforehand (and the slot asked for first) answers the same.
    std::mt19937 random(3);
    for (const auto& [reserved, hashed] : {std::pair{size_t(0), false}, std::pair{size_t(5000), false},
                                           std::pair{size_t(0), true}, std::pair{size_t(5000), true}}) {
        SCOPED_TRACE(reserved);
        SCOPED_TRACE(hashed);
        util::FirstRowByBytes table;
        table.reserveMore(reserved);
        std::unordered_map<std::string, uint32_t> expected;
        auto someBytes = [&]() {
            std::string bytes(random() % 24, '\0');
            for (char& c : bytes)
                c = char(random() % 4 == 0 ? 0 : 'a' + random() % 3);
            return bytes;
        };
        for (int round = 0; round < 2; ++round) {
            for (uint32_t row = 1; row <= 20000; ++row) {
                const std::string bytes = someBytes();
                const bool first = expected.emplace(bytes, row).second;
                if (hashed) {
                    const uint64_t hash = util::FirstRowByBytes::hashOf(bytes);
                    table.prefetch(hash);
                    EXPECT_EQ(table.insertFirst(bytes, hash, row), first);
                } else {
                    EXPECT_EQ(table.insertFirst(bytes, row), first);
                }
            }
            EXPECT_EQ(table.size(), expected.size());
            for (const auto& [bytes, row] : expected) {
                const uint32_t* found = table.find(bytes);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(*found, row);
            }
            for (int i = 0; i < 2000; ++i) {
                const std::string bytes = someBytes() + "z";
                const uint32_t* found = table.find(bytes);
                auto it = expected.find(bytes);
                if (it == expected.end())
                    EXPECT_EQ(found, nullptr);
                else
                    EXPECT_EQ(found ? *found : 0, it->second);
            }
            table.clear();
            expected.clear();
            EXPECT_EQ(table.find(""), nullptr);
            EXPECT_EQ(table.size(), 0u);
        }
    }
}
