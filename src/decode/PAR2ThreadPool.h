// SPDX-License-Identifier: MIT
// The worker threads of one PAR 2.0 computation (a creation or a repair),
// started once and kept until the computation ends, so that batches of
// multiplying, reading and hashing run without starting threads each time.
// Owned by the thread that runs the computation; only that thread calls
// submit(), wait() and parallelFor(), and it works on queued tasks itself
// while it waits. Workers inherit its scheduling policy (the creator's idle
// priority). Tasks must not throw and must not wait for other tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PAR2ThreadPool {
public:
    // threads counts the calling thread: threads - 1 workers are started.
    explicit PAR2ThreadPool(unsigned threads);
    ~PAR2ThreadPool();
    PAR2ThreadPool(const PAR2ThreadPool&) = delete;
    PAR2ThreadPool& operator=(const PAR2ThreadPool&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(m_workers.size()) + 1; }

    // Queues a task for any thread.
    void submit(std::function<void()> task);
    // Returns when every task submitted so far has finished.
    void wait();
    // Runs fn(begin, end) over [0, count) cut into up to `pieces` ranges, on
    // the workers and the calling thread, each range to the next free thread;
    // returns when all ranges are done (other queued tasks may still run).
    void parallelFor(size_t count, size_t pieces, const std::function<void(size_t, size_t)>& fn);

private:
    struct Task {
        std::function<void()> run;
        size_t* groupPending = nullptr;
    };
    void workerLoop();
    // Runs one queued task if there is one; lock is held on entry and exit.
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::mutex m_lock;
    std::condition_variable m_taskAvailable;
    std::condition_variable m_taskDone;
    std::deque<Task> m_queue;
    size_t m_pending = 0; // queued or running
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};
