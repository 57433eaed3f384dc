// SPDX-License-Identifier: MIT
// The body writer of posts: format=flowed lines and quote prefixes, the plain
// and multipart forms, the HTML form with pictures, and the rich-text test.
#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "NBMIMEBodyWriter.h"

#include <gtest/gtest.h>

using namespace util;

namespace {

// Checks how NBMIMEBodyWriter turns an NBStyledText into a message body and header lines, and how
// NBStyledText itself keeps its attribute runs. Most tests build a text from runs, pass it to a
// writer, and inspect the returned body along with the headers filled in through a reference
// argument. The helpers take that output apart: the boundary found in a header is what locates the
// parts in the body. A head indent of 12 points stands for one quote level, which links the styled
// text to the prefixes in the plain form.
NBTextAttributes indent(double points) {
    NBTextAttributes a;
    a.headIndent = points;
    return a;
}

// Blank lines inside the text are kept, but a final newline adds no empty line after it:
// "a\n\nb\n" gives "a", "" and "b". This lets tests address body lines by index and read the
// closing boundary as the last line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The match is case-sensitive and must start the line; the 2 skips the colon and the space. A
// missing header gives an empty string.
std::string headerValue(const std::vector<std::string>& headers, const std::string& name) {
    for (const auto& h : headers)
        if (h.rfind(name + ": ", 0) == 0)
            return h.substr(name.size() + 2);
    return {};
}

// The parameter must be present, because the result of find is used unchecked; callers assert the
// header's form first. Both the quoted and the bare form are accepted.
std::string boundaryOf(const std::string& contentType) {
    std::size_t at = contentType.find("boundary=");
    std::string b = contentType.substr(at + 9);
    if (!b.empty() && b.front() == '"')
        b = b.substr(1, b.find('"', 1) - 1);
    // A bare value ends at the next semicolon, or at the end of the string if there is none.
    return b.substr(0, b.find(';'));
}

} // namespace

TEST(NBMIMEBodyWriter, FlowedLineCutting) {
    std::string words;
    while (words.size() < 100)
        words += "word ";
    words.resize(100);
    std::string flowed = NBMIMEBodyWriter::flowText(NBStyledText(words), platform::UTF8StringEncoding, false);
    auto lines = splitLines(flowed);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LE(lines[0].size(), 72u);
    // In format=flowed, a space at the end of a line marks a soft break, so a reader can join the
    // lines again. The next check does that and must get the original words back.
    EXPECT_EQ(lines[0].back(), ' ');
    EXPECT_EQ(lines[0].substr(0, lines[0].size() - 1) + " " + lines[1], words);

    // At 79 characters the line stays whole although it has a space to break at, so the length
    // that triggers cutting is larger than the 72 allowed for a cut line.
    std::string seventyNine(79, 'x');
    seventyNine[40] = ' ';
    EXPECT_EQ(NBMIMEBodyWriter::flowText(NBStyledText(seventyNine), platform::UTF8StringEncoding, false),
              seventyNine + "\n");

    // With no space to break at, the long word is not split. It is written whole with a soft break
    // after it, and the continuation is an empty line.
    std::string ninety(90, 'y');
    EXPECT_EQ(NBMIMEBodyWriter::flowText(NBStyledText(ninety), platform::UTF8StringEncoding, false),
              ninety + " \n\n");
}

TEST(NBMIMEBodyWriter, QuotePrefixesFromHeadIndent) {
    // At 12 points a level, 24 gives two marks, 12 gives one, and a run without an indent gives
    // none. The last line has no newline of its own, and the writer adds it.
    NBStyledText text;
    text.append("two levels\n", indent(24));
    text.append("\n", indent(12));
    text.append("plain", {});
    EXPECT_EQ(NBMIMEBodyWriter::flowText(text, platform::UTF8StringEncoding, false),
              ">> two levels\n> \nplain\n");
    // The last argument quotes the whole text once more, so even the unquoted line gains a mark.
    EXPECT_EQ(NBMIMEBodyWriter::flowText(text, platform::UTF8StringEncoding, true),
              ">>> two levels\n>> \n> plain\n");
    NBMIMEBodyWriter writer(text);
    EXPECT_EQ(writer.quoteLevelAtLocation(0), 2);
    // The last character belongs to the run without an indent, so its level is 0.
    EXPECT_EQ(writer.quoteLevelAtLocation(text.length() - 1), 0);
}

