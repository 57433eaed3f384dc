// SPDX-License-Identifier: MIT
// One entry of the item list as the layer list sees it: the identifier of a
// message, thread, file or file group (its object loaded when its row comes
// into view), the last-opened separator (a date), or a thumbnail grid (the
// identifiers of picture files). Entries of one identifier are equal, so a
// row is reused for its item across fetches. Main thread only, except that
// the fetch thread makes entries before handing them over.
#pragma once

#include "NBDatabaseObjectID.h"
#include "NBRef.h"
#include "ZCListObject.h"

#include <memory>
#include <vector>

class NBDatabaseObject;

class NBItemListEntry : public ZCListObject {
public:
    enum class Kind { Item, Separator, Pictures };
    using FileIDs = std::vector<NBRef<NBDatabaseObjectID>>;

    static std::shared_ptr<NBItemListEntry> item(NBRef<NBDatabaseObjectID> id);
    static std::shared_ptr<NBItemListEntry> separator(double date);
    static std::shared_ptr<NBItemListEntry> pictures(std::vector<NBRef<NBDatabaseObjectID>> ids);

    Kind kind() const { return m_kind; }
    // The identifier of an item entry, null otherwise.
    const NBRef<NBDatabaseObjectID>& id() const { return m_id; }
    // The separator's date, seconds since 1970.
    double date() const { return m_date; }
    const std::vector<NBRef<NBDatabaseObjectID>>& pictureIDs() const { return m_pictures; }
    // The item's type (NBDatabaseObjectID::Type), 0 for other entries.
    int32_t type() const { return m_id ? m_id->type() : 0; }
    // The loaded object of an item entry, null while unloaded.
    NBRef<NBDatabaseObject> object() const;

    bool isEqual(const ZCListObject& other) const override;
    size_t hash() const override;

    // The entry of an identifier, or null for entries without one.
    static NBItemListEntry* from(const ZCListItem& item) {
        return dynamic_cast<NBItemListEntry*>(item.get());
    }

    NBItemListEntry(Kind kind, NBRef<NBDatabaseObjectID> id, double date,
                    std::vector<NBRef<NBDatabaseObjectID>> pictures);

private:
    Kind m_kind;
    NBRef<NBDatabaseObjectID> m_id;
    double m_date = 0;
    std::vector<NBRef<NBDatabaseObjectID>> m_pictures;
};
