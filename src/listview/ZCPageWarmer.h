// SPDX-License-Identifier: MIT
// Maps memory that is about to be written for the first time, on a thread
// of its own, so that the thread writing it later takes no page fault per
// page: on the virtual machines this runs on a fault costs about 10
// microseconds, so a quarter of a million list entries appended in parts to
// vectors reserved for all of them cost each part about a millisecond in
// faults alone, and several under load. Only advice to the kernel: contents
// never change, and pages not mapped yet fault as before. One owning thread
// calls warm() and stop(); it calls stop() before it frees or moves memory
// handed to warm().
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

class ZCPageWarmer {
public:
    struct Range {
        const void* begin = nullptr;
        size_t bytes = 0;
    };

    ZCPageWarmer() = default;
    ~ZCPageWarmer();
    ZCPageWarmer(const ZCPageWarmer&) = delete;
    ZCPageWarmer& operator=(const ZCPageWarmer&) = delete;

    // Stops earlier warming, then maps the pages of the ranges in the background.
    void warm(std::vector<Range> ranges);
    // Returns once the thread has let go of every range (at most one small step).
    void stop();
    // Returns once every range is mapped, or the kernel declined.
    void wait();
    // Whether this kernel maps memory ahead on request (Linux 5.14 and later);
    // without it warm() starts nothing.
    static bool kernelCanPopulate();
    bool isWarming() const { return m_thread.joinable() && !m_done.load(std::memory_order_acquire); }

    // Memory reserved by v and not used yet.
    template <typename T> static Range spareCapacity(const std::vector<T>& v) {
        return {v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T)};
    }

private:
    // Maps [begin, begin + bytes) a few pages a call until stop is set; false when the kernel cannot.
    static bool populate(const void* begin, size_t bytes, const std::atomic<bool>& stop);

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{true};
};
