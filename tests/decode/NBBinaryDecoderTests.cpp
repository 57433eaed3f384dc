// SPDX-License-Identifier: MIT
// Header blocks, file names, line decoders and the segment flow of the article decoder.
#include "DecoderTestSupport.h"

#include "NBBinaryDecoder.h"
#include "NNTPSocket.h"
#include "StringEncoding.h"

#include <gtest/gtest.h>

using namespace decodetest;

namespace {

// A decoder's line decoders run against a segment that keeps its data.
struct LineDecoderFixture {
    // The client must stay declared before the decoder: members are built in declaration order,
    // and the decoder is constructed with the client.
    RecordingClient client;
    NBBinaryDecoder decoder{client};
    // Feeding a small text article leaves a current segment open for data() to read. That segment
    // already holds "hello" and its line end, so tests note the size first and look only at what
    // is added after it.
    LineDecoderFixture() { feedArticle(decoder, "Subject: x\n\nhello\n", 1); }
    Bytes data() const { return decoder.currentSegment()->data(); }
};

} // namespace

TEST(NBBinaryDecoderHeaderTests, HeaderLinesAreCollectedAndUnfolded) {
    NBHeaderList list;
    auto add = [&list](std::string_view line) {
        NBBinaryDecoder::addHeaderLine(line.data(), static_cast<int32_t>(line.size()), list);
    };
    // A continuation line with no header before it has nothing to join and is dropped.
    add("  orphan continuation");
    // A name with nothing at all after the colon adds no entry, while "Empty: " below, with a
    // space after the colon, adds one with an empty value.
    add("Subject:");
    add("Subject: a");
    // The fold is joined with a single space whatever its indent, so "a" and "  more" give "a
    // more".
    add("  more");
    add("NoColon here");
    // The space before the colon, the tab after it and the trailing space are all trimmed. The
    // lone byte E9 is not valid UTF-8 on its own and comes out as the two bytes C3 A9.
    add("From :\tPoster \xE9 ");
    add("Empty: ");
    // Seven lines went in. The orphan, the bare "Subject:" and the line without a colon are gone,
    // and the continuation was merged into its header.
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0], (NBMessageHeader{"Subject", "a more"}));
    EXPECT_EQ(list[1], (NBMessageHeader{"From", "Poster \xC3\xA9"}));
    EXPECT_EQ(list[2], (NBMessageHeader{"Empty", ""}));
}

TEST(NBBinaryDecoderHeaderTests, FileNamesBecomeOneSafeComponent) {
    // Quotes, leading tildes and slashes are removed, while a tilde inside a name stays. Control
    // bytes become underscores, and so do the dots of "." and "..", which would otherwise name
    // directories. "../../etc/passwd" keeps its four dots because other characters follow them. A
    // name with nothing left gives nullopt, not an empty string. The string with an embedded null
    // needs its explicit length of 9, or it would end after the "a".
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"\"~/a/b.jpg\"", "ab.jpg"},
        {"~~a.jpg", "a.jpg"},
        {"a~b", "a~b"},
        {"../../etc/passwd", "....etcpasswd"},
        {"..", "__"},
        {".", "_"},
        {"/", std::nullopt},
        {"\"\"", std::nullopt},
        {std::string("a\0b\x01\n.txt", 9), "a_b__.txt"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(NBBinaryDecoder::normalizeFilename(input), expected) << input.value_or("(none)");

    // With the extension the name is 304 bytes long. The cut has to come out of the part before
    // the extension, leaving 251 bytes plus ".jpg", so that the type can still be told from the
    // name.
    std::string longName(300, 'x');
    longName += ".jpg";
    std::optional<std::string> cut = NBBinaryDecoder::normalizeFilename(longName);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 255U);
    EXPECT_TRUE(cut->ends_with("x.jpg"));
    // Multi-byte characters are not cut in half.
    std::string wide;
    // 200 characters of two bytes make 400 bytes. The limit of 255 is odd, so a cut by bytes alone
    // would split a character; an even size shows that whole characters were kept.
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";
    cut = NBBinaryDecoder::normalizeFilename(wide);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->size(), 255U);
    EXPECT_EQ(cut->size() % 2, 0U);
}

