// SPDX-License-Identifier: MIT
// The newsgroup list and header loads against a private INN: articles posted
// through nnrpd (threads by References and replies by subject), then loaded
// in limited steps and checked in the header database.
#include "AppFolders.h"
#include "INNServer.h"
#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServer.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "SQLiteScalar.h"
#include "TestAppFolders.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

using namespace nntptest;

namespace {

// Runs newsgroup list, count and header load operations over real NNTP connections to one news
// server shared by the whole suite, then checks the rows they leave in the databases. Each test
// gets its own application folder with the server record inserted, posts its articles through one
// socket, and hands each operation to runOp, which opens another. Articles stay on the server
// between tests while the folder does not, so expectations must not depend on absolute article
// numbers or on the group being empty. If the server can't start, the reason is kept and each test
// is skipped with it.
class HeaderLoadINNTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_inn = new INNServer();
        // An empty string means the server started. Otherwise s_server stays null, which is
        // harmless only because SetUp skips each test before anything uses it.
        s_skipReason = s_inn->start();
        if (!s_skipReason.empty())
            return;
        s_server = makeTestServer("127.0.0.1", s_inn->readerPort(), false, "reader", "secret");
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    // The skip comes before the folder is made. TearDown still runs after a skip, and resetting
    // the empty optional does nothing.
    void SetUp() override {
        if (!s_skipReason.empty())
            GTEST_SKIP() << s_skipReason;
        m_appFolders.emplace();
        m_folder = m_appFolders->path();
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->insertServer(s_server));
    }
    void TearDown() override { m_appFolders.reset(); }

    // Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning
    // a socket can't do. A failed connection is therefore reported, but the caller still receives
    // the socket.
    static std::shared_ptr<NNTPSocket> connected() {
        auto socket = NNTPSocket::socketForServer(s_server);
        socket->setSocketTimeout(20);
        EXPECT_EQ(socket->connect(), NNTPErrNone) << socket->statusMessage();
        return socket;
    }

    // Runs the operation to its end on the calling thread with a connection of its own. The status
    // is set to Running by hand because no queue starts the operation here; callers check for
    // Finished afterwards.
    static void runOp(NBNetworkOperation& op) {
        auto socket = connected();
        op.setStatus(NBNetworkOperationStatus::Running);
        op.runWithSocket(socket);
        socket->quit();
    }

    // Posts topic articles n .. n+count-1 (in groups of three: a question,
    // a reply naming it, and a reply found only by its subject).
    static void postTopics(NNTPSocket& poster, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            // Article numbers start at 1, so 1 to 3 are topic 0 and 4 to 6 are topic 1. Article
            // 201 gives topic 66, position 2. The tests' expected numbers all rest on this
            // mapping.
            const int topic = (i - 1) / 3;
            const int position = (i - 1) % 3;
            std::string headers = "From: Poster " + std::to_string(topic % 7) + " <p" +
                                  std::to_string(topic % 7) +
                                  "@example.test>\r\nNewsgroups: " + INNServer::kGroup + "\r\n";
            headers += "Message-ID: <t" + std::to_string(i) + "@nimbrel.test>\r\n";
            // Replies by subject only join posts made before them.
            const std::time_t when = std::time(nullptr) - 86400 + i * 60;
            std::tm tm{};
            gmtime_r(&when, &tm);
            // The literal +0000 in the format is right only because gmtime_r breaks the time down
            // in UTC.
            char date[64];
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
            headers += "Date: " + std::string(date) + "\r\n";
            if (position == 0)
                headers += "Subject: Topic " + std::to_string(topic) + "\r\n";
            else
                headers += "Subject: Re: Topic " + std::to_string(topic) + "\r\n";
            // Only the middle post names its question: article 2 refers to t1, while article 3
            // carries no References and can be threaded by subject alone.
            if (position == 1)
                headers += "References: <t" + std::to_string(i - 1) + "@nimbrel.test>\r\n";
            int code = 0;
            // POST takes two exchanges: 340 invites the article, and 240 confirms it after the
            // line holding a single dot. A failed ASSERT leaves only this helper, so the calling
            // test carries on.
            ASSERT_EQ(poster.tryOnce("POST", code), NNTPErrNone);
            ASSERT_EQ(code, 340) << poster.statusMessage();
            const std::string article = headers + "\r\nbody " + std::to_string(i) + "\r\n.\r\n";
            ASSERT_EQ(poster.writeData(article.data(), article.size()), NNTPErrNone);
            ASSERT_EQ(poster.readStatus(code), NNTPErrNone);
            ASSERT_EQ(code, 240) << poster.statusMessage();
        }
    }

    // The id is passed without angle brackets. The body must not have a line starting with a dot,
    // since it is sent without dot-stuffing.
    static void postOne(NNTPSocket& poster, const std::string& id, const std::string& subject,
                        const std::string& body) {
        const std::string article =
            "From: Uploader <up@example.test>\r\nNewsgroups: " + std::string(INNServer::kGroup) +
            "\r\nMessage-ID: <" + id + ">\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n.\r\n";
        int code = 0;
        ASSERT_EQ(poster.tryOnce("POST", code), NNTPErrNone);
        ASSERT_EQ(code, 340) << poster.statusMessage();
        ASSERT_EQ(poster.writeData(article.data(), article.size()), NNTPErrNone);
        ASSERT_EQ(poster.readStatus(code), NNTPErrNone);
        ASSERT_EQ(code, 240) << poster.statusMessage();
    }

    // Returns whatever single integer the query selects, so it also serves for reading article
    // numbers and group row ids.
    int64_t count(const std::shared_ptr<NBNewsgroup>& group, const std::string& sql) {
        return nbtest::scalarInNewsgroup(group, sql);
    }

    std::optional<nbtest::TestAppFolders> m_appFolders;
    std::string m_folder;
    static INNServer* s_inn;
    static NBServer* s_server;
    static std::string s_skipReason;
};

