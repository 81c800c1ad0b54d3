// Separator, case and dash normalisation, the second cleaning phase.
#pragma once

#include "engine/types.hpp"

namespace quorvel {

// Reduces every run of two or more equal separators to one, for " ", "_", "-", ".", "!", "~"
// in that order.
void collapseRepeats(Text& text);

// The whole phase: collapse, drop a glued-on extension word, underscores to blanks, collapse
// again, Title Case when the flag asks, and the dash behind a leading track number.
void normaliseName(Text& workName, const Text& ext, OptionFlags flags);

}  // namespace quorvel
