// SPDX-License-Identifier: MIT
#include "NBEngineDoor.h"

#include "Error.h"
#include "ManualClock.h"
#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "NBNewsgroup.h"
#include "NBServer.h"
#include "NBServerNetwork.h"
#include "RunLoop.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using Status = NBNetworkOperationStatus;

// An operation the tests drive by hand: run() is empty, so status, counts and progress change when
// a test calls the setters, on the thread the test picks.
class CountingOperation : public NBNetworkOperation {
public:
    CountingOperation() : NBNetworkOperation("count", 3) {}
    void run() override {}
    bool isDeterminate() const override { return true; }
};

// A door on a loop with a manual clock, and an observer that flattens the delivered batches into
// m_events. Tests change a watched object, move the clock and call processDue(), which hands over
// a batch once it is due. Several of them clear m_events after the first batch, so that later
// checks see just what came afterwards.
class DoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Batches are counted apart from their events, so a test can tell one batch of two events
        // from two batches of one.
        m_token = m_door.addObserver([this](const NBEngineEventBatch& batch) {
            ++m_batches;
            for (const auto& event : batch)
                m_events.push_back(event);
        });
    }

    // Copies the operation events out of the mixed list in order of arrival. The copies hold their
    // operation too, which matters to a test that checks when it is freed.
    std::vector<NBOperationEvent> operationEvents() const {
        std::vector<NBOperationEvent> out;
        for (const auto& event : m_events)
            if (auto* op = std::get_if<NBOperationEvent>(&event))
                out.push_back(*op);
        return out;
    }

    // The loop is built on the clock and the door on the loop, so this order must stay. Members
    // are destroyed in reverse, which also ends the observer's token before its door goes.
    platform::ManualClock m_clock;
    platform::RunLoop m_loop{m_clock};
    NBEngineDoor m_door{m_loop};
    platform::ObserverToken m_token;
    int m_batches = 0;
    std::vector<NBEngineEvent> m_events;
};

TEST_F(DoorTest, AWorkerCountingEveryLineReachesTheMainThreadAsOneLatestValue) {
    auto op = std::make_shared<CountingOperation>();
    m_door.watchOperation(op);
    m_loop.processDue();
    // The first batch goes out at this time, and the interval before the next one counts from
    // here. The manual clock stands still until the test advances it.
    const double flushed = m_clock.now();
    ASSERT_EQ(operationEvents().size(), 1u);
    EXPECT_EQ(operationEvents()[0].title, "count");
    m_events.clear();

    std::thread worker([&] {
        for (uint64_t n = 1; n <= 100000; ++n)
            op->setCurrentCount(n);
        op->setTotalCount(100000);
        op->setProgress(1.0f);
    });
    // Joined before the loop runs again, so all the changes are in before a batch can go out. That
    // makes exactly one event a fair expectation.
    worker.join();
    // The batch after the first waits for the interval.
    m_loop.processDue();
    EXPECT_TRUE(m_events.empty());
    // Half an interval is still too early, a full one is enough. Both times are reckoned from the
    // first batch, not from the worker's changes.
    m_clock.advanceTo(flushed + NBEngineDoor::kBatchInterval / 2);
    m_loop.processDue();
    EXPECT_TRUE(m_events.empty());
    m_clock.advanceTo(flushed + NBEngineDoor::kBatchInterval);
    m_loop.processDue();
    auto events = operationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].currentCount, 100000u);
    EXPECT_EQ(events[0].totalCount, 100000u);
    EXPECT_FLOAT_EQ(events[0].progress, 1.0f);
    // The mask is compared whole: it names the three fields set since the last batch, and an extra
    // bit, say for the unchanged status, would fail.
    EXPECT_EQ(events[0].changed,
              NBOperationEvent::kCurrentCount | NBOperationEvent::kTotalCount | NBOperationEvent::kProgress);

    // Nothing changed: nothing is delivered.
    m_clock.advance(1);
    // m_events was not cleared, so a size of 1 means that this pass added nothing.
    m_loop.processDue();
    EXPECT_EQ(operationEvents().size(), 1u);
}

