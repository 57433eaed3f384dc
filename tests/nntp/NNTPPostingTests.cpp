// SPDX-License-Identifier: MIT
// Posting on the wire, the message post operation and yEnc uploads, against
// the in-process fake server.
#include "ComposerTestBuilder.h"
#include "NBFileUploadOperation.h"
#include "NBMessagePostOperation.h"
#include "ManualClock.h"
#include "NBNetworkOperationQueue.h"
#include "NNTPErr.h"
#include "NNTPSocket.h"
#include "NotificationCenter.h"
#include "RefusedQueue.h"
#include "RunLoop.h"
#include "NNTPSocketPosting.h"
#include "NNTPTestServer.h"
#include "PostingTestSupport.h"
#include "TestFolder.h"
#include "TextEncoding.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using namespace nntptest;

namespace {

using TempFolder = nbtest::TestFolder;

// The standard fixes the sequence mt19937 yields for a given seed, so a size and seed give the
// same bytes on each run and a failed comparison can be repeated. Keeping the low eight bits lets
// NUL, CR, LF and the dot turn up, which are the bytes an encoder has to treat specially.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before an upload opens it. Binary mode keeps line ends from being translated, so
// sizes and checksums match the string.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Member order matters: the server is built around the recorder and the socket needs the server's
// port. Destruction runs backwards, so this reference to the socket goes before the server it
// talks to.
struct Connected {
    std::shared_ptr<PostRecorder> recorder = std::make_shared<PostRecorder>();
    std::unique_ptr<FakeNNTPServer> server;
    std::shared_ptr<NNTPSocket> socket;
    // Starts as an error, so a connect that never ran cannot pass for success. The constructor
    // stores the result because a fatal gtest assertion cannot be used in a constructor; the tests
    // check it themselves.
    NNTPErr connectResult = NNTPErrGeneric;
    Connected() {
        server = std::make_unique<FakeNNTPServer>(postingServer(recorder));
        socket = NNTPSocket::socketForServer(makeTestServer("news.example.test", server->port()));
        connectResult = socket->connectToHost("127.0.0.1", server->port(), false);
    }
};

NNTPSocketPosting::Article basicArticle() {
    NNTPSocketPosting::Article a;
    a.from = "Ann Poster";
    a.email = "ann@example.test";
    a.newsgroups = "nimbrel.test";
    a.subject = "Hello";
    return a;
}

// Returns the names in wire order, stopping at the blank line that ends the headers. A line
// without a colon comes back whole, because find gives npos and substr then takes everything.
std::vector<std::string> headerNames(const std::vector<std::string>& article) {
    std::vector<std::string> names;
    for (const auto& line : article) {
        if (line.empty())
            break;
        names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// Finds the first header line starting with exactly the name, a colon and a space. The match is
// case sensitive, and a header with a TAB after the colon is not found. A missing header and an
// empty one both give an empty string.
std::string header(const std::vector<std::string>& article, const std::string& name) {
    for (const auto& line : article) {
        if (line.empty())
            break;
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    }
    return {};
}

// Splits at the first blank line only, so later blank lines stay in the body. An article with no
// blank line gives an empty body. Lines come back as the recorder holds them, with doubled dots
// still in place.
std::vector<std::string> bodyOf(const std::vector<std::string>& article) {
    auto blank = std::find(article.begin(), article.end(), std::string());
    return blank == article.end() ? std::vector<std::string>()
                                  : std::vector<std::string>(blank + 1, article.end());
}

} // namespace

TEST(NNTPSocketPosting, HeaderOrderBodyLinesAndDots) {
    Connected c;
    ASSERT_EQ(c.connectResult, NNTPErrNone);
    NNTPSocketPosting posting(*c.socket);
    auto article = basicArticle();
    article.organization = "Org";
    article.references = {"first@x", "second@x"};
    // Two of these must be dropped: the entry without a colon, and the one with a line break,
    // which goes out neither in part nor split in two. X-A and X-B survive and keep their order
    // between References and Subject.
    article.headers = {"X-A: 1", "Bad header", "X-B:\tv", "X-Bad-Break: a\r\nX-Injected: 1"};
    // Mixes LF, CRLF and a lone CR, each of which must end a line, giving five lines. The two that
    // begin with a dot gain one more, so .dot becomes ..dot and ..two becomes ...two; otherwise a
    // line holding just a dot would end the article early.
    std::string body = "a\nb\r\n.dot\n..two\rlast";
    ASSERT_EQ(posting.postMessage(article, body), NNTPErrNone) << posting.statusMessage();
    EXPECT_EQ(posting.statusMessage(), "article posted ok");
    auto articles = c.recorder->snapshot();
    ASSERT_EQ(articles.size(), 1u);
    EXPECT_EQ(headerNames(articles[0]),
              (std::vector<std::string>{"From", "Organization", "Newsgroups", "Date", "Message-ID",
                                        "References", "X-A", "X-B", "Subject", "User-Agent"}));
    EXPECT_EQ(header(articles[0], "From"), "Ann Poster <ann@example.test>");
    EXPECT_EQ(header(articles[0], "References"), "<first@x> <second@x>");
    EXPECT_EQ(header(articles[0], "User-Agent").rfind("Nimbrel/", 0), 0u);
    std::string id = header(articles[0], "Message-ID");
    // The last 17 characters are the dash, the poster's address with the dots taken out of its
    // domain, and the closing bracket: example.test turns into exampletest.
    EXPECT_EQ(id.substr(id.size() - 17), "-ann@exampletest>") << id;
    EXPECT_EQ(bodyOf(articles[0]), (std::vector<std::string>{"a", "b", "..dot", "...two", "last"}));
    std::string date = header(articles[0], "Date");
    // A date such as "Tue, 14 Nov 2023 22:13:20 +0000" is 31 characters long, which requires a
    // two-digit day and a numeric zone.
    EXPECT_EQ(date.size(), 31u) << date;
    EXPECT_EQ(date[3], ',');
}

TEST(NNTPSocketPosting, ServerProposedMessageId) {
    // The first reply offers an id with an @, which the article must use. The second offers one
    // without, so it is passed over and the id is built from the poster's address instead.
    for (const char* reply : {"340 send <proposed@server.test>", "340 send <noat>"}) {
        Connected c;
        c.recorder->postReply = reply;
        NNTPSocketPosting posting(*c.socket);
        // The article is sent in steps here: header, body text, then finishPost, which must come
        // last because the recorder has a complete article only once the end is sent.
        ASSERT_EQ(posting.writeMessageHeader(basicArticle()), NNTPErrNone);
        bool proposed = std::string(reply).find('@') != std::string::npos;
        // The status message is empty after the header when the proposed id was taken, and holds
        // text when it was not.
        EXPECT_EQ(posting.statusMessage().empty(), proposed);
        ASSERT_EQ(posting.writeCString("x", 1), NNTPErrNone);
        ASSERT_EQ(posting.finishPost(), NNTPErrNone);
        std::string id = header(c.recorder->snapshot().at(0), "Message-ID");
        if (proposed)
            EXPECT_EQ(id, "<proposed@server.test>");
        else
            EXPECT_NE(id.find("-ann@exampletest"), std::string::npos) << id;
    }
}

TEST(NNTPSocketPosting, OwnMessageIdForms) {
    std::time_t t = 1700000000;
    std::string id =
        NNTPSocketPosting::ownMessageId(t, 1234567, "first.last@mail.example.com", "news.example");
    // The parts add up to 14 characters in front, 5 digits, a dash and the 24 characters of the
    // address without its dots, 44 in all.
    EXPECT_EQ(id.size(), 14u + 5 + 1 + std::string("firstlast@mailexamplecom").size());
    // Only the last five digits of the number are used: 1234567 gives 34567.
    EXPECT_EQ(id.substr(14, 5), "34567");
    EXPECT_EQ(id.substr(id.size() - 25), "-firstlast@mailexamplecom");
    std::string noAddress = NNTPSocketPosting::ownMessageId(t, 7, "", "news.example");
    // A small number is not padded, so 7 stays one digit. With no address nothing stands between
    // the dash and the @, and the fourth argument serves as the domain with its dots kept.
    EXPECT_EQ(noAddress.substr(14), "7-@news.example");
}

TEST(NNTPSocketPosting, ReferencesKeepTheFirstAndTheLatest) {
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(std::string(78 - 2, static_cast<char>('a' + i)) + "@x");
    ASSERT_EQ(ids[0].size(), 78u);
    // 80 characters each with the brackets would be ids of 78.
    std::vector<std::string> eighty;
    for (int i = 0; i < 12; ++i)
        eighty.push_back(std::string(78, static_cast<char>('a' + i)) + "@x");
    std::string line = NNTPSocketPosting::referencesLine(eighty);
    // Each id is 80 characters, 82 with brackets. Eleven of them with ten spaces after the 12
    // characters of "References: " make 12 + 902 + 10 = 924. All twelve would make 1007, so one
    // had to go.
    EXPECT_EQ(line.size(), 924u);
    EXPECT_NE(line.find(eighty[0]), std::string::npos);
    // The second id is the one dropped. The first names the start of the thread and the last ones
    // the nearest messages, so trimming starts just after the first.
    EXPECT_EQ(line.find(eighty[1]), std::string::npos);
    EXPECT_NE(line.find(eighty[11]), std::string::npos);
    // Unusable references never reach the line.
    EXPECT_EQ(NNTPSocketPosting::referencesLine({"a@b", "bad\r\nid", "sp ace@x"}), "References: <a@b>");
}

TEST(NNTPSocketPosting, CustomUserAgentReplacesOurs) {
    Connected c;
    NNTPSocketPosting posting(*c.socket);
    auto article = basicArticle();
    // Written in lower case on purpose: the default User-Agent must give way whatever the case of
    // the custom name, and the custom line goes out as it was typed. The lookup below uses the
    // same case because header() is case sensitive.
    article.headers = {"user-agent: Mine/1"};
    ASSERT_EQ(posting.postMessage(article, "x"), NNTPErrNone);
    auto names = headerNames(c.recorder->snapshot().at(0));
    EXPECT_EQ(std::count(names.begin(), names.end(), "User-Agent"), 0);
    EXPECT_EQ(header(c.recorder->snapshot().at(0), "user-agent"), "Mine/1");
}

TEST(NNTPSocketPosting, RefusalsGiveTwenty) {
    {
        Connected c;
        // A 441 arrives after the whole article has been sent. The text after the code becomes the
        // status message, without the number.
        c.recorder->verdict = [](int) { return std::string("441 posting failed: no thanks"); };
        NNTPSocketPosting posting(*c.socket);
        EXPECT_EQ(posting.postMessage(basicArticle(), "x"), NNTPErrPostCommandFailed);
        EXPECT_EQ(posting.statusMessage(), "posting failed: no thanks");
    }
    {
        Connected c;
        // A 440 answers the POST command itself, before an article is sent, yet it gives the same
        // error as a refusal after the body.
        c.recorder->postReply = "440 posting not allowed";
        NNTPSocketPosting posting(*c.socket);
        EXPECT_EQ(posting.postMessage(basicArticle(), "x"), NNTPErrPostCommandFailed);
    }
}

TEST(NNTPSocketPosting, ASubjectThePostsEncodingCannotHoldGoesOutWhole) {
    // As the From name: the post's encoding when it holds the text, else UTF-8,
    // never a subject with its characters replaced.
    struct Case {
        const char* subject;
        const char* charset;
    };
    // Latin-1 holds the accented e but neither the long dash nor Cyrillic, so the first case stays
    // in the post's own encoding and the other two move to UTF-8 as a whole.
    const Case cases[] = {
        {"Caf\u00e9 news", "=?iso-8859-1?"},
        {"Caf\u00e9 \u2014 news", "=?utf-8?"},
        {"\u041f\u0440\u0438\u0432\u0435\u0442", "=?utf-8?"},
    };
    Connected c;
    NNTPSocketPosting posting(*c.socket);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.subject);
        auto article = basicArticle();
        article.encoding = platform::ISOLatin1StringEncoding;
        article.subject = k.subject;
        ASSERT_EQ(posting.postMessage(article, "body"), NNTPErrNone);
        // All cases share one connection and one recorder, so the newest article is the last in
        // the snapshot. This also shows that the socket can take another post after a finished
        // one.
        const std::string subject = header(c.recorder->snapshot().back(), "Subject");
        EXPECT_EQ(subject.rfind(k.charset, 0), 0u) << subject;
        // The prefix shows only which charset was named; decoding back to the original text shows
        // that no character was lost or replaced on the way.
        EXPECT_EQ(util::decodeHeaderLine(subject).value_or(subject), k.subject);
    }
}

