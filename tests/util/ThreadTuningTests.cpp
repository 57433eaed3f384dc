// SPDX-License-Identifier: MIT
#include "ThreadTuning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// Checks that lowering a thread's priority affects that thread alone, and that a reserved thread
// heap does not grow under small allocations. Both tests do their work on new threads, store the
// results in locals and compare them after join(). The state is read back from the system: the
// nice value through the kernel thread id, the heap's size from the process's memory map. Where a
// feature is not available, the test is skipped.
int threadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}
#endif

// The length of the readable and writable mapping that holds `address`, 0 when none does.
size_t writableMappingHolding(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    size_t length = 0;
    if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            unsigned long start = 0, end = 0;
            // Four permission letters, the limit set by %4s, and the closing NUL.
            char permissions[5] = {};
            // The end address is exclusive, so a mapping of 1000-3000 holds 2fff but not 3000.
            if (std::sscanf(line, "%lx-%lx %4s", &start, &end, permissions) == 3 && start <= at && at < end &&
                permissions[0] == 'r' && permissions[1] == 'w')
                length = end - start;
        }
        std::fclose(maps);
    }
    return length;
}

} // namespace

TEST(ThreadTuningTests, LowerThreadPriorityActsOnTheCallingThreadAndNeverRaisesIt) {
#if defined(__linux__)
    const int mainNice = threadNice();
    struct Case {
        int niceBefore;
        int niceAfter;
    };
    // A thread already lower than the background keeps its own priority.
    const Case cases[] = {{0, util::kBackgroundNice}, {util::kBackgroundNice + 5, util::kBackgroundNice + 5}};
    for (const Case& c : cases) {
        // Outside the nice range of -20 to 19, so a value that was never set can't pass for a
        // result.
        int after = -100;
        bool lowered = false;
        // A new thread for each case, because an unprivileged thread may not be able to lower its
        // nice value again.
        std::thread([&] {
            // A failed ASSERT leaves just this lambda; lowered then stays false and the check
            // after join() fails too.
            ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), c.niceBefore), 0);
            lowered = util::lowerThreadPriority();
            after = threadNice();
        }).join();
        EXPECT_TRUE(lowered) << c.niceBefore;
        EXPECT_EQ(after, c.niceAfter) << c.niceBefore;
    }
    EXPECT_EQ(threadNice(), mainNice);
#else
    GTEST_SKIP() << "no per-thread priority";
#endif
}

TEST(ThreadTuningTests, SmallAllocationsWithinAReservedHeapDoNotGrowIt) {
    constexpr size_t kReserved = 24 * 1024 * 1024;
    constexpr size_t kBlock = 512;
    bool reserved = false;
    size_t reservedLength = 0, grownLength = 0;
    std::thread([&] {
        reserved = util::reserveThreadHeap(kReserved);
        if (!reserved)
            return;
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.push_back(std::make_unique<char[]>(kBlock));
        // Measured after the first block, since an address inside the heap is needed to find its
        // mapping.
        reservedLength = writableMappingHolding(blocks.back().get());
        // Most of the reserve, in blocks a page each at most: left alone, the
        // heap would grow by a page range for every few of them.
        for (size_t taken = 0; taken < kReserved * 3 / 4; taken += kBlock)
            blocks.push_back(std::make_unique<char[]>(kBlock));
        // By now 18 MiB are taken in 36864 further blocks. The last one must lie in a mapping of
        // unchanged length, which also shows that it did not land in a smaller, separate one.
        grownLength = writableMappingHolding(blocks.back().get());
    }).join();
    if (!reserved)
        GTEST_SKIP() << "the C library in use keeps no thread heaps";
    EXPECT_GE(reservedLength, kReserved);
    EXPECT_EQ(grownLength, reservedLength);
}
