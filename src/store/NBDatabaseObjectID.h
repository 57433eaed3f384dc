// SPDX-License-Identifier: MIT
// The identity of one stored item: its kind, its row id in its newsgroup's
// header database and the newsgroup. A header database hands out one
// identifier per row and pairs it with the loaded model object; the two hold
// each other and live exactly as long as anyone else holds one of them.
// Reference counts are atomic, so identifiers may be held and released on any
// thread; pairing happens on the thread that owns the header database.
#pragma once

#include "NBRef.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class NBNewsgroup;
class NBDatabaseObject;
namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

class NBDatabaseObjectID {
public:
    enum Type : int32_t { Message = 1, Thread = 2, File = 3, FileGroup = 4, Poster = 5 };

    static NBRef<NBDatabaseObjectID> objectID(int32_t type, uint32_t rowid,
                                              std::shared_ptr<NBNewsgroup> newsgroup);
    static NBRef<NBDatabaseObjectID> messageID(uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup);
    static NBRef<NBDatabaseObjectID> threadID(uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup);
    static NBRef<NBDatabaseObjectID> fileID(uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup);
    static NBRef<NBDatabaseObjectID> fileGroupID(uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup);
    static NBRef<NBDatabaseObjectID> posterID(uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup);

    NBDatabaseObjectID(const NBDatabaseObjectID&) = delete;
    NBDatabaseObjectID& operator=(const NBDatabaseObjectID&) = delete;

    int32_t type() const { return m_type.load(std::memory_order_relaxed); }
    void setType(int32_t type) { m_type.store(type, std::memory_order_relaxed); }
    uint32_t rowid() const { return m_rowid.load(std::memory_order_relaxed); }
    void setRowid(uint32_t rowid) { m_rowid.store(rowid, std::memory_order_relaxed); }
    // The newsgroup is set before an identifier is shared and not changed after.
    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_newsgroup; }
    void setNewsgroup(std::shared_ptr<NBNewsgroup> newsgroup) { m_newsgroup = std::move(newsgroup); }

    NBRef<NBDatabaseObject> object() const;
    bool hasObject() const;
    void setObject(NBDatabaseObject* object);

    bool isEqual(const NBDatabaseObjectID& other) const;
    uint64_t hash() const;

    void retain() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    int32_t referenceCount() const { return m_refs.load(std::memory_order_relaxed); }

    // Archived as "type", "rowid" and, when set, "newsgroup" (an object of the
    // group's "rowid" and "name"); the paired object is never archived.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    static NBRef<NBDatabaseObjectID> initWithCoder(platform::KeyedUnarchiver& coder);
    // Finds the process's one group object for an archived group; installed
    // at start-up by whoever keeps the groups. Without it, or when it finds
    // nothing, a decoded identifier has no newsgroup.
    using NewsgroupResolver =
        std::function<std::shared_ptr<NBNewsgroup>(int32_t rowid, const std::string& name)>;
    static void setNewsgroupResolver(NewsgroupResolver resolver);

    // A reference that does not keep the identifier alive, for links that
    // must not form ownership cycles (a message's parent and thread).
    class WeakRef {
    public:
        WeakRef() = default;
        WeakRef(const NBDatabaseObjectID* id);
        WeakRef(const NBRef<NBDatabaseObjectID>& id) : WeakRef(id.get()) {}
        NBRef<NBDatabaseObjectID> lock() const;
        explicit operator bool() const { return static_cast<bool>(lock()); }
        // Whether lock() would answer an identifier, with its row id in
        // `rowid`, without holding it: dropping a held identifier may take
        // the pairing lock, which the thread parsing a load takes too.
        bool peekRowid(uint32_t& rowid) const;

    private:
        struct Slot;
        friend class NBDatabaseObjectID;
        std::shared_ptr<Slot> m_slot;
    };

    // Functors for hashed containers of identifiers; they agree with isEqual.
    struct RefHash {
        size_t operator()(const NBRef<NBDatabaseObjectID>& id) const { return id ? id->hash() : 0; }
    };
    struct RefEqual {
        bool operator()(const NBRef<NBDatabaseObjectID>& a, const NBRef<NBDatabaseObjectID>& b) const {
            return a == b || (a && b && a->isEqual(*b));
        }
    };

private:
    friend class NBDatabaseObject;
    NBDatabaseObjectID(int32_t type, uint32_t rowid, std::shared_ptr<NBNewsgroup> newsgroup);
    ~NBDatabaseObjectID();
    bool tryRetain() const;
    // One lock for all pairings: taken for link changes and for releases that
    // may leave a pair held only by itself.
    static std::recursive_mutex& pairingMutex();
    // Lowers a count that stays above 2 without the lock; answers false when
    // the caller must take the slow path under the lock.
    static bool releaseFast(std::atomic<int32_t>& refs);
    // Breaks a pair that nobody else holds; answers the object to delete.
    static bool claimPair(std::atomic<int32_t>& a, std::atomic<int32_t>& b);

    mutable std::atomic<int32_t> m_refs{0};
    std::atomic<int32_t> m_type;
    std::atomic<uint32_t> m_rowid;
    std::shared_ptr<NBNewsgroup> m_newsgroup;
    NBRef<NBDatabaseObject> m_object; // guarded by the pairing lock
    mutable std::shared_ptr<WeakRef::Slot> m_slot;
};
