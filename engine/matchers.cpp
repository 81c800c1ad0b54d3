#include "engine/matchers.hpp"

namespace quorvel {

namespace {

// One of them must stand right in front of the found text, unless the text opens the name.
constexpr TextView kBoundary = U" .-_([{;,";
// An opener in front of the found text goes with it.
constexpr TextView kOpeners = U"(-[{;,";
// A closer right behind the span goes with it.
constexpr TextView kClosers = U"- _)]};,";
// A follower right behind the span stays; the separators in front of the span may go instead.
constexpr TextView kFollowers = U"(.[{";
// The run of these in front of the span is what widening deletes.
constexpr TextView kSeparators = U"- ([{;,";

}  // namespace

void deleteSpan(Text& text, Pos start, Pos length) {
    const Pos size = static_cast<Pos>(text.size());
    if (start < 1) {
        length -= 1 - start;
        start = 1;
    }
    if (length < 1 || start > size)
        return;
    text.erase(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

void deleteNextWord(Text& text, Pos start) {
    if (start < 1)
        start = 1;
    const Pos blank = findFrom(text, U" ", start);
    if (blank > 0) {
        // The word at `start` and the blank behind it (only the blank when one stands at start).
        deleteSpan(text, start, blank - start + 1);
    } else {
        // No blank behind the word: it is the last one before the extension (or the end of the
        // name), so it goes up to the next "." or the end, whichever comes first, and the
        // extension survives for the final tidy.
        const Pos dot = findFrom(text, U".", start);
        const Pos end = dot > 0 ? dot : static_cast<Pos>(text.size()) + 1;
        deleteSpan(text, start, end - start);
    }
    trimInPlace(text);
}

namespace {

struct Span {
    Pos start = 0;
    Pos length = 0;
};

// Span selection: which characters go with the text found at `found` with `length`
// characters. Returns false when nothing is to be deleted.
bool selectSpan(TextView text, Pos found, Pos length, Span& span) {
    const char32_t before = charAt(text, found - 1);
    // A found text inside a word stays.
    if (found > 1 && !isOneOf(before, kBoundary))
        return false;
    bool widen = false;
    if (isOneOf(before, kOpeners)) {
        span = {found - 1, length + 1};
    } else {
        span = {found, length};
        widen = found > 1;
    }
    const char32_t behind = charAt(text, span.start + span.length);
    if (isOneOf(behind, kClosers)) {
        ++span.length;
        return true;
    }
    if (isOneOf(behind, kFollowers)) {
        if (widen) {
            --span.start;
            ++span.length;
            while (span.start > 1 && isOneOf(charAt(text, span.start - 1), kSeparators)) {
                --span.start;
                ++span.length;
            }
        }
        return true;
    }
    return false;
}

// Deletes the span, trims, then removes `numWords` - 1 further words at the span's start.
void deleteSpanAndWords(Text& text, const Span& span, long long numWords) {
    deleteSpan(text, span.start, span.length);
    trimInPlace(text);
    for (long long left = numWords; left > 1; --left) {
        const std::size_t before = text.size();
        deleteNextWord(text, span.start);
        // Nothing left to take at this position: further calls would change nothing either.
        if (text.size() == before)
            break;
    }
}

// Whether the two characters from k, trimmed, begin with a decimal digit.
bool numberAt(TextView text, Pos k) {
    char32_t c = charAt(text, k);
    if (c == U' ')
        c = charAt(text, k + 1);
    return isDecimalDigit(c);
}

}  // namespace

bool deleteStringAndWords(Text& text, TextView lowerText, TextView words, long long numWords) {
    if (words.empty())
        return false;
    const Pos found = findFrom(lowerText, words, 1);
    if (found == 0)
        return false;
    Span span;
    if (!selectSpan(text, found, static_cast<Pos>(words.size()), span))
        return false;
    Text result(text);
    deleteSpanAndWords(result, span, numWords);
    // A deletion that would leave nothing keeps the text as it was.
    if (result.empty())
        return false;
    text = std::move(result);
    return true;
}

bool deleteStringBeforeNumber(Text& text, TextView lowerText, TextView words, long long numWords) {
    if (words.empty())
        return false;
    const Pos length = static_cast<Pos>(words.size());
    Text lowered;  // the lower-cased text once a deletion has changed it
    TextView lower = lowerText;
    bool changed = false;
    long long wordsLeft = numWords;
    Pos searchStart = 2;  // an occurrence at the very first character never goes
    for (;;) {
        const Pos found = findFrom(lower, words, searchStart);
        if (found == 0)
            break;
        if (!numberAt(text, found + length)) {
            searchStart = found + 1;
            continue;
        }
        Span span;
        // Inside a word, or a digit glued to the text: this and later occurrences stay.
        if (!selectSpan(text, found, length, span))
            break;
        deleteSpanAndWords(text, span, wordsLeft);
        wordsLeft = 1;  // the first deletion uses up the following words
        changed = true;
        lowerInto(lowered, text);
        lower = lowered;
        searchStart = span.start + 1;
    }
    return changed;
}

bool changeExtension(Text& text, TextView extension, TextView newExtension) {
    // The last "." + extension: the highest dot that the extension follows.
    const std::size_t n = extension.size();
    for (std::size_t at = text.size(); at-- > 0;) {
        if (text[at] != U'.' || text.size() - at - 1 < n)
            continue;
        if (TextView(text).substr(at + 1, n) != extension)
            continue;
        if (TextView(text).substr(at + 1) == newExtension)
            return false;
        text.resize(at + 1);  // up to and including the dot
        text.append(newExtension);
        return true;
    }
    return false;
}

}  // namespace quorvel
