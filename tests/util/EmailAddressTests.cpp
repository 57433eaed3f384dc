// SPDX-License-Identifier: MIT
#include "EmailAddress.h"
#include "Scanners.h"

#include <gtest/gtest.h>

TEST(EmailAddress, SplitsFromValues) {
    // The address is lowercased, beyond ASCII too (the bytes c3 89 become c3 a9), while the name
    // keeps its case. Text without an @ has its first word taken as the address and gives no name.
    struct Case {
        const char* from;
        const char* name;
        const char* address;
    } cases[] = {
        {"John Smith <John.Smith@Example.COM>", "John Smith", "john.smith@example.com"},
        {"John Smith<John.Smith@Example.COM>", "John Smith", "john.smith@example.com"},
        {"\"John Smith\" <John.Smith@Example.COM>", "John Smith", "john.smith@example.com"},
        {"John.Smith@Example.COM (John Smith)", "John Smith", "john.smith@example.com"},
        {"<John.Smith@Example.COM>", "", "john.smith@example.com"},
        {"John.Smith@Example.COM", "", "john.smith@example.com"},
        {"John Smith", "", "john"},
        {"'Jane' <\"J@X.ORG\">", "Jane", "j@x.org"},
        {"", "", ""},
        {"  ", "", ""},
        {"\xc3\x89lise <\xc3\x89@X.ORG>", "\xc3\x89lise", "\xc3\xa9@x.org"},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that both outputs are overwritten, even when the result is
        // empty.
        std::string name = "stale", address = "stale";
        util::extractNameAndAddress(c.from, name, address);
        EXPECT_EQ(name, c.name) << c.from;
        EXPECT_EQ(address, c.address) << c.from;
    }
    // Falls back to the address when there is no name, where extractNameAndAddress gives an empty
    // one.
    EXPECT_EQ(util::extractName("a@b.org"), "a@b.org");
    EXPECT_EQ(util::extractAddress("Jo <a@b.org>"), "a@b.org");
    EXPECT_EQ(util::extractName("Jo <a@b.org>"), "Jo");
}

TEST(EmailAddress, TrimsQuotes) {
    // Nested quotes of both kinds come off the ends in either order, but a quote inside the text
    // stays.
    EXPECT_EQ(util::stringByTrimmingQuotes("\"'x'\""), "x");
    EXPECT_EQ(util::stringByTrimmingQuotes("'\"x\"'"), "x");
    EXPECT_EQ(util::stringByTrimmingQuotes("\"\""), "");
    EXPECT_EQ(util::stringByTrimmingQuotes("a\"b"), "a\"b");
}

TEST(EmailAddress, Plausibility) {
    // The valid entries have one @ with text before it and a dot after it that is neither first
    // nor last in the domain. A colon is refused.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"a@b.org", true}, {"a@bo", false},         {"a@b.", false},      {"a@.b", false},  {"a@b", false},
        {"@b.org", false}, {"news:x@b.org", false}, {"a@b@c.org", false}, {"plain", false}, {"a@b.o", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::isValidEmailAddress(c.text), c.valid) << c.text;
}

TEST(EmailAddress, MailLinks) {
    // "(john@example.com)." at offset 10 of a larger text.
    util::TextRange range{10, 19};
    auto url = util::urlEmailAddressUsingRange("(john@example.com).", range);
    EXPECT_EQ(url, "mailto:john@example.com");
    EXPECT_EQ(range.location, 11u);
    EXPECT_EQ(range.length, 16u);

    util::TextRange r2{0, 21};
    // An existing mailto: prefix is not doubled.
    EXPECT_EQ(util::urlEmailAddressUsingRange("<mailto:a@example.org>", r2), "mailto:a@example.org");
    util::TextRange r3{0, 5};
    EXPECT_EQ(util::urlEmailAddressUsingRange("hello", r3), std::nullopt);
    EXPECT_EQ(r3.location, 0u);
    util::TextRange r4{0, 9};
    EXPECT_EQ(util::urlEmailAddressUsingRange("a@b.org!?", r4), "mailto:a@b.org");
    // The trailing "!?" is left out, so 9 becomes 7.
    EXPECT_EQ(r4.length, 7u);
}

