// The memory allocator the programs run on.
#pragma once

namespace quorvel {

// Whether blocks come from mimalloc: true in the usual build, which links it in place of the C
// library's malloc; false where it is left out (sanitizer and fuzzing builds, whose own
// allocator checks every block, or a build configured with QUORVEL_MIMALLOC off).
bool allocatesWithMimalloc();

// Called first thing in main, before any thread: lets mimalloc take its memory in 2 MiB pages
// where the system offers transparent huge pages. A run over a large folder holds a table of
// names and paths of several hundred megabytes (about 590 MB at a million files) and walks it
// in no order a cache could follow; in 4 KiB pages that is one page fault for every page
// first touched and a TLB miss at almost every look into the table. MIMALLOC_LARGE_OS_PAGES
// in the environment, when set, decides instead (0 keeps the small pages). Does nothing when
// the build has no mimalloc.
void preferLargeMemoryPages();

// Whether preferLargeMemoryPages is in effect (for tests and benchmarks).
bool largeMemoryPagesPreferred();

}  // namespace quorvel
