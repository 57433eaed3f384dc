// SPDX-License-Identifier: MIT
#include "Error.h"
#include "FakeNNTPServer.h"
#include "ManualClock.h"
#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBTranscript.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "NNTPTestSupport.h"
#include "RefusingPort.h"
#include "NBPrefKeys.h"
#include "NotificationCenter.h"
#include "UserDefaults.h"
#include "RunLoop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace nntptest;
using namespace std::chrono_literals;
using Status = NBNetworkOperationStatus;

namespace {

// Polls in real time, independent of the manual clock, since workers and servers run on real
// threads. The condition is tested once more after the last sleep before giving up, so one that
// turns true just at the deadline still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// An operation whose work is a function given by the test. The body has to set the final status
// itself; if it returns without doing so, as when it yields or is asked to pause, the queue
// decides what becomes of the operation. Without a body it finishes at once.
class TestOperation : public NBNetworkOperation {
public:
    using Body = std::function<void(TestOperation&)>;
    TestOperation(uint64_t priority, Body body, std::string title = "op")
        : NBNetworkOperation(std::move(title), priority), m_body(std::move(body)) {}
    void run() override {
        // Counted before the body runs, so a run that yields or pauses is included. The counter is
        // atomic because a worker adds to it while the test reads it.
        ++runs;
        if (m_body)
            m_body(*this);
        else
            setStatus(NBNetworkOperationStatus::Finished);
    }
    bool isDeterminate() const override { return false; }
    std::atomic<int> runs{0};

private:
    Body m_body;
};

std::shared_ptr<TestOperation> makeOp(uint64_t priority, TestOperation::Body body = {},
                                      std::string title = "op") {
    return std::make_shared<TestOperation>(priority, std::move(body), std::move(title));
}

// Accepts the handshake and answers anything else with 500, which is enough for operations whose
// bodies never talk to the server.
FakeNNTPServer::Handler okServer() {
    return FakeNNTPServer::replying([](FakeConnection&, const std::string& line) -> std::string {
        if (line == "MODE READER")
            return "200 reader";
        return "500 what";
    });
}

// A queue on a manual clock and its own run loop and notification centre.
struct QueueFixture {
    // Time stands still at 1000 until a test moves it through the run loop, so the retry and idle
    // timers fire only when a test says so. Socket time-outs and the waits in these tests go by
    // real time.
    platform::ManualClock clock{1000};
    platform::RunLoop loop{clock};
    platform::NotificationCenter center;
    NBServer* server = nullptr;
    // Declared after the loop and the centre it is given references to, so it is destroyed before
    // them.
    std::shared_ptr<NBNetworkOperationQueue> queue = NBNetworkOperationQueue::create();
    std::mutex errorsMutex;
    std::vector<platform::Error> errors;

    // Tests that never connect pass port 1: they keep the queue paused or use sockets that stay
    // unconnected.
    explicit QueueFixture(int port) {
        server = makeTestServer("127.0.0.1", port);
        queue->setServer(server);
        queue->setRunLoop(loop);
        queue->setNotificationCenter(center);
        // May be called on a worker thread, hence the lock. Tests that read the errors directly do
        // so after waitForWorkers(), when no worker is left to add one.
        queue->setErrorHandler([this](const platform::Error& e) {
            std::lock_guard lock(errorsMutex);
            errors.push_back(e);
        });
    }
    ~QueueFixture() {
        // The pause keeps new workers from starting, but one already at work may still take a
        // queued operation, so the queue is emptied before the running operations are cancelled.
        // The workers must be gone before the members go, because the error handler captures this
        // fixture.
        queue->setPaused(true);
        queue->cancelOperations(queue->queuedOperations());
        queue->cancelOperations(queue->runningOperations());
        EXPECT_TRUE(queue->waitForWorkers(10));
        queue->closeAllSockets();
        queue->setServer(nullptr);
    }
    size_t errorCount() {
        std::lock_guard lock(errorsMutex);
        return errors.size();
    }
};

// A server that answers ARTICLE with an endless article, a line every 5 ms.
FakeNNTPServer::Handler tricklingArticle() {
    return FakeNNTPServer::replying([](FakeConnection& c, const std::string& line) -> std::string {
        if (line == "MODE READER")
            return "200 reader";
        if (line.rfind("ARTICLE", 0) != 0)
            return "500 what";
        c.sendLine("220 1 <a@b> article");
        // Lasts about ten seconds if nobody interrupts it, 2000 lines at 5 ms each, which is
        // longer than the tests wait. It stops early once the client has closed the connection and
        // sendLine() fails.
        for (int i = 0; i < 2000 && c.sendLine("line " + std::to_string(i)); ++i)
            c.pause(5ms);
        return "";
    });
}

} // namespace

