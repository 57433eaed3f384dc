// SPDX-License-Identifier: MIT
// Newsgroup nodes: settings of new leaves and folders, the three rules of
// inheritance, expiry ages, folder aggregates, rule sets, and the archive of
// a tree with inherited and overridden settings.
#include "NBNewsgroup.h"
#include "NBRuleSet.h"
#include "NBSourceListNewsgroupNode.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Node = NBSourceListNewsgroupNode;

// Gives a newsgroup object with just a name and no server. A node made from it through
// nodeForNewsgroup counts as bound and available at once, unlike one from nodeForNewsgroupNamed,
// which knows the name alone.
std::shared_ptr<NBNewsgroup> group(const std::string& name) {
    auto g = NBNewsgroup::newsgroup();
    g->setName(name);
    return g;
}

// Builds one rule in the dictionary form that updateNewsgroupRules takes in its list. The active
// flag is the rule's global switch. A node's activation map can override it, and finds the rule by
// its uuid.
platform::Value rule(const std::string& uuid, bool active) {
    // Subject contains the uuid: mark read.
    platform::ValueDictionary filter{{"Type", "Subject"}, {"Selection", int64_t(0)}, {"Text", uuid}};
    platform::ValueDictionary action{{"Type", "Mark read"}};
    return platform::ValueDictionary{{"uuid", uuid},
                                     {"Name", "rule " + uuid},
                                     {"Active", active},
                                     {"AnyOrAll", "All"},
                                     {"Filters", platform::ValueArray{filter}},
                                     {"Actions", platform::ValueArray{action}}};
}

TEST(NewsgroupNode, NewLeavesAndFoldersStartWithTheirOwnDefaults) {
    auto leaf = Node::nodeForNewsgroup(group("alt.test"));
    // A new leaf carries concrete settings of its own. Count 12 with unit 2 is the pair that the
    // expiry test resolves to 365 days, though no age applies until a switch is set on the leaf or
    // above it.
    EXPECT_EQ(leaf->refreshInterval(), 10);
    EXPECT_EQ(leaf->autoexpireCount(), 12);
    EXPECT_EQ(leaf->autoexpireUnit(), 2);
    EXPECT_EQ(leaf->encoding(), 5u);
    EXPECT_TRUE(leaf->isLeaf());
    EXPECT_TRUE(leaf->isAvailable());
    EXPECT_EQ(leaf->name(), "alt.test");
    EXPECT_FALSE(leaf->hasOwnName());
    auto folder = Node::folderNodeWithTitle("Folder");
    // A folder starts at zero instead. For the encoding, zero means that nothing is set at this
    // level, so a folder does not impose a value until someone gives it one.
    EXPECT_EQ(folder->refreshInterval(), 0);
    EXPECT_EQ(folder->autoexpireCount(), 0);
    EXPECT_EQ(folder->encoding(), 0u);
    EXPECT_FALSE(folder->isLeaf());
    // A node made from a name alone has no newsgroup object yet. Its display name is therefore
    // empty, while newsgroupName() keeps the text that a later binding needs.
    auto named = Node::nodeForNewsgroupNamed("alt.later");
    EXPECT_FALSE(named->isAvailable());
    EXPECT_EQ(named->name(), "");
    EXPECT_EQ(*named->newsgroupName(), "alt.later");
}

TEST(NewsgroupNode, EncodingAndPersonalityComeFromEnclosingFolders) {
    auto outer = Node::folderNodeWithTitle("outer");
    EXPECT_EQ(outer->encoding(), 0u);
    auto leaf = Node::nodeForNewsgroupNamed("alt.enc");
    // A new leaf has encoding 5 of its own, which would hide the folder's value. Setting zero
    // clears it, so the lookup goes on to the enclosing folder and finds 4.
    leaf->setEncoding(0);
    outer->setEncoding(4);
    outer->setSelectedPersonality("Jo Poster");
    outer->addChild(leaf);
    EXPECT_EQ(leaf->encoding(), 4u);
    EXPECT_EQ(*leaf->selectedPersonality(), "Jo Poster");
    // The personality needs no clearing first, because a new leaf has none. Once the leaf has its
    // own, that one wins over the folder's.
    leaf->setSelectedPersonality("Other");
    EXPECT_EQ(*leaf->selectedPersonality(), "Other");
}

