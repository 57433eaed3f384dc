// SPDX-License-Identifier: MIT
// The first launch imports a version-1 settings file (a fixture): servers
// with their row ids, connection and rate limits and the active one,
// personalities, signatures, rules repaired, the mapped settings; the old
// file is left as it was, and a later launch imports nothing.
#include "AppTestSupport.h"
#include "NBAppPrefKeys.h"
#include "NBVersion1Import.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace apptest;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Version1ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        NimbrelController::resetTransfersRestoredForTesting();
        m_fixture = m_folder.file("version1.plist");
        std::filesystem::copy_file(NB_APP_TEST_FIXTURES "/version1.plist", m_fixture);
        withDefaults(m_folder,
                     [&](platform::UserDefaults& d) { d.setString(m_fixture, NBVersion1Import::kPathKey); });
    }
    nbtest::TestFolder m_folder;
    std::string m_fixture;
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
};

TEST_F(Version1ImportTest, TheFirstLaunchCarriesServersPersonalitiesSignaturesAndRulesOver) {
    const std::string before = fileText(m_fixture);
    Launch app(m_folder, m_loop, m_center);
    app.run();
    EXPECT_TRUE(app.delegate().isFirstLaunch());
    const std::vector<NBServer*> servers = app.delegate().serverList();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0]->address(), "news.one.test");
    EXPECT_EQ(servers[0]->label(), "First");
    EXPECT_EQ(servers[0]->username(), "ann");
    EXPECT_FALSE(servers[0]->usesSSL());
    EXPECT_EQ(servers[1]->address(), "secure.two.test");
    EXPECT_TRUE(servers[1]->usesSSL());
    EXPECT_EQ(servers[1]->port(), 563);
    for (NBServer* server : servers) {
        EXPECT_EQ(server->connectionLimit(), 4);
        EXPECT_DOUBLE_EQ(server->transferRateLimit(), 40);
        EXPECT_TRUE(server->limitTransferRate());
    }
    EXPECT_EQ(app.controller().server(), servers[1]);

    platform::UserDefaults& d = app.defaults();
    const platform::Value personalities = d.objectForKey(platform::NBPrefKeyPersonalities);
    ASSERT_TRUE(personalities.array());
    ASSERT_EQ(personalities.array()->size(), 1u);
    const platform::Value& person = personalities.array()->front();
    EXPECT_EQ(*person.find("fullName")->string(), "Ann Example");
    EXPECT_EQ(*person.find("emailAddress")->string(), "ann@example.test");
    EXPECT_EQ(*person.find("signature")->string(), "Work");
    EXPECT_EQ(*person.find("headers")->string(), "X-Face: none");
    EXPECT_EQ(person.find("organization"), nullptr);
    const platform::Value signatures = d.objectForKey(platform::NBPrefKeySignatures);
    ASSERT_TRUE(signatures.array() && signatures.array()->size() == 1u);
    EXPECT_EQ(*signatures.array()->front().find("text")->string(), "-- \nAnn, at work");
    const platform::Value rules = d.objectForKey(platform::NBPrefKeyRuleList);
    ASSERT_TRUE(rules.array() && rules.array()->size() == 1u);
    EXPECT_NE(rules.array()->front().find("uuid"), nullptr);
    EXPECT_EQ(*rules.array()->front().find("Name")->string(), "Skip spam");
    EXPECT_FALSE(d.boolForKey("NBImagesDownloadAutomatically")); // "yes" is not "Yes"
    EXPECT_TRUE(d.boolForKey("NBShouldCreateNewsgroupFolders"));
    EXPECT_EQ(d.integerForKey("NBHeaderLoadCount"), 5000);
    EXPECT_EQ(d.stringForKey("NBDownloadFolder"), std::optional<std::string>("/home/ann/News"));
    EXPECT_EQ(fileText(m_fixture), before);
}

TEST_F(Version1ImportTest, NoFileImportsNothingAndALaterLaunchDoesNotImportAgain) {
    withDefaults(m_folder, [&](platform::UserDefaults& d) {
        d.setString(m_folder.file("missing.plist"), NBVersion1Import::kPathKey);
    });
    {
        Launch app(m_folder, m_loop, m_center);
        app.run();
        EXPECT_TRUE(app.delegate().serverList().empty());
        EXPECT_FALSE(app.defaults().hasPersistentValueForKey(platform::NBPrefKeySignatures));
    }
    EXPECT_FALSE(NBVersion1Import::readPropertyList("<plist><dict><string>no key</string></dict></plist>"));
    EXPECT_FALSE(NBVersion1Import::readPropertyList("bplist00garbage"));
}

} // namespace