TEST(NNTPSocketPosting, OutsideTextNeverAddsAHeaderLine) {
    Connected c;
    NNTPSocketPosting posting(*c.socket);
    // Line breaks in the name, subject and organization do not refuse the post. The text may still
    // go out, but never at the start of a line, where it would be read as a header of its own.
    auto article = basicArticle();
    article.from = "Evil\r\nX-Injected: from";
    article.subject = "Subject\nX-Injected: subject";
    article.organization = "Org\r\nX-Injected: org";
    ASSERT_EQ(posting.postMessage(article, "body"), NNTPErrNone);
    auto posted = c.recorder->snapshot().at(0);
    for (const auto& line : posted)
        EXPECT_NE(line.rfind("X-Injected", 0), 0u) << line;
    // The line break also forces the subject into encoded form, although the text is otherwise
    // plain ASCII.
    EXPECT_EQ(header(posted, "Subject").rfind("=?utf-8?", 0), 0u) << header(posted, "Subject");

    // An address or newsgroup list with a line break refuses the post before POST is sent.
    for (int which = 0; which < 2; ++which) {
        auto bad = basicArticle();
        (which == 0 ? bad.email : bad.newsgroups) += "\r\nX-Injected: 1";
        EXPECT_EQ(posting.postMessage(bad, "x"), NNTPErrPostCommandFailed);
    }
    auto commands = c.server->receivedCommands();
    // The one POST belongs to the article accepted above. A second or third would mean that a bad
    // address or newsgroup list was noticed only after the command had gone out.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "POST"), 1);
}

