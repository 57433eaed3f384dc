// SPDX-License-Identifier: MIT
// Cheap change marks for values a worker updates very often (a count per
// overview line, a progress fraction per article): mark() is one atomic OR,
// and the single listener hears only when the first mark lands after the
// consumer took the previous ones, so it is told at most once per batch. The
// consumer (the engine's door) takes the marks on the main thread and reads
// the latest values itself. Values marked here are not told to key-value
// observers.
//
// Threads: mark() and take() from any thread; the listener runs on the thread
// of the mark that found no pending mark, with the listener lock held: it must
// not call setListener().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class ChangeMarks {
public:
    using Listener = std::function<void()>;

    void mark(uint32_t bits) {
        if (m_bits.fetch_or(bits, std::memory_order_acq_rel) == 0)
            tellListener();
    }
    // The marks since the last take(), cleared.
    uint32_t take() { return m_bits.exchange(0, std::memory_order_acq_rel); }
    uint32_t pending() const { return m_bits.load(std::memory_order_acquire); }
    // Replaces the listener (nullptr: none); a call in progress finishes first.
    void setListener(Listener listener);

private:
    void tellListener();

    std::atomic<uint32_t> m_bits{0};
    std::mutex m_mutex;
    Listener m_listener; // guarded by m_mutex
};

} // namespace platform
