// SPDX-License-Identifier: MIT
#include "ManualClock.h"
#include "NBNewsgroup.h"
#include "NBServerNetwork.h"
#include "NNTPTestServer.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "ZCNetworkReachability.h"

#include <gtest/gtest.h>

using namespace nntptest;

namespace {

// Checks how a server's network object watches the server's address, pauses and resumes its
// operation queue, hands limits down to that queue and finds queued operations. The fixture
// installs a run loop and a notification centre for all network objects before a test and removes
// them afterwards. Tests that start a watch therefore end with stopNetworkCheck(). GroupOperation
// only carries a newsgroup, so that the lookup by newsgroup has something to match.
class GroupOperation : public NBNetworkOperation {
public:
    explicit GroupOperation(std::shared_ptr<NBNewsgroup> group)
        : NBNetworkOperation("load", 3), m_group(std::move(group)) {}
    void run() override { setStatus(NBNetworkOperationStatus::Finished); }
    bool isDeterminate() const override { return false; }
    const std::shared_ptr<NBNewsgroup>& newsgroup() const { return m_group; }

private:
    std::shared_ptr<NBNewsgroup> m_group;
};

// The clock must be declared before the loop, which is built on it. NBServerNetwork keeps these
// pointers statically, so TearDown clears them before the members are destroyed.
struct NetworkFixture : ::testing::Test {
    platform::ManualClock clock;
    platform::RunLoop loop{clock};
    platform::NotificationCenter center;
    void SetUp() override { NBServerNetwork::setRunLoop(&loop, &center); }
    void TearDown() override { NBServerNetwork::setRunLoop(nullptr, nullptr); }
};

} // namespace

// The steps build on one another: no address, then an address with a fresh watch, then the watch
// going offline and back, and last a changed port.
TEST_F(NetworkFixture, WatchURLAndPausing) {
    NBServer* server = makeTestServer("", 0);
    NBServerNetwork& network = NBServerNetwork::of(server);
    // Asking twice for the same server must give the same object, or its queue and watch would
    // exist twice.
    EXPECT_EQ(&NBServerNetwork::of(server), &network);
    EXPECT_EQ(network.operationQueue()->server(), server);
    EXPECT_EQ(network.operationQueue()->connectionLimit(), 8);
    EXPECT_FALSE(network.isOnline());
    EXPECT_FALSE(network.isAvailable());
    EXPECT_EQ(network.onlineTest(), nullptr);
    network.serverAddressChanged(); // still no address: nothing to watch
    EXPECT_EQ(network.onlineTest(), nullptr);

    server->setAddress("127.0.0.1");
    // The port is still 0 and is left out of the URL; once it is 563 it is appended.
    EXPECT_EQ(network.reachabilityURL(), "nntp://127.0.0.1");
    network.serverAddressChanged();
    ASSERT_NE(network.onlineTest(), nullptr);
    EXPECT_TRUE(network.isOnline());
    EXPECT_TRUE(network.operationQueue()->isPaused()); // reachable but not yet confirmed to work
    // Kept to compare identity below and to drive the online state by hand.
    ZCNetworkReachability* watch = network.onlineTest();
    network.serverAddressChanged(); // same address: the watch stays
    EXPECT_EQ(network.onlineTest(), watch);

    int told = 0;
    auto token = network.addObserver("isOnline", "test", platform::KeyValueObservingOptions::New,
                                     [&](const platform::KeyValueChange&, const std::string&) { ++told; });
    watch->setOnline(false);
    // One change of state gives exactly one notification.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(network.isOnline());
    EXPECT_TRUE(network.operationQueue()->isPaused());
    watch->setOnline(true); // a change while online resumes, available or not
    EXPECT_TRUE(network.isOnline());
    EXPECT_FALSE(network.operationQueue()->isPaused());

    server->setPort(563);
    EXPECT_EQ(network.reachabilityURL(), "nntp://127.0.0.1:563");
    network.stopNetworkCheck(); // the watch must not outlive this test's run loop
    EXPECT_EQ(network.onlineTest(), nullptr);
}

// Unlike a mere change of address, which leaves the queue paused, serverWasRead() makes the server
// available and lets the queue run at once.
TEST_F(NetworkFixture, StoredServerIsAvailableAndPassesItsLimits) {
    NBServer* server = makeTestServer("127.0.0.1", 119);
    server->setConnectionLimit(3);
    server->setLimitTransferRate(true);
    server->setTransferRateLimit(5000);
    NBServerNetwork& network = NBServerNetwork::of(server);
    network.serverWasRead();
    EXPECT_TRUE(network.isAvailable());
    EXPECT_TRUE(network.isOnline());
    EXPECT_FALSE(network.operationQueue()->isPaused());
    EXPECT_EQ(network.operationQueue()->connectionLimit(), 3);
    EXPECT_EQ(network.operationQueue()->transferRateLimit(), 5000);
    network.setLimitTransferRate(false);
    // The queue has no separate switch: turning the limit off shows there as a rate of 0.
    EXPECT_EQ(network.operationQueue()->transferRateLimit(), 0);
    network.setTransferRateLimit(7000);
    // A rate set while the limit is off is remembered but not passed on, so the queue gets 7000
    // only when the limit is turned on again.
    EXPECT_EQ(network.operationQueue()->transferRateLimit(), 0);
    network.setLimitTransferRate(true);
    EXPECT_EQ(network.operationQueue()->transferRateLimit(), 7000);
    network.setConnectionLimit(2);
    // The setter writes to the server as well as to the queue, which keeps the two in step.
    EXPECT_EQ(server->connectionLimit(), 2);
    EXPECT_EQ(network.operationQueue()->connectionLimit(), 2);
    // Emptied fields: the limit returns to 8, the rate limit switches off.
    EXPECT_TRUE(network.setNilValueForKey("connectionLimit"));
    EXPECT_EQ(network.operationQueue()->connectionLimit(), 8);
    EXPECT_TRUE(network.setNilValueForKey("transferRateLimit"));
    EXPECT_EQ(network.operationQueue()->transferRateLimit(), 0);
    // A key without an empty value of its own is reported as not handled.
    EXPECT_FALSE(network.setNilValueForKey("label"));
    network.stopNetworkCheck();
}

// Both newsgroups are called alt.same, so a lookup by name would find the operation for either.
// Only the very object it was queued with may match.
TEST_F(NetworkFixture, FindsTheOperationForThatVeryNewsgroup) {
    NBServer* server = makeTestServer("", 0);
    NBServerNetwork& network = NBServerNetwork::of(server);
    // Pausing first keeps the operation in the queue; its run() finishes at once, so it could be
    // gone before the lookup.
    network.operationQueue()->setPaused(true);
    auto group = NBNewsgroup::newsgroup();
    group->setName("alt.same");
    auto sameName = NBNewsgroup::newsgroup();
    sameName->setName("alt.same");
    auto op = std::make_shared<GroupOperation>(group);
    network.queueOperation(op);
    EXPECT_EQ(network.queuedOperationForNewsgroup<GroupOperation>(group), op);
    EXPECT_EQ(network.queuedOperationForNewsgroup<GroupOperation>(sameName), nullptr);
    network.operationQueue()->cancelOperation(op);
    EXPECT_EQ(network.queuedOperationForNewsgroup<GroupOperation>(group), nullptr);
}
