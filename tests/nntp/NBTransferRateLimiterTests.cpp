// SPDX-License-Identifier: MIT
// The server's download rate limit shared by its connections: simulated
// connections reading lines of mixed sizes, with idle gaps between
// articles, on simulated time, keep the total within 10 % over every 5 s
// window; a new rate applies at once. Then four real connections of a
// queue reading from a loopback server keep to the limit together, and a
// raised limit is felt at once.
#include "FakeNNTPServer.h"
#include "ManualClock.h"
#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBTransferRateLimiter.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "NotificationCenter.h"
#include "RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace nntptest;
using namespace std::chrono_literals;

namespace {

struct Passed {
    double time;
    int64_t bytes;
};

// Bytes whose pass ended in [from, from + length).
int64_t bytesIn(const std::vector<Passed>& passed, double from, double length) {
    int64_t total = 0;
    for (const Passed& p : passed)
        if (p.time >= from && p.time < from + length)
            total += p.bytes;
    return total;
}

TEST(NBTransferRateLimiterTest, ConnectionsTogetherKeepTheRateInEveryFiveSecondsAndAChangeActsAtOnce) {
    struct Case {
        int connections;
        int64_t largestLine;
        double articleSeconds; // reading time between idle gaps
        double gapSeconds;
    };
    for (const Case c :
         {Case{1, 128, 3, 0}, Case{4, 8192, 1.5, 2}, Case{8, 16384, 0.5, 3}, Case{20, 1024, 4, 0.2}}) {
        SCOPED_TRACE(c.connections);
        double clock = 0;
        double slept = 0;
        NBTransferRateLimiter limiter(
            NBTransferRateLimiter::Timing{[&] { return clock; }, [&](double seconds) { slept = seconds; }});
        std::mt19937 random(7);
        std::uniform_int_distribution<int64_t> lineSize(1, c.largestLine);
        struct Connection {
            double readyAt = 0;
            double articleEnds = 0;
        };
        std::vector<Connection> connections(static_cast<size_t>(c.connections));
        std::vector<Passed> passed;
        const double kChange = 30, kEnd = 60;
        limiter.setRate(100000);
        bool changed = false;
        while (true) {
            auto next = std::min_element(
                connections.begin(), connections.end(),
                [](const Connection& a, const Connection& b) { return a.readyAt < b.readyAt; });
            if (next->readyAt >= kEnd)
                break;
            clock = next->readyAt;
            if (!changed && clock >= kChange) {
                clock = kChange;
                limiter.setRate(300000);
                changed = true;
                continue;
            }
            if (clock >= next->articleEnds && next->articleEnds > 0) {
                // Between articles the connection waits for the next one.
                next->readyAt = clock + c.gapSeconds;
                next->articleEnds = 0;
                continue;
            }
            if (next->articleEnds == 0)
                next->articleEnds = clock + c.articleSeconds;
            slept = 0;
            const int64_t bytes = lineSize(random);
            limiter.pass(bytes);
            passed.push_back(Passed{clock + slept, bytes});
            // The network hands over a line in no time at all.
            next->readyAt = clock + slept;
        }
        for (double from = 0; from + 5 <= kEnd; from += 0.25) {
            const double rate = from + 5 <= kChange ? 100000 : from >= kChange ? 300000 : 0;
            if (rate == 0)
                continue;
            const int64_t bytes = bytesIn(passed, from, 5);
            EXPECT_LE(bytes, rate * 5 * 1.1) << "window from " << from;
            if (c.gapSeconds == 0) {
                EXPECT_GE(bytes, rate * 5 * 0.9) << "window from " << from;
            }
        }
        // With readers always waiting, the new rate holds from the change on.
        if (c.gapSeconds == 0) {
            EXPECT_GT(bytesIn(passed, kChange, 1), 300000 * 0.8);
        }
    }
}

TEST(NBTransferRateLimiterTest, WithoutARateNothingWaitsAndARaisedRateLetsAWaitingReaderGo) {
    NBTransferRateLimiter limiter;
    auto start = std::chrono::steady_clock::now();
    limiter.pass(100000000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

    limiter.setRate(1000);
    limiter.pass(250); // within the quarter second of credit
    std::atomic<bool> done{false};
    std::thread reader([&] {
        limiter.pass(60000); // a minute at the old rate
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    limiter.setRate(10000000);
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// --- The queue's connections on loopback ---

class ReadingOperation : public NBNetworkOperation {
public:
    ReadingOperation(std::mutex& mutex, std::vector<Passed>& passed,
                     std::chrono::steady_clock::time_point start)
        : NBNetworkOperation("read", 0), m_mutex(mutex), m_passed(passed), m_start(start) {}
    void run() override {
        NNTPSocket& socket = *this->socket();
        if (socket.writeLine("ARTICLE 1") != NNTPErrNone) {
            setStatus(NBNetworkOperationStatus::Errored);
            return;
        }
        char* line = nullptr;
        int32_t length = 0;
        while (status() != static_cast<int32_t>(NBNetworkOperationStatus::Cancelling) &&
               socket.readLine(line, length, false) == NNTPErrNone) {
            const double at =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            std::lock_guard lock(m_mutex);
            m_passed.push_back(Passed{at, length + 2});
        }
        setStatus(NBNetworkOperationStatus::Cancelled);
    }
    bool isDeterminate() const override { return false; }

private:
    std::mutex& m_mutex;
    std::vector<Passed>& m_passed;
    std::chrono::steady_clock::time_point m_start;
};

TEST(NBTransferRateLimiterTest, AQueuesConnectionsReadingFromLoopbackKeepTheLimitTogether) {
    const std::string line(998, 'y');
    FakeNNTPServer server(
        FakeNNTPServer::replying([&](FakeConnection& c, const std::string& command) -> std::string {
            if (command == "MODE READER")
                return "200 reader";
            if (command.rfind("ARTICLE", 0) != 0)
                return "500 what";
            c.sendLine("220 1 <a@b> article");
            for (int i = 0; i < 200000 && c.sendLine(line); ++i) {
            }
            return "";
        }));
    platform::ManualClock clock{1000};
    platform::RunLoop loop{clock};
    platform::NotificationCenter center;
    NBServer* nbServer = makeTestServer("127.0.0.1", server.port());
    auto queue = NBNetworkOperationQueue::create();
    queue->setServer(nbServer);
    queue->setRunLoop(loop);
    queue->setNotificationCenter(center);
    queue->setConnectionLimit(4);
    queue->setTransferRateLimit(150000);

    std::mutex mutex;
    std::vector<Passed> passed;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        queue->addOperation(std::make_shared<ReadingOperation>(mutex, passed, start));
    std::this_thread::sleep_for(5s);
    queue->setTransferRateLimit(600000);
    const double changedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(2s);
    std::vector<Passed> seen;
    {
        std::lock_guard lock(mutex);
        seen = passed;
    }
    // All four read, and together no more than the limit (a quarter second
    // of credit and the lines waiting in the sockets' buffers aside).
    const int64_t before = bytesIn(seen, 0, changedAt);
    EXPECT_LE(before, 150000 * changedAt * 1.1);
    EXPECT_GE(before, 150000 * changedAt * 0.6);
    // The raised limit is felt at once.
    EXPECT_GE(bytesIn(seen, changedAt, 2), 600000 * 2 * 0.6);

    queue->setPaused(true);
    queue->closeAllSockets();
    EXPECT_TRUE(queue->waitForWorkers(10));
    queue->setServer(nullptr);
}

} // namespace