TEST(NBBinaryDecoderHeaderTests, MimeTypesByExtension) {
    // The lookup ignores case but knows only exact spellings: "tiff" and "html" are known, while
    // "tif" and "htm" fall back to application/octet-stream, as does an empty extension.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"html", "text/html"},
        {"JPG", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"tiff", "image/tiff"},
        {"txt", "text/plain"},
        {"NFO", "text/plain"},
        {"pdf", "application/pdf"},
        {"mp3", "audio/mpeg"},
        {"tif", "application/octet-stream"},
        {"htm", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [extension, type] : cases)
        EXPECT_EQ(NBBinaryDecoder::mimeTypeForExtension(extension), type) << extension;
}

TEST(NBBinaryDecoderHeaderTests, ContentTypeParametersSetTheSegment) {
    struct Case {
        std::string headers;
        std::string mimeType;
        std::string filename;
        NBTransferEncoding encoding;
    };
    // The type is lower-cased, and a charset parameter or an unknown transfer encoding such as
    // x-gzip gives Plain where a bare type gives None. A binhex name gains ".hqx", and
    // octet-stream is replaced by the type that the file extension implies. Quotes are stripped
    // only when they directly follow "name=": with a space in between, the space and the quotes
    // stay in the name.
    const std::vector<Case> cases = {
        {"Content-Type: TEXT/PLAIN\n", "text/plain", "", NBTransferEncoding::None},
        {"Content-Type: text/plain; charset=utf-8\n", "text/plain", "", NBTransferEncoding::Plain},
        {"Content-Type: application/mac-binhex40; name=x\n", "application/mac-binhex40", "x.hqx",
         NBTransferEncoding::None},
        {"Content-Type: application/octet-stream; name=\"photo.JPG\"\nContent-Transfer-Encoding: BASE64\n",
         "image/jpeg", "photo.JPG", NBTransferEncoding::Base64},
        {"Content-Type: image/png;name= \"a.png\"\n", "image/png", " \"a.png\"", NBTransferEncoding::None},
        {"Content-Type: image/png\nContent-Disposition: attachment; filename=\"~/d/e.png\"\n", "image/png",
         "de.png", NBTransferEncoding::None},
        {"Content-Type: text/plain\nContent-Transfer-Encoding: x-gzip\n", "text/plain", "",
         NBTransferEncoding::Plain},
    };
    for (const Case& c : cases) {
        RecordingClient client;
        NBBinaryDecoder decoder(client);
        // The added line feed makes the empty line that closes the header block. No body line
        // follows, so the values checked below come from the headers alone.
        feedArticle(decoder, c.headers + "\n", 1);
        ASSERT_EQ(client.segments.size(), c.mimeType == "application/mac-binhex40" ? 1U : 1U) << c.headers;
        // The root has to be fetched before didFinishReceivingMessages, after which bodySegment()
        // returns null.
        auto root = decoder.bodySegment();
        EXPECT_EQ(root->mimeType(), c.mimeType) << c.headers;
        EXPECT_EQ(root->filename(), c.filename) << c.headers;
        EXPECT_EQ(static_cast<NBTransferEncoding>(decoder.transferEncoding()), c.encoding) << c.headers;
        EXPECT_TRUE(client.segments[0].isRoot);
    }
}

TEST(NBBinaryDecoderHeaderTests, FlowedTextAndCharset) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    // "=FC" and "=DF" decode to single Latin-1 bytes. The space at the end of the first text line
    // marks a soft break in flowed text, and delsp=yes removes that space too, so the two lines
    // join with nothing between them.
    feedArticle(decoder,
                "Content-Type: text/plain; charset=ISO-8859-1; format=flowed; delsp=yes\n"
                "Content-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe \nzusammen\n",
                1);
    auto root = decoder.bodySegment();
    EXPECT_TRUE(root->formatFlowed());
    EXPECT_TRUE(root->delSp());
    EXPECT_EQ(root->encoding(), platform::ISOLatin1StringEncoding);
    decoder.didFinishReceivingMessages(0);
    // The bytes are delivered in the article's own charset, not converted to UTF-8. The literal is
    // split because the "e" after \xDF is itself a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(asString(client.segments[0].delivered), "Gr\xFC\xDF"
                                                      "ezusammen\n");
}

