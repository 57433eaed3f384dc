// SPDX-License-Identifier: MIT
#include "NBSourceListNewsgroupNode.h"

#include "NBHeaderLoadRequests.h"
#include "NBNewsgroup.h"

#include <algorithm>
#include <cmath>

namespace {

using platform::Value;

// Models a sidebar tree entry that is either a group or a folder, a folder being a node with a
// children list, even an empty one. Many settings are optional: an unset one leaves the decision
// to the nearest enclosing folder that has a value, so lookups climb the parents. Progress, new
// counts and availability come from below: childrenDidChange observes the children and recomputes
// the folder's totals. Rules are gathered from the parents and pushed down to the groups. The
// archive keeps the settings and the group's name, not the group itself.
std::optional<bool> boolOf(const Value& value) {
    if (value.isNull())
        return std::nullopt;
    return value.toBool();
}

// An unset flag becomes a null value, which keeps "not set here" apart from an explicit false.
Value valueOf(const std::optional<bool>& flag) {
    return flag ? Value(*flag) : Value();
}

Value rulesValue(const std::optional<std::map<std::string, bool>>& rules) {
    // Unset rules give null, while a set but empty map gives an empty dictionary.
    if (!rules)
        return {};
    platform::ValueDictionary dict;
    for (const auto& [uuid, on] : *rules)
        dict[uuid] = on;
    return dict;
}

std::optional<std::map<std::string, bool>> rulesFrom(const Value& value) {
    // Anything but a dictionary, null included, leaves the rules unset.
    const auto* dict = value.dictionary();
    if (!dict)
        return std::nullopt;
    std::map<std::string, bool> rules;
    for (const auto& [uuid, on] : *dict)
        rules[uuid] = on.toBool();
    return rules;
}

} // namespace

NBSourceListNewsgroupNode::NBSourceListNewsgroupNode(std::string name,
                                                     std::optional<NBSourceListNodes> children,
                                                     std::optional<std::string> uuid)
    : NBSourceListNode(std::move(name), std::nullopt, std::move(uuid)) {
    // The list is handed over here, once this class's own fields exist. An empty list is still
    // passed on and makes the node a folder; nullopt leaves it a group.
    if (children)
        setChildren(std::move(children));
}

NBSourceListNewsgroupNode::~NBSourceListNewsgroupNode() = default;

NBSourceListNewsgroupNodePtr
NBSourceListNewsgroupNode::nodeForNewsgroup(const std::shared_ptr<NBNewsgroup>& group) {
    auto node = std::make_shared<NBSourceListNewsgroupNode>("", std::nullopt);
    // initWithCoder falls back to the same interval, count and unit, so change these defaults in
    // both places.
    node->m_refreshInterval = 10;
    node->m_autoexpireCount = 12;
    node->m_autoexpireUnit = static_cast<int32_t>(ExpiryUnit::Months);
    node->m_encoding = kDefaultEncoding;
    // Comes last because it also derives progress, availability and the stored group name from the
    // group.
    node->setNewsgroup(group);
    return node;
}

NBSourceListNewsgroupNodePtr NBSourceListNewsgroupNode::nodeForNewsgroupNamed(std::string name) {
    auto node = nodeForNewsgroup(nullptr);
    // No group is attached yet, so the node is unavailable. The name stays recorded here, and
    // setNewsgroup leaves it as it is when the group is attached later.
    node->m_newsgroupName = std::move(name);
    return node;
}

NBSourceListNewsgroupNodePtr NBSourceListNewsgroupNode::folderNodeWithTitle(std::string title) {
    // The empty list, as opposed to nullopt, is what marks the node as a folder.
    return std::make_shared<NBSourceListNewsgroupNode>(std::move(title), NBSourceListNodes{});
}

std::string NBSourceListNewsgroupNode::name() const {
    // A title of the node's own wins over the group's name; with neither, the answer is empty.
    if (!m_name.empty())
        return m_name;
    return m_newsgroup ? m_newsgroup->name() : std::string();
}

std::vector<NBSourceListNodeServices*> NBSourceListNewsgroupNode::childNodes() const {
    std::vector<NBSourceListNodeServices*> nodes;
    // Children for which newsgroupNode answers null are left out, so positions here can differ
    // from those in children(). The pointers own nothing.
    for (const auto& child : children().value_or(NBSourceListNodes{}))
        if (auto* node = sidebar::newsgroupNode(child.get()))
            nodes.push_back(node);
    return nodes;
}

