// SPDX-License-Identifier: MIT
// Whole posts through the decoder: files encoded by real and test encoders,
// split over articles, must come out byte-identical; damage must be reported.
#include "DecoderTestSupport.h"

#include "KeyedArchiver.h"
#include "NBBinaryDecoder.h"
#include "NBDownloadFile.h"
#include "StringEncoding.h"

#include <gtest/gtest.h>

using namespace decodetest;

namespace {

// Decodes the articles as a file download does: part 1 with its headers,
// later parts as bodies; answers 5 for named segments.
Bytes downloadPost(const std::vector<std::string>& articles, RecordingClient& client,
                   const std::string& name) {
    client.answerLikeFileDownload();
    NBBinaryDecoder decoder(client);
    // The tests here read what the client was handed, so the segments needn't keep a copy of the
    // data.
    decoder.setStoreMessageData(false);
    for (size_t i = 0; i < articles.size(); ++i)
        feedArticle(decoder, articles[i], static_cast<int32_t>(i + 1));
    // A result of 0 ends the run normally; the resume tests pass 2 for a run that was stopped.
    decoder.didFinishReceivingMessages(0);
    // The bytes are looked up by the name the decoder found in the post, so a name it missed gives
    // an empty result and fails the comparison.
    return client.deliveredFor(name);
}

std::vector<std::string> splitIntoArticles(const std::string& body, size_t articles,
                                           const std::string& headers) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each line keeps its line feed, so joining them gives the body back unchanged. The body has
    // to end with a line feed, because the next line is taken to start just after one.
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        lines.push_back(body.substr(start, end - start + 1));
        start = end + 1;
    }
    std::vector<std::string> result;
    // Rounded up so that no line is left over: 10 lines in 3 articles make 4, 4 and 2.
    size_t perArticle = (lines.size() + articles - 1) / articles;
    for (size_t a = 0; a < articles; ++a) {
        // The first line feed ends the last header line and the second makes the blank line, so
        // headers is passed without a line feed at its end, unlike the headers of YEncPostOptions.
        std::string article = a == 0 ? headers + "\n\n" : "";
        for (size_t i = a * perArticle; i < std::min(lines.size(), (a + 1) * perArticle); ++i)
            article += lines[i];
        result.push_back(article);
    }
    return result;
}

} // namespace

TEST(NBBinaryDecoderPostTests, YEncPostsWithAndWithoutTotalsDecodeIdentically) {
    for (bool withTotal : {true, false}) {
        for (size_t parts : {1U, 3U}) {
            // The sizes 100001 and 100003 make the last of three parts shorter than the others,
            // and the four combinations get the seeds 2, 4, 1 and 3, so no two share their
            // contents.
            Bytes file = randomBytes(100000 + parts, static_cast<unsigned>(parts + withTotal));
            YEncPostOptions options;
            options.parts = parts;
            options.withTotal = withTotal;
            RecordingClient client;
            EXPECT_EQ(downloadPost(yencPost(file, options), client, "file.bin"), file) << withTotal << parts;
            EXPECT_TRUE(client.corruption.empty()) << (client.corruption.empty() ? "" : client.corruption[0]);
            // One segment for the whole file, ended once, at the last part's trailer.
            int named = 0;
            // All parts have to join in one segment: a decoder that opened a new one for each
            // article could still deliver the right bytes, and only the count would show it.
            for (const auto& record : client.segments) {
                if (record.filename == "file.bin") {
                    ++named;
                    EXPECT_EQ(record.ends, 1);
                    EXPECT_EQ(record.transferEncoding, NBTransferEncoding::YEnc);
                }
            }
            EXPECT_EQ(named, 1);
        }
    }
}