TEST(NBBinaryDecoderLineTests, Base64Lines) {
    // Padding is accepted only at the end of a group, and a trailing space or a character outside
    // the alphabet fails the line. A lone "Q" holds 6 bits, too few for a byte, yet the line
    // succeeds with no output.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"QUJD", "ABC"},        {"QUI=", "AB"}, {"QQ==", "A"},          {"QUJD ", std::nullopt},
        {"QU=D", std::nullopt}, {"Q", ""},      {"-A==", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        // A new fixture for each case keeps a failed line from affecting the next one.
        LineDecoderFixture f;
        f.decoder.setTransferEncoding(NBTransferEncoding::Base64);
        size_t before = f.data().size();
        bool ok = f.decoder.base64decodeLine(line.data(), static_cast<int32_t>(line.size()));
        EXPECT_EQ(ok, expected.has_value()) << line;
        Bytes after = f.data();
        Bytes added(after.begin() + static_cast<long>(before), after.end());
        // A failing line gives no bytes at all.
        EXPECT_EQ(asString(added), expected.value_or("")) << line;
    }
}

TEST(NBBinaryDecoderLineTests, UUEncodeLines) {
    // The first character gives the byte count as its code less 32: "M" is 77, so 45 bytes, which
    // take 45 / 3 * 4 = 60 characters.
    std::string full = "M" + std::string(60, '!');
    // Four characters more than the 60 that "M" calls for; such a line is refused whole, not cut
    // to its count.
    std::string tooLong = "M" + std::string(64, '!');
    // A backquote stands for a count of zero and is a valid line without data. "#" is 35, so 3
    // bytes and four characters: "#0V" has only two and fails. \x1F lies below the space, the
    // lowest character that can give a count.
    const std::vector<std::tuple<std::string, bool, size_t>> cases = {
        {full, true, 45},
        {tooLong, false, 0},
        {"`", true, 0},
        {"#0V%T", true, 3},
        {"#0V", false, 0},
        {"\x1F"
         "abc",
         false, 0},
    };
    for (const auto& [line, ok, count] : cases) {
        LineDecoderFixture f;
        size_t before = f.data().size();
        EXPECT_EQ(f.decoder.uudecodeLine(line.data(), static_cast<int32_t>(line.size())), ok) << line;
        EXPECT_EQ(f.data().size() - before, count) << line;
    }
    LineDecoderFixture f;
    // "#" announces 3 bytes. "8V%T" less 32 is 24, 54, 5, 52, or 011000 110110 000101 110100 in
    // bits; regrouped by eight these are 63 61 74 in hex, which is "cat".
    std::string cat = "#8V%T";
    size_t before = f.data().size();
    f.decoder.uudecodeLine(cat.data(), static_cast<int32_t>(cat.size()));
    Bytes after = f.data();
    EXPECT_EQ(asString(Bytes(after.begin() + static_cast<long>(before), after.end())), "cat");
}

TEST(NBBinaryDecoderLineTests, YEncLinesOfAnyLengthDecode) {
    Bytes file = randomBytes(5000, 3);
    // Lines of 4000 are far longer than the usual 128, so a decoder working through a fixed line
    // buffer of ordinary size would fail here.
    std::string lines = yencLines(file.data(), file.size(), 4000);
    LineDecoderFixture f;
    size_t before = f.data().size();
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        // The length passed leaves out the line feed, as the decoder takes lines without their
        // ends.
        ASSERT_TRUE(f.decoder.yydecodeLine(lines.data() + start, static_cast<int32_t>(end - start)));
        start = end + 1;
    }
    Bytes after = f.data();
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(before), after.end()), file);
}

TEST(NBBinaryDecoderFlowTests, PlainArticleIsAnnouncedAtItsFirstTextLine) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    feedArticle(decoder, "Subject: hi\nFrom: a@b\n\n\n\nfirst\n\nsecond\n", 1);
    decoder.didFinishReceivingMessages(0);
    ASSERT_EQ(client.segments.size(), 1U);
    EXPECT_EQ(client.segments[0].mimeType, "text/plain");
    EXPECT_TRUE(client.segments[0].isRoot);
    // Delivered text carries neither line ends nor empty lines, while the segment's own data keeps
    // both. The extra empty lines before "first" appear in neither.
    EXPECT_EQ(asString(client.segments[0].delivered), "firstsecond");
    EXPECT_EQ(asString(client.segments[0].segment->data()), "first\n\nsecond\n");
    // Header names are looked up without regard to case: the article has "From".
    EXPECT_EQ(client.segments[0].segment->headerNamed("from"), "a@b");
    EXPECT_EQ(client.segments[0].ends, 1);
    EXPECT_EQ(client.loadResult, 0);
}

