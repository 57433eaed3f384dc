// SPDX-License-Identifier: MIT
#include "AppFolders.h"
#include "FakeNNTPServer.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBRuleSet.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "SQLiteScalar.h"
#include "TestAppFolders.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using nntptest::FakeConnection;
using nntptest::FakeNNTPServer;

namespace {

// Runs header loads against a scripted NNTP server and checks what they leave in the newsgroup's
// database, its loaded ranges and the operation's state. A test supplies the GROUP reply and a
// handler for XOVER, and newsServer() answers the other commands. The fixture's load() points the
// shared server record at the fake's port, connects, and runs a new operation until it returns;
// count() and loaded() then read the results. Rows and ranges stay with the group between loads,
// so in tests with several loads each one builds on those before it.
std::string overviewLine(int64_t n, const std::string& subject = "", const std::string& refs = "",
                         const std::string& xref = "") {
    return std::to_string(n) + "\t" + (subject.empty() ? "post " + std::to_string(n) : subject) +
           "\tPoster <p@example.test>\tMon, 5 Jan 2009 14:03:27 +0000\t<m" + std::to_string(n) +
           "@example.test>\t" + refs + "\t100\t3\t" + xref;
}

// Scripts every connection: answers GROUP and LIST OVERVIEW.FMT itself and
// hands XOVER to the test.
using XoverHandler = std::function<bool(FakeConnection&, int64_t from, int64_t to)>;
// An XOVER handler that returns false ends the script for that connection, which is how a
// broken-off reply is played. acceptConnection receives the connection's index, 0 for the first,
// and a false result drops it before the greeting.
FakeNNTPServer::Handler newsServer(std::string groupReply, XoverHandler xover,
                                   std::function<bool(int)> acceptConnection = nullptr) {
    // Captures by copy, because the handler runs after this function has returned and its
    // parameters are gone.
    return [=](FakeConnection& c) {
        if (acceptConnection && !acceptConnection(c.index())) {
            c.drop();
            return;
        }
        c.sendLine("200 ready");
        while (auto line = c.readLine()) {
            if (*line == "QUIT")
                return;
            if (*line == "MODE READER") {
                c.sendLine("200 reader");
            } else if (line->rfind("GROUP ", 0) == 0) {
                // The same reply goes out whatever group is named. Its numbers are the article
                // count, the lowest and the highest number, so "211 1000 5001 6000" offers 5001 to
                // 6000.
                c.sendLine(groupReply);
            } else if (*line == "LIST OVERVIEW.FMT") {
                c.sendLine("215 format");
                // The field order matches what overviewLine() writes after the article number.
                // "Xref:full" means that this field carries its header name, which is why test
                // lines spell out "Xref: host".
                c.sendRaw("Subject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:"
                          "lines\r\nXref:full\r\n.\r\n");
            } else if (line->rfind("XOVER ", 0) == 0) {
                const std::string range = line->substr(6);
                const size_t dash = range.find('-');
                // "XOVER 5501-6000" leaves "5501-6000" with the dash at 4, giving 5501 and 6000.
                // Without a dash npos + 1 wraps to 0, so "7" gives 7 for both ends.
                if (!xover(c, std::stoll(range.substr(0, dash)), std::stoll(range.substr(dash + 1))))
                    return;
            } else {
                c.sendLine("500 what");
            }
        }
    };
}

// Gives each test a temporary application folder, a stored server and two stored groups. Loads go
// to alt.test; the other group is there to be named in an Xref.
class HeaderLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is set up before any database is opened, and the journal test later scans it
        // for leftovers.
        m_appFolders.emplace();
        m_folder = m_appFolders->path();
        m_server = NBServer::server();
        m_server->setAddress("127.0.0.1");
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->insertServer(m_server));
        m_group = NBNewsgroup::newsgroup();
        m_group->setName("alt.test");
        m_group->setServer(m_server);
        auto other = NBNewsgroup::newsgroup();
        // A stored group that cross-post references can resolve to, in contrast to names the
        // database doesn't know.
        other->setName("c.d");
        other->setServer(m_server);
        db->insertNewsgroups({m_group, other});
        // Inserting the group is what gives it a row id, and without one the loads below would
        // have no stored group to work on.
        ASSERT_NE(m_group->rowid(), 0);
    }
    void TearDown() override { m_appFolders.reset(); }

    // `configure` sets the operation up further before it runs.
    std::shared_ptr<NBNewsgroupHeaderLoadOperation>
    load(FakeNNTPServer& fake, uint64_t count, double timeout = 5,
         const std::function<void(NBNewsgroupHeaderLoadOperation&)>& configure = {}) {
        // Each fake listens on its own port, so the server record has to be changed before a
        // socket is made from it.
        m_server->setPort(fake.port());
        auto socket = NNTPSocket::socketForServer(m_server);
        // Tests that stall pass 1 here against pauses of 2.5 or 3 seconds, so the read times out
        // while the connection is still open.
        socket->setSocketTimeout(timeout);
        EXPECT_EQ(socket->connect(), NNTPErrNone);
        auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
            m_group, platform::ISOLatin1StringEncoding);
        // Limits how many of the newest articles a run takes: with 300 in the group and a count of
        // 100, it starts at 201.
        op->setNewLoadCount(count);
        if (configure)
            configure(*op);
        op->setStatus(NBNetworkOperationStatus::Running);
        op->runWithSocket(socket);
        socket->close();
        return op;
    }

    // Returns the single number a query yields, so it serves for plain values such as an idx as
    // well as for row counts.
    int64_t count(const std::string& sql) { return nbtest::scalarInNewsgroup(m_group, sql); }

    // A group without ranges yields an empty list, so tests needn't tell null from empty.
    std::vector<NBIndexRange> loaded() const {
        auto ranges = m_group->loadedRanges();
        return ranges ? ranges->orderedRanges() : std::vector<NBIndexRange>{};
    }

    std::string m_folder;
    // Optional, so that SetUp() decides when the folder is made and TearDown() when it goes, ahead
    // of the other members.
    std::optional<nbtest::TestAppFolders> m_appFolders;
    // A plain pointer that the fixture doesn't delete.
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_group;
};