TEST(NBMIMEBodyWriter, PlainFormTrimsSpacesBeforeTheSignatureOnly) {
    // Spaces left at the end of "first" would read as a soft break and join it to the next line.
    // The signature separator needs its trailing space, so that one must survive.
    NBMIMEBodyWriter writer(NBStyledText("first  \nsecond\n-- \nsig"));
    std::vector<std::string> headers;
    std::string body =
        writer.plainTextContentsUsingEncoding(platform::ISOLatin1StringEncoding, false, headers);
    EXPECT_EQ(body, "first\nsecond\n-- \nsig\n");
    EXPECT_EQ(headers, (std::vector<std::string>{
                           "MIME-Version: 1.0", "Content-Type: text/plain; charset=iso-8859-1; format=flowed",
                           "Content-Transfer-Encoding: 8bit"}));
}

TEST(NBMIMEBodyWriter, AttachmentsMakeMixedParts) {
    // The length is given explicitly because the contents are raw bytes and not text.
    auto picture =
        std::make_shared<NBFileWrapper>(NBFileWrapper{"PHOTO.JPG", "", std::string("\xff\xd8\xff", 3)});
    for (bool atEnd : {false, true}) {
        NBStyledText text("before\n");
        text.appendAttachment(picture);
        if (!atEnd)
            text.append("\nafter");
        std::vector<std::string> headers;
        std::string body =
            NBMIMEBodyWriter(text).dataUsingEncoding(platform::UTF8StringEncoding, headers, false);
        std::string type = headerValue(headers, "Content-Type");
        ASSERT_EQ(type.rfind("multipart/mixed; boundary=\"", 0), 0u) << type;
        std::string boundary = boundaryOf(type);
        ASSERT_GE(boundary.size(), 32u);
        // The boundary opens with exactly 14 hyphens, so the first other character is at index 14.
        EXPECT_EQ(boundary.find_first_not_of('-'), 14u);
        auto lines = splitLines(body);
        // Only lines that open a part match; the closing line has two more hyphens. The three
        // parts are the text before the picture, the picture, and the text after it.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "--" + boundary)
                starts.push_back(i);
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_EQ(lines.back(), "--" + boundary + "--");
        // The upper-case extension still selects image/jpeg, while the name keeps its spelling.
        EXPECT_EQ(lines[starts[1] + 1], "Content-Type: image/jpeg; name=\"PHOTO.JPG\"");
        EXPECT_EQ(lines[starts[1] + 2], "Content-Transfer-Encoding: base64");
        EXPECT_EQ(lines[starts[1] + 3], "Content-Disposition: inline; filename=\"PHOTO.JPG\"");
        // Index 4 is the blank line that ends the part's headers, so the data starts at 5. The
        // three bytes ff d8 ff are "/9j/" in base64.
        EXPECT_EQ(lines[starts[1] + 5], "/9j/");
        // The last text part is written even when it is empty.
        EXPECT_EQ(lines[starts[2] + 1], "Content-Type: text/plain; charset=utf-8; format=flowed");
        // This is the first line after the part's headers. With nothing behind the picture it is
        // already the closing boundary; otherwise it is the blank line made by the newline before
        // "after".
        EXPECT_EQ(lines[starts[2] + 4], atEnd ? "--" + boundary + "--" : "");
    }
}

