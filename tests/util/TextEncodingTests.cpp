// SPDX-License-Identifier: MIT
#include "TextEncoding.h"

#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace testsupport;

// Checks the decoding and encoding of mail header lines, quoted-printable text and charset
// conversions. Expected values come from hex fixture files, from tables written out here, and in
// one test from python3 reading back the encoded words. Texts are UTF-8 throughout, and nullopt
// stands for text that could not be converted. The log sink is the one piece of global state
// touched, and the test that replaces it also resets it.
TEST(TextEncoding, HeaderLinesAgreeWithPythonEmailHeader) {
    auto cases = readHexCases("rfc2047_cases.tsv");
    // A missing fixture file reads as no rows, and the loop would then pass without checking
    // anything.
    ASSERT_GT(cases.size(), 15u);
    for (const auto& c : cases)
        EXPECT_EQ(util::decodeHeaderLine(c.input), c.expected) << c.input;
}

TEST(TextEncoding, HeaderLineRules) {
    struct Case {
        // In the second row the last charset is UTF-8, and the lone byte E9 between the words is
        // not valid in it, so the whole line fails. With "=3d" the d counts as 0, which makes
        // 0x30, the character "0".
        std::string raw;
        std::optional<std::string> expected;
    } cases[] = {
        // The last word's charset decodes the plain text around it as well.
        {"caf\xc3\xa9 =?utf-8?q?x?= na\xc3\xafve", "caf\xc3\xa9 x na\xc3\xafve"},
        {"=?iso-8859-1?q?a?= \xe9 =?utf-8?q?b?=", std::nullopt},
        // "=?" that opens no complete word: earlier bytes only with a charset.
        {"abc =?utf-8", std::nullopt},
        {"=?utf-8?q?a?= b =?utf-8", "a b "},
        {"=?utf-8?x", ""},
        // Lower-case hex digits count as 0; =00 yields nothing.
        {"=?iso-8859-1?q?=3d=00z?=", "0z"},
        // A word that runs to the end of the input keeps what it decoded.
        {"=?utf-8?q?abc", "abc"},
        {"=?utf-8?b?YWJj", "abc"},
        // A question mark inside Q text that does not end the word is data.
        {"=?utf-8?q?a?b?=", "a?b"},
        {"x=?us-ascii?q?"
         "?=",
         "x"},
        // Whitespace after a word is kept when no word follows it.
        {"=?utf-8?q?a?=  \t", "a  \t"},
        {"=?utf-8*en?q?a?=", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::decodeHeaderLine(c.raw), c.expected) << c.raw;
}

TEST(TextEncoding, QuotedPrintableAgreesWithPythonQuopri) {
    auto cases = readHexCases("quoted_printable_cases.tsv");
    ASSERT_GT(cases.size(), 10u);
    for (const auto& c : cases) {
        std::string decoded = util::dataWithQuotedPrintableString(c.input, false, false);
        // Latin-1 maps each byte to one character, so any decoded bytes can be compared with the
        // UTF-8 text of the fixture.
        EXPECT_EQ(decodeString(decoded, ISOLatin1StringEncoding), c.expected) << c.input;
    }
}

TEST(TextEncoding, QuotedPrintableFlowedLines) {
    struct Case {
        std::string line;
        // A line normally gains a line feed. When flowed is set, a trailing space joins it to the
        // next line instead, and delSp drops that space as well. The test is made on decoded text,
        // so "=20" counts as a space. A bare "=" at the end also joins, but "=3D" is data and
        // keeps the line feed.
        bool flowed, delSp;
        std::string expected;
    } cases[] = {
        {"", false, false, "\n"},           {"", true, true, "\n"},
        {"text ", true, true, "text"},      {"text ", true, false, "text "},
        {"text ", false, false, "text \n"}, {"text=20", true, true, "text"},
        {"text=", true, false, "text"},     {"text=3D", true, true, "text=\n"},
        {"text", true, true, "text\n"},     {"=3d", false, false, "0\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::dataWithQuotedPrintableString(c.line, c.flowed, c.delSp), c.expected) << c.line;
}

TEST(TextEncoding, EncodeHeaderLineChoosesTheShorterForm) {
    // Pure ASCII passes through untouched, even when it contains "=?".
    EXPECT_EQ(util::encodeHeaderLine("Plain =?subject?=", 0), "Plain =?subject?=");
    // Base64 needs 4 characters here against 6 for "=C3=A9". In the next case Q wins, with 6 for
    // "caf=E9" against 8.
    EXPECT_EQ(util::encodeHeaderLine("\xc3\xa9", 0), "=?utf-8?B?w6k=?=");
    EXPECT_EQ(util::encodeHeaderLine("caf\xc3\xa9", ISOLatin1StringEncoding), "=?iso-8859-1?Q?caf=E9?=");
    EXPECT_EQ(util::encodeHeaderLine("a b\xc3\xa9", ISOLatin1StringEncoding), "=?iso-8859-1?Q?a_b=E9?=");
    // A character the charset lacks is replaced by "?", which has to be written as =3F inside a
    // word.
    EXPECT_EQ(util::encodeHeaderLine("\xe2\x98\x83", ISOLatin1StringEncoding), "=?iso-8859-1?Q?=3F?=");
    // A line break never reaches the header line as such.
    EXPECT_EQ(util::encodeHeaderLine("Hi\r\nBcc: x@y.z", 0), "=?utf-8?Q?Hi=0D=0ABcc:_x@y.z?=");
    std::string longSubject;
    for (int i = 0; i < 40; ++i)
        longSubject += "Gr\xc3\xbc\xc3\x9f"
                       "e ";
    // The 320 bytes of text stay in one word: searching from offset 2, the first "?=" found is the
    // one that closes it.
    std::string encoded = util::encodeHeaderLine(longSubject, UTF8StringEncoding);
    EXPECT_EQ(encoded.rfind("=?", 0), 0u);
    EXPECT_EQ(encoded.find("?=", 2), encoded.size() - 2); // one single word
    EXPECT_EQ(encoded.c_str()[encoded.size()], '\0');
}

TEST(TextEncoding, EncodedWordsReadBackWithPython) {
    if (!haveProgram("python3"))
        GTEST_SKIP() << "python3 not installed";
    const std::pair<std::string, StringEncoding> texts[] = {
        {"caf\xc3\xa9", ISOLatin1StringEncoding},
        {"\xc3\xa9", 0},
        {"Gr\xc3\xbc\xc3\x9f"
         "e aus M\xc3\xbcnchen = ok? _yes_",
         ISOLatin1StringEncoding},
        {"\xe2\x82\xac 100 price", WindowsCP1252StringEncoding},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 world", KOI8RStringEncoding},
        {"\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf", ISO2022JPStringEncoding},
        {"tab\there \xf0\x9f\x98\x80", UTF8StringEncoding},
    };
    TempDir dir;
    std::string input;
    // Hex keeps one word to a line whatever bytes it holds, and the results are matched to the
    // texts by line order alone.
    for (const auto& [text, encoding] : texts)
        input += toHex(util::encodeHeaderLine(text, encoding)) + "\n";
    writeFile(dir.path() / "words.txt", input);
    writeFile(dir.path() / "read.py",
              "import sys\nfrom email.header import decode_header, make_header\n"
              "for line in open(sys.argv[1]):\n"
              "    word = bytes.fromhex(line.strip()).decode('ascii')\n"
              "    print(str(make_header(decode_header(word))).encode('utf-8').hex())\n");
    auto output = runCommand("python3 " + (dir.path() / "read.py").string() + " " +
                             (dir.path() / "words.txt").string());
    ASSERT_TRUE(output.has_value());
    std::istringstream lines(*output);
    for (const auto& [text, encoding] : texts) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // The script prints the decoded text as UTF-8 in hex, so it must equal the original
        // whatever charset the word used.
        EXPECT_EQ(fromHex(line), text) << util::encodeHeaderLine(text, encoding);
    }
}

TEST(TextEncoding, LatinOneStorageRoundTrips) {
    // "café" in UTF-8, stored as two Latin-1 characters for its two bytes.
    const std::string stored = "caf\xc3\x83\xc2\xa9";
    // Decoding turns each character back into one byte, C3 and A9 here, and then reads those bytes
    // in the given encoding.
    EXPECT_EQ(util::decodeWithEncoding(stored, UTF8StringEncoding), "caf\xc3\xa9");
    EXPECT_EQ(util::encodeWithEncoding("caf\xc3\xa9", UTF8StringEncoding), stored);
    // Outside Latin-1: the text itself.
    EXPECT_EQ(util::decodeWithEncoding("\xe2\x82\xac", UTF8StringEncoding), "\xe2\x82\xac");
    // Bytes invalid in the encoding and not ASCII: nothing.
    EXPECT_EQ(util::decodeWithEncoding("\xc3\xa9", UTF8StringEncoding), std::nullopt);
    // The same byte E9 is é when read as Latin-1.
    EXPECT_EQ(util::decodeWithEncoding("\xc3\xa9", ISOLatin1StringEncoding), "\xc3\xa9");

    std::vector<std::string> lines;
    setLogSink([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(util::encodeWithEncoding("\xe2\x98\x83", ISOLatin1StringEncoding), "\xe2\x98\x83");
    // The sink refers to the local vector, so it is reset before the ASSERT below, which leaves
    // the test when it fails.
    setLogSink({});
    ASSERT_EQ(lines.size(), 1u);
    // The message names the encoding by its numeric value.
    EXPECT_EQ(lines[0], "Couldn't convert \xe2\x98\x83 to encoding 5!");
}

TEST(TextEncoding, ConversionFallbacks) {
    EXPECT_EQ(util::zcStringWithEncoding(std::string_view("abc"), UTF8StringEncoding), "abc");
    // One invalid byte fails the whole conversion; the valid "ab" is not returned on its own.
    EXPECT_EQ(util::zcStringWithEncoding(std::string_view("ab\xff"), UTF8StringEncoding), std::nullopt);
    EXPECT_EQ(util::zcStringWithEncoding(std::string_view("ab\xe9"), ISOLatin1StringEncoding), "ab\xc3\xa9");
    EXPECT_EQ(util::stringWithBytes("ab\xff", 3, UTF8StringEncoding), std::nullopt);
    EXPECT_EQ(util::stringWithData("ok", ASCIIStringEncoding), "ok");
    // A null pointer with length 0 is an empty string, not a failure.
    EXPECT_EQ(util::stringWithBytes(nullptr, 0, ASCIIStringEncoding), "");
    EXPECT_EQ(util::base64(0), 'A');
    EXPECT_EQ(util::base64(26), 'a');
    EXPECT_EQ(util::base64(52), '0');
    EXPECT_EQ(util::base64(62), '+');
    EXPECT_EQ(util::base64(63), '/');
    // Values past 63 have no base64 digit and give "?" instead of reading beyond the alphabet.
    EXPECT_EQ(util::base64(64), '?');
    EXPECT_EQ(util::base64(127), '?');
}
