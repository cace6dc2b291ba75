// SPDX-License-Identifier: MIT
#pragma once

namespace lumora {

// How the application's memory allocator is set up and when it gives memory back. The
// application calls applyAllocatorSettings() first thing in main; benchmarks call it too, so
// that they measure the allocator the application really runs with.
namespace ProcessMemory {

// The application's allocator settings (glibc's own, adaptive ones: a fixed threshold for
// mapping big blocks apart would make every buffer of a streaming run a fresh mapping, and
// every free of one a page-table flush on each processor the process ran on).
void applyAllocatorSettings();

// Gives the memory that freed blocks leave in the heap back to the system. Called once a big
// text has passed through (its file, decoded JSON and copies are gone), so the process does
// not keep that size for the rest of its life. Costs about a millisecond per 100 MB of heap.
void releaseFreedMemory();

} // namespace ProcessMemory
} // namespace lumora