// Sends both ends of the range in one write and leaves out the closing dot, so a caller can stop
// in the middle of a reply.
bool sendLines(FakeConnection& c, int64_t from, int64_t to) {
    std::string batch;
    for (int64_t n = from; n <= to; ++n)
        batch += overviewLine(n) + "\r\n";
    return c.sendRaw(batch);
}

// Every post a reply to the one before it, sent `perSend` lines at a time
// (0: each XOVER reply at once).
FakeNNTPServer::Handler replyChainServer(std::string groupReply, int64_t perSend = 0) {
    return newsServer(std::move(groupReply), [perSend](FakeConnection& c, int64_t from, int64_t to) {
        c.sendLine("224 overview");
        // With 600 articles and perSend 50 this makes 12 writes. With 0 the step is the length of
        // the range, so there is one.
        const int64_t step = perSend > 0 ? perSend : to - from + 1;
        for (int64_t n = from; n <= to; n += step) {
            std::string batch;
            // The end is capped at the requested number, as the last batch may be shorter. Post 1
            // has no reference and is the only root of the chain.
            for (int64_t k = n; k <= std::min(to, n + step - 1); ++k)
                batch += overviewLine(k, "post " + std::to_string(k),
                                      k > 1 ? "<m" + std::to_string(k - 1) + "@example.test>" : "") +
                         "\r\n";
            c.sendRaw(batch);
        }
        c.sendLine(".");
        return true;
    });
}

