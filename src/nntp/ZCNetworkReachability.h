// SPDX-License-Identifier: MIT
// Watches whether one host can be reached: online when the system has a route
// to one of the host's addresses (no packet is sent). The first answer is
// found on a check thread within 5 seconds (else offline); with the callback
// flag, routing and address changes reported by the kernel (netlink) make it
// check again, and the answer is applied on the run loop of the creating
// thread. Never opens a connection.
//
// Threads: create and destroy on one thread (the main one for servers);
// isOnline() may be read anywhere. Changes, their "isOnline" observers and
// the "NetworkStateChangedNotification" arrive on that thread's run loop.
#pragma once

#include "Observable.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace platform {
class NotificationCenter;
class RunLoop;
} // namespace platform

inline constexpr const char ZCNetworkStateChangedNotification[] = "NetworkStateChangedNotification";

class ZCNetworkReachability : public platform::Observable {
public:
    // The same as the two-argument form with the callback flag set.
    explicit ZCNetworkReachability(std::string url);
    ZCNetworkReachability(bool callback, std::string url, platform::RunLoop* loop = nullptr,
                          platform::NotificationCenter* center = nullptr);
    ~ZCNetworkReachability() override;
    ZCNetworkReachability(const ZCNetworkReachability&) = delete;
    ZCNetworkReachability& operator=(const ZCNetworkReachability&) = delete;

    bool isOnline() const { return m_online.load(); }
    const std::string& url() const { return m_url; }
    const std::string& hostName() const { return m_host; }
    // Stores a new answer; observers and the notification hear only of a change.
    void setOnline(bool online);

    // The host part of an URL, or the whole text when it has none.
    static std::string hostOfURL(const std::string& url);
    // The online rule: a route exists to an address of the host.
    static bool hostHasRoute(const std::string& host);

    platform::Value valueForKey(std::string_view key) const override;

private:
    void watch();
    void checkAndPost();

    std::string m_url;
    std::string m_host;
    std::atomic<bool> m_online{false};
    platform::RunLoop* m_loop;
    platform::NotificationCenter* m_center;
    int m_netlink = -1;
    int m_wakeFd = -1;
    std::thread m_watcher;
    // Lets posted checks see that the object is gone.
    std::shared_ptr<std::atomic<ZCNetworkReachability*>> m_self;
};
