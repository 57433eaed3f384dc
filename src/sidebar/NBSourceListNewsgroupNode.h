// SPDX-License-Identifier: MIT
// A subscription in the sidebar: a leaf for one newsgroup (it has a
// newsgroupName and no children list) or a folder (a children list, no
// name of a group). Every node carries the per-newsgroup settings; an unset
// setting is resolved from the folders around it by one of three rules:
// nearest set value (inheritedValueForKey), folder switch
// (newsgroupsInNodes with a key) or own value only. A leaf is bound to the
// NBNewsgroup of its server by name; folders keep aggregates of their
// children (mean load progress, summed new-message count, availability).
//
// Main thread only: the controller copies a group's load progress from the
// engine's door to the nodes, so nothing here is touched by worker threads.
#pragma once

#include "NBSourceListNode.h"
#include "NBSourceListNodeServices.h"

#include <map>

class NBNewsgroup;

class NBSourceListNewsgroupNode : public NBSourceListNode, public NBSourceListNodeServices {
public:
    // Setting keys (also the archive keys, except where noted).
    static constexpr const char* kLoadOnStartupKey = "loadOnStartup";
    static constexpr const char* kDownloadForOfflineReadingKey = "downloadForOfflineReading";
    static constexpr const char* kRefreshOnIntervalKey = "refreshOnInterval";
    static constexpr const char* kRefreshIntervalKey = "refreshInterval"; // archived as "refreshIntervalInt"
    static constexpr const char* kAutoexpireItemsKey = "autoexpireItems";
    static constexpr const char* kAutoexpireCountKey = "autoexpireCount";
    static constexpr const char* kAutoexpireUnitKey = "autoexpireUnit";
    static constexpr const char* kGroupFilesKey = "groupFiles";
    static constexpr const char* kThreadMessagesKey = "threadMessages";
    static constexpr const char* kSortDescriptorsKey = "sortDescriptors";
    static constexpr const char* kEncodingKey = "encoding";
    static constexpr const char* kPersonalityKey = "personality";
    static constexpr const char* kPreferredServerRowidKey = "preferredServerRowid";
    static constexpr const char* kActiveRulesKey = "activeRules";
    static constexpr const char* kNewsgroupNameKey = "newsgroupName";
    // Observed keys.
    static constexpr const char* kNewsgroupKey = "newsgroup";
    static constexpr const char* kNewMessageCountKey = "newMessageCount";
    static constexpr const char* kAvailableKey = "available";

    enum class ExpiryUnit : int32_t { Days = 0, Weeks = 1, Months = 2 };
    // The largest expiry age honoured, in days (about 27,000 years): larger
    // counts are clamped so the cut-off never wraps.
    static constexpr int64_t kMaximumExpiryDays = 10000000;