TEST_F(HeaderLoadTest, TimeOutMidRangeRecordsExactlyThePartReceived) {
    // The first connection stalls after 5500; the reconnect is refused.
    FakeNNTPServer fake(newsServer(
        "211 1000 5001 6000 alt.test",
        [](FakeConnection& c, int64_t from, int64_t) {
            c.sendLine("224 overview");
            sendLines(c, from, 5500);
            // Outlasts the client's timeout of 1 second, with 500 lines sent and no closing dot.
            c.pause(std::chrono::milliseconds(3000));
            return false;
        },
        [](int index) { return index == 0; }));
    auto op = load(fake, 50000, 1);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    // Only what arrived may be recorded. Marking 5501-6000 as loaded would keep a later load from
    // asking for it.
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{5001, 5500}}));
    EXPECT_EQ(m_group->lastLoadedIndex(), 5500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 500);
    // The progress count agrees with the 500 rows stored, not with the 1000 articles offered.
    EXPECT_EQ(op->loadingCount(), 500);
}

TEST_F(HeaderLoadTest, TimeOutMidRangeFetchesTheRestAfterReconnecting) {
    FakeNNTPServer fake(
        newsServer("211 1000 5001 6000 alt.test", [](FakeConnection& c, int64_t from, int64_t to) {
            c.sendLine("224 overview");
            // Only the first connection stalls; a later one answers whatever range it is asked for
            // in full.
            if (c.index() == 0) {
                sendLines(c, from, 5500);
                c.pause(std::chrono::milliseconds(3000));
                return false;
            }
            sendLines(c, from, to);
            c.sendLine(".");
            return true;
        }));
    auto op = load(fake, 50000, 1);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{5001, 6000}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1000);
    // The new connection asks from 5501 on, so the 500 lines already received aren't fetched
    // twice. The short wait is enough because the load has already ended.
    EXPECT_TRUE(fake.waitForLine("XOVER 5501-6000", std::chrono::milliseconds(100)));
}

TEST_F(HeaderLoadTest, StallsBeforeTheFirstLineEndAfterBoundedRetries) {
    FakeNNTPServer fake(newsServer("211 10 1 10 alt.test", [](FakeConnection& c, int64_t, int64_t) {
        // Stalls before even the 224 status, so no retry makes any progress and only the retry
        // limit can end the load.
        c.pause(std::chrono::milliseconds(2500));
        return false;
    }));
    auto op = load(fake, 50000, 1);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_EQ(op->socketError(), NNTPErrReadTimedOut);
    EXPECT_TRUE(loaded().empty());
    // The bound is the first connection, the permitted retries and one more.
    EXPECT_LE(fake.connectionCount(), 1 + NBNewsgroupHeaderLoadOperation::kMaximumTimeoutRetries + 1);
}

TEST_F(HeaderLoadTest, FailedGroupEndsTheLoadBeforeAnyOverview) {
    FakeNNTPServer fake(newsServer("411 no such group", [](FakeConnection& c, int64_t, int64_t) {
        // The handler would deliver valid lines, so a load that went on after the failed GROUP
        // would leave traces for the checks below.
        c.sendLine("224 overview");
        sendLines(c, 1, 3);
        c.sendLine(".");
        return true;
    }));
    auto op = load(fake, 50000);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_EQ(op->socketError(), NNTPErrNoSuchGroup);
    for (const auto& command : fake.receivedCommands())
        EXPECT_NE(command.rfind("XOVER", 0), 0u) << command;
    EXPECT_TRUE(loaded().empty());
}

