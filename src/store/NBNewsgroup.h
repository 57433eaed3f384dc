// SPDX-License-Identifier: MIT
// One newsgroup of one server: what the server says of it, what is stored
// locally, the user's state and the progress of a running load. It decides
// which article numbers a header load fetches next.
//
// A group is an identity object shared through std::shared_ptr: copying hands
// out the same object. A header load or offline download writes it on its
// worker thread while the main thread reads it, so every field is an atomic or
// guarded by the object's lock; the range sets are handed out as copies.
#pragma once

#include "NBIndexRange.h"
#include "NBIndexRangeSet.h"
#include "Observable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NBServer;
class NBRuleSet;

class NBNewsgroup : public platform::Observable, public std::enable_shared_from_this<NBNewsgroup> {
public:
    // Observation keys.
    static constexpr const char* kFirstIndexKey = "firstIndex";
    static constexpr const char* kLastIndexKey = "lastIndex";
    static constexpr const char* kLastLoadedIndexKey = "lastLoadedIndex";
    static constexpr const char* kNewMessageCountKey = "newMessageCount";
    static constexpr const char* kLoadProgressKey = "loadProgress";
    static constexpr const char* kUnreadCountKey = "unreadCount";

    static std::shared_ptr<NBNewsgroup> newsgroup();
    NBNewsgroup();

    int32_t rowid() const { return m_rowid.load(std::memory_order_relaxed); }
    void setRowid(int32_t rowid) { m_rowid.store(rowid, std::memory_order_relaxed); }

    std::string name() const;
    void setName(std::string name);

    NBServer* server() const { return m_server.load(std::memory_order_acquire); }
    void setServer(NBServer* server) { m_server.store(server, std::memory_order_release); }

    int64_t firstIndex() const { return m_firstIndex.load(std::memory_order_relaxed); }
    // Never raises the first index above the lowest loaded article.
    void setFirstIndex(int64_t index);
    int64_t lastIndex() const { return m_lastIndex.load(std::memory_order_relaxed); }
    void setLastIndex(int64_t index);

    std::optional<NBIndexRangeSet> loadedRanges() const;
    void setLoadedRanges(std::optional<NBIndexRangeSet> ranges);
    void addLoadedRange(int64_t from, int64_t to);

    std::optional<NBIndexRangeSet> cachedRanges() const;
    void setCachedRanges(std::optional<NBIndexRangeSet> ranges);
    void addCachedRange(int64_t from, int64_t to);

    uint64_t loadedHeaderCount() const { return m_loadedHeaderCount.load(std::memory_order_relaxed); }
    void setLoadedHeaderCount(uint64_t count) { m_loadedHeaderCount.store(count, std::memory_order_relaxed); }

    // Seconds since 1970, or nothing when never opened.
    std::optional<double> lastOpened() const;
    void setLastOpened(std::optional<double> date);

    int64_t lastSeenIndex() const { return m_lastSeenIndex.load(std::memory_order_relaxed); }
    void setLastSeenIndex(int64_t index) { m_lastSeenIndex.store(index, std::memory_order_relaxed); }
    int64_t firstLoadedIndex() const { return m_firstLoadedIndex.load(std::memory_order_relaxed); }
    void setFirstLoadedIndex(int64_t index) { m_firstLoadedIndex.store(index, std::memory_order_relaxed); }
    int64_t lastLoadedIndex() const { return m_lastLoadedIndex.load(std::memory_order_relaxed); }
    void setLastLoadedIndex(int64_t index);

    std::optional<NBIndexRange> missedRange() const;

    uint64_t messageCount() const { return m_messageCount.load(std::memory_order_relaxed); }
    void setMessageCount(uint64_t count) { m_messageCount.store(count, std::memory_order_relaxed); }
    int64_t unreadCount() const { return m_unreadCount.load(std::memory_order_relaxed); }
    void setUnreadCount(int64_t count);
    float loadProgress() const { return m_loadProgress.load(std::memory_order_relaxed); }
    void setLoadProgress(float progress);

