#include "platform/path.hpp"

#include <algorithm>
#include <climits>

namespace quorvel {

bool exceedsPosixLimits(TextView path) {
    const char32_t* const chars = path.data();
    const std::size_t n = path.size();
    std::size_t ascii = 0;
    while (ascii + kAsciiBlock <= n && isAsciiBlock(chars + ascii))
        ascii += kAsciiBlock;
    while (ascii < n && chars[ascii] < 0x80)
        ++ascii;
    if (ascii == n) {
        // Plain ASCII, nearly every path: a byte a character, so only the distances between
        // the separators count, and blocks without one are stepped over whole.
        if (n >= PATH_MAX)
            return true;
        std::size_t start = 0;  // of the name being counted
        std::size_t at = 0;
        while (at < n) {
            if (at + kAsciiBlock <= n && !blockHolds(chars + at, kDirSeparator)) {
                at += kAsciiBlock;
                continue;
            }
            for (const std::size_t end = std::min(n, at + kAsciiBlock); at < end; ++at) {
                if (chars[at] != kDirSeparator)
                    continue;
                if (at - start > NAME_MAX)
                    return true;
                start = at + 1;
            }
        }
        return n - start > NAME_MAX;
    }
    // The bytes are counted as encodeUtf8 would write them, without writing them.
    std::size_t total = 0;
    std::size_t part = 0;
    for (const char32_t c : path) {
        if (c == kDirSeparator) {
            part = 0;
            ++total;
            continue;
        }
        const std::size_t bytes = encodedUtf8Length(c);
        part += bytes;
        total += bytes;
        if (part > NAME_MAX)
            return true;
    }
    return total >= PATH_MAX;
}

}  // namespace quorvel