TEST(NBFileUploadOperation, YEncLineEscapesAndCRC) {
    // Puts the source in a temporary file, since the encoder reads from a FILE, and gives back the
    // count of source bytes consumed with the encoded line. The rewind is needed between writing
    // and reading the same stream. The checksum is updated through the reference.
    auto encode = [](const std::string& source, std::size_t maxlen, uint32_t& crc) {
        std::FILE* f = std::tmpfile();
        std::fwrite(source.data(), 1, source.size(), f);
        std::rewind(f);
        std::string out;
        std::size_t n = NBFileUploadOperation::yencodeLineFromFile(f, out, crc, maxlen);
        std::fclose(f);
        return std::make_pair(n, out);
    };
    uint32_t crc = 0xFFFFFFFF;
    // Encoding adds 42 modulo 256, so these bytes become NUL, LF, CR and the equals sign. Each
    // must be escaped as an equals sign plus the value raised by 64: 0xD6 gives 0, sent as =@, and
    // 0x13 gives 0x3D, sent as =}.
    auto [n, out] = encode(std::string("\xD6\xE0\xE3\x13", 4), 100, crc);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(out, "=@=J=M=}");
    crc = 0xFFFFFFFF;
    // The byte 0x04 encodes to a dot. Only the dot in the first column is escaped, since only
    // there could it be taken for the end of the article.
    EXPECT_EQ(encode("\x04\x04", 100, crc).second, "=n.");
    crc = 0xFFFFFFFF;
    // 0xDF encodes to a TAB and 0xF6 to a space. The TAB is escaped in the first column and left
    // alone further along.
    EXPECT_EQ(encode("\xDF\xF6\xDF", 100, crc).second, "=I \t");

    // A TAB or space at column 127 is escaped, the line then holds 129 characters.
    std::string line(127, 'a');
    line += '\xF6';
    line += 'b';
    crc = 0xFFFFFFFF;
    auto [taken, text] = encode(line, 1000, crc);
    // The b stays unread for the next line: the line ends once 128 columns are filled, even though
    // the limit passed in is far higher.
    EXPECT_EQ(taken, 128u);
    EXPECT_EQ(text.size(), 129u);
    EXPECT_EQ(text.substr(127), "=`");

    crc = 0xFFFFFFFF;
    encode("abc", 100, crc);
    char hex[16];
    // The encoder leaves the running value uninverted so that one checksum can go on over several
    // lines. The caller starts it at all ones and inverts it at the end. The result is the
    // well-known CRC-32 of "abc", taken over source bytes and not encoded ones.
    std::snprintf(hex, sizeof hex, "%08x", ~crc);
    EXPECT_STREQ(hex, "352441c2");
}

