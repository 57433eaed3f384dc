// SPDX-License-Identifier: MIT
#include "ReusedThread.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace util {

// Runs jobs on threads that outlive them. The constructor takes a parked worker from a
// process-wide pool, or starts one, hands it the job under the worker's mutex and wakes it. loop()
// runs the job unlocked, then clears running and notifies, which is what join() waits for before
// it gives the worker back. A worker is either in the pool or held by one ReusedThread, so it has
// one job at a time.
struct ReusedThread::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool running = false;
    bool stopping = false;
    std::thread thread;

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate also covers a new thread that gets here after the constructor has
            // already notified.
            changed.wait(lock, [this] { return running || stopping; });
            // running is tested before stopping, so a job already handed over still runs.
            if (!running)
                return;
            std::function<void()> current = std::move(job);
            job = nullptr;
            lock.unlock();
            current();
            // What the job owned is freed before it counts as done.
            current = nullptr;
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }
};

namespace {

// The idle threads, the most recently used last: its pages are the warmest.
class IdleWorkers {
public:
    ~IdleWorkers() {
        // Swapped out first, so that m_mutex is not held while threads are joined.
        std::vector<std::shared_ptr<ReusedThread::Worker>> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_idle);
        }
        for (auto& worker : workers)
            stop(*worker);
    }
    std::shared_ptr<ReusedThread::Worker> take() {
        std::lock_guard lock(m_mutex);
        if (m_idle.empty())
            return nullptr;
        std::shared_ptr<ReusedThread::Worker> worker = std::move(m_idle.back());
        m_idle.pop_back();
        return worker;
    }
    void give(std::shared_ptr<ReusedThread::Worker> worker) {
        {
            std::lock_guard lock(m_mutex);
            if (m_idle.size() < ReusedThread::kMaxIdle) {
                m_idle.push_back(std::move(worker));
                return;
            }
        }
        // Outside the lock, because stop() blocks until the thread has ended.
        stop(*worker);
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_idle.size();
    }

private:
    static void stop(ReusedThread::Worker& worker) {
        {
            // Set under the mutex, or a thread between its test and its sleep would miss the
            // wake-up.
            std::lock_guard lock(worker.mutex);
            worker.stopping = true;
        }
        worker.changed.notify_all();
        worker.thread.join();
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<ReusedThread::Worker>> m_idle;
};

IdleWorkers& idleWorkers() {
    static IdleWorkers workers;
    return workers;
}

} // namespace

ReusedThread::ReusedThread(std::function<void()> job) {
    // Made before any worker, so it outlives them all.
    IdleWorkers& idle = idleWorkers();
    m_worker = idle.take();
    if (!m_worker) {
        m_worker = std::make_shared<Worker>();
        // A raw pointer is enough: stop() joins the thread before the last owner lets go.
        Worker* worker = m_worker.get();
        m_worker->thread = std::thread([worker] { worker->loop(); });
    }
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->job = std::move(job);
        m_worker->running = true;
    }
    m_worker->changed.notify_all();
}

ReusedThread::~ReusedThread() {
    join();
}

size_t ReusedThread::idleCount() {
    return idleWorkers().count();
}

void ReusedThread::join() {
    if (!m_worker)
        return;
    {
        std::unique_lock lock(m_worker->mutex);
        m_worker->changed.wait(lock, [this] { return !m_worker->running; });
    }
    idleWorkers().give(std::move(m_worker));
    m_worker = nullptr;
}

} // namespace util
