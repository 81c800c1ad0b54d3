#include "platform/posix/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if QUORVEL_TEST_MIMALLOC
#include <mimalloc.h>
#endif

namespace quorvel {
namespace {

#if QUORVEL_TEST_MIMALLOC

// Linked with the platform, a program allocates from mimalloc everywhere: malloc, operator new
// and the standard containers alike, so nothing frees a block into another allocator.
TEST(Allocator, EveryBlockComesFromMimalloc) {
    EXPECT_TRUE(allocatesWithMimalloc());
    const auto number = std::make_unique<long long>(7);
    EXPECT_TRUE(mi_is_in_heap_region(number.get()));
    std::u32string name(300, U'x');  // past the small-string buffer
    EXPECT_TRUE(mi_is_in_heap_region(name.data()));
    std::vector<char> big(8 << 20);  // a large block, not a small-object page
    EXPECT_TRUE(mi_is_in_heap_region(big.data()));
}

TEST(Allocator, LargePagesArePreferredUnlessTheEnvironmentSaysOtherwise) {
    if (std::getenv("MIMALLOC_LARGE_OS_PAGES") != nullptr)
        GTEST_SKIP() << "MIMALLOC_LARGE_OS_PAGES is set: it decides, not the program";
    preferLargeMemoryPages();
    EXPECT_TRUE(largeMemoryPagesPreferred());
    // Memory taken after the choice still works as any other.
    std::vector<std::u32string> names(20000, std::u32string(40, U'a'));
    names.back() += U"b";
    EXPECT_EQ(names.back().size(), 41u);
    EXPECT_TRUE(mi_is_in_heap_region(names.back().data()));
}

#else

// Without mimalloc (sanitizer builds) the C library's allocator answers, and asking for large
// pages changes nothing.
TEST(Allocator, WithoutMimallocTheSystemAllocatorAnswers) {
    EXPECT_FALSE(allocatesWithMimalloc());
    preferLargeMemoryPages();
    EXPECT_FALSE(largeMemoryPagesPreferred());
}

#endif

}  // namespace
}  // namespace quorvel
