// SPDX-License-Identifier: MIT
// Frees what a finished job leaves behind (a header load's hundred thousand
// messages and maps) on one long-lived thread, in the order handed over, so
// that neither the job's thread nor whoever drops the job's last reference
// (often the main thread, with the job's last event) waits for the frees.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace util {

class LateReleaser {
public:
    // The process's releaser; what it still holds is freed before it goes.
    static LateReleaser& shared();

    LateReleaser() = default;
    ~LateReleaser();
    LateReleaser(const LateReleaser&) = delete;
    LateReleaser& operator=(const LateReleaser&) = delete;

    // `release` runs on the releaser's thread after what was handed over
    // before it; at once here when no thread can be had. It owns what it
    // frees, so it may be move-only.
    template <typename F> void post(F&& release) {
        post(std::unique_ptr<Job>(new JobOf<std::decay_t<F>>(std::forward<F>(release))));
    }
    // Returns once everything handed over so far has been freed.
    void waitUntilIdle();

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <typename F> struct JobOf final : Job {
        explicit JobOf(F f) : m_f(std::move(f)) {}
        void run() override { m_f(); }
        F m_f;
    };
    void post(std::unique_ptr<Job> job);
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Job>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace util
