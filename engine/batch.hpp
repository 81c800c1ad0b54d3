// The batch driver, the directory listers and the checks its walk makes.
#pragma once

#include <functional>
#include <vector>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

class Par2NameStep;

// Told about every directory processNames has cleaned (ending in the separator once a row was
// cleaned) and its table with the proposals, before the rows are renamed: lets the command line
// show the rows of every directory of a tree.
using DirectoryCleaned = std::function<void(const Text& dir, const NameTable& table)>;

// What the caller's rows hold once the sub-directory branch has renamed their files: both cells
// as full paths (the window), or the names with each proposal the name its file landed under,
// so that a walk of a huge folder never holds a table of full paths (the command line).
enum class RenamedRows { kFullPaths, kNames };

// Cleans every row of `table` into its proposed name. With option::kProcessSubDirs and a
// non-empty `dir`, also renames the files at once and descends into every sub-directory, depth
// first. `onCleaned` is called for this directory and every one of the descent. A stop asked
// through the user services is taken before the next row: the rows not reached keep their
// empty proposal, and nothing more is renamed or entered. `par2Names` gives the files of every
// directory the names a PAR2 set there records for them first, and tells which rows took one.
// `listedSubDirs` holds the sub-directories listDirectory gave with the table's rows: the walk
// enters those (taking them) rather than list `dir` again, unless the cleaning made a directory.
void processNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned = {},
                  RenamedRows renamedRows = RenamedRows::kFullPaths,
                  std::vector<Text>* listedSubDirs = nullptr, Par2NameStep* par2Names = nullptr);

// Whether a row is ticked for renaming once cleaned: its proposal differs from the original,
// letter case counting, and is longer than 4 characters (the window and the command line).
bool shouldTick(const NameRow& row);

// Replaces the rows of `table` by one row per ordinary file of `dir` (the name in column 0,
// column 1 empty). Appends the separator to `dir` when missing. A failure is shown and leaves
// the names gathered before it.
void listFiles(Platform& platform, Text& dir, NameTable& table);

// Replaces `names` by the sub-directories of `dir`: never "." or "..", a hidden directory or a
// symbolic link. The separator and a failure as listFiles.
void listSubDirs(Platform& platform, Text& dir, std::vector<Text>& names);

// Both from one reading of `dir`: its files into `table` as listFiles gives them and its
// sub-directories into `subDirs` as listSubDirs gives them. A failure is shown once and leaves
// what was gathered before it; returns false when the directory could not be read at all.
// `endsRun`, when given, tells whether a failure holds for the whole run.
bool listDirectory(Platform& platform, Text& dir, NameTable& table, std::vector<Text>& subDirs,
                   bool* endsRun = nullptr);

// For the walk: listDirectory that shows nothing, false when the directory was not read whole.
bool listDirectoryQuietly(Platform& platform, Text& dir, NameTable& table,
                          std::vector<Text>& subDirs);

// Whether the directory of a table's rows is still there, and still the one its names are
// reached in. When it is not (deleted, moved away or replaced by another program), that is
// shown once for the directory, and `endsRun` tells whether it holds for the whole run
// (holdsForWholeRun: the file system has gone, say), which ends the walk.
bool directoryStillThere(Platform& platform, const Text& dir, bool& endsRun);

}  // namespace quorvel
