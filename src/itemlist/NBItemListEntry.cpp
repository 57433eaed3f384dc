// SPDX-License-Identifier: MIT
#include "NBItemListEntry.h"

#include "NBDatabaseObject.h"

// Builds and compares the entries of the list. The three factory functions fill the field their
// kind uses and leave the others null, 0 or empty, and no method here changes them afterwards.
// isEqual compares the field that belongs to the kind and hash reads from the same field, so that
// equal entries hash alike; a change to one needs a matching change to the other.
NBItemListEntry::NBItemListEntry(Kind kind, NBRef<NBDatabaseObjectID> id, double date,
                                 std::vector<NBRef<NBDatabaseObjectID>> pictures)
    : m_kind(kind), m_id(std::move(id)), m_date(date), m_pictures(std::move(pictures)) {}

std::shared_ptr<NBItemListEntry> NBItemListEntry::item(NBRef<NBDatabaseObjectID> id) {
    return std::make_shared<NBItemListEntry>(Kind::Item, std::move(id), 0,
                                             std::vector<NBRef<NBDatabaseObjectID>>());
}

std::shared_ptr<NBItemListEntry> NBItemListEntry::separator(double date) {
    return std::make_shared<NBItemListEntry>(Kind::Separator, nullptr, date,
                                             std::vector<NBRef<NBDatabaseObjectID>>());
}

std::shared_ptr<NBItemListEntry> NBItemListEntry::pictures(std::vector<NBRef<NBDatabaseObjectID>> ids) {
    return std::make_shared<NBItemListEntry>(Kind::Pictures, nullptr, 0, std::move(ids));
}

NBRef<NBDatabaseObject> NBItemListEntry::object() const {
    return m_id ? m_id->object() : NBRef<NBDatabaseObject>();
}

bool NBItemListEntry::isEqual(const ZCListObject& other) const {
    const auto* o = dynamic_cast<const NBItemListEntry*>(&other);
    if (!o || o->m_kind != m_kind)
        return false;
    switch (m_kind) {
    case Kind::Item:
        // The pointers are compared first, which also makes two entries with null identifiers
        // equal; hash gives both 0.
        return m_id == o->m_id || (m_id && o->m_id && m_id->isEqual(*o->m_id));
    case Kind::Separator:
        return m_date == o->m_date;
    case Kind::Pictures:
        if (m_pictures.size() != o->m_pictures.size())
            return false;
        for (size_t i = 0; i < m_pictures.size(); ++i)
            if (!NBDatabaseObjectID::RefEqual()(m_pictures[i], o->m_pictures[i]))
                return false;
        return true;
    }
    return false;
}

size_t NBItemListEntry::hash() const {
    switch (m_kind) {
    case Kind::Item:
        return m_id ? size_t(m_id->hash()) : 0;
    case Kind::Separator:
        return std::hash<double>()(m_date);
    case Kind::Pictures:
        // The first identifier and the count are enough, as isEqual settles collisions: a first
        // hash of 5 with 3 pictures gives 5 * 31 + 3 = 158.
        return m_pictures.empty() ? 7 : size_t(m_pictures.front()->hash()) * 31 + m_pictures.size();
    }
    return 0;
}
