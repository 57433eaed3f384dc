// SPDX-License-Identifier: MIT
#include "NBNewsgroup.h"

#include "Log.h"
#include "NBServer.h"

#include <algorithm>
#include <functional>

std::shared_ptr<NBNewsgroup> NBNewsgroup::newsgroup() {
    return std::make_shared<NBNewsgroup>();
}

NBNewsgroup::NBNewsgroup() {
    // The new message count is computed from these three values and never stored, so observers of
    // it have to be told when one of them changes.
    setKeysAffectingValue(kNewMessageCountKey, {kFirstIndexKey, kLastIndexKey, kLastLoadedIndexKey});
}

std::string NBNewsgroup::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

void NBNewsgroup::setName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

// Once loaded ranges exist, the first index may only move below their start: with ranges starting
// at 100, a call with 150 or 100 is ignored and one with 50 is stored. The lock ends before the
// change is announced, so observers do not run while it is held.
void NBNewsgroup::setFirstIndex(int64_t index) {
    {
        std::lock_guard lock(m_mutex);
        if (m_loadedRanges && index >= m_loadedRanges->firstIndex())
            return;
    }
    notifyingChange(kFirstIndexKey, [&] { m_firstIndex.store(index, std::memory_order_relaxed); });
}

void NBNewsgroup::setLastIndex(int64_t index) {
    notifyingChange(kLastIndexKey, [&] { m_lastIndex.store(index, std::memory_order_relaxed); });
}

void NBNewsgroup::setLastLoadedIndex(int64_t index) {
    notifyingChange(kLastLoadedIndexKey, [&] { m_lastLoadedIndex.store(index, std::memory_order_relaxed); });
}

// Answers a copy, so changing it leaves the newsgroup as it was; changes go through
// setLoadedRanges() or addLoadedRange().
std::optional<NBIndexRangeSet> NBNewsgroup::loadedRanges() const {
    std::lock_guard lock(m_mutex);
    return m_loadedRanges;
}

// Keeps the first index at or below the start of the loaded ranges. The new value is worked out
// under the lock but announced after it, which is why it is carried out in lowered and lower.
void NBNewsgroup::setLoadedRanges(std::optional<NBIndexRangeSet> ranges) {
    int64_t lowered = 0;
    bool lower = false;
    {
        std::lock_guard lock(m_mutex);
        m_loadedRanges = std::move(ranges);
        if (m_loadedRanges && m_loadedRanges->firstIndex() < firstIndex()) {
            lowered = m_loadedRanges->firstIndex();
            lower = true;
        }
    }
    if (lower)
        notifyingChange(kFirstIndexKey, [&] { m_firstIndex.store(lowered, std::memory_order_relaxed); });
}

void NBNewsgroup::addLoadedRange(int64_t from, int64_t to) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_loadedRanges)
            m_loadedRanges.emplace();
        m_loadedRanges->addRange(from, to);
    }
    if (from < firstIndex())
        notifyingChange(kFirstIndexKey, [&] { m_firstIndex.store(from, std::memory_order_relaxed); });
}

std::optional<NBIndexRangeSet> NBNewsgroup::cachedRanges() const {
    std::lock_guard lock(m_mutex);
    return m_cachedRanges;
}

void NBNewsgroup::setCachedRanges(std::optional<NBIndexRangeSet> ranges) {
    std::lock_guard lock(m_mutex);
    m_cachedRanges = std::move(ranges);
}

// Unlike addLoadedRange(), this neither moves the first index nor notifies observers.
void NBNewsgroup::addCachedRange(int64_t from, int64_t to) {
    std::lock_guard lock(m_mutex);
    if (!m_cachedRanges)
        m_cachedRanges.emplace();
    m_cachedRanges->addRange(from, to);
}

std::optional<double> NBNewsgroup::lastOpened() const {
    std::lock_guard lock(m_mutex);
    return m_lastOpened;
}

void NBNewsgroup::setLastOpened(std::optional<double> date) {
    std::lock_guard lock(m_mutex);
    m_lastOpened = date;
}

// Only looks at the gap; rangeForNewMessages() hands it out and forgets it.
std::optional<NBIndexRange> NBNewsgroup::missedRange() const {
    std::lock_guard lock(m_mutex);
    return m_missedRange;
}

void NBNewsgroup::setUnreadCount(int64_t count) {
    notifyingChange(kUnreadCountKey, [&] { m_unreadCount.store(count, std::memory_order_relaxed); });
}

void NBNewsgroup::setLoadProgress(float progress) {
    notifyingChange(kLoadProgressKey, [&] { m_loadProgress.store(progress, std::memory_order_relaxed); });
}

std::shared_ptr<NBRuleSet> NBNewsgroup::ruleSet() const {
    std::lock_guard lock(m_mutex);
    return m_ruleSet;
}

void NBNewsgroup::setRuleSet(std::shared_ptr<NBRuleSet> ruleSet) {
    std::lock_guard lock(m_mutex);
    m_ruleSet = std::move(ruleSet);
}

