// SPDX-License-Identifier: MIT
// One file of the transfer queue, moved by one network operation at a time.
// Its group is a back link set and cleared by the group (main thread); its
// operation is owned and may be read from any thread. Status is derived on
// every read: the operation's status, else Finished when the file is
// finished, else the status kept when the last operation was detached.
#pragma once

#include "NBTransferObject.h"
#include "NBTransferOperation.h"

#include <memory>

class NBTransferGroup;

class NBTransferFile : public NBTransferObject {
public:
    NBTransferFile() = default;
    ~NBTransferFile() override;

    std::string fileType() const;
    void setFileType(std::string type);
    NBTransferGroup* group() const { return m_group.load(); }
    virtual void setGroup(NBTransferGroup* group) { m_group.store(group); }
    std::shared_ptr<NBTransferOperation> operation() const;
    // Detaching (nullptr) keeps the old operation's status as the file's stored status.
    void setOperation(std::shared_ptr<NBTransferOperation> operation);
    int32_t status() const;

private:
    mutable std::mutex m_fileLock;
    std::string m_fileType;
    std::shared_ptr<NBTransferOperation> m_operation;
    std::atomic<NBTransferGroup*> m_group{nullptr};
    std::atomic<int32_t> m_storedStatus{0};
};
