// applyRenames: carries out a batch of renames on disk.
#pragma once

#include <memory>
#include <span>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// Renames the rows of a table of full paths, from the last to the first (original -> proposed),
// each target made unique by makeUniqueName first; a row's proposed cell then holds the name the
// file landed under. Rows whose two cells are equal are passed over, and so are rows whose proposal
// names no file in the original's own directory (empty, the directory alone, "." or "..", or
// another directory). No file is ever replaced. A target the file system cannot hold
// (FileSystem::tooLong), as proposed or once numbered, is never tried: that is shown
// ("Error: File name is too long; " + target + ". The file keeps its name: " + original + "."),
// the file keeps its name (its proposed cell then holds the original) and the batch goes on. A
// file already gone is passed over silently; any other failure is shown ("Error: .... Stopped
// renaming at file: " + original; paths as UserServices shows them) and ends the batch. Progress
// goes to counter 1 at every row whose index is a multiple of 100, and the count at the end. A stop
// asked through the user services ends the batch before the next row, without the final count.
// Before renaming, the coming renames (up to FileSystem::kPlanBatch at a time) are told to
// the file system with planRenames, one plan ahead: the plan after the one being made is told
// before the first rename of that one. When the file system refuses a plan, that is shown like
// a failed rename and ends the batch.
void applyRenames(Platform& platform, NameTable& table);

// The same, for rows picked from a listing of the directory `dir` (ending in the separator):
// `listed` holds the names, without the directory, of the listing's files that the rows leave
// as they are (the rows' own originals may be among them). A proposal that one of those
// names takes is then foreseen taken and its numbered name planned with the rest, as for the
// rows' own names; in a table of more than one plan such a row is renamed straight to that
// numbered name, and goes the usual way only when that one is taken too.
void applyRenames(Platform& platform, NameTable& table, const Text& dir,
                  std::span<const Text> listed);

// The same for a table whose rows hold names in `dir` (ending in the separator) rather than
// full paths; `listed` as above. Each row's full paths are made only while its rename is
// planned and made, so no table of full paths is held (at a million files it would be most of
// the run's memory). A row's proposed cell then holds the name its file landed under; the
// renames, their order, the plans and the messages are those of a table of full paths.
// Returns whether every file was there to be renamed (one gone counts as done).
bool applyRenamesInDirectory(Platform& platform, NameTable& table, const Text& dir,
                             std::span<const Text> listed);

// The renames of one directory of a walk of the sub-directories: as applyRenamesInDirectory
// with no listing beside the rows, but only the rows the window would tick (shouldTick) are
// renamed; the others keep their names and their cells. The first plan is told to the file
// system when this is made, the renames are made by make(): a walk tells the plans of the
// directories after this one in between, so a file system that journals puts them on disk in
// one go. The table and the directory must outlive it, unchanged until make(). A plan that
// cannot be written down is shown by make(), at the first row, as there.
class DirectoryRenames {
  public:
    DirectoryRenames(Platform& platform, NameTable& table, const Text& dir);
    ~DirectoryRenames();
    DirectoryRenames(const DirectoryRenames&) = delete;
    DirectoryRenames& operator=(const DirectoryRenames&) = delete;
    // Returns whether every file was there to be renamed (one gone counts as done).
    bool make();
    // Whether make() stopped at a failure that holds for the whole run (holdsForWholeRun: a
    // read-only or full medium, a journal that cannot be written, a file system gone). It has
    // been told; the walk renames nothing more and enters no further directory.
    bool endsRun() const;

    class Rows;  // the renames of one table, which every applyRenames makes

  private:
    std::unique_ptr<Rows> rows_;
};

}  // namespace quorvel
