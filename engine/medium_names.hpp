// The cleaning and the renames asking what the medium of a directory takes (FileSystem::medium):
// Windows-safe names where it refuses what Windows refuses, and proposals it refuses left alone.
#pragma once

#include <functional>

#include "engine/final_names.hpp"
#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// `flags` with option::kWindowsSafe where neither it nor option::kNoWindowsSafe is set and the
// medium of `dir` refuses the characters Windows refuses; `flags` as they are otherwise (and for
// an empty `dir`, or one whose medium cannot be learned).
OptionFlags windowsSafeIn(FileSystem& fs, const Text& dir, OptionFlags flags);

// What the medium of `dir` refuses of a name in it, for the prediction (NameRules::refused):
// nothing given when it takes every name.
std::function<bool(const Text& name)> refusedIn(FileSystem& fs, const Text& dir);

// The rules the prediction of `dir`'s rows follows, from its medium as the renames meet it:
// whether case counts, which names are too long, which are refused.
NameRules nameRulesIn(FileSystem& fs, const Text& dir);

// Whether a row of `table` (names in `dir`) holds a proposal the medium of `dir` refuses.
bool holdsRefusedProposal(FileSystem& fs, const NameTable& table, const Text& dir);

// Leaves every row whose proposal the medium of its directory refuses under its name (its
// proposal becomes its original), each told in a message of its own ("The file system of DIR
// refuses non-ASCII names: NAME kept its name (proposed: ...)."), the first kFilesTold of a
// call, and the rest counted in one more. The rows hold full paths, or names in `namesIn`
// when given. Returns how many rows were left.
std::size_t leaveRefusedNames(Platform& platform, NameTable& table, const Text* namesIn);

}  // namespace quorvel
