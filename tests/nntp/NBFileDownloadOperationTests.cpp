// SPDX-License-Identifier: MIT
#include "NBFileDownloadOperation.h"

#include "Error.h"
#include "FakeNNTPServer.h"
#include "NBDownloadFile.h"
#include "NBFilePart.h"
#include "NBMessageSegment.h"
#include "NBTransfersDatabase.h"
#include "NNTPErr.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "TestFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/resource.h>

using nntptest::FakeConnection;
using nntptest::FakeNNTPServer;

namespace {

// Stands in for the article decoder: a body line "=name N" names the file
// (a new name opens a new segment), every other body line is data.
class FakeDecoder : public NBBinaryDecoderInterface {
public:
    // The client is held by reference and must outlive the decoder. It hears of a segment's start,
    // its data and its finish, in that order.
    explicit FakeDecoder(NBBinaryDecoderClient& client) : m_client(client) {}
    std::vector<uint8_t> messageData() override { return {}; }
    void didStartReceivingMessage(const std::shared_ptr<NBMessage>&, int32_t part) override {
        // Header skipping starts with part 1 alone. In other parts, lines ahead of the first
        // "=name" are dropped as long as no segment is open.
        m_inHeaders = part == 1;
    }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket*) override {
        std::string_view text(line, static_cast<size_t>(length));
        if (m_inHeaders) {
            // The empty line that ends the headers clears the flag and is itself swallowed.
            m_inHeaders = length > 0;
            return;
        }
        if (text.rfind("=name ", 0) == 0) {
            std::string name(text.substr(6));
            // Each part's body repeats the "=name" line. The same name keeps the segment open, so
            // the parts of one file run on as a single segment; a different name finishes the old
            // segment first.
            if (!m_segment || m_segment->filename() != name) {
                if (m_segment)
                    m_client.decoderDidFinishReceivingMessageSegment(*this, m_segment);
                m_segment = NBMessageSegment::segment();
                m_segment->setFilename(name);
                // The client's answer decides whether the data lines that follow are delivered.
                m_options = m_client.decoderDidStartReceivingMessageSegment(*this, m_segment, true);
            }
            return;
        }
        // Lines that are not delivered are not counted either, so m_bytesDecoded matches what the
        // client was given. The line breaks are not part of the data, which is why Post counts
        // lineLength bytes per line.
        if (m_segment && (m_options & NBDecodingOptionDeliverData)) {
            m_bytesDecoded += length;
            m_client.decoderDidReceiveMessageData(*this, reinterpret_cast<const uint8_t*>(line), length,
                                                  m_segment);
        }
    }
    void didFinishReceivingMessages(int32_t result) override {
        // A failed run drops its open segment without the finish call, so the client doesn't take
        // a torn file for a complete one.
        if (result == 0 && m_segment)
            m_client.decoderDidFinishReceivingMessageSegment(*this, m_segment);
        m_segment.reset();
    }
    void setStoreMessageData(bool) override {}
    bool storeMessageData() const override { return false; }
    void setFile(std::shared_ptr<NBDownloadFile> file) override { m_file = std::move(file); }
    void restoreDownload(int32_t) override {
        // Counting goes on from the bytes the file already has, so setFile must come first. With
        // the segment cleared, the next "=name" line opens a new one.
        m_bytesDecoded = m_file->bytesTransferred();
        m_segment.reset();
    }
    int32_t transferEncoding() const override { return 6; }
    int64_t bytesDecoded() const override { return m_bytesDecoded; }
    std::vector<uint8_t> archivedBinhexDecoder() const override { return {}; }
    bool restoreBinhexDecoder(std::span<const uint8_t>) override { return false; }
    std::shared_ptr<NBMessageSegment> bodySegment() const override { return m_segment; }
    std::shared_ptr<NBMessageSegment> currentSegment() const override { return m_segment; }
    std::shared_ptr<NBMessage> currentMessage() const override { return nullptr; }

private:
    NBBinaryDecoderClient& m_client;
    std::shared_ptr<NBDownloadFile> m_file;
    std::shared_ptr<NBMessageSegment> m_segment;
    NBDecodingOptions m_options = 0;
    int64_t m_bytesDecoded = 0;
    bool m_inHeaders = false;
};

