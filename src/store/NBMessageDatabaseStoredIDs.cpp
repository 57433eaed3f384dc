// SPDX-License-Identifier: MIT
// The map of every Message-ID of the file's message rows, carried from one
// load's connection to the next.
#include "NBMessageDatabase.h"

#include "SQLiteQuery.h"

void NBMessageDatabase::takeStoredMessageIDs() {
    // Asked at the start of this connection's first write, inside its
    // transaction, before anything of it is stored: the file must be as the
    // previous connection left it.
    if (m_storedIDsTaken || !m_messageIDsFromMemory)
        return;
    m_storedIDsTaken = true;
    if (const auto state = rootFileState())
        m_storedIDs = NBStoredMessageIDs::take(rootRegistryPath(), *state);
    m_storedIDsTakenOver = m_storedIDs != nullptr;
    if (!m_storedIDs) {
        // A file without messages is covered by an empty map.
        auto any = numberListQuery("SELECT EXISTS (SELECT 1 FROM messages);");
        if (any && !any->empty() && !any->front().empty() && any->front()[0] == 0)
            m_storedIDs = std::make_unique<NBStoredMessageIDs>();
    }
    m_storedIDsDataVersion = dataVersion();
}

void NBMessageDatabase::checkStoredMessageIDs() {
    // Another connection wrote: rows may have come or gone unseen.
    if (m_storedIDs && dataVersion() != m_storedIDsDataVersion)
        m_storedIDs.reset();
}

void NBMessageDatabase::keepStoredMessageIDs() {
    std::unique_ptr<NBStoredMessageIDs> ids = std::move(m_storedIDs);
    if (!ids || m_deleteOnClose || !path())
        return;
    if (const auto state = fileStateUnchangedSince(m_storedIDsDataVersion))
        NBStoredMessageIDs::keep(rootRegistryPath(), std::move(ids), *state);
}

bool NBMessageDatabase::storedMessageRow(const std::string& bytes, uint32_t ownRowid, uint32_t& row) {
    row = 0;
    if (!m_storedIDs || !m_storedThreads || !m_threadQuery)
        return false;
    // The Message-ID index gives the lowest row of the ID; a message that
    // names itself finds no parent among the messages, as there.
    if (const uint32_t* first = m_storedIDs->find(bytes, util::FirstRowByBytes::hashOf(bytes));
        first && *first != ownRowid)
        row = *first;
    ++m_messageIDsAnsweredFromMemory;
    return true;
}