TEST(NBMIMEBodyWriter, AttachmentNamesNeverBreakAHeaderLine) {
    NBMIMEBodyWriter writer(NBStyledText(""));
    std::vector<std::string> headers;
    // The name holds a line break followed by text shaped like a header, and a quote that could
    // end the parameter early.
    writer.dataForAttachment(NBFileWrapper{"evil\r\nX-Injected: 1\".txt", "", "data"}, headers);
    ASSERT_EQ(headers.size(), 3u);
    for (const auto& h : headers) {
        EXPECT_EQ(h.find_first_of("\r\n"), std::string::npos) << h;
        // Every quote inside the value is escaped: the parameter ends at the closing quote.
        std::size_t open = h.find('"');
        if (open == std::string::npos)
            continue;
        std::size_t close = open + 1;
        // A backslash escapes the character after it, so both are skipped. The first quote found
        // without one must be the last character of the header.
        while (close < h.size() && h[close] != '"')
            close += h[close] == '\\' ? 2 : 1;
        EXPECT_EQ(close, h.size() - 1) << h;
    }
    // The leading "=?" shows that the name was written as a MIME encoded word, which leaves no raw
    // line break in it.
    EXPECT_EQ(headers[0].rfind("Content-Type: text/plain; name=\"=?", 0), 0u) << headers[0];
}

TEST(NBMIMEBodyWriter, RichTextTest) {
    NBTextFont font{"Helvetica", 12, false, false};
    NBTextAttributes plain;
    plain.headIndent = 0;
    plain.font = font;
    NBTextAttributes bold = plain;
    // The font is reached through the copy, so plain must have been given one before this.
    bold.font->bold = true;
    NBTextAttributes red = plain;
    red.foregroundColor = NBTextColor{1, 0, 0, 1};
    // Colour in a quoted line does not make the text rich, whereas the same red without an indent
    // does.
    NBTextAttributes quotedRed = red;
    quotedRed.headIndent = 12;
    NBTextAttributes linked = plain;
    linked.link = "https://example.test/";

    struct Case {
        const char* name;
        std::vector<NBTextAttributes> runs;
        bool rich;
    } cases[] = {
        {"empty", {}, false},
        {"font change only", {plain, bold}, false},
        {"red text", {plain, red}, true},
        {"red quoted text", {plain, quotedRed}, false},
        {"link", {plain, linked}, true},
    };
    // The running number gives each run its own words, and a case without runs tests an empty
    // text.
    for (const Case& c : cases) {
        NBStyledText text;
        int i = 0;
        for (const auto& a : c.runs)
            text.append("run" + std::to_string(i++) + " ", a);
        EXPECT_EQ(NBMIMEBodyWriter(text).isRichText(), c.rich) << c.name;
    }
    // A picture alone does not make a text rich, so it can travel as a mixed part without HTML.
    NBStyledText withAttachment;
    withAttachment.append("text ", plain);
    withAttachment.appendAttachment(std::make_shared<NBFileWrapper>(NBFileWrapper{"a.png", "", "x"}), plain);
    withAttachment.append(" more", plain);
    EXPECT_FALSE(NBMIMEBodyWriter(withAttachment).isRichText());
}

TEST(NBMIMEBodyWriter, HTMLWantedButPlainTextStaysPlain) {
    NBTextAttributes a;
    a.headIndent = 0;
    NBStyledText text;
    text.append("hello\n", a);
    text.append("quoted\n", indent(12));
    std::vector<std::string> headers;
    // HTML is asked for here, but the runs differ only in their quote indent, which plain text can
    // show with a prefix. The writer therefore falls back to the plain form.
    std::string body = NBMIMEBodyWriter(text).dataUsingEncoding(platform::UTF8StringEncoding, headers, true);
    EXPECT_EQ(headerValue(headers, "Content-Type"), "text/plain; charset=utf-8; format=flowed");
    EXPECT_EQ(body, "hello\n> quoted\n");
}

