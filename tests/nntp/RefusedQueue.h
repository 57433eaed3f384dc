// SPDX-License-Identifier: MIT
// A queue whose server refuses every connection, for what must happen to an
// operation the queue ends without running it.
#pragma once

#include "Error.h"
#include "ManualClock.h"
#include "NBNetworkOperationQueue.h"
#include "NNTPTestServer.h"
#include "NotificationCenter.h"
#include "RefusingPort.h"
#include "RunLoop.h"

#include <chrono>
#include <memory>
#include <thread>

namespace nntptest {

struct RefusedQueue {
    nbtest::RefusingPort refusing;
    platform::ManualClock clock{1000};
    platform::RunLoop loop{clock};
    platform::NotificationCenter center;
    std::shared_ptr<NBNetworkOperationQueue> queue = NBNetworkOperationQueue::create();

    RefusedQueue() {
        queue->setServer(makeTestServer("127.0.0.1", refusing.port()));
        queue->setRunLoop(loop);
        queue->setNotificationCenter(center);
        queue->setErrorHandler([](const platform::Error&) {});
    }
    ~RefusedQueue() { queue->setServer(nullptr); }

    // Queues the operation and waits (10 s at most) until the queue has
    // ended it and its workers are done; true when it ended as failed.
    bool endsFailed(const std::shared_ptr<NBNetworkOperation>& operation) {
        queue->addOperation(operation);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (operation->operationStatus() != NBNetworkOperationStatus::Errored &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return queue->waitForWorkers(5) && operation->operationStatus() == NBNetworkOperationStatus::Errored;
    }
};

} // namespace nntptest
