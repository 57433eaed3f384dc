// SPDX-License-Identifier: MIT
#include "Collections.h"
#include "StringHelpers.h"

#include <gtest/gtest.h>

using util::CharacterSet;

// Pins the results of the string and container helpers by comparing literal inputs with exact
// expected outputs, including results for malformed text. The tests share no state and can run in
// any order. Inside a test, though, the in-place helpers work on one string step after step, so
// those calls depend on the order they stand in. Table-driven tests print the input on failure,
// which identifies the row.
TEST(StringHelpers, TrimmingAndRemoving) {
    const auto spaces = CharacterSet::withCharactersInString(" ");
    EXPECT_EQ(util::stringByDeletingPrefixCharacters("  x ", spaces), "x ");
    EXPECT_EQ(util::stringByDeletingPrefixCharacters("   ", spaces), "");
    EXPECT_EQ(util::stringByDeletingPrefixCharacters("", spaces), "");
    EXPECT_EQ(util::stringByDeletingSuffixCharacters("  x ", spaces), "  x");
    EXPECT_EQ(util::stringByDeletingSuffixCharacters("   ", spaces), "");
    // Empty input is where the two directions differ: the suffix variant answers nullopt, the
    // prefix variant an empty string. A string stripped down to nothing gives "" from both.
    EXPECT_EQ(util::stringByDeletingSuffixCharacters("", spaces), std::nullopt);
    // Five bytes but two characters, é and €, so the set has to match whole code points rather
    // than single bytes.
    const auto accents = CharacterSet::withCharactersInString("\xc3\xa9\xe2\x82\xac");
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "a"
    // would become part of \xac.
    EXPECT_EQ(util::stringByDeletingPrefixCharacters("\xc3\xa9\xe2\x82\xac"
                                                     "a\xc3\xa9",
                                                     accents),
              "a\xc3\xa9");
    EXPECT_EQ(util::stringByDeletingSuffixCharacters("a\xc3\xa9\xe2\x82\xac", accents), "a");
    // E2 80 83 is U+2003, an em space, so the whitespace set reaches beyond ASCII. Matches are
    // removed in the middle of the string too, not just at its ends.
    EXPECT_EQ(util::stringByRemovingCharactersInSet("a b\tc\xe2\x80\x83"
                                                    "d",
                                                    CharacterSet::whitespace()),
              "abcd");
    EXPECT_EQ(util::stringByRemovingCharacter("a\xef\xbf\xbc"
                                              "b\xef\xbf\xbc",
                                              U'\uFFFC'),
              "ab");
    // The in-place variants run on one string, each starting from what the previous call left. The
    // inner space survives both trims and goes with removeCharactersInSet.
    std::string s = "\n x y \n";
    util::deletePrefixCharacters(s, CharacterSet::whitespaceAndNewlines());
    EXPECT_EQ(s, "x y \n");
    util::deleteSuffixCharacters(s, CharacterSet::whitespaceAndNewlines());
    EXPECT_EQ(s, "x y");
    util::removeCharactersInSet(s, spaces);
    EXPECT_EQ(s, "xy");
}

TEST(StringHelpers, Uuids) {
    const std::string a = util::uuid();
    // 36 is 32 hex digits plus four hyphens. The digit check below accepts upper case only.
    ASSERT_EQ(a.size(), 36u);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-') << a;
        else
            EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
    EXPECT_NE(a, util::uuid());
}

