// SPDX-License-Identifier: MIT
#include "PAR2MD5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

PAR2MD5::Hash digestOf(const std::string& text) {
    return PAR2MD5::compute(text.data(), text.size());
}

// A copy taken part way continues from that point on its own: the copy and
// the original, fed different tails, each give the digest of their whole text.
TEST(PAR2MD5Test, CopyContinuesFromThePointItWasTaken) {
    const std::string head(70000, 'h'); // longer than one MD5 block, not a multiple of one
    for (const size_t cut : {size_t{0}, size_t{63}, size_t{64}, head.size()}) {
        SCOPED_TRACE(cut);
        PAR2MD5 original;
        original.update(head.data(), cut);
        PAR2MD5 copy(original);
        const std::string mine = head.substr(cut) + "original tail";
        const std::string theirs = "copy tail";
        original.update(mine.data(), mine.size());
        copy.update(theirs.data(), theirs.size());
        EXPECT_EQ(copy.finish(), digestOf(head.substr(0, cut) + theirs));
        EXPECT_EQ(original.finish(), digestOf(head + "original tail"));
    }
    EXPECT_EQ(digestOf(""), (PAR2MD5::Hash{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09,
                                           0x98, 0xec, 0xf8, 0x42, 0x7e}));
}

} // namespace
