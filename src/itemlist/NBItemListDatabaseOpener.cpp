// SPDX-License-Identifier: MIT
#include "NBItemListDatabaseOpener.h"

#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"

#include <algorithm>

// Opens the databases of a fixed set of newsgroups one after another and hands them over as they
// become ready. Each record goes from waiting to done to taken: run stores the database and sets
// done, takeOpened moves the database out and sets taken. One mutex guards the records and the
// cancel flag, and one condition variable wakes the waiters after each file and on a cancel. The
// records are made here and are not added, removed or reordered later, so an index or iterator
// into them holds while the mutex is released.
NBItemListDatabaseOpener::NBItemListDatabaseOpener(const Newsgroups& newsgroups, WillOpen willOpen)
    : m_willOpen(std::move(willOpen)) {
    m_newsgroups.reserve(newsgroups.size());
    for (const auto& group : newsgroups)
        if (group)
            m_newsgroups.push_back({group, group->expirationTime(), nullptr, false, false});
}

NBItemListDatabaseOpener::~NBItemListDatabaseOpener() = default;

void NBItemListDatabaseOpener::run(const std::function<void()>& didOpen) {
    for (size_t i = 0;; ++i) {
        std::shared_ptr<NBNewsgroup> group;
        double expirationTime = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled || i >= m_newsgroups.size())
                break;
            // Copied out so that the slow opening below runs without the mutex and does not hold
            // up isPending, takeOpened or cancel.
            group = m_newsgroups[i].group;
            expirationTime = m_newsgroups[i].expirationTime;
        }
        if (m_willOpen)
            m_willOpen(group);
        std::shared_ptr<NBMessageDatabase> db;
        // Asked again because a cancel may have come while m_willOpen ran; the record is then
        // still marked done, with a null database.
        if (!isCancelled())
            db = NBMessageDatabase::databaseForNewsgroup(group);
        // The group's load state is guarded for other threads: it is read here too.
        if (db) {
            db->fetchLoadedRanges();
            db->fetchLastLoadedRowids();
            db->setExpirationTime(expirationTime);
        }
        {
            std::lock_guard lock(m_mutex);
            m_newsgroups[i].database = std::move(db);
            m_newsgroups[i].done = true;
        }
        m_changed.notify_all();
        // Called without the mutex, which is not recursive, so that didOpen may itself call
        // takeOpened or isPending. It runs after a failed opening too.
        if (didOpen)
            didOpen();
    }
    // What was opened for a cancelled selection is closed here, not on the main thread.
    std::vector<std::shared_ptr<NBMessageDatabase>> unwanted;
    {
        // The list above outlives this block, so the connections are let go after the mutex is
        // released. Those already taken belong to the caller and are left alone.
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            for (Newsgroup& n : m_newsgroups)
                if (!n.taken && n.database)
                    unwanted.push_back(std::move(n.database));
    }
}

bool NBItemListDatabaseOpener::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void NBItemListDatabaseOpener::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

void NBItemListDatabaseOpener::waitFor(const NBNewsgroup* group) {
    std::unique_lock lock(m_mutex);
    auto it = std::find_if(m_newsgroups.begin(), m_newsgroups.end(),
                           [group](const Newsgroup& n) { return n.group.get() == group; });
    if (it == m_newsgroups.end())
        return;
    m_changed.wait(lock, [&] { return m_cancelled || it->done; });
}

void NBItemListDatabaseOpener::waitForAll() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        // With no newsgroups all_of is true, so the wait ends at once.
        return m_cancelled || std::all_of(m_newsgroups.begin(), m_newsgroups.end(),
                                          [](const Newsgroup& n) { return n.done; });
    });
}

bool NBItemListDatabaseOpener::isPending(const NBNewsgroup* group) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_newsgroups.begin(), m_newsgroups.end(),
                       [group](const Newsgroup& n) { return n.group.get() == group && !n.taken; });
}

bool NBItemListDatabaseOpener::isPending() const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_newsgroups.begin(), m_newsgroups.end(), [](const Newsgroup& n) { return !n.taken; });
}

std::vector<NBItemListDatabaseOpener::Opened> NBItemListDatabaseOpener::takeOpened() {
    std::vector<Opened> opened;
    std::lock_guard lock(m_mutex);
    for (Newsgroup& n : m_newsgroups)
        if (n.done && !n.taken) {
            // Set for a null database too, so that a failed opening is reported once.
            n.taken = true;
            opened.push_back({n.group, std::move(n.database)});
        }
    return opened;
}
