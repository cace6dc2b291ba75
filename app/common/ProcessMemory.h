// SPDX-License-Identifier: MIT
#pragma once

namespace lumora {

// How the application's memory allocator is set up and when it gives memory back. The
// application calls applyAllocatorSettings() first thing in main; benchmarks call it too, so
// that they measure the allocator the application really runs with.
namespace ProcessMemory {

// The application's allocator settings: blocks of 4 MiB and more get a mapping of their own,
// smaller ones come from the heap. A big text's buffers (a request's file, its decoded text,
// a document's text, which grows by doubling) then go back to the system as soon as they are
// freed and grow without a copy; in the heap each doubling would hold the old buffer and the
// new one at once and leave the old one behind. A streaming run's buffers (at most a few
// hundred KiB) stay in the heap: a lower threshold (128 KiB) made each of them a fresh mapping
// and each free a page-table flush on every processor the process ran on. The heap's top is
// given back only past 8 MiB free, as glibc's adaptive settings would after such blocks.
void applyAllocatorSettings();

// Gives the memory that freed blocks leave in the heap back to the system. Called once a big
// text has passed through (its file, decoded JSON and copies are gone), so the process does
// not keep that size for the rest of its life. Costs about a millisecond per 100 MB of heap.
void releaseFreedMemory();

} // namespace ProcessMemory
} // namespace lumora
