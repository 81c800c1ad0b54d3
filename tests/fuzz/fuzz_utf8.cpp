// Encoding the decoding of any byte string gives the same bytes back.
// The check itself lives in fuzz_checks.hpp, shared with the regression test.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quorvel::fuzz::abortOnFailure(quorvel::fuzz::checkUtf8(data, size));
}
