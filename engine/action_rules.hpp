// The user's action rules, the third cleaning phase.
#pragma once

#include "engine/clean_name.hpp"

namespace quorvel {

// Applies the rules in order to state.WorkName. Returns false when a rule deleted the file, so
// that CleanName ends with an empty name; sets state.Moved when a rule moved it.
bool ApplyActionRules(CleanState& state);

// The name-reordering rules (types 7, 8 and 9) on their own; each leaves `workName` unchanged
// when it does not apply.
void FirstLastToLastFirst(Text& workName, TextView words);
void MoveToFrontOfName(Text& workName, TextView words);
void TheNameToNameThe(Text& workName, TextView words);

}  // namespace quorvel