TEST(NBBinaryDecoderFlowTests, HeldBackDashesReachTheClientBeforeText) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    // The dashes must come out ahead of "hello" and in the same segment, neither lost nor
    // delivered late.
    feedArticle(decoder, "Subject: hi\n\n---\nhello\n", 1);
    decoder.didFinishReceivingMessages(0);
    ASSERT_EQ(client.segments.size(), 1U);
    EXPECT_EQ(asString(client.segments[0].delivered), "---hello");
}

TEST(NBBinaryDecoderFlowTests, TextAfterAnEndedSegmentIsDelivered) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    // The uuencoded block opens a second segment, the backquote line adds no bytes and "end"
    // closes it. The text that follows does not go back to the root but opens a third segment of
    // its own.
    feedArticle(decoder, "Subject: hi\n\nintro\nbegin 644 file.jpg\n#8V%T\n`\nend\nafter one\nafter two\n",
                1);
    decoder.didFinishReceivingMessages(0);
    ASSERT_EQ(client.segments.size(), 3U);
    EXPECT_EQ(client.segments[1].filename, "file.jpg");
    EXPECT_EQ(client.segments[1].mimeType, "image/jpeg");
    EXPECT_EQ(asString(client.segments[1].delivered), "cat");
    EXPECT_EQ(client.segments[2].mimeType, "text/plain");
    EXPECT_FALSE(client.segments[2].isRoot);
    EXPECT_EQ(asString(client.segments[2].delivered), "after oneafter two");
    EXPECT_TRUE(client.corruption.empty());
    // The root holds both as subsegments and ends last.
    EXPECT_EQ(decoder.bodySegment(), nullptr);
    EXPECT_EQ(client.segments[0].segment->subsegments().size(), 2U);
    EXPECT_EQ(client.events.back(), "end text/plain");
}

TEST(NBBinaryDecoderFlowTests, BeginLineForms) {
    struct Case {
        std::string line;
        std::string filename;
    };
    // The mode needs at least three digits, so "begin 64 x.bin" is ordinary text, as is a begin
    // line without a name. Spaces inside and at the end of a name are kept, and path separators
    // are removed.
    const std::vector<Case> cases = {
        {"begin 644 file.jpg", "file.jpg"},
        {"begin 0644 a b.txt ", "a b.txt "},
        {"begin 64 x.bin", ""},
        {"begin 644", ""},
        {"begin 644 ../../x", "....x"},
    };
    for (const Case& c : cases) {
        RecordingClient client;
        NBBinaryDecoder decoder(client);
        feedArticle(decoder, "Subject: s\n\n" + c.line + "\n", 1);
        decoder.didFinishReceivingMessages(0);
        ASSERT_FALSE(client.segments.empty());
        // The last segment is the file when the begin line was accepted, and otherwise the text
        // segment, whose name is empty.
        EXPECT_EQ(client.segments.back().filename, c.filename) << c.line;
    }
}

// A part number past the integer range is held at its largest value; a
// =ypart line saying more of the file follows must not count past it.
TEST(NBBinaryDecoderFlowTests, HugeYEncPartNumbersAreSafe) {
    const Bytes data = asBytes("abc");
    // The first value is the largest 32-bit signed integer, so adding one would overflow. The
    // second does not fit in 64 bits either, so the parsing itself has to cap it.
    for (const char* part : {"2147483647", "99999999999999999999"}) {
        RecordingClient client;
        NBBinaryDecoder decoder(client);
        // size=700 against end=3 is what tells the decoder that more parts follow.
        feedArticle(decoder,
                    std::string("Subject: s\n\n=ybegin part=") + part + " line=128 size=700 name=f.bin\n" +
                        "=ypart begin=1 end=3\n" + yencLines(data.data(), data.size()) +
                        "=yend size=3 part=1\n",
                    1);
        decoder.didFinishReceivingMessages(0);
        EXPECT_EQ(client.deliveredFor("f.bin"), data) << part;
    }
}

TEST(NBBinaryDecoderFlowTests, MessageDataIsHandedOverOnce) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    feedArticle(decoder, "Subject: s\n\nbody\n", 1);
    // Stored lines end in CR LF although the text was given with bare line feeds. This call also
    // empties the store, so the order of the two checks matters.
    EXPECT_EQ(asString(decoder.messageData()), "Subject: s\r\n\r\nbody\r\n");
    EXPECT_TRUE(decoder.messageData().empty());
}

