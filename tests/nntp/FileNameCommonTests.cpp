// SPDX-License-Identifier: MIT
#include "FileNameCommon.h"

#include <gtest/gtest.h>

namespace {

// Checks the helpers that find what two file names share, cut that shared part off a name, and
// count letters and digits. The first two tests run tables of name pairs and print the pair on a
// mismatch. A "~" in a pattern stands for a number that differs between the names, and the
// deleting tests feed such patterns back in.
TEST(FileNameCommon, CommonPrefix) {
    const struct {
        std::string a, b, expected;
    } cases[] = {
        {"Holiday 2010 - Beach 001.jpg", "Holiday 2010 - Beach 002.jpg", "Holiday 2010 - Beach "},
        {"album (01 of 12) track.mp3", "album (02 of 12) other.mp3", "album (~ of 12) "},
        {"[01/10] name", "[02/10] name", "[~/10] name"},
        {"my.movie.part01.rar", "my.movie.part02.rar", "my.movie.part"},
        {"abc", "abcd", ""},
        {"same.name", "same.name", "same.name"},
        {"x", "y", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nbnntp::commonFilePrefix(c.a, c.b), c.expected) << c.a << " | " << c.b;
}

TEST(FileNameCommon, CommonSuffix) {
    const struct {
        std::string a, b, expected;
    } cases[] = {
        {"x-foo.jpg", "yz-foo.jpg", "-foo.jpg"},
        {"foo.jpg", "xfoo.jpg", ""},
        {"abc", "xyz", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nbnntp::commonFileSuffix(c.a, c.b), c.expected) << c.a << " | " << c.b;
}

TEST(FileNameCommon, DeletingMatchedParts) {
    const struct {
        // The last row expects the name back whole even though it starts with the prefix.
        std::string name, prefix, expected;
    } prefixes[] = {
        {"Holiday 2010 - Beach 001.jpg", "Holiday 2010 - Beach", "001.jpg"},
        {"album (01 of 12) track.mp3", "album (~ of 12)", "track.mp3"},
        {"my.movie.part01.rar", "my.movie.", "my.movie.part01.rar"},
    };
    for (const auto& c : prefixes)
        EXPECT_EQ(nbnntp::deletingFilePrefix(c.name, c.prefix), c.expected) << c.name;
    EXPECT_EQ(nbnntp::deletingFileSuffix("x-foo.jpg", "-foo.jpg"), "x");
    // The "~" has to cover "12.5", dot included.
    EXPECT_EQ(nbnntp::deletingFileSuffix("disc 12.5.mp3", " ~.mp3"), "disc");
    // 7 letters, 4 digits and 5 letters make 16; spaces and the dash don't count.
    EXPECT_EQ(nbnntp::numberOfAlphanumerics("Holiday 2010 - Beach"), 16);
    EXPECT_EQ(nbnntp::numberOfAlphanumerics("my.movie."), 7);
    // Five bytes of UTF-8 but three characters, so bytes must not be counted.
    EXPECT_EQ(nbnntp::numberOfAlphanumerics("\xC3\xA9t\xC3\xA9"), 3);
}

} // namespace
