// SPDX-License-Identifier: MIT
// A thread for one job that is handed back when the job is done, so the next
// job runs on a thread that already exists. A new thread takes a fresh malloc
// arena whose pages are first touched by its job; a header load's parser and
// storer fill some 30 MB each, which a reused thread finds already mapped.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace util {

class ReusedThread {
public:
    // Runs `job` on an idle thread of the process, or on a new one when none
    // is idle.
    explicit ReusedThread(std::function<void()> job);
    // Waits for the job.
    ~ReusedThread();
    ReusedThread(const ReusedThread&) = delete;
    ReusedThread& operator=(const ReusedThread&) = delete;

    // Returns once the job has returned; the thread goes back to the idle ones.
    void join();

    // Threads kept idle at most; one handed back beyond them ends.
    static constexpr size_t kMaxIdle = 16;
    static size_t idleCount();

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
};

} // namespace util