TEST_F(HeaderLoadTest, XoverRepliesDecideWhatCountsAsLoaded) {
    // After 502 or 503 the range must stay unloaded so that it can be asked for again. A 420 says
    // that the range holds no articles, so it counts as loaded and the load finishes.
    const struct {
        std::string reply;
        NBNetworkOperationStatus status;
        bool loaded;
    } cases[] = {
        {"502 refused", NBNetworkOperationStatus::Errored, false},
        {"503 program fault", NBNetworkOperationStatus::Errored, false},
        {"420 no articles", NBNetworkOperationStatus::Finished, true},
    };
    // Only the last case loads anything, so each starts from nothing loaded.
    for (const auto& c : cases) {
        FakeNNTPServer fake(newsServer("211 10 1 10 alt.test", [&](FakeConnection& conn, int64_t, int64_t) {
            conn.sendLine(c.reply);
            return true;
        }));
        auto op = load(fake, 50000, 1);
        EXPECT_EQ(op->operationStatus(), c.status) << c.reply;
        // Compares whether anything is loaded with what the case expects, the reply text naming
        // the case on failure.
        EXPECT_EQ(!loaded().empty(), c.loaded) << c.reply;
    }
}

TEST_F(HeaderLoadTest, ThreadsCrosspostsGapsAndFiles) {
    // One hour ago, because the gap at 4 and 5 is recorded as missing only ahead of a recent
    // article. The question thread keeps its 2009 date.
    const double recent = static_cast<double>(std::time(nullptr)) - 3600;
    std::time_t t = static_cast<std::time_t>(recent);
    std::tm tm{};
    // UTC, to agree with the +0000 that the format string writes.
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::vector<std::string> lines = {
        overviewLine(1, "question"),
        overviewLine(2, "Re: question", "<m1@example.test>"),
        overviewLine(3, "Re: question", "<m1@example.test> <m2@example.test>",
                     "Xref: host alt.test:3 c.d:456 "
                     "unknown.group:9 bad/name:4"),
        "6\tbig.rar (1/2) yEnc\tPoster <p@example.test>\t" + std::string(date) + "\t<f1@x>\t\t400000\t3\t",
        "7\tbig.rar (2/2) yEnc\tPoster <p@example.test>\t" + std::string(date) + "\t<f2@x>\t\t400000\t3\t",
        // A description post of a file none of whose parts came: no empty file.
        "8\tlonely.rar (0/3)\tPoster <p@example.test>\t" + std::string(date) + "\t<d1@x>\t\t900\t3\t",
        // A description post of a file whose parts came, and a reply to part 1.
        "9\tpair.zip (0/2)\tPoster <p@example.test>\t" + std::string(date) + "\t<d2@x>\t\t900\t3\t",
        "10\tpair.zip (1/2)\tPoster <p@example.test>\t" + std::string(date) + "\t<g1@x>\t\t400000\t3\t",
        "11\tRe: pair\tPoster <p@example.test>\t" + std::string(date) + "\t<r1@x>\t<g1@x>\t900\t3\t",
    };
    FakeNNTPServer fake(newsServer("211 11 1 11 alt.test", [&](FakeConnection& c, int64_t, int64_t) {
        c.sendLine("224 overview");
        for (auto& l : lines)
            c.sendLine(l);
        c.sendLine(".");
        return true;
    }));
    auto op = load(fake, 50000);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // The range is unbroken although 4 and 5 didn't come: a number the server leaves out still
    // counts as loaded.
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 11}}));
    // Articles 1, 2, 3, 8, 9 and 11 become messages. The numbered parts 6, 7 and 10 go to
    // file_parts instead.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE name = 'lonely.rar'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_parts"), 3);
    // Only pair.zip is incomplete, with one part of two; big.rar has both of its parts.
    EXPECT_EQ(count("SELECT COUNT(*) FROM incomplete_files"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_groups"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE IFNULL(filegroup, 0) = 0"), 0);
    // The description post 9 and the reply 11 hang on pair.zip, while 8 has no file to belong to.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE fileparent > 0"), 2);
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM messages WHERE subject = 'lonely.rar (0/3)' AND IFNULL(fileparent, 0) = 0"),
        1);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT thread) FROM messages WHERE subject LIKE '%question'"), 1);
    // The reply to part 1 and the description post share the file's thread.
    EXPECT_EQ(
        count("SELECT COUNT(DISTINCT thread) FROM messages WHERE subject IN ('Re: pair', 'pair.zip (0/2)')"),
        1);

    // All nine lines name the same poster, who is stored once.
    EXPECT_EQ(count("SELECT COUNT(*) FROM posters"), 1);
    // Of the four Xref entries only c.d:456 is kept. The others are the group itself, an unknown
    // group and a malformed name.
    EXPECT_EQ(count("SELECT idx FROM message_crossposts"), 456);
    EXPECT_EQ(count("SELECT COUNT(*) FROM message_crossposts"), 1);
    // Articles 4 and 5 are missing before a recent article.
    EXPECT_EQ(count("SELECT COUNT(*) FROM missing_indexes"), 1);
    // Must hold before the elements are read below.
    ASSERT_EQ(op->filesToGroup().size(), 2u);
    // Taking "(1/2)" out of the subject leaves the spaces on both sides of it, hence two in the
    // name.
    EXPECT_EQ(op->filesToGroup()[0]->name(), "big.rar  yEnc");
    EXPECT_TRUE(op->filesToGroup()[0]->isComplete());
    EXPECT_FLOAT_EQ(m_group->loadProgress(), 1.0f);
}