TEST(NBBinaryDecoderFlowTests, RootStaysOpenAcrossArticlesUnlessTheClientWantsArticleEnds) {
    for (bool wantsEnds : {false, true}) {
        RecordingClient client;
        client.wantsEnds = wantsEnds;
        NBBinaryDecoder decoder(client);
        feedArticle(decoder, "Subject: one\n\nfirst\n", 1);
        decoder.didFinishReceivingMessage(nullptr, 0);
        // Without the client's wish for article ends, the root stays open so that a following
        // article can continue it.
        EXPECT_EQ(client.segments[0].ends, wantsEnds ? 1 : 0);
        decoder.didFinishReceivingMessages(0);
        // The end of the load closes a root that is still open, but must not end one a second
        // time: the count is 1 in both cases.
        EXPECT_EQ(client.segments[0].ends, 1);
    }
}

TEST(NBBinaryDecoderFlowTests, BoundaryLinesMustMatchExactly) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    // The boundary itself begins with two dashes, so its delimiter line is "----b" and its closing
    // line "----b--". "----b " with a trailing space and "----bx" do not match and count as text
    // of the part.
    feedArticle(decoder,
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"--b\"\n\npreamble\n"
                "----b\nContent-Type: text/plain\n\n---\n----b \n----bx\ntext\n----b--\nepilogue\n",
                1);
    decoder.didFinishReceivingMessages(0);
    ASSERT_EQ(client.segments.size(), 2U);
    // The preamble is not delivered, and the epilogue opens no third segment.
    EXPECT_TRUE(client.segments[0].delivered.empty());
    // Four lines joined without their ends: "---", "----b ", "----bx" and "text".
    EXPECT_EQ(asString(client.segments[1].delivered), "-------b ----bxtext");
}

TEST(NBBinaryDecoderFlowTests, BadBase64StopsTheConnectionAndDeliversNothing) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    NNTPSocket socket;
    // The first line is good and decodes to "ABC". The space inside the second makes it fail,
    // which cancels the socket passed in here.
    feedArticle(decoder,
                "Content-Type: application/octet-stream; name=a.bin\nContent-Transfer-Encoding: base64\n\n"
                "QUJD\nQU I=\n",
                1, &socket);
    EXPECT_TRUE(socket.isCancelled());
    // What was delivered before the bad line stands; only the bad line adds nothing.
    EXPECT_EQ(asString(client.segments[0].delivered), "ABC");
    ASSERT_EQ(client.corruption.size(), 1U);
}

TEST(NBBinaryDecoderFlowTests, TransferEncodingCarriesOverToTheNextPart) {
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    // The second part names no transfer encoding, so "REVG" becomes "DEF" only because base64 is
    // still in force from the first part. The third part has to name 7bit to have its text left as
    // it is.
    feedArticle(decoder,
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                "Content-Type: application/octet-stream; name=one.bin\nContent-Transfer-Encoding: base64\n\n"
                "QUJD\n--b\nContent-Type: application/octet-stream; name=two.bin\n\nREVG\n--b\n"
                "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nplain\n--b--\n",
                1);
    decoder.didFinishReceivingMessages(0);
    ASSERT_EQ(client.segments.size(), 4U);
    EXPECT_EQ(asString(client.segments[1].delivered), "ABC");
    EXPECT_EQ(asString(client.segments[2].delivered), "DEF");
    EXPECT_EQ(client.segments[2].transferEncoding, NBTransferEncoding::Base64);
    EXPECT_EQ(asString(client.segments[3].delivered), "plain");
    // Index 0 is the root itself; the three parts hang directly below it, not below one another.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(client.segments[i].segment->parentSegment(), client.segments[0].segment);
}

TEST(NBBinaryDecoderFlowTests, NothingIsSentAfterTheLoadEnded) {
    RecordingClient client;
    std::unique_ptr<NBBinaryDecoderInterface> decoder = NBBinaryDecoder::factory()(client);
    feedArticle(*decoder, "Subject: a\n\ntext\n", 1);
    decoder->didFinishReceivingMessages(0);
    size_t events = client.events.size();
    // Nested multiparts would open and end several segments, so anything still sent to the client
    // after the load ended would raise the event count.
    feedArticle(*decoder,
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                "Content-Type: multipart/alternative; boundary=c\n\n--c\n\nx\n--c--\n--b--\n",
                1);
    decoder->didFinishReceivingMessages(0);
    EXPECT_EQ(client.events.size(), events);
}
