// SPDX-License-Identifier: MIT
// Asks for the first and last article numbers of named groups with pipelined
// GROUP commands, for the sidebar's new-message counts. At most kWindow
// commands are outstanding at a time, so neither side blocks on a full
// socket buffer. Names that are not valid newsgroup names are never sent.
//
// Threads: run once on the queue's worker thread; results() is read by the
// caller after the finish notification (guarded all the same).
#pragma once
#include "NBNetworkOperation.h"
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class NBNewsgroupCountUpdateOperation : public NBNetworkOperation {
public:
    // name -> (first, last); only groups answered with 211.
    using Results = std::map<std::string, std::pair<int64_t, int64_t>>;
    static constexpr size_t kWindow = 32;

    static std::shared_ptr<NBNewsgroupCountUpdateOperation>
    countUpdateOperationForNamedNewsgroups(std::vector<std::string> names);
    explicit NBNewsgroupCountUpdateOperation(std::vector<std::string> names);

    std::vector<std::string> groupnames() const;
    void setGroupnames(std::vector<std::string> names);
    // nullopt when nothing could be sent.
    std::optional<Results> results() const;
    void setResults(std::optional<Results> results);

    bool isDeterminate() const override { return true; }
    void run() override;

private:
    mutable std::mutex m_fieldsMutex;
    std::vector<std::string> m_groupnames; // guarded by m_fieldsMutex
    std::optional<Results> m_results;      // guarded by m_fieldsMutex
};
