// SPDX-License-Identifier: MIT
#include "AppFolders.h"
#include "Error.h"
#include "FakeNNTPServer.h"
#include "NBNewNewsgroupCheckOperation.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupDatabase.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "TestAppFolders.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using nntptest::FakeConnection;
using nntptest::FakeNNTPServer;

namespace {

// Runs the list load, count update and new group check operations against a scripted fake NNTP
// server on the loopback address and checks what they leave behind. Each test starts with its own
// app folders and a server row in the database, builds a fake whose handler scripts the replies,
// and passes the operation to runOn. That helper connects and runs the operation to its end on the
// test's own thread, so results can be read as soon as it returns. The outcome is then checked in
// the operation, in m_server or through a fresh database lookup.
class ListOperationsTest : public ::testing::Test {
protected:
    // The folders are in place before the database is asked for, and the server is stored before a
    // test looks up groups by it. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        m_appFolders.emplace();
        m_folder = m_appFolders->path();
        m_server = NBServer::server();
        m_server->setAddress("127.0.0.1");
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->insertServer(m_server));
    }
    void TearDown() override { m_appFolders.reset(); }

    // Runs the operation on a connection to the fake server as a worker would.
    void runOn(NBNetworkOperation& op, FakeNNTPServer& fake) {
        auto socket = NNTPSocket::socketForServer(m_server);
        socket->setSocketTimeout(2);
        // A failed ASSERT leaves only this helper, not the calling test, so the caller's checks
        // still run on an operation that never started.
        ASSERT_EQ(socket->connectToHost("127.0.0.1", fake.port(), false), NNTPErrNone);
        op.setStatus(NBNetworkOperationStatus::Running);
        op.runWithSocket(socket);
        socket->close();
    }

    std::string m_folder;
    std::optional<nbtest::TestAppFolders> m_appFolders;
    NBServer* m_server = nullptr;
};

// The body goes out raw and must bring its own CRLF line ends. With complete false the closing dot
// is never sent, so the client never sees the end of the multi-line reply.
FakeNNTPServer::Handler listServer(std::string listBody, bool complete) {
    return FakeNNTPServer::replying(
        [listBody, complete](FakeConnection& c, const std::string& line) -> std::string {
            if (line == "LIST") {
                c.sendLine("215 list follows");
                c.sendRaw(listBody);
                if (!complete)
                    return "";
                return ".";
            }
            return "500 what";
        });
}

TEST_F(ListOperationsTest, ListLoadStoresGroupsAndSkipsBadLines) {
    // A group known before the load keeps its object and gets the new numbers.
    auto known = NBNewsgroup::newsgroup();
    known->setName("alt.known");
    known->setServer(m_server);
    {
        auto db = NBNewsgroupDatabase::database();
        db->insertNewsgroups({known});
        // The insert writes the row id into the object itself; the test compares it after the load
        // to prove that the row was updated, not added a second time.
        ASSERT_NE(known->rowid(), 0);
    }
    // A LIST line gives the name, the last number, the first number and the posting flag, so "1500
    // 1001" means first 1001 and last 1500. The numbers of alt.known do not fit in 32 bits, so any
    // narrowing on the way to the database would show.
    FakeNNTPServer fake(listServer("alt.test 1500 1001 y\r\n"
                                   "alt.known 99999999999 5000000000 y\r\n"
                                   "two parts\r\n"
                                   "../../etc/passwd 10 1 y\r\n"
                                   "bad*name 10 1 y\r\n",
                                   true));
    auto op = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    runOn(*op, fake);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    EXPECT_EQ(op->currentCount(), 2u);
    // Three of the five lines are not stored, yet only two count as skipped.
    EXPECT_EQ(op->skippedCount(), 2u);
    EXPECT_EQ(m_server->newsgroupCount(), 2u);
    EXPECT_EQ(op->statusText(), "2 newsgroups");

    auto db = NBNewsgroupDatabase::database();
    auto test = db->newsgroupNamed("alt.test", m_server);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->firstIndex(), 1001);
    EXPECT_EQ(test->lastIndex(), 1500);
    auto reread = db->newsgroupNamed("alt.known", m_server);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->rowid(), known->rowid());
    EXPECT_EQ(reread->firstIndex(), 5000000000LL);
    EXPECT_EQ(reread->lastIndex(), 99999999999LL);
    EXPECT_FALSE(db->newsgroupNamed("bad*name", m_server));
    EXPECT_FALSE(db->newsgroupNamed("two", m_server));
}