namespace {

// Stands in for the stored upload list so that the tests can count how often progress is saved and
// how often an item is removed.
struct RecordingStore : NBFileUploadOperation::ProgressStore {
    std::atomic<int> updates{0};
    std::atomic<int> deletes{0};
    std::vector<int64_t> stored;
    void updateUploadFile(NBUploadFile& file) override {
        ++updates;
        stored.push_back(file.bytesTransferred());
    }
    void deleteUploadFile(NBUploadFile&) override { ++deletes; }
};

struct UploadRun {
    std::shared_ptr<NBUploadFile> item;
    std::shared_ptr<NBFileUploadOperation> operation;
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    // The item must be set first. The run is synchronous, so the results can be read as soon as it
    // returns, and the operation member keeps the operation alive for them after the item has let
    // go of it.
    void run(Connected& c, int64_t partSize = 350000) {
        operation = NBFileUploadOperation::uploadOperationForFile(item);
        operation->setPartSize(partSize);
        operation->setProgressStore(store);
        // The status is set by hand because no queue is involved here.
        operation->setStatus(NBNetworkOperationStatus::Running);
        operation->runWithSocket(c.socket);
        item->setOperation(nullptr); // the transfers controller lets go of finished operations
    }
};

} // namespace

TEST(NBFileUploadOperation, ThreePartsDecodeToTheSource) {
    TempFolder folder;
    // One byte more than two full parts of 350000, so the third part carries a single byte and an
    // error in rounding the number of parts shows up.
    std::string source = randomBytes(700001, 1);
    writeFile(folder.file("data.bin"), source);
    Connected c;
    UploadRun upload;
    upload.item = uploadItem(folder.file("data.bin"), "data.bin", 0, 700001);
    upload.run(c);
    EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Finished)
        << upload.item->error().value_or("");
    EXPECT_TRUE(upload.item->isFinished());
    EXPECT_FALSE(upload.item->isRunning());
    EXPECT_EQ(upload.item->bytesTransferred(), 700001);
    // Progress is saved once for each of the three parts, and the item is removed from the store
    // once at the end.
    EXPECT_EQ(upload.store->updates.load(), 3);
    EXPECT_EQ(upload.store->deletes.load(), 1);

    auto articles = c.recorder->snapshot();
    ASSERT_EQ(articles.size(), 3u);
    std::string joined;
    const char* ends[] = {"(1/3)", "(2/3)", "(3/3)"};
    for (int i = 0; i < 3; ++i) {
        std::string subject = header(articles[i], "Subject");
        EXPECT_EQ(subject.substr(subject.size() - 6), std::string(" ") + ends[i]) << subject;
        auto part = decodeYEnc(bodyOf(articles[i]));
        ASSERT_TRUE(part);
        EXPECT_TRUE(part->crcMatches) << part->end;
        // A line has 128 columns, plus one when the character in the last column needs an escape.
        EXPECT_LE(part->maxLineLength, 129);
        EXPECT_EQ(part->begin,
                  "=ybegin part=" + std::to_string(i + 1) + " line=128 size=700001 name=data.bin");
        // The size in the end line is that of the part, while the size in the begin line is that
        // of the whole file.
        EXPECT_EQ(part->end.find("=yend size=" + std::string(i == 2 ? "1" : "350000") +
                                 " part=" + std::to_string(i + 1) + " pcrc32="),
                  0u)
            << part->end;
        joined += part->data;
    }
    EXPECT_EQ(keyword(decodeYEnc(bodyOf(articles[1]))->part, "begin"), "350001");
    // Positions count from one and include both ends: the second part follows the first 350000
    // bytes, so it runs from 350001 to 700000.
    EXPECT_EQ(decodeYEnc(bodyOf(articles[1]))->part, "=ypart begin=350001 end=700000");
    // Compared as a plain truth value so that a failure does not print 700 kB of binary data.
    EXPECT_TRUE(joined == source);
}

