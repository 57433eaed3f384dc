// SPDX-License-Identifier: MIT
#include "NBSourceListNode.h"

#include "Log.h"
#include "NBSourceListNewsgroupNode.h"
#include "Uuid.h"

#include <algorithm>

// Edits the sidebar tree and turns it into an archive and back. Every edit ends in setChildren,
// the only place that points a child at its parent, so list and links change together; this
// constructor uses it too when it gets a list. While a node is being constructed, setChildren runs
// this class's empty childrenDidChange, not a subclass's override. For reading, initWithCoder
// picks the kind of node and readBaseKeys fills it, adopting its children through setChildren.
NBSourceListNode::NBSourceListNode(std::string name, std::optional<NBSourceListNodes> children,
                                   std::optional<std::string> uuid)
    : m_name(std::move(name)),
      m_uuid(std::make_shared<const std::string>(uuid ? std::move(*uuid) : platform::Uuid::createString())) {
    if (children)
        setChildren(std::move(children));
}

NBSourceListNode::~NBSourceListNode() {
    // The children list dies with this node: its children must not keep a
    // link to a node that is gone.
    if (m_children)
        for (const auto& child : *m_children)
            if (child && child->m_parent == this)
                child->m_parent = nullptr;
    // The parent holds a shared reference, so a node can only get here after setChildren or the
    // parent's destructor has cleared the link. A link still set means the ownership rule was
    // broken.
    if (m_parent)
        platform::conditionFailed("parent should have been cleared before dealloc");
}

// The empty but present list makes this a node that can hold rows: itemsForKeyPath answers with an
// empty list, whereas a nodeWithTitle node answers with nothing.
NBSourceListNodePtr NBSourceListNode::headerNodeWithTitle(std::string title) {
    auto node = std::make_shared<NBSourceListNode>(std::move(title), NBSourceListNodes{});
    node->setIsHeader(true);
    return node;
}

NBSourceListNodePtr NBSourceListNode::nodeWithTitle(std::string title) {
    return std::make_shared<NBSourceListNode>(std::move(title), std::nullopt);
}

NBSourceListNodePtr NBSourceListNode::node() {
    return nodeWithTitle("");
}

void NBSourceListNode::setName(std::string name) {
    setValueNotifying("name", m_name, std::move(name));
}

void NBSourceListNode::setIsExpanded(bool expanded) {
    m_isExpanded = expanded;
}

void NBSourceListNode::setLoadProgress(float progress) {
    // An unchanged value stops here, so observers are not told again.
    if (progress == m_loadProgress)
        return;
    setValueNotifying(kLoadProgressKey, m_loadProgress, progress);
}

void NBSourceListNode::addChild(const NBSourceListNodePtr& child) {
    addChildren({child});
}

void NBSourceListNode::addChildren(const NBSourceListNodes& children) {
    // Works on a copy, and a node without a list starts from an empty one. Adding C to [A, B]
    // hands [A, B, C] to setChildren, which unlinks A and B and links them again.
    NBSourceListNodes list = m_children.value_or(NBSourceListNodes{});
    list.insert(list.end(), children.begin(), children.end());
    setChildren(std::move(list));
}

void NBSourceListNode::removeChild(const NBSourceListNode* child) {
    if (!m_children)
        return;
    NBSourceListNodes list = *m_children;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == child; });
    // A node that is not a child leaves the list alone and observers hear nothing.
    if (it == list.end())
        return;
    list.erase(it);
    setChildren(std::move(list));
}

// The parent may hold the last reference, in which case this node is destroyed before the call
// returns. A caller that goes on using the node needs its own reference.
void NBSourceListNode::removeFromParent() {
    if (m_parent)
        m_parent->removeChild(this);
}

void NBSourceListNode::setChildren(std::optional<NBSourceListNodes> children) {
    // Keep the old children alive until their links are cleared.
    std::optional<NBSourceListNodes> old = std::move(m_children);
    willChangeValue(kChildrenKey);
    if (old)
        for (const auto& child : *old)
            if (child && child->m_parent == this)
                child->m_parent = nullptr;
    m_children = std::move(children);
    if (m_children) {
        // Null entries are dropped here, so the other methods can use each child without checking
        // it.
        m_children->erase(std::remove(m_children->begin(), m_children->end(), nullptr), m_children->end());
        for (const auto& child : *m_children)
            child->m_parent = this;
    }
    // Runs before observers are told, so what a subclass recomputes here is up to date when they
    // look.
    childrenDidChange();
    didChangeValue(kChildrenKey);
}

