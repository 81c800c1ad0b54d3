// Text helpers with 1-based positions, worded as the cleaning phases speak of text:
// "the character at k", "the first X at or after k", "the last X within the first k
// characters", "the first k characters", "the n characters from k", "the characters from k".
// Positions outside the text hold no character: charAt answers 0 there, and no helper ever
// reads before position 1.
#pragma once

#include "platform/text.hpp"

namespace quorvel {

using Pos = long long;

// The character at k, or 0 ("none") when k lies outside the text.
char32_t charAt(TextView s, Pos k);

// Whether the character at k is one of `set` (false outside the text).
bool charIn(TextView s, Pos k, TextView set);

// The first x at or after k (k below 1 counts as 1); 0 when there is none. An empty x is found
// at k when k is within the text or just after it.
Pos findFrom(TextView s, TextView x, Pos k = 1);

// Whether x occurs anywhere in s.
inline bool contains(TextView s, TextView x) {
    return s.find(x) != TextView::npos;
}

// The highest position where x starts and ends at or before position k; 0 when there is none
// or when k is below 1.
Pos findLastWithin(TextView s, TextView x, Pos k);

// The highest position where x starts; 0 when there is none.
Pos findLast(TextView s, TextView x);

// The first k characters (none when k < 1).
Text firstChars(TextView s, Pos k);

// The n characters from k (fewer when the text ends sooner; positions below 1 hold nothing).
Text charsFrom(TextView s, Pos k, Pos n);

// The characters from k to the end.
Text charsFrom(TextView s, Pos k);

// Removes blanks (" " only) at both ends.
Text trim(TextView s);
void trimInPlace(Text& s);

// Whether c is one of the ten decimal digits "0" to "9".
inline bool isDecimalDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// startsWithDigit: whether the text's first character is a decimal digit (false for an empty text).
bool startsWithDigit(TextView s);

// The value of the leading number of a text: optional blanks, an optional sign, then digits
// with at most one decimal point, read up to the first character that does not fit ("2x" is 2,
// "1.5" is 1.5, "" and "abc" are 0).
double leadingNumber(TextView s);

// Rounds to the nearest whole number, a half going to the even neighbour.
long long roundHalfEven(double value);

// A whole number as the number-to-text conversion writes it: a blank in front of 0 and of
// positive numbers, a "-" in front of negative ones.
Text numberText(long long n);

// A whole number in decimal, without padding or leading blank.
Text decimalText(long long n);

}  // namespace quorvel