TEST(NewsgroupNode, StoringAValueTheFoldersGiveLeavesItUnset) {
    auto folder = Node::folderNodeWithTitle("f");
    auto leaf = Node::nodeForNewsgroupNamed("alt.t");
    folder->addChild(leaf);
    folder->setOwnValueForKey(Node::kThreadMessagesKey, true);
    // The folder already gives true, so storing true on the leaf keeps the leaf's own value null
    // and the leaf goes on following the folder. Storing false differs from what is inherited and
    // is therefore kept as an override.
    leaf->storeInheritingValue(Node::kThreadMessagesKey, true);
    EXPECT_TRUE(leaf->ownValueForKey(Node::kThreadMessagesKey).isNull());
    EXPECT_TRUE(leaf->inheritedValueForKey(Node::kThreadMessagesKey).toBool());
    leaf->storeInheritingValue(Node::kThreadMessagesKey, false);
    EXPECT_EQ(leaf->ownValueForKey(Node::kThreadMessagesKey), platform::Value(false));
    // Without a folder above there is no inherited value to match. False must then be stored as a
    // real value and not be mistaken for "unset".
    auto top = Node::nodeForNewsgroupNamed("alt.top");
    top->storeInheritingValue(Node::kGroupFilesKey, false);
    EXPECT_EQ(top->ownValueForKey(Node::kGroupFilesKey), platform::Value(false));
}

TEST(NewsgroupNode, OtherPanesReadAndWriteDisplaySettingsThroughTheServicesInterface) {
    // The item list sees only NBSourceListNodeServices: what it reads and
    // writes there must be the node's own inherited settings.
    auto folder = Node::folderNodeWithTitle("f");
    auto leaf = Node::nodeForNewsgroup(group("alt.view"));
    folder->addChild(leaf);
    folder->setOwnValueForKey(Node::kGroupFilesKey, false);
    NBSourceListNodeServices& services = *leaf;
    EXPECT_EQ(services.inheritedValueForKey("groupFiles"), platform::Value(false));
    // Neither the leaf nor the folder has set this key, so the answer is null and not false. A
    // caller can tell "nobody decided" from "switched off" and apply its own default.
    EXPECT_TRUE(services.inheritedValueForKey("threadMessages").isNull());

    // The inherited value is null here, so false counts as a difference and lands on the leaf
    // itself. The plain property name reaches the same setting as the node's key constant.
    services.setValueForProperty(platform::Value(false), "threadMessages");
    EXPECT_EQ(leaf->ownValueForKey(Node::kThreadMessagesKey), platform::Value(false));
    EXPECT_EQ(services.inheritedValueForKey("threadMessages"), platform::Value(false));
    // A value the folder already gives is left to the folder.
    services.setValueForProperty(platform::Value(false), "groupFiles");
    EXPECT_TRUE(leaf->ownValueForKey(Node::kGroupFilesKey).isNull());
    // An array of dictionaries passes through the same interface as the switches and must come
    // back equal, with its nested values intact.
    const platform::Value sort =
        platform::ValueArray{platform::ValueDictionary{{"key", "size"}, {"ascending", false}}};
    services.setValueForProperty(sort, "sortDescriptors");
    EXPECT_EQ(services.inheritedValueForKey("sortDescriptors"), sort);
}

