// SPDX-License-Identifier: MIT
// An article save in the transfer list: the message load operation writing
// raw articles into one file, shown as one item. Not stored in the transfer
// queue's database: a save does not survive a restart. Counts come from the
// operation (atomics), so any thread may read them.
#pragma once

#include "NBMessageLoadOperation.h"
#include "NBTransferObject.h"

#include <memory>

class NBMessageSaveItem : public NBTransferObject {
public:
    NBMessageSaveItem(std::shared_ptr<NBMessageLoadOperation> operation, const std::string& path)
        : m_operation(std::move(operation)) {
        setPath(path);
        const auto slash = path.rfind('/');
        setName(slash == std::string::npos ? path : path.substr(slash + 1));
    }

    const std::shared_ptr<NBMessageLoadOperation>& operation() const { return m_operation; }
    int32_t status() const { return m_operation ? m_operation->status() : 0; }

    int64_t bytesTotal() const override {
        return m_operation ? static_cast<int64_t>(m_operation->totalCount()) : 0;
    }
    void setBytesTotal(int64_t) override {}
    int64_t bytesTransferred() const override {
        return m_operation ? static_cast<int64_t>(m_operation->currentCount()) : 0;
    }
    void setBytesTransferred(int64_t) override {}
    double transferRate() const override { return m_operation ? m_operation->downloadRate() : 0; }
    void setTransferRate(double) override {}
    bool isFinished() const override {
        return status() == static_cast<int32_t>(NBOperationStatus::Finished) ||
               NBTransferObject::isFinished();
    }

private:
    std::shared_ptr<NBMessageLoadOperation> m_operation;
};