using TempFolder = nbtest::TestFolder;

std::string readAll(const std::string& path) {
    // A file that can't be opened reads as an empty string, so a missing output shows up as a
    // failed comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The articles of one test file: part k carries `linesPerPart` data lines.
struct Post {
    // The defaults make 3 parts of 4 lines of 40 bytes, 160 bytes a part and 480 in all.
    std::string name = "out.bin";
    int parts = 3;
    int linesPerPart = 4;
    size_t lineLength = 40;
    std::string id(int part) const { return "part" + std::to_string(part) + "." + name + "@test"; }
    std::string line(int part, int j) const {
        std::string text = "p" + std::to_string(part) + "l" + std::to_string(j) + "-";
        text.resize(lineLength, static_cast<char>('a' + (part + j) % 26));
        return text;
    }
    std::string body(int part) const {
        // The terminating dot is left out, so a test can cut the text short or let the server add
        // the end.
        std::string out = "=name " + name + "\r\n";
        for (int j = 0; j < linesPerPart; ++j)
            out += line(part, j) + "\r\n";
        return out;
    }
    // What the output file should hold: the data lines joined without line breaks, leaving out the
    // parts in skip.
    std::string expected(const std::set<int>& skip = {}) const {
        std::string out;
        for (int p = 1; p <= parts; ++p)
            if (!skip.count(p))
                for (int j = 0; j < linesPerPart; ++j)
                    out += line(p, j);
        return out;
    }
    // With the defaults, two parts are 2 * 4 * 40 = 320 bytes.
    int64_t bytesOfParts(int count) const { return static_cast<int64_t>(count * linesPerPart * lineLength); }
    std::shared_ptr<NBDownloadFile> file(const std::string& folder) const {
        auto f = std::make_shared<NBDownloadFile>();
        f->setName(name);
        // The trailing slash marks a folder without a file name; after a run the tests expect the
        // full path of the output here.
        f->setPath(folder + "/");
        std::vector<std::shared_ptr<NBFilePart>> list;
        // Part numbers start at 1, as in the article ids, while the list itself is indexed from 0.
        for (int p = 1; p <= parts; ++p)
            list.push_back(std::make_shared<NBFilePart>(id(p), p, p, 100));
        f->setParts(list);
        f->setBytesTotal(bytesOfParts(parts));
        return f;
    }
};

// Answers ARTICLE and BODY for the post's articles; `override` may answer first.
FakeNNTPServer::Handler
articleServer(const Post& post, std::function<std::optional<std::string>(const std::string&)> override = {}) {
    // The post is copied into the handler, but what an override captures by reference has to be
    // declared before the server, so that it still exists while the server's threads are joined.
    return FakeNNTPServer::replying(
        [post, override](FakeConnection&, const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            // No value falls through to the normal answers. An empty string is an answer too, and
            // makes replying drop the connection.
            if (override)
                if (auto answer = override(line))
                    return *answer;
            const bool article = line.rfind("ARTICLE <", 0) == 0;
            const bool body = line.rfind("BODY <", 0) == 0;
            if (!article && !body)
                return "500 what";
            const std::string id = line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
            for (int p = 1; p <= post.parts; ++p) {
                if (post.id(p) != id)
                    continue;
                // ARTICLE gets status 220 with a header and the empty line after it, BODY gets 222
                // and the body alone.
                std::string text =
                    article ? "220 0 <" + id + ">\r\nSubject: x\r\n\r\n" : "222 0 <" + id + ">\r\n";
                return text + post.body(p) + ".";
            }
            return "430 no such article";
        });
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dbPath = m_folder.file("transfers.db");
        // These defaults are static and outlast the test, so TearDown has to clear them again.
        NBFileDownloadOperation::setDefaultDecoderFactory(
            [](NBBinaryDecoderClient& client) { return std::make_unique<FakeDecoder>(client); });
        // The opener gets its own copy of the path instead of holding on to the fixture.
        const std::string path = m_dbPath;
        NBFileDownloadOperation::setDefaultDatabaseOpener(
            [path] { return NBTransfersDatabase::databaseAtPath(path); });
    }
    void TearDown() override {
        NBFileDownloadOperation::setDefaultDecoderFactory(nullptr);
        NBFileDownloadOperation::setDefaultDatabaseOpener(nullptr);
    }

    std::shared_ptr<NBFileDownloadOperation>
    runDownload(FakeNNTPServer& server, std::shared_ptr<NBDownloadFile> file, bool ignoreMissing = false,
                const std::function<void(NBFileDownloadOperation&)>& beforeRunning = {}) {
        // Does by hand what a queue would do: connects a socket, marks the operation as running
        // and runs it on the test's own thread. The status can be checked as soon as this returns.
        NBServer* nbServer = nntptest::makeTestServer("127.0.0.1", server.port());
        auto socket = NNTPSocket::socketForServer(nbServer);
        EXPECT_EQ(socket->connect(), NNTPErrNone);
        auto op = NBFileDownloadOperation::downloadOperationForFile(file);
        op->setIgnoreMissingParts(ignoreMissing);
        op->setStatus(NBNetworkOperationStatus::Running);
        // The hook comes after the change to Running, so an observer added there hears just the
        // changes made by the run.
        if (beforeRunning)
            beforeRunning(*op);
        op->runWithSocket(socket);
        file->setOperation(nullptr); // the transfers controller lets go of finished operations
        return op;
    }
    std::vector<std::string> articleCommands(const FakeNNTPServer& server) {
        // Leaves out greetings such as MODE READER, so tests can compare the exact order of
        // article requests across all connections.
        std::vector<std::string> out;
        for (const auto& line : server.receivedCommands())
            if (line.rfind("ARTICLE", 0) == 0 || line.rfind("BODY", 0) == 0)
                out.push_back(line);
        return out;
    }

    TempFolder m_folder;
    std::string m_dbPath;
};

