// SPDX-License-Identifier: MIT
#include "NBDatabaseObject.h"

#include "NBNewsgroup.h"

#include <Log.h>

// Links a model object and its identifier in both directions and ends their shared life.
// setObjectid() works together with NBDatabaseObjectID::setObject(): each changes its own link
// first and then calls the other, which calls back and finds nothing left to do. release() deletes
// both halves when only their links to each other remain. The destructor expects the link to be
// gone by then; one still set is reported and dropped without a release.
NBDatabaseObject::~NBDatabaseObject() {
    if (m_objectid) {
        platform::conditionFailed("expected objectid to be cleared");
        m_objectid.detach();
    }
}

NBRef<NBDatabaseObjectID> NBDatabaseObject::objectid() const {
    std::lock_guard lock(NBDatabaseObjectID::pairingMutex());
    return m_objectid;
}

void NBDatabaseObject::setObjectid(NBDatabaseObjectID* objectid) {
    std::lock_guard lock(NBDatabaseObjectID::pairingMutex());
    if (m_objectid.get() == objectid)
        return;
    if (m_objectid) {
        // Emptied before the call, so that setObject() calling back here with null returns at the
        // first test; old keeps the identifier alive meanwhile.
        NBRef<NBDatabaseObjectID> old = std::move(m_objectid);
        old->setObject(nullptr);
    }
    if (objectid) {
        m_objectid = NBRef<NBDatabaseObjectID>(objectid);
        objectid->setObject(this);
    }
}

uint32_t NBDatabaseObject::rowid() const {
    // Read under the lock rather than through a reference of its own: the
    // reference's release is an atomic write per call.
    std::lock_guard lock(NBDatabaseObjectID::pairingMutex());
    return m_objectid ? m_objectid->rowid() : 0;
}

std::shared_ptr<NBNewsgroup> NBDatabaseObject::newsgroup() const {
    NBRef<NBDatabaseObjectID> id = objectid();
    return id ? id->newsgroup() : nullptr;
}

bool NBDatabaseObject::isEqual(const NBDatabaseObject& other) const {
    return this == &other;
}

void NBDatabaseObject::release() const {
    if (NBDatabaseObjectID::releaseFast(m_refs))
        return;
    auto* self = const_cast<NBDatabaseObject*>(this);
    NBDatabaseObjectID* partner = nullptr;
    bool destroySelf = false;
    {
        std::lock_guard lock(NBDatabaseObjectID::pairingMutex());
        const int32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            destroySelf = true;
        } else if (left == 1 && m_objectid && m_objectid->m_object.get() == this &&
                   NBDatabaseObjectID::claimPair(m_refs, m_objectid->m_refs)) {
            // claimPair() has already set both counts to 0, so the links are detached rather than
            // released, and both destructors find them empty.
            partner = self->m_objectid.detach();
            partner->m_object.detach();
            destroySelf = true;
        }
    }
    delete partner;
    if (destroySelf)
        delete self;
}

void NBDatabaseObject::encodeWithCoder(platform::KeyedArchiver& coder) const {
    if (NBRef<NBDatabaseObjectID> id = objectid())
        id->encodeWithCoder(coder);
}