TEST_F(ListOperationsTest, ListCutShortKeepsGroupsButNotTheCountAndErrors) {
    // 77 differs from the two groups that arrive, so a partial load that overwrote the count would
    // be noticed.
    m_server->setNewsgroupCount(77);
    FakeNNTPServer fake(listServer("alt.one 10 1 y\r\nalt.two 20 2 y\r\n", false));
    auto op = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    runOn(*op, fake);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_NE(op->socketError(), NNTPErrNone);
    EXPECT_EQ(op->currentCount(), 2u);
    EXPECT_EQ(m_server->newsgroupCount(), 77u);
    auto db = NBNewsgroupDatabase::database();
    EXPECT_TRUE(db->newsgroupNamed("alt.one", m_server));
    EXPECT_TRUE(db->newsgroupNamed("alt.two", m_server));
}

TEST_F(ListOperationsTest, GarbageForAListEndsTheLoadWithAnErrorNamingServerAndBytes) {
    FakeNNTPServer fake(FakeNNTPServer::replying([](FakeConnection&, const std::string& line) -> std::string {
        // MODE READER gets a proper answer, which leaves the reply to LIST as the only thing that
        // can fail.
        if (line == "MODE READER")
            return "200 reader";
        return line == "LIST" ? std::string("\x89PNG\r\n\x1a\n binary") : std::string("500 what");
    }));
    // The operation reports its error through the queue's handler, so it needs a queue even though
    // runOn runs it directly.
    auto queue = NBNetworkOperationQueue::create();
    queue->setServer(m_server);
    std::vector<platform::Error> errors;
    queue->setErrorHandler([&errors](const platform::Error& e) { errors.push_back(e); });
    auto op = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    op->setQueue(queue);
    runOn(*op, fake);
    queue->setServer(nullptr);

    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
    EXPECT_EQ(op->socketError(), NNTPErrReadFailed);
    // Only the bytes before the first CR LF are quoted, with the unprintable 0x89 written out as a
    // four-character escape.
    EXPECT_EQ(op->statusText(), "Protocol error: the server sent \"\\x89PNG\"");
    // Exactly one report is expected, and the size must hold before errors[0] is read.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].localizedDescription().find("127.0.0.1"), std::string::npos)
        << errors[0].localizedDescription();
    EXPECT_NE(errors[0].localizedRecoverySuggestion().find("\\x89PNG"), std::string::npos);
}

// A 211 reply carries count, first, last and name, so "5 10 14" is kept as the pair (10, 14). The
// refused alt.b gets no entry. The name with a line break must never be sent, since its second
// half would reach the server as a separate QUIT command.
TEST_F(ListOperationsTest, CountUpdateKeepsAnsweredGroupsOnly) {
    FakeNNTPServer fake(FakeNNTPServer::replying([](FakeConnection&, const std::string& line) -> std::string {
        if (line == "GROUP alt.a")
            return "211 5 10 14 alt.a";
        if (line == "GROUP alt.b")
            return "411 no such group";
        if (line == "GROUP alt.c")
            return "211 2 4294967296 4294967297 alt.c";
        return "500 what";
    }));
    auto op = NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(
        {"alt.a", "alt.b", "bad name\r\nQUIT", "alt.c"});
    runOn(*op, fake);
    auto results = op->results();
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ(results->at("alt.a"), (std::pair<int64_t, int64_t>(10, 14)));
    // 4294967296 is 2 to the power of 32, the first value that no longer fits in 32 bits.
    EXPECT_EQ(results->at("alt.c"), (std::pair<int64_t, int64_t>(4294967296LL, 4294967297LL)));
    // Progress reaches the end although one name was refused and another never sent.
    EXPECT_FLOAT_EQ(op->progress(), 1.0f);
    for (auto& command : fake.receivedCommands())
        EXPECT_EQ(command.find("bad name"), std::string::npos);
}

