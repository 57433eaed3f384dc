// SPDX-License-Identifier: MIT
#include "NBListItem.h"

#include "NBNewsgroup.h"

#include <Log.h>

#include <typeinfo>

// The accessors here read or replace an item's date, poster and name, each under one hold of the
// item's lock, and isEqual compares two items by class, newsgroup and row. The lock is not
// recursive, so code that already holds it must use the WhileLocked getters instead of these.
std::optional<double> NBListItem::postDate() const {
    std::lock_guard lock(m_mutex);
    return m_postDate;
}

void NBListItem::setPostDate(std::optional<double> date) {
    std::lock_guard lock(m_mutex);
    m_postDate = date;
}

NBRef<NBDatabaseObjectID> NBListItem::posterid() const {
    std::lock_guard lock(m_mutex);
    return m_posterid;
}

uint32_t NBListItem::posterRowid() const {
    std::lock_guard lock(m_mutex);
    return m_posterid ? m_posterid->rowid() : 0;
}

void NBListItem::copyOwnName(std::string& into) const {
    std::lock_guard lock(m_mutex);
    into.assign(m_name);
}

void NBListItem::setPosterid(NBRef<NBDatabaseObjectID> posterid) {
    // Declared before the lock so that it is destroyed after the unlock: dropping the previous
    // identifier's reference then happens outside m_mutex.
    NBRef<NBDatabaseObjectID> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_posterid, std::move(posterid));
}

std::string NBListItem::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

void NBListItem::setName(std::string name) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(name);
}

int32_t NBListItem::status() const {
    platform::conditionFailed("NBListItem does not implement status");
    return -1;
}

bool NBListItem::isEqual(const NBDatabaseObject& other) const {
    if (typeid(*this) != typeid(other))
        return false;
    const std::shared_ptr<NBNewsgroup> mine = newsgroup();
    const std::shared_ptr<NBNewsgroup> theirs = other.newsgroup();
    // Two items without a newsgroup count as being in the same one.
    const bool sameGroup = mine == theirs || (mine && theirs && mine->isEqual(*theirs));
    return sameGroup && rowid() == other.rowid();
}
