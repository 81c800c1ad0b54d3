// The batch driver's walk: what it shares with the directory listers.
#pragma once

#include <vector>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// A listing failure: the directory has gone (53, or 76 where the file system says the path
// itself is missing) or cannot be read for another reason; shown once.
void reportListingError(UserServices& ui, const RunError& e, const Text& dir);

// Whether the directory of a table's rows is still there, and still the one its names are
// reached in. When it is not (deleted, moved away or replaced by another program), the
// failure is shown, once for the whole directory.
bool directoryStillThere(Platform& platform, const Text& dir);
// The same, and `endsRun` tells whether its failure holds for the whole run (holdsForWholeRun:
// the file system has gone, say), which ends the walk.
bool directoryStillThere(Platform& platform, const Text& dir, bool& endsRun);

// listDirectory, and `endsRun` tells whether a failure it showed holds for the whole run.
bool listDirectory(Platform& platform, Text& dir, NameTable& table, std::vector<Text>& subDirs,
                   bool& endsRun);

// listDirectory that shows nothing: false when the directory could not be read whole.
bool listDirectoryQuietly(Platform& platform, Text& dir, NameTable& table,
                          std::vector<Text>& subDirs);

}  // namespace quorvel
