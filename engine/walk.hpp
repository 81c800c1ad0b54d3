// The batch driver's walk: what it shares with the directory listers.
#pragma once

#include <vector>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// Whether the directory of a table's rows is still there, and still the one its names are
// reached in. When it is not (deleted, moved away or replaced by another program), the failure
// is shown, once for the whole directory, and `endsRun` tells whether it holds for the whole
// run (holdsForWholeRun: the file system has gone, say), which ends the walk.
bool directoryStillThere(Platform& platform, const Text& dir, bool& endsRun);

// listDirectory that shows nothing: false when the directory could not be read whole.
bool listDirectoryQuietly(Platform& platform, Text& dir, NameTable& table,
                          std::vector<Text>& subDirs);

}  // namespace quorvel
