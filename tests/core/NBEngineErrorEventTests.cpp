// SPDX-License-Identifier: MIT
// What the user hears through the door when a server turns readers away, or
// a download cannot even start: error events, the waiting operations' texts,
// and the retries of the queue on the loop's clock.
#include "EngineTestSupport.h"

#include "FakeNNTPServer.h"
#include "Log.h"
#include "NBDownloadFile.h"
#include "NBFileDownloadOperation.h"
#include "NBFilePart.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroupListLoadOperation.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "NNTPErr.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Status = NBNetworkOperationStatus;
using namespace std::chrono_literals;

// The text the fake server refuses with. The test looks for these same words in the error, the log
// and the waiting operations.
constexpr const char* kRefusal = "load at 10.38, try later";

// An engine on a manual clock, with its events and log lines collected. A test points it at a fake
// server on loopback, queues operations and pumps the loop. Workers and sockets run in real time,
// while the retry timer follows the manual clock and fires when the test moves it.
class EngineErrorEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the engine is made, so that lines from its start are caught too. The lock
        // lets other threads log while the test reads.
        platform::setLogSink([this](std::string_view line) {
            std::lock_guard lock(m_logMutex);
            m_log.emplace_back(line);
        });
        m_engine = std::make_unique<NBEngine>(coretest::testConfiguration(m_folder, m_loop, m_center));
        m_token = m_engine->door().addObserver([this](const NBEngineEventBatch& batch) {
            for (const auto& event : batch)
                m_events.push_back(event);
        });
    }

    void TearDown() override {
        // Workers have to be idle before the files, the observer and the engine they use are taken
        // down.
        for (NBServer* server : m_engine->servers())
            EXPECT_TRUE(m_engine->networkOf(server).operationQueue()->waitForWorkers(30));
        // Files and their operations hold each other.
        for (const auto& file : m_files)
            file->setOperation(nullptr);
        // The observer leaves before the engine that owns the door. The sink goes last, because
        // lines logged while the engine closes still need it, and it must not outlive the fixture
        // it points to.
        m_token.reset();
        m_engine.reset();
        platform::setLogSink(nullptr);
    }

    // Keeps the file in m_files so that TearDown can break its cycle with the operation. With 0
    // parts the file gets an empty part list and a total of 0 bytes.
    std::shared_ptr<NBDownloadFile> downloadFile(const std::string& name, int parts) {
        auto file = std::make_shared<NBDownloadFile>();
        coretest::setDownloadParts(*file, name, m_folder.file("downloads"), parts);
        m_files.push_back(file);
        return m_files.back();
    }

    NBServer* serverOn(uint16_t port) {
        NBServer* server = NBServer::server();
        server->setAddress("127.0.0.1");
        server->setPort(port);
        // EXPECT and not ASSERT, since a fatal gtest check cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(m_engine->setServers({server}));
        return server;
    }

    // With a condition that is true at once this makes exactly one pass: due work, then a flush.
    // The tests use it that way to collect whatever is still waiting before they count.
    bool pumpUntil(const std::function<bool()>& done) {
        return coretest::pumpDoorUntil(m_loop, *m_engine, done);
    }

    std::vector<platform::Error> errors() const {
        std::vector<platform::Error> out;
        for (const auto& event : m_events)
            if (auto* e = std::get_if<NBEngineErrorEvent>(&event))
                out.push_back(e->error);
        return out;
    }

    // The latest event of the operation, if any arrived.
    std::optional<NBOperationEvent> lastEventOf(const std::shared_ptr<NBNetworkOperation>& op) const {
        // m_events is not cleared in these tests, so the search covers the whole run and a later
        // match replaces an earlier one.
        std::optional<NBOperationEvent> last;
        for (const auto& event : m_events)
            if (auto* e = std::get_if<NBOperationEvent>(&event); e && e->operation == op)
                last = *e;
        return last;
    }

    std::vector<std::string> logLinesWith(const std::string& text) const {
        std::lock_guard lock(m_logMutex);
        std::vector<std::string> out;
        for (const auto& line : m_log)
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

    nbtest::TestFolder m_folder;
    // The engine keeps using the loop and the centre its configuration points to, so they are
    // declared before it and destroyed after it.
    platform::ManualClock m_clock{1000};
    platform::RunLoop m_loop{m_clock};
    platform::NotificationCenter m_center;
    std::unique_ptr<NBEngine> m_engine;
    platform::ObserverToken m_token;
    std::vector<NBEngineEvent> m_events;
    // Mutable so that the const logLinesWith() can lock it.
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;
    std::vector<std::shared_ptr<NBDownloadFile>> m_files;
};