// Eight status changes fold into one event. Its status is just the last, Finished, while endings
// keeps Yielded, Errored and Finished in the order they were set; Running and Queued end no run
// and are left out. With the last status alone an observer would miss the two earlier endings.
TEST_F(DoorTest, EveryStatusThatEndsARunIsDeliveredInOrder) {
    auto op = std::make_shared<CountingOperation>();
    m_door.watchOperation(op);
    m_loop.processDue();
    m_events.clear();
    std::thread worker([&] {
        op->setStatus(Status::Running);
        op->setStatus(Status::Yielded);
        op->setStatus(Status::Queued);
        op->setStatus(Status::Running);
        op->setStatus(Status::Errored);
        op->setStatus(Status::Queued);
        op->setStatus(Status::Running);
        op->setStatus(Status::Finished);
    });
    worker.join();
    m_clock.advance(NBEngineDoor::kBatchInterval);
    m_loop.processDue();
    auto events = operationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, static_cast<int32_t>(Status::Finished));
    EXPECT_EQ(events[0].endings, (std::vector<int32_t>{static_cast<int32_t>(Status::Yielded),
                                                       static_cast<int32_t>(Status::Errored),
                                                       static_cast<int32_t>(Status::Finished)}));
}

// Whoever started an operation may let go of it once it ended: its ending
// must still arrive.
TEST_F(DoorTest, AnEndingArrivesAfterTheLastOtherHolderLetGo) {
    auto op = std::make_shared<CountingOperation>();
    m_door.watchOperation(op);
    m_loop.processDue();
    m_events.clear();
    std::thread worker([&] {
        op->setStatus(Status::Running);
        op->setStatus(Status::Finished);
    });
    worker.join();
    // The worker took op by reference, so after the reset below the test holds no reference of its
    // own, and this weak pointer shows when the operation is freed.
    std::weak_ptr<NBNetworkOperation> gone = op;
    op.reset();
    m_clock.advance(NBEngineDoor::kBatchInterval);
    m_loop.processDue();
    auto events = operationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, static_cast<int32_t>(Status::Finished));
    EXPECT_EQ(events[0].endings, (std::vector<int32_t>{static_cast<int32_t>(Status::Finished)}));
    // The events hold the operation as well. Both the copies here and the fixture's own must go
    // before the weak pointer can tell whether the door still keeps it.
    events.clear();
    m_events.clear();
    EXPECT_TRUE(gone.expired()); // delivered, then let go
}

// An operation that resets its newsgroup when it goes, as a header load does.
class GroupResettingOperation : public CountingOperation {
public:
    explicit GroupResettingOperation(std::shared_ptr<NBNewsgroup> group) : m_group(std::move(group)) {}
    // Runs on whichever thread drops the last reference, and calls into a group that a door may be
    // watching. The group is still alive here, because members are destroyed after the
    // destructor's body.
    ~GroupResettingOperation() override { m_group->setLoadProgress(0); }

private:
    std::shared_ptr<NBNewsgroup> m_group;
};

TEST(DoorClosing, AHeldEndingWhoseOperationTouchesAWatchedGroupClosesWithoutDeadlock) {
    platform::ManualClock clock;
    platform::RunLoop loop{clock};
    auto group = NBNewsgroup::newsgroup();
    {
        NBEngineDoor door{loop};
        door.watchNewsgroup(group);
        auto op = std::make_shared<GroupResettingOperation>(group);
        door.watchOperation(op);
        // The loop is not run again after this, so the ending set below is still undelivered when
        // the door is closed.
        loop.processDue();
        op->setStatus(Status::Running);
        op->setStatus(Status::Finished);
        op.reset(); // the door holds the last reference until the ending is delivered
    }               // closing frees it and its destructor notes the group: must not deadlock
    // Getting here is the whole check: a deadlock would show as a test that hangs.
    SUCCEED();
}

