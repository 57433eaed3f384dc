// SPDX-License-Identifier: MIT
#include "ZCNetworkReachability.h"

#include "NotificationCenter.h"
#include "RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Answers whether a host has a route and keeps that answer current. The constructor cuts the host
// out of the URL and asks hostHasRoute() on a detached thread, which replies through this shared
// record because it may outlive the wait. With the callback flag, watch() then sleeps on a netlink
// socket in a thread of its own; each burst of news leads through checkAndPost() to a new check,
// whose result setOnline() stores and announces on the run loop. The destructor must cut off
// queued results before it stops that thread.
struct FirstAnswer {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    bool online = false;
};

} // namespace

std::string ZCNetworkReachability::hostOfURL(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    std::string rest = url.substr(scheme + 3);
    // The path goes first, so that an "@" or ":" in it is not taken for part of the authority.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = rest.rfind('@');
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    // Bracketed IPv6 addresses must be taken out before the cut at ":", which would split them.
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        return close == std::string::npos ? url : rest.substr(1, close - 1);
    }
    rest = rest.substr(0, rest.find(':'));
    return rest.empty() ? url : rest;
}

bool ZCNetworkReachability::hostHasRoute(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // The lookup can block for a long time, so this class calls it from its check and watcher
    // threads. The port only completes the address.
    if (host.empty() || getaddrinfo(host.c_str(), "119", &hints, &found) != 0)
        return false;
    bool routed = false;
    // One routed address is enough: a host with IPv6 and IPv4 addresses is online when either
    // family has a route.
    for (addrinfo* ai = found; ai && !routed; ai = ai->ai_next) {
        // Connecting a datagram socket only looks the route up.
        int fd = ::socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        routed = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        ::close(fd);
    }
    freeaddrinfo(found);
    return routed;
}

ZCNetworkReachability::ZCNetworkReachability(std::string url) : ZCNetworkReachability(true, std::move(url)) {}

ZCNetworkReachability::ZCNetworkReachability(bool callback, std::string url, platform::RunLoop* loop,
                                             platform::NotificationCenter* center)
    : m_url(std::move(url)), m_host(hostOfURL(m_url)), m_loop(loop ? loop : &platform::RunLoop::main()),
      m_center(center ? center : &platform::NotificationCenter::defaultCenter()),
      m_self(std::make_shared<std::atomic<ZCNetworkReachability*>>(this)) {
    // The first answer, waited for at most 5 seconds; a slow resolver leaves
    // the object offline until a change is reported.
    auto answer = std::make_shared<FirstAnswer>();
    // Captures the shared record and a copy of the host, not this, since a slow lookup may finish
    // after the object is gone.
    std::thread([answer, host = m_host] {
        bool online = hostHasRoute(host);
        std::lock_guard lock(answer->mutex);
        answer->online = online;
        answer->ready = true;
        answer->done.notify_all();
    }).detach();
    {
        std::unique_lock lock(answer->mutex);
        if (answer->done.wait_for(lock, std::chrono::seconds(5), [&] { return answer->ready; }))
            m_online.store(answer->online);
    }
    if (!callback)
        return;
    m_netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_netlink < 0)
        return;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    // On failure no watcher starts and the first answer stands. The event descriptor, if it was
    // made, is left for the destructor to close.
    if (::bind(m_netlink, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || m_wakeFd < 0) {
        ::close(m_netlink);
        m_netlink = -1;
        return;
    }
    // Started last, because watch() uses both descriptors and the host at once.
    m_watcher = std::thread([this] { watch(); });
}

ZCNetworkReachability::~ZCNetworkReachability() {
    // Cleared first, so that results already queued, and those the watcher still queues before it
    // ends, find null instead of this object.
    m_self->store(nullptr);
    if (m_watcher.joinable()) {
        uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
        // Waits for a check in progress, name lookup included, as the watcher sees the wake-up
        // only at its next poll. The descriptors are closed after this because poll uses them.
        m_watcher.join();
    }
    if (m_netlink >= 0)
        ::close(m_netlink);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void ZCNetworkReachability::watch() {
    char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{m_netlink, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Looked at before the netlink socket, so pending news cannot hold up the destructor with
        // another check.
        if (fds[1].revents)
            return;
        if (!fds[0].revents)
            continue;
        // Drain the burst of messages one change brings, then check once.
        while (::recv(m_netlink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        checkAndPost();
    }
}

void ZCNetworkReachability::checkAndPost() {
    bool online = hostHasRoute(m_host);
    std::weak_ptr<std::atomic<ZCNetworkReachability*>> weak = m_self;
    // Holds only a weak reference to the shared pointer cell, so a queued result neither uses nor
    // keeps alive a destroyed object.
    m_loop->post([weak, online] {
        if (auto self = weak.lock())
            if (ZCNetworkReachability* object = self->load())
                object->setOnline(online);
    });
}

void ZCNetworkReachability::setOnline(bool online) {
    if (m_online.load() == online)
        return;
    // The store sits between the two calls, so isOnline() still gives the old answer at the first
    // and the new one at the second.
    willChangeValue("isOnline");
    m_online.store(online);
    didChangeValue("isOnline");
    platform::ValueDictionary info;
    info["IsOnline"] = platform::Value(online);
    m_center->post(ZCNetworkStateChangedNotification, this, std::move(info));
}

platform::Value ZCNetworkReachability::valueForKey(std::string_view key) const {
    if (key == "isOnline")
        return platform::Value(isOnline());
    return platform::Observable::valueForKey(key);
}