// Checks pause and resume on operations that belong to no queue, so only the status rules
// themselves are at work.
TEST(NBNetworkOperationTest, StatusTransitions) {
    struct Case {
        Status from;
        Status afterPause;
        Status afterResume;
    };
    // A running operation only becomes Pausing, since its body has to notice the request first. An
    // error survives a pause but is cleared by a resume, which queues the operation again.
    const Case cases[] = {
        {Status::Queued, Status::Paused, Status::Queued},
        {Status::Running, Status::Pausing, Status::Running},
        {Status::Errored, Status::Errored, Status::Queued},
        {Status::Finished, Status::Paused, Status::Queued},
    };
    for (const auto& c : cases) {
        auto op = makeOp(0);
        op->setStatus(c.from);
        op->pause();
        EXPECT_EQ(op->operationStatus(), c.afterPause) << static_cast<int>(c.from);
        // Starts from the status the pause left behind, not from the first column: Finished
        // becomes Paused and then Queued, whereas the resume further down, straight from Finished,
        // changes nothing.
        op->resume();
        EXPECT_EQ(op->operationStatus(), c.afterResume) << static_cast<int>(c.from);
    }
    auto op = makeOp(0);
    // Resuming an operation that has not yet obeyed a cancel withdraws the request and sets it
    // back to Running.
    op->setStatus(Status::Cancelling);
    op->resume();
    EXPECT_EQ(op->operationStatus(), Status::Running);
    op->setStatus(Status::Finished);
    op->resume();
    EXPECT_EQ(op->operationStatus(), Status::Finished);
    EXPECT_EQ(NBNetworkOperation::localizedNameForStatus(42), "");
    EXPECT_FALSE(NBNetworkOperation::localizedNameForStatus(1).empty());
}

// The paused queue starts nothing, so the order can be read at leisure. Greater priorities come
// first, and the flag decides whether a newcomer goes before or behind those of its own priority.
TEST(NBNetworkOperationQueueTest, InsertionOrderByPriority) {
    QueueFixture f(1);
    f.queue->setPaused(true);
    auto a = makeOp(3, {}, "a"), b = makeOp(3, {}, "b"), c = makeOp(2, {}, "c"), d = makeOp(0, {}, "d");
    for (auto& op : {a, b, c, d})
        f.queue->addOperation(op);
    auto twoBehind = makeOp(2, {}, "2 behind");
    auto twoFront = makeOp(2, {}, "2 front");
    auto threeBehind = makeOp(3, {}, "3 behind");
    f.queue->addOperation(twoBehind, false);
    f.queue->addOperation(twoFront, true);
    f.queue->addOperation(threeBehind, false);
    std::vector<std::string> titles;
    for (const auto& op : f.queue->queuedOperations()) {
        titles.push_back(op->title());
        EXPECT_EQ(op->operationStatus(), Status::Queued);
        EXPECT_EQ(op->queue(), f.queue);
    }
    // Behind priority 2 means after c but still ahead of d, front means just before c, and behind
    // priority 3 means after b, ahead of all the twos.
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "3 behind", "2 front", "c", "2 behind", "d"}));
    EXPECT_EQ(f.queue->connectionCount(), 0);

    // Reordering keeps the smallest position; moving to the head of a priority renumbers.
    f.queue->orderOperations({d, twoBehind});
    f.queue->moveOperationsToHeadOfPriorityList({c}, 3);
    titles.clear();
    for (const auto& op : f.queue->queuedOperations())
        titles.push_back(op->title());
    // In the earlier list "2 behind" stood at index 5 and d at 6. Ordering them as d, "2 behind"
    // reuses those two places and leaves the rest alone, even though d has the lower priority.
    // Then c moves to the head of priority 3, in front of a.
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "a", "b", "3 behind", "2 front", "d", "2 behind"}));
    // Moving into another priority's list changes the operation's own priority as well.
    EXPECT_EQ(c->priority(), 3u);
}

// Five operations compete for two connections, and each records how many were running at the same
// moment.
TEST(NBNetworkOperationQueueTest, LimitOfTwoNeverRunsThree) {
    FakeNNTPServer server(okServer());
    QueueFixture f(server.port());
    f.queue->setConnectionLimit(2);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::shared_ptr<TestOperation>> ops;
    for (int i = 0; i < 5; ++i) {
        ops.push_back(makeOp(0, [&](TestOperation& op) {
            int now = ++running;
            int seen = most.load();
            // Raises the maximum without a lock. If another thread changed it in between, the
            // exchange fails and reloads the value seen, and the loop ends once that is no smaller
            // than this thread's count.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Holding the connection for a while makes the runs overlap, so that a third worker
            // would show up in the count.
            std::this_thread::sleep_for(30ms);
            --running;
            op.setStatus(Status::Finished);
        }));
    }
    std::atomic<int> willRun{0}, didFinish{0};
    auto t1 = f.center.addObserver(NBNetworkOperationWillRunNotification, nullptr,
                                   [&](const platform::Notification&) { ++willRun; });
    auto t2 = f.center.addObserver(NBNetworkOperationDidFinishNotification, nullptr,
                                   [&](const platform::Notification&) { ++didFinish; });
    f.queue->addOperations({ops.begin(), ops.end()}, false);
    EXPECT_LE(f.queue->connectionCount(), 2);
    ASSERT_TRUE(waitUntil([&] {
        for (auto& op : ops)
            if (op->operationStatus() != Status::Finished)
                return false;
        return true;
    }));
    // The body sets Finished while its worker still has to hand back the socket, detach the
    // operation and post the notification, so the checks below wait for the workers to end.
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    // Exactly two, so the limit was both kept and used to the full.
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(server.connectionCount(), 2); // each worker kept its connection
    EXPECT_EQ(willRun.load(), 5);
    EXPECT_EQ(didFinish.load(), 5);
    EXPECT_EQ(f.queue->freeSocketCount(), 2u);
    EXPECT_EQ(f.queue->runningSocketCount(), 0u);
    for (auto& op : ops) {
        EXPECT_EQ(op->queue(), nullptr);
        EXPECT_EQ(op->socket(), nullptr);
    }
}

