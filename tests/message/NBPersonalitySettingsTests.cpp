// SPDX-License-Identifier: MIT
// Personalities and signatures in the settings: reading, whole-array
// writes that keep unknown keys, signature positions after edits of the
// list, and which custom header lines may be posted.
#include "NBPersonalitySettings.h"

#include "NBAppPrefKeys.h"
#include "TestFolder.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

// Checks the settings object against a defaults store kept in a file of the test's folder. Each
// test gets a fresh fixture, writes through the settings or straight into the store, and reads
// back through either one. The members are declared in dependency order: the store needs the
// folder's path and the settings hold on to the store, so reordering them would break
// construction.
struct Personalities : testing::Test {
    nbtest::TestFolder folder;
    platform::UserDefaults defaults{folder.file("defaults.json")};
    NBPersonalitySettings settings{defaults};

    // Leaving out the signature differs from passing -1: an absent value resolves to the first
    // signature, while -1 means none.
    static NBPersonality person(std::string name, std::string address,
                                std::optional<int64_t> signature = {}) {
        NBPersonality p;
        p.fullName = std::move(name);
        p.emailAddress = std::move(address);
        p.signature = signature;
        return p;
    }
    static NBSignature signature(std::string text) { return {text + " title", text}; }
};

TEST_F(Personalities, SignaturesAreResolvedByPosition) {
    settings.setSignatures({signature("first"), signature("second"), signature("third")});
    settings.setPersonalities({person("No Key", "a@example.test"), person("Third", "b@example.test", 2),
                               person("Second", "c@example.test", 1), person("None", "d@example.test", -1),
                               person("Random", "e@example.test", -2)});
    auto all = settings.personalities();
    ASSERT_EQ(all.size(), 5u);
    auto textOf = [&](const NBPersonality& p) {
        // The callback stands in for a random pick, which keeps the -2 case predictable: of three
        // signatures it returns index 2, of one it returns index 0.
        auto s = settings.signatureFor(p, [](size_t count) { return count - 1; });
        return s ? s->text.value_or("") : std::string("(none)");
    };
    EXPECT_EQ(textOf(all[0]), "first");
    EXPECT_EQ(textOf(all[1]), "third");
    EXPECT_EQ(textOf(all[3]), "(none)");
    EXPECT_EQ(textOf(all[4]), "third");

    // Removing the first signature: position 2 is past the end, position 1 the former third.
    settings.setSignatures({signature("second"), signature("third")});
    // The personalities were read before the list changed, so this resolves their old numbers
    // against the new list.
    EXPECT_EQ(textOf(all[1]), "(none)");
    EXPECT_EQ(textOf(all[2]), "third");
    settings.setSignatures({signature("only")});
    EXPECT_EQ(textOf(all[4]), "only");
    settings.setSignatures({});
    // With an empty list even the absent value and the random choice must give nothing.
    for (const auto& p : all)
        EXPECT_EQ(textOf(p), "(none)");
}

TEST_F(Personalities, OneKeyChangesAndUnknownKeysStay) {
    platform::Value::Dictionary stored{{"fullName", platform::Value("Ann")},
                                       {"emailAddress", platform::Value("ann@example.test")},
                                       {"x-future", platform::Value("kept")}};
    // Stored directly so that the array holds a key the settings did not write.
    defaults.setObject(platform::Value(platform::Value::Array{platform::Value(stored)}),
                       NBPrefKeyPersonalities);
    settings.setPersonalitySignature(0, -2);
    settings.setPersonalityValue(0, NBPrefKeyPersonalitiesOrganization, "Example Org");
    settings.setPersonalityHeaders(0, {"X-Face: abc", "Broken:value"});
    auto array = defaults.arrayForKey(NBPrefKeyPersonalities);
    ASSERT_TRUE(array && array->size() == 1 && (*array)[0].dictionary());
    // This reference points into the local array, which must stay alive while it is used.
    const auto& d = *(*array)[0].dictionary();
    EXPECT_EQ(*d.at("x-future").string(), "kept");
    auto p = settings.personalities()[0];
    EXPECT_EQ(p.signature, -2);
    EXPECT_EQ(p.organization, "Example Org");
    // Storing does not filter: a line without a blank after the colon is kept here, though such
    // lines are dropped by postableHeaders.
    EXPECT_EQ(p.headers, (std::vector<std::string>{"X-Face: abc", "Broken:value"}));
    // Written through to the file at once.
    platform::UserDefaults reread(folder.file("defaults.json"));
    EXPECT_TRUE(reread.arrayForKey(NBPrefKeyPersonalities));
}

TEST_F(Personalities, TheFirstMatchingPersonalityIsUsed) {
    auto first = person("Same", "same@example.test");
    first.organization = "First Org";
    auto second = person("Same", "same@example.test");
    second.organization = "Second Org";
    // The unrelated entry comes first, so the expected index 1 cannot be a mere default of 0.
    settings.setPersonalities({person("Other", "o@example.test"), first, second});
    auto found = settings.personalityFor("Same", "same@example.test");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->organization, "First Org");
    EXPECT_FALSE(settings.personalityFor("Same", "other@example.test"));
    EXPECT_EQ(settings.indexOfPersonalityNamed("Same"), 1u);
}

TEST_F(Personalities, OnlyWellFormedSingleLineHeadersArePosted) {
    // A line needs a colon followed by a space or tab, and a bare line feed disqualifies it just
    // as a full line break does.
    EXPECT_EQ(NBPersonalitySettings::postableHeaders({"X-Face: abc", "X-Tab:\tvalue", "NoBlank:value",
                                                      "Plain words", "X-Evil: a\r\nBcc: x", "X-Line: a\nb"}),
              (std::vector<std::string>{"X-Face: abc", "X-Tab:\tvalue"}));
}

} // namespace
