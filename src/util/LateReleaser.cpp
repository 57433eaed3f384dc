// SPDX-License-Identifier: MIT
#include "LateReleaser.h"

#include <system_error>

namespace util {

LateReleaser& LateReleaser::shared() {
    static LateReleaser releaser;
    return releaser;
}

LateReleaser::~LateReleaser() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Left by a releaser whose thread never started.
    while (!m_jobs.empty()) {
        std::unique_ptr<Job> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        job->run();
    }
}

void LateReleaser::post(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() && !m_stopping) {
            try {
                m_thread = std::thread([this] { work(); });
            } catch (const std::system_error&) {
            }
        }
        if (m_thread.joinable()) {
            m_jobs.push_back(std::move(job));
            m_changed.notify_all();
            return;
        }
    }
    // No thread to be had: freed by the caller, as before there was one.
    job->run();
}

void LateReleaser::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void LateReleaser::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        std::unique_ptr<Job> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        // The job and what it owns are gone before the lock is taken again.
        job->run();
        job.reset();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace util
