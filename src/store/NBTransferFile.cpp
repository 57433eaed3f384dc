// SPDX-License-Identifier: MIT
#include "NBTransferFile.h"

#include "Log.h"

#include <utility>

// Holds a transfer file's type and current operation under one lock and works out its status from
// them. status() takes a shared pointer to the operation under the lock and asks it outside, so
// the operation lives through the call even if another thread detaches it. The group link and the
// operation must both be cleared before the file is destroyed, which the destructor checks.
NBTransferFile::~NBTransferFile() {
    if (m_group.load() != nullptr)
        platform::conditionFailed("group should have been cleared before dealloc");
    if (m_operation)
        platform::conditionFailed("operation should have been cleared before dealloc");
}

std::string NBTransferFile::fileType() const {
    std::lock_guard lock(m_fileLock);
    return m_fileType;
}

void NBTransferFile::setFileType(std::string type) {
    std::lock_guard lock(m_fileLock);
    m_fileType = std::move(type);
}

std::shared_ptr<NBTransferOperation> NBTransferFile::operation() const {
    std::lock_guard lock(m_fileLock);
    return m_operation;
}

void NBTransferFile::setOperation(std::shared_ptr<NBTransferOperation> operation) {
    std::shared_ptr<NBTransferOperation> old;
    {
        std::lock_guard lock(m_fileLock);
        if (operation == m_operation)
            return;
        // Read while the old operation is still attached; swapping one operation for another
        // stores nothing. The lock is held during this call, so an operation's status() must not
        // call the file's locking accessors.
        if (!operation && m_operation)
            m_storedStatus.store(m_operation->status());
        old = std::exchange(m_operation, std::move(operation));
    }
    // The old operation is released outside the lock: its destructor may read the file.
}

int32_t NBTransferFile::status() const {
    if (auto op = operation())
        return op->status();
    if (isFinished())
        return static_cast<int32_t>(NBOperationStatus::Finished);
    return m_storedStatus.load();
}
