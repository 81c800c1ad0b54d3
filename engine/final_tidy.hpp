// The final tidy, the last cleaning phase.
#pragma once

#include "engine/clean_name.hpp"

namespace quorvel {

// Cut after the extension, strip blanks and leading debris, collapse repeats once more.
void tidyName(Text& workName, TextView ext);

// tidyName on the call state, then the unique-name check of the target (whose numbered form
// is dropped: the proposal never carries a number).
void finalTidy(CleanState& state);

}  // namespace quorvel
