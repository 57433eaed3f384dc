// SPDX-License-Identifier: MIT
// The list of observers behind NotificationCenter, Observable and
// UserDefaults. Each registration is an entry shared by the list and its
// token; a delivery marks the entry as running on its thread, and removal
// waits until no other thread runs it, so a dropped token means no further
// and no concurrent callback. Deliveries work on a snapshot of the list taken
// under the lock and call observers with no lock of the list held.
#pragma once

#include "ObserverToken.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

template <class Info, class Callback>
class ObserverRegistry : public std::enable_shared_from_this<ObserverRegistry<Info, Callback>> {
public:
    class Entry {
    public:
        Entry(Info i, Callback c) : info(std::move(i)), callback(std::move(c)) {}
        const Info info;
        const Callback callback;

        // Runs `invoke(callback)` unless the entry was removed.
        template <class Invoke> void deliver(Invoke&& invoke) {
            const auto self = std::this_thread::get_id();
            {
                std::lock_guard lock(m_mutex);
                if (m_removed)
                    return;
                m_running.push_back(self);
            }
            invoke(callback);
            {
                std::lock_guard lock(m_mutex);
                m_running.erase(std::find(m_running.begin(), m_running.end(), self));
            }
            m_condition.notify_all();
        }

        void remove() {
            const auto self = std::this_thread::get_id();
            std::unique_lock lock(m_mutex);
            m_removed = true;
            // A callback dropping its own token must not wait for itself.
            m_condition.wait(lock, [&] {
                return std::all_of(m_running.begin(), m_running.end(), [&](auto id) { return id == self; });
            });
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_condition;
        bool m_removed = false;                 // guarded by m_mutex
        std::vector<std::thread::id> m_running; // guarded by m_mutex
    };
    using EntryPtr = std::shared_ptr<Entry>;

    static std::shared_ptr<ObserverRegistry> make() { return std::make_shared<ObserverRegistry>(); }

    ObserverToken add(Info info, Callback callback) {
        auto entry = std::make_shared<Entry>(std::move(info), std::move(callback));
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(entry);
        }
        std::weak_ptr<ObserverRegistry> weakSelf = this->shared_from_this();
        return ObserverToken([weakSelf, entry] {
            if (auto registry = weakSelf.lock())
                registry->erase(entry.get());
            entry->remove();
        });
    }

    template <class Predicate> std::vector<EntryPtr> matching(Predicate&& predicate) const {
        std::vector<EntryPtr> result;
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries)
            if (predicate(entry->info))
                result.push_back(entry);
        return result;
    }

    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_entries.empty();
    }

private:
    void erase(Entry* entry) {
        EntryPtr removed;
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [entry](const auto& e) { return e.get() == entry; });
        if (it != m_entries.end()) {
            removed = std::move(*it);
            m_entries.erase(it);
        }
    }

    mutable std::mutex m_mutex;
    std::vector<EntryPtr> m_entries; // guarded by m_mutex
};

} // namespace platform
