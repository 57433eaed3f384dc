// SPDX-License-Identifier: MIT
// An element of the sidebar tree: a section header, a fixed row (Directory,
// All Groups, the transfers summary) or, through NBSourceListNewsgroupNode,
// a subscribed newsgroup or folder. The list view walks the tree through the
// key "children"; every change of a children list is a whole-list
// replacement that re-parents the children and tells observers once. The
// subscribed part of the tree is kept in the settings as a keyed archive
// (archivedFavorites / unarchiveFavorites); each node records its kind under
// "class" so that reading recreates the right kind.
//
// Nodes are shared (std::shared_ptr): a parent owns its children; the parent
// link and the row link are not owned. Equality is identity of the uuid
// string instance (so two nodes read from two archives are never equal).
// Main thread only.
#pragma once

#include "KeyedArchiver.h"
#include "KeyedUnarchiver.h"
#include "Observable.h"
#include "ZCListObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBSourceListNode;
class NBSourceListRow;
using NBSourceListNodePtr = std::shared_ptr<NBSourceListNode>;
using NBSourceListNodes = std::vector<NBSourceListNodePtr>;

class NBSourceListNode : public ZCListObject,
                         public platform::Observable,
                         public std::enable_shared_from_this<NBSourceListNode> {
public:
    static constexpr const char* kChildrenKey = "children";
    static constexpr const char* kLoadProgressKey = "loadProgress";
    static constexpr const char* kIsExpandedKey = "isExpanded";
    // The platform's number for ISO Latin 1.
    static constexpr uint64_t kDefaultEncoding = 5;

    // A node adopting children (their parent links point to it); an absent
    // uuid gets a fresh one.
    NBSourceListNode(std::string name, std::optional<NBSourceListNodes> children,
                     std::optional<std::string> uuid = std::nullopt);
    ~NBSourceListNode() override;
    NBSourceListNode(const NBSourceListNode&) = delete;
    NBSourceListNode& operator=(const NBSourceListNode&) = delete;

    static NBSourceListNodePtr headerNodeWithTitle(std::string title);
    static NBSourceListNodePtr nodeWithTitle(std::string title);
    static NBSourceListNodePtr node();

    virtual std::string name() const { return m_name; }
    virtual void setName(std::string name);
    NBSourceListNode* parent() const { return m_parent; }
    const std::optional<NBSourceListNodes>& children() const { return m_children; }
    const std::string& uuid() const { return *m_uuid; }
    bool isTemporary() const { return m_isTemporary; }
    void setIsTemporary(bool temporary) { m_isTemporary = temporary; }
    bool isHeader() const { return m_isHeader; }
    void setIsHeader(bool header) { m_isHeader = header; }
    bool isExpanded() const { return m_isExpanded; }
    void setIsExpanded(bool expanded);
    bool isHidden() const { return m_isHidden; }
    void setIsHidden(bool hidden) { m_isHidden = hidden; }
    float loadProgress() const { return m_loadProgress; }
    void setLoadProgress(float progress);
    NBSourceListRow* row() const { return m_row; }
    void setRow(NBSourceListRow* row) { m_row = row; }
    // Plain nodes answer ISO Latin 1; newsgroup nodes their own or inherited encoding.
    virtual uint64_t encoding() const { return kDefaultEncoding; }
    virtual bool isNewsgroupNode() const { return false; }

    // Tree operations; each one replaces the whole children list.
    void addChild(const NBSourceListNodePtr& child);
    void addChildren(const NBSourceListNodes& children);
    void removeChild(const NBSourceListNode* child);
    void removeFromParent();
    // Old children lose their parent, the given list becomes the children
    // list and its nodes get this node as parent; observers hear once.
    void setChildren(std::optional<NBSourceListNodes> children);
    // Every descendant, depth-first pre-order.
    NBSourceListNodes allChildren() const;
    // True when node is found following parent links up from this node's parent.
    bool isDescendantOf(const NBSourceListNode* node) const;

    // Archive.
    virtual void encodeWithCoder(platform::KeyedArchiver& coder) const;
    // Builds the kind named under "class" (a plain node when absent).
    static NBSourceListNodePtr initWithCoder(platform::KeyedUnarchiver& coder);
    // The favourites archive: the list of top-level favourite nodes.
    static platform::Data archivedFavorites(const NBSourceListNodes& nodes);
    // The nodes, or nothing with the reason when the data is not such an archive.
    static std::optional<NBSourceListNodes> unarchiveFavorites(const platform::Data& data,
                                                               std::string* error);

    // ZCListObject.
    bool isEqual(const ZCListObject& other) const override;
    size_t hash() const override { return std::hash<const void*>()(m_uuid.get()); }
    std::optional<ZCListItems> itemsForKeyPath(std::string_view keyPath) const override;
    bool setItemsForKeyPath(std::string_view keyPath, ZCListItems items) override;
    platform::ObserverToken observeKeyPath(std::string_view keyPath, std::function<void()> changed) override;

    platform::Value valueForKey(std::string_view key) const override;

protected:
    virtual const char* archiveClassName() const { return "NBSourceListNode"; }
    // Reads the base keys ("name", "children", "uuid", "isExpanded") into this node.
    void readBaseKeys(platform::KeyedUnarchiver& coder);
    // Called after the children list was replaced (folders recompute aggregates).
    virtual void childrenDidChange() {}

    std::string m_name;

private:
    NBSourceListNode* m_parent = nullptr;
    std::optional<NBSourceListNodes> m_children;
    std::shared_ptr<const std::string> m_uuid;
    bool m_isTemporary = false;
    bool m_isHeader = false;
    bool m_isExpanded = false;
    bool m_isHidden = false;
    float m_loadProgress = 0;
    NBSourceListRow* m_row = nullptr;
};
