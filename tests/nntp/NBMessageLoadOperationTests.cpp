// SPDX-License-Identifier: MIT
#include "FakeNNTPServer.h"
#include "MessageLoadTestSupport.h"
#include "NBMessageCacheManager.h"
#include "Error.h"
#include "ManualClock.h"
#include "NBMessageLoadOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBServer.h"
#include "NNTPTestServer.h"
#include "NotificationCenter.h"
#include "RefusedQueue.h"
#include "RunLoop.h"

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

using namespace nntptest;

namespace {

using Responder = std::function<std::string(const std::string&)>;

// Builds a handler that answers the handshake itself and leaves every other command to the test's
// responder. An empty string from the responder means it does not know the command, which turns
// into a 500, so each test spells out only the replies it cares about.
FakeNNTPServer::Handler reader(Responder more) {
    return FakeNNTPServer::replying([more](FakeConnection&, const std::string& line) -> std::string {
        if (line == "MODE READER")
            return "200 reader";
        std::string reply = more(line);
        return reply.empty() ? "500 what" : reply;
    });
}

// The text must already be in wire form: dots doubled and each line ended by CRLF, because the
// closing dot is appended directly and has to stand on a line of its own.
std::string articleReply(int code, const std::string& id, const std::string& text) {
    return std::to_string(code) + " 0 <" + id + ">\r\n" + text + ".";
}

// The same article in three forms. On the wire a line starting with a dot has it doubled, so
// "..dotted" must reach the consumer as ".dotted"; the blank line between headers and body is
// delivered as an empty string.
const std::string kArticle = "Subject: hello\r\nFrom: a@b\r\n\r\nfirst line\r\n..dotted\r\n";
const std::vector<std::string> kArticleLines = {"Subject: hello", "From: a@b", "", "first line", ".dotted"};
// The cached form keeps the CRLF line ends but has the doubled dot removed, and it carries no
// closing dot line.
const std::string kStored = "Subject: hello\r\nFrom: a@b\r\n\r\nfirst line\r\n.dotted\r\n";

// A failed connect is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the socket is returned either way.
std::shared_ptr<NNTPSocket> connectTo(NBServer* server) {
    auto socket = NNTPSocket::socketForServer(server);
    EXPECT_EQ(socket->connect(), NNTPErrNone);
    return socket;
}

// Searching backwards from position 0 can only match at the start of a line, so "ARTICLE" counts
// both "ARTICLE <m@x>" and "ARTICLE 7" but no line that merely contains the word.
int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

class MessageLoadTest : public AppFolderFixture {};

} // namespace

// Loads one cached message twice, first by run() without a socket and then by runWithSocket() on a
// live connection, and expects neither to need the server.
TEST_F(MessageLoadTest, CachedMessageIsReplayedWithoutAnyCommand) {
    auto group = uniqueGroup();
    auto cache = NBMessageCacheManager::cacheForNewsgroup(group);
    ASSERT_TRUE(cache->addFile(kStored, "cached@x"));
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation =
        NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, "cached@x"), consumer);
    ASSERT_TRUE(operation->allMessagesCached());

    // Inline, with no connection at all.
    operation->setStatus(NBOperationStatus::Running);
    operation->run();
    // The same recorder is handed to the second load, so its events and lines are compared here,
    // before that load can add more.
    EXPECT_EQ(consumer->events, (std::vector<std::string>{"start cached@x 1", "finish cached@x 0", "end 0"}));
    EXPECT_EQ(consumer->lines,
              (std::vector<std::string>{"Subject: hello", "From: a@b", "", "first line", ".dotted"}));
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));

    // And queued on a connection: still nothing goes to the server.
    FakeNNTPServer server(reader([](const std::string&) { return std::string(); }));
    NBServer* nbServer = makeTestServer("127.0.0.1", server.port());
    auto again = NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, "cached@x"), consumer);
    again->setStatus(NBOperationStatus::Running);
    again->runWithSocket(connectTo(nbServer));
    // Only the fetch commands are counted, because connecting may send commands of its own, such
    // as MODE READER.
    EXPECT_EQ(countPrefix(server.receivedCommands(), "ARTICLE"), 0);
    EXPECT_EQ(countPrefix(server.receivedCommands(), "BODY"), 0);
    EXPECT_EQ(again->status(), int32_t(NBOperationStatus::Finished));
}

