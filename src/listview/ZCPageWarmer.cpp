// SPDX-License-Identifier: MIT
#include "ZCPageWarmer.h"

#include <cstdint>
#include <system_error>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Pages per call: a stop waits for one call at most.
constexpr uintptr_t kPagesPerStep = 16;

// Asks the kernel to map the pages of given memory ranges ahead of their first write, on a
// background thread. warm() ends any earlier run before it starts a new one, so at most one thread
// exists; stop() cuts the run short and wait() lets it finish. Where the kernel lacks the advice,
// no thread is started.
uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

ZCPageWarmer::~ZCPageWarmer() {
    // The thread uses this object's flags, and destroying a joinable std::thread ends the program.
    stop();
}

void ZCPageWarmer::warm(std::vector<Range> ranges) {
    // Must come before the flags are reset, as a running thread still reads m_stop and writes
    // m_done.
    stop();
    std::erase_if(ranges, [](const Range& r) { return !r.begin || r.bytes == 0; });
    if (ranges.empty() || !kernelCanPopulate())
        return;
    m_stop.store(false, std::memory_order_relaxed);
    m_done.store(false, std::memory_order_relaxed);
    try {
        m_thread = std::thread([this, ranges = std::move(ranges)] {
            for (const Range& r : ranges) {
                if (!populate(r.begin, r.bytes, m_stop))
                    break;
            }
            // Also set after a stop or a refused call: it means the thread has finished its work,
            // not that every page is mapped.
            m_done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the pages fault in as they are written.
        m_done.store(true, std::memory_order_relaxed);
    }
}

void ZCPageWarmer::stop() {
    if (!m_thread.joinable())
        return;
    m_stop.store(true, std::memory_order_relaxed);
    m_thread.join();
}

void ZCPageWarmer::wait() {
    if (m_thread.joinable())
        m_thread.join();
}

bool ZCPageWarmer::kernelCanPopulate() {
    static const bool can = [] {
#ifdef MADV_POPULATE_WRITE
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        // Tried once on a scratch page, as headers may define the advice while the running kernel
        // refuses it.
        const bool ok = madvise(p, page, MADV_POPULATE_WRITE) == 0;
        munmap(p, page);
        return ok;
#else
        return false;
#endif
    }();
    return can;
}

bool ZCPageWarmer::populate(const void* begin, size_t bytes, const std::atomic<bool>& stop) {
#ifdef MADV_POPULATE_WRITE
    if (!begin || bytes == 0)
        return true;
    const uintptr_t page = pageSize();
    uintptr_t at = reinterpret_cast<uintptr_t>(begin) / page * page;
    // Widened to whole pages: with 4096-byte pages, 100 bytes at 5000 become 4096 to 8192.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes + page - 1) / page * page;
    while (at < end) {
        // A stop is not a failure; the loop in warm() moves on, and each remaining range returns
        // here at once.
        if (stop.load(std::memory_order_relaxed))
            return true;
        const uintptr_t n = std::min(kPagesPerStep * page, end - at);
        // A kernel without this advice, or memory it cannot map, leaves the
        // pages to fault in as they are written.
        if (madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0)
            return false;
        at += n;
    }
    return true;
#else
    (void)begin;
    (void)bytes;
    (void)stop;
    return false;
#endif
}
