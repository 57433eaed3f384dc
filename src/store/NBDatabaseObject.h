// SPDX-License-Identifier: MIT
// Base of every model object stored in a header database. Holds the object's
// identifier (none for an object built in memory and never stored); the pair
// keeps itself alive while anyone else holds either half (see
// NBDatabaseObjectID). Built on the header database's thread, then read
// elsewhere.
#pragma once

#include "NBDatabaseObjectID.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class NBDatabaseObject {
public:
    NBDatabaseObject(const NBDatabaseObject&) = delete;
    NBDatabaseObject& operator=(const NBDatabaseObject&) = delete;

    NBRef<NBDatabaseObjectID> objectid() const;
    void setObjectid(NBDatabaseObjectID* objectid);
    void setObjectid(const NBRef<NBDatabaseObjectID>& objectid) { setObjectid(objectid.get()); }
    uint32_t rowid() const;
    std::shared_ptr<NBNewsgroup> newsgroup() const;

    virtual bool isEqual(const NBDatabaseObject& other) const;

    // Archives the identifier's keys; decoding gives back an identifier
    // (NBDatabaseObjectID::initWithCoder), to be loaded again.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;

    void retain() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    int32_t referenceCount() const { return m_refs.load(std::memory_order_relaxed); }

protected:
    NBDatabaseObject() = default;
    virtual ~NBDatabaseObject();

private:
    friend class NBDatabaseObjectID;
    mutable std::atomic<int32_t> m_refs{0};
    NBRef<NBDatabaseObjectID> m_objectid; // guarded by the pairing lock
};

// Two lists of objects, element by element the same object or equal ones
// (isEqual): what makes two threads or two file groups equal.
template <typename T>
bool sameObjects(const std::vector<NBRef<T>>& mine, const std::vector<NBRef<T>>& theirs) {
    if (mine.size() != theirs.size())
        return false;
    for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i] != theirs[i] && !mine[i]->isEqual(*theirs[i]))
            return false;
    return true;
}

// Groups items or identifiers by newsgroup, each list in the input's order;
// elements without a newsgroup are left out.
template <typename T>
std::map<NBNewsgroup*, std::vector<T>> objectsSortedByNewsgroup(const std::vector<T>& items) {
    std::map<NBNewsgroup*, std::vector<T>> result;
    for (const T& item : items) {
        if (!item)
            continue;
        NBNewsgroup* group = item->newsgroup().get();
        if (group)
            result[group].push_back(item);
    }
    return result;
}