TEST_F(HeaderLoadTest, RepliesFindTheLatestMessageOfAMessageIDSeenTwice) {
    // Two articles carry the same Message-ID; a reply names it, one reply
    // names an article of a long Message-ID, and thousands of articles
    // between them fill more than one block of kept Message-IDs.
    const std::string longID = "<" + std::string(300, 'l') + "@example.test>";
    // Like overviewLine(), but with a Message-ID of the test's choice, which two articles can
    // share.
    auto line = [](int64_t n, const std::string& subject, const std::string& id, const std::string& refs) {
        return std::to_string(n) + "\t" + subject +
               "\tPoster <p@example.test>\tMon, 5 Jan 2009 14:03:27 +0000\t" + id + "\t" + refs +
               "\t100\t3\t";
    };
    constexpr int64_t kLast = 4003;
    std::vector<std::string> lines = {line(1, "first", "<dup@x>", ""), line(2, "second", "<dup@x>", ""),
                                      line(3, "long", longID, "")};
    // Fills 4 to 4001, which is 3998 lines, and with the three before and the two replies after
    // makes 4003. The Message-IDs here come to more than 200,000 characters.
    for (int64_t n = 4; n < kLast - 1; ++n)
        lines.push_back(line(n, "filler " + std::to_string(n),
                             "<filler" + std::to_string(n) + std::string(40, 'f') + "@x>", ""));
    lines.push_back(line(kLast - 1, "Re: second", "<r1@x>", "<dup@x>"));
    lines.push_back(line(kLast, "Re: long", "<r2@x>", longID));
    FakeNNTPServer fake(newsServer("211 4003 1 4003 alt.test", [&](FakeConnection& c, int64_t, int64_t) {
        std::string batch = "224 overview\r\n";
        for (auto& l : lines)
            batch += l + "\r\n";
        return c.sendRaw(batch + ".\r\n");
    }));
    auto op = load(fake, 50000);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), kLast);
    // The parent must be article 2, the later of the two that share the Message-ID.
    EXPECT_EQ(count("SELECT A.idx FROM messages A, messages B WHERE B.subject = 'Re: second' AND "
                    "A.rowid = B.parent"),
              2);
    EXPECT_EQ(count("SELECT A.idx FROM messages A, messages B WHERE B.subject = 'Re: long' AND "
                    "A.rowid = B.parent"),
              3);
    // The earlier article gets no reply and so stays outside any thread.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE subject = 'first' AND thread = 0"), 1);
}

