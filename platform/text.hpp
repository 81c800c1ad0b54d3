// The text model shared by every layer: a name is a string of Unicode code points.
//
// File names arrive from the operating system as bytes. They are decoded losslessly: valid
// UTF-8 becomes code points, and every byte that is not part of valid UTF-8 (always 0x80 or
// above) becomes the lone surrogate U+DC00 + byte. Encoding turns those surrogates back into
// the very same bytes, so a name that is not valid UTF-8 is cleaned and renamed like any other.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {

using Text = std::u32string;
using TextView = std::u32string_view;

// Bytes to code points; bytes outside valid UTF-8 become U+DC80..U+DCFF.
Text decodeUtf8(std::string_view bytes);

// Code points to bytes; U+DC80..U+DCFF become the single bytes 0x80..0xFF again. Any other
// lone surrogate (which decoding never produces) becomes U+FFFD.
std::string encodeUtf8(TextView text);

// The same conversions appended to a buffer the caller keeps, so converting many names reuses
// one buffer instead of allocating a result for each.
void appendDecodedUtf8(Text& out, std::string_view bytes);
void appendEncodedUtf8(std::string& out, TextView text);

// Whether two texts are equal, compared as memory. The standard comparison of code point
// strings goes one character at a time, which long paths compared for every rename feel.
inline bool sameText(TextView a, TextView b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char32_t)) == 0);
}

// The loops that pass over plain ASCII (nearly every name) take it a block of this many
// characters at a time: on x86-64 a block is two vector registers, tested, searched or
// narrowed to bytes in a few instructions; elsewhere the same is done character by character.
inline constexpr std::size_t kAsciiBlock = 8;

#if defined(__SSE2__)
namespace ascii_block {
inline __m128i lowHalf(const char32_t* c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
}
inline __m128i highHalf(const char32_t* c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4));
}
}  // namespace ascii_block
#endif

// Whether the kAsciiBlock characters from `c` on are all plain ASCII.
inline bool isAsciiBlock(const char32_t* c) {
#if defined(__SSE2__)
    const __m128i any = _mm_or_si128(ascii_block::lowHalf(c), ascii_block::highHalf(c));
    const __m128i high = _mm_and_si128(any, _mm_set1_epi32(~0x7F));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) == 0xFFFF;
#else
    char32_t any = 0;
    for (std::size_t k = 0; k < kAsciiBlock; ++k)
        any |= c[k];
    return any < 0x80;
#endif
}

// Whether the kAsciiBlock characters from `c` on are all printable ASCII (U+0020..U+007E).
inline bool isPrintableAsciiBlock(const char32_t* c) {
#if defined(__SSE2__)
    // Shifted down by 0x20, a printable character lies in 0..0x5E as a signed number; every
    // other code point falls below or above.
    const __m128i shift = _mm_set1_epi32(0x20);
    const __m128i lo = _mm_sub_epi32(ascii_block::lowHalf(c), shift);
    const __m128i hi = _mm_sub_epi32(ascii_block::highHalf(c), shift);
    const __m128i below = _mm_or_si128(_mm_cmplt_epi32(lo, _mm_setzero_si128()),
                                       _mm_cmplt_epi32(hi, _mm_setzero_si128()));
    const __m128i limit = _mm_set1_epi32(0x5E);
    const __m128i above = _mm_or_si128(_mm_cmpgt_epi32(lo, limit), _mm_cmpgt_epi32(hi, limit));
    return _mm_movemask_epi8(_mm_or_si128(below, above)) == 0;
#else
    bool printable = true;
    for (std::size_t k = 0; k < kAsciiBlock; ++k)
        printable &= c[k] >= 0x20 && c[k] <= 0x7E;
    return printable;
#endif
}

// Whether one of the kAsciiBlock characters from `c` on is `x`.
inline bool blockHolds(const char32_t* c, char32_t x) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(x));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi32(ascii_block::lowHalf(c), wanted),
                                      _mm_cmpeq_epi32(ascii_block::highHalf(c), wanted));
    return _mm_movemask_epi8(hits) != 0;
#else
    bool found = false;
    for (std::size_t k = 0; k < kAsciiBlock; ++k)
        found |= c[k] == x;
    return found;
#endif
}

// Writes the kAsciiBlock characters from `c` on, all plain ASCII, as as many bytes at `to`.
inline void narrowAsciiBlock(const char32_t* c, char* to) {
#if defined(__SSE2__)
    // Below 0x80 every lane survives both saturating packs unchanged.
    const __m128i words = _mm_packs_epi32(ascii_block::lowHalf(c), ascii_block::highHalf(c));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(words, words));
#else
    for (std::size_t k = 0; k < kAsciiBlock; ++k)
        to[k] = static_cast<char>(c[k]);
#endif
}

// Appends the UTF-8 form of one code point (no escapes undone: the caller decides).
void appendUtf8(std::string& out, char32_t c);

// How many bytes encodeUtf8 writes for one code point.
std::size_t encodedUtf8Length(char32_t c);

// Simple (one code point to one code point) case mapping, so positions never move. Plain
// ASCII, nearly every character of a name, is mapped inline; the rest through ICU.
char32_t lowerNonAscii(char32_t c);
char32_t upperNonAscii(char32_t c);
inline char32_t lowerChar(char32_t c) {
    if (c < 0x80)
        return c - U'A' < 26u ? c + (U'a' - U'A') : c;
    return lowerNonAscii(c);
}
inline char32_t upperChar(char32_t c) {
    if (c < 0x80)
        return c - U'a' < 26u ? c - (U'a' - U'A') : c;
    return upperNonAscii(c);
}
Text toLower(TextView text);
Text toUpper(TextView text);

// `out` = toLower(text), reusing the storage of `out`.
void lowerInto(Text& out, TextView text);

// Ordinal comparison ignoring letter case: code point by code point after upper-casing, ties
// broken by the names as they stand. Gives listings a stable order whatever the file system.
bool lessIgnoringCase(TextView a, TextView b);

// `text` ended as a sentence: a full stop is added unless it ends in one, "!" or "?".
template <class String>
String sentence(String text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text.push_back('.');
    return text;
}

}  // namespace quorvel
