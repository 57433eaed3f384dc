// SPDX-License-Identifier: MIT
// Runs the network operations of one news server: keeps the waiting ones in
// priority order, starts detached worker threads up to the connection limit
// (each runs operation after operation on one pooled or new connection), lets
// a waiting operation of higher priority take one running operation's
// connection, puts operations whose connection failed in a way that may clear
// back in the queue and retries after 20 seconds, closes idle pooled
// connections, splits the server's rate limit over the connections in use,
// and reports connection errors.
//
// Threads: any thread adds, cancels, reorders and pauses. The queue's
// recursive lock guards the two operation lists; the pool lock guards the two
// socket sets and is taken before the queue's lock. No lock is held while an
// operation runs. The retry and idle timers run on the run loop given (the
// main one by default). Workers hold the queue alive while they run.
#pragma once

#include "NBNetworkOperation.h"
#include "NBTransferRateLimiter.h"
#include "Observable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class NBServer;
class NBTranscript;
class NNTPSocket;

namespace platform {
class Error;
class NotificationCenter;
class RunLoop;
class Timer;
} // namespace platform

class NBNetworkOperationQueue : public platform::Observable,
                                public std::enable_shared_from_this<NBNetworkOperationQueue> {
public:
    using OperationList = std::vector<std::shared_ptr<NBNetworkOperation>>;
    using ErrorHandler = std::function<void(const platform::Error&)>;

    static std::shared_ptr<NBNetworkOperationQueue> create();
    ~NBNetworkOperationQueue() override;

    // The server sets itself at creation and clears it when it goes away.
    NBServer* server() const { return m_server.load(); }
    void setServer(NBServer* server) { m_server.store(server); }

    // Adding and starting.
    void addOperation(const std::shared_ptr<NBNetworkOperation>& op, bool next = false);
    void addOperations(const OperationList& ops, bool next);
    void startIfNeeded();
    void startOperation(const std::shared_ptr<NBNetworkOperation>& op);

    // Ordering.
    void operationPriorityChanged(const std::shared_ptr<NBNetworkOperation>& op);
    void moveOperationForward(const std::shared_ptr<NBNetworkOperation>& op);
    void moveOperationsForward(const OperationList& ops);
    void moveOperationsToHeadOfPriorityList(const OperationList& ops, uint64_t priority);
    void orderOperations(const OperationList& ops);

    // Cancelling, pausing, yielding.
    void cancelOperation(const std::shared_ptr<NBNetworkOperation>& op);
    void cancelOperations(const OperationList& ops);
    void setPaused(bool paused);
    bool isPaused() const { return m_paused.load(); }
    bool operationShouldYield(const std::shared_ptr<NBNetworkOperation>& op);
    // At quit: no worker takes up another operation and none is started, so the
    // workers end with the operations they run. false lets work start again (it
    // does not start it).
    void setStopped(bool stopped);

    // Limits and queries.
    void setConnectionLimit(int limit);
    int connectionLimit() const { return m_connectionLimit.load(); }
    void setTransferRateLimit(double bytesPerSecond);
    double transferRateLimit() const { return m_transferRateLimit.load(); }
    OperationList queuedOperations() const;
    OperationList runningOperations() const;
    template <class T> std::vector<std::shared_ptr<T>> operationsOfType() const {
        std::vector<std::shared_ptr<T>> result;
        std::lock_guard lock(m_mutex);
        for (const auto* list : {&m_queuedOperations, &m_runningOperations})
            for (const auto& op : *list)
                if (auto typed = std::dynamic_pointer_cast<T>(op))
                    result.push_back(std::move(typed));
        return result;
    }
    int connectionCount() const;

    // Sockets.
    std::shared_ptr<NNTPSocket> nextFreeSocket();
    void returnSocketToPool(const std::shared_ptr<NNTPSocket>& socket);
    std::shared_ptr<NNTPSocket> socketForExternalTask();
    void returnSocketForExternalTask(const std::shared_ptr<NNTPSocket>& socket) {
        returnSocketToPool(socket);
    }
    void closeAllSockets();
    size_t freeSocketCount() const;
    size_t runningSocketCount() const;
    // Closes pooled sockets idle for longer than their time-out (every 5 s).
    void closeIdleSockets();

    void reportConnectionError(NNTPErr code, const std::string& message);
    // A reply of the server that was not NNTP; message names what it sent.
    void reportProtocolError(const std::string& message);
    // The server's address as the user configured it ("" without a server).
    std::string serverAddress() const;

    // Wiring, done once at start-up (tests pass their own).
    void setRunLoop(platform::RunLoop& loop);
    void setNotificationCenter(platform::NotificationCenter& center);
    void setTranscript(std::shared_ptr<NBTranscript> transcript);
    // Where its timers run and its notifications go (the main ones until set).
    platform::RunLoop& runLoop() const;
    platform::NotificationCenter& notificationCenter() const;
    // Receives connection errors on the worker thread (the application moves
    // them to the main thread and shows them).
    void setErrorHandler(ErrorHandler handler);
    // Waits until no worker thread of this queue is left; for shutdown and tests.
    bool waitForWorkers(double timeoutSeconds);
    bool hasRetryTimer() const;
    bool hasIdleTimer() const;

private:
    NBNetworkOperationQueue();

    void addOperationToQueue(const std::shared_ptr<NBNetworkOperation>& op, bool next);
    void addOperationsToQueue(const OperationList& ops, bool next);
    size_t insertionIndex(uint64_t priority, bool next) const;
    void markQueued(const std::shared_ptr<NBNetworkOperation>& op);
    std::shared_ptr<NBNetworkOperation>
    scheduleNextOperation(const std::shared_ptr<NBNetworkOperation>& finished);
    void spawnWorker(std::shared_ptr<NBNetworkOperation> op);
    void operationThread(std::shared_ptr<NBNetworkOperation> firstOperation);
    void runOperationsWithSocket(const std::shared_ptr<NNTPSocket>& socket,
                                 std::shared_ptr<NBNetworkOperation> firstOperation);
    bool connectSocket(const std::shared_ptr<NNTPSocket>& socket,
                       const std::shared_ptr<NBNetworkOperation>& op);
    // Every queued operation waits for the server that said `refusal` ("": no longer).
    void markWaiting(const std::string& refusal);
    void runOperation(const std::shared_ptr<NBNetworkOperation>& op,
                      const std::shared_ptr<NNTPSocket>& socket);
    std::shared_ptr<NNTPSocket> makeSocket();
    void updateRateLimits(); // pool lock held
    void startRetryTimer();
    void scheduleIdleTimer();
    bool removeFrom(OperationList& list, const std::shared_ptr<NBNetworkOperation>& op);
    void replaceQueued(OperationList list);

    mutable std::recursive_mutex m_mutex;
    std::atomic<NBServer*> m_server{nullptr};
    OperationList m_queuedOperations;  // guarded by m_mutex
    OperationList m_runningOperations; // guarded by m_mutex
    mutable std::mutex m_poolMutex;
    std::set<std::shared_ptr<NNTPSocket>> m_freeSockets;    // guarded by m_poolMutex
    std::set<std::shared_ptr<NNTPSocket>> m_runningSockets; // guarded by m_poolMutex
    std::shared_ptr<platform::Timer> m_idleTimer;           // guarded by m_poolMutex
    std::shared_ptr<platform::Timer> m_retryTimer;          // guarded by m_mutex
    std::atomic<int> m_connectionLimit{8};
    std::atomic<double> m_transferRateLimit{0};
    // Downloads of all connections together keep to the limit.
    std::shared_ptr<NBTransferRateLimiter> m_rateLimiter = std::make_shared<NBTransferRateLimiter>();
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stopped{false};
    // A server's refusal was reported and no connection has worked since.
    std::atomic<bool> m_refusalReported{false};

    platform::RunLoop* m_runLoop = nullptr;                       // guarded by m_mutex
    platform::NotificationCenter* m_notificationCenter = nullptr; // guarded by m_mutex
    std::shared_ptr<NBTranscript> m_transcript;                   // guarded by m_mutex
    ErrorHandler m_errorHandler;                                  // guarded by m_mutex

    std::mutex m_workerMutex;
    std::condition_variable m_workersDone;
    int m_workerCount = 0; // guarded by m_workerMutex
};
