// SPDX-License-Identifier: MIT
// A transfer item as the transfers list sees it: equal to every other entry
// for the same item (so rows are kept across reloads), and for a group the
// group's list files under "listFiles" (the list's children key path).
// Setting "listFiles" (a drop inside a group) gives the group that order.
// Entries of one group's files are made once and kept, so the list finds the
// same objects on every read. Main thread only; holds its item.
#pragma once

#include "NBTransferObject.h"
#include "ZCListObject.h"

#include <map>
#include <memory>

class NBTransferListEntry : public ZCListObject {
public:
    static constexpr const char* kChildrenKeyPath = "listFiles";

    explicit NBTransferListEntry(std::shared_ptr<NBTransferObject> item) : m_item(std::move(item)) {}
    static ZCListItem entry(std::shared_ptr<NBTransferObject> item) {
        return std::make_shared<NBTransferListEntry>(std::move(item));
    }
    // The item behind a list object, or null for anything else.
    static std::shared_ptr<NBTransferObject> itemOf(const ZCListItem& object);

    const std::shared_ptr<NBTransferObject>& item() const { return m_item; }

    bool isEqual(const ZCListObject& other) const override;
    size_t hash() const override { return std::hash<const void*>()(m_item.get()); }
    std::optional<ZCListItems> itemsForKeyPath(std::string_view keyPath) const override;
    bool setItemsForKeyPath(std::string_view keyPath, ZCListItems items) override;

private:
    std::shared_ptr<NBTransferObject> m_item;
    mutable std::map<const NBTransferObject*, ZCListItem> m_children;
};
