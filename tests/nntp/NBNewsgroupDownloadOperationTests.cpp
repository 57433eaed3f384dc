// SPDX-License-Identifier: MIT
#include "FakeNNTPServer.h"
#include "MessageLoadTestSupport.h"
#include "NBIndexRangeSet.h"
#include "NBMessageCacheManager.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroupDownloadOperation.h"
#include "NBServer.h"
#include "NNTPTestServer.h"
#include "SQLiteQuery.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <set>

using namespace nntptest;

namespace {

// Drives newsgroup downloads over a real socket against a fake NNTP server that holds ARTICLE
// replies back until four requests wait. A test stores header rows in a database file, sets the
// group's loaded and cached ranges, and only then runs the operation on its own thread of control.
// The operation reaches the same file through the opener the fixture gives it. Afterwards the test
// compares the commands the server received, the message cache and the cached ranges, which
// together show what was asked for, kept and still wanted.
std::string idFor(int64_t n) {
    return "art" + std::to_string(n) + "@test";
}
// The wire form: the last body line starts with a doubled dot, as NNTP requires for a line that
// begins with one.
std::string articleFor(const std::string& id) {
    return "Subject: about " + id + "\r\nMessage-ID: <" + id + ">\r\n\r\nbody of " + id + "\r\n..dot\r\n";
}
// The same article with the doubled dot undone, so a comparison fails if the client stores the
// wire form.
std::string storedFor(const std::string& id) {
    return "Subject: about " + id + "\r\nMessage-ID: <" + id + ">\r\n\r\nbody of " + id + "\r\n.dot\r\n";
}

// Answers ARTICLE requests only once four are waiting (or `expected` have
// come), so a client that sent a fifth before reading would be seen.
struct PipelineServer {
    // Total of ARTICLE requests the test foresees, set before the run. Without it the last three
    // requests would wait for a fourth that isn't coming.
    std::atomic<int> expected{0};
    // Peak queue length, taken after a request is queued and before any is answered. It reaches 4
    // only if the client sends on without waiting for replies.
    std::atomic<int> maxPending{0};
    std::atomic<int> cancelAt{0}; // cancel the operation when this many requests came
    std::atomic<bool> answerAll{false};
    std::set<std::string> missing;
    // Must be set before the client connects whenever cancelAt is above 0, because serve()
    // dereferences it at that request.
    std::shared_ptr<NBNetworkOperation> operation;
    // Declared last, so the fields its handler uses are constructed before it and destroyed after
    // it.
    FakeNNTPServer server{[this](FakeConnection& c) { serve(c); }};