TEST_F(FileDownloadTest, DownloadsAllPartsWithOneArticleThenBodies) {
    Post post;
    FakeNNTPServer server(articleServer(post));
    auto file = post.file(m_folder.path());
    auto db = NBTransfersDatabase::databaseAtPath(m_dbPath);
    // The row is stored before the run, so the count of 0 at the end shows that finishing removed
    // it.
    ASSERT_TRUE(db->insertDownloadFiles({file}));
    auto op = runDownload(server, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_EQ(file->path(), m_folder.file("out.bin"));
    EXPECT_EQ(readAll(file->path()), post.expected());
    EXPECT_TRUE(file->isFinished());
    // The first request asks for the whole article with its headers, the following ones for bodies
    // alone.
    EXPECT_EQ(articleCommands(server),
              (std::vector<std::string>{"ARTICLE <" + post.id(1) + ">", "BODY <" + post.id(2) + ">",
                                        "BODY <" + post.id(3) + ">"}));
    // A download outside any group leaves the queue when it finishes.
    auto rows = db->numberListQuery("SELECT COUNT(*) FROM downloads;");
    EXPECT_EQ(rows->front().front(), 0);
}

TEST_F(FileDownloadTest, ResumesAtTheStoredPartAndOffset) {
    Post post;
    post.parts = 5;
    FakeNNTPServer server(articleServer(post));
    auto file = post.file(m_folder.path());
    // Two parts done, and a torn third part on disk after them.
    const std::string partial =
        post.expected().substr(0, static_cast<size_t>(post.bytesOfParts(2))) + "GARBAGE";
    {
        std::ofstream out(m_folder.file("out.bin"), std::ios::binary);
        // The file holds 320 good bytes and 7 bad ones. The stored offset of 320 tells the run
        // where to cut, and the final comparison fails if any of the 7 stay.
        out << partial;
    }
    file->setPath(m_folder.file("out.bin"));
    file->setLastSegment(2);
    file->setLastSegmentBytes(post.bytesOfParts(2));
    file->setBytesTransferred(post.bytesOfParts(2));
    auto op = runDownload(server, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // With parts 1 and 2 done, the first request on the new connection is an ARTICLE for part 3,
    // and three requests cover parts 3 to 5.
    EXPECT_EQ(articleCommands(server).front(), "ARTICLE <" + post.id(3) + ">");
    EXPECT_EQ(articleCommands(server).size(), 3u);
    EXPECT_EQ(readAll(m_folder.file("out.bin")), post.expected());
}

TEST_F(FileDownloadTest, AShorterPartialFileStartsOverUnderAFreeName) {
    Post post;
    FakeNNTPServer server(articleServer(post));
    auto file = post.file(m_folder.path());
    {
        std::ofstream out(m_folder.file("out.bin"), std::ios::binary);
        // Five bytes can't hold the 320 that the resume point claims, so the run must not continue
        // in this file.
        out << "short";
    }
    file->setPath(m_folder.file("out.bin"));
    file->setLastSegment(2);
    file->setLastSegmentBytes(post.bytesOfParts(2));
    auto op = runDownload(server, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_EQ(articleCommands(server).front(), "ARTICLE <" + post.id(1) + ">");
    // The short file is left as it was; the whole download goes to "out.1.bin".
    EXPECT_EQ(readAll(m_folder.file("out.bin")), "short");
    EXPECT_EQ(file->path(), m_folder.file("out.1.bin"));
    EXPECT_EQ(readAll(file->path()), post.expected());
}

TEST_F(FileDownloadTest, ARunCutShortBeforeItsFirstResumePointRestartsInItsOwnFile) {
    Post post;
    // Each connection has its own handler thread, so the count is atomic.
    std::atomic<int> connections{0};
    // The first connection breaks inside part 1; the server then stays away.
    FakeNNTPServer broken([&](FakeConnection& c) {
        if (connections.fetch_add(1) > 0) {
            c.drop();
            return;
        }
        c.sendLine("200 ready");
        while (auto line = c.readLine()) {
            if (*line == "MODE READER") {
                c.sendLine("200 reader");
                continue;
            }
            const std::string text = "220 0 <" + post.id(1) + ">\r\nSubject: x\r\n\r\n" + post.body(1);
            // The text has no terminating dot, and losing 20 bytes cuts into the last data line.
            // Three of the four lines arrive whole, but the part never completes.
            c.sendRaw(text.substr(0, text.size() - 20));
            c.drop();
            return;
        }
    });
    auto file = post.file(m_folder.path());
    auto db = NBTransfersDatabase::databaseAtPath(m_dbPath);
    ASSERT_TRUE(db->insertDownloadFiles({file}));
    auto first = runDownload(broken, file);
    EXPECT_NE(first->operationStatus(), NBNetworkOperationStatus::Finished);
    ASSERT_TRUE(std::filesystem::exists(m_folder.file("out.bin")));
    // What a restart reads back: the file it made, and no part done.
    auto rows = db->stringListQuery("SELECT path, lastsegment FROM downloads;");
    // An unfinished download keeps its row, from which the restart below takes its path.
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front()[0], m_folder.file("out.bin"));
    EXPECT_EQ(rows->front()[1], "0");

    FakeNNTPServer server(articleServer(post));
    // A fresh object given just the stored path stands for a program restart; nothing in memory
    // carries over from the first run.
    auto restarted = post.file(m_folder.path());
    restarted->setPath(rows->front()[0]);
    auto op = runDownload(server, restarted);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_EQ(restarted->path(), m_folder.file("out.bin"));
    EXPECT_EQ(readAll(m_folder.file("out.bin")), post.expected());
    // The leftover file has to be recognized as the download's own, not avoided like a stranger's
    // file under a second name.
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("out.1.bin")));
}

