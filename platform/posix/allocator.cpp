#include "platform/posix/allocator.hpp"

#include <cstdlib>
#include <cstring>

#if QUORVEL_WITH_MIMALLOC
#include <mimalloc.h>
#endif

namespace quorvel {

#if QUORVEL_WITH_MIMALLOC

bool allocatesWithMimalloc() {
    // A block from malloc lies in mimalloc's heap only when its malloc is the one the program
    // calls: linked after the C library, the C library's would still answer.
    auto* block = static_cast<char*>(std::malloc(64));
    if (block == nullptr)
        return false;
    *block = 0;  // a block written to, so no compiler takes the question for a read of garbage
    const bool ours = mi_is_in_heap_region(block);
    std::free(block);
    return ours;
}

namespace {

constexpr char kLargePagesVariable[] = "MIMALLOC_LARGE_OS_PAGES=";

// Whether `environment` (an array of "NAME=value" texts ending in a null pointer) sets the
// variable of large pages, whatever its value.
bool setsLargePages(char** environment) {
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kLargePagesVariable, sizeof kLargePagesVariable - 1) == 0)
            return true;
    }
    return false;
}

}  // namespace

void preferLargeMemoryPagesAtStart(int /*argc*/, char** /*argv*/, char** environment) {
    if (!setsLargePages(environment))
        mi_option_enable(mi_option_large_os_pages);
}

bool largeMemoryPagesPreferred() {
    return mi_option_is_enabled(mi_option_large_os_pages);
}

#else

bool allocatesWithMimalloc() {
    return false;
}

void preferLargeMemoryPagesAtStart(int /*argc*/, char** /*argv*/, char** /*environment*/) {}

bool largeMemoryPagesPreferred() {
    return false;
}

#endif

}  // namespace quorvel
