// SPDX-License-Identifier: MIT
#include "StringEncoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace platform;

// Checks the table that links stored encoding numbers, charset names and converters, and then the
// conversions themselves. Text inside the program is UTF-8, so decodeString turns foreign bytes
// into UTF-8 and encodeString goes the other way. Both return an empty optional instead of a
// damaged string when the input is invalid or cannot be represented, unless the caller asks for a
// lossy result. The numbers in this first test are saved values, so changing one would give a
// different meaning to data already stored.
TEST(StringEncoding, StoredNumbersAreStable) {
    EXPECT_EQ(ASCIIStringEncoding, 1u);
    EXPECT_EQ(UTF8StringEncoding, 4u);
    EXPECT_EQ(ISOLatin1StringEncoding, 5u);
    EXPECT_EQ(WindowsCP1252StringEncoding, 12u);
    EXPECT_EQ(ISO2022JPStringEncoding, 21u);
    EXPECT_EQ(MacOSRomanStringEncoding, 30u);
}

TEST(StringEncoding, EveryEncodingRoundTripsItsNameAndConverts) {
    // Collects the names to catch duplicates: insert reports false for a repeated one. Two
    // encodings sharing a name could not both be found again from it.
    std::set<std::string> names;
    for (StringEncoding e : availableStringEncodings()) {
        std::string name(ianaCharsetName(e));
        ASSERT_FALSE(name.empty()) << e;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(encodingForIANACharsetName(name), e) << name;
        EXPECT_FALSE(localizedNameOfStringEncoding(e).empty());
        // Every converter opens and carries plain ASCII letters losslessly.
        auto bytes = encodeString("Abc", e);
        // Stops here on failure, because the next line dereferences the optional.
        ASSERT_TRUE(bytes.has_value()) << name;
        // Compares after a round trip and not the raw bytes, since an encoding may store ASCII
        // letters differently, as UTF-16 does.
        EXPECT_EQ(decodeString(*bytes, e), "Abc") << name;
    }
}

TEST(StringEncoding, NamesMapCaseInsensitivelyAndThroughAliases) {
    // Case does not matter, and quotes around a name, as found in message headers, are ignored. A
    // trailing newline is not trimmed: it makes the name invalid, as does an empty one.
    struct Case {
        const char* name;
        StringEncoding expected;
    } cases[] = {
        {"UTF-8", UTF8StringEncoding},
        {"utf8", UTF8StringEncoding},
        {"ISO-8859-1", ISOLatin1StringEncoding},
        {"latin1", ISOLatin1StringEncoding},
        {"US-ASCII", ASCIIStringEncoding},
        {"ascii", ASCIIStringEncoding},
        {"cp1252", WindowsCP1252StringEncoding},
        {"Windows-1252", WindowsCP1252StringEncoding},
        {"ISO-2022-JP", ISO2022JPStringEncoding},
        {"Shift_JIS", ShiftJISStringEncoding},
        {"\"koi8-r\"", KOI8RStringEncoding},
        {"x-unknown-thing", InvalidStringEncoding},
        {"", InvalidStringEncoding},
        {"utf-8\n", InvalidStringEncoding},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodingForIANACharsetName(c.name), c.expected) << c.name;
    // A number without an encoding gives an empty name and not an error.
    EXPECT_EQ(ianaCharsetName(12345), "");
}

TEST(StringEncoding, DecodingIsStrict) {
    EXPECT_EQ(decodeString("caf\xc3\xa9", UTF8StringEncoding), "caf\xc3\xa9");
    // In UTF-8 the byte e9 opens a three-byte sequence, and here the string ends right after it.
    EXPECT_EQ(decodeString("caf\xe9", UTF8StringEncoding), std::nullopt);
    EXPECT_EQ(decodeString("\xc0\xaf", UTF8StringEncoding), std::nullopt);     // overlong "/"
    EXPECT_EQ(decodeString("\xed\xa0\x80", UTF8StringEncoding), std::nullopt); // surrogate
    // The same byte is a complete letter in Latin-1 and comes out as two bytes of UTF-8. The ASCII
    // case below refuses it for being above 7f.
    EXPECT_EQ(decodeString("caf\xe9", ISOLatin1StringEncoding), "caf\xc3\xa9");
    EXPECT_EQ(decodeString("caf\xe9", ASCIIStringEncoding), std::nullopt);
    EXPECT_EQ(decodeString("\x80", WindowsCP1252StringEncoding), "\xe2\x82\xac"); // euro sign
    EXPECT_EQ(decodeString("\x8e", MacOSRomanStringEncoding), "\xc3\xa9");
    EXPECT_EQ(decodeString("\x82\xa0", ShiftJISStringEncoding), "\xe3\x81\x82"); // hiragana a
    // The escape sequences switch to the Japanese character set and back to ASCII. They produce no
    // output of their own.
    EXPECT_EQ(decodeString("\x1b$B$\"\x1b(B", ISO2022JPStringEncoding), "\xe3\x81\x82");
    EXPECT_EQ(decodeString("abc", 999u), std::nullopt);
    // The encoding is unknown, but plain ASCII bytes are accepted anyway. The next check shows the
    // limit: a byte outside ASCII still fails.
    EXPECT_EQ(decodeStringWithASCIIFallback("plain", 999u), "plain");
    EXPECT_EQ(decodeStringWithASCIIFallback("caf\xe9", UTF8StringEncoding), std::nullopt);
}

TEST(StringEncoding, EncodingLosslessAndLossy) {
    EXPECT_EQ(encodeString("caf\xc3\xa9", ISOLatin1StringEncoding), "caf\xe9");
    // Latin-1 has no euro sign. By default that fails the whole string, and with the last argument
    // set to true the character becomes a question mark.
    EXPECT_EQ(encodeString("\xe2\x82\xac", ISOLatin1StringEncoding), std::nullopt);
    EXPECT_EQ(encodeString("\xe2\x82\xac", ISOLatin1StringEncoding, true), "?");
    EXPECT_EQ(encodeString("\xe2\x82\xac", WindowsCP1252StringEncoding), "\x80");
    // The snowman takes three bytes in UTF-8 but gives one question mark, so replacement works by
    // character and not by byte.
    EXPECT_EQ(encodeString("a\xe2\x98\x83z", WindowsCP1252StringEncoding, true), "a?z");
    EXPECT_EQ(encodeString("a\xe2\x98\x83z", ASCIIStringEncoding, true), "a?z");
    EXPECT_EQ(encodeString("\xe3\x81\x82", ISO2022JPStringEncoding), "\x1b$B$\"\x1b(B");
    EXPECT_EQ(encodeString("bad\xff", UTF8StringEncoding), std::nullopt);
    // Lossy mode covers characters that the target lacks. Input that is not valid UTF-8 is refused
    // even then.
    EXPECT_EQ(encodeString("bad\xff", WindowsCP1252StringEncoding, true), std::nullopt);
    EXPECT_TRUE(canBeConvertedToEncoding("\xc3\xa9", MacOSRomanStringEncoding));
    EXPECT_FALSE(canBeConvertedToEncoding("\xe2\x98\x83", MacOSRomanStringEncoding));
    auto utf16 = encodeString("A", UTF16BigEndianStringEncoding);
    ASSERT_TRUE(utf16);
    // The length is given because the first byte is a NUL, which would end a C string at once.
    // Exactly two bytes also means that no byte order mark is written.
    EXPECT_EQ(*utf16, std::string("\0A", 2));
}
