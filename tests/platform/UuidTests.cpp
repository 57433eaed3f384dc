// SPDX-License-Identifier: MIT
#include "Uuid.h"

#include <gtest/gtest.h>

#include <set>

using platform::Uuid;

namespace {

// Checks the text form of generated UUIDs and the parser that reads it back, which takes either
// case but prints upper case.
TEST(Uuid, UpperCaseVersion4Text) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string s = Uuid::createString();
        ASSERT_EQ(s.size(), 36u);
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(s[k], '-');
            else
                ASSERT_TRUE((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'A' && s[k] <= 'F')) << s;
        }
        EXPECT_EQ(s[14], '4');
        // Index 19 opens the fourth group, whose top two bits are the variant 10, so only 8, 9, A
        // and B can stand there.
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParsesEitherCaseAndRejectsMalformedText) {
    auto u = Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->string(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(Uuid::fromString(u->string()), u);
    // In turn: empty, one digit short, a 0 in place of the first hyphen, a g among the hex digits,
    // one digit too long.
    for (const char* bad : {"", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", "0a1b2c3d04e5f-4a6b-8c7d-9e0f1a2b3c4d",
                            "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d0"})
        EXPECT_FALSE(Uuid::fromString(bad).has_value()) << bad;
}

} // namespace
