// The batch driver and the directory listers.
#pragma once

#include <vector>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// Cleans every row of `table` (up to the first empty original name) into its proposed name.
// With option::kProcessSubDirs and a non-empty `dir`, also renames the files at once and
// descends into every sub-directory, depth first.
void ProcessNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules);

// Fills column 0 of `table` with the ordinary files of `dir`; returns their count.
long long ListFiles(Platform& platform, Text& dir, NameTable& table);

// Fills `names` with the sub-directories of `dir` (never "." or ".."); returns their count.
long long ListSubDirs(Platform& platform, Text& dir, std::vector<Text>& names);

}  // namespace quorvel
