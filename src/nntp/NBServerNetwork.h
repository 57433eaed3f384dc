// SPDX-License-Identifier: MIT
// The network half of a server: its operation queue, the reachability watch
// of its address, and whether it is online and available. Servers live in
// the store below this library, so each one's half is kept here, made on
// first use and kept for the life of the process like the server itself.
// Network work starts here (queueOperation) or on operationQueue().
//
// Threads: queueOperation and the queries may be called from any thread;
// setupNetworkCheck, serverAddressChanged and the reachability changes run on
// the main thread (the run loop given to setRunLoop in tests).
#pragma once

#include "NBNetworkOperation.h"
#include "NBNetworkOperationQueue.h"
#include "Observable.h"
#include "ObserverToken.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NBNewsgroup;
class NBServer;
class ZCNetworkReachability;

namespace platform {
class NotificationCenter;
class RunLoop;
} // namespace platform

class NBServerNetwork : public platform::Observable {
public:
    // The one network half of the server, made with its queue on first use.
    static NBServerNetwork& of(NBServer* server);
    // Closes every connection of every server's queue (at quit).
    static void closeAllSockets();
    // At quit: every queue is stopped (NBNetworkOperationQueue::setStopped), all
    // connections are closed, and the workers are given up to timeoutSeconds to
    // end, so that none outlives what it reports to. Answers whether all ended.
    static bool stopAllWorkers(double timeoutSeconds);
    // Where the reachability watches deliver their changes (tests only).
    static void setRunLoop(platform::RunLoop* loop, platform::NotificationCenter* center);

    NBServer* server() const { return m_server; }
    const std::shared_ptr<NBNetworkOperationQueue>& operationQueue() const { return m_queue; }
    bool isOnline() const { return m_online.load(); }
    bool isAvailable() const { return m_available.load(); }
    // Set by the preferences' server check.
    void setAvailable(bool available) { m_available.store(available); }

    void queueOperation(const std::shared_ptr<NBNetworkOperation>& op) { m_queue->addOperation(op); }
    void queueOperation(const std::shared_ptr<NBNetworkOperation>& op, bool next) {
        m_queue->addOperation(op, next);
    }
    void queueOperations(const NBNetworkOperationQueue::OperationList& ops, bool next) {
        m_queue->addOperations(ops, next);
    }

    // The operation of that class (header load, offline download) queued or
    // running for this very newsgroup object, else none.
    template <class T>
    std::shared_ptr<T> queuedOperationForNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup) const {
        for (auto& op : m_queue->operationsOfType<T>())
            if (op->newsgroup() == newsgroup)
                return op;
        return nullptr;
    }

    // A server read from the stored list: available, limits passed on, watch built.
    void serverWasRead();
    // Rebuilds the watch when the address differs from the watched one.
    void serverAddressChanged();
    void setupNetworkCheck();
    // Drops the watch (a server being removed; tests before their run loop goes).
    void stopNetworkCheck();
    // Limits: stored on the server and passed to the queue.
    void setConnectionLimit(int32_t limit);
    void setLimitTransferRate(bool limit);
    void setTransferRateLimit(double bytesPerSecond);
    // An emptied preferences field ("port", "connectionLimit",
    // "transferRateLimit"): the server's own handling, then the queue follows.
    bool setNilValueForKey(std::string_view key);
    // The URL the watch is made for: "nntp://host:port", or "nntp://host" for port 0.
    std::string reachabilityURL() const;
    std::string watchedAddress() const;
    // The current watch, or none before an address was set (main thread).
    ZCNetworkReachability* onlineTest() const;

    ~NBServerNetwork() override;
    // "isOnline" is observable; observers hear on the thread of the change.
    platform::Value valueForKey(std::string_view key) const override;

private:
    explicit NBServerNetwork(NBServer* server);
    void passRateLimit();
    void onlineChanged(bool online);
    void setOnline(bool online);

    NBServer* m_server;
    std::shared_ptr<NBNetworkOperationQueue> m_queue;
    std::atomic<bool> m_online{false};
    std::atomic<bool> m_available{false};
    mutable std::mutex m_mutex;
    std::unique_ptr<ZCNetworkReachability> m_onlineTest; // guarded by m_mutex
    std::string m_watchedAddress;                        // guarded by m_mutex
    platform::ObserverToken m_onlineObservation;
};
