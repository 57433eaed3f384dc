// SPDX-License-Identifier: MIT
// Keeps the progress of upload operations in the transfer queue's database,
// so an upload stopped by a quit or a crash goes on where it was at the next
// launch, like a download. Upload operations call it from their worker
// threads; one connection, opened on first use, is shared under a lock.
// A store that cannot be opened logs once and keeps nothing.
#pragma once

#include "NBFileUploadOperation.h"

#include <functional>
#include <memory>
#include <mutex>

class NBTransfersDatabase;

class NBUploadProgressStore : public NBFileUploadOperation::ProgressStore {
public:
    using Opener = std::function<std::unique_ptr<NBTransfersDatabase>()>;

    explicit NBUploadProgressStore(Opener opener);
    ~NBUploadProgressStore() override;

    void updateUploadFile(NBUploadFile& file) override;
    void deleteUploadFile(NBUploadFile& file) override;

private:
    NBTransfersDatabase* connection(); // m_lock held

    Opener m_opener;
    std::mutex m_lock;
    std::unique_ptr<NBTransfersDatabase> m_database; // guarded by m_lock
    bool m_failed = false;                           // guarded by m_lock
};