TEST_F(DoorTest, ErrorsAreNeverCoalescedAndObserversCanLeave) {
    m_door.publishError(platform::Error::nimbrelError(1, "first", ""));
    m_door.publishError(platform::Error::nimbrelError(2, "second", ""));
    m_loop.processDue();
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(std::get<NBEngineErrorEvent>(m_events[0]).error.localizedDescription(), "first");
    EXPECT_EQ(std::get<NBEngineErrorEvent>(m_events[1]).error.localizedDescription(), "second");
    EXPECT_EQ(m_batches, 1);

    // Resetting the token takes the observer off the door. The third error is published and its
    // time comes, yet the count stays at 2.
    m_token.reset();
    m_door.publishError(platform::Error::nimbrelError(3, "third", ""));
    m_clock.advance(1);
    m_loop.processDue();
    EXPECT_EQ(m_events.size(), 2u);
}

TEST_F(DoorTest, OperationsEnteringAWatchedQueueAreWatchedAndDroppedOnceDone) {
    NBServer* server = NBServer::server();
    server->setAddress("192.0.2.1");
    NBServerNetwork& network = NBServerNetwork::of(server);
    // The queue is reached through the server and can outlast the fixture's loop, so the end of
    // the test gives it the main loop back.
    network.operationQueue()->setRunLoop(m_loop);
    network.operationQueue()->setPaused(true); // nothing runs: the queue only holds them
    m_door.watchServerNetwork(network);
    m_loop.processDue();
    m_events.clear();

    auto op = std::make_shared<CountingOperation>();
    network.queueOperation(op);
    // Read before the loop runs: the operation is watched from the moment it is queued, not from
    // the next batch.
    EXPECT_EQ(m_door.watchedOperationCount(), 1u);
    op->setCurrentCount(7);
    m_clock.advance(NBEngineDoor::kBatchInterval);
    m_loop.processDue();
    auto events = operationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].operation, op);
    EXPECT_EQ(events[0].currentCount, 7u);
    // Without this flag the checks inside the loop would pass unnoticed if no queue event came.
    bool sawQueue = false;
    for (const auto& event : m_events)
        if (auto* q = std::get_if<NBQueueEvent>(&event)) {
            sawQueue = true;
            EXPECT_EQ(q->server, server);
            EXPECT_EQ(q->queuedCount, 1u);
            EXPECT_TRUE(q->isPaused);
        }
    EXPECT_TRUE(sawQueue);

    m_events.clear();
    network.operationQueue()->cancelOperation(op);
    m_clock.advance(NBEngineDoor::kBatchInterval);
    m_loop.processDue();
    events = operationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].endings, std::vector<int32_t>{static_cast<int32_t>(Status::Cancelled)});
    // The door lets go of the cancelled operation once its ending has been delivered.
    EXPECT_EQ(m_door.watchedOperationCount(), 0u);
    network.operationQueue()->setPaused(false);
    network.operationQueue()->setRunLoop(platform::RunLoop::main());
}

// Fifty progress steps and one unread count become a single event with the last values, 50/50 =
// 1.0 and 12. Its being the one event also shows that watching the group twice does not report it
// twice.
TEST_F(DoorTest, NewsgroupProgressIsCoalescedToItsLatestValue) {
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.door");
    m_door.watchNewsgroup(group);
    m_door.watchNewsgroup(group); // once is enough
    for (int i = 1; i <= 50; ++i)
        group->setLoadProgress(static_cast<float>(i) / 50);
    group->setUnreadCount(12);
    m_loop.processDue();
    ASSERT_EQ(m_events.size(), 1u);
    const auto& event = std::get<NBNewsgroupEvent>(m_events[0]);
    EXPECT_EQ(event.newsgroup, group);
    EXPECT_FLOAT_EQ(event.loadProgress, 1.0f);
    EXPECT_EQ(event.unreadCount, 12);
}

} // namespace