TEST(NBBinaryDecoderPostTests, YEncDamageIsReported) {
    // Three parts of 10000 bytes, so articles a[0], a[1] and a[2] each carry a full part.
    Bytes file = randomBytes(30000, 9);
    YEncPostOptions options;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> damage;
        const char* expected;
    };
    // Each case changes the articles in place and names a piece of the report it must cause. The
    // damage is chosen so that different checks are hit: part CRC, part size, missing trailer,
    // missing part and file CRC.
    const std::vector<Case> cases = {
        {"flipped byte",
         [](std::vector<std::string>& a) {
             // Finds the =ypart line and steps past its end to the tenth character of the first
             // data line. The line keeps its length, and the choice between A and B makes sure the
             // character really changes.
             size_t at = a[1].find("=ypart");
             at = a[1].find('\n', at) + 10;
             a[1][at] = a[1][at] == 'A' ? 'B' : 'A';
         },
         "CRC-32"},
        {"lost line",
         [](std::vector<std::string>& a) {
             // Removes the first data line together with its line feed, so the part decodes to
             // fewer bytes than its trailer states.
             size_t at = a[1].find("=ypart");
             size_t line = a[1].find('\n', at) + 1;
             a[1].erase(line, a[1].find('\n', line) + 1 - line);
         },
         "bytes"},
        {"no trailer", [](std::vector<std::string>& a) { a[0].erase(a[0].find("=yend")); },
         "without its trailer"},
        {"last part missing", [](std::vector<std::string>& a) { a.pop_back(); }, "ended after part 2 of 3"},
        {"whole-file CRC",
         [](std::vector<std::string>& a) {
             // The leading space keeps the search from stopping at pcrc32 in the same trailer, and
             // 7 is the length of the text searched for, so at is the first digit. The part's own
             // CRC stays right, which leaves the whole-file check to object.
             size_t at = a[2].find(" crc32=") + 7;
             a[2][at] = a[2][at] == '0' ? '1' : '0';
         },
         "yEnc file"},
    };
    for (const Case& c : cases) {
        // A new post for each case, so that the damages don't add up.
        std::vector<std::string> articles = yencPost(file, options);
        c.damage(articles);
        RecordingClient client;
        downloadPost(articles, client, "file.bin");
        ASSERT_FALSE(client.corruption.empty()) << c.what;
        bool found = false;
        // One damage may cause several reports, so a match in any of them is enough.
        for (const std::string& report : client.corruption)
            found = found || report.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.what << ": " << client.corruption[0];
    }
}

TEST(NBBinaryDecoderPostTests, ResumedYEncDownloadProducesTheSameBytes) {
    Bytes file = randomBytes(60000, 21);
    YEncPostOptions options;
    options.parts = 4;
    // Every article carries headers, a Content-Type among them: a resumed run
    // fetches its first article whole.
    options.headers = "Subject: file\nContent-Type: text/plain; charset=us-ascii\n";
    // yencPost puts the headers on the first article alone; the third gets its own further down,
    // before it is fed to the resumed run.
    std::vector<std::string> articles = yencPost(file, options);

    RecordingClient first;
    first.answerLikeFileDownload();
    auto download = std::make_shared<NBDownloadFile>();
    download->setName("file.bin");
    // Four empty pointers: the download knows how many parts it has, but there is nothing behind
    // them.
    download->setParts(std::vector<std::shared_ptr<NBFilePart>>(4));
    Bytes written;
    {
        NBBinaryDecoder decoder(first);
        decoder.setStoreMessageData(false);
        // From here the decoder notes the encoding it finds in the download, from which the second
        // run takes it.
        decoder.setFile(download);
        feedArticle(decoder, articles[0], 1);
        feedArticle(decoder, articles[1].substr(0), 2);
        written = first.deliveredFor("file.bin");
        // Saves how far the first run got, 30000 bytes after two parts of 15000. The resumed
        // decoder starts counting from this number.
        download->setBytesTransferred(decoder.bytesDecoded());
        EXPECT_EQ(download->fileEncoding(), static_cast<int32_t>(NBTransferEncoding::YEnc));
        decoder.didFinishReceivingMessages(2); // stopped
    }
    // The saved count must equal what was really delivered, or the resumed run would continue at
    // the wrong place in the file.
    ASSERT_EQ(static_cast<size_t>(download->bytesTransferred()), written.size());

    RecordingClient second;
    second.answerLikeFileDownload();
    NBBinaryDecoder decoder(second);
    decoder.setStoreMessageData(false);
    decoder.setFile(download);
    // The file and its byte count have to be set before this call, because the restored decoder
    // takes its position from them, as the next check shows.
    decoder.restoreDownload(download->fileEncoding());
    EXPECT_EQ(decoder.bytesDecoded(), static_cast<int64_t>(written.size()));
    // The resumed run fetches part 3 whole (with its Content-Type), then part 4 as a body.
    std::string third = "Subject: file\nContent-Type: text/plain\n\n" + articles[2];
    // It is fed as part 1 because it is the first article of this run and has headers, though its
    // =ybegin line says part 3. The decoder must not take it for the start of the file.
    feedArticle(decoder, third, 1);
    feedArticle(decoder, articles[3], 4);
    decoder.didFinishReceivingMessages(0);
    Bytes rest = second.deliveredFor("file.bin");
    // The second client has received just the later half, so only both runs together can equal the
    // file, while bytesDecoded counts across both.
    written.insert(written.end(), rest.begin(), rest.end());
    EXPECT_EQ(written, file);
    EXPECT_EQ(decoder.bytesDecoded(), static_cast<int64_t>(file.size()));
    EXPECT_TRUE(second.corruption.empty()) << (second.corruption.empty() ? "" : second.corruption[0]);
}

