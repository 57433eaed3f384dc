// SPDX-License-Identifier: MIT
#include "NBDatabaseObjectID.h"

#include "NBDatabaseObject.h"
#include "NBNewsgroup.h"

#include <KeyedArchiver.h>
#include <KeyedUnarchiver.h>
#include <Log.h>

// Implements identifiers with their own reference count, a two-way link to a loaded object, weak
// references and archiving. An identifier and its object each hold one counted reference to the
// other, so release() takes a pair whose counts are both down to 1 as unused, claims it under one
// process-wide lock and then deletes both halves. Weak references share a slot that points at the
// identifier; its destructor clears the slot, and tryRetain() refuses a count of 0. Archives carry
// plain values, and decoding finds the newsgroup through an installed resolver.
struct NBDatabaseObjectID::WeakRef::Slot {
    std::mutex mutex;
    const NBDatabaseObjectID* target = nullptr;
};

namespace {
std::mutex& resolverMutex() {
    static std::mutex mutex;
    return mutex;
}

NBDatabaseObjectID::NewsgroupResolver& resolver() {
    static NBDatabaseObjectID::NewsgroupResolver r;
    return r;
}

// The archived form of a newsgroup inside an identifier's archive.
struct ArchivedNewsgroup {
    int32_t rowid = 0;
    std::string name;
    void encodeWithCoder(platform::KeyedArchiver& coder) const {
        coder.encodeInt32(rowid, "rowid");
        coder.encodeString(name, "name");
    }
    static std::unique_ptr<ArchivedNewsgroup> initWithCoder(platform::KeyedUnarchiver& coder) {
        auto group = std::make_unique<ArchivedNewsgroup>();
        group->rowid = coder.decodeInt32ForKey("rowid");
        group->name = coder.decodeStringForKey("name").value_or(std::string());
        return group;
    }
};

std::mutex& slotCreationMutex() {
    static std::mutex mutex;
    return mutex;
}
} // namespace

// Recursive because setObject() and setObjectid() call each other with the lock held, and
// references dropped inside them may take it again in release().
std::recursive_mutex& NBDatabaseObjectID::pairingMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

