// The text operations of the action rules: deleting a rule's words between separators, with
// following words, and changing an extension.
#pragma once

#include "engine/text_ops.hpp"

namespace quorvel {

// The text without the `length` characters from `start`.
Text DeleteSpan(TextView text, Pos start, Pos length);

// The text without the word starting at `start` and the blank behind it, trimmed.
Text DeleteNextWord(TextView text, Pos start);

// The text with the first occurrence of `words` (searched in lower case) and the following
// words removed, or the text unchanged.
Text DeleteStringAndWords(TextView text, TextView words, long long numWords);

// The text with the occurrences of `words` that a number follows removed.
Text DeleteStringBeforeNumber(TextView text, TextView words, long long numWords);

// Replaces what follows the last "." + `extension` (exact letter case) by `newExtension`.
void ChangeExtension(Text& text, TextView extension, TextView newExtension);

}  // namespace quorvel