TEST_F(HeaderLoadTest, NewestFirstThenMissedRangeThenNothing) {
    FakeNNTPServer fake(newsServer("211 300 1 300 alt.test", [](FakeConnection& c, int64_t from, int64_t to) {
        c.sendLine("224 overview");
        sendLines(c, from, to);
        c.sendLine(".");
        return true;
    }));
    // Something loaded before: numbers 1-50.
    {
        FakeNNTPServer first(
            newsServer("211 50 1 50 alt.test", [](FakeConnection& c, int64_t from, int64_t to) {
                c.sendLine("224 overview");
                sendLines(c, from, to);
                c.sendLine(".");
                return true;
            }));
        // The group has only 50 articles at this point, so the count of 100 takes them all.
        load(first, 100);
    }
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 50}}));
    // The newest 100 of 300 are 201-300, which leaves a gap from 51 to 200.
    load(fake, 100);
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 50}, {201, 300}}));
    // The gap is 150 numbers, more than the count of 100, yet one run fills it completely.
    load(fake, 100);
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 300}}));
    // The fake has kept the commands of the two loads before, so only those from here on belong to
    // the idle load.
    const size_t before = fake.receivedCommands().size();
    auto op = load(fake, 100);
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 300}}));
    for (size_t i = before; i < fake.receivedCommands().size(); ++i)
        EXPECT_NE(fake.receivedCommands()[i].rfind("XOVER", 0), 0u);
    // With nothing to fetch the progress ends at 0, not at 1 as after a load that took something.
    EXPECT_FLOAT_EQ(m_group->loadProgress(), 0.0f);
    // One row per article, so the three loads didn't overlap.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 300);
}

// One operation run again (as after yielding) and dropped right after: what
// the first run left to be freed in the background never meets the second
// run's lines, and each run's rows are all stored.
TEST_F(HeaderLoadTest, OneOperationRunAgainAndDroppedStoresEveryRun) {
    FakeNNTPServer first(replyChainServer("211 150 1 150 alt.test"));
    FakeNNTPServer second(replyChainServer("211 400 1 400 alt.test"));
    // Built by hand because load() makes a new operation each time, and this test needs the same
    // one twice.
    auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
        m_group, platform::ISOLatin1StringEncoding);
    for (FakeNNTPServer* fake : {&first, &second}) {
        m_server->setPort(fake->port());
        auto socket = NNTPSocket::socketForServer(m_server);
        ASSERT_EQ(socket->connect(), NNTPErrNone);
        // Count and status are set anew for each run, since the first run leaves the status at
        // Finished.
        op->setNewLoadCount(1000);
        op->setStatus(NBNetworkOperationStatus::Running);
        op->runWithSocket(socket);
        socket->close();
        EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    }
    // Counts the second run alone, 151 to 400, not the 400 of both.
    EXPECT_EQ(op->loadingCount(), 250);
    // Dropped before the checks, so they see the database as it is once the operation's destructor
    // has run.
    op.reset();
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 400}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 400);
    // Replies of the second run found their parents of the first.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE parent = 0 OR parent IS NULL"), 1);
}

