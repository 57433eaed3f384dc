// SPDX-License-Identifier: MIT
#include "MainThreadProxy.h"

#include "RunLoop.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct Completion {
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false; // guarded by mutex
    bool ran = false;      // guarded by mutex

    void finish(bool didRun) {
        {
            std::lock_guard lock(mutex);
            finished = true;
            ran = didRun;
        }
        condition.notify_all();
    }
};

// Travels inside the posted call; when the call is destroyed unrun (the loop
// went away), the waiter is released with "not run".
struct CompletionGuard {
    std::shared_ptr<Completion> completion;
    bool ran = false;
    explicit CompletionGuard(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
    CompletionGuard(const CompletionGuard&) = delete;
    ~CompletionGuard() { completion->finish(ran); }
};

} // namespace

RunLoop& MainThreadProxy::loop() const {
    return m_loop ? *m_loop : RunLoop::main();
}

bool MainThreadProxy::post(std::function<void()> call) const {
    return loop().post(std::move(call));
}

bool MainThreadProxy::postAndWait(std::function<void()> call) const {
    RunLoop& target = loop();
    if (target.isLoopThread()) {
        call();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    auto guard = std::make_shared<CompletionGuard>(completion);
    // The guard is shared by the lambda only, so it finishes the completion
    // exactly when the posted call is destroyed: after running, or unrun.
    bool queued = target.post([guard = std::move(guard), call = std::move(call)]() mutable {
        call();
        guard->ran = true;
    });
    if (!queued)
        return false;
    std::unique_lock lock(completion->mutex);
    completion->condition.wait(lock, [&] { return completion->finished; });
    return completion->ran;
}

bool MainThreadProxy::perform(std::function<void()> call, bool waitUntilDone) const {
    return waitUntilDone ? postAndWait(std::move(call)) : post(std::move(call));
}

} // namespace platform
