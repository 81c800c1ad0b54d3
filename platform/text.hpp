// The text model shared by every layer: a name is a string of Unicode code points.
//
// File names arrive from the operating system as bytes. They are decoded losslessly: valid
// UTF-8 becomes code points, and every byte that is not part of valid UTF-8 (always 0x80 or
// above) becomes the lone surrogate U+DC00 + byte. Encoding turns those surrogates back into
// the very same bytes, so a name that is not valid UTF-8 is cleaned and renamed like any other.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace quorvel
