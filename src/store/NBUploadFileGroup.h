// SPDX-License-Identifier: MIT
// The upload of one job: its pieces and the PAR 2.0 creation set writing the
// recovery files. Totals, error and flags are derived from `files` only. The
// creation set is owned and swapped atomically (the creation thread reads it).
#pragma once

#include "NBTransferGroup.h"

#include <memory>

class PAR2Creator;

class NBUploadFileGroup : public NBTransferGroup {
public:
    NBUploadFileGroup() = default;

    std::shared_ptr<PAR2Creator> parSet() const { return m_parSet.load(); }
    void setParSet(std::shared_ptr<PAR2Creator> set) { m_parSet.store(std::move(set)); }

    double transferRate() const override;
    void setTransferRate(double) override {}
    int64_t bytesTotal() const override;
    void setBytesTotal(int64_t) override {}
    int64_t bytesTransferred() const override;
    void setBytesTransferred(int64_t) override {}
    // The first error among the files; the group's own error is not consulted.
    std::optional<std::string> error() const override;
    // Every file finished (also with no files); sets progress 1 then.
    bool isFinished() const override;
    bool isRunning() const override;

private:
    std::atomic<std::shared_ptr<PAR2Creator>> m_parSet;
};