TEST(NBFileUploadOperation, SinglePartAndOffsetsPastFourGiB) {
    TempFolder folder;
    std::string path = folder.file("big.bin");
    // The offset is 4294967396. Cut to 32 bits it would be 100, which lies in the unwritten
    // stretch that reads as zeros, so the posted data would not match the piece.
    const int64_t offset = (int64_t(1) << 32) + 100;
    std::string piece = randomBytes(5000, 2);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        // Seeking past the end before writing leaves a gap, which many file systems keep without
        // using disk space for it.
        ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
        std::fwrite(piece.data(), 1, piece.size(), f);
        std::fclose(f);
    }
    Connected c;
    UploadRun upload;
    upload.item = uploadItem(path, "big.bin", offset, 5000);
    upload.run(c);
    // Removed before the assertions, since a fatal one would leave the test early.
    std::filesystem::remove(path);
    EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Finished);
    auto articles = c.recorder->snapshot();
    ASSERT_EQ(articles.size(), 1u);
    auto part = decodeYEnc(bodyOf(articles[0]));
    ASSERT_TRUE(part);
    // A lone part has no part number in its begin line and no =ypart line, and its end line says
    // crc32 instead of pcrc32. The size is that of the piece, not of the file it was cut from.
    EXPECT_EQ(part->begin, "=ybegin line=128 size=5000 name=big.bin");
    EXPECT_TRUE(part->part.empty());
    EXPECT_EQ(part->end.rfind("=yend size=5000 crc32=", 0), 0u);
    EXPECT_TRUE(part->crcMatches);
    EXPECT_TRUE(part->data == piece);
}