// Runs each case against fresh servers and checks the order of attempts: by Message-ID on the
// primary, then by number in the group, then on the backup if there is one. Whatever is fetched
// must end up in the cache, and a failure must leave nothing there.
TEST_F(MessageLoadTest, FallsBackToNumberThenBackupAndCachesWhatItFetched) {
    struct Case {
        const char* name;
        Responder primary;
        Responder backup; // empty: no backup server
        int32_t result;
        std::vector<std::string> primaryCommands;
    };
    // Knows the article only by its number, so the load has to select the group first. The GROUP
    // reply gives the count 10 and the range 1 to 10, which includes the 7 asked for, and repeats
    // the name that follows the six characters of "GROUP ".
    auto numberOnly = [](const std::string& line) -> std::string {
        if (line == "ARTICLE <m@x>")
            return "430 no such article";
        if (line.rfind("GROUP ", 0) == 0)
            return "211 10 1 10 " + line.substr(6);
        if (line == "ARTICLE 7")
            return articleReply(220, "m@x", kArticle);
        return "";
    };
    // Selects any group but has no article: a request by Message-ID gets 430 and one by number
    // gets 423, the codes NNTP uses for those two misses.
    auto nowhere = [](const std::string& line) -> std::string {
        if (line.rfind("GROUP ", 0) == 0)
            return "211 10 1 10 " + line.substr(6);
        return line.rfind("ARTICLE <", 0) == 0 ? "430 no such article" : "423 no such number";
    };
    // Answers to the Message-ID alone, so the backup case passes only if the backup is asked by
    // ID; article numbers belong to one server and mean nothing on another.
    auto backupHas = [](const std::string& line) -> std::string {
        return line == "ARTICLE <m@x>" ? articleReply(220, "m@x", kArticle) : "430 no";
    };
    // The primary sees the same three commands in every case, since it is exhausted before the
    // backup or the failure comes into play. A nullptr responder makes an empty function, which
    // the loop below reads as no backup server.
    const Case cases[] = {
        {"by number", numberOnly, nullptr, 0, {"ARTICLE <m@x>", "GROUP G", "ARTICLE 7"}},
        {"backup", nowhere, backupHas, 0, {"ARTICLE <m@x>", "GROUP G", "ARTICLE 7"}},
        {"nowhere", nowhere, nowhere, NNTPErrNoSuchArticle, {"ARTICLE <m@x>", "GROUP G", "ARTICLE 7"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the Message-ID m@x, so each gets its own group and with it a cache that
        // does not hold the article from the round before.
        auto group = uniqueGroup(std::to_string(round++));
        FakeNNTPServer primary(reader(c.primary));
        std::unique_ptr<FakeNNTPServer> backup;
        NBServer* primaryServer = makeTestServer("127.0.0.1", primary.port());
        group->setServer(primaryServer);
        if (c.backup) {
            backup = std::make_unique<FakeNNTPServer>(reader(c.backup));
            primaryServer->setBackupServer(makeTestServer("127.0.0.1", backup->port()));
        }
        auto consumer = std::make_shared<LoadRecorder>();
        auto operation =
            NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, "m@x", 7), consumer);
        EXPECT_FALSE(operation->allMessagesCached());
        operation->setStatus(NBOperationStatus::Running);
        operation->runWithSocket(connectTo(primaryServer));

        // Makes the commands comparable with the table: connection housekeeping is dropped and the
        // generated group name becomes G.
        std::vector<std::string> sent;
        for (const auto& line : primary.receivedCommands())
            if (line != "MODE READER" && line != "QUIT")
                sent.push_back(line == "GROUP " + group->name() ? "GROUP G" : line);
        EXPECT_EQ(sent, c.primaryCommands);
        EXPECT_EQ(consumer->events.back(), "end " + std::to_string(c.result));
        auto cached = NBMessageCacheManager::cacheForNewsgroup(group)->contentsForMessageID("m@x");
        if (c.result == 0) {
            EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
            // One copy of the article is expected, so the attempts answered with 430 or 423 must
            // not have passed any line to the consumer.
            EXPECT_EQ(consumer->lines, kArticleLines);
            // Stops the test if nothing was cached, because the next line dereferences the
            // optional.
            ASSERT_TRUE(cached);
            EXPECT_EQ(*cached, kStored);
        } else {
            EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Errored));
            EXPECT_EQ(operation->socketError(), c.result);
            EXPECT_FALSE(operation->statusText().empty());
            EXPECT_FALSE(cached);
        }
    }
}