    void serve(FakeConnection& c) {
        if (!c.sendLine("200 ready"))
            return;
        std::deque<std::string> queue;
        int received = 0;
        // Takes the oldest request first, since NNTP replies carry no request number on failure
        // and must come in command order.
        auto answer = [&] {
            std::string id = queue.front();
            queue.pop_front();
            if (missing.count(id))
                c.sendLine("430 no such article");
            else
                c.sendRaw("220 0 <" + id + ">\r\n" + articleFor(id) + ".\r\n");
        };
        while (auto line = c.readLine()) {
            if (*line == "MODE READER") {
                c.sendLine("200 reader");
            } else if (*line == "QUIT") {
                c.sendLine("205 bye");
                return;
            } else if (line->rfind("ARTICLE <", 0) == 0) {
                // Strips the 9 characters of "ARTICLE <" and the closing bracket: "ARTICLE
                // <art51@test>" has 20 characters, so 10 are kept from position 9.
                queue.push_back(line->substr(9, line->size() - 10));
                ++received;
                maxPending = std::max<int>(maxPending, static_cast<int>(queue.size()));
                if (cancelAt > 0 && received == cancelAt) {
                    // The status changes before any further reply goes out, so the client meets
                    // the cancel while its requests are still unanswered.
                    operation->setStatus(NBOperationStatus::Cancelling);
                    answerAll = true;
                }
                // Request 4 releases one reply and leaves three waiting, and so does each later
                // one, until the expected total or a cancel empties the queue.
                while (!queue.empty() && (queue.size() >= 4 || received == expected || answerAll))
                    answer();
            } else {
                c.sendLine("111 20260101000000");
            }
        }
    }
};

class NewsgroupDownloadTest : public AppFolderFixture {
protected:
    void SetUp() override {
        AppFolderFixture::SetUp();
        m_group = uniqueGroup();
        m_path = m_folder + "/headers.db";
        auto database = open(m_group);
        ASSERT_TRUE(database);
    }
    // Each call opens the same file anew. Passing another group shows what is stored on disk
    // rather than what m_group holds in memory.
    std::unique_ptr<NBMessageDatabase> open(std::shared_ptr<NBNewsgroup> group) const {
        return NBMessageDatabase::databaseAtPath(m_path, std::move(group), false);
    }
    void storeMessages(int64_t from, int64_t to, const std::set<int64_t>& deleted = {}) {
        auto database = open(m_group);
        SQLiteQuery* insert =
            database->queryWithSQL("INSERT INTO messages (idx, messageid, deleted) VALUES (?, ?, ?);");
        ASSERT_TRUE(insert);
        for (int64_t n = from; n <= to; ++n) {
            // Bind positions count from 0 here, unlike the SQLite C interface, which starts at 1.
            insert->bindLongLong(n, 0);
            insert->bindText(idFor(n).c_str(), 1);
            insert->bindBool(deleted.count(n) > 0, 2);
            insert->step();
            insert->reset();
        }
        // The statement is finalized before the close, as SQLite can't fully close a connection
        // that still has open statements.
        database->finalizeQuery(insert);
        database->close();
    }
    std::shared_ptr<NBNewsgroupDownloadOperation> makeOperation() {
        auto operation = NBNewsgroupDownloadOperation::downloadOperationForNewsgroup(m_group, 0);
        // The opener captures the fixture, so the operation must not open a database after the
        // test has ended.
        operation->setDatabaseOpener(
            [this](std::shared_ptr<NBNewsgroup> group) { return open(std::move(group)); });
        operation->setStatus(NBOperationStatus::Running);
        return operation;
    }
    std::shared_ptr<NNTPSocket> connect(uint16_t port) {
        auto socket = NNTPSocket::socketForServer(makeTestServer("127.0.0.1", port));
        // A GoogleTest ASSERT can't be used in a function that returns a value, so a failed
        // connect is only recorded here.
        EXPECT_EQ(socket->connect(), NNTPErrNone);
        // A client that keeps fewer than four waiting stalls the fake server: fail fast then.
        socket->setSocketTimeout(10);
        return socket;
    }
    static NBIndexRangeSet ranges(std::initializer_list<std::pair<int64_t, int64_t>> list) {
        NBIndexRangeSet set;
        for (auto [from, to] : list)
            set.addRange(from, to);
        return set;
    }

    std::shared_ptr<NBNewsgroup> m_group;
    std::string m_path;
};

} // namespace

