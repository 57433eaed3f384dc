// SPDX-License-Identifier: MIT
// What the program does with URLs and NZB documents handed to it: the news
// URL forms, hostile Message-IDs and newsgroup names refused before
// anything is opened, configuration URLs that ask first (yes adds, no leaves
// the settings alone; kept when they come before the launch), and NZB files
// queued in one call with the failures in one alert.
#include "AppTestSupport.h"
#include "NBAppPrefKeys.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBNewsgroup.h"
#include "NBServerList.h"

#include <fstream>
#include <gtest/gtest.h>

#include <QUrl>

using namespace apptest;

namespace {

class AppDelegateURLTest : public ::testing::Test {
protected:
    void SetUp() override {
        NimbrelController::resetTransfersRestoredForTesting();
        withDefaults(m_folder, [&](platform::UserDefaults& d) {
            NBServer* server = makeServer("Home", "news.home.test", 0, false, "me");
            d.setData(NBServerList::archivedServers({server}), platform::NBPrefKeyServerList);
        });
        m_app = std::make_unique<Launch>(m_folder, m_loop, m_center);
        m_app->run();
        m_home = m_app->delegate().serverList().front();
    }
    AppDelegate& delegate() { return m_app->delegate(); }
    FakeMessageServices& message() { return *m_app->panes.message; }
    std::string writeFile(const std::string& name, const std::string& text) {
        const std::string path = m_folder.file(name);
        std::ofstream(path) << text;
        return path;
    }
    static std::string nzb(int files) {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
        for (int i = 1; i <= files; ++i)
            text += "<file poster=\"a@b.test\" date=\"1700000000\" subject=\"set [" + std::to_string(i) +
                    "/" + std::to_string(files) + "] - &quot;part" + std::to_string(i) +
                    ".bin&quot; yEnc (1/1)\"><groups><group>alt.binaries.test</group></groups>"
                    "<segments><segment bytes=\"1000\" number=\"1\">p" +
                    std::to_string(i) + "@nzb.test</segment></segments></file>\n";
        return text + "</nzb>\n";
    }

    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
    std::unique_ptr<Launch> m_app;
    NBServer* m_home = nullptr;
};

TEST_F(AppDelegateURLTest, ANewsMessageIDWithOrWithoutBracketsOpensTheSameArticle) {
    delegate().openFiles({QStringLiteral("news:<abc.123@host.test>"),
                          QStringLiteral("news:abc.123@host.test"),
                          QStringLiteral("news://%3Cabc.123@host.test%3E")});
    ASSERT_EQ(message().messageIDs.size(), 3u);
    for (const auto& [id, server] : message().messageIDs) {
        EXPECT_EQ(id, "abc.123@host.test");
        EXPECT_EQ(server, m_home);
    }
}

TEST_F(AppDelegateURLTest, HostileMessageIDsAndNewsgroupNamesOpenAndAddNothing) {
    const size_t servers = delegate().serverList().size();
    for (const char* url : {"news:<abc@host.test%0D%0AQUIT>", "news:abc@host%0Atest", "news:<ab c@host.test>",
                            "news:abc@host.test%00", "news:<a<b>@host.test>", "news:%zz@host.test",
                            "nntp://evil.test/alt.test%0D%0APOST", "nntp://evil.test/alt.test%20x/12",
                            "nntp://evil.test/a%3Cb@c.test", "nntps://evil.test/alt%0Atest"}) {
        delegate().openURL(QString::fromLatin1(url));
        EXPECT_TRUE(message().messageIDs.empty()) << url;
        EXPECT_TRUE(message().articles.empty()) << url;
        EXPECT_TRUE(m_app->panes.sourceList->opened.empty()) << url;
        EXPECT_EQ(delegate().serverList().size(), servers) << url;
    }
    // Each refused newsgroup name was named in an alert, with the reason.
    std::vector<QString> refused;
    for (const auto& shown : m_app->alerts.shown())
        refused.push_back(shown.request.messageText + QStringLiteral(" / ") + shown.request.informativeText);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_TRUE(refused[0].contains(QStringLiteral("alt.test\\r\\nPOST"))) << refused[0].toStdString();
    EXPECT_TRUE(refused[0].contains(QStringLiteral("line breaks"))) << refused[0].toStdString();
    EXPECT_TRUE(refused[1].contains(QStringLiteral("alt.test x"))) << refused[1].toStdString();
    EXPECT_TRUE(refused[1].contains(QStringLiteral("spaces"))) << refused[1].toStdString();
    EXPECT_TRUE(refused[2].contains(QStringLiteral("alt\\ntest"))) << refused[2].toStdString();
}

TEST_F(AppDelegateURLTest, NewsURLFormsPickTheirServerNewsgroupAndArticle) {
    // A TLS server that no listed server matches is added, selected, and its group opens.
    delegate().openURL(QStringLiteral("nntps://secure.example.test/comp.lang.c"));
    ASSERT_EQ(delegate().serverList().size(), 2u);
    NBServer* added = delegate().serverList().back();
    EXPECT_EQ(added->address(), "secure.example.test");
    EXPECT_EQ(added->label(), "secure.example.test");
    EXPECT_EQ(added->port(), 0);
    EXPECT_TRUE(added->usesSSL());
    EXPECT_EQ(m_app->controller().server(), added);
    // Its group is asked of the server before anything is subscribed.
    EXPECT_TRUE(m_app->panes.sourceList->opened.empty());

    // An article number of a group of a listed server; the group is made when missing.
    delegate().openURL(QStringLiteral("nntp://news.home.test/alt.test/1234"));
    ASSERT_EQ(message().articles.size(), 1u);
    EXPECT_EQ(message().articles[0].first, 1234);
    EXPECT_EQ(message().articles[0].second->name(), "alt.test");
    EXPECT_EQ(message().articles[0].second->server(), m_home);
    EXPECT_EQ(delegate().serverList().size(), 2u);

    // A Message-ID path on a server; no brackets come off here.
    delegate().openURL(QStringLiteral("nntp://news.home.test/id.1@host.test"));
    ASSERT_EQ(message().messageIDs.size(), 1u);
    EXPECT_EQ(message().messageIDs[0], std::make_pair(std::string("id.1@host.test"), m_home));

    // A host with no path selects it; a specifier without "//" does nothing.
    delegate().openURL(QStringLiteral("nntp://news.home.test"));
    EXPECT_EQ(m_app->controller().server(), m_home);
    delegate().openURL(QStringLiteral("nntp:alt.test"));
    delegate().openURL(QStringLiteral("gopher://news.home.test/alt.test"));
    EXPECT_EQ(delegate().serverList().size(), 2u);
    EXPECT_TRUE(m_app->panes.sourceList->opened.empty());
}

TEST_F(AppDelegateURLTest, AConfigurationURLAddsAServerOnlyAfterTheUserSaysYes) {
    const platform::Value before = m_app->defaults().objectForKey(platform::NBPrefKeyServerList);
    m_app->alerts.scriptAnswers({AlertPresenter::AlternateReturn});
    delegate().openURL(QStringLiteral("x-nimbrel2-config://new%20user:p%40ss@news.other.test:8119"));
    ASSERT_EQ(m_app->alerts.shown().size(), 1u);
    EXPECT_TRUE(m_app->alerts.shown()[0].request.informativeText.contains(QStringLiteral("news.other.test")));
    EXPECT_EQ(delegate().serverList().size(), 1u);
    EXPECT_EQ(m_app->defaults().objectForKey(platform::NBPrefKeyServerList), before);
    EXPECT_EQ(m_app->controller().server(), m_home);

    m_app->alerts.scriptAnswers({AlertPresenter::DefaultReturn, AlertPresenter::DefaultReturn});
    delegate().openURL(QStringLiteral("x-nimbrel2-config://new%20user:p%40ss@news.other.test:8119"));
    ASSERT_EQ(delegate().serverList().size(), 2u);
    NBServer* added = delegate().serverList().back();
    EXPECT_EQ(added->address(), "news.other.test");
    EXPECT_EQ(added->username(), "new user");
    EXPECT_EQ(added->port(), 8119);
    EXPECT_EQ(added->password(), std::optional<std::string>("p@ss"));
    EXPECT_NE(added->rowid(), 0);
    EXPECT_EQ(m_app->defaults().integerForKey(platform::NBPrefKeyActiveServer), added->rowid());
    EXPECT_EQ(m_app->controller().server(), added);
    EXPECT_EQ(m_app->alerts.shown().back().request.messageText,
              QStringLiteral("Server Configuration Updated"));

    // The same host, user and port again: nothing added, the password replaced.
    m_app->alerts.scriptAnswers({AlertPresenter::DefaultReturn, AlertPresenter::DefaultReturn});
    delegate().openURL(QStringLiteral("x-nimbrel2-config://new%20user:other@news.other.test:8119"));
    EXPECT_EQ(delegate().serverList().size(), 2u);
    EXPECT_EQ(added->password(), std::optional<std::string>("other"));

    // Without a password: the incomplete-URL alert and nothing else.
    delegate().openURL(QStringLiteral("x-nimbrel2-config://user@news.third.test"));
    EXPECT_EQ(m_app->alerts.shown().back().request.messageText,
              QStringLiteral("Incomplete configuration URL"));
    EXPECT_EQ(delegate().serverList().size(), 2u);
}

TEST_F(AppDelegateURLTest, NZBFilesAreQueuedInOneCallAndTheFailuresListedInOneAlert) {
    const std::string single = writeFile("single.nzb", nzb(1));
    const std::string set = writeFile("my set.nzb", nzb(3));
    const std::string broken = writeFile("broken.nzb", "<nzb><file>");
    const std::string empty = writeFile("empty.nzb", "");
    delegate().openFiles({QString::fromStdString(single), QString::fromStdString(broken),
                          // As a launcher hands it over for %U.
                          QUrl::fromLocalFile(QString::fromStdString(set)).toString(),
                          QString::fromStdString(empty)});
    ASSERT_EQ(m_app->panes.transfers->downloads.size(), 1u);
    const auto& queued = m_app->panes.transfers->downloads[0];
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<NBDownloadFile>(queued[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<NBDownloadFileGroup>(queued[1]), nullptr);
    ASSERT_EQ(m_app->alerts.shown().size(), 1u);
    const AlertRequest& alert = m_app->alerts.shown()[0].request;
    EXPECT_EQ(alert.messageText, QStringLiteral("Couldn't open NZB files"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("The following files couldn't be opened:\n\n\tbroken.nzb\n\tempty.nzb\n"));
}

TEST(AppDelegateURLItems, URLsAreToldFromFiles) {
    EXPECT_TRUE(AppDelegate::isURLItem(QStringLiteral("news:<a@b>")));
    EXPECT_TRUE(AppDelegate::isURLItem(QStringLiteral("x-nimbrel2-launch:")));
    EXPECT_FALSE(AppDelegate::isURLItem(QStringLiteral("/home/me/a:b.nzb")));
    EXPECT_FALSE(AppDelegate::isURLItem(QStringLiteral("c:file.nzb")));
    EXPECT_FALSE(AppDelegate::isURLItem(QStringLiteral("my file.nzb")));
}

class KeptConfigurationURL : public ::testing::Test {
protected:
    nbtest::TestFolder m_folder;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
};

TEST_F(KeptConfigurationURL, AURLBeforeTheLaunchIsAskedAboutAndAppliedDuringIt) {
    Launch app(m_folder, m_loop, m_center);
    app.delegate().openURL(QStringLiteral("x-nimbrel2-config://reader:secret@news.first.test"));
    ASSERT_TRUE(app.delegate().configurationURL().has_value());
    EXPECT_TRUE(app.alerts.shown().empty());
    app.alerts.scriptAnswers({AlertPresenter::DefaultReturn, AlertPresenter::DefaultReturn});
    app.run();
    EXPECT_FALSE(app.delegate().configurationURL().has_value());
    ASSERT_EQ(app.delegate().serverList().size(), 1u);
    NBServer* server = app.delegate().serverList().front();
    EXPECT_EQ(server->address(), "news.first.test");
    EXPECT_EQ(server->port(), 0);
    EXPECT_EQ(app.controller().server(), server);
    EXPECT_TRUE(app.defaults().hasPersistentValueForKey(platform::NBPrefKeyServerList));
}

} // namespace
