// SPDX-License-Identifier: MIT
#include "DataEncoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(DataEncoding, Base64LinesAndPadding) {
    // Each encoded line ends in a newline and one more closes the whole output, so empty input
    // gives just that last one.
    EXPECT_EQ(util::dataByBase64EncodingData(""), "\n");
    EXPECT_EQ(util::dataByBase64EncodingData("Man"), "TWFu\n\n");
    EXPECT_EQ(util::dataByBase64EncodingData("M"), "TQ==\n\n");
    EXPECT_EQ(util::dataByBase64EncodingData("Ma"), "TWE=\n\n");

    std::string bytes54(54, '\0');
    for (size_t i = 0; i < bytes54.size(); ++i)
        bytes54[i] = static_cast<char>(i * 7);
    std::string out54 = util::dataByBase64EncodingData(bytes54);
    // 54 bytes are 18 groups of three, or 72 characters: exactly one full line. With the two
    // newlines that makes 74, and no empty line is added for the exact fit.
    ASSERT_EQ(out54.size(), 74u);
    EXPECT_EQ(out54.substr(72), "\n\n");
    EXPECT_EQ(out54.find('\n'), 72u);

    std::string out55 = util::dataByBase64EncodingData(bytes54 + "x");
    // The 55th byte starts a second line: 72 characters, a newline, four characters with padding,
    // then the two closing newlines.
    ASSERT_EQ(out55.size(), 72u + 1 + 4 + 2);
    EXPECT_EQ(out55.substr(0, 72), out54.substr(0, 72));
    EXPECT_EQ(out55.substr(73), "eA==\n\n");

    std::string bytes108 = bytes54 + bytes54;
    std::string out108 = util::dataByBase64EncodingData(bytes108);
    // Two full lines of 72 + 1 and the closing newline, 147 in all.
    EXPECT_EQ(out108.size(), 2u * 73 + 1);
}

TEST(DataEncoding, Base64MatchesTheBase64Tool) {
    if (!haveProgram("base64"))
        GTEST_SKIP() << "base64 not installed";
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>((i * 131) ^ (i >> 3)));
    writeFile(dir.path() / "in", bytes);
    // The tool wraps at the same width but ends with a single newline, hence the one added in the
    // comparison.
    auto expected = runCommand("base64 -w 72 " + (dir.path() / "in").string());
    ASSERT_TRUE(expected);
    EXPECT_EQ(util::dataByBase64EncodingData(bytes), *expected + "\n");
}

TEST(DataEncoding, GzipRoundTripsWithTheGzipTool) {
    if (!haveProgram("gzip"))
        GTEST_SKIP() << "gzip not installed";
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "Line " + std::to_string(i * 7919 % 1000) + " of a cached article\r\n";
    auto compressed = util::gzipDeflate(text);
    ASSERT_TRUE(compressed);
    // A gzip header takes at least 10 bytes and starts with 1f 8b.
    ASSERT_GE(compressed->size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x8b);
    writeFile(dir.path() / "ours.gz", *compressed);
    EXPECT_EQ(runCommand("gzip -dc " + (dir.path() / "ours.gz").string()), text);

    writeFile(dir.path() / "theirs", text);
    // The other direction: gzip replaces the file with theirs.gz, which our inflater must read.
    ASSERT_TRUE(runCommand("gzip -9 " + (dir.path() / "theirs").string()));
    EXPECT_EQ(util::gzipInflate(readFile(dir.path() / "theirs.gz")), text);
}

TEST(DataEncoding, GzipEdgesAndDamage) {
    // Empty input gives empty output both ways, not a gzip stream with no content.
    EXPECT_EQ(util::gzipDeflate(""), "");
    EXPECT_EQ(util::gzipInflate(""), "");

    std::string text(100000, 'a');
    for (size_t i = 0; i < text.size(); i += 97)
        text[i] = static_cast<char>('a' + i % 26);
    auto compressed = util::gzipDeflate(text);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(util::gzipInflate(*compressed), text); // output far larger than 1.5x input

    // The cuts fall inside the 8-byte trailer of checksum and length, right before it, in the
    // middle of the data and inside the header. Each must be refused rather than return partial
    // text.
    for (size_t cut : {compressed->size() - 1, compressed->size() - 8, compressed->size() / 2, size_t{5}})
        EXPECT_EQ(util::gzipInflate(compressed->substr(0, cut)), std::nullopt) << cut;

    std::string damaged = *compressed;
    // Flips four bits of one byte in the compressed data.
    damaged[damaged.size() / 2] ^= 0x55;
    EXPECT_EQ(util::gzipInflate(damaged), std::nullopt);
    EXPECT_EQ(util::gzipInflate("not compressed at all"), std::nullopt);

    // A zlib stream (not gzip) reads too: "hello" compressed with zlib defaults.
    const std::string zlibHello = fromHex("789ccb48cdc9c90700062c0215");
    EXPECT_EQ(util::gzipInflate(zlibHello), "hello");
}

TEST(DataEncoding, Digests) {
    // The input is already a digest: its 16 raw bytes are only written as lowercase hex, and other
    // lengths are refused.
    EXPECT_EQ(util::zcMD5String(fromHex("d41d8cd98f00b204e9800998ecf8427e")),
              "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(util::zcMD5String(std::string(15, 'x')), std::nullopt);
    EXPECT_EQ(util::zcMD5String(std::string(17, 'x')), std::nullopt);
    // The hash is returned as raw bytes, so it is turned into hex for comparison.
    EXPECT_EQ(toHex(util::zcSHA1Hash("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(toHex(util::zcSHA1Hash("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // RFC 2202 test case 2.
    EXPECT_EQ(toHex(util::zcHMACSHA1WithKey("what do ya want for nothing?", "Jefe")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}