TEST_F(NewsgroupDownloadTest, KeepsFourInFlightAndCachesEveryArticleItGot) {
    storeMessages(51, 110, {60});
    // Numbers 111-120 are loaded but have no row, so they can be neither requested nor counted as
    // cached.
    m_group->setLoadedRanges(ranges({{1, 120}}));
    m_group->setCachedRanges(ranges({{1, 50}}));
    auto cache = NBMessageCacheManager::cacheForNewsgroup(m_group);
    // Article 80 is in the cache but outside the cached ranges, so the operation has to find it
    // there instead of fetching it.
    ASSERT_TRUE(cache->addFile(storedFor(idFor(80)), idFor(80)));

    PipelineServer fake;
    fake.missing = {idFor(77)};
    fake.expected = 58; // 51-110 without the deleted 60 and the cached 80
    auto operation = makeOperation();
    // The progress is already above zero before the run starts.
    EXPECT_FLOAT_EQ(m_group->loadProgress(), 1e-7f);
    auto socket = connect(fake.server.port());
    operation->runWithSocket(socket);

    EXPECT_EQ(fake.maxPending.load(), 4);
    auto commands = fake.server.receivedCommands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& l) { return l.rfind("ARTICLE", 0) == 0; }),
              58);
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
    EXPECT_FLOAT_EQ(m_group->loadProgress(), 1.0f);
    for (int64_t n = 51; n <= 110; ++n) {
        if (n == 60 || n == 77)
            EXPECT_FALSE(cache->hasMessageID(idFor(n))) << n;
        else
            EXPECT_EQ(cache->contentsForMessageID(idFor(n)).value_or(""), storedFor(idFor(n))) << n;
    }
    // The missing article stays wanted; the deleted one has no Message-ID to ask for.
    const auto expected = ranges({{1, 59}, {61, 76}, {78, 110}});
    // Number 80 counts as cached though it wasn't requested, while 111-120 stay out.
    EXPECT_EQ(m_group->cachedRanges(), expected);
    // A fresh group has no ranges in memory, so these can come only from the database.
    auto reopened = NBNewsgroup::newsgroup();
    auto database = open(reopened);
    database->fetchCachedRanges();
    EXPECT_EQ(reopened->cachedRanges(), expected);
    database->close();

    // A later download asks only for what it still lacks.
    PipelineServer again;
    again.missing = {idFor(77)};
    // With one request in all, the expected total is what releases its reply.
    again.expected = 1;
    makeOperation()->runWithSocket(connect(again.server.port()));
    std::vector<std::string> asked;
    for (const auto& line : again.server.receivedCommands())
        if (line.rfind("ARTICLE", 0) == 0)
            asked.push_back(line);
    EXPECT_EQ(asked, (std::vector<std::string>{"ARTICLE <" + idFor(77) + ">"}));
}

TEST_F(NewsgroupDownloadTest, CancelStopsSendingAndDrainsThePendingReplies) {
    storeMessages(1, 40);
    m_group->setLoadedRanges(ranges({{1, 40}}));
    m_group->setCachedRanges(NBIndexRangeSet());
    PipelineServer fake;
    fake.expected = 40;
    fake.cancelAt = 6;
    auto operation = makeOperation();
    // Handed over before connecting, as the server cancels through this pointer at request 6.
    fake.operation = operation;
    auto socket = connect(fake.server.port());
    operation->runWithSocket(socket);

    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Cancelled));
    auto commands = fake.server.receivedCommands();
    // Requests 4 and 5 each release one reply, which lets the client send 5 and 6. The cancel
    // comes at 6, and a seventh must not follow.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& l) { return l.rfind("ARTICLE", 0) == 0; }),
              6);
    EXPECT_LE(fake.maxPending.load(), 4);
    // The two articles read before the cancel are kept; the rest stay wanted.
    EXPECT_EQ(m_group->cachedRanges(), ranges({{1, 2}}));
    // Every reply was read: the connection is still in step.
    int code = 0;
    // An article reply left unread would be met first, and the code would be 220 or so instead of
    // 111.
    ASSERT_EQ(socket->writeLine("DATE"), NNTPErrNone);
    ASSERT_EQ(socket->readStatus(code), NNTPErrNone);
    EXPECT_EQ(code, 111);
}

TEST_F(NewsgroupDownloadTest, FullyCachedGroupEndsAtOnce) {
    storeMessages(1, 5);
    m_group->setLoadedRanges(ranges({{1, 5}}));
    m_group->setCachedRanges(ranges({{1, 5}}));
    PipelineServer fake;
    auto operation = makeOperation();
    operation->runWithSocket(connect(fake.server.port()));
    // With nothing to fetch, the run leaves the status as makeOperation() set it.
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Running));
    for (const auto& line : fake.server.receivedCommands())
        EXPECT_NE(line.rfind("ARTICLE", 0), 0u) << line;
}

TEST_F(NewsgroupDownloadTest, MessageIDsInRangesSkipsDeletedAndOutsideNumbers) {
    storeMessages(1, 10, {3});
    auto database = open(m_group);
    // Range 2-4 loses the deleted 3, and 9-20 ends at 10, the last stored row.
    auto ids = NBNewsgroupDownloadOperation::messageIDsInRanges(*database, ranges({{2, 4}, {9, 20}}));
    database->close();
    EXPECT_EQ(ids,
              (std::map<int64_t, std::string>{{2, idFor(2)}, {4, idFor(4)}, {9, idFor(9)}, {10, idFor(10)}}));
}