    uint32_t lastLoadedMessageRowid() const {
        return m_lastLoadedMessageRowid.load(std::memory_order_relaxed);
    }
    void setLastLoadedMessageRowid(uint32_t r) {
        m_lastLoadedMessageRowid.store(r, std::memory_order_relaxed);
    }
    uint32_t lastLoadedThreadRowid() const { return m_lastLoadedThreadRowid.load(std::memory_order_relaxed); }
    void setLastLoadedThreadRowid(uint32_t r) { m_lastLoadedThreadRowid.store(r, std::memory_order_relaxed); }
    uint32_t lastLoadedFileRowid() const { return m_lastLoadedFileRowid.load(std::memory_order_relaxed); }
    void setLastLoadedFileRowid(uint32_t r) { m_lastLoadedFileRowid.store(r, std::memory_order_relaxed); }
    uint32_t lastLoadedFileGroupRowid() const {
        return m_lastLoadedFileGroupRowid.load(std::memory_order_relaxed);
    }
    void setLastLoadedFileGroupRowid(uint32_t r) {
        m_lastLoadedFileGroupRowid.store(r, std::memory_order_relaxed);
    }

    // Items posted before it are hidden and purged; 0 means no expiry.
    double expirationTime() const { return m_expirationTime.load(std::memory_order_relaxed); }
    void setExpirationTime(double time) { m_expirationTime.store(time, std::memory_order_relaxed); }

    std::shared_ptr<NBRuleSet> ruleSet() const;
    void setRuleSet(std::shared_ptr<NBRuleSet> ruleSet);

    int64_t unloadedHeaderCount() const;
    int64_t headerCount() const;
    int64_t newMessageCount() const;

    // The next range of new article numbers to load; may hold no number
    // (from > to) when nothing is new.
    NBIndexRange rangeForNewMessages(int64_t limit);
    // Up to count older unloaded numbers, newest first within and across gaps.
    NBIndexRangeSet rangesForMoreMessages(int64_t count);
    // 1 message, 2 thread, 3 file, 4 file group; anything else is 0.
    uint32_t lastLoadedRowidForType(int type) const;

    // Same name on a server with the same address.
    bool isEqual(const NBNewsgroup& other) const;
    size_t hash() const;

    platform::Value valueForKey(std::string_view key) const override;

private:
    template <class F> void notifyingChange(std::string_view key, F&& change) {
        willChangeValue(key);
        change();
        didChangeValue(key);
    }

    mutable std::mutex m_mutex;
    std::atomic<int32_t> m_rowid{0};
    std::string m_name;
    std::atomic<NBServer*> m_server{nullptr};
    std::atomic<int64_t> m_firstIndex{0};
    std::atomic<int64_t> m_lastIndex{0};
    std::optional<NBIndexRangeSet> m_loadedRanges;
    std::optional<NBIndexRangeSet> m_cachedRanges;
    std::atomic<uint64_t> m_loadedHeaderCount{0};
    std::optional<double> m_lastOpened;
    std::atomic<int64_t> m_lastSeenIndex{0};
    std::atomic<int64_t> m_firstLoadedIndex{0};
    std::atomic<int64_t> m_lastLoadedIndex{0};
    std::optional<NBIndexRange> m_missedRange;
    std::atomic<uint64_t> m_messageCount{0};
    std::atomic<int64_t> m_unreadCount{0};
    std::atomic<float> m_loadProgress{0};
    std::atomic<uint32_t> m_lastLoadedMessageRowid{0};
    std::atomic<uint32_t> m_lastLoadedThreadRowid{0};
    std::atomic<uint32_t> m_lastLoadedFileRowid{0};
    std::atomic<uint32_t> m_lastLoadedFileGroupRowid{0};
    std::atomic<double> m_expirationTime{0};
    std::shared_ptr<NBRuleSet> m_ruleSet;
};

// For maps keyed by the group object itself (cross-posts): identity.
using NBNewsgroupPtr = std::shared_ptr<NBNewsgroup>;
