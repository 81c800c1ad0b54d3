// The whole pure cleaner on a name, an extension, the option bits and a short rule list decoded
// from the input: no crash, no sanitizer report, the result never holds a directory separator
// and is never much longer than the name.
// The check itself lives in fuzz_checks.hpp, shared with the regression test.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quorvel::fuzz::abortOnFailure(quorvel::fuzz::checkCleanName(data, size));
}