void NBSourceListNewsgroupNode::setNewsgroup(std::shared_ptr<NBNewsgroup> group) {
    willChangeValue(kNewsgroupKey);
    m_newsgroup = std::move(group);
    // The first group's name sticks: clearing or replacing the group later does not alter it. It
    // is filled in before didChangeValue, so observers find group and name both in place.
    if (!m_newsgroupName && m_newsgroup)
        m_newsgroupName = m_newsgroup->name();
    didChangeValue(kNewsgroupKey);
    if (!m_newsgroup)
        setLoadProgress(0);
    else
        setLoadProgress(m_newsgroup->loadProgress());
    // Availability of a single group follows from having one; for folders recomputeAvailability
    // works it out.
    setAvailable(m_newsgroup != nullptr);
}

void NBSourceListNewsgroupNode::setAvailable(bool available) {
    // An unchanged state sends no notification, which spares the parent folder's observer a
    // pointless recomputation.
    if (available == m_available)
        return;
    setValueNotifying(kAvailableKey, m_available, available);
}

void NBSourceListNewsgroupNode::setNewMessageCount(int64_t count) {
    // Clamped before the comparison, so -3 on a node already at 0 counts as no change.
    count = std::max<int64_t>(count, 0);
    if (count == m_newMessageCount)
        return;
    setValueNotifying(kNewMessageCountKey, m_newMessageCount, count);
}

void NBSourceListNewsgroupNode::setRefreshInterval(int32_t minutes) {
    setValueNotifying(kRefreshIntervalKey, m_refreshInterval, minutes);
}

void NBSourceListNewsgroupNode::setAutoexpireCount(int32_t count) {
    setValueNotifying(kAutoexpireCountKey, m_autoexpireCount, count);
}

void NBSourceListNewsgroupNode::setAutoexpireUnit(int32_t unit) {
    setValueNotifying(kAutoexpireUnitKey, m_autoexpireUnit, unit);
}

void NBSourceListNewsgroupNode::setEncoding(uint64_t encoding) {
    setValueNotifying(kEncodingKey, m_encoding, encoding);
}

uint64_t NBSourceListNewsgroupNode::encoding() const {
    // 0 stands for "not set here": the question passes from parent to parent, and 0 comes back if
    // none of them has an encoding.
    if (m_encoding != 0)
        return m_encoding;
    if (auto* parentNode = sidebar::newsgroupNode(parent()))
        return parentNode->encoding();
    return 0;
}

std::optional<std::string> NBSourceListNewsgroupNode::selectedPersonality() const {
    // A stored empty string counts as set and ends the climb; an unset value passes the question
    // to the parent.
    if (m_personality)
        return m_personality;
    if (auto* parentNode = sidebar::newsgroupNode(parent()))
        return parentNode->selectedPersonality();
    return std::nullopt;
}

void NBSourceListNewsgroupNode::setSelectedPersonality(std::optional<std::string> fullName) {
    setValueNotifying(kPersonalityKey, m_personality, std::move(fullName));
}

Value NBSourceListNewsgroupNode::ownValueForKey(std::string_view key) const {
    // Answers from this node alone, without asking the parents. Null means either that the setting
    // is unset or that the key is not handled here.
    if (key == kLoadOnStartupKey)
        return valueOf(m_loadOnStartup);
    if (key == kDownloadForOfflineReadingKey)
        return valueOf(m_downloadForOfflineReading);
    if (key == kRefreshOnIntervalKey)
        return valueOf(m_refreshOnInterval);
    if (key == kAutoexpireItemsKey)
        return valueOf(m_autoexpireItems);
    if (key == kGroupFilesKey)
        return valueOf(m_groupFiles);
    if (key == kThreadMessagesKey)
        return valueOf(m_threadMessages);
    if (key == kSortDescriptorsKey)
        return m_sortDescriptors;
    if (key == kActiveRulesKey)
        return rulesValue(m_activeRules);
    if (key == kPersonalityKey || key == "selectedPersonality")
        return m_personality ? Value(*m_personality) : Value();
    return {};
}

