// SPDX-License-Identifier: MIT
// Loads a server's whole newsgroup list (LIST) into the server object and the
// application database, storing in batches at most every 0.3 seconds.
//
// Threads: made on any thread, run once on the queue's worker thread; the
// database connection exists only during run(). currentCount counts the
// groups received. A list cut short keeps the groups received but leaves the
// server's group count as it was and ends Errored; a complete one Finished.
// Names that are not valid newsgroup names are skipped and logged.
#pragma once
#include "NBNetworkOperation.h"
#include "NBNewsgroupListObserver.h"
#include <memory>
#include <string>
#include <vector>

class NBNewsgroup;
class NBNewsgroupDatabase;
class NBServer;

class NBNewsgroupListLoadOperation : public NBNetworkOperation, public NBNewsgroupListObserver {
public:
    static std::shared_ptr<NBNewsgroupListLoadOperation> loadNewsgroupListOperation();
    NBNewsgroupListLoadOperation();
    ~NBNewsgroupListLoadOperation() override;

    bool isDeterminate() const override { return false; }
    void run() override;
    // One LIST line: "name last first flag".
    void addNewsgroup(const std::string& line) override;
    // Stores the groups gathered since the last store.
    void insertNewNewsgroups();

    // Lines skipped because their name is not a valid newsgroup name.
    uint64_t skippedCount() const { return m_skippedCount; }

private:
    NBServer* targetServer() const;

    std::unique_ptr<NBNewsgroupDatabase> m_database;
    double m_lastStatusUpdate = 0;
    std::vector<std::shared_ptr<NBNewsgroup>> m_newNewsgroups;
    NBServer* m_server = nullptr;
    uint64_t m_skippedCount = 0;
};
