// SPDX-License-Identifier: MIT
#include "FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ on the C library it names

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util {

bool returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
    return true;
#else
    return false;
#endif
}

} // namespace util
