// Part-counter removal, the first cleaning phase: "___" read as " & ", counters such as
// (1_of_3) removed, counters such as [02 of 10] replaced by one blank.
#pragma once

#include "platform/text.hpp"

namespace quorvel {

// The "___" pass: the last three underscores of a run of three, six, nine ... become "_&_".
void replaceTripleUnderscores(Text& workName);

// The "(" pass: removes a digit-led counter in parentheses with an underscore inside.
void removeParenthesisCounters(Text& workName);

// The "[" pass: replaces a digit-led counter in brackets holding "_" or "of" by one blank.
void removeBracketCounters(Text& workName);

// The three passes in their order.
void removePartCounters(Text& workName);

}  // namespace quorvel