TEST_F(FileDownloadTest, NamesFromArticlesStayInTheFolderAndNeverReplaceFiles) {
    // The name in the "=name" line and the file name it must lead to. In the first case the
    // leading dots go and the slashes become colons, so "../../escape.bin" stays a single name
    // inside the folder.
    struct Case {
        std::string posted;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"../../escape.bin", ":..:escape.bin"},
        {"...hidden.bin", "hidden.bin"},
        {"(null)", "item.bin"},
        {"taken.bin", "taken.1.bin"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        {
            std::ofstream out(folder.file("taken.bin"));
            // Present in each case, so the folder always has a file that must survive, and the
            // last case collides with it.
            out << "keep me";
        }
        Post post;
        post.name = c.posted;
        post.parts = 1;
        FakeNNTPServer server(articleServer(post));
        auto file = post.file(folder.path());
        // Differs from the posted names, so the "(null)" case can show that the item's own name is
        // used instead.
        file->setName("item.bin");
        auto op = runDownload(server, file);
        EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished) << c.posted;
        EXPECT_EQ(file->path(), folder.file(c.expected)) << c.posted;
        EXPECT_EQ(readAll(folder.file(c.expected)), post.expected()) << c.posted;
        EXPECT_EQ(readAll(folder.file("taken.bin")), "keep me");
        // Two entries are "taken.bin" and the download; a third would be a stray file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2) << c.posted;
    }
}

