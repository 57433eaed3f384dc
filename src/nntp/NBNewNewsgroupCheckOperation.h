// SPDX-License-Identifier: MIT
// Asks which groups the server created since a date (NEWGROUPS). Lines whose
// group name is not a valid newsgroup name are dropped and logged.
//
// Threads: run once on the queue's worker thread; list() is read by the
// caller after the finish notification (guarded all the same).
#pragma once
#include "NBNetworkOperation.h"
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NBNewNewsgroupCheckOperation : public NBNetworkOperation {
public:
    static std::shared_ptr<NBNewNewsgroupCheckOperation> newgroupCheckOperationSince(std::time_t since);
    explicit NBNewNewsgroupCheckOperation(std::time_t since);

    std::time_t since() const;
    void setSince(std::time_t since);
    // The server's lines as received; nullopt when the command failed.
    std::optional<std::vector<std::string>> list() const;

    bool isDeterminate() const override { return false; }
    void run() override;

private:
    mutable std::mutex m_fieldsMutex;
    std::time_t m_since;                            // guarded by m_fieldsMutex
    std::optional<std::vector<std::string>> m_list; // guarded by m_fieldsMutex
};
