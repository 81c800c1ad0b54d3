/*
 * Converts names between bytes and code points in both directions, maps letter case and orders
 * names for listings. Decoding walks the bytes once: runs of ASCII are widened in bulk, valid
 * longer sequences are checked and decoded, and a byte that fits neither is kept as an escape.
 * Encoding mirrors this, with a fast stretch for leading ASCII and a slower loop that undoes the
 * escapes, so decoding and then encoding gives the same bytes. The validation must refuse encoded
 * surrogates, or real text could collide with the escapes. No state is kept between calls.
 */
#include "platform/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>

namespace quorvel {

namespace {

// A byte b is escaped as kEscapeBase + b: 0xE9 becomes U+DCE9. Only bytes from 0x80 up fail to
// decode, so escapes span U+DC80..U+DCFF.
constexpr char32_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when it is not valid.
std::size_t validSequenceLength(std::string_view bytes, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const std::size_t left = bytes.size() - i;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; with them
    // accepted, two byte strings would decode to the same text and encoding could not give both
    // back.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !isContinuation(static_cast<unsigned char>(bytes[i + 1])))
            return 0;
        out = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(bytes[i + 1]) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The length is tested before the next bytes are read, so a sequence cut off at the end of
        // the input counts as invalid.
        if (left < 3)
            return 0;
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        if (!isContinuation(b1) || !isContinuation(b2))
            return 0;
        if (b0 == 0xE0 && b1 < 0xA0)
            return 0;  // overlong
        if (b0 == 0xED && b1 >= 0xA0)
            return 0;  // encoded surrogate
        out = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4)
            return 0;
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        const auto b3 = static_cast<unsigned char>(bytes[i + 3]);
        if (!isContinuation(b1) || !isContinuation(b2) || !isContinuation(b3))
            return 0;
        if (b0 == 0xF0 && b1 < 0x90)
            return 0;  // overlong
        if (b0 == 0xF4 && b1 >= 0x90)
            return 0;  // beyond U+10FFFF
        out = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) |
              (char32_t(b2 & 0x3F) << 6) | (b3 & 0x3F);
        return 4;
    }
    return 0;
}

}  // namespace

std::size_t encodedUtf8Length(char32_t c) {
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    // Has to come before the surrogate test below, whose range contains the escapes; in the other
    // order an escaped byte would count as 3 instead of 1.
    if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF)
        return 1;  // a byte that was not UTF-8, written back as it was
    if (c >= 0xD800 && c <= 0xDFFF)
        return 3;  // written as U+FFFD
    if (c < 0x10000)
        return 3;
    return c <= 0x10FFFF ? 4 : 3;  // beyond Unicode: written as U+FFFD
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendDecodedUtf8(Text& out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII needs no decoding: copy a run of it at once.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        if (run > i) {
            // Widened in place: appending a range of chars would first build a temporary text.
            const std::size_t at = out.size();
            out.resize(at + (run - i));
            for (std::size_t k = i; k < run; ++k)
                out[at + (k - i)] = static_cast<unsigned char>(bytes[k]);
            i = run;
            if (i == bytes.size())
                break;
        }
        char32_t c = 0;
        const std::size_t n = validSequenceLength(bytes, i, c);
        // Only the first byte is escaped and decoding resumes at the next one: E2 82 41 gives
        // U+DCE2, U+DC82 and then a plain A.
        if (n == 0) {
            out.push_back(kEscapeBase + static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out.push_back(c);
            i += n;
        }
    }
}

Text decodeUtf8(std::string_view bytes) {
    Text out;
    // Each code point uses up at least one byte, so the text never outgrows this.
    out.reserve(bytes.size());
    appendDecodedUtf8(out, bytes);
    return out;
}

void appendEncodedUtf8(std::string& out, TextView text) {
    // Plain ASCII is written straight into room made for it, a block at a time while a whole
    // block is ASCII, then one by one; anything else goes code point by code point.
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* const to = out.data() + start;
    const char32_t* const from = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + kAsciiBlock <= n && isAsciiBlock(from + i); i += kAsciiBlock)
        narrowAsciiBlock(from + i, to + i);
    for (; i < n && from[i] < 0x80; ++i)
        to[i] = static_cast<char>(from[i]);
    if (i == n)
        return;
    // Cuts off the room the ASCII loops did not fill, so that push_back continues right behind the
    // i bytes written.
    out.resize(start + i);
    for (; i < n; ++i) {
        const char32_t c = text[i];
        if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(c - kEscapeBase));
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
}

std::string encodeUtf8(TextView text) {
    std::string out;
    out.reserve(text.size());
    appendEncodedUtf8(out, text);
    return out;
}

char32_t lowerNonAscii(char32_t c) {
    // A code point without a simple mapping, escapes included, comes back unchanged, so case
    // mapping keeps escaped bytes recoverable.
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t upperNonAscii(char32_t c) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

Text toLower(TextView text) {
    Text out;
    lowerInto(out, text);
    return out;
}

void lowerInto(Text& out, TextView text) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = lowerChar(text[i]);
}

Text toUpper(TextView text) {
    Text out(text);
    for (char32_t& c : out)
        c = upperChar(c);
    return out;
}

bool lessIgnoringCase(TextView a, TextView b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t ua = upperChar(a[i]);
        const char32_t ub = upperChar(b[i]);
        if (ua != ub)
            return ua < ub;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Equal but for case: the raw order decides, so A.mp3 comes before a.mp3 (0x41 < 0x61) and two
    // different names never tie.
    return a < b;
}

}  // namespace quorvel
