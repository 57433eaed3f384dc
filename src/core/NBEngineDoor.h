// SPDX-License-Identifier: MIT
// The one way the interface sees the engine change: the door observes the
// engine's observable objects (server networks with their operation queues
// and reachability watches, the operations of those queues, newsgroups, and
// the transfer items their operations move) and publishes their changes on
// the main run loop as typed events (NBEngineEvent.h). Changes are coalesced
// per object and delivered in batches at most every kBatchInterval seconds of
// the loop's clock: counts, progress and rates keep their latest value, while
// statuses that end an operation and errors are all delivered, in order.
//
// Threads: the watch calls and publishError() may be called from any thread;
// observers are added, told and removed on the loop's thread only. Worker
// threads never wait for the loop: a change costs them an atomic OR (counts,
// progress) or a short lock of the door's list (everything else).
//
// Ownership: the engine (NBEngine) makes and owns the one door. Watched
// operations and newsgroups are held weakly, except that an operation whose
// run ended is held until that ending has been delivered; an operation is
// dropped once it has left its queue and ended, or has gone.
#pragma once

#include "NBEngineEvent.h"
#include "ObserverToken.h"

#include <functional>
#include <memory>

class NBNetworkOperation;
class NBNewsgroup;
class NBServerNetwork;

namespace platform {
class Error;
class RunLoop;
} // namespace platform

class NBEngineDoor {
public:
    static constexpr double kBatchInterval = 0.1;

    using Observer = std::function<void(const NBEngineEventBatch& events)>;

    explicit NBEngineDoor(platform::RunLoop& loop);
    ~NBEngineDoor();
    NBEngineDoor(const NBEngineDoor&) = delete;
    NBEngineDoor& operator=(const NBEngineDoor&) = delete;

    // Loop thread. The observer hears every batch until the token is dropped.
    [[nodiscard]] platform::ObserverToken addObserver(Observer observer);

    // The server's online state, its current reachability watch, its queue
    // and every operation that enters the queue, from now on.
    void watchServerNetwork(NBServerNetwork& network);
    void watchOperation(const std::shared_ptr<NBNetworkOperation>& operation);
    void watchNewsgroup(const std::shared_ptr<NBNewsgroup>& newsgroup);
    // Any thread; delivered with the next batch.
    void publishError(const platform::Error& error);

    // Loop thread: delivers what is pending now (tests, quit).
    void flush();
    // How many operations are watched now (tests).
    size_t watchedOperationCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