TEST(StringHelpers, HTMLReferences) {
    // Decoding makes one pass: "&amp;lt;" becomes "&lt;" and stops there. The character that ends
    // a number is consumed even when it is no semicolon, be it a space or the two-byte é. A value
    // keeps 16 bits, so 1F600 gives U+F600 (EF 98 80), and the lone surrogate 55357 gives U+FFFD.
    // An upper-case X is no hex marker: "&#X" vanishes and "41;" stays as text.
    struct Case {
        const char* in;
        const char* out;
    } decoded[] = {
        {"a &amp;lt; b", "a &lt; b"},
        {"&#65;&#x42;C", "ABC"},
        {"&#65 x", "Ax"},
        {"&#X41;", "41;"},
        {"&#x1F600;", "\xef\x98\x80"},
        {"&#0;z", "z"},
        {"&quot;q&quot; &lt;&gt;", "\"q\" <>"},
        {"end &#", "end &#"},
        {"&#233;t&#233;", "\xc3\xa9t\xc3\xa9"},
        {"&#55357;", "\xef\xbf\xbd"},
        {"&#65\xc3\xa9z", "Az"},
        {"no refs", "no refs"},
    };
    for (const auto& c : decoded)
        EXPECT_EQ(util::stringByDecodingHTMLEntities(c.in), c.out) << c.in;

    // Control characters, DEL and non-ASCII become lower-case hex references of at least two
    // digits, as in "&#x09;". Unlike the decoder, the encoder handles code points above FFFF
    // whole.
    Case encoded[] = {
        {"a<b & c", "a&lt;b &amp; c"},     {"\"", "&quot;"}, {"\xc3\xa9", "&#xe9;"},
        {"\xe2\x82\xac", "&#x20ac;"},      {"\t", "&#x09;"}, {"\x7f", "&#x7f;"},
        {"\xf0\x9f\x98\x80", "&#x1f600;"},
    };
    for (const auto& c : encoded)
        EXPECT_EQ(util::stringByEncodingHTMLEntities(c.in), c.out) << c.in;
    std::string in = "<&>";
    // The ampersands that the replacements bring in are not escaped a second time.
    util::encodeHTMLEntities(in);
    EXPECT_EQ(in, "&lt;&amp;&gt;");
}

TEST(StringHelpers, PercentEscapes) {
    EXPECT_EQ(util::stringByEncodingURL("news://host/a b?x=1&y=\xc3\xa9#f"),
              "news://host/a%20b?x=1&y=%C3%A9#f");
    // A percent sign is itself escaped, which lets the round trip at the end of this test restore
    // a text containing one.
    EXPECT_EQ(util::stringByEncodingURL("100%\"<>"), "100%25%22%3C%3E");
    EXPECT_EQ(util::stringByDecodingURL("a%20b%C3%A9%2f"), "a b\xc3\xa9/");
    // Malformed escapes, here non-hex digits and one cut off by the end of the string, stay as
    // they are.
    EXPECT_EQ(util::stringByDecodingURL("%zz%4"), "%zz%4");
    // E9 alone is not valid UTF-8, so the whole result is nullopt rather than a partly decoded
    // string.
    EXPECT_EQ(util::stringByDecodingURL("%E9"), std::nullopt);
    const std::string round = "x y/\xe2\x82\xac%";
    EXPECT_EQ(util::stringByDecodingURL(util::stringByEncodingURL(round)), round);
}

TEST(StringHelpers, FileNameComponents) {
    struct Case {
        // A std::string rather than a C string, because one row holds a NUL byte and needs its
        // explicit length of 5.
        std::string in;
        std::string out;
    } cases[] = {
        {"alt.binaries/pictures", "alt.binaries:pictures"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"../x", "..:x"},
        {std::string("a\0b\n\x7f", 5), "a_b__"},
        {"...", "..."},
    };
    // The names "", "." and ".." get a leading underscore. "../x" needs none, since turning its
    // slash into a colon already makes it an ordinary name.
    for (const auto& c : cases)
        EXPECT_EQ(util::stringByEscapingFileString(c.in), c.out) << c.in;
    EXPECT_EQ(util::stringByUnescapingFileString("alt.binaries:pictures"), "alt.binaries/pictures");

    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "\xc3\xa9";
    // 400 bytes of é plus 11 of suffix exceed the 240-byte limit. The cut is made in front of the
    // last extension, so ".rar" survives and ".part01" goes.
    const std::string shortened = util::stringByEscapingFileString(longName + ".part01.rar");
    EXPECT_LE(shortened.size(), 240u);
    EXPECT_TRUE(shortened.ends_with("\xc3\xa9.rar"));
    const std::string noExtension = util::stringByEscapingFileString(longName);
    EXPECT_LE(noExtension.size(), 240u);
    // With two-byte characters throughout, an odd size would mean that one was cut in half.
    EXPECT_EQ(noExtension.size() % 2, 0u); // never splits a character
}

