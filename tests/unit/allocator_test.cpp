#include "platform/posix/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#if QUORVEL_TEST_MIMALLOC
#include <mimalloc.h>
#endif

// The choice of page size made before any library starts, as the programs make it.
QUORVEL_PREFER_LARGE_MEMORY_PAGES_AT_START;

namespace quorvel {
namespace {

#if QUORVEL_TEST_MIMALLOC

// A block taken while the program starts, before main: it lies in the first region mimalloc
// took, as the start-up allocations of the libraries do.
char* const blockTakenAtStart = new char[64];

// Whether the kernel may back the mapping that holds `address` with huge pages ("THPeligible"
// of /proc/self/smaps); nullopt when that cannot be told.
std::optional<bool> hugePagesEligible(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= at && at < end;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0)
            return line.find('1') != std::string::npos;
    }
    return std::nullopt;
}

bool transparentHugePagesOffered() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

// Made before main, the choice covers the memory the libraries took while starting, where a
// run's first tables go too.
TEST(Allocator, LargePagesAreChosenBeforeTheFirstMemoryIsTaken) {
    if (std::getenv("MIMALLOC_LARGE_OS_PAGES") != nullptr)
        GTEST_SKIP() << "MIMALLOC_LARGE_OS_PAGES is set: it decides, not the program";
    EXPECT_TRUE(largeMemoryPagesPreferred());
    if (!transparentHugePagesOffered())
        GTEST_SKIP() << "the system offers no transparent huge pages";
    const std::optional<bool> eligible = hugePagesEligible(blockTakenAtStart);
    ASSERT_TRUE(eligible.has_value()) << "no mapping of the first region in /proc/self/smaps";
    EXPECT_TRUE(*eligible);
}

// The start-up choice reads the environment the loader hands it: a MIMALLOC_LARGE_OS_PAGES
// of any value leaves the decision to mimalloc, which reads it itself.
TEST(Allocator, TheStartChoiceLeavesItToTheEnvironmentWhenSet) {
    struct Case {
        std::vector<std::string> environment;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{"PATH=/usr/bin", "HOME=/root"}, true},
        {{"MIMALLOC_LARGE_OS_PAGES=0"}, false},
        {{"HOME=/root", "MIMALLOC_LARGE_OS_PAGES=1"}, false},
        {{"MIMALLOC_LARGE_OS_PAGES="}, false},
        {{"MIMALLOC_LARGE_OS_PAGESX=0", "XMIMALLOC_LARGE_OS_PAGES=0"}, true},
    };
    const bool before = largeMemoryPagesPreferred();
    for (const Case& c : cases) {
        std::vector<char*> environment;
        std::vector<std::string> texts = c.environment;
        for (std::string& text : texts)
            environment.push_back(text.data());
        environment.push_back(nullptr);
        mi_option_disable(mi_option_large_os_pages);
        preferLargeMemoryPagesAtStart(0, nullptr, environment.data());
        EXPECT_EQ(largeMemoryPagesPreferred(), c.enabled)
            << "environment of " << c.environment.size() << " entries, first "
            << (c.environment.empty() ? "none" : c.environment.front());
    }
    mi_option_disable(mi_option_large_os_pages);
    preferLargeMemoryPagesAtStart(0, nullptr, nullptr);  // no environment at all
    EXPECT_TRUE(largeMemoryPagesPreferred());
    mi_option_set_enabled(mi_option_large_os_pages, before);
}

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
    preferLargeMemoryPagesAtStart(0, nullptr, environ);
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
    preferLargeMemoryPagesAtStart(0, nullptr, environ);
    char* environment[] = {nullptr};
    preferLargeMemoryPagesAtStart(0, nullptr, environment);
    EXPECT_FALSE(largeMemoryPagesPreferred());
}

#endif

}  // namespace
}  // namespace quorvel
