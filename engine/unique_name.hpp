// makeUniqueName: keeps a rename from landing on a taken name.
#pragma once

#include "platform/platform.hpp"

namespace quorvel {

// Called just before `oldName` is renamed to `newName` (both full paths). When the target is
// taken by a file other than `oldName`, replaces `newName` by a numbered variant that is free:
// a number goes between the name and its extension, counting on from a number the name ends
// in. A change of letter case alone keeps the target as it is, unless the file system tells
// case apart and another file holds that name. A target beyond the file system's length limit
// is warned about ("Error: File name is too long; " + newName) and numbered all the same.
// Errors of the file system pass on to the caller. After kMaxNumberedCandidates numbered names
// found taken, raises 58 (file already exists), so the numbering always ends.
inline constexpr long long kMaxNumberedCandidates = 1000000;
void makeUniqueName(Platform& platform, const Text& oldName, Text& newName);

}  // namespace quorvel
