// SPDX-License-Identifier: MIT
// Hands calls from any thread to the main run loop, in posting order (one
// queue for all threads, so each thread's calls keep their order). Cheap to
// copy; any object may keep one. Waiting from the loop's own thread runs the
// call inline instead of deadlocking; waiting from a worker while the main
// thread waits for that worker is still a deadlock, as with any lock.
#pragma once

#include <functional>

namespace platform {

class RunLoop;

class MainThreadProxy {
public:
    // The loop defaults to RunLoop::main() as it is when a call is made.
    MainThreadProxy() = default;
    explicit MainThreadProxy(RunLoop& loop) : m_loop(&loop) {}

    // Queues the call and returns at once; false when the loop is closing.
    bool post(std::function<void()> call) const;
    // Returns after the call ran (at once, inline, on the loop's thread).
    // Answers false when the loop was destroyed before it could run the call.
    bool postAndWait(std::function<void()> call) const;
    bool perform(std::function<void()> call, bool waitUntilDone) const;

    RunLoop& loop() const;

private:
    RunLoop* m_loop = nullptr;
};

} // namespace platform