TEST_F(FileDownloadTest, MissingPartsAreSkippedAndReportedOrFailTheRun) {
    Post post;
    post.parts = 4;
    // The same gaps are run both ways: tolerated, then treated as a failure.
    for (bool ignore : {true, false}) {
        TempFolder folder;
        // Part 2 is missing on the server, while part 4 is missing from the list itself, so both
        // kinds of gap are covered.
        FakeNNTPServer server(articleServer(post, [&](const std::string& line) -> std::optional<std::string> {
            if (line.find(post.id(2)) != std::string::npos)
                return "430 no such article";
            return std::nullopt;
        }));
        auto file = post.file(folder.path());
        auto parts = file->parts();
        parts[3] = nullptr; // the header database lacks the fourth article
        file->setParts(parts);
        auto op = runDownload(server, file, ignore);
        if (ignore) {
            EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
            EXPECT_EQ(op->missingPartNumbers(), (std::vector<int32_t>{2, 4}));
            // Parts 1 and 3 follow each other directly, with no filler where part 2 would be.
            EXPECT_EQ(readAll(file->path()), post.expected({2, 4}));
            ASSERT_TRUE(file->error());
            EXPECT_NE(file->error()->find("2 of 4 parts missing"), std::string::npos);
        } else {
            EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
            EXPECT_EQ(op->socketError(), NNTPErrNoSuchArticle);
            // The part number has moved on to 2, but the missing part added no bytes, so the
            // offset stays at the 160 of part 1.
            EXPECT_EQ(file->lastSegment(), 2);
            EXPECT_EQ(file->lastSegmentBytes(), post.bytesOfParts(1));
        }
    }
}

