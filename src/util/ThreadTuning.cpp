// SPDX-License-Identifier: MIT
#include "ThreadTuning.h"

#include <cerrno>
#include <cstdlib> // defines __GLIBC__ on the C library it names
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace util {

bool lowerThreadPriority() {
#if defined(__linux__)
    // Linux keeps a nice value per thread, named by its thread id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (nice == -1 && errno != 0)
        return false;
    return nice >= kBackgroundNice || ::setpriority(PRIO_PROCESS, tid, kBackgroundNice) == 0;
#else
    return false;
#endif
}

bool reserveThreadHeap(size_t bytes) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Below 128 KiB, the least size at which the C library maps a block on its
    // own instead of taking it from the heap.
    constexpr size_t kStep = 120 * 1024;
    std::vector<void*> blocks;
    blocks.reserve(bytes / kStep + 1);
    for (size_t taken = 0; taken < bytes; taken += kStep) {
        void* block = std::malloc(kStep);
        if (!block)
            break;
        blocks.push_back(block);
    }
    // In the order taken: each block joins the one before it, and the last
    // joins them all to the free end of the heap, which is then trimmed once.
    for (void* block : blocks)
        std::free(block);
    return true;
#else
    (void)bytes;
    return false;
#endif
}

} // namespace util