// Both ends of the index span count: first 1, last 100 and 30 loaded indexes give 70.
int64_t NBNewsgroup::unloadedHeaderCount() const {
    int64_t loaded = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_loadedRanges)
            loaded = m_loadedRanges->indexCount();
    }
    return lastIndex() - firstIndex() + 1 - loaded;
}

int64_t NBNewsgroup::headerCount() const {
    return static_cast<int64_t>(loadedHeaderCount()) + unloadedHeaderCount();
}

// A last loaded index of 0 means nothing was loaded yet, so the whole span is new. With last 500,
// a last loaded index of 450 gives 50; with 0 and first 401 it gives 100.
int64_t NBNewsgroup::newMessageCount() const {
    const int64_t lastLoaded = lastLoadedIndex();
    if (lastLoaded != 0)
        return lastIndex() - lastLoaded;
    return lastIndex() - firstIndex() + 1;
}

// Changes state, so each call counts as a load. With first 1, last 1000, last loaded 700 and limit
// 100, it answers 901 to 1000 and remembers 701 to 900, which the next call answers whole,
// whatever its limit. With nothing new the start is one past the end, as in 1001 to 1000.
NBIndexRange NBNewsgroup::rangeForNewMessages(int64_t limit) {
    std::lock_guard lock(m_mutex);
    if (m_missedRange) {
        // The gap a previous limited load skipped comes before anything newer.
        NBIndexRange missed = *m_missedRange;
        m_missedRange.reset();
        return missed;
    }
    const int64_t lastLoaded = lastLoadedIndex();
    const int64_t last = lastIndex();
    const int64_t first = firstIndex();
    int64_t start = 0;
    if (last - lastLoaded > limit) {
        // The server's span can be shorter than the limit although the last load lies far behind;
        // counting back from the end would then start before the first index.
        if (last - first + 1 < limit) {
            start = first;
        } else {
            start = last - limit + 1;
            // After a first load there is no gap to remember; older articles are reached through
            // rangesForMoreMessages().
            if (lastLoaded > 0)
                m_missedRange = NBIndexRange{lastLoaded + 1, last - limit};
        }
    } else {
        start = std::max(first, lastLoaded + 1);
    }
    return NBIndexRange{start, last};
}

// Fills gaps between loaded ranges from the newest down. With last 1000, loaded 701 to 800 and 901
// to 950, and count 120, it takes 951 to 1000, then the remaining 70 as 831 to 900. This relies on
// the ranges being in ascending order.
NBIndexRangeSet NBNewsgroup::rangesForMoreMessages(int64_t count) {
    std::lock_guard lock(m_mutex);
    NBIndexRangeSet result;
    int64_t hi = lastIndex();
    int64_t wanted = count;
    if (m_loadedRanges) {
        const auto& ranges = m_loadedRanges->orderedRanges();
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            if (it->to + 1 <= hi) {
                const int64_t start = std::max(it->to + 1, hi - wanted + 1);
                result.addRange(start, hi);
                wanted -= hi - start + 1;
            }
            if (wanted <= 0)
                break;
            hi = it->from - 1;
        }
    }
    if (wanted > 0) {
        const int64_t start = std::max(firstIndex(), hi - wanted + 1);
        // When everything down to the first index is loaded, start lies above hi and no range is
        // added.
        if (start <= hi)
            result.addRange(start, hi);
    }
    // The walk above covers such gaps itself, so a remembered one must not be handed out again by
    // rangeForNewMessages().
    m_missedRange.reset();
    return result;
}

// NBMultigroupItemStream::take() counts a row as new when its rowid is above this answer, so the
// numbers must match the row types there.
uint32_t NBNewsgroup::lastLoadedRowidForType(int type) const {
    switch (type) {
    case 1:
        return lastLoadedMessageRowid();
    case 2:
        return lastLoadedThreadRowid();
    case 3:
        return lastLoadedFileRowid();
    case 4:
        return lastLoadedFileGroupRowid();
    default:
        platform::conditionFailed(platform::formatString("unexpected type %i", type));
        return 0;
    }
}

// Two newsgroups without a server are equal if their names match; with only one server missing
// they differ.
bool NBNewsgroup::isEqual(const NBNewsgroup& other) const {
    if (this == &other)
        return true;
    if (name() != other.name())
        return false;
    const NBServer* a = server();
    const NBServer* b = other.server();
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->address() == b->address();
}

platform::Value NBNewsgroup::valueForKey(std::string_view key) const {
    if (key == kFirstIndexKey)
        return platform::Value(firstIndex());
    if (key == kLastIndexKey)
        return platform::Value(lastIndex());
    if (key == kLastLoadedIndexKey)
        return platform::Value(lastLoadedIndex());
    if (key == kNewMessageCountKey)
        return platform::Value(newMessageCount());
    if (key == kUnreadCountKey)
        return platform::Value(unreadCount());
    if (key == kLoadProgressKey)
        return platform::Value(static_cast<double>(loadProgress()));
    return Observable::valueForKey(key);
}

// Uses the name alone, which agrees with isEqual(); equal names on different servers merely
// collide. Renaming changes the hash, so it must not happen while the object is a key in a hashed
// container.
size_t NBNewsgroup::hash() const {
    return std::hash<std::string>{}(name());
}