TEST_F(HeaderLoadTest, LaterLoadsReuseStoredPostersAndTheirRowsEvenWithoutAName) {
    // Three named posters and articles without a From, over two loads: the
    // second finds every poster stored, looked up on the storing thread when
    // lines are parsed beside the reading, else by the reading thread.
    auto lines = [](FakeConnection& c, int64_t from, int64_t to) {
        c.sendLine("224 overview");
        std::string batch;
        for (int64_t n = from; n <= to; ++n) {
            const std::string poster =
                n % 4 == 0 ? ""
                           : "Poster " + std::to_string(n % 3) + " <p" + std::to_string(n % 3) + "@x.test>";
            batch += std::to_string(n) + "\tpost " + std::to_string(n) + "\t" + poster +
                     "\tMon, 5 Jan 2009 14:03:27 +0000\t<m" + std::to_string(n) +
                     "@example.test>\t\t100\t3\t\r\n";
        }
        c.sendRaw(batch + ".\r\n");
        return true;
    };
    for (bool parsesWhileReading : {true, false}) {
        SCOPED_TRACE(parsesWhileReading ? "parsed beside the reading" : "parsed by the reading thread");
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db);
        // A new group for each pass, so the second way of parsing doesn't find posters stored by
        // the first.
        m_group = NBNewsgroup::newsgroup();
        m_group->setName(parsesWhileReading ? "alt.test.beside" : "alt.test.alone");
        m_group->setServer(m_server);
        db->insertNewsgroups({m_group});
        // The second reply raises the highest number from 40 to 80, so the second load brings
        // 41-80 with posters already stored.
        for (const char* reply : {"211 40 1 40 alt.test", "211 80 1 80 alt.test"}) {
            FakeNNTPServer fake(newsServer(reply, lines));
            auto op = load(fake, 1000, 5, [&](NBNewsgroupHeaderLoadOperation& o) {
                // Applied before the operation runs, through the callback of load().
                o.setParsesWhileReading(parsesWhileReading);
                o.setStreamedMessages(5);
            });
            EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 80);
        EXPECT_EQ(count("SELECT COUNT(*) FROM posters"), 4);
        // All articles without a poster share one row of empty fields instead of getting one each.
        EXPECT_EQ(count("SELECT COUNT(*) FROM posters WHERE fullname = '' AND name = '' AND email = ''"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM posters WHERE fullname = 'Poster 1 <p1@x.test>' AND name = "
                        "'Poster 1' AND email = 'p1@x.test'"),
                  1);
        // Every message of the second load has the row its poster got in the first.
        EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE poster NOT IN (SELECT rowid FROM posters)"), 0);
        EXPECT_EQ(count("SELECT COUNT(DISTINCT poster) FROM messages"), 4);
        // Rebuilds the expected poster from the article number by the same rule as the server
        // lines, so a message tied to the wrong row is found even if the row counts agree.
        EXPECT_EQ(
            count(
                "SELECT COUNT(*) FROM messages m JOIN posters p ON p.rowid = m.poster WHERE p.fullname "
                "<> IIF(m.idx % 4 = 0, '', 'Poster ' || (m.idx % 3) || ' <p' || (m.idx % 3) || '@x.test>')"),
            0);
    }
}

TEST_F(HeaderLoadTest, ALoadLeavesNoJournalBesideItsDatabase) {
    // Saved every few lines, so that the load commits many times.
    FakeNNTPServer fake(replyChainServer("211 600 1 600 alt.test", 50));
    auto op = load(fake, 600, 5, [](NBNewsgroupHeaderLoadOperation& o) {
        // An interval of 0 makes a save due at once each time, so there are many chances to leave
        // a journal behind.
        o.setSaveInterval(0);
        o.setStreamedMessages(20);
    });
    ASSERT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    std::vector<std::string> journals;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder)) {
        const std::string name = entry.path().filename().string();
        // SQLite names a rollback journal after its database with "-journal" added. The size test
        // keeps the subtraction from wrapping on names shorter than those 8 characters.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0)
            journals.push_back(entry.path().string());
    }
    // GoogleTest evaluates the message only on failure, so front() isn't called on an empty list.
    EXPECT_TRUE(journals.empty()) << journals.front();
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 600);
    // The chain must hold across the many saves: each post but the first finds the one before it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE parent = 0 OR parent IS NULL"), 1);
}