TEST(StringHelpers, Rot13) {
    std::string text = "Hello, World! zZ";
    util::scrambleWithRot13InRange(text, 0, text.size());
    EXPECT_EQ(text, "Uryyb, Jbeyq! mM");
    // The second argument is a start and the third a length, which is clamped to the end of the
    // text. Rotating the tail again restores "World! zZ", since ROT13 is its own inverse.
    util::scrambleWithRot13InRange(text, 7, 1000);
    EXPECT_EQ(text, "Uryyb, World! zZ");
    util::scrambleWithRot13InRange(text, text.size(), 3);
    util::scrambleWithRot13InRange(text, util::NotFound, 3);
    // NotFound as a start changes nothing, but as a length it means up to the end, so start plus
    // length must not wrap around.
    util::scrambleWithRot13InRange(text, 2, util::NotFound);
    EXPECT_EQ(text, "Urllo, Jbeyq! mM");
}

TEST(Collections, IndexSetsCopyOnlyOnChange) {
    auto set = std::make_shared<const util::IndexSet>(util::IndexSet{1, 5, 9});
    // Comparing shared pointers compares identity: a change that has no effect hands back the same
    // set, not an equal copy.
    EXPECT_EQ(util::indexSetByAddingIndex(set, 5), set);
    auto added = util::indexSetByAddingIndex(set, 6);
    EXPECT_NE(added, set);
    EXPECT_EQ(*added, (util::IndexSet{1, 5, 6, 9}));
    EXPECT_EQ(set->size(), 3u);
    EXPECT_EQ(util::indexSetByRemovingIndex(set, 4), set);
    EXPECT_EQ(*util::indexSetByRemovingIndex(set, 5), (util::IndexSet{1, 9}));
    EXPECT_EQ(util::countOfIndexesInRange(*added, 5, 2), 2u);
    EXPECT_EQ(util::countOfIndexesInRange(*added, 5, 0), 0u);
    // 2 + UINT64_MAX wraps to 1 in 64 bits, yet 5, 6 and 9 must still be counted.
    EXPECT_EQ(util::countOfIndexesInRange(*added, 2, UINT64_MAX), 3u);
    EXPECT_EQ(util::countOfIndexesInRange(*added, 0, 1), 0u);
}

TEST(Collections, DictionariesOfLists) {
    std::map<std::string, std::vector<int>> lists;
    util::addListObject(lists, std::string("a"), 1);
    util::addListObjects(lists, std::string("a"), std::vector<int>{2, 3});
    util::addListObject(lists, std::string("b"), 4);
    std::map<std::string, std::vector<int>> more{{"a", {5}}, {"c", {6}}};
    util::addListDictionary(lists, more);
    EXPECT_EQ(lists["a"], (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(lists["c"], (std::vector<int>{6}));
    std::map<std::string, std::set<int>> sets;
    util::addSetObject(sets, std::string("s"), 1);
    util::addSetObject(sets, std::string("s"), 1);
    EXPECT_EQ(sets["s"].size(), 1u);
    std::map<int, util::IndexSet> indexes;
    util::addIndex(indexes, 3, 7);
    EXPECT_EQ(indexes[3].count(7), 1u);

    platform::Value::Dictionary signature{{"description", "Work"}, {"text", "--\nMe"}};
    platform::Value original(platform::Value::Array{platform::Value(signature)});
    // The change below is made two levels down, in a dictionary inside an array. A copy that
    // shared inner containers would alter the original as well.
    platform::Value copy = util::deepMutableCopy(original);
    (*(*copy.array())[0].dictionary())["text"] = platform::Value("changed");
    EXPECT_EQ(*(*original.array())[0].find("text")->string(), "--\nMe");
}
