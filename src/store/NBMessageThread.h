// SPDX-License-Identifier: MIT
// A discussion thread: its root message, its loaded messages and the counters
// the header database's triggers keep. Thread safety as NBListItem.
#pragma once

#include "NBListItem.h"
#include "NBMessage.h"

#include <vector>

class NBMessageThread : public NBListItem {
public:
    static NBRef<NBMessageThread> thread();

    NBRef<NBDatabaseObjectID> rootid() const;
    void setRootid(NBRef<NBDatabaseObjectID> rootid);
    std::vector<NBRef<NBMessage>> messages() const;
    // Members get this thread as their thread; former members lose it.
    void setMessages(std::vector<NBRef<NBMessage>> messages);
    int32_t unread() const { return m_unread.load(std::memory_order_relaxed); }
    void setUnread(int32_t unread) { m_unread.store(unread, std::memory_order_relaxed); }
    int32_t count() const { return m_count.load(std::memory_order_relaxed); }
    void setCount(int32_t count) { m_count.store(count, std::memory_order_relaxed); }

    void updateUnreadCount();
    // Per-channel average of the coloured messages, 0 when none is coloured.
    uint32_t colorFromMessages() const;
    bool read() const override { return unread() == 0; }
    // The root message's subject when it is loaded.
    std::string name() const override;
    int32_t status() const override;
    // Equal when the loaded message lists are equal.
    bool isEqual(const NBDatabaseObject& other) const override;

protected:
    NBMessageThread() = default;
    ~NBMessageThread() override;

private:
    NBRef<NBDatabaseObjectID> m_rootid;
    std::vector<NBRef<NBMessage>> m_messages;
    std::atomic<int32_t> m_unread{0};
    std::atomic<int32_t> m_count{0};
};