    // A leaf bound to a known group (settings of a new leaf).
    static std::shared_ptr<NBSourceListNewsgroupNode>
    nodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group);
    // A leaf for a group known only by name; bound later.
    static std::shared_ptr<NBSourceListNewsgroupNode> nodeForNewsgroupNamed(std::string name);
    // A folder with an empty children list (settings of a new folder).
    static std::shared_ptr<NBSourceListNewsgroupNode> folderNodeWithTitle(std::string title);

    NBSourceListNewsgroupNode(std::string name, std::optional<NBSourceListNodes> children,
                              std::optional<std::string> uuid = std::nullopt);
    ~NBSourceListNewsgroupNode() override;

    bool isNewsgroupNode() const override { return true; }
    // A leaf: a newsgroup name and no children list.
    bool isLeaf() const { return m_newsgroupName.has_value() && !children().has_value(); }

    // Own name when set, else the bound group's name (empty when unbound).
    std::string name() const override;
    std::vector<NBSourceListNodeServices*> childNodes() const override;
    bool hasOwnName() const { return !m_name.empty(); }
    const std::optional<std::string>& newsgroupName() const { return m_newsgroupName; }
    void setNewsgroupName(std::optional<std::string> name) { m_newsgroupName = std::move(name); }

    // Binding: keeps the group, takes its name when the node has none and
    // sets availability.
    std::shared_ptr<NBNewsgroup> newsgroup() const override { return m_newsgroup; }
    void setNewsgroup(std::shared_ptr<NBNewsgroup> group);
    bool isAvailable() const { return m_available; }
    void setAvailable(bool available);
    int64_t newMessageCount() const { return m_newMessageCount; }
    // Values below 0 are stored as 0.
    void setNewMessageCount(int64_t count);

    // Settings. Booleans and object values are unset when absent.
    std::optional<bool> loadOnStartup() const { return m_loadOnStartup; }
    std::optional<bool> downloadForOfflineReading() const { return m_downloadForOfflineReading; }
    std::optional<bool> refreshOnInterval() const { return m_refreshOnInterval; }
    int32_t refreshInterval() const { return m_refreshInterval; }
    void setRefreshInterval(int32_t minutes);
    std::optional<bool> autoexpireItems() const { return m_autoexpireItems; }
    int32_t autoexpireCount() const { return m_autoexpireCount; }
    void setAutoexpireCount(int32_t count);
    int32_t autoexpireUnit() const { return m_autoexpireUnit; }
    void setAutoexpireUnit(int32_t unit);
    uint64_t ownEncoding() const { return m_encoding; }
    void setEncoding(uint64_t encoding);
    // Own encoding when not 0, else the enclosing newsgroup node's, else 0.
    uint64_t encoding() const override;
    std::optional<std::string> ownPersonality() const { return m_personality; }
    std::optional<std::string> selectedPersonality() const override;
    void setSelectedPersonality(std::optional<std::string> fullName) override;
    int32_t preferredServerRowid() const { return m_preferredServerRowid; }
    void setPreferredServerRowid(int32_t rowid) { m_preferredServerRowid = rowid; }
    const std::optional<std::map<std::string, bool>>& activeRules() const { return m_activeRules; }
    void setActiveRules(std::optional<std::map<std::string, bool>> rules) {
        m_activeRules = std::move(rules);
    }

    // The node's own value of an object-valued setting (Null when unset):
    // the boolean keys, "sortDescriptors", "activeRules", "personality".
    platform::Value ownValueForKey(std::string_view key) const;
    // Stores (Null unsets) an object-valued setting and tells observers of the key.
    void setOwnValueForKey(std::string_view key, platform::Value value);
    // Own value, else the nearest enclosing newsgroup node's; Null when none sets it.
    platform::Value inheritedValueForKey(const std::string& key) const override;
    // The item list's writer: stored as storeInheritingValue does.
    void setValueForProperty(const platform::Value& value, const std::string& key) override;
    // Stores value unless an enclosing folder already gives it (then unsets).
    void storeInheritingValue(std::string_view key, platform::Value value);

    // The expiry age in days decided by the nearest node that sets
    // "autoexpireItems", when that value is YES; clamped to kMaximumExpiryDays.
    std::optional<int64_t> expiryDays() const;
    // The groups of the node: its bound group, or every bound leaf below a folder.
    std::vector<std::shared_ptr<NBNewsgroup>> newsgroups() const override;
    // Latest last-opened date (seconds since 1970) of the group or the children;
    // a folder none of whose groups was ever opened answers kDistantPast.
    std::optional<double> lastOpened() const;
    static constexpr double kDistantPast = -62135596800.0;

    // Recomputes the rule sets of every group at or below this node from the
    // rule list ("NBRuleList") and the activation maps of the enclosing folders.
    void updateNewsgroupRules(const platform::ValueArray& ruleList);

    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<NBSourceListNewsgroupNode> initWithCoder(platform::KeyedUnarchiver& coder);

    platform::Value valueForKey(std::string_view key) const override;

protected:
    const char* archiveClassName() const override { return "NBSourceListNewsgroupNode"; }
    void childrenDidChange() override;

private:
    void recomputeLoadProgress();
    void recomputeNewMessageCount();
    void recomputeAvailability();
    void updateRules(const platform::ValueArray& ruleList, const std::map<std::string, bool>& inherited);

    std::shared_ptr<NBNewsgroup> m_newsgroup;
    std::optional<std::string> m_newsgroupName;
    std::optional<bool> m_loadOnStartup;
    std::optional<bool> m_downloadForOfflineReading;
    std::optional<bool> m_refreshOnInterval;
    int32_t m_refreshInterval = 0;
    std::optional<bool> m_autoexpireItems;
    int32_t m_autoexpireCount = 0;
    int32_t m_autoexpireUnit = 0;
    std::optional<bool> m_groupFiles;
    std::optional<bool> m_threadMessages;
    platform::Value m_sortDescriptors;
    uint64_t m_encoding = 0;
    std::optional<std::string> m_personality;
    int32_t m_preferredServerRowid = 0;
    std::optional<std::map<std::string, bool>> m_activeRules;
    bool m_available = false;
    int64_t m_newMessageCount = 0;
    std::vector<platform::ObserverToken> m_childTokens;
};

using NBSourceListNewsgroupNodePtr = std::shared_ptr<NBSourceListNewsgroupNode>;

namespace sidebar {
// The node as a newsgroup node, or nullptr.
inline NBSourceListNewsgroupNode* newsgroupNode(NBSourceListNode* node) {
    return node && node->isNewsgroupNode() ? static_cast<NBSourceListNewsgroupNode*>(node) : nullptr;
}
inline NBSourceListNewsgroupNodePtr newsgroupNode(const NBSourceListNodePtr& node) {
    return node && node->isNewsgroupNode() ? std::static_pointer_cast<NBSourceListNewsgroupNode>(node)
                                           : nullptr;
}
// Bound groups of the nodes by the folder-switch rule: with a key, a leaf
// counts when its own value is YES, and a folder whose own value is YES
// brings every bound leaf below it; without a key every bound leaf counts.
std::vector<std::shared_ptr<NBNewsgroup>> newsgroupsInNodes(const NBSourceListNodes& nodes,
                                                            const char* property = nullptr);
} // namespace sidebar
