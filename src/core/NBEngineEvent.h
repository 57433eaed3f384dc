// SPDX-License-Identifier: MIT
// The typed events the engine's door (NBEngineDoor) delivers to the interface
// on the main run loop, one per changed object per batch. Each event carries
// the latest values of the object when the batch was made; `changed` says
// which of them changed since the previous event of that object. Events are
// plain values: they keep what they point at alive (operations, newsgroups,
// transfer items) or point at objects that live for the process (servers,
// their queues).
#pragma once

#include "Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class NBNetworkOperation;
class NBNetworkOperationQueue;
class NBNewsgroup;
class NBServer;
class NBTransferObject;

// A network operation: status, texts, counts, progress and rates.
struct NBOperationEvent {
    enum Changed : uint32_t {
        kStatus = 1,
        kTitle = 2,
        kStatusText = 4,
        kCurrentCount = 8,
        kTotalCount = 16,
        kProgress = 32,
    };
    std::shared_ptr<NBNetworkOperation> operation;
    uint32_t changed = 0;
    int32_t status = 0;
    std::string title;
    std::string statusText;
    uint64_t currentCount = 0;
    uint64_t totalCount = 0;
    float progress = 0;
    double downloadRate = 0;
    double uploadRate = 0;
    // Every status that ended a run of the operation since its previous event
    // (Paused, Cancelled, Yielded, Errored, Finished), in order: an ending is
    // never coalesced away, even when the operation runs again in the batch.
    std::vector<int32_t> endings;
};

// The operation queue of one server: what waits and what runs.
struct NBQueueEvent {
    NBServer* server = nullptr;
    NBNetworkOperationQueue* queue = nullptr;
    size_t queuedCount = 0;
    size_t runningCount = 0;
    bool isPaused = false;
};

// The network half of one server: whether it is online (its address
// reachable and its connections working) and available.
struct NBServerNetworkEvent {
    NBServer* server = nullptr;
    bool isOnline = false;
    bool isAvailable = false;
};

// A reachability watch of a server's address.
struct NBReachabilityEvent {
    NBServer* server = nullptr;
    std::string url;
    bool isOnline = false;
};

// A newsgroup's counts and load progress.
struct NBNewsgroupEvent {
    std::shared_ptr<NBNewsgroup> newsgroup;
    float loadProgress = 0;
    int64_t unreadCount = 0;
    int64_t newMessageCount = 0;
    int64_t firstIndex = 0;
    int64_t lastIndex = 0;
    int64_t lastLoadedIndex = 0;
};

// A download or upload item of the transfer queue, as its operation moves it.
struct NBTransferItemEvent {
    std::shared_ptr<NBTransferObject> item;
    float progress = 0;
    int64_t bytesTransferred = 0;
    int64_t bytesTotal = 0;
    double transferRate = 0;
    bool isRunning = false;
    bool isFinished = false;
    bool isPaused = false;
    std::optional<std::string> error;
};

// An error the engine reports for the user (a connection failure, a download
// that could not write its file). Errors are never coalesced.
struct NBEngineErrorEvent {
    platform::Error error;
};

using NBEngineEvent = std::variant<NBOperationEvent, NBQueueEvent, NBServerNetworkEvent, NBReachabilityEvent,
                                   NBNewsgroupEvent, NBTransferItemEvent, NBEngineErrorEvent>;
using NBEngineEventBatch = std::vector<NBEngineEvent>;
