// SPDX-License-Identifier: MIT
// The base of every unit of network work. An operation is created on any
// thread, handed to its server's NBNetworkOperationQueue, and run there on a
// worker thread with a connected socket; subclasses implement run().
//
// Threads: status, progress and the counters are atomics written by the
// worker, the queue and user actions; title and statusText are guarded by the
// operation's lock; socket, queue and the working thread are guarded too.
// Observers (key-value: "status", "statusText", "title") are told on the
// thread that made the change. The counts and the progress change per line or
// per article, so their setters only set a change mark (changeMarks()).
// Operations have identity: they are shared through std::shared_ptr.
#pragma once

#include "NBTransferOperation.h"
#include "ChangeMarks.h"
#include "NNTPErr.h"
#include "Observable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class NBNetworkOperationQueue;
class NNTPSocket;

using NBNetworkOperationStatus = NBOperationStatus;

inline constexpr const char NBNetworkOperationWillRunNotification[] = "NBNetworkOperationWillRunNotification";
inline constexpr const char NBNetworkOperationDidFinishNotification[] =
    "NBNetworkOperationDidFinishNotification";

class NBNetworkOperation : public NBTransferOperation,
                           public platform::Observable,
                           public std::enable_shared_from_this<NBNetworkOperation> {
public:
    // Bits of changeMarks().
    static constexpr uint32_t kCurrentCountMark = 1;
    static constexpr uint32_t kTotalCountMark = 2;
    static constexpr uint32_t kProgressMark = 4;

    NBNetworkOperation(std::string title, uint64_t priority);
    ~NBNetworkOperation() override;

    // The work itself, on a worker thread with socket() connected and the
    // status Running. Returns soon once the status is Pausing or Cancelling
    // (leaving it), returns at once when shouldYield() answers yes, and sets
    // Finished or Errored (with socketError) itself.
    virtual void run() = 0;
    virtual bool isDeterminate() const = 0;
    // File downloads show connection errors in their own list instead of an
    // error sheet.
    virtual bool reportsOwnConnectionErrors() const { return false; }
    // A connection that cannot be made, or made again, ends the operation in
    // error instead of leaving it to wait in the queue: its owner tries it
    // again on a schedule of its own and shows when (file downloads).
    virtual bool retriesOnOwnSchedule() const { return false; }
    // The queue ends the operation in error without running it (its
    // connection could not be made): called on the worker thread with the
    // code, before the status turns Errored, for those who wait on the work.
    virtual void didFailBeforeRunning(NNTPErr code) { (void)code; }

    // Runs at once on this thread with a socket the caller connected; never yields.
    void runWithSocket(std::shared_ptr<NNTPSocket> socket);
    void cancel();
    void pause();
    void resume();
    bool shouldYield();

    static std::string localizedNameForStatus(int32_t status);

    int32_t status() const override { return m_status.load(); }
    NBNetworkOperationStatus operationStatus() const {
        return static_cast<NBNetworkOperationStatus>(m_status.load());
    }
    void setStatus(NBNetworkOperationStatus status);
    double uploadRate() const override;
    double downloadRate() const override;

    uint64_t priority() const { return m_priority.load(); }
    void setPriority(uint64_t priority);
    // Stores the priority without telling the queue (the queue's own moves).
    void storePriority(uint64_t priority) { m_priority.store(priority); }

    std::shared_ptr<NNTPSocket> socket() const;
    void setSocket(std::shared_ptr<NNTPSocket> socket);
    std::shared_ptr<NBNetworkOperationQueue> queue() const;
    void setQueue(std::shared_ptr<NBNetworkOperationQueue> queue);

    std::string title() const;
    void setTitle(std::string title);
    std::string statusText() const;
    void setStatusText(std::string text);
    // What the server answered when it last turned a connection for this
    // operation away ("" once a connection works): the operation waits in its
    // queue for the next try meanwhile.
    std::string connectionFailure() const;
    void setConnectionFailure(std::string text);
    uint64_t currentCount() const { return m_currentCount.load(); }
    void setCurrentCount(uint64_t count);
    uint64_t totalCount() const { return m_totalCount.load(); }
    void setTotalCount(uint64_t count);
    NNTPErr socketError() const { return m_socketError.load(); }
    void setSocketError(NNTPErr error) { m_socketError.store(error); }
    bool hasYield() const { return m_hasYield.load(); }
    void setHasYield(bool flag) { m_hasYield.store(flag); }
    bool mustNotYield() const { return m_mustNotYield.load(); }
    void setMustNotYield(bool flag) { m_mustNotYield.store(flag); }
    float progress() const { return m_progress.load(); }
    void setProgress(float progress);

    // Set by the queue while a worker runs the operation; false when another
    // thread already runs it.
    bool claimWorkingThread();
    void clearWorkingThread();
    std::optional<std::thread::id> workingThread() const;

    platform::Value valueForKey(std::string_view key) const override;
    // Marks of the counts and the progress, for the one consumer (the engine's door).
    platform::ChangeMarks& changeMarks() { return m_marks; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<NNTPSocket> m_socket;             // guarded by m_mutex
    std::shared_ptr<NBNetworkOperationQueue> m_queue; // guarded by m_mutex
    std::atomic<uint64_t> m_priority;
    std::atomic<int32_t> m_status{0};
    std::string m_title; // guarded by m_mutex
    std::atomic<uint64_t> m_currentCount{0};
    std::atomic<uint64_t> m_totalCount{0};
    std::string m_statusText;        // guarded by m_mutex
    std::string m_connectionFailure; // guarded by m_mutex
    std::atomic<NNTPErr> m_socketError{NNTPErrNone};
    std::atomic<bool> m_hasYield{false};
    std::atomic<bool> m_mustNotYield{false};
    std::optional<std::thread::id> m_workingThread; // guarded by m_mutex
    std::atomic<float> m_progress{0};
    platform::ChangeMarks m_marks;
};
