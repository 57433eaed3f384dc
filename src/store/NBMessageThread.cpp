// SPDX-License-Identifier: MIT
#include "NBMessageThread.h"

#include <typeinfo>

// Holds a thread's root id and loaded messages under a mutex, and derives its unread count, colour
// and name from them. Replacing the messages also rewrites each message's link back to the thread.
// Loops work on a copied list, so calls into messages run without the mutex held.
NBRef<NBMessageThread> NBMessageThread::thread() {
    return NBRef<NBMessageThread>(new NBMessageThread());
}

NBMessageThread::~NBMessageThread() {
    // Messages can outlive the thread through other references, so their link to it is cleared
    // here.
    for (const NBRef<NBMessage>& m : m_messages)
        m->setThreadid(nullptr);
}

NBRef<NBDatabaseObjectID> NBMessageThread::rootid() const {
    std::lock_guard lock(m_mutex);
    return m_rootid;
}

void NBMessageThread::setRootid(NBRef<NBDatabaseObjectID> rootid) {
    // Declared before the lock, so the former id is released only after the mutex is unlocked.
    NBRef<NBDatabaseObjectID> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_rootid, std::move(rootid));
}

std::vector<NBRef<NBMessage>> NBMessageThread::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void NBMessageThread::setMessages(std::vector<NBRef<NBMessage>> messages) {
    std::vector<NBRef<NBMessage>> old;
    {
        std::lock_guard lock(m_mutex);
        // Copied rather than moved, because the last loop still walks the new list.
        old = std::exchange(m_messages, messages);
    }
    // Former members are cleared first, so a message in both lists ends up with this thread's id,
    // not null.
    for (const NBRef<NBMessage>& m : old)
        m->setThreadid(nullptr);
    NBRef<NBDatabaseObjectID> id = objectid();
    for (const NBRef<NBMessage>& m : messages)
        m->setThreadid(id);
}

void NBMessageThread::updateUnreadCount() {
    int32_t unreadCount = 0;
    for (const NBRef<NBMessage>& m : messages())
        if (!m->read())
            ++unreadCount;
    setUnread(unreadCount);
}

uint32_t NBMessageThread::colorFromMessages() const {
    uint64_t red = 0, green = 0, blue = 0, coloured = 0;
    for (const NBRef<NBMessage>& m : messages()) {
        const uint32_t c = m->color();
        // Uncoloured messages stay out of the divisor: 0xFF0000, 0 and 0x0000FF average to
        // 0x7F007F, as 255 / 2 gives 127.
        if (c == 0)
            continue;
        red += (c >> 16) & 0xff;
        green += (c >> 8) & 0xff;
        blue += c & 0xff;
        ++coloured;
    }
    if (coloured == 0)
        return 0;
    return uint32_t((red / coloured) << 16 | (green / coloured) << 8 | (blue / coloured));
}

std::string NBMessageThread::name() const {
    // The loaders never name a thread; one named by hand keeps its name
    // while its root is not loaded.
    NBRef<NBDatabaseObjectID> root = rootid();
    NBRef<NBMessage> message = root ? refCast<NBMessage>(root->object()) : NBRef<NBMessage>();
    return message ? message->subject() : NBListItem::name();
}

int32_t NBMessageThread::status() const {
    const int32_t u = unread();
    if (u == 0)
        return 3;
    // With a count of 5, no unread gives 3, two unread give 2 and five unread give 1.
    return u < count() ? 2 : 1;
}

bool NBMessageThread::isEqual(const NBDatabaseObject& other) const {
    // Demanding the exact type makes the cast below valid.
    if (typeid(other) != typeid(NBMessageThread))
        return false;
    if (&other == this)
        return true;
    return sameObjects(messages(), static_cast<const NBMessageThread&>(other).messages());
}
