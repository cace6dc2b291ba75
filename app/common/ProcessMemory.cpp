// SPDX-License-Identifier: MIT
#include "common/ProcessMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumora::ProcessMemory {

void applyAllocatorSettings()
{
    // Deliberately nothing: glibc raises its mapping threshold after the first big free, so
    // buffers that are used again and again come from the heap; what a big request leaves
    // there is given back by releaseFreedMemory().
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace lumora::ProcessMemory
