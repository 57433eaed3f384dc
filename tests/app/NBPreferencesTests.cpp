// SPDX-License-Identifier: MIT
// The registered defaults, the repair of stored rules, the storing helpers
// of the import and the first-launch test.
#include "NBAppPrefKeys.h"
#include "NBPreferences.h"
#include "NBPrefKeys.h"
#include "TestFolder.h"
#include "UserDefaults.h"
#include "Uuid.h"

#include <gtest/gtest.h>

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    NBPreferences::SystemInfo system{std::string("Ada Lovelace"), "/home/ada/Downloads"};
    nbtest::TestFolder folder;
    platform::UserDefaults defaults{folder.file("defaults.json")};
};

TEST_F(PreferencesTest, AFreshUserReadsEveryRegisteredDefault) {
    NBPreferences::registerDefaults(defaults, system);
    EXPECT_EQ(NBPreferences::defaultsTable(system).size(), 49u);
    struct Case {
        const char* key;
        Value expected;
    };
    const Case cases[] = {
        {"NBItemListVisibleTypes", Value(0)},
        {"NBItemListFontName", Value("Lucida Grande")},
        {"NBItemListFontSize", Value(11)},
        {"NBThumbnailSize", Value(100.0)},
        {"NBMessageFontName", Value("Helvetica")},
        {"NBHeaderLoadCount", Value(50000)},
        {"NBHeaderDetails", Value(1)},
        {"NBImagesDownloadAutomatically", Value(true)},
        {"NBItemListDividerPosition", Value(245.0)},
        {"NBFlatThreadViewSelected", Value(false)},
        {"NBMainSplitWidth", Value(185.0)},
        {"NBSocketTimeoutSeconds", Value(60.0)},
        {"NBDownloadsPaused", Value(false)},
        {"NBPostPartSize", Value(350000)},
        {"NBUploadSegmentSize", Value(50)},
        {"NBPARFileRedundancy", Value(10)},
        {"NBAllGroupsSortMethod", Value("Count")},
        {"NBDownloadFolder", Value("/home/ada/Downloads")},
        {"NBSingleUploadDescriptionFormat", Value("_DESCRIPTION_ - \"_FILENAME_\" yEnc")},
        {"NBMultiUploadDescriptionFormat", Value("_DESCRIPTION_ [_NUMBER_ of _COUNT_] \"_FILENAME_\" yEnc")},
        {"NBCustomHeaderDetails", Value(ValueArray{Value("From"), Value("Subject"), Value("Date"),
                                                   Value("Newsgroups"), Value("Message-ID")})},
        {"NBItemListSortDescriptors", NBPreferences::sortDescriptors("date", false)},
        {"NBGroupSearchSortDescriptors", NBPreferences::sortDescriptors("headerCount", false)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(defaults.objectForKey(c.key), c.expected) << c.key;
    const ValueArray personalities = *defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    ASSERT_EQ(personalities.size(), 1u);
    EXPECT_EQ(*personalities[0].find("fullName"), Value("Ada Lovelace"));
    EXPECT_EQ(*personalities[0].find("emailAddress"), Value(NBPreferences::kPlaceholderEmail));
    EXPECT_EQ(defaults.objectForKey("NBSelectedSearchSite"), defaults.arrayForKey("NBSearchSites")->front());
    // The search panel loads these addresses as they stand.
    const auto sites = defaults.arrayForKey("NBSearchSites");
    ASSERT_TRUE(sites && !sites->empty());
    for (const Value& site : *sites) {
        const std::string url = *site.find("url")->string();
        EXPECT_EQ(url.find('%'), std::string::npos) << url;
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    }
    // Settings without a default read as nothing, and the launch is a first one.
    EXPECT_TRUE(defaults.objectForKey("NBServerList").isNull());
    EXPECT_EQ(defaults.integerForKey("NBSelectedServer"), 0);
    EXPECT_TRUE(NBPreferences::isFirstLaunch(defaults));
    // Registration writes nothing.
    EXPECT_TRUE(defaults.persistentDomain().empty());
}

TEST_F(PreferencesTest, StoredValuesWinAndThePausedStateLivesUnderItsOwnKey) {
    NBPreferences::registerDefaults(defaults, system);
    defaults.setBool(true, platform::NBPrefKeyTransfersPaused);
    EXPECT_STREQ(platform::NBPrefKeyTransfersPaused, "NBDownloadsPaused");
    EXPECT_STREQ(platform::NBPrefKeyActiveServer, "NBSelectedServer");
    EXPECT_STREQ(platform::NBPrefKeyCustomAttributionLine, "NBAttributionLine");
    EXPECT_TRUE(defaults.boolForKey("NBDownloadsPaused"));
    defaults.setData(platform::Data{1, 2, 3}, platform::NBPrefKeyServerList);
    EXPECT_FALSE(NBPreferences::isFirstLaunch(defaults));
}

TEST_F(PreferencesTest, WithoutAFullNameThereIsNoDefaultPersonality) {
    system.fullName.reset();
    NBPreferences::registerDefaults(defaults, system);
    EXPECT_TRUE(defaults.objectForKey(platform::NBPrefKeyPersonalities).isNull());
}

TEST_F(PreferencesTest, BrokenRulesGetUuidsAndCapitalisedKeys) {
    const std::string uuid = platform::Uuid::createString();
    ValueDictionary old{{"name", Value("Old")}, {"active", Value(true)}, {"Filters", Value(ValueArray{})}};
    ValueDictionary both{{"name", Value("lower")}, {"Name", Value("Upper")}, {"uuid", Value(uuid)}};
    ValueDictionary good{{"Name", Value("Good")}, {"Active", Value(false)}, {"uuid", Value(uuid)}};
    defaults.setObject(Value(ValueArray{Value(old), Value(both), Value(good)}), platform::NBPrefKeyRuleList);
    NBPreferences::fixBrokenRules(defaults);

    platform::UserDefaults reread(folder.file("defaults.json"));
    const ValueArray rules = *reread.arrayForKey("NBRuleList");
    ASSERT_EQ(rules.size(), 3u);
    const ValueDictionary& fixed = *rules[0].dictionary();
    EXPECT_EQ(fixed.at("Name"), Value("Old"));
    EXPECT_EQ(fixed.at("Active"), Value(true));
    EXPECT_FALSE(fixed.contains("name"));
    EXPECT_FALSE(fixed.contains("active"));
    EXPECT_TRUE(platform::Uuid::fromString(*fixed.at("uuid").string()).has_value());
    EXPECT_EQ(fixed.at("Filters"), Value(ValueArray{}));
    EXPECT_EQ(rules[1].dictionary()->at("Name"), Value("lower"));
    EXPECT_EQ(rules[2], Value(good));

    // Running again changes nothing.
    NBPreferences::fixBrokenRules(defaults);
    EXPECT_EQ(*defaults.arrayForKey("NBRuleList"), rules);
}

TEST_F(PreferencesTest, AnEmptyOrAbsentRuleListIsLeftAlone) {
    NBPreferences::fixBrokenRules(defaults);
    EXPECT_FALSE(defaults.hasPersistentValueForKey("NBRuleList"));
    defaults.setObject(Value(ValueArray{}), "NBRuleList");
    NBPreferences::fixBrokenRules(defaults);
    EXPECT_EQ(*defaults.arrayForKey("NBRuleList"), ValueArray{});
}

TEST_F(PreferencesTest, StoringHelpersOfTheImport) {
    struct Case {
        Value value;
        bool expected;
    };
    const Case yesNo[] = {{Value("Yes"), true},
                          {Value("yes"), false},
                          {Value("YES"), false},
                          {Value("1"), false},
                          {Value(true), false}};
    for (const Case& c : yesNo) {
        NBPreferences::addYesNo(c.value, "NBPostHTML", defaults);
        EXPECT_EQ(defaults.objectForKey("NBPostHTML"), Value(c.expected))
            << platform::Value(c.value).toInt64();
    }
    NBPreferences::addInteger(Value("42"), "NBHeaderLoadCount", defaults);
    EXPECT_EQ(defaults.objectForKey("NBHeaderLoadCount"), Value(42));
    NBPreferences::addBool(Value(1), "NBShowReadItems", defaults);
    EXPECT_EQ(defaults.objectForKey("NBShowReadItems"), Value(true));
    NBPreferences::addObject(Value("Sig"), "NBAttributionLine", defaults);
    EXPECT_EQ(defaults.objectForKey("NBAttributionLine"), Value("Sig"));
    // A missing value stores nothing.
    for (auto add : {&NBPreferences::addInteger, &NBPreferences::addBool, &NBPreferences::addYesNo,
                     &NBPreferences::addObject})
        add(Value(), "NBUntouched", defaults);
    EXPECT_FALSE(defaults.hasPersistentValueForKey("NBUntouched"));
}

} // namespace
