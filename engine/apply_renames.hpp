// applyRenames: carries out a batch of renames on disk.
#pragma once

#include <memory>
#include <span>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// Renames the rows of a table of full paths, from the last to the first (original -> proposed),
// each target made unique by makeUniqueName first; a row's proposed cell then holds the name its
// file landed under. Passed over: rows whose cells are equal, and rows whose proposal names no
// file in the original's own directory (empty, the directory alone, "." or "..", another
// directory). No file is ever replaced. A target the file system cannot hold (tooLong), as
// proposed or numbered, is never tried: that is shown ("Error: File name is too long; " +
// target + ". The file keeps its name: " + original + "."), the proposed cell gets the original
// back and the batch goes on. A file already gone is passed over silently; any other failure is
// shown ("Error: .... Stopped renaming at file: " + original; paths as UserServices shows them)
// and ends the batch. Progress goes to counter 1 at every row index that is a multiple of 100,
// and the count at the end; a stop asked through the user services ends the batch before the
// next row, without it. The renames are told to the file system with planRenames (up to
// kPlanBatch at a time) one plan ahead: the next plan before the first rename of this one. A
// plan refused is shown like a failed rename and ends the batch.
// With `dir` (the rows' directory, ending in the separator), `listed` holds the names of the
// listing's files the rows leave as they are (the rows' originals may be among them): a
// proposal one of them takes is foreseen taken and its numbered name planned with the rest; in
// a table of more than one plan such a row is renamed straight to that numbered name, and goes
// the usual way only when that one is taken too.
void applyRenames(Platform& platform, NameTable& table, const Text& dir = {},
                  std::span<const Text> listed = {});

// The same for a table whose rows hold names in `dir` rather than full paths: each row's paths
// are made only while its rename is planned and made, so no table of full paths is held (at a
// million files, most of the run's memory). Renames, order, plans and messages are the same.
// Returns whether every file was there to be renamed (one gone counts as done).
bool applyRenamesInDirectory(Platform& platform, NameTable& table, const Text& dir,
                             std::span<const Text> listed);

// The renames of one directory of a walk: as applyRenamesInDirectory with no listing beside the
// rows, but only rows the window would tick (shouldTick) are renamed. The first plan is told
// when this is made, the renames by make(): the walk tells the next directories' plans in
// between, so a journal puts them on disk in one go. The table and the directory must outlive
// it, unchanged until make(). A plan that cannot be written down is shown by make(), as there.
class DirectoryRenames {
  public:
    DirectoryRenames(Platform& platform, NameTable& table, const Text& dir);
    ~DirectoryRenames();
    DirectoryRenames(const DirectoryRenames&) = delete;
    DirectoryRenames& operator=(const DirectoryRenames&) = delete;
    // Returns whether every file was there to be renamed (one gone counts as done).
    bool make();
    // Whether make() stopped at a failure that holds for the whole run (holdsForWholeRun: a
    // read-only or full medium, a journal unwritable, a file system gone), already told.
    bool endsRun() const;

    class Rows;  // the renames of one table, which every applyRenames makes

  private:
    std::unique_ptr<Rows> rows_;
};

}  // namespace quorvel