// Each case puts the switch, count and unit on the folder and a different count on the leaf. The
// age must be worked out from the node that holds the switch, not from the nearest node that has a
// count.
TEST(NewsgroupNode, ExpiryAgeComesFromTheNodeThatSetsTheSwitch) {
    struct Case {
        // Unit 0 counts days, 1 weeks and 2 months: 2 of unit 1 give 14. Months are not taken as
        // 30 days, since 3 give 91 and 12 give 365, where 30-day months would give 90 and 360.
        int32_t count;
        int32_t unit;
        int64_t days;
    } cases[] = {
        {5, 0, 5},
        {2, 1, 14},
        {3, 2, 91},
        {12, 2, 365},
        {0, 0, 0},
        // Far too large: clamped, never wrapped into a negative or tiny age.
        {std::numeric_limits<int32_t>::max(), 2, Node::kMaximumExpiryDays},
        {std::numeric_limits<int32_t>::max(), 1, Node::kMaximumExpiryDays},
        {-4, 1, 0},
    };
    for (const auto& c : cases) {
        auto folder = Node::folderNodeWithTitle("f");
        auto leaf = Node::nodeForNewsgroupNamed("alt.x");
        folder->addChild(leaf);
        folder->setOwnValueForKey(Node::kAutoexpireItemsKey, true);
        folder->setAutoexpireCount(c.count);
        folder->setAutoexpireUnit(c.unit);
        // The leaf's own pair would mean one day. No row of the table expects 1, so a lookup that
        // used the leaf's count would show up in each case.
        leaf->setAutoexpireCount(1);
        leaf->setAutoexpireUnit(0);
        // The age is optional, and zero is still an age: counts of 0 and -4 give a present value
        // of 0. An empty result is kept for nodes where expiry is off.
        ASSERT_TRUE(leaf->expiryDays()) << c.count;
        EXPECT_EQ(*leaf->expiryDays(), c.days) << c.count << " unit " << c.unit;
    }
    // The leaf's own false ends the search before it reaches the folder's true, so there is no age
    // at all, although the leaf still has its default count and unit.
    auto off = Node::folderNodeWithTitle("off");
    auto leaf = Node::nodeForNewsgroupNamed("alt.y");
    off->addChild(leaf);
    off->setOwnValueForKey(Node::kAutoexpireItemsKey, true);
    leaf->setOwnValueForKey(Node::kAutoexpireItemsKey, false);
    EXPECT_FALSE(leaf->expiryDays());
    // With no switch set anywhere the result is empty too, so the default count of 12 does not
    // start expiry by itself.
    EXPECT_FALSE(Node::nodeForNewsgroupNamed("alt.z")->expiryDays());
}

TEST(NewsgroupNode, FolderSwitchIncludesLeavesSwitchedOffInsideAFolderSwitchedOn) {
    auto folder = Node::folderNodeWithTitle("f");
    auto off = Node::nodeForNewsgroup(group("alt.off"));
    auto plain = Node::nodeForNewsgroup(group("alt.plain"));
    auto unbound = Node::nodeForNewsgroupNamed("alt.unbound");
    folder->addChildren({off, plain, unbound});
    auto top = Node::nodeForNewsgroup(group("alt.top"));
    auto topOn = Node::nodeForNewsgroup(group("alt.topon"));
    topOn->setOwnValueForKey(Node::kLoadOnStartupKey, true);
    off->setOwnValueForKey(Node::kLoadOnStartupKey, false);
    NBSourceListNodes nodes{folder, top, topOn};
    // The folder has no switch yet, so its leaves do not count, and neither does the top-level
    // leaf that has set nothing. That leaves the one top-level leaf with its own true.
    EXPECT_EQ(sidebar::newsgroupsInNodes(nodes, Node::kLoadOnStartupKey).size(), 1u);
    // Once the folder itself is on, its bound leaves are all taken, even the one whose own value
    // is false. The unbound leaf has no newsgroup object to return, so the result is two from the
    // folder plus the top-level one, in tree order.
    folder->setOwnValueForKey(Node::kLoadOnStartupKey, true);
    auto groups = sidebar::newsgroupsInNodes(nodes, Node::kLoadOnStartupKey);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->name(), "alt.off");
    EXPECT_EQ(groups[1]->name(), "alt.plain");
    EXPECT_EQ(groups[2]->name(), "alt.topon");
    // Without a key no switch is consulted and each bound group is returned: two in the folder and
    // two at the top. The unbound leaf is still left out.
    EXPECT_EQ(sidebar::newsgroupsInNodes(nodes).size(), 4u);
}