TEST_F(HeaderLoadTest, RuleKillsAreCountedButNeverStored) {
    using platform::Value;
    using platform::ValueDictionary;
    // The filter looks for the text in the subject, which fits article 2 as a message and article
    // 3 as a file part.
    const Value filter(
        ValueDictionary{{"Type", Value("Subject")}, {"Selection", Value(0)}, {"Text", Value("spam")}});
    const Value rule(ValueDictionary{
        {"Name", Value("no spam")},
        {"AnyOrAll", Value("Any")},
        {"Filters", Value(platform::ValueArray{filter})},
        {"Actions", Value(platform::ValueArray{Value(ValueDictionary{{"Type", Value("Kill")}})})},
        {"Active", Value(true)},
        {"uuid", Value("r1")}});
    // The rules belong to the group and must be in place before the load that applies them.
    m_group->setRuleSet(NBRuleSet::ruleSetWithList({rule}, m_group));
    ASSERT_TRUE(m_group->ruleSet());
    FakeNNTPServer fake(newsServer("211 3 1 3 alt.test", [](FakeConnection& c, int64_t, int64_t) {
        c.sendLine("224 overview");
        c.sendLine(overviewLine(1, "hello"));
        c.sendLine(overviewLine(2, "buy spam now"));
        c.sendLine("3\tspam.rar (1/2) yEnc\tPoster <p@example.test>\tMon, 5 Jan 2009 14:03:27 "
                   "+0000\t<s@x>\t\t400000\t3\t");
        c.sendLine(".");
        return true;
    }));
    auto op = load(fake, 50000);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // Killed articles count as received, and their numbers lie in the loaded range, so a later
    // load doesn't ask for them again.
    EXPECT_EQ(op->loadingCount(), 3);
    EXPECT_EQ(loaded(), (std::vector<NBIndexRange>{{1, 3}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
    // The killed part must not leave a file behind, not even an empty one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
}

TEST_F(HeaderLoadTest, RuleKillingAStoredIncompleteFileDeletesIt) {
    using platform::Value;
    using platform::ValueDictionary;
    // Name, poster and total of three stay the same between calls, so the lines are parts of one
    // file; the article number gives each its own Message-ID.
    auto part = [](int64_t n, int part) {
        return std::to_string(n) + "\tlater.rar (" + std::to_string(part) +
               "/3) yEnc\tPoster <p@example.test>\tMon, 5 Jan 2009 14:03:27 +0000\t<l" + std::to_string(n) +
               "@x>\t\t400000\t3\t";
    };
    {
        FakeNNTPServer first(newsServer("211 1 1 1 alt.test", [&](FakeConnection& c, int64_t, int64_t) {
            c.sendLine("224 overview");
            c.sendLine(part(1, 1));
            c.sendLine(".");
            return true;
        }));
        // No rule is set yet, so part 1 of 3 is stored as an incomplete file.
        load(first, 50000);
    }
    // Without a stored file here, the zero checked at the end would prove nothing.
    ASSERT_EQ(count("SELECT COUNT(*) FROM files"), 1);

    const Value filter(
        ValueDictionary{{"Type", Value("Subject")}, {"Selection", Value(0)}, {"Text", Value("later")}});
    const Value rule(ValueDictionary{
        {"Name", Value("not this one")},
        {"AnyOrAll", Value("Any")},
        {"Filters", Value(platform::ValueArray{filter})},
        {"Actions", Value(platform::ValueArray{Value(ValueDictionary{{"Type", Value("Kill")}})})},
        {"Active", Value(true)},
        {"uuid", Value("r2")}});
    // Set between the loads, so the rule first meets this file when part 2 arrives.
    m_group->setRuleSet(NBRuleSet::ruleSetWithList({rule}, m_group));
    ASSERT_TRUE(m_group->ruleSet());
    FakeNNTPServer second(newsServer("211 2 1 2 alt.test", [&](FakeConnection& c, int64_t, int64_t) {
        c.sendLine("224 overview");
        // Only article 2 is sent, since 1 is already loaded.
        c.sendLine(part(2, 2));
        c.sendLine(".");
        return true;
    }));
    auto op = load(second, 50000);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // The kill reaches back to the row from the first load instead of only dropping the new part.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
    // A deleted file must not be passed on for grouping.
    EXPECT_TRUE(op->filesToGroup().empty());
}

} // namespace
