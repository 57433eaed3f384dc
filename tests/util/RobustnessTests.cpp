// SPDX-License-Identifier: MIT
// Random and truncated input through every parser of the library: under the
// sanitizers these catch out-of-bounds reads and undefined arithmetic.
#include "DataEncoding.h"
#include "EmailAddress.h"
#include "Formatting.h"
#include "StringHelpers.h"
#include "TextEncoding.h"
#include "XMLTree.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Feeds random and damaged input to the decoders, encoders and parsers of util. For most calls it
// is enough that they return; where a rule must hold for any input, such as valid UTF-8 or a range
// inside the text, the result is checked as well. randomBytes builds the short inputs from an
// alphabet, which must not be empty, and the fixed seeds make runs repeatable.
std::string randomBytes(std::mt19937& rng, std::string_view alphabet, size_t maxLength) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out(length(rng), '\0');
    for (char& c : out)
        c = alphabet[pick(rng)];
    return out;
}

} // namespace

TEST(Robustness, TextParsersSurviveRandomInput) {
    std::mt19937 rng(20261214);
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<char>(i);
    // The first three alphabets are rich in the characters that encoded headers, HTML entities and
    // addresses use, so random strings often reach their parsing branches. The last holds all 256
    // byte values, zero included.
    const std::string_view alphabets[] = {"=?qQbB_ aZ9+/\t\r\n", "&#x;0123456789abcdefAF<>\"'",
                                          "<>()[]@. \"'a", all};
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = randomBytes(rng, alphabets[round % 4], 40);
        auto decoded = util::decodeHeaderLine(bytes);
        if (decoded) {
            EXPECT_TRUE(platform::decodeString(*decoded, platform::UTF8StringEncoding)) << "not UTF-8";
        }
        // The remainders vary both options from round to round.
        util::dataWithQuotedPrintableString(bytes, round % 2, round % 3);
        std::string name, address;
        util::extractNameAndAddress(bytes, name, address);
        util::TextRange range{0, bytes.size()};
        // The range is changed in place, and whatever it becomes must stay inside the input.
        util::urlEmailAddressUsingRange(bytes, range);
        EXPECT_LE(range.location + range.length, bytes.size());
        util::stringByDecodingHTMLEntities(bytes);
        util::stringByEncodingHTMLEntities(bytes);
        util::stringByDecodingURL(bytes);
        util::fileType(bytes);
        // The result must work as a single path component even for input that is empty, "." or
        // "..".
        const std::string component = util::stringByEscapingFileString(bytes);
        EXPECT_EQ(component.find('/'), std::string::npos);
        EXPECT_NE(component, "..");
        EXPECT_NE(component, ".");
        EXPECT_FALSE(component.empty());
        util::encodeHeaderLine(bytes, platform::ISOLatin1StringEncoding);
    }
}

TEST(Robustness, GzipAndXMLSurviveDamage) {
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "<segment bytes=\"" + std::to_string(i) + "\" number=\"1\">id" + std::to_string(i) +
                "@x</segment>";
    const std::string xml = "<nzb><file subject=\"s\"><segments>" + text + "</segments></file></nzb>";
    const std::string compressed = *util::gzipDeflate(xml);
    std::uniform_int_distribution<size_t> position(0, compressed.size() - 1);
    std::uniform_int_distribution<size_t> xmlPosition(0, xml.size() - 1);
    for (int round = 0; round < 200; ++round) {
        std::string damaged = compressed;
        // The mask runs from 1 to 200 and is never 0, so the byte always changes.
        damaged[position(rng)] ^= static_cast<char>(1 + round % 255);
        auto inflated = util::gzipInflate(damaged);
        if (inflated) {
            EXPECT_EQ(inflated->size(), xml.size()); // only a flag or time byte was hit
        }
        // The prefix length is at most one less than the full size, so the stream is always cut
        // short and must be refused.
        EXPECT_FALSE(util::gzipInflate(compressed.substr(0, position(rng))));

        std::string badXML = xml;
        // The literal has eight characters, including the zero byte. The replacement may leave the
        // XML valid, so only a failure is checked for its message.
        badXML[xmlPosition(rng)] = "<>&\"'\0/x"[round % 8];
        std::string error;
        if (!util::XMLTree::treeWithData(badXML, &error)) {
            EXPECT_EQ(error.rfind("Line ", 0), 0u);
        }
        // A prefix can end inside a tag, an attribute or text, or be empty; the parser only has to
        // return.
        util::XMLTree::treeWithData(xml.substr(0, xmlPosition(rng)), &error);
    }
}
