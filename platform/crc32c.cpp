/*
 * Runs the bytes through a 32-bit register that is inverted on the way in and again on the way
 * out, so a finished checksum can be passed back in to carry on. The processor's instruction does
 * the work where it is found, the tables otherwise. Both loops take eight bytes at a time and then
 * the rest singly, and both leave the inverting to their callers.
 */
#include "platform/crc32c.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace quorvel {

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0x82F63B78u;

// Eight tables of 256 entries: table[0] is the classic byte-at-a-time table, table[k] the
// effect of a byte followed by k zero bytes, so eight bytes are folded in with eight look-ups.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// The first table takes each byte through eight single-bit steps; each further one pushes the
// entry before it through one more zero byte.
constexpr Tables makeTables() {
    Tables t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
        t[0][b] = c;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    }
    return t;
}

constexpr Tables kTables = makeTables();

std::uint32_t byTables(const unsigned char* p, std::size_t n, std::uint32_t c) {
    while (n >= 8) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        // The look-ups need the first byte in the lowest bits: 01 02 03 04 must read as
        // 0x04030201.
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        // The register is four bytes wide, so it meets only the first four. The first byte has
        // seven more behind it, hence table 7; the last has none, hence table 0.
        low ^= c;
        c = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^
            kTables[5][(low >> 16) & 0xFFu] ^ kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^
            kTables[2][(high >> 8) & 0xFFu] ^ kTables[1][(high >> 16) & 0xFFu] ^
            kTables[0][high >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFFu];
    return c;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction (SSE 4.2), where it has one.
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(const unsigned char* p, std::size_t n,
                                                              std::uint32_t c) {
    std::uint64_t c64 = c;
    while (n >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        c64 = _mm_crc32_u64(c64, word);
        p += 8;
        n -= 8;
    }
    // The instruction leaves the upper half zero, so nothing is lost here.
    c = static_cast<std::uint32_t>(c64);
    while (n-- > 0)
        c = _mm_crc32_u8(c, *p++);
    return c;
}

bool hasInstruction() {
    // The processor is asked once; later calls reuse the answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return has;
}
#endif

}  // namespace

std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t c = ~previous;
#if defined(__x86_64__)
    if (hasInstruction())
        return ~byInstruction(p, bytes.size(), c);
#endif
    return ~byTables(p, bytes.size(), c);
}

// For the tests: the table-driven form alone, whatever the processor has.
std::uint32_t crc32cByTables(std::string_view bytes, std::uint32_t previous) {
    return ~byTables(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ~previous);
}

}  // namespace quorvel
