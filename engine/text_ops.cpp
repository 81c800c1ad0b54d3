/*
 * Gives the text edits of the engine one position convention: the first character is at 1 and a
 * search returns 0 for no match. Positions outside the text are clamped or answered with 0 or an
 * empty text, so callers can look one place before or behind a match without testing bounds. The
 * number helpers read leniently, and rounding is a separate step from reading.
 */
#include "engine/text_ops.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace quorvel {

char32_t charAt(TextView s, Pos k) {
    if (k < 1 || k > static_cast<Pos>(s.size()))
        return 0;
    return s[static_cast<std::size_t>(k - 1)];
}

bool charIn(TextView s, Pos k, TextView set) {
    const char32_t c = charAt(s, k);
    // The 0 that charAt gives outside the text must not count as a member, even if the set held a
    // NUL.
    return c != 0 && set.find(c) != TextView::npos;
}

Pos findFrom(TextView s, TextView x, Pos k) {
    if (k < 1)
        k = 1;
    // One past the end is still a valid start: an empty x is found there, anything else gives 0.
    if (k > static_cast<Pos>(s.size()) + 1)
        return 0;
    const auto found = s.find(x, static_cast<std::size_t>(k - 1));
    return found == TextView::npos ? 0 : static_cast<Pos>(found) + 1;
}

Pos findLastWithin(TextView s, TextView x, Pos k) {
    if (k < 1)
        return 0;
    const Pos len = static_cast<Pos>(s.size());
    if (k > len)
        k = len;
    const Pos xlen = static_cast<Pos>(x.size());
    if (xlen > k)
        return 0;
    // Cutting to k characters first makes the whole match lie within them: "ab" in "abab" with k =
    // 3 gives 1, not 3.
    const auto found = s.substr(0, static_cast<std::size_t>(k)).rfind(x);
    return found == TextView::npos ? 0 : static_cast<Pos>(found) + 1;
}

Pos findLast(TextView s, TextView x) {
    return findLastWithin(s, x, static_cast<Pos>(s.size()));
}

Text firstChars(TextView s, Pos k) {
    if (k < 1)
        return Text();
    return Text(s.substr(0, static_cast<std::size_t>(k)));
}

Text charsFrom(TextView s, Pos k, Pos n) {
    if (n < 1)
        return Text();
    if (k < 1) {
        // Places before the text use up part of n: k = -1, n = 4 leaves the first two characters.
        n -= 1 - k;
        k = 1;
        if (n < 1)
            return Text();
    }
    if (k > static_cast<Pos>(s.size()))
        return Text();
    return Text(s.substr(static_cast<std::size_t>(k - 1), static_cast<std::size_t>(n)));
}

Text charsFrom(TextView s, Pos k) {
    if (k < 1)
        k = 1;
    if (k > static_cast<Pos>(s.size()))
        return Text();
    return Text(s.substr(static_cast<std::size_t>(k - 1)));
}

Text trim(TextView s) {
    const auto first = s.find_first_not_of(U' ');
    if (first == TextView::npos)
        return Text();
    const auto last = s.find_last_not_of(U' ');
    return Text(s.substr(first, last - first + 1));
}

void trimInPlace(Text& s) {
    const auto last = s.find_last_not_of(U' ');
    if (last == Text::npos) {
        s.clear();
        return;
    }
    // The tail goes first; a non-blank is known to remain, so the search for the front cannot
    // fail.
    s.erase(last + 1);
    s.erase(0, s.find_first_not_of(U' '));
}

bool startsWithDigit(TextView s) {
    return !s.empty() && isDecimalDigit(s.front());
}

double leadingNumber(TextView s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == U' ' || s[i] == U'\t'))
        ++i;
    std::string number;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        number.push_back(static_cast<char>(s[i]));
        ++i;
    }
    bool digits = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (isDecimalDigit(c)) {
            digits = true;
            number.push_back(static_cast<char>(c));
        } else if (c == U'.' && !point) {
            point = true;
            number.push_back('.');
        } else {
            break;
        }
    }
    // A lone sign or point counts as 0; "12abc" gives 12 and "1e5" gives 1, as no exponent is
    // read.
    if (!digits)
        return 0.0;
    const double value = std::strtod(number.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0;
}

long long roundHalfEven(double value) {
    constexpr double kLimit = 9.0e18;
    // The negated test also catches NaN, and both limits keep the cast within long long.
    if (!(value > -kLimit))
        return static_cast<long long>(-kLimit);
    if (!(value < kLimit))
        return static_cast<long long>(kLimit);
    // 2.5 becomes 2 and 3.5 becomes 4.
    return static_cast<long long>(std::nearbyint(value));  // default rounding: half to even
}

Text numberText(long long n) {
    Text out;
    // The blank stands where a minus would: 7 gives " 7", -7 gives "-7".
    if (n >= 0)
        out.push_back(U' ');
    out += decimalText(n);
    return out;
}

Text decimalText(long long n) {
    const std::string digits = std::to_string(n);
    return Text(digits.begin(), digits.end());
}

}  // namespace quorvel