TEST(NBMIMEBodyWriter, HTMLFormWithAndWithoutPictures) {
    NBTextAttributes plain;
    plain.headIndent = 0;
    NBTextAttributes blue = plain;
    // The colour is what makes this text rich and so leads to the multipart form.
    blue.foregroundColor = NBTextColor{0, 0, 1, 1};
    for (bool picture : {false, true}) {
        NBStyledText text;
        text.append("Hello <world> & ", plain);
        text.append("blue caf\xc3\xa9\n", blue);
        if (picture)
            text.appendAttachment(std::make_shared<NBFileWrapper>(NBFileWrapper{"dot.png", "", "PNGDATA"}),
                                  plain);
        std::vector<std::string> headers;
        NBMIMEBodyWriter writer(text);
        std::string body = writer.dataUsingEncoding(platform::UTF8StringEncoding, headers, true);
        std::string type;
        // This header is spelled with a small t, so the case-sensitive headerValue would not find
        // it under the name used elsewhere. The 14 is the length of the prefix.
        for (const auto& h : headers)
            if (h.rfind("Content-type: ", 0) == 0)
                type = h.substr(14);
        ASSERT_EQ(type.rfind("multipart/alternative; boundary=-", 0), 0u) << type;
        std::string b1 = boundaryOf(type);
        // The closing line adds five characters to the boundary: two hyphens on each side and the
        // newline. Nothing may follow it.
        EXPECT_EQ(body.substr(body.size() - b1.size() - 5), "--" + b1 + "--\n");
        EXPECT_NE(body.find("Content-Type: text/html; charset=utf-8\n"), std::string::npos);
        EXPECT_NE(body.find("Hello &lt;world&gt; &amp; "), std::string::npos);
        // Colour components run from 0 to 1 in the attributes and are scaled to 0 to 255 in the
        // HTML, so a blue of 1 becomes 255.
        EXPECT_NE(body.find("color: rgb(0, 0, 255)"), std::string::npos);
        // The related part exists to hold the HTML together with its pictures, so it must be
        // absent when there are none.
        EXPECT_EQ(body.find("multipart/related") != std::string::npos, picture);
        if (picture) {
            std::size_t id = body.find("Content-Id: <");
            ASSERT_NE(id, std::string::npos);
            // The prefix "Content-Id: <" has 13 characters, and the id after it is taken as 36.
            // The image source must use the same id, or the HTML would not find its picture.
            std::string cid = body.substr(id + 13, 36);
            EXPECT_NE(body.find("src=\"cid:" + cid + "\""), std::string::npos);
            // A path on the sender's disk would mean nothing to the recipient.
            EXPECT_EQ(body.find("file:///"), std::string::npos);
            EXPECT_NE(body.find("Content-Type: image/png; name=\"dot.png\""), std::string::npos);
            // This is "PNGDATA" in base64; its 7 bytes leave one over after two groups of three,
            // hence the two padding signs.
            EXPECT_NE(body.find("UE5HREFUQQ==\n"), std::string::npos);
            // The plain alternative names the picture where it stood.
            EXPECT_NE(body.find("[dot.png]"), std::string::npos);
        }
    }
}

TEST(NBStyledText, ArchiveRoundTripAndDamage) {
    NBStyledText text;
    NBTextAttributes a;
    a.headIndent = 12;
    a.foregroundColor = NBTextColor{0.5, 0.25, 0, 1};
    a.font = NBTextFont{"Times", 14, true, false};
    a.link = "https://example.test/";
    a.underline = 1;
    text.append("quoted caf\xc3\xa9\n", a);
    // The contents start with a zero byte, so the length must be given or the string would come
    // out empty.
    text.appendAttachment(
        std::make_shared<NBFileWrapper>(NBFileWrapper{"f.bin", "g.bin", std::string("\0\1", 2)}));
    text.append("tail");
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(text);
    auto back = platform::KeyedUnarchiver::unarchiveObjectWithData<NBStyledText>(data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == text);
    // "tail" takes the last four characters, so the fifth from the end is the single character
    // that stands for the attachment.
    EXPECT_EQ(back->attributesAt(text.length() - 5).attachment->contents, std::string("\0\1", 2));

    // Substrings and deletions keep the attributes of what remains.
    NBStyledText copy = text;
    // Seven characters remove "quoted " with its space. The comparison then takes five bytes,
    // since the accented letter needs two in UTF-8.
    copy.deleteCharacters(0, 7);
    EXPECT_EQ(copy.utf8().substr(0, 5), "caf\xc3\xa9");
    EXPECT_EQ(copy.attributesAt(0).headIndent, 12);
}