// Two downloads occupy both connections and a third waits when an operation of greater priority
// arrives. One of the two must make room for it, and the other must carry on undisturbed.
TEST(NBNetworkOperationQueueTest, HigherPriorityMakesExactlyOneYield) {
    FakeNNTPServer server(okServer());
    QueueFixture f(server.port());
    f.queue->setConnectionLimit(2);
    std::atomic<bool> headerDone{false};
    std::atomic<int> yields{0};
    // Works until the header operation is done, asking every 2 ms whether to yield. When told to,
    // it returns with its status untouched, which leaves it to the queue to put it back. The
    // five-second bound keeps a failing test from hanging.
    auto download = [&](TestOperation& op) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!headerDone.load() && std::chrono::steady_clock::now() < end) {
            if (op.shouldYield()) {
                ++yields;
                return;
            }
            std::this_thread::sleep_for(2ms);
        }
        op.setStatus(Status::Finished);
    };
    auto d1 = makeOp(0, download, "d1"), d2 = makeOp(0, download, "d2"), d3 = makeOp(0, download, "d3");
    f.queue->addOperations({d1, d2, d3}, false);
    ASSERT_TRUE(waitUntil([&] {
        return d1->operationStatus() == Status::Running && d2->operationStatus() == Status::Running;
    }));
    auto header = makeOp(
        3,
        [&](TestOperation& op) {
            std::this_thread::sleep_for(50ms); // long enough for the other download to ask too
            headerDone = true;
            op.setStatus(Status::Finished);
        },
        "header");
    f.queue->addOperation(header);
    ASSERT_TRUE(waitUntil([&] { return header->operationStatus() == Status::Finished; }));
    ASSERT_TRUE(waitUntil([&] {
        return d1->operationStatus() == Status::Finished && d2->operationStatus() == Status::Finished &&
               d3->operationStatus() == Status::Finished;
    }));
    EXPECT_EQ(yields.load(), 1);
    EXPECT_TRUE(header->hasYield());
    // Three downloads ran once each, and the one that yielded ran a second time.
    EXPECT_EQ(d1->runs + d2->runs + d3->runs, 4); // the yielded one ran again, from where it stopped
}

// Puts the yield question to the queue directly. The operation called low is only passed as an
// argument and never added, so the answers depend on nothing but the waiting operations.
TEST(NBNetworkOperationQueueTest, YieldedOperationGoesBackInFront) {
    QueueFixture f(1);
    f.queue->setPaused(true);
    auto a = makeOp(0, {}, "a"), b = makeOp(0, {}, "b");
    f.queue->addOperations({a, b}, false);
    auto runningLow = makeOp(0, {}, "low");
    EXPECT_FALSE(f.queue->operationShouldYield(runningLow)); // nothing of greater priority waits
    auto high1 = makeOp(2, {}, "high1");
    f.queue->addOperation(high1);
    // Asking has an effect: a true answer uses up the claim of high1, so the same question on the
    // next line is answered with false and a second worker would not give way for it too.
    EXPECT_TRUE(f.queue->operationShouldYield(runningLow));
    EXPECT_FALSE(f.queue->operationShouldYield(runningLow)); // each waiting one takes over once
    auto sameLevel = makeOp(2, {}, "same");
    EXPECT_FALSE(f.queue->operationShouldYield(sameLevel));
    runningLow->setMustNotYield(true);
    auto high2 = makeOp(3, {}, "high2");
    f.queue->addOperation(high2);
    EXPECT_FALSE(runningLow->shouldYield());
}

