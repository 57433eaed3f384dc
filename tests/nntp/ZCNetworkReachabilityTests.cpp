// SPDX-License-Identifier: MIT
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "RunLoop.h"
#include "ZCNetworkReachability.h"

#include <gtest/gtest.h>

// Checks how ZCNetworkReachability takes the host out of a URL and when it reports a change of
// state. The URL cases are a plain table; the other two tests give each object its own run loop,
// manual clock and notification center, so that the notifications counted are its own.
TEST(ZCNetworkReachabilityTest, HostOfURL) {
    // The brackets of an IPv6 address are dropped and its inner colons are not taken for the port;
    // text without a scheme comes back whole.
    const std::pair<std::string, std::string> cases[] = {
        {"nntp://news.example.com:563", "news.example.com"},
        {"nntp://news.example.com", "news.example.com"},
        {"nntp://[::1]:119", "::1"},
        {"nntp://user@host.example/x", "host.example"},
        {"no-host-part", "no-host-part"},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(ZCNetworkReachability::hostOfURL(url), host) << url;
}

TEST(ZCNetworkReachabilityTest, AnswersAndNotifiesOnlyOnChange) {
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    platform::NotificationCenter center;
    int notified = 0;
    bool lastValue = false;
    auto token =
        center.addObserver(ZCNetworkStateChangedNotification, nullptr, [&](const platform::Notification& n) {
            ++notified;
            // Taken from the notification itself, so the check on lastValue below tests what
            // observers are told, not the object's state.
            lastValue = *n.userInfo().at("IsOnline").boolValue();
        });
    ZCNetworkReachability loopback(true, "nntp://127.0.0.1:119", &loop, &center);
    EXPECT_TRUE(loopback.isOnline());
    EXPECT_EQ(loopback.hostName(), "127.0.0.1");
    EXPECT_EQ(notified, 0); // the first answer is taken without notification

    int observed = 0;
    auto kvo = loopback.addObserver("isOnline", "test", platform::KeyValueObservingOptions::New,
                                    [&](const platform::KeyValueChange&, const std::string&) { ++observed; });
    // Setting the value already held must reach neither kind of observer; the real change below
    // reaches each once.
    loopback.setOnline(true);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(observed, 0);
    loopback.setOnline(false);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(observed, 1);
    EXPECT_FALSE(lastValue);
    EXPECT_FALSE(loopback.isOnline());
}

TEST(ZCNetworkReachabilityTest, UnusableHostStaysOffline) {
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    platform::NotificationCenter center;
    int notified = 0;
    auto token = center.addObserver(ZCNetworkStateChangedNotification, nullptr,
                                    [&](const platform::Notification&) { ++notified; });
    ZCNetworkReachability none(false, "", &loop, &center);
    EXPECT_FALSE(none.isOnline());
    // Runs whatever is due on the loop, so a notification put off until then would be counted too.
    loop.processDue();
    EXPECT_EQ(notified, 0);
}
