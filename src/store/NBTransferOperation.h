// SPDX-License-Identifier: MIT
// What a transfer item needs of the network operation moving it. The network
// library's operations implement it; the store stays below that library.
// Read from any thread: implementations answer from atomics.
#pragma once

#include <cstdint>

// Network operation statuses as items store and compare them.
enum class NBOperationStatus : int32_t {
    None = 0,
    Queued = 1,
    Connecting = 2,
    Running = 3,
    Pausing = 4,
    Paused = 5,
    Cancelling = 6,
    Cancelled = 7,
    Yielding = 8,
    Yielded = 9,
    Errored = 10,
    Finished = 11,
};

class NBTransferOperation {
public:
    virtual ~NBTransferOperation() = default;
    virtual int32_t status() const = 0;
    // Bytes per second.
    virtual double downloadRate() const { return 0; }
    virtual double uploadRate() const { return 0; }
};
