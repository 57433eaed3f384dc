// SPDX-License-Identifier: MIT
#include "NBTransferListEntry.h"

#include "NBTransferGroup.h"

// Wraps transfer objects so that a list can compare them, read a group's children and write back a
// new order. itemOf() unwraps an entry; reading the children refreshes m_children, the cache the
// next read draws on, and setting them turns each entry back into its file.
std::shared_ptr<NBTransferObject> NBTransferListEntry::itemOf(const ZCListItem& object) {
    auto* entry = dynamic_cast<const NBTransferListEntry*>(object.get());
    return entry ? entry->m_item : nullptr;
}

bool NBTransferListEntry::isEqual(const ZCListObject& other) const {
    auto* entry = dynamic_cast<const NBTransferListEntry*>(&other);
    return entry && entry->m_item == m_item;
}

std::optional<ZCListItems> NBTransferListEntry::itemsForKeyPath(std::string_view keyPath) const {
    auto group = std::dynamic_pointer_cast<NBTransferGroup>(m_item);
    if (!group || keyPath != kChildrenKeyPath)
        return std::nullopt;
    ZCListItems items;
    // Collects just the files met in this pass, so replacing m_children with it drops the entries
    // of files that have left the group.
    std::map<const NBTransferObject*, ZCListItem> kept;
    for (const auto& file : group->listFiles()) {
        if (!file)
            continue;
        auto it = m_children.find(file.get());
        ZCListItem child = it != m_children.end() ? it->second : entry(file);
        kept.emplace(file.get(), child);
        items.push_back(child);
    }
    m_children = std::move(kept);
    return items;
}

bool NBTransferListEntry::setItemsForKeyPath(std::string_view keyPath, ZCListItems items) {
    auto group = std::dynamic_pointer_cast<NBTransferGroup>(m_item);
    if (!group || keyPath != kChildrenKeyPath)
        return false;
    NBTransferGroup::FileList files;
    // Objects that are not entries, or whose item is not a file, are left out of the new order.
    for (const auto& object : items)
        if (auto file = std::dynamic_pointer_cast<NBTransferFile>(itemOf(object)))
            files.push_back(file);
    group->setListFiles(files);
    return true;
}
