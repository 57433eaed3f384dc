// SPDX-License-Identifier: MIT
// Message loads and an offline newsgroup download against a private INN.
#include "FakeNNTPServer.h"
#include "INNServer.h"
#include "MessageLoadTestSupport.h"
#include "NBIndexRangeSet.h"
#include "NBMessageCacheManager.h"
#include "NBMessageDatabase.h"
#include "NBMessageLoadOperation.h"
#include "NBNewsgroupDownloadOperation.h"
#include "NBServer.h"
#include "NBTranscript.h"
#include "NNTPTestServer.h"
#include "SQLiteQuery.h"

#include <cstdio>
#include <map>

using namespace nntptest;

namespace {

// Runs message loads and a whole group download against a private INN server that is started once
// for the suite and filled with nine articles. Before each test the fixture asks the server for
// the numbers of those articles, as the tests need both Message-ID and number. The tests set an
// operation to Running and hand it a connected socket themselves, without a queue. They then
// compare what the consumer or the cache received with the article fetched directly, and use a
// recorded transcript to see which commands were sent.
struct Posted {
    std::string id;
    int64_t number = 0;
};

// The server, the skip reason and the posted articles are static and shared by the tests, while
// the server object and the group are set up again for each one.
class MessageLoadINNTest : public AppFolderFixture {
protected:
    static void SetUpTestSuite() {
        s_inn = new INNServer();
        // An empty string means the server is up. Otherwise the text is kept, and SetUp skips each
        // test with it.
        s_skipReason = s_inn->start();
        if (!s_skipReason.empty())
            return;
        for (int i = 1; i <= 9; ++i) {
            // The body holds a line that starts with a dot, which NNTP doubles on the wire, and an
            // empty line, so a mistake in either shows up in the comparisons.
            std::string body = "line one of " + std::to_string(i) + "\n.leading dot\n\nlast line\n";
            const std::string id = "load" + std::to_string(i) + "@nimbrel.test";
            if (!s_inn->postArticle(id, "Load test " + std::to_string(i), body)) {
                s_skipReason = "posting to INN failed";
                return;
            }
            // The number is not known yet; SetUp fills it in.
            s_posted.push_back({id, 0});
        }
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        AppFolderFixture::SetUp();
        if (!s_skipReason.empty())
            GTEST_SKIP() << s_skipReason;
        m_server = makeTestServer("127.0.0.1", s_inn->readerPort(), false, "reader", std::string("secret"));
        m_group = NBNewsgroup::newsgroup();
        m_group->setName(INNServer::kGroup);
        m_group->setServer(m_server);
        // The group's cache manager outlives the test: point it into this test's folder.
        NBMessageCacheManager::cacheForNewsgroup(m_group)->setNewsgroup(m_group);
        // The article numbers, as the server gives them.
        auto socket = connected();
        // STAT with a number refers to the selected group, so the group has to be chosen first.
        ASSERT_EQ(socket->selectNewsgroup(m_group), NNTPErrNone);
        // STAT by Message-ID answers number 0 (RFC 3977): walk the numbers instead.
        std::map<std::string, int64_t> numbers;
        // Walks past the nine posted articles to allow for gaps. An article numbered above 40
        // would be missed and stop SetUp at the check below.
        for (int n = 1; n <= 40; ++n) {
            int code = 0;
            ASSERT_EQ(socket->tryCommand("STAT " + std::to_string(n), &code), NNTPErrNone);
            // Code 223 means the article exists; the numbers without one are passed over.
            if (code != 223)
                continue;
            const std::string& text = socket->statusMessage();
            // The Message-ID is taken from between the angle brackets, so the words around it in
            // the reply do not matter. It is stored without brackets, as in the posted list.
            const size_t open = text.find('<'), close = text.find('>');
            if (open != std::string::npos && close != std::string::npos)
                numbers[text.substr(open + 1, close - open - 1)] = n;
        }
        for (auto& posted : s_posted) {
            // Looking up an unknown id yields 0, which the next line turns into a failure that
            // names the id.
            posted.number = numbers[posted.id];
            ASSERT_GT(posted.number, 0) << posted.id;
        }
        socket->quit();
    }
    // Opens a new connection on each call. The transcript is attached before connecting, so the
    // greeting and any login commands are recorded too.
    std::shared_ptr<NNTPSocket> connected(std::shared_ptr<NBTranscriptRecorder> recorder = nullptr) {
        auto socket = NNTPSocket::socketForServer(m_server);
        if (recorder)
            socket->setTranscript(std::make_shared<NBTranscript>(recorder));
        EXPECT_EQ(socket->connect(), NNTPErrNone);
        return socket;
    }
    // The article fetched directly, as CR LF lines.
    std::string direct(const std::string& id) {
        auto socket = connected();
        LoadRecorder recorder;
        EXPECT_EQ(socket->getMessageId(id, true, recorder), NNTPErrNone);
        socket->quit();
        // The recorder keeps lines without their ends; adding CR LF gives the form in which cached
        // files are compared.
        std::string text;
        for (const auto& line : recorder.lines)
            text += line + "\r\n";
        return text;
    }
    // Returns the unpacked contents of a gzip file, or an empty string if the pipe cannot be
    // opened. It reads blocks, not lines, so the CR LF pairs stay as they are.
    static std::string zcat(const std::string& path) {
        std::string out;
        if (FILE* pipe = popen(("zcat '" + path + "'").c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }
    static INNServer* s_inn;
    static std::string s_skipReason;
    static std::vector<Posted> s_posted;
    NBServer* m_server = nullptr;
    std::shared_ptr<NBNewsgroup> m_group;
};

INNServer* MessageLoadINNTest::s_inn = nullptr;
std::string MessageLoadINNTest::s_skipReason;
std::vector<Posted> MessageLoadINNTest::s_posted;

// Counts sent lines that contain the text anywhere, not just at the start, because a transcript
// line has something in front of the command.
int commandsIn(const NBTranscriptRecorder& recorder, const std::string& prefix) {
    int n = 0;
    for (const auto& line : recorder.lines())
        n += line.outgoing && line.text.find(prefix) != std::string::npos;
    return n;
}

} // namespace

TEST_F(MessageLoadINNTest, LoadsFromServerThenFromCacheWithoutCommands) {
    const auto& posted = s_posted[0];
    auto consumer = std::make_shared<LoadRecorder>();
    auto first = NBMessageLoadOperation::loadOperationForMessage(makeMessage(m_group, posted.id), consumer);
    auto recorder = std::make_shared<NBTranscriptRecorder>();
    auto socket = connected(recorder);
    // No queue runs this operation, so the test puts it into the running state before handing it a
    // socket.
    first->setStatus(NBOperationStatus::Running);
    first->runWithSocket(socket);
    EXPECT_EQ(first->status(), int32_t(NBOperationStatus::Finished));
    // One command shows that the article was found by its Message-ID at the first attempt.
    EXPECT_EQ(commandsIn(*recorder, "ARTICLE <" + posted.id + ">"), 1);

    auto again = std::make_shared<LoadRecorder>();
    // Relies on the load above having finished, since that is what put the article into the cache.
    auto second = NBMessageLoadOperation::loadOperationForMessage(makeMessage(m_group, posted.id), again);
    ASSERT_TRUE(second->allMessagesCached());
    auto quiet = std::make_shared<NBTranscriptRecorder>();
    auto idle = connected(quiet);
    // Connecting has already written lines to this transcript, so the count is taken afterwards
    // and compared with the count after the load.
    const size_t before = quiet->lines().size();
    second->setStatus(NBOperationStatus::Running);
    second->runWithSocket(idle);
    EXPECT_EQ(quiet->lines().size(), before) << quiet->joined();
    // The cached copy must give the consumer the same lines as the server did, including the one
    // with a leading dot.
    EXPECT_EQ(again->lines, consumer->lines);
    EXPECT_EQ(second->status(), int32_t(NBOperationStatus::Finished));
}

TEST_F(MessageLoadINNTest, FoundByNumberAfterGroupAndOnlyOnTheBackup) {
    // A Message-ID the server does not know, with the number of a stored article.
    const auto& target = s_posted[1];
    auto consumer = std::make_shared<LoadRecorder>();
    auto byNumber = NBMessageLoadOperation::loadOperationForMessage(
        makeMessage(m_group, "unknown.1@nimbrel.test", target.number), consumer);
    auto recorder = std::make_shared<NBTranscriptRecorder>();
    byNumber->setStatus(NBOperationStatus::Running);
    byNumber->runWithSocket(connected(recorder));
    EXPECT_EQ(byNumber->status(), int32_t(NBOperationStatus::Finished));
    // A number has meaning within a selected group, so a GROUP command must go out for the
    // fallback to work.
    EXPECT_EQ(commandsIn(*recorder, "GROUP " + std::string(INNServer::kGroup)), 1);
    EXPECT_EQ(commandsIn(*recorder, "ARTICLE " + std::to_string(target.number)), 1);
    std::string text;
    for (const auto& line : consumer->lines)
        text += line + "\r\n";
    // The lines belong to the article stored under the number, even though the message was asked
    // for with another id.
    EXPECT_EQ(text, direct(target.id));

    // A primary that has nothing; INN as its backup.
    FakeNNTPServer empty(
        FakeNNTPServer::replying([](FakeConnection&, const std::string& line) -> std::string {
            // Reports an existing group with no articles: a count of 0, then the range, then the
            // name, which starts after the six characters of "GROUP ".
            if (line.rfind("GROUP ", 0) == 0)
                return "211 0 1 1 " + line.substr(6);
            // Everything else gets 430, so the primary lacks the article both by Message-ID and by
            // number.
            return line == "MODE READER" ? "200 reader" : "430 no such article";
        }));
    NBServer* primary = makeTestServer("127.0.0.1", empty.port());
    primary->setBackupServer(m_server);
    // A second group object with the same name belongs to the primary, so the load starts there
    // and not at INN.
    auto group = NBNewsgroup::newsgroup();
    group->setName(INNServer::kGroup);
    group->setServer(primary);
    const auto& onBackup = s_posted[2];
    auto fromBackup = std::make_shared<LoadRecorder>();
    auto load =
        NBMessageLoadOperation::loadOperationForMessage(makeMessage(group, onBackup.id, 5), fromBackup);
    // This socket leads to the primary alone; the operation has to reach the backup server by
    // itself.
    auto socket = NNTPSocket::socketForServer(primary);
    ASSERT_EQ(socket->connect(), NNTPErrNone);
    load->setStatus(NBOperationStatus::Running);
    load->runWithSocket(socket);
    EXPECT_EQ(load->status(), int32_t(NBOperationStatus::Finished));
    ASSERT_FALSE(fromBackup->lines.empty());
    std::string backupText;
    for (const auto& line : fromBackup->lines)
        backupText += line + "\r\n";
    EXPECT_EQ(backupText, direct(onBackup.id));
}

TEST_F(MessageLoadINNTest, OnlyAnArticleTheServerLacksIsReportedMissingWithoutABackup) {
    // The server sends the first article but its reader cannot decode it;
    // the second the server does not have (430).
    const struct {
        const char* what;
        std::string id;
        bool undecodable;
        NNTPErr result;
    } cases[] = {
        {"sent but not decodable", s_posted[4].id, true, NNTPErrDecodingFailed},
        {"not on the server", "absent.1@nimbrel.test", false, NNTPErrNoSuchArticle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto consumer = std::make_shared<LoadRecorder>();
        if (c.undecodable)
            consumer->onLine = [](NNTPSocket* socket) {
                if (socket)
                    socket->setDecodeError();
            };
        auto load = NBMessageLoadOperation::loadOperationForMessage(makeMessage(m_group, c.id), consumer);
        load->setStatus(NBOperationStatus::Running);
        load->runWithSocket(connected());
        ASSERT_GE(consumer->events.size(), 2u);
        // The second event is the finish, and its last word is the result code. Taking the text
        // after the last space leaves that number to compare.
        const std::string finish = consumer->events[1];
        EXPECT_EQ(finish.substr(finish.rfind(' ') + 1), std::to_string(c.result)) << finish;
    }
}

TEST_F(MessageLoadINNTest, FilePartsUseArticleThenBody) {
    auto consumer = std::make_shared<LoadRecorder>();
    auto operation = NBMessageLoadOperation::loadOperationForFileParts({makeMessage(m_group, s_posted[3].id),
                                                                        makeMessage(m_group, s_posted[4].id),
                                                                        makeMessage(m_group, s_posted[5].id)},
                                                                       consumer);
    auto recorder = std::make_shared<NBTranscriptRecorder>();
    operation->setStatus(NBOperationStatus::Running);
    operation->runWithSocket(connected(recorder));
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
    // Keeps the fetch commands in the order they were sent. Cutting each line after its first
    // space removes what the transcript puts before the command.
    std::vector<std::string> fetches;
    for (const auto& line : recorder->lines())
        if (line.outgoing &&
            (line.text.find("ARTICLE") != std::string::npos || line.text.find("BODY") != std::string::npos))
            fetches.push_back(line.text.substr(line.text.find(' ') + 1));
    // The first part is fetched with its headers and the others as bodies alone. Comparing the
    // whole list also rules out repeated or extra fetches.
    EXPECT_EQ(fetches,
              (std::vector<std::string>{"ARTICLE <" + s_posted[3].id + ">", "BODY <" + s_posted[4].id + ">",
                                        "BODY <" + s_posted[5].id + ">"}));
}

TEST_F(MessageLoadINNTest, OfflineDownloadCachesEveryArticleOfTheGroup) {
    const std::string path = m_folder + "/headers.db";
    NBIndexRangeSet loaded;
    {
        // Stands in for an earlier header load: one row per posted article, with its number and
        // Message-ID. The block ends with the database closed, before the download opens the same
        // file.
        auto database = NBMessageDatabase::databaseAtPath(path, m_group, false);
        ASSERT_TRUE(database);
        SQLiteQuery* insert = database->queryWithSQL("INSERT INTO messages (idx, messageid) VALUES (?, ?);");
        for (const auto& posted : s_posted) {
            // The positions given to these bind calls start at 0, unlike those of SQLite's own
            // functions, which start at 1.
            insert->bindLongLong(posted.number, 0);
            insert->bindText(posted.id.c_str(), 1);
            insert->step();
            // A statement that has been stepped must be reset before it can take the values of the
            // next row.
            insert->reset();
            loaded.addIndex(posted.number);
        }
        // SQLite does not fully close a database while one of its statements is still open, so the
        // query goes first.
        database->finalizeQuery(insert);
        database->close();
    }
    m_group->setLoadedRanges(loaded);
    // All headers are loaded and no article is cached, so the whole group is left to download.
    m_group->setCachedRanges(NBIndexRangeSet());
    auto operation = NBNewsgroupDownloadOperation::downloadOperationForNewsgroup(m_group, 0);
    // Points the operation at the database made above. The path is captured by value, so the
    // opener does not depend on the local variable.
    operation->setDatabaseOpener([path](std::shared_ptr<NBNewsgroup> group) {
        return NBMessageDatabase::databaseAtPath(path, group, false);
    });
    operation->setStatus(NBOperationStatus::Running);
    operation->runWithSocket(connected());
    EXPECT_EQ(operation->status(), int32_t(NBOperationStatus::Finished));
    // The group must record each downloaded number as cached, with nothing missing and nothing
    // added.
    EXPECT_EQ(m_group->cachedRanges(), loaded);
    auto cache = NBMessageCacheManager::cacheForNewsgroup(m_group);
    // The ranges show what the group believes; this looks at the files themselves, each unpacked
    // and compared with a fresh fetch from the server.
    for (const auto& posted : s_posted)
        EXPECT_EQ(zcat(cache->pathForMessageID(posted.id)), direct(posted.id)) << posted.id;
}