void NBSourceListNewsgroupNode::setOwnValueForKey(std::string_view key, Value value) {
    // The notification pair goes out under the key as it was passed, whichever branch is taken. A
    // null value unsets the field, which lets the folders decide again.
    willChangeValue(key);
    if (key == kLoadOnStartupKey)
        m_loadOnStartup = boolOf(value);
    else if (key == kDownloadForOfflineReadingKey)
        m_downloadForOfflineReading = boolOf(value);
    else if (key == kRefreshOnIntervalKey)
        m_refreshOnInterval = boolOf(value);
    else if (key == kAutoexpireItemsKey)
        m_autoexpireItems = boolOf(value);
    else if (key == kGroupFilesKey)
        m_groupFiles = boolOf(value);
    else if (key == kThreadMessagesKey)
        m_threadMessages = boolOf(value);
    else if (key == kSortDescriptorsKey)
        m_sortDescriptors = std::move(value);
    else if (key == kActiveRulesKey)
        m_activeRules = rulesFrom(value);
    else if (key == kPersonalityKey || key == "selectedPersonality")
        m_personality = value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
    didChangeValue(key);
}

Value NBSourceListNewsgroupNode::inheritedValueForKey(const std::string& key) const {
    // Starts with this node and stops at the nearest value that is not null, so an explicit false
    // hides a folder's true. The walk ends at the first ancestor of another kind, which keeps the
    // cast valid.
    for (const NBSourceListNode* n = this; n && n->isNewsgroupNode(); n = n->parent()) {
        Value value = static_cast<const NBSourceListNewsgroupNode*>(n)->ownValueForKey(key);
        if (!value.isNull())
            return value;
    }
    return {};
}

void NBSourceListNewsgroupNode::setValueForProperty(const Value& value, const std::string& key) {
    storeInheritingValue(key, value);
}

void NBSourceListNewsgroupNode::storeInheritingValue(std::string_view key, Value value) {
    Value inherited;
    // Begins at the parent, since this node's present value is about to be replaced and must not
    // count as inherited.
    for (const NBSourceListNode* n = parent(); n && n->isNewsgroupNode(); n = n->parent()) {
        inherited = static_cast<const NBSourceListNewsgroupNode*>(n)->ownValueForKey(key);
        if (!inherited.isNull())
            break;
    }
    // A value equal to the inherited one is stored as unset, so the node keeps following its
    // folder. With the folder at true, storing true clears the field and storing false keeps
    // false.
    if (!inherited.isNull() && inherited == value)
        setOwnValueForKey(key, Value());
    else
        setOwnValueForKey(key, std::move(value));
}