// The first part is fetched whole, because its headers are wanted, while later parts need just
// their bodies. The server answers ARTICLE for p1 alone and would give 500 to an ARTICLE for
// another part.
TEST_F(MessageLoadTest, FilePartsUseArticleThenBodyWithTheirPartNumbers) {
    auto group = uniqueGroup();
    FakeNNTPServer server(reader([](const std::string& line) -> std::string {
        if (line.rfind("ARTICLE <p1@x>", 0) == 0)
            return articleReply(220, "p1@x", "Subject: part\r\n\r\nbody 1\r\n");
        // For "BODY <p2@x>" the four characters from position 6 are the ID "p2@x" and the one at
        // position 7 is the "2" that goes into the body text.
        if (line.rfind("BODY <p", 0) == 0)
            return articleReply(222, line.substr(6, 4), "body " + line.substr(7, 1) + "\r\n");
        return "";
    }));
    NBServer* nbServer = makeTestServer("127.0.0.1", server.port());
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation = NBMessageLoadOperation::loadOperationForFileParts(
        {makeMessage(group, "p1@x"), makeMessage(group, "p2@x"), makeMessage(group, "p3@x")}, consumer);
    EXPECT_TRUE(operation->isDeterminate());
    operation->setStatus(NBOperationStatus::Running);
    operation->runWithSocket(connectTo(nbServer));

    std::vector<std::string> fetches;
    for (const auto& line : server.receivedCommands())
        if (line.rfind("ARTICLE", 0) == 0 || line.rfind("BODY", 0) == 0)
            fetches.push_back(line);
    EXPECT_EQ(fetches, (std::vector<std::string>{"ARTICLE <p1@x>", "BODY <p2@x>", "BODY <p3@x>"}));
    // The number after each ID is the part's place in the list, 1 to 3, whereas a load of separate
    // messages reports 1 for each of them, as the cancel test shows.
    EXPECT_EQ(consumer->events,
              (std::vector<std::string>{"start p1@x 1", "finish p1@x 0", "start p2@x 2", "finish p2@x 0",
                                        "start p3@x 3", "finish p3@x 0", "end 0"}));
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
    EXPECT_FLOAT_EQ(operation->progress(), 1.0f);
    // Fetched parts are cached: a second load needs no connection.
    EXPECT_TRUE(operation->allMessagesCached());
}

