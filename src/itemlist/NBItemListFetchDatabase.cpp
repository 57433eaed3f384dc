// SPDX-License-Identifier: MIT
#include "NBItemListFetchDatabase.h"

#include "NBMessageDatabase.h"
#include "NBNewsgroup.h"

// Opens one message database per newsgroup on demand and joins them into a single query database
// that is then kept. The progress lives in members, so a call to database that a cancel cut short
// is continued by the next one. The cancel flag stops the opening, and once the query database
// exists a cancel is passed on to it as well.
NBItemListFetchDatabase::NBItemListFetchDatabase(const std::vector<std::shared_ptr<NBNewsgroup>>& newsgroups,
                                                 WillOpen awaitFile)
    : m_awaitFile(std::move(awaitFile)) {
    m_newsgroups.reserve(newsgroups.size());
    for (const auto& group : newsgroups)
        if (group)
            m_newsgroups.push_back({group, group->expirationTime()});
}

NBItemListFetchDatabase::~NBItemListFetchDatabase() = default;

NBMultigroupDatabase* NBItemListFetchDatabase::database(const WillOpen& willOpen) {
    // Set even when no file opened, so a set without databases answers null without trying again.
    if (m_built)
        return m_database.get();
    // If a cancel comes while the second of three newsgroups waits, m_next stays 1 and the next
    // call starts there again. A file that fails to open is passed over for good.
    for (; m_next < m_newsgroups.size(); ++m_next) {
        if (m_cancelled.load())
            return nullptr;
        const Newsgroup& n = m_newsgroups[m_next];
        if (m_awaitFile)
            m_awaitFile(n.group);
        if (willOpen)
            willOpen(n.group);
        if (m_cancelled.load())
            return nullptr;
        // The group's load state is read through the list's own connection:
        // this one only needs the file's last rows.
        std::shared_ptr<NBMessageDatabase> db = NBMessageDatabase::databaseForNewsgroup(n.group);
        if (!db)
            continue;
        db->setExpirationTime(n.expirationTime);
        m_opened.emplace_back(n.group, std::move(db));
    }
    if (m_cancelled.load())
        return nullptr;
    m_built = true;
    if (m_opened.empty())
        return nullptr;
    std::unique_ptr<NBMultigroupDatabase> database =
        NBMultigroupDatabase::databaseForMessageDatabases(m_opened);
    std::lock_guard lock(m_mutex);
    m_database = std::move(database);
    // A cancel that came while the query database was made reaches it too.
    if (m_database && m_cancelled.load())
        m_database->cancel();
    return m_database.get();
}

void NBItemListFetchDatabase::cancel() {
    std::lock_guard lock(m_mutex);
    // Set under the mutex so that either this call sees m_database or database() sees the flag
    // after storing it.
    m_cancelled.store(true);
    if (m_database)
        m_database->cancel();
}

void NBItemListFetchDatabase::clearCancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled.store(false);
    if (m_database)
        m_database->isCancelled();
}
