// The memory allocator the programs run on.
#pragma once

namespace quorvel {

// Whether blocks come from mimalloc: true in the usual build, which links it in place of the C
// library's malloc; false where it is left out (sanitizer and fuzzing builds, whose own
// allocator checks every block, or a build configured with QUORVEL_MIMALLOC off).
bool allocatesWithMimalloc();

// Lets mimalloc take its memory in 2 MiB pages where the system offers transparent huge pages.
// A run over a large folder holds a table of names and paths of several hundred megabytes
// (about 590 MB at a million files) and walks it in no order a cache could follow; in 4 KiB
// pages that is one page fault for every page first touched and a TLB miss at almost every
// look into the table. MIMALLOC_LARGE_OS_PAGES in `environment`, when set, decides instead (0
// keeps the small pages). Does nothing when the build has no mimalloc.
//
// Made to be a program's pre-initialisation function, which the dynamic loader calls with the
// program's arguments and environment before any library starts: mimalloc takes its first
// region of memory (32 MiB, where a run's tables begin) during the libraries' start-up, before
// main, so a choice made in main comes too late for that region, which then stays in small
// pages (8,500 of the 8,900 page faults of a run over 100,000 files). The environment is read
// from the argument, since the C library's own copy of it may not be set up yet. A program
// enters it with QUORVEL_PREFER_LARGE_MEMORY_PAGES_AT_START; called later, it serves only the
// memory taken after it.
void preferLargeMemoryPagesAtStart(int argc, char** argv, char** environment);

// Placed once at namespace scope in a program's main source file.
#define QUORVEL_PREFER_LARGE_MEMORY_PAGES_AT_START                                        \
    [[gnu::used, gnu::section(".preinit_array")]] void (*quorvelPreferLargePagesAtStart)( \
        int, char**, char**) = &quorvel::preferLargeMemoryPagesAtStart

// Whether large pages are preferred (for tests and benchmarks).
bool largeMemoryPagesPreferred();

}  // namespace quorvel
