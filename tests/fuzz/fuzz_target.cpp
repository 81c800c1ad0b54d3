// The libFuzzer program of one fuzz target, built once per line of targets.def with
// QUORVEL_FUZZ_CHECK naming that target's check.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quorvel::fuzz::abortOnFailure(quorvel::fuzz::QUORVEL_FUZZ_CHECK(data, size));
}