// A refused connection is final for the operation: it ends in the error without its body having
// run, leaves the queue, and starts no retry timer.
TEST(NBNetworkOperationQueueTest, RefusedConnectionErrorsOnceAndNamesTheServer) {
    const nbtest::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    QueueFixture f(refusing.port());
    auto op = makeOp(0);
    f.queue->addOperation(op);
    ASSERT_TRUE(waitUntil([&] { return op->operationStatus() == Status::Errored; }));
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    EXPECT_EQ(op->socketError(), NNTPErrConnectionRefused);
    EXPECT_EQ(op->statusText(), NNTPErrSummary(NNTPErrConnectionRefused).value());
    EXPECT_EQ(op->runs.load(), 0);
    EXPECT_EQ(op->queue(), nullptr);
    EXPECT_FALSE(f.queue->hasRetryTimer());
    // Stops the test here if there is no error, since the next lines read the first element.
    ASSERT_EQ(f.errorCount(), 1u);
    EXPECT_NE(f.errors[0].localizedDescription().find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(f.errors[0].nntpErr(), NNTPErrConnectionRefused);
}

// Both cases must leave the operation queued with the retry timer set. They differ in what the
// user hears: a refusal with a reason is reported, a time-out is retried silently.
TEST(NBNetworkOperationQueueTest, RetryableFailureRequeuesUntilTheTimerFires) {
    // The first connection fails in a way that may clear (a 400 greeting, or
    // no greeting within the socket time-out); later ones work.
    struct Case {
        std::string name;
        bool silent;
        NNTPErr expected;
    };
    const Case cases[] = {{"greeting 400", false, NNTPErrReadFailed},
                          {"read time-out", true, NNTPErrReadTimedOut}};
    // Sockets time out after a second.
    ScopedStandardDefaults standard;
    ASSERT_TRUE(standard.isReady());
    // This time-out runs in real time, so the silent case costs about a second, while the wait for
    // the retry is skipped by moving the manual clock.
    standard.defaults().setDouble(1, platform::NBPrefKeySocketTimeoutSeconds);
    for (const auto& c : cases) {
        FakeNNTPServer server([&](FakeConnection& conn) {
            // Only the first connection misbehaves. Reading a line keeps it open until the client
            // sends something or hangs up, so in the silent case the client waits in vain for a
            // greeting.
            if (conn.index() == 0) {
                if (!c.silent)
                    conn.sendLine("400 load at 10.38, try later");
                conn.readLine();
                return;
            }
            okServer()(conn);
        });
        QueueFixture f(server.port());
        auto op = makeOp(0);
        f.queue->addOperation(op);
        ASSERT_TRUE(waitUntil([&] { return f.queue->hasRetryTimer(); })) << c.name;
        ASSERT_TRUE(f.queue->waitForWorkers(5));
        EXPECT_EQ(op->operationStatus(), Status::Queued) << c.name;
        EXPECT_EQ(op->queue(), f.queue);
        EXPECT_EQ(f.queue->queuedOperations().size(), 1u);
        EXPECT_EQ(op->runs.load(), 0);
        if (c.silent) {
            EXPECT_EQ(f.errorCount(), 0u);
            EXPECT_EQ(op->connectionFailure(), "");
        } else {
            // The refusal reaches the user once, naming the server and quoting it,
            // and the waiting operation says what it waits for.
            ASSERT_EQ(f.errorCount(), 1u);
            EXPECT_EQ(f.errors[0].nntpErr(), NNTPErrReadFailed);
            EXPECT_NE(f.errors[0].localizedDescription().find("127.0.0.1"), std::string::npos);
            EXPECT_NE(f.errors[0].localizedRecoverySuggestion().find("load at 10.38, try later"),
                      std::string::npos);
            EXPECT_EQ(op->connectionFailure(), "load at 10.38, try later");
            EXPECT_EQ(op->statusText(), "Waiting for the server: load at 10.38, try later");
        }
        // Checks the retry delay of twenty seconds from both sides: nothing may run after 19, and
        // the next step, to 20.5, must start it. The short real sleep gives a worker started too
        // early the time to show itself.
        f.loop.runUntilTime(f.clock.now() + 19);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(op->runs.load(), 0) << c.name;
        f.loop.runUntilTime(f.clock.now() + 1.5);
        ASSERT_TRUE(waitUntil([&] { return op->operationStatus() == Status::Finished; })) << c.name;
        // One connection failed and one worked; a retry before its time would have added another.
        EXPECT_EQ(server.connectionCount(), 2);
        EXPECT_EQ(op->connectionFailure(), "");
    }
}

// A file download is retried by its owner on the owner's schedule: a
// connection that fails in a way that may clear, other than a server turning
// the reader away, ends it in that error at once instead of keeping it here.
TEST(NBNetworkOperationQueueTest, AnOperationRetriedOnItsOwnScheduleEndsInTheConnectionsError) {
    // Claims both the retrying and the reporting for itself. The queue must therefore neither keep
    // the operation for its timer nor pass the error to the handler.
    struct OwnSchedule : TestOperation {
        OwnSchedule() : TestOperation(0, {}) {}
        bool retriesOnOwnSchedule() const override { return true; }
        bool reportsOwnConnectionErrors() const override { return true; }
    };
    // Sockets time out after a second.
    ScopedStandardDefaults standard;
    ASSERT_TRUE(standard.isReady());
    standard.defaults().setDouble(1, platform::NBPrefKeySocketTimeoutSeconds);
    {
        // No greeting within the socket's time-out.
        FakeNNTPServer server([](FakeConnection& conn) { conn.readLine(); });
        QueueFixture f(server.port());
        auto op = std::make_shared<OwnSchedule>();
        f.queue->addOperation(op);
        EXPECT_TRUE(waitUntil([&] { return op->operationStatus() == Status::Errored; }, 30s));
        EXPECT_TRUE(f.queue->waitForWorkers(5));
        EXPECT_EQ(op->socketError(), NNTPErrReadTimedOut);
        EXPECT_EQ(op->runs.load(), 0);
        EXPECT_EQ(op->queue(), nullptr);
        // In the previous test the same time-out left the operation queued with a retry timer;
        // here both must be absent.
        EXPECT_TRUE(f.queue->queuedOperations().empty());
        EXPECT_FALSE(f.queue->hasRetryTimer());
        EXPECT_EQ(f.errorCount(), 0u);
    }
}

// Goes through three retry rounds against a server that never relents. Both operations stay queued
// with its message, and the error count stays at the one from the first refusal.
TEST(NBNetworkOperationQueueTest, AServerThatKeepsRefusingIsReportedOnceAndTriedEveryTwentySeconds) {
    // Every connection is turned away, as by a loaded server.
    FakeNNTPServer server([](FakeConnection& conn) {
        conn.sendLine("400 load at 10.38, try later");
        conn.readLine();
    });
    QueueFixture f(server.port());
    auto first = makeOp(0, {}, "list");
    auto second = makeOp(0, {}, "download");
    f.queue->addOperation(first);
    f.queue->addOperation(second);
    ASSERT_TRUE(waitUntil([&] { return f.queue->hasRetryTimer() && server.connectionCount() >= 2; }));
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    for (int round = 1; round <= 3; ++round) {
        EXPECT_EQ(first->operationStatus(), Status::Queued) << round;
        EXPECT_EQ(second->operationStatus(), Status::Queued) << round;
        EXPECT_EQ(second->connectionFailure(), "load at 10.38, try later") << round;
        EXPECT_EQ(f.errorCount(), 1u) << round;
        // Taken before the clock moves, so the wait below ends only after a new attempt. Asking
        // for the retry timer as well makes sure that attempt has failed and set the timer again
        // before the next round.
        const int before = server.connectionCount();
        f.loop.runUntilTime(f.clock.now() + 20.5);
        ASSERT_TRUE(waitUntil([&] { return server.connectionCount() > before && f.queue->hasRetryTimer(); }))
            << round;
        ASSERT_TRUE(f.queue->waitForWorkers(5));
    }
    EXPECT_EQ(first->runs.load() + second->runs.load(), 0);
}

// One refusal speaks for the whole queue: operations that have not been tried take over its
// message and wait as well, and one working connection clears the message from all of them.
TEST(NBNetworkOperationQueueTest, OperationsNotYetTriedWaitForTheRefusingServerTooUntilAConnectionWorks) {
    std::atomic<bool> refusing{true};
    FakeNNTPServer server([&](FakeConnection& conn) {
        if (refusing) {
            conn.sendLine("400 load at 10.38, try later");
            conn.readLine();
            return;
        }
        okServer()(conn);
    });
    QueueFixture f(server.port());
    // With a single connection, second and third cannot have been refused themselves, so their
    // message must come from the attempt made for the first.
    f.queue->setConnectionLimit(1);
    std::atomic<bool> released{false};
    // The first holds the one connection until released.
    auto first = makeOp(0, [&](TestOperation& op) {
        while (!released)
            std::this_thread::sleep_for(2ms);
        op.setStatus(Status::Finished);
    });
    auto second = makeOp(0), third = makeOp(0);
    f.queue->addOperations({first, second, third}, false);
    ASSERT_TRUE(waitUntil([&] { return f.queue->hasRetryTimer(); }, 30s));
    ASSERT_TRUE(f.queue->waitForWorkers(30));
    // Three operations were waiting, yet the server was tried once.
    EXPECT_EQ(server.connectionCount(), 1);
    for (const auto& op : {first, second, third}) {
        EXPECT_EQ(op->operationStatus(), Status::Queued);
        EXPECT_EQ(op->connectionFailure(), "load at 10.38, try later");
        EXPECT_EQ(op->statusText(), "Waiting for the server: load at 10.38, try later");
    }

    // The server has to accept before the clock moves, because the retry timer fires while the
    // loop advances.
    refusing = false;
    f.loop.runUntilTime(f.clock.now() + 20.5);
    ASSERT_TRUE(waitUntil([&] { return first->runs.load() == 1; }, 30s));
    for (const auto& op : {first, second, third})
        EXPECT_EQ(op->connectionFailure(), "");
    // These two are still waiting for the connection the first one holds, so the empty status text
    // comes from its success and not from a run of their own.
    for (const auto& op : {second, third}) {
        EXPECT_EQ(op->operationStatus(), Status::Queued);
        EXPECT_EQ(op->statusText(), "");
    }
    released = true;
    ASSERT_TRUE(waitUntil([&] { return third->operationStatus() == Status::Finished; }, 30s));
}

// Covers lookup by type, moving operations within the queue, and starting one by hand while the
// queue is paused.
TEST(NBNetworkOperationQueueTest, StartOrderingAndQueries) {
    FakeNNTPServer server(okServer());
    QueueFixture f(server.port());
    f.queue->setPaused(true);
    auto a = makeOp(1, {}, "a"), b = makeOp(1, {}, "b"), c = makeOp(0, {}, "c");
    f.queue->addOperations({a, b, c}, false);
    EXPECT_EQ(f.queue->operationsOfType<TestOperation>().size(), 3u);
    // The same three are found again, so the lookup also matches a base type and not just the
    // exact class.
    EXPECT_TRUE(f.queue->operationsOfType<NBTransferOperation>().size() == 3u);
    // Moves b past a, which has the same priority; c, with priority 0, stays behind both.
    f.queue->moveOperationForward(b);
    EXPECT_EQ(f.queue->queuedOperations().front(), b);
    c->setPriority(5); // a queued operation moves to its new place
    EXPECT_EQ(f.queue->queuedOperations().front(), c);
    // Started by hand, regardless of the pause; its worker then passes the
    // paused operations over.
    b->pause();
    c->pause();
    // The worker started for this operation looks for more work when it is done, pause or not,
    // which is why b and c were paused one by one.
    f.queue->startOperation(a);
    ASSERT_TRUE(waitUntil([&] { return a->operationStatus() == Status::Finished; }));
    EXPECT_EQ(b->runs.load(), 0);
    EXPECT_EQ(c->runs.load(), 0);
}

// After its operation the connection is pooled and the idle timer runs. At 55 seconds it must
// still be there; ten seconds later it must be closed with a proper QUIT and the timer gone.
TEST(NBNetworkOperationQueueTest, IdleSocketsCloseAfterTheirTimeOut) {
    FakeNNTPServer server(okServer());
    QueueFixture f(server.port());
    auto op = makeOp(0);
    f.queue->addOperation(op);
    ASSERT_TRUE(waitUntil([&] { return op->operationStatus() == Status::Finished; }));
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    ASSERT_EQ(f.queue->freeSocketCount(), 1u);
    EXPECT_TRUE(f.queue->hasIdleTimer());
    f.loop.runUntilTime(f.clock.now() + 55);
    EXPECT_EQ(f.queue->freeSocketCount(), 1u);
    EXPECT_FALSE(server.waitForLine("QUIT", 10ms));
    f.loop.runUntilTime(f.clock.now() + 10);
    EXPECT_EQ(f.queue->freeSocketCount(), 0u);
    EXPECT_FALSE(f.queue->hasIdleTimer());
    EXPECT_TRUE(server.waitForLine("QUIT", 2s));
}

TEST(NBNetworkOperationQueueTest, ConnectionsMadeBeforeTheAccountChangedAreNotUsedAgain) {
    // A pooled connection still goes where, and as whom, the server was set
    // when it was made: after an edit it must not carry the next operation.
    struct Case {
        const char* change;
        std::function<void(NBServer&, int otherPort)> apply;
        bool toOtherServer;
    };
    // The two changes differ in where the new connection shows up: a new port leads to the second
    // server, a new certificate back to the first.
    const Case cases[] = {
        {"port", [](NBServer& s, int other) { s.setPort(other); }, true},
        {"trusted certificate", [](NBServer& s, int) { s.setTrustedCertificate(std::string(64, 'a')); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        FakeNNTPServer first(okServer()), second(okServer());
        QueueFixture f(first.port());
        auto a = makeOp(0);
        f.queue->addOperation(a);
        ASSERT_TRUE(waitUntil([&] { return a->operationStatus() == Status::Finished; }));
        ASSERT_TRUE(f.queue->waitForWorkers(5));
        ASSERT_EQ(f.queue->freeSocketCount(), 1u);
        c.apply(*f.server, second.port());
        // While pooled: the next operation leaves it and connects anew.
        auto b = makeOp(0);
        f.queue->addOperation(b);
        ASSERT_TRUE(waitUntil([&] { return b->operationStatus() == Status::Finished; }));
        ASSERT_TRUE(f.queue->waitForWorkers(5));
        EXPECT_TRUE(first.waitForLine("QUIT", 2s));
        // After the port change the second server has seen one connection. Otherwise the first has
        // seen two, the abandoned one and its replacement.
        EXPECT_EQ((c.toOtherServer ? second : first).connectionCount(), c.toOtherServer ? 1 : 2);
        // One connection is left, so the outdated one was closed rather than kept beside the new
        // one.
        EXPECT_EQ(f.queue->freeSocketCount(), 1u);
    }
}

// Here the account changes while an operation is using the connection. The operation may finish on
// it, but afterwards the connection must be closed instead of pooled.
TEST(NBNetworkOperationQueueTest, AConnectionInUseWhenTheAccountChangesIsNotPooled) {
    FakeNNTPServer first(okServer()), second(okServer());
    QueueFixture f(first.port());
    std::atomic<bool> release{false};
    auto a = makeOp(0, [&](TestOperation& op) {
        waitUntil([&] { return release.load(); });
        op.setStatus(Status::Finished);
    });
    f.queue->addOperation(a);
    ASSERT_TRUE(waitUntil([&] { return a->operationStatus() == Status::Running; }));
    // Changed only once the operation is Running, since before that the connection might not have
    // been made yet and would go to the new port.
    f.server->setPort(second.port());
    release = true;
    ASSERT_TRUE(waitUntil([&] { return a->operationStatus() == Status::Finished; }));
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    EXPECT_EQ(f.queue->freeSocketCount(), 0u);
    EXPECT_TRUE(first.waitForLine("QUIT", 2s));
}

// Separates pausing the queue from pausing an operation: the first also pauses what is running,
// and lifting it does not resume those operations.
TEST(NBNetworkOperationQueueTest, PauseAndResume) {
    FakeNNTPServer server(okServer());
    QueueFixture f(server.port());
    f.queue->setConnectionLimit(2);
    // Returns without setting a status once it is asked to pause or cancel; the queue then turns
    // Pausing into Paused and Cancelling into Cancelled.
    auto untilAsked = [](TestOperation& op) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            Status s = op.operationStatus();
            if (s == Status::Pausing || s == Status::Cancelling)
                return;
            std::this_thread::sleep_for(2ms);
        }
        op.setStatus(Status::Finished);
    };
    auto a = makeOp(0, untilAsked, "a"), b = makeOp(0, untilAsked, "b");
    auto c = makeOp(0, {}, "c");
    f.queue->addOperations({a, b, c}, false);
    ASSERT_TRUE(waitUntil(
        [&] { return a->operationStatus() == Status::Running && b->operationStatus() == Status::Running; }));
    f.queue->setPaused(true);
    // c was still waiting when the pause came, yet it finishes, because workers already at work go
    // on to the next queued operation. The pause only keeps new workers from starting.
    ASSERT_TRUE(waitUntil([&] {
        return a->operationStatus() == Status::Paused && b->operationStatus() == Status::Paused &&
               c->operationStatus() == Status::Finished;
    }));
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    auto queued = f.queue->queuedOperations();
    // The paused a and b have gone back into the queue and keep their place there.
    ASSERT_EQ(queued.size(), 2u);
    auto d = makeOp(0, {}, "d");
    f.queue->addOperation(d);
    // By now no worker is left, so d would run only if the paused queue started a new one; the
    // sleep gives that a chance to happen.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(d->operationStatus(), Status::Queued);
    EXPECT_EQ(d->runs.load(), 0);
    f.queue->setPaused(false);
    ASSERT_TRUE(waitUntil([&] { return d->operationStatus() == Status::Finished; }));
    EXPECT_EQ(a->operationStatus(), Status::Paused); // passed over until resumed
    a->resume();
    b->resume();
    // Each body starts afresh on its second run, so the count of two shows that resuming put both
    // back to work.
    ASSERT_TRUE(waitUntil([&] { return a->runs == 2 && b->runs == 2; }));
    f.queue->cancelOperations({a, b});
    ASSERT_TRUE(waitUntil([&] {
        return a->operationStatus() == Status::Cancelled && b->operationStatus() == Status::Cancelled;
    }));
}

// Contrasts the two ways a cancel takes effect: at once for a queued operation, and only after the
// body has noticed it for a running one.
TEST(NBNetworkOperationQueueTest, CancelQueuedAndRunning) {
    FakeNNTPServer server(okServer());
    QueueFixture f(server.port());
    // A single connection, held by the running operation, makes certain that the other one is
    // still queued when it is cancelled.
    f.queue->setConnectionLimit(1);
    std::atomic<bool> sawCancelling{false};
    auto running = makeOp(0, [&](TestOperation& op) {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (op.operationStatus() != Status::Cancelling && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        sawCancelling = op.operationStatus() == Status::Cancelling;
    });
    auto waiting = makeOp(0);
    f.queue->addOperations({running, waiting}, false);
    ASSERT_TRUE(waitUntil([&] { return running->operationStatus() == Status::Running; }));
    // No worker is involved, so by the time the call returns the status is final and the operation
    // has left the queue.
    waiting->cancel();
    EXPECT_EQ(waiting->operationStatus(), Status::Cancelled);
    EXPECT_EQ(waiting->queue(), nullptr);
    EXPECT_TRUE(f.queue->queuedOperations().empty());
    running->cancel();
    ASSERT_TRUE(waitUntil([&] { return running->operationStatus() == Status::Cancelled; }));
    EXPECT_TRUE(sawCancelling.load());
    EXPECT_EQ(waiting->runs.load(), 0);
}

// The limit belongs to the queue and is divided evenly among the sockets in use: 100000 over four
// gives 25000 each, and over three about 33333.33 after one is returned. Both changes must reach
// sockets that were handed out before.
TEST(NBNetworkOperationQueueTest, RateLimitIsSharedBetweenSocketsInUse) {
    QueueFixture f(1);
    f.queue->setTransferRateLimit(100000);
    std::vector<std::shared_ptr<NNTPSocket>> sockets;
    for (int i = 0; i < 4; ++i)
        sockets.push_back(f.queue->socketForExternalTask());
    for (auto& s : sockets)
        EXPECT_DOUBLE_EQ(s->bandwidthLimit(), 25000);
    f.queue->returnSocketForExternalTask(sockets.back());
    sockets.pop_back();
    for (auto& s : sockets)
        EXPECT_NEAR(s->bandwidthLimit(), 33333.33, 0.01);
    // Zero is handed to each socket as it is and lifts the limit.
    f.queue->setTransferRateLimit(0);
    for (auto& s : sockets)
        EXPECT_EQ(s->bandwidthLimit(), 0);
    for (auto& s : sockets)
        f.queue->returnSocketForExternalTask(s);
    EXPECT_EQ(f.queue->runningSocketCount(), 0u);
    EXPECT_EQ(f.queue->freeSocketCount(), 0u); // unconnected sockets are not pooled
}

// The activity window starts listening after the first connections were
// made; a pooled connection tells it from its next use on.
TEST(NBNetworkOperationQueueTest, APooledConnectionWritesToATranscriptSetAfterItWasMade) {
    FakeNNTPServer server(
        FakeNNTPServer::replying([](FakeConnection&, const std::string& line) -> std::string {
            if (line == "MODE READER")
                return "200 reader";
            if (line == "DATE")
                return "111 20260101000000";
            return "500 what";
        }));
    QueueFixture f(server.port());
    // Finishes only if the server answers DATE with 111, so a finished operation proves that the
    // command really went over the connection.
    auto dateOp = [] {
        return makeOp(0, [](TestOperation& self) {
            int status = 0;
            self.setStatus(self.socket()->tryCommand("DATE", &status) == NNTPErrNone && status == 111
                               ? Status::Finished
                               : Status::Errored);
        });
    };
    auto first = dateOp();
    f.queue->addOperation(first);
    ASSERT_TRUE(waitUntil([&] { return first->operationStatus() == Status::Finished; }));
    // Waits until the connection is back in the pool, so that the second operation takes that one
    // instead of opening its own.
    ASSERT_TRUE(waitUntil([&] { return f.queue->freeSocketCount() == 1u; }));
    auto recorder = std::make_shared<NBTranscriptRecorder>();
    f.queue->setTranscript(std::make_shared<NBTranscript>(recorder));
    auto second = dateOp();
    f.queue->addOperation(second);
    ASSERT_TRUE(waitUntil([&] { return second->operationStatus() == Status::Finished; }));
    EXPECT_TRUE(recorder->contains("DATE")) << recorder->joined();
}

// An operation run directly on a given socket has no worker to put it back in a queue, so it must
// be told not to yield even though something of greater priority is waiting.
TEST(NBNetworkOperationQueueTest, RunWithSocketNeverYields) {
    QueueFixture f(1);
    f.queue->setPaused(true);
    f.queue->addOperation(makeOp(3));
    auto op = makeOp(0, [](TestOperation& self) {
        self.setStatus(self.shouldYield() ? Status::Yielding : Status::Finished);
    });
    // The operation needs a queue to ask. With the priority 3 operation waiting there, this one at
    // priority 0 would otherwise be told to yield.
    op->setQueue(f.queue);
    // The socket is never connected, which is enough because the body does not use it.
    op->runWithSocket(NNTPSocket::socketForServer(f.server));
    op->setQueue(nullptr);
    EXPECT_EQ(op->operationStatus(), Status::Finished);
    EXPECT_EQ(op->socket(), nullptr);
    // The ban on yielding lasts only as long as the call, so the operation can later run in a
    // queue like any other.
    EXPECT_FALSE(op->mustNotYield());
}

TEST(NBNetworkOperationQueueTest, CloseAllSocketsBreaksARunningTransfer) {
    // The server trickles an endless article; closing every connection from
    // another thread must end the blocked transfer at once, without the
    // worker's descriptor being closed under it.
    FakeNNTPServer server(tricklingArticle());
    QueueFixture f(server.port());
    std::atomic<NNTPErr> result{-1};
    std::atomic<int> lines{0};
    auto op = makeOp(0, [&](TestOperation& self) {
        RecordingConsumer consumer;
        consumer.onLine = [&](int n, NNTPSocket*) { lines = n; };
        result = self.socket()->getMessageIndex(1, true, consumer);
        self.setStatus(result == NNTPErrNone ? Status::Finished : Status::Errored);
    });
    f.queue->addOperation(op);
    // More than five lines show that the transfer is well under way, with the worker reading on
    // the socket, when the connections are closed.
    ASSERT_TRUE(waitUntil([&] { return lines.load() > 5; }));
    auto start = std::chrono::steady_clock::now();
    f.queue->closeAllSockets();
    ASSERT_TRUE(waitUntil([&] { return op->operationStatus() == Status::Errored; }, 3s));
    // Left alone, the article would go on for about ten seconds, so ending within two shows that
    // the close broke it off.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The transfer reports that it was cancelled and not that reading failed, which keeps a
    // deliberate close apart from a network error.
    EXPECT_EQ(result.load(), NNTPErrCancelled);
    ASSERT_TRUE(f.queue->waitForWorkers(5));
    EXPECT_EQ(f.queue->freeSocketCount(), 0u); // the broken connection is not pooled
}

TEST(NBNetworkOperationQueueTest, StoppedWorkersEndWithTheOperationsTheyRunAndTakeUpNoOther) {
    // At quit every connection is closed; a worker must not connect again for
    // the next download while the program goes away under it.
    FakeNNTPServer server(tricklingArticle());
    QueueFixture f(server.port());
    f.queue->setConnectionLimit(1);
    std::atomic<int> lines{0};
    auto transfer = [&](TestOperation& self) {
        RecordingConsumer consumer;
        consumer.onLine = [&](int n, NNTPSocket*) { lines = n; };
        NNTPErr result = self.socket()->getMessageIndex(1, true, consumer);
        self.setStatus(result == NNTPErrNone ? Status::Finished : Status::Errored);
    };
    auto first = makeOp(0, transfer);
    auto second = makeOp(0);
    f.queue->addOperations({first, second}, false);
    ASSERT_TRUE(waitUntil([&] { return lines.load() > 5; }));
    // Stopping has to come before closing: the broken transfer sets its worker free, and without
    // the stop that worker would go on to the second operation and connect again.
    f.queue->setStopped(true);
    f.queue->closeAllSockets();
    ASSERT_TRUE(f.queue->waitForWorkers(3));
    EXPECT_EQ(first->operationStatus(), Status::Errored);
    EXPECT_EQ(second->runs.load(), 0);
    EXPECT_EQ(second->operationStatus(), Status::Queued);
    // While the queue is stopped, even an explicit request to start must not create a worker for
    // the operation still waiting.
    f.queue->startIfNeeded();
    EXPECT_EQ(f.queue->connectionCount(), 0);
    // Let go again, the queue takes up its work where it stood.
    f.queue->setStopped(false);
    // The second operation was never lost or marked as failed, so a plain start after the stop is
    // lifted is enough to run it.
    f.queue->startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return second->operationStatus() == Status::Finished; }));
}
