// SPDX-License-Identifier: MIT
// The transfers list's row of an article save: "Saving Messages...", a text
// file icon, and a status line from the message load operation. Main thread
// only; holds its operation.
#pragma once

#include "NBMessageLoadOperation.h"
#include "NBTransferListRow.h"

class NBTransferListMessagesRow : public NBTransferListRow {
public:
    NBTransferListMessagesRow();
    static std::shared_ptr<NBTransferListMessagesRow> row() {
        return std::make_shared<NBTransferListMessagesRow>();
    }

    const std::shared_ptr<NBMessageLoadOperation>& operation() const { return m_operation; }
    void setOperation(std::shared_ptr<NBMessageLoadOperation> operation) {
        m_operation = std::move(operation);
    }
    void updateStatus() override;
    bool isRunning() const override { return m_operation && m_operation->status() == 3; }

private:
    std::shared_ptr<NBMessageLoadOperation> m_operation;
};
