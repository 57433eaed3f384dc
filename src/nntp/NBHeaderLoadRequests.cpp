// SPDX-License-Identifier: MIT
#include "NBHeaderLoadRequests.h"

#include "NBNewsgroup.h"
#include "NBNewsgroupCountUpdateOperation.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBRuleSet.h"
#include "NBServer.h"
#include "NBServerNetwork.h"

#include <limits>

// Turns the sidebar's requests into operations on each group's server queue, and works out a
// group's rules. A load of new or older headers takes one path: look for a load already queued for
// the group, otherwise create one, set its count and queue it, then move it forward. Groups with
// nothing new skip that path and are gathered by server for a count update. The rule functions
// touch no queue.
void NBHeaderLoadRequests::getNewHeadersForNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                                      platform::StringEncoding encoding) {
    // Keyed by server, so five idle groups on two servers make two count operations; a server
    // whose groups all get header loads has no entry here.
    std::map<NBServer*, std::vector<std::string>> namesByServer;
    for (const auto& group : groups) {
        if (!group || !group->server())
            continue;
        if (group->newMessageCount() > 0 || group->missedRange())
            loadNewNewsgroupHeaders(group, encoding);
        else
            namesByServer[group->server()].push_back(group->name());
    }
    for (auto& [server, names] : namesByServer)
        NBServerNetwork::of(server).queueOperation(
            NBNewsgroupCountUpdateOperation::countUpdateOperationForNamedNewsgroups(std::move(names)));
}

std::shared_ptr<NBNewsgroupHeaderLoadOperation>
NBHeaderLoadRequests::loadNewNewsgroupHeaders(const std::shared_ptr<NBNewsgroup>& group,
                                              platform::StringEncoding encoding) {
    if (!group || !group->server())
        return nullptr;
    NBServerNetwork& network = NBServerNetwork::of(group->server());
    // A load still queued is reused as it stands. The count is set just on a new one, and before
    // queueing, since the queue runs it on another thread.
    auto op = network.queuedOperationForNewsgroup<NBNewsgroupHeaderLoadOperation>(group);
    if (!op) {
        op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(group, encoding);
        op->setNewLoadCount(static_cast<uint64_t>(m_headerLoadCount));
        network.queueOperation(op);
    }
    network.operationQueue()->moveOperationForward(op);
    return op;
}

// Here the limit goes in as a total load count, not a new load count.
void NBHeaderLoadRequests::loadOlderHeaders(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                            platform::StringEncoding encoding, uint64_t count) {
    for (const auto& group : groups) {
        if (!group || !group->server())
            continue;
        NBServerNetwork& network = NBServerNetwork::of(group->server());
        auto op = network.queuedOperationForNewsgroup<NBNewsgroupHeaderLoadOperation>(group);
        if (!op) {
            op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(group, encoding);
            op->setTotalLoadCount(count);
            network.queueOperation(op);
        }
        network.operationQueue()->moveOperationForward(op);
    }
}

void NBHeaderLoadRequests::getMoreHeadersForNewsgroups(
    const std::vector<std::shared_ptr<NBNewsgroup>>& groups, platform::StringEncoding encoding) {
    loadOlderHeaders(groups, encoding, static_cast<uint64_t>(m_headerLoadCount));
}

void NBHeaderLoadRequests::getAllHeadersForNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                                      platform::StringEncoding encoding) {
    // The largest int64_t value stands for "all".
    loadOlderHeaders(groups, encoding, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

platform::ValueArray
NBHeaderLoadRequests::activeRules(const platform::ValueArray& ruleList,
                                  const std::vector<std::map<std::string, bool>>& chain) {
    platform::ValueArray active;
    for (const auto& rule : ruleList) {
        const platform::Value* uuid = rule.find("uuid");
        // The activation maps refer to rules by uuid, so a rule without a string uuid is left out
        // even if its own flag is on.
        if (!uuid || !uuid->string())
            continue;
        // The flag may be a boolean or an integer, nonzero meaning on; a missing one counts as
        // off.
        const platform::Value* own = rule.find("Active");
        bool on =
            own && own->boolValue() ? *own->boolValue() : (own && own->intValue() && *own->intValue() != 0);
        // Later levels overwrite earlier ones, and a level without the uuid changes nothing: own
        // value true, then false, no entry, true leaves the rule on.
        for (const auto& level : chain)
            if (auto it = level.find(*uuid->string()); it != level.end())
                on = it->second;
        if (on)
            active.push_back(rule);
    }
    return active;
}

void NBHeaderLoadRequests::updateNewsgroupRules(const std::shared_ptr<NBNewsgroup>& group,
                                                const platform::ValueArray& ruleList,
                                                const std::vector<std::map<std::string, bool>>& chain) {
    if (!group)
        return;
    platform::ValueArray active = activeRules(ruleList, chain);
    // Replaces the whole set, so switching off the last active rule clears the one the group had.
    group->setRuleSet(active.empty() ? nullptr : NBRuleSet::ruleSetWithList(active, group));
}
