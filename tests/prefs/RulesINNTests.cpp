// SPDX-License-Identifier: MIT
// A rule made in the Rules pane's sheet and a kill rule added from the item
// list, saved under "NBRuleList", applied while a real header load from INN
// stores the posts: the matching post is coloured and marked read, the
// poster's posts are gone, the rest are left as they came.
#include "INNServer.h"
#include "NBAppPrefKeys.h"
#include "NBColorMenuItem.h"
#include "NBNetworkOperation.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBMessageDatabase.h"
#include "NBPreferencesRulesController.h"
#include "NBRuleEditorCellView.h"
#include "NBRuleSet.h"
#include "NNTPSocket.h"
#include "PrefsTestSupport.h"
#include "RuleSheetSupport.h"
#include "SQLiteQuery.h"

#include <map>

namespace {

// Takes rules from the pane to the message database with a real news server in between. The suite
// starts one server and posts five articles to it once; the static server and skip reason are
// shared, so a failed start or post makes a test skip instead of fail. The test builds two rules
// through the pane, reads them back from the defaults, attaches them to a group and runs a header
// load over a socket. The verdict comes from an SQL query on what the load stored.
struct RulesINN : prefstest::PrefsFixture {
    static void SetUpTestSuite() {
        s_inn = new nntptest::INNServer();
        s_skip = s_inn->start();
        // The first pair is message id and subject, the second the poster's name and address.
        const std::pair<const char*, const char*> posts[][2] = {
            {{"ann@nimbrel.test", "[ANN] new release 2.0"}, {"Someone", "someone@example.com"}},
            {{"reply@nimbrel.test", "Re: [ANN] new release 2.0"}, {"Someone", "someone@example.com"}},
            {{"spam1@nimbrel.test", "Cheap watches"}, {"Spammer", "spam@example.com"}},
            {{"spam2@nimbrel.test", "[ANN] new release of spam"}, {"Spammer", "spam@example.com"}},
            {{"plain@nimbrel.test", "A plain question"}, {"Reader", "reader@example.com"}},
        };
        for (const auto& post : posts) {
            if (!s_skip.empty())
                break;
            const std::string headers = "From: " + std::string(post[1].first) + " <" + post[1].second +
                                        ">\r\nNewsgroups: " + nntptest::INNServer::kGroup +
                                        "\r\nSubject: " + post[0].second +
                                        "\r\nDate: Mon, 14 Dec 2026 06:00:00 +0000\r\n";
            if (!s_inn->postArticleWithHeaders(post[0].first, headers, "body\r\n"))
                s_skip = "could not post the test articles";
        }
    }
    static void TearDownTestSuite() {
        delete s_inn;
        s_inn = nullptr;
    }
    void SetUp() override {
        // The base fixture is set up before the skip because googletest still runs TearDown after
        // a skip in SetUp.
        PrefsFixture::SetUp();
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    static inline nntptest::INNServer* s_inn = nullptr;
    static inline std::string s_skip;
};

struct StoredMessage {
    int64_t color = 0;
    bool read = false;
};

TEST_F(RulesINN, ASheetRuleAndAKillRuleActDuringARealHeaderLoad) {
    NBPreferencesRulesController pane{defaults, alerts, &app};
    pane.view();
    pane.ruleListNew();
    // The anchor keeps the reply out: "[ANN] new release 2.0" matches, "Re: [ANN] new release 2.0"
    // does not.
    prefstest::fillColourRule(pane, QStringLiteral("^\\[ANN\\].*release"), 3);
    pane.ruleSheetOkay();
    pane.addKillRuleForAddress("Spammer <spam@example.com>");
    const platform::ValueArray rules =
        defaults.arrayForKey(platform::NBPrefKeyRuleList).value_or(platform::ValueArray{});
    ASSERT_EQ(rules.size(), 2u);

    NBServer* server = NBServer::server();
    server->setAddress("127.0.0.1");
    server->setPort(s_inn->readerPort());
    server->setUsername("reader");
    server->setPassword(std::string("secret"));
    auto group = NBNewsgroup::newsgroup();
    group->setName(nntptest::INNServer::kGroup);
    group->setServer(server);
    {
        auto database = NBNewsgroupDatabase::database();
        ASSERT_TRUE(database);
        database->insertServer(server);
        database->insertNewsgroups({group});
    }
    // The rules have to be attached before the load runs, since they act while it stores the
    // posts.
    group->setRuleSet(NBRuleSet::ruleSetWithList(rules, group));
    ASSERT_TRUE(group->ruleSet());

    auto socket = NNTPSocket::socketForServer(server);
    ASSERT_EQ(socket->connect(), NNTPErrNone) << socket->statusMessage();
    auto load = NBNewsgroupHeaderLoadOperation::recentHeaderLoadOperationForNewsgroup(
        group, platform::ISOLatin1StringEncoding);
    // The test drives the operation itself rather than through a queue, so it sets the running
    // status by hand.
    load->setStatus(NBNetworkOperationStatus::Running);
    load->runWithSocket(socket);
    socket->quit();
    ASSERT_EQ(load->operationStatus(), NBNetworkOperationStatus::Finished) << load->socketError();

    std::map<std::string, StoredMessage> stored;
    auto database = NBMessageDatabase::databaseForNewsgroup(group);
    ASSERT_TRUE(database);
    // With this filter a killed post counts as gone whether its row is absent or only flagged as
    // deleted.
    SQLiteQuery* query =
        database->queryWithSQL("SELECT messageid, color, read FROM messages WHERE deleted = 0");
    while (query && query->step() == SQLiteQuery::kRow) {
        std::string id = query->columnStringValue(0).value_or("");
        // Brackets are stripped so that the keys equal the bare ids used when posting.
        std::erase(id, '<');
        std::erase(id, '>');
        stored[id] = StoredMessage{query->columnLongLongValue(1), query->columnIntValue(2) != 0};
    }
    database->finalizeQuery(query);
    database->close();

    // Entry 3 of the pop-up is element 2 of the predefined colours, one place lower. The mask
    // keeps the low 24 bits, so 0xFF112233 would compare as 0x112233.
    const int64_t colour =
        NBColorMenuItem::colorForTag(NBRuleEditorCellView::predefinedColors()[2].second).rgb() & 0xFFFFFF;
    // Five posts less the two from Spammer. The second of those also fits the colour rule's
    // pattern and must still be gone.
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_FALSE(stored.count("spam1@nimbrel.test"));
    EXPECT_FALSE(stored.count("spam2@nimbrel.test"));
    ASSERT_TRUE(stored.count("ann@nimbrel.test"));
    EXPECT_EQ(stored["ann@nimbrel.test"].color, colour);
    EXPECT_TRUE(stored["ann@nimbrel.test"].read);
    for (const char* untouched : {"reply@nimbrel.test", "plain@nimbrel.test"}) {
        // This check has to come first: operator[] would insert a missing id with colour 0 and
        // unread, and both expectations below would then pass.
        ASSERT_TRUE(stored.count(untouched)) << untouched;
        EXPECT_EQ(stored[untouched].color, 0) << untouched;
        EXPECT_FALSE(stored[untouched].read) << untouched;
    }
}

} // namespace
