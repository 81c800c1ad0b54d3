// Any bytes are read without a crash; what the reader accepts, written back and read again,
// gives the same rule list.
// The check itself lives in fuzz_checks.hpp, shared with the regression test.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quorvel::fuzz::abortOnFailure(quorvel::fuzz::checkOptionsFile(data, size));
}
