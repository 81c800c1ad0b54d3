// The planning of a table's renames: which rows are renamed at all, their full paths, and the
// plans told to the file system ahead of the renames, with the numbered name each foreseen
// collision will likely need.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel::rename {

// Which rows a run renames: every row whose cells differ, or (a walk of the sub-directories)
// only those the window would tick.
enum class Picked { kChanged, kTicked };

// Whether row `row` (its cells as the table holds them) is picked for renaming.
bool picked(const NameRow& row, Picked which);

// Whether the row may be renamed at all: both cells (full paths) name a file, and the file
// stays in its directory. A proposal that is empty, the directory alone, "." or "..", or that
// would carry the file into another directory is never applied (moves into a directory are
// the business of the rule that asks for them).
bool isApplicable(const NameRow& row);

// The rows of a table as the renames see them: full paths. A table of full paths is used as
// it stands. A table of names in one directory has a row's full paths made only when they are
// asked for, in buffers kept for it, so that no table of full paths is ever held: at a million
// files that table would be most of the run's memory (four bytes a character, twice a row).
class TableRows {
  public:
    TableRows(NameTable& table, const Text* namesIn) : table_(table), namesIn_(namesIn) {}
    const NameTable& table() const { return table_; }
    const Text* namesIn() const { return namesIn_; }
    long long size() const { return static_cast<long long>(table_.size()); }
    const NameRow& row(long long i) const { return table_[static_cast<std::size_t>(i)]; }
    // The full paths of row `i`: the row itself, or `scratch` made from it.
    NameRow& paths(long long i, NameRow& scratch);
    // Puts the name the rename of row `i` landed under (in `paths`, numbered perhaps) into
    // the row, which holds it already when it holds full paths.
    void landed(long long i, const NameRow& paths);

  private:
    NameTable& table_;
    const Text* namesIn_;  // the directory of the rows' names; none for full paths
};

class ForeseenNames;

// The plans of one table's renames, told to the file system (FileSystem::planRenames) one
// plan ahead of the renames, up to FileSystem::kPlanBatch renames a plan: a file system that
// journals writes a plan down in one go, and the plan after the one being made goes to the
// disk while that one's renames are made. A table of more than one plan also foresees its
// collisions: the planning's view of the folder is the table and the listing it was picked
// from, less the names that renames planned before have moved files away from, plus the
// targets those renames claim; a row whose target that view holds taken has the numbered name
// it will likely need planned right after its proposal.
class RenamePlans {
  public:
    // `dir` and `listed`: the directory of the listing the rows were picked from and the names
    // of its files that the rows leave as they are (none when the caller has no listing).
    RenamePlans(Platform& platform, TableRows& rows, Picked which, const Text* dir,
                std::span<const Text> listed);
    ~RenamePlans();
    RenamePlans(const RenamePlans&) = delete;
    RenamePlans& operator=(const RenamePlans&) = delete;

    // Row `i` is about to be renamed (rows come from the last down): when it starts a plan not
    // told yet, that plan is told, and the one after it. Raises the file system's refusal to
    // write a plan down; none of its renames may then be made.
    void reach(long long i);
    // The numbered name the plans foresaw for row `i`, if any.
    const Text* numberedFor(long long i);
    // Whether row `i` is picked for renaming (see picked()), asked of its cells once.
    bool picked(long long i) {
        char& p = picked_[static_cast<std::size_t>(i)];
        if (p == 0)
            p = rename::picked(rows_.row(i), which_) ? 2 : 1;
        return p == 2;
    }

  private:
    long long planFrom(long long from);

    Platform& platform_;
    TableRows& rows_;
    Picked which_;
    std::unique_ptr<ForeseenNames> foreseen_;  // for a table of more than one plan
    std::vector<char> picked_;                 // by row: 0 not asked yet, 1 no, 2 yes
    std::vector<PlannedRename> plan_;
    std::vector<NameRow> paths_;  // the plan's full paths, for rows of names
    // The foreseen numbered names of the rows told and not yet renamed, in the order of the
    // renames, by row; the plans point into it.
    std::deque<std::pair<long long, Text>> numberedRows_;
    long long plannedDownTo_;  // rows from here on up have been told to the file system
    long long planEnd_;        // the renames being made are of the plan down to here
};

}  // namespace quorvel::rename
