// SPDX-License-Identifier: MIT
#include "common/ProcessMemory.h"

#include <cstdlib> // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumora::ProcessMemory {

void applyAllocatorSettings()
{
#if defined(__GLIBC__)
    // These settings apply only with glibc; other C libraries keep their defaults.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    // An argument of 0 keeps no extra free space at the top of the heap.
    malloc_trim(0);
#endif
}

} // namespace lumora::ProcessMemory