TEST_F(EngineErrorEventTest, AServerTurningReadersAwayIsHeardOnceAndEveryWaitingLoadSaysWhy) {
    // Both flags are set by the test while the fake server's handler reads them, hence atomic.
    std::atomic<bool> refusing{true};
    std::atomic<bool> listReleased{false};
    nntptest::FakeNNTPServer fake([&](nntptest::FakeConnection& c) {
        if (refusing) {
            // In NNTP a 400 greeting means the service is unavailable for now, so the load stays
            // queued for a retry instead of failing.
            c.sendLine(std::string("400 ") + kRefusal);
            c.readLine();
            return;
        }
        nntptest::FakeNNTPServer::replying(
            [&](nntptest::FakeConnection& conn, const std::string& line) -> std::string {
                if (line == "MODE READER")
                    return "200 reader";
                if (line == "LIST") {
                    // Holds the one connection at LIST, so the downloads stay queued while the
                    // test looks at them. The check for stopping lets the fake server shut down
                    // even if the test ends before the release.
                    while (!listReleased && !fake.isStopping())
                        conn.pause(5ms);
                    return "215 list follows\r\nalt.refusal 2 1 y\r\n.";
                }
                return "430 no such article";
            })(c);
    });
    NBServer* server = serverOn(fake.port());
    // One connection for five loads: the downloads never reach the server themselves.
    NBServerNetwork& network = m_engine->networkOf(server);
    network.setConnectionLimit(1);

    auto list = NBNewsgroupListLoadOperation::loadNewsgroupListOperation();
    NBNetworkOperationQueue::OperationList downloads;
    for (int i = 1; i <= 4; ++i) {
        auto file = downloadFile("f" + std::to_string(i) + ".bin", 2);
        downloads.push_back(NBFileDownloadOperation::downloadOperationForFile(file));
    }
    NBNetworkOperationQueue::OperationList all = downloads;
    all.insert(all.begin(), list);
    // The list goes in first, so that it takes the connection and the four downloads wait behind
    // it.
    network.queueOperation(list);
    network.queueOperations(downloads, false);

    const std::string waiting = std::string("Waiting for the server: ") + kRefusal;
    // Judged from the delivered events, not from the operations, so it proves that the text
    // reached the observer. It also asks for the retry timer, without which moving the clock would
    // start nothing.
    auto allWaiting = [&] {
        for (const auto& op : all) {
            auto event = lastEventOf(op);
            if (!event || event->status != static_cast<int32_t>(Status::Queued) ||
                event->statusText != waiting)
                return false;
        }
        return network.operationQueue()->hasRetryTimer();
    };
    ASSERT_TRUE(pumpUntil([&] { return !errors().empty() && allWaiting(); }))
        << errors().size() << " errors, " << fake.connectionCount() << " connections";
    ASSERT_TRUE(network.operationQueue()->waitForWorkers(30));
    // One more pass after the workers are done, so that a late second error would be counted
    // below.
    pumpUntil([] { return true; });

    // One error for the user, naming the server and quoting it, and one line in the log.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].localizedDescription().find("127.0.0.1"), std::string::npos);
    EXPECT_NE(errors()[0].localizedRecoverySuggestion().find(kRefusal), std::string::npos);
    EXPECT_EQ(logLinesWith(kRefusal).size(), 1u);
    for (const auto& op : all) {
        EXPECT_EQ(op->operationStatus(), Status::Queued) << op->title();
        EXPECT_EQ(op->connectionFailure(), kRefusal) << op->title();
    }

    // The queue tries again every 20 s of the loop's clock, telling nobody again.
    for (int round = 1; round <= 2; ++round) {
        const int before = fake.connectionCount();
        // 19 s falls short of the 20 s retry, so no connection may be added. The next step brings
        // the total to 20.5 s, just past it.
        m_loop.runUntilTime(m_clock.now() + 19);
        pumpUntil([] { return true; });
        EXPECT_EQ(fake.connectionCount(), before) << round;
        m_loop.runUntilTime(m_clock.now() + 1.5);
        ASSERT_TRUE(pumpUntil([&] {
            // The next round may start once the failed attempt has set a new timer; otherwise its
            // 19 s would be measured from nothing.
            return fake.connectionCount() > before && network.operationQueue()->hasRetryTimer();
        })) << round;
        ASSERT_TRUE(network.operationQueue()->waitForWorkers(30));
        pumpUntil([] { return true; });
        EXPECT_EQ(errors().size(), 1u) << round;
        for (const auto& op : all)
            EXPECT_EQ(op->operationStatus(), Status::Queued) << op->title() << " " << round;
    }

    // Once the server takes readers again, those still waiting for a
    // connection no longer say they wait for the server, and all of them run.
    refusing = false;
    m_loop.runUntilTime(m_clock.now() + 20.5);
    // The list now has the connection and is held there, so the downloads cannot have started:
    // their texts are empty because the server accepted the connection, not because they ran.
    ASSERT_TRUE(fake.waitForLine("LIST", 30s));
    for (const auto& op : downloads) {
        EXPECT_EQ(op->operationStatus(), Status::Queued) << op->title();
        EXPECT_EQ(op->connectionFailure(), "") << op->title();
        EXPECT_EQ(op->statusText(), "") << op->title();
    }
    listReleased = true;
    // Errored counts as an end here, because the fake server answers 430 when the downloads ask
    // for articles. The list has to finish, which is checked apart.
    auto allEnded = [&] {
        for (const auto& op : all)
            if (op->operationStatus() != Status::Finished && op->operationStatus() != Status::Errored)
                return false;
        return true;
    };
    ASSERT_TRUE(pumpUntil(allEnded));
    EXPECT_EQ(list->operationStatus(), Status::Finished);
    for (const auto& op : all)
        EXPECT_EQ(op->connectionFailure(), "") << op->title();
}

