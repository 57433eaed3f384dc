// SPDX-License-Identifier: MIT
// One newsgroup as a row object of the newsgroup pane's flat lists: equal to
// another when their groups are equal (same name, same server address).
// Main thread only; shares the group it holds.
#pragma once

#include "NBNewsgroup.h"
#include "ZCListObject.h"

#include <memory>

class NBNewsgroupListItem : public ZCListObject {
public:
    explicit NBNewsgroupListItem(std::shared_ptr<NBNewsgroup> group) : m_group(std::move(group)) {}
    static std::shared_ptr<NBNewsgroupListItem> item(std::shared_ptr<NBNewsgroup> group) {
        return std::make_shared<NBNewsgroupListItem>(std::move(group));
    }

    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_group; }

    bool isEqual(const ZCListObject& other) const override {
        const auto* item = dynamic_cast<const NBNewsgroupListItem*>(&other);
        return item && m_group && item->m_group && m_group->isEqual(*item->m_group);
    }
    size_t hash() const override { return m_group ? m_group->hash() : 0; }

private:
    std::shared_ptr<NBNewsgroup> m_group;
};