std::optional<int64_t> NBSourceListNewsgroupNode::expiryDays() const {
    for (const NBSourceListNode* n = this; n && n->isNewsgroupNode(); n = n->parent()) {
        const auto* node = static_cast<const NBSourceListNewsgroupNode*>(n);
        // The nearest node with the flag set decides alone: its count and unit are used, not those
        // of the node that was asked.
        if (!node->m_autoexpireItems)
            continue;
        // An explicit false ends the search, so a group can opt out of expiry although an outer
        // folder has it on.
        if (!*node->m_autoexpireItems)
            return std::nullopt;
        // 64-bit and clamped: a huge count must never wrap into a cut-off in
        // the future, which would expire everything.
        int64_t count = std::max<int64_t>(node->m_autoexpireCount, 0);
        // Units other than weeks and months count as days. 2 weeks give 14; 1 month gives 30
        // (30.4375 rounded down) and 12 months give 365, each before the cap.
        int64_t days = count;
        if (node->m_autoexpireUnit == static_cast<int32_t>(ExpiryUnit::Weeks))
            days = count * 7;
        else if (node->m_autoexpireUnit == static_cast<int32_t>(ExpiryUnit::Months))
            days = static_cast<int64_t>(std::floor(static_cast<double>(count) * 365.25 / 12.0));
        return std::min(days, kMaximumExpiryDays);
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<NBNewsgroup>> NBSourceListNewsgroupNode::newsgroups() const {
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    if (!children()) {
        if (m_newsgroup)
            groups.push_back(m_newsgroup);
        return groups;
    }
    // Folders among the descendants are skipped, as are nodes without a group attached, so the
    // result can be shorter than the number of entries.
    for (const auto& child : allChildren())
        if (auto* node = sidebar::newsgroupNode(child.get()); node && !node->children() && node->m_newsgroup)
            groups.push_back(node->m_newsgroup);
    return groups;
}

std::optional<double> NBSourceListNewsgroupNode::lastOpened() const {
    if (!children())
        return m_newsgroup ? m_newsgroup->lastOpened() : std::nullopt;
    // A folder answers with a date even when nothing in it was opened: kDistantPast, which loses
    // against any later date in the maximum. A group without a date answers nullopt instead.
    double latest = kDistantPast;
    for (const auto& child : *children())
        if (auto* node = sidebar::newsgroupNode(child.get()))
            if (auto date = node->lastOpened())
                latest = std::max(latest, *date);
    return latest;
}

void NBSourceListNewsgroupNode::childrenDidChange() {
    // Cleared first so that the list holds tokens for the present children alone, and is empty
    // once the node has no children list.
    m_childTokens.clear();
    // A node without a list keeps the progress, count and availability it was given directly.
    if (!children())
        return;
    using platform::KeyValueObservingOptions;
    for (const auto& child : *children()) {
        auto* node = sidebar::newsgroupNode(child.get());
        if (!node)
            continue;
        // The callbacks hold a bare this, so they must not run after this node is gone.
        m_childTokens.push_back(
            child->addObserver(kLoadProgressKey, "FolderAggregate", KeyValueObservingOptions::New,
                               [this](const auto&, const auto&) { recomputeLoadProgress(); }));
        m_childTokens.push_back(
            child->addObserver(kNewMessageCountKey, "FolderAggregate", KeyValueObservingOptions::New,
                               [this](const auto&, const auto&) { recomputeNewMessageCount(); }));
        m_childTokens.push_back(
            child->addObserver(kNewsgroupKey, "FolderAggregate", KeyValueObservingOptions::New,
                               [this](const auto&, const auto&) { recomputeAvailability(); }));
        // A folder's availability is a value its parent folder aggregates too.
        m_childTokens.push_back(
            child->addObserver(kAvailableKey, "FolderAggregate", KeyValueObservingOptions::New,
                               [this](const auto&, const auto&) { recomputeAvailability(); }));
    }
    // The observers handle later changes; these calls fit the totals to the new list at once. An
    // empty list gives progress 0, count 0 and available.
    recomputeLoadProgress();
    recomputeNewMessageCount();
    recomputeAvailability();
}

void NBSourceListNewsgroupNode::recomputeLoadProgress() {
    double sum = 0;
    int count = 0;
    for (const auto& child : children().value_or(NBSourceListNodes{}))
        if (child->loadProgress() > 0) {
            // Idle children do not pull the average down: progress values of 0, 0.5 and 0.7 give
            // 0.6, not 0.4.
            sum += child->loadProgress();
            ++count;
        }
    // The test on count avoids a division by zero when nothing is loading.
    setLoadProgress(count ? static_cast<float>(sum / count) : 0.0f);
}

void NBSourceListNewsgroupNode::recomputeNewMessageCount() {
    int64_t sum = 0;
    for (const auto& child : children().value_or(NBSourceListNodes{}))
        if (auto* node = sidebar::newsgroupNode(child.get()))
            sum += node->newMessageCount();
    setNewMessageCount(sum);
}

void NBSourceListNewsgroupNode::recomputeAvailability() {
    // Without this a single group would lose the state that setNewsgroup gave it.
    if (!children())
        return;
    // A folder with no attached group anywhere below it, an empty one for example, counts as
    // available.
    if (newsgroups().empty()) {
        setAvailable(true);
        return;
    }
    // One child is enough: either it has a group attached or it is marked available itself, which
    // is how a subfolder passes its state up.
    bool any = false;
    for (const auto& child : *children())
        if (auto* node = sidebar::newsgroupNode(child.get());
            node && (node->m_newsgroup || node->m_available))
            any = true;
    setAvailable(any);
}

void NBSourceListNewsgroupNode::updateNewsgroupRules(const platform::ValueArray& ruleList) {
    std::map<std::string, bool> inherited;
    // Walks outwards, where emplace keeps what is already there. If the inner folder has A off and
    // the outer one A and B on, the result is A off and B on.
    for (const NBSourceListNode* n = parent(); n && n->isNewsgroupNode(); n = n->parent()) {
        const auto& rules = static_cast<const NBSourceListNewsgroupNode*>(n)->m_activeRules;
        if (rules)
            for (const auto& [uuid, on] : *rules)
                inherited.emplace(uuid, on); // the innermost folder wins
    }
    updateRules(ruleList, inherited);
}

void NBSourceListNewsgroupNode::updateRules(const platform::ValueArray& ruleList,
                                            const std::map<std::string, bool>& inherited) {
    // A copy for this node, so its settings do not leak to siblings. Going down, the deeper
    // setting has to win, hence the overwriting assignment in place of emplace.
    std::map<std::string, bool> effective = inherited;
    if (m_activeRules)
        for (const auto& [uuid, on] : *m_activeRules)
            effective[uuid] = on;
    // Rules take effect at the groups; a node with neither children nor a group has nothing to
    // update.
    if (!children()) {
        if (m_newsgroup)
            NBHeaderLoadRequests::updateNewsgroupRules(m_newsgroup, ruleList, {effective});
        return;
    }
    for (const auto& child : *children())
        if (auto* node = sidebar::newsgroupNode(child.get()))
            node->updateRules(ruleList, effective);
}

void NBSourceListNewsgroupNode::encodeWithCoder(platform::KeyedArchiver& coder) const {
    NBSourceListNode::encodeWithCoder(coder);
    // Optional settings are written when they have a value, so a missing key means "unset" to
    // initWithCoder. The plain numbers are written regardless.
    if (m_loadOnStartup)
        coder.encodeBool(*m_loadOnStartup, kLoadOnStartupKey);
    if (m_downloadForOfflineReading)
        coder.encodeBool(*m_downloadForOfflineReading, kDownloadForOfflineReadingKey);
    if (m_refreshOnInterval)
        coder.encodeBool(*m_refreshOnInterval, kRefreshOnIntervalKey);
    coder.encodeInt32(m_refreshInterval, "refreshIntervalInt");
    if (m_autoexpireItems)
        coder.encodeBool(*m_autoexpireItems, kAutoexpireItemsKey);
    coder.encodeInt32(m_autoexpireCount, kAutoexpireCountKey);
    coder.encodeInt32(m_autoexpireUnit, kAutoexpireUnitKey);
    // Writes the node's own field, not encoding(), so an inherited encoding is not frozen into the
    // archive.
    coder.encodeInt64(static_cast<int64_t>(m_encoding), kEncodingKey);
    coder.encodeInt32(m_preferredServerRowid, kPreferredServerRowidKey);
    if (m_personality)
        coder.encodeString(*m_personality, kPersonalityKey);
    if (m_activeRules)
        coder.encodeValue(rulesValue(m_activeRules), kActiveRulesKey);
    if (m_newsgroupName)
        coder.encodeString(*m_newsgroupName, kNewsgroupNameKey);
    if (m_groupFiles)
        coder.encodeBool(*m_groupFiles, kGroupFilesKey);
    if (m_threadMessages)
        coder.encodeBool(*m_threadMessages, kThreadMessagesKey);
    if (!m_sortDescriptors.isNull())
        coder.encodeValue(m_sortDescriptors, kSortDescriptorsKey);
}

NBSourceListNewsgroupNodePtr NBSourceListNewsgroupNode::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto node = std::make_shared<NBSourceListNewsgroupNode>("", std::nullopt);
    // The fields below are assigned directly, without change notifications. The group has to be
    // attached afterwards through setNewsgroup.
    node->readBaseKeys(coder);
    if (coder.containsValueForKey(kLoadOnStartupKey))
        node->m_loadOnStartup = coder.decodeBoolForKey(kLoadOnStartupKey);
    if (coder.containsValueForKey(kDownloadForOfflineReadingKey))
        node->m_downloadForOfflineReading = coder.decodeBoolForKey(kDownloadForOfflineReadingKey);
    // The interval is read together with its flag; without the flag it becomes 10, as in
    // nodeForNewsgroup.
    if (coder.containsValueForKey(kRefreshOnIntervalKey)) {
        node->m_refreshOnInterval = coder.decodeBoolForKey(kRefreshOnIntervalKey);
        node->m_refreshInterval = coder.decodeInt32ForKey("refreshIntervalInt");
    } else {
        node->m_refreshInterval = 10;
    }
    // Count and unit likewise depend on the expiry flag; without it they become 12 months.
    if (coder.containsValueForKey(kAutoexpireItemsKey)) {
        node->m_autoexpireItems = coder.decodeBoolForKey(kAutoexpireItemsKey);
        node->m_autoexpireCount = coder.decodeInt32ForKey(kAutoexpireCountKey);
        node->m_autoexpireUnit = coder.decodeInt32ForKey(kAutoexpireUnitKey);
    } else {
        node->m_autoexpireCount = 12;
        node->m_autoexpireUnit = static_cast<int32_t>(ExpiryUnit::Months);
    }
    // A negative number in the archive becomes 0, which makes the node inherit its encoding.
    if (coder.containsValueForKey(kEncodingKey))
        node->m_encoding = static_cast<uint64_t>(std::max<int64_t>(coder.decodeInt64ForKey(kEncodingKey), 0));
    if (coder.containsValueForKey(kPersonalityKey))
        node->m_personality = coder.decodeStringForKey(kPersonalityKey);
    if (coder.containsValueForKey(kPreferredServerRowidKey))
        node->m_preferredServerRowid = coder.decodeInt32ForKey(kPreferredServerRowidKey);
    if (coder.containsValueForKey(kActiveRulesKey))
        node->m_activeRules = rulesFrom(coder.decodeValueForKey(kActiveRulesKey));
    if (coder.containsValueForKey(kNewsgroupNameKey))
        node->m_newsgroupName = coder.decodeStringForKey(kNewsgroupNameKey);
    if (coder.containsValueForKey(kSortDescriptorsKey))
        node->m_sortDescriptors = coder.decodeValueForKey(kSortDescriptorsKey);
    if (coder.containsValueForKey(kGroupFilesKey))
        node->m_groupFiles = coder.decodeBoolForKey(kGroupFilesKey);
    if (coder.containsValueForKey(kThreadMessagesKey))
        node->m_threadMessages = coder.decodeBoolForKey(kThreadMessagesKey);
    return node;
}

Value NBSourceListNewsgroupNode::valueForKey(std::string_view key) const {
    if (key == kNewMessageCountKey)
        return m_newMessageCount;
    if (key == kAvailableKey)
        return m_available;
    if (key == kRefreshIntervalKey)
        return m_refreshInterval;
    if (key == kAutoexpireCountKey)
        return m_autoexpireCount;
    if (key == kAutoexpireUnitKey)
        return m_autoexpireUnit;
    // This is the effective encoding, inherited if need be, unlike the optional settings further
    // down, which are the node's own.
    if (key == kEncodingKey)
        return static_cast<int64_t>(encoding());
    // Answers with the group's name, not the group, and null while none is attached.
    if (key == kNewsgroupKey)
        return m_newsgroup ? Value(m_newsgroup->name()) : Value();
    // An unset setting falls through to the base class just as an unknown key does; use
    // inheritedValueForKey to have the parents asked.
    Value own = ownValueForKey(key);
    if (!own.isNull())
        return own;
    return NBSourceListNode::valueForKey(key);
}

namespace sidebar {

namespace {
void collect(const NBSourceListNodes& nodes, const char* property,
             std::vector<std::shared_ptr<NBNewsgroup>>& out) {
    for (const auto& child : nodes) {
        auto* node = newsgroupNode(child.get());
        if (!node)
            continue;
        // A null property means that no filter applies. Otherwise a group is judged by its own
        // value, without asking its parents, because the folders were tested on the way down.
        if (!node->children()) {
            if (node->newsgroup() && (!property || node->ownValueForKey(property).toBool()))
                out.push_back(node->newsgroup());
            continue;
        }
        // A folder with the property on takes in everything below it: null is passed down and the
        // filter ends there. With it off or unset, the filter stays, so single groups inside can
        // still qualify.
        if (property && node->ownValueForKey(property).toBool())
            collect(*node->children(), nullptr, out);
        else
            collect(*node->children(), property, out);
    }
}
} // namespace

std::vector<std::shared_ptr<NBNewsgroup>> newsgroupsInNodes(const NBSourceListNodes& nodes,
                                                            const char* property) {
    std::vector<std::shared_ptr<NBNewsgroup>> groups;
    // Groups come out depth first, in list order. A group that two nodes share appears twice, as
    // duplicates are not removed.
    collect(nodes, property, groups);
    return groups;
}

} // namespace sidebar
