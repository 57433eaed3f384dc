// SPDX-License-Identifier: MIT
#include "ByteBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ByteBlocks, KeptBytesStayPutAcrossBlocksAndMoves) {
    util::ByteBlocks blocks(64);
    std::vector<std::string> originals;
    std::vector<std::string_view> kept;
    // Lengths that end blocks exactly, overrun them and exceed a whole block.
    for (size_t length : {0, 1, 63, 1, 64, 200, 5, 0, 30, 34, 65}) {
        // Each string gets its own letter, so a view that ends up on another string's bytes is
        // noticed.
        std::string bytes(length, char('a' + originals.size()));
        if (!bytes.empty())
            bytes.front() = '<';
        kept.push_back(blocks.keep(bytes));
        originals.push_back(std::move(bytes));
    }
    // Views taken before the move are compared after it, so the blocks must change owner without
    // their bytes being relocated.
    util::ByteBlocks moved = std::move(blocks);
    kept.push_back(moved.keep("<after@move>"));
    originals.emplace_back("<after@move>");
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i], originals[i]);
        EXPECT_NE(kept[i].data(), originals[i].data());
    }
    // Ends the life of the earlier views, so it comes after their checks.
    moved.clear();
    EXPECT_EQ(moved.keep("<x@y>"), "<x@y>");
}