TEST(NBMIMEBodyWriter, HTMLInLatin1KeepsOtherCharactersAsReferences) {
    NBTextAttributes plain;
    plain.headIndent = 0;
    NBTextAttributes green = plain;
    green.foregroundColor = NBTextColor{0, 0.5, 0, 1};
    NBStyledText text;
    text.append("caf\xc3\xa9 ", plain);
    // The literal is split because a hex escape takes in every hex digit that follows, and the 5
    // would become part of it.
    text.append("costs \xe2\x82\xac"
                "5",
                green);
    std::vector<std::string> headers;
    std::string body =
        NBMIMEBodyWriter(text).dataUsingEncoding(platform::ISOLatin1StringEncoding, headers, true);
    EXPECT_NE(body.find("Content-Type: text/html; charset=iso-8859-1\n"), std::string::npos);
    // In Latin-1 the accented letter is the single byte e9. The euro sign has no place in that
    // encoding, so the HTML carries it as a numeric reference instead.
    EXPECT_NE(body.find("caf\xe9 "), std::string::npos);
    EXPECT_NE(body.find("costs &#x20AC;5"), std::string::npos);
    EXPECT_EQ(body.find("\xc3\xa9"), std::string::npos);
}

TEST(NBMIMEBodyWriter, QuotedPlainFormAddsALevel) {
    std::vector<std::string> headers;
    NBStyledText text;
    // This line is at level one and gets a second mark; the next has no indent and gets its first.
    text.append("line one\n", indent(12));
    text.append("line two");
    EXPECT_EQ(
        NBMIMEBodyWriter(text).plainTextContentsUsingEncoding(platform::UTF8StringEncoding, true, headers),
        ">> line one\n> line two\n");
}

TEST(NBStyledText, ChangingAttributesSplitsRunsAndMergesEqualNeighbours) {
    util::NBStyledText text("abcdef");
    util::NBTextAttributes red;
    red.foregroundColor = util::NBTextColor{1, 0, 0, 1};
    // The arguments are a start and a length, so this colours "cd" and splits the text into "ab",
    // "cd" and "ef".
    text.changeAttributes(2, 2, [&](util::NBTextAttributes& a) { a = red; });
    ASSERT_EQ(text.runs().size(), 3U);
    EXPECT_EQ(text.attributesAt(2), red);
    EXPECT_FALSE(text.attributesAt(4).foregroundColor.has_value());
    // Once all six characters have equal attributes, the three runs must merge into one.
    text.changeAttributes(0, 6, [&](util::NBTextAttributes& a) { a = red; });
    EXPECT_EQ(text.runs().size(), 1U);
    // The length reaches far past the end, and the change applies to what is there: only the last
    // character is underlined.
    text.changeAttributes(5, 100, [](util::NBTextAttributes& a) { a.underline = 1; });
    EXPECT_EQ(text.attributesAt(5).underline, 1);
    // Characters are replaced one for one and the text does not grow: two places are left from
    // index 4, so the Z is dropped. The attributes stay with the positions, so the underline
    // remains.
    text.replaceCharacters(4, U"XYZ");
    EXPECT_EQ(text.utf8(), "abcdXY");
    EXPECT_EQ(text.attributesAt(5).underline, 1);
}
