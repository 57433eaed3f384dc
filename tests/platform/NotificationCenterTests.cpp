// SPDX-License-Identifier: MIT
#include "NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;

namespace {

// Checks which observers a post reaches and what dropping an observer's token guarantees. A post
// runs the matching callbacks directly on the posting thread, in order of registration, before it
// returns. Dropping the token ends delivery and waits for a callback still running on another
// thread, so state used by the callback can be freed right afterwards. Two cases need care and are
// covered: a callback that drops its own token, and a token that outlives its center.
TEST(NotificationCenter, NameAndObjectFilters) {
    int a = 0, b = 0;
    struct Case {
        const char* observedName;
        const void* observedObject;
        const char* postedName;
        const void* postedObject;
        bool delivered;
    };
    // An empty observed name matches any name and a null observed object matches any object. The
    // reverse does not hold: an observer of &a does not hear a post whose object is null.
    const Case cases[] = {
        {"X", nullptr, "X", &a, true}, {"X", nullptr, "Y", &a, false}, {"X", &a, "X", &a, true},
        {"X", &a, "X", &b, false},     {"X", &a, "X", nullptr, false}, {"", nullptr, "Z", &b, true},
        {"", &b, "Z", &b, true},       {"", &b, "Z", &a, false},
    };
    for (const Case& c : cases) {
        NotificationCenter center;
        int calls = 0;
        ObserverToken token =
            center.addObserver(c.observedName, c.observedObject, [&](const Notification& n) {
                ++calls;
                EXPECT_EQ(n.name(), c.postedName);
                EXPECT_EQ(n.object(), c.postedObject);
            });
        center.post(c.postedName, c.postedObject);
        // Compares with exactly one call, so a delivery made twice fails as well as a missing one.
        EXPECT_EQ(calls == 1, c.delivered) << c.observedName << " / " << c.postedName;
    }
}

TEST(NotificationCenter, ObserversRunOnThePostingThreadWithUserInfo) {
    NotificationCenter center;
    std::thread::id seen;
    std::int64_t count = 0;
    ObserverToken token =
        center.addObserver("NBNetworkOperationDidFinishNotification", nullptr, [&](const Notification& n) {
            seen = std::this_thread::get_id();
            count = n.userInfo().at("count").toInt64();
        });
    std::thread::id worker;
    // The join orders the worker's writes before the checks below, so seen and count need no
    // atomics.
    std::thread([&] {
        worker = std::this_thread::get_id();
        center.post("NBNetworkOperationDidFinishNotification", nullptr, {{"count", 42}});
    }).join();
    EXPECT_EQ(seen, worker);
    EXPECT_EQ(count, 42);
}

TEST(NotificationCenter, DroppedTokenStopsDeliveryInOrderOfRegistration) {
    NotificationCenter center;
    std::string order;
    // The optional lets the test destroy this token early, while the second observer stays
    // registered.
    std::optional<ObserverToken> first =
        center.addObserver("N", nullptr, [&](const Notification&) { order += '1'; });
    ObserverToken second = center.addObserver("N", nullptr, [&](const Notification&) { order += '2'; });
    center.post("N");
    first.reset();
    center.post("N");
    second.reset();
    center.post("N");
    // The first post adds "12", the second reaches only the remaining observer and adds "2", and
    // the third reaches nobody.
    EXPECT_EQ(order, "122");
}

TEST(NotificationCenter, DroppingATokenWaitsForADeliveryOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    auto token = std::make_unique<ObserverToken>(center.addObserver("N", nullptr, [&](const Notification&) {
        entered = true;
        // Keeps the callback running long enough that a reset which did not wait would return
        // while finished is still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    }));
    std::thread poster([&] { center.post("N"); });
    // The reset must meet a delivery already in progress. Without this spin it could drop the
    // token before the post began, and finished would stay false.
    while (!entered)
        std::this_thread::yield();
    token.reset();
    EXPECT_TRUE(finished.load());
    poster.join();
}

TEST(NotificationCenter, ObserverMayDropItsOwnToken) {
    NotificationCenter center;
    int calls = 0;
    // Declared empty first so that the callback can capture it by reference and reset it later.
    ObserverToken token;
    token = center.addObserver("N", nullptr, [&](const Notification&) {
        ++calls;
        // Here the running delivery is the one doing the reset, so waiting for it to end would
        // hang. The wait applies to deliveries on other threads.
        token.reset();
    });
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, 1);
}

// Observers owning state that dies with their token, while other threads
// post: the sanitizers catch any callback into a destroyed observer.
TEST(NotificationCenter, NoCallbackReachesAnObserverAfterItsTokenWhileThreadsPost) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            while (!stop)
                center.post("Tick");
        });
    for (int round = 0; round < 300; ++round) {
        // A fresh allocation in each round, so a late callback touches freed memory that a
        // sanitizer can report.
        auto state = std::make_unique<std::atomic<int>>(0);
        ObserverToken token =
            center.addObserver("Tick", nullptr, [s = state.get()](const Notification&) { s->fetch_add(1); });
        std::this_thread::yield();
        // The order matters: once this returns no callback can still be using the state, and only
        // then is it deleted.
        token.reset();
        state.reset();
    }
    stop = true;
    for (auto& p : posters)
        p.join();
}

TEST(NotificationCenter, TokenMayOutliveItsCenter) {
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver("N", nullptr, [](const Notification&) {});
    }
    // The center is already destroyed, so the token has to let go without reaching into it.
    token.reset();
    EXPECT_FALSE(token.isActive());
}

} // namespace