// For children A (with A1 and A2) and B the result is A, A1, A2, B. The node itself is not
// included.
NBSourceListNodes NBSourceListNode::allChildren() const {
    NBSourceListNodes all;
    if (!m_children)
        return all;
    for (const auto& child : *m_children) {
        all.push_back(child);
        NBSourceListNodes below = child->allChildren();
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

// A node does not count as its own descendant, and null gives false.
bool NBSourceListNode::isDescendantOf(const NBSourceListNode* node) const {
    for (const NBSourceListNode* p = m_parent; p; p = p->m_parent)
        if (p == node)
            return true;
    return false;
}

bool NBSourceListNode::isEqual(const ZCListObject& other) const {
    auto* node = dynamic_cast<const NBSourceListNode*>(&other);
    return node && node->m_uuid.get() == m_uuid.get();
}

std::optional<ZCListItems> NBSourceListNode::itemsForKeyPath(std::string_view keyPath) const {
    if (keyPath != kChildrenKey || !m_children)
        return std::nullopt;
    return ZCListItems(m_children->begin(), m_children->end());
}

// Items that are not sidebar nodes are skipped. The node has a list afterwards, even an empty one;
// false means the key is not "children" and nothing changed.
bool NBSourceListNode::setItemsForKeyPath(std::string_view keyPath, ZCListItems items) {
    if (keyPath != kChildrenKey)
        return false;
    NBSourceListNodes nodes;
    for (const auto& item : items)
        if (auto node = std::dynamic_pointer_cast<NBSourceListNode>(item))
            nodes.push_back(std::move(node));
    setChildren(std::move(nodes));
    return true;
}

platform::ObserverToken NBSourceListNode::observeKeyPath(std::string_view keyPath,
                                                         std::function<void()> changed) {
    if (keyPath != kChildrenKey)
        return {};
    return addObserver(
        kChildrenKey, "ListChildren", platform::KeyValueObservingOptions::None,
        [changed = std::move(changed)](const platform::KeyValueChange&, const std::string&) { changed(); });
}

platform::Value NBSourceListNode::valueForKey(std::string_view key) const {
    // Goes through the virtual name(), so a subclass's own answer is used, while the archive
    // stores m_name.
    if (key == "name")
        return name();
    if (key == kLoadProgressKey)
        return m_loadProgress;
    if (key == kIsExpandedKey)
        return m_isExpanded;
    return {};
}

void NBSourceListNode::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeString(archiveClassName(), "class");
    if (!m_name.empty())
        coder.encodeString(m_name, "name");
    if (m_children) {
        NBSourceListNodes kept;
        for (const auto& child : *m_children)
            if (!child->isTemporary())
                kept.push_back(child);
        // An empty list, or one with only temporary children, is not written; readBaseKeys then
        // leaves the reader's list as it is.
        if (!kept.empty())
            coder.encodeArrayOfObjects(kept, "children");
    }
    coder.encodeString(*m_uuid, "uuid");
    coder.encodeBool(m_isExpanded, "isExpanded");
}

void NBSourceListNode::readBaseKeys(platform::KeyedUnarchiver& coder) {
    m_name = coder.decodeStringForKey("name").value_or("");
    // Without a stored uuid the node keeps the one its constructor made.
    if (auto uuid = coder.decodeStringForKey("uuid"))
        m_uuid = std::make_shared<const std::string>(std::move(*uuid));
    if (coder.containsValueForKey("children")) {
        auto children = coder.decodeArrayOfObjectsForKey<NBSourceListNode>("children");
        if (children)
            setChildren(NBSourceListNodes(children->begin(), children->end()));
    }
    m_isExpanded = coder.decodeBoolForKey("isExpanded");
}

NBSourceListNodePtr NBSourceListNode::initWithCoder(platform::KeyedUnarchiver& coder) {
    std::string cls = coder.decodeStringForKey("class").value_or("NBSourceListNode");
    if (cls == "NBSourceListNewsgroupNode")
        return NBSourceListNewsgroupNode::initWithCoder(coder);
    // An unknown kind gives null instead of a plain node.
    if (cls != "NBSourceListNode")
        return nullptr;
    auto node = std::make_shared<NBSourceListNode>("", std::nullopt);
    node->readBaseKeys(coder);
    return node;
}

platform::Data NBSourceListNode::archivedFavorites(const NBSourceListNodes& nodes) {
    return platform::KeyedArchiver::archivedDataWithRootArray(nodes);
}

std::optional<NBSourceListNodes> NBSourceListNode::unarchiveFavorites(const platform::Data& data,
                                                                      std::string* error) {
    platform::KeyedUnarchiver unarchiver(data);
    auto nodes = unarchiver.decodeArrayOfObjectsForKey<NBSourceListNode>(platform::KeyedArchiver::RootKey);
    if (!nodes) {
        // The caller may pass null for error. It is written only on failure, and an empty archive
        // list counts as success.
        if (error)
            *error = unarchiver.error().empty() ? "the root is not a list of nodes" : unarchiver.error();
        return std::nullopt;
    }
    return NBSourceListNodes(nodes->begin(), nodes->end());
}
