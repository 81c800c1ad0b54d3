// Encoding the decoding of any byte string gives the same bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const quorvel::Text text = quorvel::decodeUtf8(bytes);
    if (quorvel::encodeUtf8(text) != bytes) std::abort();
    if (quorvel::toLower(text).size() != text.size()) std::abort();
    return 0;
}