INNServer* HeaderLoadINNTest::s_inn = nullptr;
NBServer* HeaderLoadINNTest::s_server = nullptr;
std::string HeaderLoadINNTest::s_skipReason;

TEST_F(HeaderLoadINNTest, ListLandsInTheApplicationDatabase) {
    auto op = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    runOp(*op);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // A lower bound, because another test can add a group to the shared server.
    EXPECT_GE(op->currentCount(), 4u);
    auto db = NBNewsgroupDatabase::database();
    auto group = db->newsgroupNamed(INNServer::kGroup, s_server);
    ASSERT_TRUE(group);
    EXPECT_NE(group->rowid(), 0);
    EXPECT_TRUE(db->newsgroupNamed("junk", s_server));

    // The names are given without a server; the socket decides which one is asked. A group the
    // server doesn't have must be left out of the results without failing the others.
    auto counts = NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(
        {INNServer::kGroup, "no.such.group", "junk"});
    runOp(*counts);
    auto results = counts->results();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->count(INNServer::kGroup), 1u);
    EXPECT_EQ(results->count("junk"), 1u);
    EXPECT_EQ(results->count("no.such.group"), 0u);
}

TEST_F(HeaderLoadINNTest, LimitedLoadsThenTheMissedRangeThenNothingNew) {
    auto poster = connected();
    postTopics(*poster, 1, 150);

    auto group = NBNewsgroup::newsgroup();
    group->setName(INNServer::kGroup);
    group->setServer(s_server);
    {
        auto db = NBNewsgroupDatabase::database();
        db->insertNewsgroups({group});
    }
    // Each call makes a new operation limited to 100 articles, so what was loaded before is known
    // only from the group and its database.
    auto load = [&] {
        auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
            group, platform::ISOLatin1StringEncoding);
        op->setNewLoadCount(100);
        runOp(*op);
        EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished) << op->socketError();
        return op;
    };
    // A group without stored ranges gives an empty list, so the comparison fails cleanly instead
    // of following a null pointer.
    auto ranges = [&] {
        auto r = group->loadedRanges();
        return r ? r->orderedRanges() : std::vector<NBIndexRange>{};
    };
    // The number just before the first article posted here, which keeps the expected ranges
    // independent of earlier tests. If the last index is 162, base is 12 and the posts are 13 to
    // 162. It must be read before the second batch is posted.
    const int64_t base = [&] {
        auto socket = connected();
        socket->selectNewsgroup(group);
        return group->lastIndex() - 150;
    }();

    auto first = load();
    EXPECT_EQ(first->loadingCount(), 100);
    // The limit takes the newest articles: of 150, the last 100 are 51 to 150.
    EXPECT_EQ(ranges(), (std::vector<NBIndexRange>{{base + 51, base + 150}}));
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM messages"), 100);

    postTopics(*poster, 151, 150);
    auto second = load();
    EXPECT_EQ(second->loadingCount(), 100);
    // New articles come first again, 201 to 300, which leaves a gap at 151 to 200.
    EXPECT_EQ(ranges(), (std::vector<NBIndexRange>{{base + 51, base + 150}, {base + 201, base + 300}}));
    auto third = load();
    EXPECT_EQ(third->loadingCount(), 50);
    // The third load fills the 50 missing articles and the two ranges merge into one. Articles 1
    // to 50 lie below the first loaded range and are not fetched, so the fourth load finds
    // nothing.
    EXPECT_EQ(ranges(), (std::vector<NBIndexRange>{{base + 51, base + 300}}));
    auto fourth = load();
    EXPECT_EQ(fourth->loadingCount(), 0);
    EXPECT_FLOAT_EQ(group->loadProgress(), 0.0f);
    poster->quit();

    // 100 + 100 + 50 articles. The poster is the topic number modulo 7, hence seven distinct
    // posters.
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM messages"), 250);
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM posters"), 7);
    // A topic loaded whole in one load is one thread: the reply by its
    // References and the third post by its subject.
    for (int topic : {20, 40, 80, 95}) {
        const std::string subject = "Topic " + std::to_string(topic);
        EXPECT_EQ(count(group, "SELECT COUNT(DISTINCT thread) FROM messages WHERE subject = '" + subject +
                                   "' OR subject = 'Re: " + subject + "'"),
                  1)
            << subject;
        EXPECT_EQ(count(group, "SELECT COUNT(*) FROM messages WHERE subject = '" + subject +
                                   "' OR subject = 'Re: " + subject + "'"),
                  3)
            << subject;
    }
    // Every reply found its thread, except where the question was never
    // loaded: topic 16 lost its question to the first limit. The last post of
    // topic 66 (article 201) came in a load before its question (199) and
    // joins it once the missed range brings it.
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM messages WHERE subject LIKE 'Re:%' AND (thread IS NULL OR "
                           "thread = 0) AND subject NOT IN ('Re: Topic 16')"),
              0);
    // The two replies are articles 200 and 201. Having a thread each doesn't prove they share one,
    // which the next query checks together with the question.
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM messages WHERE subject = 'Re: Topic 66' AND thread > 0"), 2);
    EXPECT_EQ(count(group, "SELECT COUNT(DISTINCT thread) FROM messages WHERE subject IN ('Topic 66', "
                           "'Re: Topic 66')"),
              1);
}

