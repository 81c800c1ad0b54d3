// makeUniqueName over an in-memory directory: the name it settles on is never taken by another
// file.
// The check itself lives in fuzz_checks.hpp, shared with the regression test.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quorvel::fuzz::abortOnFailure(quorvel::fuzz::checkUniqueName(data, size));
}