TEST(NBFileUploadOperation, DuplicateMessageIdRefusals) {
    // Two refusals leave room for a third attempt, which succeeds; three use up the attempts and
    // the upload fails.
    for (int refusals : {2, 3}) {
        TempFolder folder;
        std::string source = randomBytes(1000, 3);
        writeFile(folder.file("d.bin"), source);
        Connected c;
        // The index counts articles from zero, so with two refusals articles 0 and 1 are turned
        // down and article 2 is accepted.
        c.recorder->verdict = [refusals](int index) {
            return index < refusals ? std::string("441 Posting Failed (Duplicate Message-ID)")
                                    : std::string("240 article posted ok");
        };
        UploadRun upload;
        upload.item = uploadItem(folder.file("d.bin"), "d.bin", 0, 1000);
        upload.run(c);
        auto articles = c.recorder->snapshot();
        if (refusals == 2) {
            EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Finished);
            // The recorder keeps refused articles too, so all three attempts are here.
            ASSERT_EQ(articles.size(), 3u);
            std::set<std::string> ids;
            for (const auto& a : articles) {
                ids.insert(header(a, "Message-ID"));
                auto part = decodeYEnc(bodyOf(a));
                ASSERT_TRUE(part);
                EXPECT_TRUE(part->data == source);
            }
            // Each attempt needs a fresh Message-ID, as repeating the refused one would meet the
            // same answer. The data must be the same every time.
            EXPECT_EQ(ids.size(), 3u);
        } else {
            EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Errored);
            EXPECT_EQ(upload.operation->socketError(), NNTPErrPostCommandFailed);
            EXPECT_EQ(upload.item->error(), "Posting Failed (Duplicate Message-ID)");
            EXPECT_EQ(articles.size(), 3u);
            // A refused part does not count as transferred.
            EXPECT_EQ(upload.item->bytesTransferred(), 0);
        }
    }
}