TEST(NBBinaryDecoderPostTests, UUEncodedPostFromSharutilsDecodesIdentically) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    Bytes file = randomBytes(40000, 5);
    writeFile(dir.path() / "in.bin", file);
    // The second argument is the name written into the begin line. It differs from the file on
    // disk, so the lookup below works only if the decoder took the name from the encoded text. A
    // missing uuencode gives a status other than 0 and stops the test.
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && uuencode in.bin picture.jpg > out.uu"), 0);
    std::string encoded = readFile(dir.path() / "out.uu");
    // At 45 bytes a line the 40000 bytes take 889 lines; with the begin line, the empty data line
    // and the end line that makes 892, split into 298, 298 and 296. The cuts fall inside the data.
    std::vector<std::string> articles = splitIntoArticles(encoded, 3, "Subject: picture.jpg (1/3)");
    // Continuation bodies start with blank lines the decoder must skip.
    articles[1] = "\n\n" + articles[1];
    RecordingClient client;
    EXPECT_EQ(downloadPost(articles, client, "picture.jpg"), file);
    EXPECT_TRUE(client.corruption.empty());

    // Without its last article the data has no end line: reported.
    articles.pop_back();
    // A second client, since the first still holds the complete file and its empty list of
    // reports.
    RecordingClient truncated;
    downloadPost(articles, truncated, "picture.jpg");
    EXPECT_FALSE(truncated.corruption.empty());
}

TEST(NBBinaryDecoderPostTests, ResumedUUEncodeDownloadProducesTheSameBytes) {
    TempDir dir;
    Bytes file = randomBytes(20000, 6);
    writeFile(dir.path() / "in.bin", file);
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && uuencode in.bin data.bin > out.uu"), 0);
    std::vector<std::string> articles =
        splitIntoArticles(readFile(dir.path() / "out.uu"), 3, "Subject: data");

    auto download = std::make_shared<NBDownloadFile>();
    download->setName("data.bin");
    download->setParts(std::vector<std::shared_ptr<NBFilePart>>(3));
    RecordingClient first;
    first.answerLikeFileDownload();
    {
        NBBinaryDecoder decoder(first);
        decoder.setFile(download);
        feedArticle(decoder, articles[0], 1);
        // Read before the run is stopped, as in the yEnc test, so that the next decoder can go on
        // after the bytes of the first article.
        download->setBytesTransferred(decoder.bytesDecoded());
        decoder.didFinishReceivingMessages(2);
    }
    RecordingClient second;
    second.answerLikeFileDownload();
    NBBinaryDecoder decoder(second);
    decoder.setFile(download);
    decoder.restoreDownload(download->fileEncoding());
    // Restoring alone must announce the file, before any article arrives: the later bodies have no
    // begin line, so the name and the encoding can come only from the download.
    ASSERT_EQ(second.segments.size(), 1U);
    EXPECT_TRUE(second.segments[0].isRoot);
    feedArticle(decoder, articles[1], 2);
    feedArticle(decoder, articles[2], 3);
    decoder.didFinishReceivingMessages(0);
    // The first article's bytes come from the first client and the rest from the second; a byte
    // lost or repeated at the seam makes the comparison fail.
    Bytes all = first.deliveredFor("data.bin");
    Bytes rest = second.deliveredFor("data.bin");
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, file);
    EXPECT_TRUE(second.corruption.empty());
}