TEST(Scanners, Decimal) {
    const char* text = "-42x";
    const char* cursor = text;
    EXPECT_EQ(util::scanInt(cursor), -42);
    // The cursor stops at the first character that is not part of the number.
    EXPECT_EQ(cursor, text + 3);
    const char* abc = "abc";
    cursor = abc;
    EXPECT_EQ(util::scanInt(cursor), 0);
    // With no digits the result is 0 and the cursor stays put, so callers can tell this from a
    // real zero.
    EXPECT_EQ(cursor, abc);
    const char* sign = "+ 5";
    cursor = sign;
    EXPECT_EQ(util::scanInt(cursor), 0);
    // A sign is consumed even when no digit follows it.
    EXPECT_EQ(cursor, sign + 1);
    // Wraps at 32 bits instead of overflowing.
    cursor = "4294967297";
    // 4294967297 is 2^32 + 1, which leaves 1.
    EXPECT_EQ(util::scanInt(cursor), 1);
    cursor = "2147483648";
    EXPECT_EQ(util::scanInt(cursor), INT32_MIN);
    cursor = "-2147483648";
    EXPECT_EQ(util::scanInt(cursor), INT32_MIN);
    cursor = "9223372036854775807 ";
    EXPECT_EQ(util::scanInt64(cursor), INT64_MAX);
    cursor = "18446744073709551617";
    // Likewise 2^64 + 1 in 64 bits.
    EXPECT_EQ(util::scanInt64(cursor), 1);
    const char16_t* wide = u"123\u0661";
    EXPECT_EQ(util::wscanInt(wide), 123);
    // An Arabic-Indic digit ends the number; only ASCII digits count.
    EXPECT_EQ(*wide, u'\u0661');
}

TEST(Scanners, HexMonthAndFields) {
    for (const char* text : {"1F;", "1f;"}) {
        const char* cursor = text;
        EXPECT_EQ(util::scanHexInt(cursor), 31u);
        EXPECT_EQ(*cursor, ';');
    }
    const char* big = "1FFFFFFFF";
    // Nine digits need 33 bits, but the result stays within 32.
    EXPECT_EQ(util::scanHexInt(big), 0xFFFFFFFFu);

    // Matching is case-sensitive, so "jun" gives -1, yet not every letter is checked: "Mxx" passes
    // as May. The cursor moves three characters either way.
    struct Case {
        const char* text;
        int month;
    } months[] = {{"Jan", 1}, {"Feb", 2}, {"Mar", 3},  {"Apr", 4},  {"May", 5},  {"Jun", 6},  {"Jul", 7},
                  {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}, {"jun", -1}, {"Mxx", 5}};
    for (const auto& c : months) {
        const char* cursor = c.text;
        EXPECT_EQ(util::scanMonth(cursor), c.month) << c.text;
        EXPECT_EQ(cursor, c.text + 3);
    }
    const char* shortText = "J";
    const char* cursor = shortText;
    EXPECT_EQ(util::scanMonth(cursor), 7);
    // A short name moves the cursor only to the terminator, never past it.
    EXPECT_EQ(cursor, shortText + 1);

    // Must be a writable array, because each field is returned as a terminated string within the
    // line. The cursor is left where the tab was, and the caller's increment steps over it, so two
    // tabs in a row give an empty field.
    char line[] = "123\tSubject\t\tlast";
    char* field = line;
    EXPECT_STREQ(util::scanString(field), "123");
    ++field;
    EXPECT_STREQ(util::scanString(field), "Subject");
    ++field;
    EXPECT_STREQ(util::scanString(field), "");
    ++field;
    EXPECT_STREQ(util::scanString(field), "last");
    // After the last field the cursor rests on the line's own terminator and must not be advanced
    // again.
    EXPECT_EQ(*field, '\0');
}
