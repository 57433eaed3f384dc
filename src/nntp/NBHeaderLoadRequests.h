// SPDX-License-Identifier: MIT
// How the sidebar asks for headers and counts, and which rules a newsgroup
// gets, without the sidebar itself: a small driver the sidebar (and tests)
// call. Header loads are de-duplicated per newsgroup through the server's
// queue; groups with nothing known to be new get one count update per server.
//
// Threads: call from the main thread (or one test thread); operations run on
// the servers' queues. Groups without a server are skipped.
#pragma once
#include "StringEncoding.h"
#include "Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class NBNewsgroup;
class NBNewsgroupHeaderLoadOperation;

class NBHeaderLoadRequests {
public:
    static constexpr int64_t kDefaultHeaderLoadCount = 50000;

    // headerLoadCount: the setting "NBHeaderLoadCount".
    explicit NBHeaderLoadRequests(int64_t headerLoadCount = kDefaultHeaderLoadCount)
        : m_headerLoadCount(headerLoadCount > 0 ? headerLoadCount : kDefaultHeaderLoadCount) {}

    // Groups with new articles or a remembered gap get a header load; the
    // others one count update per server.
    void getNewHeadersForNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                    platform::StringEncoding encoding);
    // The queued load of the group, or a new one of at most the header load
    // count of new headers; moved forward in its queue either way.
    std::shared_ptr<NBNewsgroupHeaderLoadOperation>
    loadNewNewsgroupHeaders(const std::shared_ptr<NBNewsgroup>& group, platform::StringEncoding encoding);
    // Older headers: as many as the header load count, or all of them.
    void getMoreHeadersForNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                     platform::StringEncoding encoding);
    void getAllHeadersForNewsgroups(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                    platform::StringEncoding encoding);

    // The rules of "NBRuleList" active for a node: each rule's own "Active"
    // value, overlaid by the activation maps (rule "uuid" -> bool) from the
    // outermost folder to the node itself (the nearest wins); in list order.
    static platform::ValueArray activeRules(const platform::ValueArray& ruleList,
                                            const std::vector<std::map<std::string, bool>>& activationChain);
    // Gives the group the rule set of those rules, or none when none is active.
    static void updateNewsgroupRules(const std::shared_ptr<NBNewsgroup>& group,
                                     const platform::ValueArray& ruleList,
                                     const std::vector<std::map<std::string, bool>>& activationChain);

private:
    void loadOlderHeaders(const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                          platform::StringEncoding encoding, uint64_t count);

    int64_t m_headerLoadCount;
};