TEST(NBFileUploadOperation, FailuresEndErrored) {
    TempFolder folder;
    {
        // The source is shorter than the item: nothing short is ever completed.
        writeFile(folder.file("short.bin"), randomBytes(600, 4));
        Connected c;
        UploadRun upload;
        upload.item = uploadItem(folder.file("short.bin"), "short.bin", 0, 1000);
        upload.run(c);
        EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Errored);
        EXPECT_FALSE(upload.item->isFinished());
        EXPECT_NE(upload.item->error().value_or("").find("ended before"), std::string::npos);
        EXPECT_TRUE(c.recorder->snapshot().empty());
    }
    {
        // A later part short: the parts before it stay posted, the item does not finish.
        writeFile(folder.file("short2.bin"), randomBytes(1500, 5));
        Connected c;
        UploadRun upload;
        upload.item = uploadItem(folder.file("short2.bin"), "short2.bin", 0, 3000);
        upload.run(c, 1000);
        EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Errored);
        // With parts of 1000 bytes the first is complete, while the second finds only 500. The
        // upload stops there, and the progress stays at the 1000 bytes that were accepted.
        EXPECT_EQ(c.recorder->snapshot().size(), 1u);
        EXPECT_EQ(upload.item->bytesTransferred(), 1000);
    }
    {
        // A whole file over 4 GiB cannot be one piece: refused, nothing posted.
        writeFile(folder.file("huge.bin"), randomBytes(100, 9));
        Connected c;
        UploadRun upload;
        upload.item = uploadItem(folder.file("huge.bin"), "huge.bin", 0, 100);
        // Only the item claims the large size; the file has 100 bytes. The refusal therefore comes
        // from the item's numbers, and the test needs no huge file.
        upload.item->setBytesTotal((int64_t(1) << 32) + 100);
        upload.run(c);
        EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Errored);
        EXPECT_EQ(upload.item->error(), "huge.bin is larger than 4 GB: split it into pieces before posting");
        EXPECT_TRUE(c.recorder->snapshot().empty());
    }
    {
        Connected c;
        UploadRun upload;
        upload.item = uploadItem(folder.file("missing.bin"), "missing.bin", 0, 10);
        upload.run(c);
        EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Errored);
        EXPECT_EQ(upload.item->error(), "Couldn't open file at " + folder.file("missing.bin"));
    }
    {
        writeFile(folder.file("r.bin"), randomBytes(100, 6));
        Connected c;
        c.recorder->verdict = [](int) { return std::string("441 too big"); };
        UploadRun upload;
        // The name shown to others holds a line break while the path on disk is ordinary, so the
        // upload gets as far as posting and the name reaches the article.
        upload.item = uploadItem(folder.file("r.bin"), "r\r\nX-Injected: 1.bin", 0, 100);
        upload.run(c);
        EXPECT_EQ(upload.operation->operationStatus(), NBNetworkOperationStatus::Errored);
        EXPECT_EQ(upload.item->error(), "too big");
        auto articles = c.recorder->snapshot();
        // This refusal is not about a duplicate id, so there is no second attempt.
        ASSERT_EQ(articles.size(), 1u);
        for (const auto& line : articles[0])
            EXPECT_NE(line.rfind("X-Injected", 0), 0u);
    }
}

TEST(NBMessagePostOperation, AcceptedAndRefused) {
    for (bool accept : {true, false}) {
        Connected c;
        if (!accept)
            c.recorder->verdict = [](int) { return std::string("441 refused here"); };
        auto message = std::make_shared<NBPostMessage>();
        message->setFrom("Ann");
        message->setEmail("ann@example.test");
        message->setNewsgroups("nimbrel.test");
        message->setSubject("Op test");
        message->setHeaders(std::vector<std::string>{"X-Custom: yes"});
        message->setBody(util::NBStyledText("hello\n.world"));
        auto operation = NBMessagePostOperation::postOperationWithMessage(message);
        // The message's own header comes first and the operation adds three after it, among them
        // the MIME version.
        ASSERT_EQ(operation->headers().size(), 4u);
        EXPECT_EQ(operation->headers()[0], "X-Custom: yes");
        EXPECT_EQ(operation->headers()[1], "MIME-Version: 1.0");
        operation->setStatus(NBNetworkOperationStatus::Running);
        operation->runWithSocket(c.socket);
        EXPECT_EQ(operation->statusText(), "Posting \"Op test\"");
        if (accept) {
            EXPECT_EQ(operation->errorCode(), NNTPErrNone);
            // The error message also holds the server's words after a success, so the error code
            // or the status tells the outcome, not whether this text is empty.
            EXPECT_EQ(operation->errorMessage(), "article posted ok");
            EXPECT_EQ(operation->operationStatus(), NBNetworkOperationStatus::Finished);
            auto posted = c.recorder->snapshot().at(0);
            EXPECT_EQ(header(posted, "Content-Type"), "text/plain; charset=utf-8; format=flowed");
            // The dot at the start of a line is doubled on the wire. The empty last element is a
            // blank line at the end of the body, which the source text does not have.
            EXPECT_EQ(bodyOf(posted), (std::vector<std::string>{"hello", "..world", ""}));
        } else {
            EXPECT_EQ(operation->errorCode(), NNTPErrPostCommandFailed);
            EXPECT_EQ(operation->errorMessage(), "refused here");
            EXPECT_EQ(operation->operationStatus(), NBNetworkOperationStatus::Errored);
        }
    }
}