bool NBDatabaseObjectID::releaseFast(std::atomic<int32_t>& refs) {
    int32_t count = refs.load(std::memory_order_relaxed);
    // A count of 3 may drop to 2 without the lock, since someone besides the partner still holds
    // on. From 2 it could reach 1, the partner's link alone, and that has to be judged under the
    // lock. A failed exchange reloads count, so the test is repeated.
    while (count > 2) {
        if (refs.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

bool NBDatabaseObjectID::claimPair(std::atomic<int32_t>& a, std::atomic<int32_t>& b) {
    // Both counts go from 1 (the partner's link) to 0 so that no weak lookup
    // can revive either half while the pair is torn down.
    int32_t one = 1;
    if (!a.compare_exchange_strong(one, 0, std::memory_order_acq_rel))
        return false;
    one = 1;
    if (!b.compare_exchange_strong(one, 0, std::memory_order_acq_rel)) {
        a.store(1, std::memory_order_release);
        return false;
    }
    return true;
}

NBDatabaseObjectID::NBDatabaseObjectID(int32_t type, uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup)
    : m_type(type), m_rowid(rowid), m_newsgroup(std::move(newsgroup)) {}

NBDatabaseObjectID::~NBDatabaseObjectID() {
    if (m_slot) {
        // Waits for a lock() or peekRowid() in progress, which reads this identifier under the
        // same mutex; later ones find null.
        std::lock_guard lock(m_slot->mutex);
        m_slot->target = nullptr;
    }
    if (m_object) {
        platform::conditionFailed("expected object to be cleared");
        // Leave the object alone: it still believes it holds us.
        m_object.detach();
    }
}

NBRef<NBDatabaseObjectID> NBDatabaseObjectID::objectID(int32_t type, uint32_t rowid,
                                                       std::shared_ptr<NBNewsgroup> newsgroup) {
    // Each call makes a new identifier and looks for no existing one, so the same row can have
    // several; compare them with isEqual().
    return NBRef<NBDatabaseObjectID>(new NBDatabaseObjectID(type, rowid, std::move(newsgroup)));
}
NBRef<NBDatabaseObjectID> NBDatabaseObjectID::messageID(uint32_t rowid,
                                                        std::shared_ptr<NBNewsgroup> newsgroup) {
    return objectID(Message, rowid, std::move(newsgroup));
}
NBRef<NBDatabaseObjectID> NBDatabaseObjectID::threadID(uint32_t rowid,
                                                       std::shared_ptr<NBNewsgroup> newsgroup) {
    return objectID(Thread, rowid, std::move(newsgroup));
}
NBRef<NBDatabaseObjectID> NBDatabaseObjectID::fileID(uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup) {
    return objectID(File, rowid, std::move(newsgroup));
}
NBRef<NBDatabaseObjectID> NBDatabaseObjectID::fileGroupID(uint32_t rowid,
                                                          std::shared_ptr<NBNewsgroup> newsgroup) {
    return objectID(FileGroup, rowid, std::move(newsgroup));
}
NBRef<NBDatabaseObjectID> NBDatabaseObjectID::posterID(uint32_t rowid,
                                                       std::shared_ptr<NBNewsgroup> newsgroup) {
    return objectID(Poster, rowid, std::move(newsgroup));
}

NBRef<NBDatabaseObject> NBDatabaseObjectID::object() const {
    std::lock_guard lock(pairingMutex());
    // The copy takes its reference under the lock, so release() on another thread can't delete the
    // object in between.
    return m_object;
}

bool NBDatabaseObjectID::hasObject() const {
    std::lock_guard lock(pairingMutex());
    return static_cast<bool>(m_object);
}

// Links both ways, or unlinks when given null. The caller needs its own reference to this
// identifier, since unlinking drops the one the object held.
void NBDatabaseObjectID::setObject(NBDatabaseObject* object) {
    std::lock_guard lock(pairingMutex());
    if (m_object.get() == object)
        return;
    if (m_object && object)
        platform::conditionFailed("object shouldn't be reset");
    if (m_object) {
        // Clear our link before calling back, so the two setters stop.
        NBRef<NBDatabaseObject> old = std::move(m_object);
        old->setObjectid(nullptr);
    }
    if (object) {
        m_object = NBRef<NBDatabaseObject>(object);
        object->setObjectid(this);
    }
}

bool NBDatabaseObjectID::isEqual(const NBDatabaseObjectID& other) const {
    if (this == &other)
        return true;
    if (m_newsgroup.get() != other.m_newsgroup.get())
        return false;
    if (type() != other.type() || rowid() != other.rowid())
        return false;
    NBRef<NBDatabaseObject> mine = object();
    NBRef<NBDatabaseObject> theirs = other.object();
    // Unless both objects are loaded, the same newsgroup, type and row are enough; otherwise the
    // objects decide.
    if (!mine || !theirs)
        return true;
    return mine->isEqual(*theirs);
}

uint64_t NBDatabaseObjectID::hash() const {
    // Types 1 to 5 fit between multiples of 6. Message row 10 in group row 3 gives 60 + 1 = 61,
    // and 61 ^ (3 << 16) = 196669. Only the newsgroup, type and row that isEqual() compares go in,
    // not the loaded object. setRowid() or setType() on a key in a hashed container changes its
    // hash, so it would no longer be found.
    const uint32_t scaled = rowid() * 6u; // wraps modulo 2^32
    uint64_t h = uint64_t(scaled) + uint64_t(uint32_t(type()));
    const uint32_t groupRowid = m_newsgroup ? uint32_t(m_newsgroup->rowid()) : 0u;
    const int32_t shifted = int32_t(groupRowid << 16);
    return h ^ uint64_t(int64_t(shifted));
}

bool NBDatabaseObjectID::tryRetain() const {
    int32_t count = m_refs.load(std::memory_order_relaxed);
    while (count > 0) {
        if (m_refs.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void NBDatabaseObjectID::release() const {
    if (releaseFast(m_refs))
        return;
    auto* self = const_cast<NBDatabaseObjectID*>(this);
    NBDatabaseObject* partner = nullptr;
    bool destroySelf = false;
    {
        std::lock_guard lock(pairingMutex());
        // Two threads may each drop the last outside reference to one half, with both counts at 2.
        // The first leaves 1 but finds the partner at 2, so claimPair() fails; the second finds 1
        // and 1 and takes both halves. The lock keeps these steps in order.
        const int32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            destroySelf = true;
        } else if (left == 1 && m_object && m_object->m_objectid.get() == this &&
                   claimPair(m_refs, m_object->m_refs)) {
            partner = self->m_object.detach();
            partner->m_objectid.detach();
            destroySelf = true;
        }
    }
    // Destructors release further references, which take the lock again.
    delete partner;
    if (destroySelf)
        delete self;
}

NBDatabaseObjectID::WeakRef::WeakRef(const NBDatabaseObjectID* id) {
    if (!id)
        return;
    std::lock_guard lock(slotCreationMutex());
    if (!id->m_slot) {
        // One slot serves every weak reference to an identifier and outlives it through them. The
        // caller must keep the identifier alive during this call.
        id->m_slot = std::make_shared<Slot>();
        id->m_slot->target = id;
    }
    m_slot = id->m_slot;
}

NBRef<NBDatabaseObjectID> NBDatabaseObjectID::WeakRef::lock() const {
    if (!m_slot)
        return {};
    std::lock_guard lock(m_slot->mutex);
    if (!m_slot->target || !m_slot->target->tryRetain())
        return {};
    // tryRetain() has already counted this reference, so it is adopted rather than retained again.
    return NBRef<NBDatabaseObjectID>::adopt(const_cast<NBDatabaseObjectID*>(m_slot->target));
}

bool NBDatabaseObjectID::WeakRef::peekRowid(uint32_t& rowid) const {
    if (!m_slot)
        return false;
    std::lock_guard lock(m_slot->mutex);
    // As tryRetain(): a count of 0 is an identifier on its way out.
    if (!m_slot->target || m_slot->target->m_refs.load(std::memory_order_acquire) <= 0)
        return false;
    rowid = m_slot->target->rowid();
    return true;
}

void NBDatabaseObjectID::setNewsgroupResolver(NewsgroupResolver newResolver) {
    std::lock_guard lock(resolverMutex());
    resolver() = std::move(newResolver);
}

void NBDatabaseObjectID::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeInt32(type(), "type");
    // Rows above 2^31 - 1 are stored as negative numbers and cast back on decoding: 3000000000 is
    // written as -1294967296.
    coder.encodeInt32(int32_t(rowid()), "rowid");
    if (m_newsgroup)
        coder.encodeObject(ArchivedNewsgroup{m_newsgroup->rowid(), m_newsgroup->name()}, "newsgroup");
}

NBRef<NBDatabaseObjectID> NBDatabaseObjectID::initWithCoder(platform::KeyedUnarchiver& coder) {
    const int32_t type = coder.decodeInt32ForKey("type");
    const uint32_t rowid = uint32_t(coder.decodeInt32ForKey("rowid"));
    std::shared_ptr<NBNewsgroup> newsgroup;
    if (coder.containsValueForKey("newsgroup")) {
        if (auto archived = coder.decodeObjectForKey<ArchivedNewsgroup>("newsgroup")) {
            NewsgroupResolver find;
            {
                std::lock_guard lock(resolverMutex());
                // Copied so that the resolver runs without the lock; one that called
                // setNewsgroupResolver() would otherwise deadlock.
                find = resolver();
            }
            if (find)
                newsgroup = find(archived->rowid, archived->name);
        }
    }
    return objectID(type, rowid, std::move(newsgroup));
}
