// Separator, case and dash normalisation: the second cleaning phase.
#include "engine/normalise.hpp"

#include <algorithm>

#include "engine/clean_name.hpp"
#include "engine/text_ops.hpp"

namespace quorvel {

namespace {

Pos lengthOf(TextView s) {
    return static_cast<Pos>(s.size());
}

// The separators whose runs collapseRepeats reduces.
bool isRepeatSeparator(char32_t c) {
    switch (c) {
        case U' ':
        case U'_':
        case U'-':
        case U'.':
        case U'!':
        case U'~':
            return true;
        default:
            return false;
    }
}

// Lower-cases the whole name, then upper-cases its first character and every character that
// directly follows a blank. Only a blank starts a word.
void applyTitleCase(Text& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char32_t lower = lowerChar(name[i]);
        name[i] = (i == 0 || name[i - 1] == U' ') ? upperChar(lower) : lower;
    }
}

}  // namespace

void collapseRepeats(Text& text) {
    // Reducing the runs of one separator to single characters never brings two equal
    // characters together, so the passes for the six separators come to a single one: a
    // separator goes when the character in front of it was the same separator.
    const std::size_t length = text.size();
    std::size_t i = 1;
    while (i < length && !(text[i] == text[i - 1] && isRepeatSeparator(text[i])))
        ++i;
    if (i >= length)
        return;  // nothing repeats: the text stays as it is

    std::size_t kept = i;
    char32_t previous = text[i];
    for (++i; i < length; ++i) {
        const char32_t c = text[i];
        if (!(c == previous && isRepeatSeparator(c)))
            text[kept++] = c;
        previous = c;
    }
    text.resize(kept);
}

void normaliseName(Text& workName, const Text& ext, OptionFlags flags) {
    // Collapse doubled separators.
    collapseRepeats(workName);

    // An extension word glued on behind an underscore goes, together with the underscore and
    // everything up to the dot of the real extension. Without such a dot nothing is cut.
    Pos p = findFromLowered(workName, ext);
    if (p > 2 && charAt(workName, p - 1) == U'_') {
        const Pos e = findDotExtension(workName, ext, p);
        if (e > 0) {
            // The first p - 2 characters, then the characters from e on.
            workName.erase(static_cast<std::size_t>(p - 2), static_cast<std::size_t>(e - p + 1));
        }
    }

    // Underscores become blanks, in place.
    std::replace(workName.begin(), workName.end(), U'_', U' ');

    // Collapse again: joins the blanks that were underscores with their neighbours.
    collapseRepeats(workName);

    if ((flags & option::kTitleCase) != 0)
        applyTitleCase(workName);

    // A dot in front of the first blank: the first dot of the name goes, unless fewer than
    // four characters follow the blank. A name without a blank, or starting with one, is done.
    p = findFrom(workName, U" ");
    if (p <= 1)
        return;
    if (charAt(workName, p - 1) == U'.' && p < lengthOf(workName) - 3) {
        workName.erase(static_cast<std::size_t>(findFrom(workName, U".") - 1), 1);
        p = p - 1;  // the same blank, one place to the left
    }

    // A dash behind a leading number gets a blank on each side, unless fewer than four
    // characters follow it. Only digits stand in front of s, so the dash at s is the first one
    // of the name, and it stands in front of the blank at p, which moves right with it.
    Pos s = 1;
    while (isDecimalDigit(charAt(workName, s)))
        s = s + 1;
    if (s > 1 && charAt(workName, s) == U'-' && s < lengthOf(workName) - 3) {
        const TextView widened = charAt(workName, s + 1) == U' ' ? U" -" : U" - ";
        workName.replace(static_cast<std::size_t>(s - 1), 1, widened);
        p = p + lengthOf(widened) - 1;
    }

    // A number in front of the first blank gains a spaced dash behind it, unless a dash is
    // already there: the first p characters, then "-", then the characters from p on.
    if (p > 1 && startsWithDigit(charsFrom(workName, p - 1)) && charAt(workName, p + 1) != U'-') {
        const char32_t dashAndBlank[] = {U'-', charAt(workName, p)};
        workName.insert(static_cast<std::size_t>(p), dashAndBlank, 2);
    }
}

}  // namespace quorvel
