// SPDX-License-Identifier: MIT
// Hands the pages of freed heap memory back to the system. The C library
// keeps freed blocks in the arena of the thread that made them; after a list
// of a million entries made on a fetch thread is let go of on another, those
// arenas hold hundreds of megabytes of free but resident pages, and a process
// that replaces such lists grows with every one.
#pragma once

namespace util {

// Safe on any thread; takes milliseconds over a large heap, so not for the
// main thread. False where the C library offers no way to do it.
bool returnFreedMemory();

} // namespace util