TEST(NBBinaryDecoderPostTests, MimeMultipartFromPythonEmailDecodes) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string script = R"PY(
import email.message, email.policy, random, sys, os
folder = sys.argv[1]
r = random.Random(5)
data = bytes(r.randrange(256) for _ in range(30000))
open(os.path.join(folder, 'data.bin'), 'wb').write(data)
msg = email.message.EmailMessage()
msg['From'] = 'poster@example.test'
msg['Subject'] = 'mixed'
msg['Newsgroups'] = 'alt.test'
msg.set_content('H\u00e9llo w\u00f6rld\n' + 'x' * 100 + '\n', cte='quoted-printable')
msg.add_alternative('<p>hi</p>\n', subtype='html')
msg.add_attachment(data, maintype='application', subtype='octet-stream', filename='data.bin')
open(os.path.join(folder, 'post.eml'), 'wb').write(msg.as_bytes(policy=email.policy.default))
)PY";
    writeFile(dir.path() / "make.py", asBytes(script));
    // The script gets the folder as its argument and writes both the post and the plain attachment
    // there, so the expected bytes don't depend on the decoder.
    ASSERT_EQ(run("python3 '" + (dir.path() / "make.py").string() + "' '" + dir.path().string() + "'"), 0);
    std::string post = readFile(dir.path() / "post.eml");
    std::string data = readFile(dir.path() / "data.bin");

    RecordingClient client;
    // The client keeps its default answer and storing stays on, so below the same bytes can be
    // checked in the segment and in the delivery.
    NBBinaryDecoder decoder(client);
    feedArticle(decoder, post, 1);
    decoder.didFinishReceivingMessages(0);
    EXPECT_TRUE(client.corruption.empty());

    // Two containers and three leaves, announced in the order of the post: mixed, alternative,
    // plain text, HTML and attachment.
    ASSERT_EQ(client.segments.size(), 5U);
    const SegmentRecord& root = client.segments[0];
    EXPECT_TRUE(root.isRoot);
    EXPECT_EQ(root.mimeType, "multipart/mixed");
    const SegmentRecord& alternative = client.segments[1];
    EXPECT_EQ(alternative.mimeType, "multipart/alternative");
    EXPECT_EQ(alternative.segment->parentSegment(), root.segment);
    EXPECT_EQ(client.segments[2].mimeType, "text/plain");
    EXPECT_EQ(client.segments[2].segment->parentSegment(), alternative.segment);
    // The line end before a boundary belongs to the boundary in MIME, but the
    // decoder works line by line: text parts keep that last empty line.
    EXPECT_EQ(asString(client.segments[2].segment->data()),
              "H\xC3\xA9llo w\xC3\xB6rld\n" + std::string(100, 'x') + "\n\n");
    // The stored text is still in the bytes of its charset, so the segment must also say which
    // encoding to read them with.
    EXPECT_EQ(client.segments[2].segment->encoding(), platform::UTF8StringEncoding);
    EXPECT_EQ(client.segments[3].mimeType, "text/html");
    EXPECT_EQ(client.segments[3].segment->parentSegment(), alternative.segment);
    EXPECT_EQ(asString(client.segments[3].segment->data()), "<p>hi</p>\n\n");
    const SegmentRecord& attachment = client.segments[4];
    EXPECT_EQ(attachment.filename, "data.bin");
    EXPECT_EQ(attachment.segment->parentSegment(), root.segment);
    // Checked twice, because keeping data in the segment and handing it to the client are separate
    // options of the answer.
    EXPECT_EQ(asString(attachment.segment->data()), data);
    EXPECT_EQ(asString(attachment.delivered), data);
    for (const auto& record : client.segments)
        EXPECT_EQ(record.ends, 1) << record.mimeType;
    // The inner parts end before the part that holds them, the root last.
    EXPECT_EQ(client.events.back(), "end multipart/mixed");
}

TEST(NBBinaryDecoderPostTests, MessagePartialAcrossArticlesDecodes) {
    TempDir dir;
    const std::string script = R"PY(
import base64, random, sys, os
folder = sys.argv[1]
r = random.Random(8)
data = bytes(r.randrange(256) for _ in range(9000))
open(os.path.join(folder, 'data.bin'), 'wb').write(data)
open(os.path.join(folder, 'body.b64'), 'wb').write(base64.encodebytes(data))
)PY";
    writeFile(dir.path() / "make.py", asBytes(script));
    ASSERT_EQ(run("python3 '" + (dir.path() / "make.py").string() + "' '" + dir.path().string() + "'"), 0);
    std::string body = readFile(dir.path() / "body.b64");
    std::string data = readFile(dir.path() / "data.bin");
    // Cuts just after a line feed near the middle, so no base64 line is split between the
    // articles.
    size_t half = body.find('\n', body.size() / 2) + 1;
    std::string first = "Subject: partial\nMIME-Version: 1.0\n"
                        "Content-Type: message/partial; id=\"abc@example.test\"; number=1; total=2\n\n"
                        "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\n" +
                        body.substr(0, half);
    // The continuation opens with an empty line, which must neither end the data nor be taken for
    // the end of headers.
    std::string second = "\n" + body.substr(half);

    RecordingClient client;
    NBBinaryDecoder decoder(client);
    feedArticle(decoder, first, 1);
    feedArticle(decoder, second, 2);
    decoder.didFinishReceivingMessages(0);
    // The message/partial wrapper gets no segment of its own: the inner headers, which follow the
    // first blank line, describe the one root segment. A single start shows that the second
    // article went on with it.
    ASSERT_EQ(client.segments.size(), 1U);
    EXPECT_TRUE(client.segments[0].isRoot);
    EXPECT_EQ(client.segments[0].filename, "data.bin");
    EXPECT_EQ(client.segments[0].starts, 1);
    EXPECT_EQ(asString(client.segments[0].delivered), data);
}

