// SPDX-License-Identifier: MIT
#include "NBUploadProgressStore.h"

#include "Log.h"
#include "NBTransfersDatabase.h"
#include "NBUploadFile.h"

// Both operations take the lock, fetch the lazily opened connection and pass the file on only when
// its row id is non-zero; without a connection they do nothing.
NBUploadProgressStore::NBUploadProgressStore(Opener opener) : m_opener(std::move(opener)) {}

NBUploadProgressStore::~NBUploadProgressStore() = default;

NBTransfersDatabase* NBUploadProgressStore::connection() {
    // A failed open sets m_failed, so later calls return null at once instead of opening and
    // logging again.
    if (!m_database && !m_failed && m_opener) {
        m_database = m_opener();
        if (!m_database) {
            m_failed = true;
            platform::log("uploads: the transfer queue cannot be opened; upload progress is not kept");
        }
    }
    return m_database.get();
}

void NBUploadProgressStore::updateUploadFile(NBUploadFile& file) {
    std::lock_guard lock(m_lock);
    if (auto* db = connection(); db && file.rowid() != 0)
        db->updateUploadFile(file);
}

void NBUploadProgressStore::deleteUploadFile(NBUploadFile& file) {
    std::lock_guard lock(m_lock);
    if (auto* db = connection(); db && file.rowid() != 0)
        db->deleteUploadFile(file);
}
