// ApplyRenames: carries out a batch of renames on disk.
#pragma once

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// Renames rows count - 1 down to 0 of a table of full paths. A row's proposed cell may be
// replaced by the numbered name it landed under.
void ApplyRenames(Platform& platform, NameTable& table, long long count);

}  // namespace quorvel