TEST(NewsgroupNode, FoldersAggregateProgressCountsAndAvailability) {
    auto folder = Node::folderNodeWithTitle("f");
    EXPECT_TRUE(folder->isAvailable()); // no bound group inside
    auto a = Node::nodeForNewsgroupNamed("alt.a");
    auto b = Node::nodeForNewsgroupNamed("alt.b");
    auto c = Node::nodeForNewsgroupNamed("alt.c");
    folder->addChildren({a, b, c});
    EXPECT_TRUE(folder->isAvailable());
    a->setLoadProgress(0);
    b->setLoadProgress(0.5f);
    c->setLoadProgress(1.0f);
    // A child at progress 0 is left out of the average: (0.5 + 1.0) / 2 = 0.75. Dividing by all
    // three children would give 0.5.
    EXPECT_FLOAT_EQ(folder->loadProgress(), 0.75f);
    a->setNewMessageCount(3);
    // A negative count is stored as 0, so it cannot lower the folder's sum: 3 + 0 + 4 = 7.
    b->setNewMessageCount(-9);
    EXPECT_EQ(b->newMessageCount(), 0);
    c->setNewMessageCount(4);
    EXPECT_EQ(folder->newMessageCount(), 7);
    a->setNewsgroup(group("alt.a"));
    EXPECT_TRUE(folder->isAvailable());
    // Aggregates climb through nested folders.
    auto outer = Node::folderNodeWithTitle("outer");
    outer->addChild(folder);
    EXPECT_EQ(outer->newMessageCount(), 7);
    // The new count must reach the outer folder through the inner one without a further call: 3 +
    // 0 + 10 = 13.
    c->setNewMessageCount(10);
    EXPECT_EQ(outer->newMessageCount(), 13);
    // Three leaves lie below, but only the one given a newsgroup object above contributes to the
    // list.
    EXPECT_EQ(outer->newsgroups().size(), 1u);
}

TEST(NewsgroupNode, RulesFollowTheNearestActivationMap) {
    platform::ValueArray list{rule("r1", true), rule("r2", false)};
    auto folder = Node::folderNodeWithTitle("f");
    auto leaf = Node::nodeForNewsgroup(group("alt.rules"));
    folder->addChild(leaf);
    // The update is called on the folder and works down to the leaf's newsgroup. Without an
    // activation map the global flags decide, so of the two rules only r1 is used.
    folder->updateNewsgroupRules(list);
    ASSERT_TRUE(leaf->newsgroup()->ruleSet());
    EXPECT_EQ(leaf->newsgroup()->ruleSet()->rules().size(), 1u);
    // Globally on, off in the folder: none. Then on again in the leaf: one.
    folder->setActiveRules(std::map<std::string, bool>{{"r1", false}});
    folder->updateNewsgroupRules(list);
    // When no rule remains active the newsgroup has no rule set at all, rather than an empty one,
    // so callers must test for its presence.
    EXPECT_FALSE(leaf->newsgroup()->ruleSet());
    // The leaf's map is nearer than the folder's and wins for r1. It also turns on r2, which is
    // globally off, so a map can switch a rule on as well as off and two rules result.
    leaf->setActiveRules(std::map<std::string, bool>{{"r1", true}, {"r2", true}});
    leaf->updateNewsgroupRules(list);
    ASSERT_TRUE(leaf->newsgroup()->ruleSet());
    EXPECT_EQ(leaf->newsgroup()->ruleSet()->rules().size(), 2u);
}