TEST_F(FileDownloadTest, RepeatedFourHundredRepliesEndTheRun) {
    Post post;
    // Part 2 gets a 400 on each connection, so reconnecting can't help and the limit has to end
    // the run.
    FakeNNTPServer server(articleServer(post, [&](const std::string& line) -> std::optional<std::string> {
        if (line.find(post.id(2)) != std::string::npos)
            return "400 service temporarily unavailable";
        return std::nullopt;
    }));
    auto file = post.file(m_folder.path());
    auto op = runDownload(server, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    // The first connection plus one per allowed reconnect, and no more.
    EXPECT_EQ(server.connectionCount(), 1 + NBFileDownloadOperation::kMax400Reconnects);
    EXPECT_FALSE(file->isFinished());
}

TEST_F(FileDownloadTest, ADroppedConnectionReconnectsAndRestartsThePart) {
    Post post;
    post.parts = 4;
    // Counts requests for part 3 across connections, since the retry arrives on another handler
    // thread.
    std::atomic<int> dropped{0};
    FakeNNTPServer server([&](FakeConnection& c) {
        c.sendLine("200 ready");
        while (auto line = c.readLine()) {
            if (*line == "MODE READER") {
                c.sendLine("200 reader");
                continue;
            }
            if (*line == "QUIT")
                return;
            const std::string id = line->substr(line->find('<') + 1, line->find('>') - line->find('<') - 1);
            int part = 0;
            for (int p = 1; p <= post.parts; ++p)
                if (post.id(p) == id)
                    part = p;
            const bool article = line->rfind("ARTICLE", 0) == 0;
            std::string text =
                (article ? "220 0 <" + id + ">\r\nSubject: x\r\n\r\n" : "222 0 <" + id + ">\r\n") +
                post.body(part);
            // The part is tested first, so the counter moves for part 3 alone: its first request
            // is torn, the second gets the whole article.
            if (part == 3 && dropped.fetch_add(1) == 0) {
                // Half the article, then the connection breaks.
                c.sendRaw(text.substr(0, text.size() / 2));
                c.drop();
                return;
            }
            c.sendRaw(text + ".\r\n");
        }
    });
    auto file = post.file(m_folder.path());
    auto op = runDownload(server, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // Lines of part 3 that arrived before the break must not appear twice.
    EXPECT_EQ(readAll(file->path()), post.expected());
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(FileDownloadTest, AnOutputFileThatCannotBeMadeEndsTheRunErrored) {
    Post post;
    FakeNNTPServer server(articleServer(post));
    // A regular file stands where the folder should be made.
    { std::ofstream(m_folder.file("plain")) << "x"; }
    // A path that goes through a regular file can't be created whatever the user's permissions, so
    // this also fails for root.
    auto file = post.file(m_folder.file("plain") + "/sub");
    auto op = runDownload(server, file);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_FALSE(file->isFinished());
    ASSERT_TRUE(file->error());
    EXPECT_NE(file->error()->find("Couldn't open file at"), std::string::npos) << *file->error();
}

TEST_F(FileDownloadTest, AnItemWithoutPartsEndsErroredAndWritesNothing) {
    Post post;
    FakeNNTPServer server(articleServer(post));
    auto file = post.file(m_folder.path());
    // Its parts were never loaded.
    file->setParts({});
    std::vector<platform::Error> reported;
    NBFileDownloadOperation::setDefaultErrorHandler(
        [&reported](const platform::Error& error) { reported.push_back(error); });
    auto op = runDownload(server, file);
    // The handler refers to the local vector, so it is cleared before the first ASSERT, which
    // could leave the test early.
    NBFileDownloadOperation::setDefaultErrorHandler(nullptr);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_FALSE(file->isFinished());
    ASSERT_TRUE(file->error());
    EXPECT_EQ(*file->error(), "The file has no parts to download");
    // Nothing will ever be fetched for it: not a failure that heals by trying again.
    EXPECT_FALSE(NNTPErrIsRetryable(op->socketError())) << op->socketError();
    // The user hears of it, with the file's name, not only the log.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].localizedDescription(), "The file has no parts to download");
    EXPECT_NE(reported[0].localizedRecoverySuggestion().find(file->name()), std::string::npos);
    EXPECT_TRUE(articleCommands(server).empty());
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("out.bin")));
}

// Four parts of 200 kB each, so a file size limit stops the file midway.
Post largePartsPost() {
    Post post;
    // 200 lines of 1000 bytes are 200,000 bytes a part and 800,000 in all, so a limit of 300,000
    // falls inside part 2.
    post.parts = 4;
    post.linesPerPart = 200;
    post.lineLength = 1000;
    return post;
}

// The file system refuses to grow a file past 300 kB until lifted.
class FileSizeLimit {
public:
    FileSizeLimit() {
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
        // fails with an error that the download can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        // Lowering the soft limit alone keeps the hard one in place, so lift can raise it again
        // without privileges. The limit holds for the whole process, not just for the download.
        limited.rlim_cur = 300000;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the limit even when a test leaves early; a second lift just sets the same value
    // again.
    ~FileSizeLimit() { lift(); }
    void lift() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

TEST_F(FileDownloadTest, ADiskWriteFailureEndsTheRunErrored) {
    const Post post = largePartsPost();
    FakeNNTPServer server(articleServer(post));
    auto file = post.file(m_folder.path());
    FileSizeLimit limit;
    auto op = runDownload(server, file);
    // Lifted before the checks so that nothing written after the run is held to the limit.
    limit.lift();
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_FALSE(file->isFinished());
    ASSERT_TRUE(file->error());
    EXPECT_NE(file->error()->find("too large"), std::string::npos) << *file->error();
    // Part 1 ends at 200,000 bytes, below the limit, and is the last complete part. What part 2
    // wrote before the failure doesn't count.
    EXPECT_EQ(file->lastSegment(), 1);
    EXPECT_EQ(file->lastSegmentBytes(), post.bytesOfParts(1));
}

// The server dies after the first part and takes no connection since: the
// run ends in error with the connection's failure, which the owner retries on
// its schedule, and the file keeps the part that reached the disk.
TEST_F(FileDownloadTest, AServerThatDiesMidFileEndsTheRunInARetryableError) {
    Post post;
    post.parts = 3;
    const auto serve = articleServer(post, [&](const std::string& line) -> std::optional<std::string> {
        if (line.find(post.id(2)) != std::string::npos)
            return std::string(); // the connection drops
        return std::nullopt;
    });
    FakeNNTPServer server([serve](FakeConnection& connection) {
        // Index 0 is the first connection, which serves part 1 and drops at part 2. Later ones are
        // accepted but closed without a greeting.
        if (connection.index() > 0)
            connection.drop();
        else
            serve(connection);
    });
    auto file = post.file(m_folder.path());
    // What the transfers list reads the moment it hears the run failed: it
    // retries by the error and writes the next try after the file's error.
    std::optional<NNTPErr> errorWhenHeard;
    std::optional<std::string> textWhenHeard;
    platform::ObserverToken heard;
    auto op = runDownload(server, file, false, [&](NBFileDownloadOperation& running) {
        heard = running.addObserver("status", "test", platform::KeyValueObservingOptions::New,
                                    [&](const platform::KeyValueChange&, const std::string&) {
                                        // Keeps the values from the first Errored notification.
                                        // Comparing them with the final ones shows that the error
                                        // and its text were set before the status was announced.
                                        if (running.operationStatus() == NBNetworkOperationStatus::Errored &&
                                            !errorWhenHeard) {
                                            errorWhenHeard = running.socketError();
                                            textWhenHeard = file->error();
                                        }
                                    });
    });
    // Ends the observation once the run is over; its callback refers to locals of this test.
    heard.reset();
    ASSERT_TRUE(errorWhenHeard);
    EXPECT_EQ(*errorWhenHeard, op->socketError());
    EXPECT_EQ(textWhenHeard, file->error());
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_TRUE(NNTPErrIsRetryable(op->socketError())) << op->socketError();
    EXPECT_NE(op->socketError(), NNTPErrCancelled);
    ASSERT_TRUE(file->error());
    EXPECT_FALSE(file->error()->empty());
    EXPECT_FALSE(file->isFinished());
    EXPECT_EQ(file->lastSegment(), 1);
    EXPECT_EQ(file->lastSegmentBytes(), post.bytesOfParts(1));
    // One connection is the original; at least one more shows that a reconnect was tried before
    // giving up.
    EXPECT_GE(server.connectionCount(), 2);
}

TEST_F(FileDownloadTest, OnlyMissingArticleRepliesMarkPartsMissing) {
    Post post;
    post.parts = 3;
    // Replies to a request for part 2 that fail without saying the article is missing: bytes that
    // are no status line, a status line longer than the socket's buffer, and a well-formed 420.
    struct Case {
        std::string reply; // to every request for part 2
        NNTPErr error;
        std::string text;
    };
    const Case cases[] = {
        {"x\x01garbage instead of a status", NNTPErrReadFailed,
         "Protocol error: the server sent \"x\\x01garbage"},
        {"220" + std::string(3 * NNTPSocket::kBufferLength, '7'), NNTPErrReadFailed, "Protocol error"},
        {"420 no current article", NNTPErrGetMessageFailed, "no current article"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        FakeNNTPServer server(articleServer(post, [&](const std::string& line) -> std::optional<std::string> {
            if (line.find(post.id(2)) != std::string::npos)
                return c.reply;
            return std::nullopt;
        }));
        auto file = post.file(folder.path());
        // Missing parts are ignored here, so a reply wrongly taken for a missing article would let
        // the run finish and fail the checks below.
        auto op = runDownload(server, file, true);
        EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored) << c.text;
        EXPECT_EQ(op->socketError(), c.error) << c.text;
        EXPECT_TRUE(op->missingPartNumbers().empty()) << c.text;
        ASSERT_TRUE(file->error());
        EXPECT_NE(file->error()->find(c.text), std::string::npos) << *file->error();
        EXPECT_FALSE(file->isFinished());
    }
    // A garbled reply once: the connection is dropped and the part read again.
    TempFolder folder;
    std::atomic<int> garbled{0};
    FakeNNTPServer server(articleServer(post, [&](const std::string& line) -> std::optional<std::string> {
        // The counter moves only for requests naming part 2, so the noise answers the first of
        // them and the retry gets the real article.
        if (line.find(post.id(2)) != std::string::npos && garbled.fetch_add(1) == 0)
            return "\x02\x03 noise";
        return std::nullopt;
    }));
    auto file = post.file(folder.path());
    auto op = runDownload(server, file, true);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_TRUE(op->missingPartNumbers().empty());
    EXPECT_EQ(readAll(file->path()), post.expected());
    // One connection up to the noise and one for the rest.
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(FileDownloadTest, AFullDiskIsReportedOnceNamingTheFolderAndResumesWhereItStopped) {
    const Post post = largePartsPost();
    FakeNNTPServer server(articleServer(post));
    std::vector<platform::Error> reported;
    NBFileDownloadOperation::setDefaultErrorHandler(
        [&reported](const platform::Error& error) { reported.push_back(error); });
    // Stays in force for both downloads, so each stops inside its second part.
    FileSizeLimit limit;
    auto file = post.file(m_folder.path());
    auto first = runDownload(server, file);
    // A second download into the same full folder is not announced again.
    Post another = post;
    // A different name gives the second download its own article ids and its own output file in
    // the same folder.
    another.name = "other.bin";
    FakeNNTPServer otherServer(articleServer(another));
    auto second = runDownload(otherServer, another.file(m_folder.path()));
    // Has to come before the third run, which needs room for the remaining 600,000 bytes.
    limit.lift();

    EXPECT_EQ(first->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_TRUE(first->writeFailed());
    EXPECT_TRUE(second->writeFailed());
    ASSERT_EQ(reported.size(), 1u);
    // The description names the folder, the suggestion carries the system's reason.
    EXPECT_NE(reported[0].localizedDescription().find(m_folder.path()), std::string::npos)
        << reported[0].localizedDescription();
    EXPECT_NE(reported[0].localizedRecoverySuggestion().find("too large"), std::string::npos);

    // With room again the same file continues from its last complete part.
    EXPECT_EQ(file->lastSegment(), 1);
    // The same object still has its resume point at part 1 and 200,000 bytes, so this run has
    // parts 2 to 4 left.
    auto again = runDownload(server, file);
    NBFileDownloadOperation::setDefaultErrorHandler(nullptr);
    EXPECT_EQ(again->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_FALSE(again->writeFailed());
    EXPECT_EQ(readAll(file->path()), post.expected());
    // The successful run must not have added a report of its own.
    EXPECT_EQ(reported.size(), 1u);
}

} // namespace
