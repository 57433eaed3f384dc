// SPDX-License-Identifier: MIT
#include "NBHeaderLoadRequests.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBRuleSet.h"
#include "NBServer.h"
#include "NBServerNetwork.h"

#include <gtest/gtest.h>

namespace {

// Checks how newsgroups with unread articles become queued work, and how rule switches along a
// chain of nodes combine. Groups built here go to the request object, which puts operations on
// their server's queue; the queue is paused, so the test inspects operations that have not run.
// The rule test needs no server: it hands plain dictionaries to static methods and looks at what
// is chosen and in which order.
std::shared_ptr<NBNewsgroup> groupOn(NBServer* server, const std::string& name, int64_t first, int64_t last,
                                     int64_t lastLoaded) {
    auto group = NBNewsgroup::newsgroup();
    group->setName(name);
    group->setServer(server);
    group->setFirstIndex(first);
    group->setLastIndex(last);
    group->setLastLoadedIndex(lastLoaded);
    return group;
}

TEST(HeaderLoadRequests, LoadsAreMadeOncePerGroupAndCountsGatheredPerServer) {
    NBServer* server = NBServer::server();
    server->setAddress("127.0.0.1");
    NBServerNetwork& network = NBServerNetwork::of(server);
    // Nothing may run: the queue only holds what is asked for.
    network.operationQueue()->setPaused(true);

    auto fresh = groupOn(server, "alt.fresh", 1, 500, 100);
    auto idle = groupOn(server, "alt.idle", 1, 500, 500);
    auto idle2 = groupOn(server, "alt.idle2", 1, 50, 50);
    // Articles 101 to 500 of alt.fresh are still to load, 400 in all, yet the counts expected
    // below are 100, the limit given here.
    NBHeaderLoadRequests requests(100);
    requests.getNewHeadersForNewsgroups({fresh, idle, idle2}, platform::ISOLatin1StringEncoding);
    // A second request for a group whose load is still queued gets that same operation back.
    auto again = requests.loadNewNewsgroupHeaders(fresh, platform::ISOLatin1StringEncoding);

    auto loads = network.operationQueue()->operationsOfType<NBNewsgroupHeaderLoadOperation>();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], again);
    EXPECT_EQ(loads[0]->newLoadCount(), 100u);
    EXPECT_EQ(loads[0]->totalCount(), 100u);
    auto counts = network.operationQueue()->operationsOfType<NBNewsgroupCountUpdateOperation>();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]->groupnames(), (std::vector<std::string>{"alt.idle", "alt.idle2"}));
    network.operationQueue()->cancelOperations(network.operationQueue()->queuedOperations());
}

platform::Value rule(const std::string& uuid, bool active) {
    platform::ValueDictionary d;
    d["uuid"] = uuid;
    d["Name"] = "rule " + uuid;
    d["Active"] = active;
    d["AnyOrAll"] = int64_t(0);
    d["Filters"] = platform::ValueArray{};
    d["Actions"] = platform::ValueArray{};
    return platform::Value(d);
}

TEST(HeaderLoadRequests, RuleActivationNearestNodeWins) {
    const platform::ValueArray list = {rule("a", true), rule("b", false), rule("c", true)};
    // Later maps in a chain override earlier ones, and a rule that no map names keeps its own
    // Active value. In the third case a is false, then true, so it ends up on, while b stays off.
    const struct {
        std::vector<std::map<std::string, bool>> chain;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"a", "c"}},
        {{{{"b", true}}}, {"a", "b", "c"}},
        {{{{"a", false}}, {{"a", true}}}, {"a", "c"}},
        {{{{"a", true}, {"c", true}}, {{"a", false}, {"c", false}}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> uuids;
        for (const auto& r : NBHeaderLoadRequests::activeRules(list, c.chain))
            uuids.push_back(*r.find("uuid")->string());
        EXPECT_EQ(uuids, c.expected);
    }
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.rules");
    NBHeaderLoadRequests::updateNewsgroupRules(group, list, {{{"a", false}, {"c", false}}});
    // With a, b and c all off the group gets no rule set, not an empty one.
    EXPECT_FALSE(group->ruleSet());
}

} // namespace