TEST(NewsgroupNode, ATreeSurvivesAnArchiveRoundTripWithInheritedAndOverriddenSettings) {
    auto folder = Node::folderNodeWithTitle("Binaries");
    folder->setOwnValueForKey(Node::kAutoexpireItemsKey, true);
    folder->setAutoexpireCount(2);
    folder->setAutoexpireUnit(1);
    folder->setEncoding(4);
    folder->setOwnValueForKey(Node::kLoadOnStartupKey, true);
    folder->setActiveRules(std::map<std::string, bool>{{"r1", false}});
    folder->setIsExpanded(true);
    auto inheriting = Node::nodeForNewsgroupNamed("alt.binaries.a");
    // Clears the leaf's default encoding of 5. Otherwise the check after reading would find that
    // value instead of the folder's 4.
    inheriting->setEncoding(0);
    auto overriding = Node::nodeForNewsgroupNamed("alt.binaries.b");
    overriding->setName("B pictures");
    // An explicit false has to survive the archive as a stored value. If it were dropped as
    // "unset", the leaf would inherit the folder's expiry after reading.
    overriding->setOwnValueForKey(Node::kAutoexpireItemsKey, false);
    overriding->setOwnValueForKey(Node::kThreadMessagesKey, false);
    // The interval of 25 is set together with its switch. The sibling has no such switch, and the
    // checks below show that it comes back with the default interval.
    overriding->setOwnValueForKey(Node::kRefreshOnIntervalKey, true);
    overriding->setRefreshInterval(25);
    overriding->setPreferredServerRowid(3);
    overriding->setSelectedPersonality("Jo");
    overriding->setOwnValueForKey(Node::kSortDescriptorsKey, platform::ValueArray{platform::ValueDictionary{
                                                                 {"key", "date"}, {"ascending", false}}});
    folder->addChildren({inheriting, overriding});

    auto data = NBSourceListNode::archivedFavorites({folder});
    auto nodes = NBSourceListNode::unarchiveFavorites(data, nullptr);
    ASSERT_TRUE(nodes && nodes->size() == 1);
    auto back = sidebar::newsgroupNode(nodes->front());
    ASSERT_TRUE(back && back->children() && back->children()->size() == 2);
    auto a = sidebar::newsgroupNode(back->children()->at(0));
    auto b = sidebar::newsgroupNode(back->children()->at(1));
    // Reading has to rebuild the parent links as well as the lists. The inherited values checked
    // next are found by way of the parent.
    EXPECT_EQ(a->parent(), back.get());
    EXPECT_EQ(a->encoding(), 4u);
    // The leaf has no switch of its own, so the age comes from the folder's pair, 2 of unit 1,
    // which is 14 days.
    EXPECT_EQ(*a->expiryDays(), 14);
    EXPECT_TRUE(a->inheritedValueForKey(Node::kLoadOnStartupKey).toBool());
    EXPECT_EQ(a->refreshInterval(), 10); // no switch stored: the default returns
    EXPECT_FALSE(b->expiryDays());
    EXPECT_EQ(b->name(), "B pictures");
    EXPECT_EQ(*b->newsgroupName(), "alt.binaries.b");
    EXPECT_EQ(b->refreshInterval(), 25);
    EXPECT_EQ(b->preferredServerRowid(), 3);
    EXPECT_EQ(*b->selectedPersonality(), "Jo");
    EXPECT_EQ(b->inheritedValueForKey(Node::kThreadMessagesKey), platform::Value(false));
    EXPECT_EQ(b->ownValueForKey(Node::kSortDescriptorsKey),
              overriding->ownValueForKey(Node::kSortDescriptorsKey));
    EXPECT_TRUE(back->isExpanded());
    EXPECT_EQ(back->activeRules()->at("r1"), false);
    EXPECT_FALSE(b->isAvailable()); // read nodes are unbound until the controller binds them
    EXPECT_EQ(back->autoexpireUnit(), 1);
}

} // namespace