TEST(NBBinaryDecoderPostTests, BinHexPostDecodesAndResumesFromArchivedState) {
    Bytes data = randomBytes(20000, 31);
    // Runs for the run-length stage, and the marker byte itself.
    for (size_t i = 100; i < 400; ++i)
        data[i] = 0x41;
    for (size_t i = 500; i < 505; ++i)
        data[i] = 0x90;
    // The resource fork follows the data in the stream and must stay out of the delivered file,
    // which is compared with data alone.
    Bytes resource = randomBytes(300, 32);
    std::vector<std::string> lines = binhexLines("Read Me.txt", data, resource);
    std::vector<std::string> articles(3);
    // The start line comes after some other text, so the decoder has to find it in the body
    // instead of expecting it at the top.
    articles[0] = "Subject: binhex\n\n---\n(This file must be converted with BinHex 4.0)\n\n";
    // Spreads the lines evenly and in order: for 10 lines, i * 3 / 10 sends 0 to 3 to the first
    // article, 4 to 6 to the second and 7 to 9 to the third.
    for (size_t i = 0; i < lines.size(); ++i)
        articles[i * 3 / lines.size()] += lines[i] + "\n";
    // A line that isn't BinHex data in front of the continuation, which the decoder must pass over
    // rather than report as damage.
    articles[1] = "--- end of part 1 ---\n" + articles[1];

    // In one run.
    RecordingClient whole;
    EXPECT_EQ(downloadPost(articles, whole, "Read Me.txt"), data);
    EXPECT_TRUE(whole.corruption.empty()) << (whole.corruption.empty() ? "" : whole.corruption[0]);
    // The text around the encoded file forms the root, so the file itself is a segment of its own.
    ASSERT_FALSE(whole.segments.empty());
    EXPECT_TRUE(whole.segments[0].isRoot);
    EXPECT_EQ(whole.segments[0].mimeType, "text/plain");

    // One decoder per article, the BinHex state archived and restored in between.
    auto download = std::make_shared<NBDownloadFile>();
    download->setName("Read Me.txt");
    download->setParts(std::vector<std::shared_ptr<NBFilePart>>(3));
    Bytes assembled;
    std::vector<uint8_t> archive;
    for (size_t i = 0; i < articles.size(); ++i) {
        RecordingClient client;
        client.answerLikeFileDownload();
        NBBinaryDecoder decoder(client);
        decoder.setStoreMessageData(false);
        decoder.setFile(download);
        // The first decoder starts from nothing. Later ones need both calls: the first brings back
        // the file and its encoding, the second the state inside the BinHex stream, such as an
        // unfinished group or run.
        if (i > 0) {
            decoder.restoreDownload(download->fileEncoding());
            ASSERT_TRUE(decoder.restoreBinhexDecoder(archive)) << i;
        }
        feedArticle(decoder, articles[i], i == 0 ? 1 : static_cast<int32_t>(i + 1));
        // Taken before the run is finished and after every article, the last included, when it
        // must still not be empty.
        archive = decoder.archivedBinhexDecoder();
        ASSERT_FALSE(archive.empty());
        // Stored for the next turn, whose restoreDownload reads the count from the download.
        download->setBytesTransferred(decoder.bytesDecoded());
        decoder.didFinishReceivingMessages(i + 1 == articles.size() ? 0 : 2);
        Bytes got = client.deliveredFor("Read Me.txt");
        // Each turn has its own client, so got holds this article's bytes and nothing from earlier
        // ones.
        assembled.insert(assembled.end(), got.begin(), got.end());
        EXPECT_TRUE(client.corruption.empty()) << i;
    }
    EXPECT_EQ(assembled, data);
    EXPECT_EQ(download->fileEncoding(), static_cast<int32_t>(NBTransferEncoding::BinHex));

    // A garbage archive is refused.
    RecordingClient client;
    NBBinaryDecoder decoder(client);
    // A failed restore is told by the return value, so a caller can start the download again.
    EXPECT_FALSE(decoder.restoreBinhexDecoder(asBytes("not an archive")));
}