TEST_F(HeaderLoadINNTest, MultipartFilesAndTheirGroups) {
    auto poster = connected();
    // Every file post has this same body, so files and parts can be told apart only by their
    // subjects.
    const std::string yenc = "=ybegin part=1 line=128 size=10 name=x\r\ndata\r\n=yend size=10";
    // A RAR set with PAR 2.0 files in the common yEnc form, one volume incomplete.
    for (int f = 1; f <= 3; ++f)
        for (int k = 1; k <= 2; ++k)
            postOne(*poster, "r" + std::to_string(f) + "." + std::to_string(k) + "@nimbrel.test",
                    "[" + std::to_string(f) + "/5] - \"release.part" + std::to_string(f) + ".rar\" yEnc (" +
                        std::to_string(k) + "/2)",
                    yenc);
    postOne(*poster, "p1@nimbrel.test", "[4/5] - \"release.par2\" yEnc (1/1)", yenc);
    // Part 1 of 2 is posted and part 2 never is, which makes this the one incomplete file.
    postOne(*poster, "p2@nimbrel.test", "[5/5] - \"release.vol00+01.par2\" yEnc (1/2)", yenc);
    // The description post of the set.
    postOne(*poster, "d@nimbrel.test", "[1/5] - \"release.part1.rar\" yEnc (0/2)", "about the release");
    // An album in the "name (1/5)" form.
    for (int t = 1; t <= 3; ++t)
        postOne(*poster, "a" + std::to_string(t) + "@nimbrel.test",
                "album (0" + std::to_string(t) + " of 03) track" + std::to_string(t) + ".mp3 (1/1)", yenc);
    poster->quit();

    auto group = NBNewsgroup::newsgroup();
    group->setName(INNServer::kGroup);
    group->setServer(s_server);
    {
        auto db = NBNewsgroupDatabase::database();
        db->insertNewsgroups({group});
    }
    auto op = NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
        group, platform::ISOLatin1StringEncoding);
    runOp(*op);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished);
    // Three RAR volumes, two PAR files and three tracks make 8 files. Their parts are 6 + 1 + 1 +
    // 3 = 11, without the description post.
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM files"), 8);
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM file_parts"), 11);
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM incomplete_files"), 1);
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM files WHERE size > 0"), 8);
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM file_parts WHERE size > 0"), 11);

    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM messages WHERE fileparent > 0"), 1);
    // IFNULL makes a missing group and a zero group the same, so this requires every file to
    // belong to one.
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM files WHERE IFNULL(filegroup, 0) = 0"), 0);
    EXPECT_EQ(count(group, "SELECT COUNT(*) FROM file_groups"), 2);
    // The album's stem runs up to the differing track numbers.
    EXPECT_EQ(count(group, "SELECT filecount FROM file_groups WHERE name LIKE 'album (~ of 03) track%'"), 3);
    // Three RAR volumes and both PAR files share one group, the incomplete file included.
    EXPECT_EQ(count(group, "SELECT filecount FROM file_groups WHERE name LIKE '%release%'"), 5);
}