// A post that never reached the server is never reported as posted, and
// its error always says something, also without a reply to quote.
TEST(NBMessagePostOperation, APostThatNeverReachedTheServerFailsWithWordsToShow) {
    auto makeOperation = [] {
        auto message = std::make_shared<NBPostMessage>();
        message->setFrom("Ann");
        message->setNewsgroups("nimbrel.test");
        message->setSubject("Lost?");
        message->setBody(util::NBStyledText("words worth keeping"));
        return NBMessagePostOperation::postOperationWithMessage(message);
    };
    // The expected text is the summary and the explanation on separate lines. Calling value()
    // throws if either is missing, so a code without words fails the test instead of matching an
    // empty string.
    auto wordsFor = [](NNTPErr code) {
        return NNTPErrSummary(code).value() + "\n" + NNTPErrExplanation(code).value();
    };

    // The queue cannot connect: the operation ends without running.
    {
        nntptest::RefusedQueue queue;
        ASSERT_NE(queue.refusing.port(), 0);
        auto refused = makeOperation();
        ASSERT_TRUE(queue.endsFailed(refused));
        EXPECT_EQ(refused->errorCode(), NNTPErrConnectionRefused);
        EXPECT_EQ(refused->errorMessage(), wordsFor(NNTPErrConnectionRefused));
    }

    // Cancelled before it ran.
    auto cancelled = makeOperation();
    cancelled->setStatus(NBNetworkOperationStatus::Cancelled);
    EXPECT_EQ(cancelled->errorCode(), NNTPErrCancelled);
    // A cancelled post shows the summary alone, without the explanation that the connection errors
    // add.
    EXPECT_EQ(cancelled->errorMessage(), NNTPErrSummary(NNTPErrCancelled).value());

    // Ran, but the connection was gone: no reply to quote.
    auto unconnected = makeOperation();
    // Run directly with no socket given, so there is no server reply and the words must come from
    // the error code.
    unconnected->run();
    EXPECT_EQ(unconnected->errorCode(), NNTPErrConnectionClosed);
    EXPECT_EQ(unconnected->errorMessage(), wordsFor(NNTPErrConnectionClosed));
}

TEST(ComposerTestBuilder, RepliesAndEncodingCheck) {
    ComposerFields fields;
    fields.subject = "Re: x";
    auto reply = composeReplyToMessage(fields, {"a@x", "b@x"}, "c@x");
    // A reply carries on the thread: the references of the message answered, followed by that
    // message's own id. A reply to a file has just the one id.
    EXPECT_EQ(reply->referenceids(), (std::vector<std::string>{"a@x", "b@x", "c@x"}));
    EXPECT_EQ(composeReplyToFile(fields, "part1@x")->referenceids(), (std::vector<std::string>{"part1@x"}));
    util::NBStyledText text("caf\xc3\xa9 ");
    text.appendAttachment(std::make_shared<util::NBFileWrapper>(util::NBFileWrapper{"a.png", "", "x"}));
    // The accented letter fits Latin-1, and the attachment in the text does not count against the
    // encoding.
    EXPECT_TRUE(bodyConvertsToEncoding(text, platform::ISOLatin1StringEncoding));
    // The euro sign has no place in Latin-1, so this one character changes the answer for the
    // whole body.
    text.append("\xe2\x82\xac");
    EXPECT_FALSE(bodyConvertsToEncoding(text, platform::ISOLatin1StringEncoding));
    appendQuoted(text, "\nquoted", 2);
    // The last character belongs to the text just appended, so it must carry the quote level given
    // there.
    EXPECT_EQ(util::NBMIMEBodyWriter::quoteLevelAtLocation(text, text.length() - 1), 2);
}

TEST(NBFileUploadOperation, CancelBeforeAPartEndsErrored) {
    TempFolder folder;
    writeFile(folder.file("c.bin"), randomBytes(100, 8));
    Connected c;
    auto item = uploadItem(folder.file("c.bin"), "c.bin", 0, 100);
    auto operation = NBFileUploadOperation::uploadOperationForFile(item);
    // Set up by hand because UploadRun would set the status to Running. The request is already
    // there when the run starts and must be noticed before the first part is sent.
    operation->setStatus(NBNetworkOperationStatus::Cancelling);
    operation->runWithSocket(c.socket);
    item->setOperation(nullptr);
    // A cancelled upload ends as Errored, and the socket error is what tells it apart from a real
    // failure.
    EXPECT_EQ(operation->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_EQ(operation->socketError(), NNTPErrCancelled);
    EXPECT_FALSE(item->isRunning());
    EXPECT_TRUE(c.recorder->snapshot().empty());
}
