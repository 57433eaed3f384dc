// SPDX-License-Identifier: MIT
#include "FileNameOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using store::compareFileNames;
using store::tailCompareFileNames;

// Each row is checked in both directions, so the table fixes the order and its antisymmetry
// together. The expected value is compared exactly, so the comparison must return -1, 0 or 1, not
// just a value with the right sign.
TEST(FileNameOrderingTest, Cases) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // With a counter and a total, the total decides first: "disk 2 of 5" sorts before "disk 1 of
    // 6" because 5 < 6. With equal totals the counter decides, as in "pic 3/10" after "pic 2/10".
    // A short leading number yields to the text after it, so "01 - b.mp3" follows "02 - a.mp3".
    const Case cases[] = {
        {"file9.rar", "file10.rar", -1},
        {"file10", "file11", -1},
        {"disk 2 of 5", "disk 1 of 6", -1},
        {"disk 2 OF 5", "disk 1 Of 6", -1},
        {"pic 3/10", "pic 2/10", 1},
        {"pic 3|10", "pic 2|10", 1},
        {"2of4.bin", "3of4.bin", -1},
        {"01 - b.mp3", "02 - a.mp3", 1},
        {"1234567 x", "1234568 x", -1},
        {"File1", "file1", -1},
        {"same name", "same name", 0},
        {"file", "file1", -1},
        {"file1", "file", 1},
        {"", "", 0},
        {"", "a", -1},
        // Numbers beyond 32 bits still order by value.
        {"part99999999999.rar", "part100000000000.rar", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareFileNames(std::string_view(c.a), std::string_view(c.b)), c.expected)
            << c.a << " / " << c.b;
        EXPECT_EQ(compareFileNames(std::string_view(c.b), std::string_view(c.a)), -c.expected)
            << c.b << " / " << c.a;
    }
}

TEST(FileNameOrderingTest, CounterAtTheEndOfANameNeverReadsPastIt) {
    // Exact-size buffers: ASan reports any read beyond them.
    const char* names[] = {"a 1/", "a 2/", "a 1|", "a 1of", "a 1 of ", "a 1 of", "1/", "1of", "9 of "};
    for (const char* x : names) {
        for (const char* y : names) {
            std::u16string ux(x, x + std::char_traits<char>::length(x));
            std::u16string uy(y, y + std::char_traits<char>::length(y));
            // A u16string keeps a terminator after its last character, which would hide a read one
            // past the end. The array holds exactly size() units and no terminator.
            auto bx = std::make_unique<char16_t[]>(ux.size());
            auto by = std::make_unique<char16_t[]>(uy.size());
            std::copy(ux.begin(), ux.end(), bx.get());
            std::copy(uy.begin(), uy.end(), by.get());
            const int r = compareFileNames(std::u16string_view(bx.get(), ux.size()),
                                           std::u16string_view(by.get(), uy.size()));
            // The order of these cut-off counters is left open; only the result range and the
            // equality of identical names are fixed.
            EXPECT_TRUE(r >= -1 && r <= 1);
            if (std::string_view(x) == y) {
                EXPECT_EQ(r, 0) << x;
            }
        }
    }
}

// Comparison runs from the last character back. When one name is used up first, the longer one
// sorts after it, as "xpart1.rar" does after "part1.rar".
TEST(FileNameOrderingTest, TailCompare) {
    EXPECT_EQ(tailCompareFileNames(std::string_view("a.part1.rar"), std::string_view("b.part1.rar")), -1);
    EXPECT_EQ(tailCompareFileNames(std::string_view("xpart1.rar"), std::string_view("part1.rar")), 1);
    EXPECT_EQ(tailCompareFileNames(std::string_view("part1.rar"), std::string_view("xpart1.rar")), -1);
    EXPECT_EQ(tailCompareFileNames(std::string_view("same"), std::string_view("same")), 0);
}

TEST(FileNameOrderingTest, NonAsciiNamesUseCodeUnits) {
    // é (U+00E9) sorts after z; UTF-8 and Latin-1 spellings are the same name.
    EXPECT_EQ(compareFileNames(std::string_view("\xc3\xa9t\xc3\xa9"), std::string_view("zeta")), 1);
    // The bytes E9 74 E9 are not valid UTF-8, so they have to be read as Latin-1 to match.
    EXPECT_EQ(compareFileNames(std::string_view("\xe9t\xe9"), std::string_view("\xc3\xa9t\xc3\xa9")), 0);
}

} // namespace
