// SPDX-License-Identifier: MIT
// A header load of 100,000 overview lines on a server's worker thread, seen
// through the door by an observer on the main thread.
#include "EngineTestSupport.h"

#include "FakeNNTPServer.h"
#include "NBNewsgroup.h"
#include "NBNewsgroupDatabase.h"
#include "NBNewsgroupHeaderLoadOperation.h"
#include "NBServer.h"
#include "NBServerNetwork.h"

#include <gtest/gtest.h>

namespace {

// Serves as the size of the fake group, the number of headers asked for and the exact final count
// expected.
constexpr int64_t kLines = 100000;

std::string overviewLine(int64_t n) {
    return std::to_string(n) + "\tpost " + std::to_string(n) +
           "\tPoster <p@example.test>\tMon, 5 Jan 2009 14:03:27 +0000\t<m" + std::to_string(n) +
           "@example.test>\t\t100\t3\t";
}

TEST(EngineHeaderLoad, AHundredThousandLinesArriveAsAFewBatchesWithTheExactFinalCount) {
    nbtest::TestFolder folder;
    platform::RunLoop loop; // real time: the batches are what the user would see
    platform::NotificationCenter center;
    NBEngine engine(coretest::testConfiguration(folder, loop, center));

    std::string body;
    for (int64_t n = 1; n <= kLines; ++n)
        body += overviewLine(n) + "\r\n";
    nntptest::FakeNNTPServer fake(nntptest::FakeNNTPServer::overview("alt.door", kLines, std::move(body)));

    NBServer* server = NBServer::server();
    server->setAddress("127.0.0.1");
    server->setPort(fake.port());
    ASSERT_TRUE(engine.setServers({server}));
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.door");
    group->setServer(server);
    {
        auto db = NBNewsgroupDatabase::database();
        ASSERT_TRUE(db);
        // The server is stored before the group that refers to it, and both before the load is
        // queued.
        ASSERT_TRUE(db->insertServer(server));
        db->insertNewsgroups({group});
    }

    std::vector<uint64_t> counts;
    int batches = 0;
    bool ended = false;
    int32_t finalStatus = 0;
    // Taken inside the observer and compared with the test's own thread later. As the observer
    // runs on the thread that runs the loop, these locals need no lock.
    std::thread::id observerThread;
    auto op = NBNewsgroupHeaderLoadOperation::headerLoadOperationForNewsgroup(
        group, platform::ISOLatin1StringEncoding);
    op->setNewLoadCount(kLines);
    auto token = engine.door().addObserver([&](const NBEngineEventBatch& batch) {
        ++batches;
        observerThread = std::this_thread::get_id();
        for (const auto& event : batch)
            if (auto* e = std::get_if<NBOperationEvent>(&event); e && e->operation == op) {
                // Events for other changes, such as a status, are skipped, so counts holds real
                // steps of the counter.
                if (e->changed & NBOperationEvent::kCurrentCount)
                    counts.push_back(e->currentCount);
                if (!e->endings.empty()) {
                    ended = true;
                    finalStatus = e->endings.back();
                }
            }
    });

    const double start = loop.now();
    engine.networkOf(server).queueOperation(op);
    ASSERT_TRUE(loop.runUntil([&] { return ended; }, 300));
    const double elapsed = loop.now() - start;

    EXPECT_EQ(observerThread, std::this_thread::get_id());
    EXPECT_EQ(finalStatus, static_cast<int32_t>(NBNetworkOperationStatus::Finished));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), static_cast<uint64_t>(kLines));
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    // One batch per interval at most (plus the first and the last), never one per line.
    EXPECT_LE(static_cast<double>(counts.size()), elapsed / NBEngineDoor::kBatchInterval + 3);
    EXPECT_LE(batches, static_cast<int>(elapsed / NBEngineDoor::kBatchInterval) + 5);
    RecordProperty("progressEvents", static_cast<int>(counts.size()));
    RecordProperty("seconds", std::to_string(elapsed));
    std::printf("%zu progress events in %d batches over %.2f s\n", counts.size(), batches, elapsed);
    // The worker may still be finishing after its ending was delivered; it has to be done before
    // the engine and the fake server are destroyed.
    EXPECT_TRUE(engine.networkOf(server).operationQueue()->waitForWorkers(30));
}

} // namespace