// An article posted to two groups and loaded in both is one article: each
// header database names the other group and its article number.
TEST_F(HeaderLoadINNTest, CrosspostLoadedInBothGroups) {
    const std::string other = std::string(INNServer::kGroup) + ".other";
    // The second group is created on the running server. INNCONF points ctlinnd at this private
    // instance, and the y flag allows posting to the group.
    const std::string command = "su news -s /bin/sh -c 'INNCONF=" + s_inn->folder() +
                                "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup " + other +
                                " y tester' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto poster = connected();
    // One POST with both names in Newsgroups, so the server stores a single Message-ID and numbers
    // it separately in each group.
    const std::string article =
        "From: Poster <p@example.test>\r\nNewsgroups: " + std::string(INNServer::kGroup) + "," + other +
        "\r\nMessage-ID: <x1@nimbrel.test>\r\nSubject: In two groups\r\n\r\nbody\r\n.\r\n";
    int code = 0;
    ASSERT_EQ(poster->tryOnce("POST", code), NNTPErrNone);
    ASSERT_EQ(code, 340) << poster->statusMessage();
    ASSERT_EQ(poster->writeData(article.data(), article.size()), NNTPErrNone);
    ASSERT_EQ(poster->readStatus(code), NNTPErrNone);
    ASSERT_EQ(code, 240) << poster->statusMessage();
    poster->quit();

    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    for (const std::string& name : {std::string(INNServer::kGroup), other}) {
        auto group = NBNewsgroup::newsgroup();
        group->setName(name);
        group->setServer(s_server);
        groups.push_back(group);
    }
    {
        auto db = NBNewsgroupDatabase::database();
        // Both groups are inserted before either is loaded, because the crosspost rows are
        // compared with the other group's row id.
        db->insertNewsgroups(groups);
    }
    ASSERT_NE(groups[0]->rowid(), 0);
    ASSERT_NE(groups[1]->rowid(), 0);
    for (const auto& group : groups) {
        auto op = NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
            group, platform::ISOLatin1StringEncoding);
        runOp(*op);
        EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished) << op->socketError();
    }
    // The wildcards let the match work whether or not the stored id keeps its angle brackets.
    const std::string ours = "SELECT idx FROM messages WHERE messageid LIKE '%x1@nimbrel.test%'";
    const int64_t first = count(groups[0], ours);
    const int64_t second = count(groups[1], ours);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // The new group has received nothing but this article.
    EXPECT_EQ(count(groups[1], "SELECT COUNT(*) FROM messages"), 1);
    for (int g : {0, 1}) {
        const auto& here = groups[static_cast<size_t>(g)];
        const auto& there = groups[static_cast<size_t>(1 - g)];
        // The expected number is the one from the opposite group: for g = 0 the row must hold the
        // index found in groups[1], and the other way round.
        const int64_t thereIndex = g == 0 ? second : first;
        const std::string rows =
            "FROM message_crossposts c JOIN messages m ON m.rowid = c.message WHERE m.messageid LIKE "
            "'%x1@nimbrel.test%'";
        // Exactly one row means the article lists only the other group, not the one it was loaded
        // from.
        EXPECT_EQ(count(here, "SELECT COUNT(*) " + rows), 1) << here->name();
        EXPECT_EQ(count(here, "SELECT c.newsgroup " + rows), there->rowid()) << here->name();
        EXPECT_EQ(count(here, "SELECT c.idx " + rows), thereIndex) << here->name();
    }
}

} // namespace