TEST(NBBinaryDecoderPostTests, BinHexDamageIsReported) {
    Bytes data = randomBytes(3000, 41);
    std::vector<std::string> lines = binhexLines("x.bin", data, {});
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> damage;
    };
    // The first case swaps one valid character for another, so the alphabet check passes it; the
    // second takes away the end of the fork with its CRC and the closing colon; the third uses a
    // character outside the alphabet.
    const std::vector<Case> cases = {
        {"data changed", [](std::vector<std::string>& l) { l[10][5] = l[10][5] == 'A' ? 'B' : 'A'; }},
        {"truncated", [](std::vector<std::string>& l) { l.resize(l.size() / 2); }},
        {"bad character", [](std::vector<std::string>& l) { l[3][7] = '~'; }},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the undamaged lines serve all the cases.
        std::vector<std::string> damaged = lines;
        c.damage(damaged);
        std::string article = "Subject: s\n\n(This file must be converted with BinHex 4.0)\n";
        for (const std::string& line : damaged)
            article += line + "\n";
        RecordingClient client;
        Bytes got = downloadPost({article}, client, "x.bin");
        EXPECT_FALSE(client.corruption.empty()) << c.what;
        // Part of the file may have been delivered before the damage was found, so the test asks
        // just that the result isn't passed off as the whole file.
        EXPECT_NE(got, data) << c.what;
    }
}

TEST(NBBinaryDecoderPostTests, OneLineBinHexDecodes) {
    Bytes data = asBytes("short file contents");
    // The line length of 10000 is far above the encoded size, so header, forks and both colons
    // arrive in a single call. The assertion after it makes sure of that.
    std::vector<std::string> lines = binhexLines("s.txt", data, {}, 10000);
    ASSERT_EQ(lines.size(), 1U);
    RecordingClient client;
    std::string article = "Subject: s\n\n(This file must be converted with BinHex 4.0)\n" + lines[0] + "\n";
    EXPECT_EQ(downloadPost({article}, client, "s.txt"), data);
    EXPECT_TRUE(client.corruption.empty());
}

TEST(NBBinaryDecoderPostTests, QuotedPrintableBodyFromPythonDecodesIdentically) {
    TempDir dir;
    // The alphabet favours what quoted-printable must escape: the equals sign, blanks that may end
    // a line, and bytes from 0x80 up. Lines of 0 to 199 bytes also give empty lines and ones long
    // enough to need soft breaks.
    const std::string script = R"PY(
import quopri, random, sys, os
folder = sys.argv[1]
r = random.Random(12)
alphabet = b'abc xyz=\t.' + bytes(range(0x80, 0x100, 7))
lines = []
for i in range(300):
    lines.append(bytes(r.choice(alphabet) for _ in range(r.randrange(0, 200))))
data = b'\n'.join(lines) + b'\n'
open(os.path.join(folder, 'data.txt'), 'wb').write(data)
open(os.path.join(folder, 'body.qp'), 'wb').write(quopri.encodestring(data))
)PY";
    writeFile(dir.path() / "make.py", asBytes(script));
    ASSERT_EQ(run("python3 '" + (dir.path() / "make.py").string() + "' '" + dir.path().string() + "'"), 0);
    std::string body = readFile(dir.path() / "body.qp");
    std::string data = readFile(dir.path() / "data.txt");
    // Two articles: the text continues in a body fetched without headers.
    size_t half = body.find('\n', body.size() / 2) + 1;
    RecordingClient client;
    // The text has no file name, so answerLikeFileDownload would refuse it; the default answer
    // decodes, keeps and delivers it.
    NBBinaryDecoder decoder(client);
    feedArticle(decoder,
                "Subject: qp\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
                "Content-Transfer-Encoding: quoted-printable\n\n" +
                    body.substr(0, half),
                1);
    // The second body has no headers, so the encoding and the segment must carry over from the
    // first article, even where the cut follows a soft line break.
    feedArticle(decoder, body.substr(half), 2);
    decoder.didFinishReceivingMessages(0);
    ASSERT_EQ(client.segments.size(), 1U);
    // Compared byte for byte, so a line end added or lost at a soft break, or where the articles
    // meet, would show.
    EXPECT_EQ(asString(client.segments[0].segment->data()), data);
    EXPECT_EQ(asString(client.segments[0].delivered), data);
}
