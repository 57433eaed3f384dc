// SPDX-License-Identifier: MIT
#include "PAR2ThreadPool.h"

#include <algorithm>
#include <atomic>

// Runs queued tasks on the workers and on the calling thread. submit() and parallelFor() push
// tasks under m_lock and count them in m_pending; workerLoop(), wait() and parallelFor() take them
// out through runOne(), which gives up the lock while a task runs. m_taskAvailable wakes idle
// workers, m_taskDone wakes a caller waiting for a count to fall to zero.
PAR2ThreadPool::PAR2ThreadPool(unsigned threads) {
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    m_workers.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

PAR2ThreadPool::~PAR2ThreadPool() {
    {
        // Set under the lock, so that a worker between checking its condition and going to sleep
        // can't miss the wake-up.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_taskAvailable.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void PAR2ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.push_back(Task{std::move(task), nullptr});
        ++m_pending;
    }
    m_taskAvailable.notify_one();
}

bool PAR2ThreadPool::runOne(std::unique_lock<std::mutex>& lock) {
    if (m_queue.empty())
        return false;
    Task task = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    task.run();
    lock.lock();
    // Both counts fall after the task has run and with the lock held again, so a waiter that reads
    // zero knows the work is finished.
    --m_pending;
    if (task.groupPending)
        --*task.groupPending;
    m_taskDone.notify_all();
    return true;
}

void PAR2ThreadPool::workerLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_taskAvailable.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // An empty queue here means m_stopping is set; workers empty the queue before they leave.
        if (m_queue.empty())
            return;
        runOne(lock);
    }
}

void PAR2ThreadPool::wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_pending > 0) {
        if (!runOne(lock))
            m_taskDone.wait(lock, [this] { return m_pending == 0 || !m_queue.empty(); });
    }
}

void PAR2ThreadPool::parallelFor(size_t count, size_t pieces, const std::function<void(size_t, size_t)>& fn) {
    pieces = std::min(std::max<size_t>(pieces, 1), count);
    if (pieces <= 1 || m_workers.empty()) {
        if (count > 0)
            fn(0, count);
        return;
    }
    // Pieces go one at a time to whichever thread is free, so a thread the
    // system holds back (or one busy with a queued read) delays the whole by
    // at most the piece it holds.
    std::atomic<size_t> next{0};
    const std::function<void()> runPieces = [&] {
        for (size_t piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1))
            fn(count * piece / pieces, count * (piece + 1) / pieces);
    };
    const size_t helpers = std::min(m_workers.size(), pieces - 1);
    // Lives on this stack frame and is reached through the queued tasks, as are next and fn, so
    // the loop below must see it reach zero before returning.
    size_t groupPending = helpers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t helper = 0; helper < helpers; ++helper) {
            m_queue.push_back(Task{runPieces, &groupPending});
            ++m_pending;
        }
    }
    m_taskAvailable.notify_all();
    runPieces();
    std::unique_lock<std::mutex> lock(m_lock);
    while (groupPending > 0) {
        if (!runOne(lock))
            m_taskDone.wait(lock, [&] { return groupPending == 0 || !m_queue.empty(); });
    }
}
