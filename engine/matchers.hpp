// The text operations of the action rules: deleting a rule's words between separators, with
// following words, and changing an extension.
//
// Positions are 1-based. The words of a rule are in lower case and are looked for in the
// lower-cased text; every piece of the text that survives keeps its own letter case.
#pragma once

#include "engine/text_ops.hpp"

namespace quorvel {

// The text without the `length` characters from `start` (a length below 1 deletes nothing).
Text deleteSpan(TextView text, Pos start, Pos length);

// The text without the word starting at `start` and the blank behind it, trimmed. When no
// blank follows, the word goes up to the next "." (or the end) so that an extension survives.
Text deleteNextWord(TextView text, Pos start);

// The text with the first occurrence of `words` (searched in lower case) and the following
// words removed, or the text unchanged. A number of words of 1 or less deletes the found text
// alone.
Text deleteStringAndWords(TextView text, TextView words, long long numWords);

// The text with the occurrences of `words` that a number follows removed, from the second
// character on; the first deletion also takes the following words.
Text deleteStringBeforeNumber(TextView text, TextView words, long long numWords);

// Replaces what follows the last "." + `extension` (exact letter case) by `newExtension`; with
// an empty `extension` the last "." is taken.
void changeExtension(Text& text, TextView extension, TextView newExtension);
// The same, returning whether the text changed.
bool changeExtensionInPlace(Text& text, TextView extension, TextView newExtension);

// The two deleters for a caller that already holds the text in lower case (`lowerText` must be
// toLower(text)): they change `text` in place and return whether it changed.
bool deleteStringAndWordsInPlace(Text& text, TextView lowerText, TextView words,
                                 long long numWords);
bool deleteStringBeforeNumberInPlace(Text& text, TextView lowerText, TextView words,
                                     long long numWords);

}  // namespace quorvel
