// The text operations of the action rules: deleting a rule's words between separators, with
// following words, and changing an extension.
//
// Positions are 1-based. The words of a rule are in lower case and are looked for in the
// lower-cased text; every piece of the text that survives keeps its own letter case.
#pragma once

#include "engine/text_ops.hpp"

namespace quorvel {

// Removes the `length` characters from `start`, clamped to the text (a length below 1 deletes
// nothing).
void deleteSpan(Text& text, Pos start, Pos length);

// Removes the word starting at `start` and the blank behind it, then trims. When no blank
// follows, the word goes up to the next "." (or the end) so that an extension survives.
void deleteNextWord(Text& text, Pos start);

// The two deleters take the text and the same text in lower case (`lowerText` must be
// toLower(text)), change `text` in place and return whether it changed.

// Removes the first occurrence of `words` (searched in lower case) and the following words.
// A number of words of 1 or less deletes the found text alone.
bool deleteStringAndWords(Text& text, TextView lowerText, TextView words, long long numWords);

// Removes the occurrences of `words` that a number follows, from the second character on; the
// first deletion also takes the following words.
bool deleteStringBeforeNumber(Text& text, TextView lowerText, TextView words, long long numWords);

// Replaces what follows the last "." + `extension` (exact letter case) by `newExtension`; with
// an empty `extension` the last "." is taken. Returns whether the text changed.
bool changeExtension(Text& text, TextView extension, TextView newExtension);

}  // namespace quorvel