TEST_F(ListOperationsTest, CountUpdateWithNoNamesSendsNothing) {
    FakeNNTPServer fake(
        FakeNNTPServer::replying([](FakeConnection&, const std::string&) { return "500 what"; }));
    auto op = NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups({});
    runOn(*op, fake);
    // With nothing to ask, the results stay unset, not an empty map.
    EXPECT_FALSE(op->results());
    for (auto& command : fake.receivedCommands())
        EXPECT_NE(command.rfind("GROUP", 0), 0u) << command;
}

TEST_F(ListOperationsTest, CountUpdateKeepsABoundedWindowOfCommands) {
    // The server answers only after checking how far ahead the client is.
    std::atomic<size_t> maxAhead{0};
    std::atomic<size_t> received{0};
    std::atomic<size_t> answered{0};
    // The handler uses the counters by reference; they are declared before the fake and so outlive
    // it.
    FakeNNTPServer fake([&](FakeConnection& c) {
        c.sendLine("200 ready");
        while (auto line = c.readLine()) {
            if (*line == "QUIT")
                return;
            ++received;
            // Let the client run ahead as far as it will before replying.
            c.pause(std::chrono::milliseconds(1));
            const size_t ahead = received - answered;
            if (ahead > maxAhead)
                maxAhead = ahead;
            ++answered;
            // Dropping the six characters of "GROUP " leaves the name, so "GROUP alt.g7" is
            // answered with "211 1 1 1 alt.g7".
            c.sendLine("211 1 1 1 " + line->substr(6));
        }
    });
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back("alt.g" + std::to_string(i));
    auto op = NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(names);
    runOn(*op, fake);
    auto results = op->results();
    ASSERT_TRUE(results);
    // Results are keyed by name and the 200 names differ, so a lost or mismatched reply would make
    // the map smaller.
    EXPECT_EQ(results->size(), 200u);
    EXPECT_LE(maxAhead.load(), NBNewsgroupCountUpdateOperation::kWindow);
}

TEST_F(ListOperationsTest, CountUpdateReadFailureKeepsWhatArrived) {
    FakeNNTPServer fake([](FakeConnection& c) {
        c.sendLine("200 ready");
        if (c.readLine() == std::optional<std::string>("MODE READER"))
            c.sendLine("200 reader");
        c.expect("GROUP");
        c.sendLine("211 5 10 14 alt.a");
        c.expect("GROUP");
        // The connection ends once the second GROUP has come in, so alt.b stays unanswered while
        // the answer for alt.a has already been sent.
        c.drop();
    });
    auto op = NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups({"alt.a", "alt.b"});
    runOn(*op, fake);
    auto results = op->results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), 1u);
    // An errored operation can still hold results, so status and results have to be checked
    // separately.
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Errored);
}

TEST_F(ListOperationsTest, NewGroupCheck) {
    struct Case {
        std::string reply;
        // Tells a refused command, which gives no list at all, from a list that is merely empty.
        bool hasList;
        std::vector<std::string> expected;
    };
    // Accepted lines are kept whole as text, and only the one with the unusable name is dropped.
    // In "alt.other 0 1 m" the last number is below the first, which marks an empty group, and it
    // still counts as new.
    const std::vector<Case> cases = {
        {"231 new groups\r\nalt.new 10 1 y\r\n../evil 1 1 y\r\nalt.other 0 1 m\r\n.",
         true,
         {"alt.new 10 1 y", "alt.other 0 1 m"}},
        {"502 refused", false, {}},
    };
    for (const auto& c : cases) {
        FakeNNTPServer fake(
            FakeNNTPServer::replying([&](FakeConnection&, const std::string& line) -> std::string {
                if (line.rfind("NEWGROUPS ", 0) == 0)
                    return c.reply;
                return "500 what";
            }));
        // 1262304000 seconds after the epoch is midnight UTC on 1 January 2010, which the command
        // must spell as "20100101 000000 GMT".
        auto op = NBNewNewsgroupCheckOperation::newgroupCheckOperationSince(1262304000);
        runOn(*op, fake);
        EXPECT_TRUE(fake.waitForLine("NEWGROUPS 20100101 000000 GMT", std::chrono::milliseconds(100)));
        auto list = op->list();
        ASSERT_EQ(list.has_value(), c.hasList) << c.reply;
        if (list) {
            EXPECT_EQ(*list, c.expected);
        }
    }
}

} // namespace