// A cancel that arrives in the middle of an article lets that article finish, so the connection is
// left between replies, and then keeps the next one from being requested.
TEST_F(MessageLoadTest, CancelEndsAfterTheCurrentArticleAndIsNoSuccess) {
    auto group = uniqueGroup();
    // The reply names <x> whatever was asked for; the events must still carry the IDs of the
    // requested messages.
    FakeNNTPServer server(reader([](const std::string& line) -> std::string {
        if (line.rfind("ARTICLE <", 0) == 0)
            return articleReply(220, "x", "Subject: s\r\n\r\nline\r\n");
        return "";
    }));
    NBServer* nbServer = makeTestServer("127.0.0.1", server.port());
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation = NBMessageLoadOperation::loadOperationForMessages(
        {makeMessage(group, "c1@x"), makeMessage(group, "c2@x", 0, ""), makeMessage(group, "c3@x")},
        consumer);
    operation->setStatus(NBOperationStatus::Running);
    // Each article delivers three lines: a header, the blank line and one body line. Four recorded
    // lines therefore mean that the second article, c2@x, is being read when the cancel comes.
    consumer->onLine = [&](NNTPSocket*) {
        if (consumer->lines.size() == 4)
            operation->setStatus(NBOperationStatus::Cancelling);
    };
    operation->runWithSocket(connectTo(nbServer));

    EXPECT_EQ(countPrefix(server.receivedCommands(), "ARTICLE"), 2);
    EXPECT_EQ(consumer->events,
              (std::vector<std::string>{"start c1@x 1", "finish c1@x 0", "start c2@x 1", "finish c2@x 0",
                                        "end " + std::to_string(NNTPErrCancelled)}));
    // Left Cancelling for the queue to end as Cancelled, never Finished.
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Cancelling));
    // A message without subject is shown by its Message-ID.
    EXPECT_NE(operation->statusText().find("c2@x"), std::string::npos);
}

// Covers a message the cache lists but cannot read back: without a connection the load must fail,
// and with one it must fetch the article and replace the damaged copy.
TEST_F(MessageLoadTest, UnreadableCacheFileIsFetchedAgainOrFails) {
    auto group = uniqueGroup();
    auto cache = NBMessageCacheManager::cacheForNewsgroup(group);
    ASSERT_TRUE(cache->addFile(kStored, "bad@x"));
    {
        // The file is overwritten behind the cache manager's back, after addFile() has registered
        // the ID. The enclosing block closes the stream, so the damage is on disk before a load
        // opens the file.
        std::ofstream damaged(cache->pathForMessageID("bad@x"), std::ios::binary | std::ios::trunc);
        damaged << "\x1f\x8b\x08\x00 not really gzip";
    }
    // Without a connection the load fails instead of delivering nothing as success.
    auto consumer = std::make_shared<LoadRecorder>();
    auto inlineLoad = NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, "bad@x"), consumer);
    inlineLoad->setStatus(NBOperationStatus::Running);
    inlineLoad->run();
    EXPECT_EQ(inlineLoad->status(), int32_t(NBOperationStatus::Errored));
    EXPECT_NE(consumer->events.back(), "end 0");

    FakeNNTPServer server(reader([](const std::string& line) -> std::string {
        return line == "ARTICLE <bad@x>" ? articleReply(220, "bad@x", kArticle) : "";
    }));
    NBServer* nbServer = makeTestServer("127.0.0.1", server.port());
    // A new recorder keeps the lines of this load apart from whatever the failed one left behind.
    auto fresh = std::make_shared<LoadRecorder>();
    auto load = NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, "bad@x"), fresh);
    load->setStatus(NBOperationStatus::Running);
    load->runWithSocket(connectTo(nbServer));
    EXPECT_EQ(load->status(), int32_t(NBOperationStatus::Finished));
    EXPECT_EQ(fresh->lines, kArticleLines);
    // A missing entry becomes an empty string and fails the comparison, so this shows both that
    // the message is cached and that the damaged content is gone.
    EXPECT_EQ(cache->contentsForMessageID("bad@x").value_or(""), kStored);
}

// With no messages, the question whether all are cached is true by default, so run() needs no
// socket. The consumer hears the end alone, without any start or finish.
TEST_F(MessageLoadTest, EmptyListEndsAtOnceAsFinished) {
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation = NBMessageLoadOperation::loadOperationForMessages({}, consumer);
    EXPECT_TRUE(operation->allMessagesCached());
    EXPECT_EQ(operation->bytesTotal(), 0);
    operation->setStatus(NBOperationStatus::Running);
    operation->run();
    EXPECT_EQ(consumer->events, (std::vector<std::string>{"end 0"}));
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
}

