#include "platform/path.hpp"

#include <climits>

namespace quorvel {

bool exceedsPosixLimits(TextView path) {
    // The bytes are counted as encodeUtf8 would write them, without writing them.
    std::size_t total = 0;
    std::size_t part = 0;
    for (const char32_t c : path) {
        if (c == kDirSeparator) {
            part = 0;
            ++total;
            continue;
        }
        const std::size_t n = encodedUtf8Length(c);
        part += n;
        total += n;
        if (part > NAME_MAX)
            return true;
    }
    return total >= PATH_MAX;
}

}  // namespace quorvel
