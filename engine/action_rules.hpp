// The user's action rules, the third cleaning phase.
#pragma once

#include "engine/clean_name.hpp"

namespace quorvel {

// Applies the rules in order to state.workName. Returns false when a rule deleted the file, so
// that cleanName ends with an empty name; sets state.moved when a rule moved it.
bool applyActionRules(CleanState& state);

// The name-reordering rules (types 7, 8 and 9) on their own; each leaves `workName` unchanged
// when it does not apply.
void firstLastToLastFirst(Text& workName, TextView words);
void moveToFrontOfName(Text& workName, TextView words);
void theNameToNameThe(Text& workName, TextView words);

}  // namespace quorvel