// Checks that the limit is enforced while the article streams in rather than after it is complete:
// the consumer gets some lines, then an error, and neither the cache nor the connection is kept.
TEST_F(MessageLoadTest, ArticleOverTheLimitFailsUncachedAndDropsItsConnection) {
    auto group = uniqueGroup();
    constexpr int64_t kLimit = 1 << 20;
    // With CRLF a line takes 1000 bytes, so the 4096 lines sent below come to 4,096,000 bytes
    // against a limit of 1,048,576.
    const std::string body(998, 'x');
    FakeNNTPServer server([&](FakeConnection& connection) {
        connection.sendLine("200 fake server ready");
        while (auto line = connection.readLine()) {
            if (*line == "MODE READER") {
                connection.sendLine("200 reader");
            } else if (line->rfind("ARTICLE <", 0) == 0) {
                // Four times the limit; the client is expected to stop early.
                connection.sendLine("220 0 <big@x>");
                connection.sendRaw("Subject: big\r\n\r\n");
                // The client is expected to hang up partway, which makes sendLine() return false
                // and ends the handler; the check for stopping keeps it from writing on while the
                // server shuts down.
                for (int i = 0; i < 4 * 1024 && !server.isStopping(); ++i)
                    if (!connection.sendLine(body))
                        return;
                connection.sendLine(".");
            } else {
                connection.sendLine("500 what");
            }
        }
    });
    NBServer* nbServer = makeTestServer("127.0.0.1", server.port());
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation = NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, "big@x"), consumer);
    // The default of 64 MB is checked before the test lowers it to 1 MB, which keeps the transfer
    // short.
    EXPECT_EQ(operation->articleByteLimit(), int64_t{64} << 20);
    operation->setArticleByteLimit(kLimit);
    operation->setStatus(NBOperationStatus::Running);
    auto socket = connectTo(nbServer);
    operation->runWithSocket(socket);

    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Errored));
    EXPECT_EQ(operation->socketError(), NNTPErrGetMessageFailed);
    EXPECT_NE(operation->statusText().find("larger than 1 MB"), std::string::npos) << operation->statusText();
    // Counts two bytes per line for the CRLF that the recorder does not see. The upper bound shows
    // that nothing past the limit was delivered, the lower one that delivery went on until close
    // to it.
    int64_t delivered = 0;
    for (const auto& line : consumer->lines)
        delivered += static_cast<int64_t>(line.size()) + 2;
    EXPECT_LE(delivered, kLimit);
    EXPECT_GT(delivered, kLimit / 2);
    EXPECT_EQ(consumer->events.back(), "end " + std::to_string(NNTPErrGetMessageFailed));
    // The rest of the article is still on its way, and on a kept connection those bytes would be
    // taken for the reply to the next command.
    EXPECT_FALSE(socket->isConnected());
    EXPECT_FALSE(NBMessageCacheManager::cacheForNewsgroup(group)->hasMessageID("big@x"));
}

// The server refuses the connection, so the queue ends the load without
// running it: its consumer still hears that the load ended, with the code (a
// message pane waiting on it stops waiting and says why).
TEST_F(MessageLoadTest, ConnectionThatCannotBeMadeEndsTheLoadForItsConsumer) {
    nntptest::RefusedQueue refused;
    ASSERT_NE(refused.refusing.port(), 0);
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation =
        NBMessageLoadOperation::loadOperationForMessage(makeMessage(uniqueGroup(), "refused@x"), consumer);
    ASSERT_TRUE(refused.endsFailed(operation));
    EXPECT_EQ(operation->socketError(), NNTPErrConnectionRefused);
    // There is no start event, because the operation never ran; the end event carries the
    // connection error.
    EXPECT_EQ(consumer->events, std::vector<std::string>{"end " + std::to_string(NNTPErrConnectionRefused)});
}