TEST_F(EngineErrorEventTest, ADownloadWithoutPartsEndsErroredAndIsReportedOnce) {
    nntptest::FakeNNTPServer fake(nntptest::FakeNNTPServer::replying(
        [](nntptest::FakeConnection&, const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            return "430 no such article";
        }));
    NBServer* server = serverOn(fake.port());
    auto file = downloadFile("empty.bin", 0);
    auto op = NBFileDownloadOperation::downloadOperationForFile(file);
    m_engine->networkOf(server).queueOperation(op);

    // Waits for a delivered ending rather than the operation's own status, which a worker may set
    // before the observer hears of it.
    auto ended = [&] {
        auto event = lastEventOf(op);
        return event && !event->endings.empty();
    };
    ASSERT_TRUE(pumpUntil([&] { return ended() && !errors().empty(); }));
    ASSERT_TRUE(m_engine->networkOf(server).operationQueue()->waitForWorkers(30));
    pumpUntil([] { return true; });

    EXPECT_EQ(lastEventOf(op)->endings.back(), static_cast<int32_t>(Status::Errored));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].localizedDescription(), "The file has no parts to download");
    EXPECT_NE(errors()[0].localizedRecoverySuggestion().find("empty.bin"), std::string::npos);
    ASSERT_TRUE(file->error());
    // Nothing will ever be fetched for it: trying again by itself would only repeat the error.
    EXPECT_FALSE(NNTPErrIsRetryable(op->socketError())) << op->socketError();
    // The log says it once, not once per step.
    std::vector<std::string> lines = logLinesWith("parts");
    EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // rfind with position 0 can match just at the start of the text, so a result other than 0
    // means the command does not begin with that word. No article may have been asked for.
    for (const auto& command : fake.receivedCommands())
        EXPECT_TRUE(command.rfind("ARTICLE", 0) != 0 && command.rfind("BODY", 0) != 0) << command;
}

} // namespace
