// SPDX-License-Identifier: MIT
// Settings for a thread made for one piece of background work that the user
// interface waits on only in part (the item list's fetch and its sorts).
// Both act on the calling thread alone and last until it ends, so they are
// for threads of their own, never for pooled or reused ones. Any thread.
#pragma once

#include <cstddef>

namespace util {

// The nice value lowerThreadPriority() gives.
constexpr int kBackgroundNice = 10;

// Lowers the calling thread's scheduling priority to kBackgroundNice (never
// raises it), so that on a busy machine the main thread is not kept waiting
// for a processor behind it. An unprivileged thread cannot take it back.
// False when the system refused or has no per-thread priority.
bool lowerThreadPriority();

// Grows the calling thread's malloc heap to about `bytes` (at most one heap
// of the C library, 64 MB) in steps of over 100 KB, then frees what it took.
// Left alone, the C library grows a thread's heap by what each allocation
// needs, a page at a time for small ones, and each step takes the process's
// memory-map lock for writing; the main thread's reads into fresh buffers
// wait for that lock behind every step. Allocations that fit in the grown
// heap take no such step. The freed pages go back to the system; only the
// address range stays. False where the C library keeps no such heaps.
bool reserveThreadHeap(size_t bytes);

} // namespace util
