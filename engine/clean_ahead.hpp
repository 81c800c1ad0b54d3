// The cleaning of a large table's rows made ahead of the row loop, several rows at once.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/types.hpp"
#include "platform/filesystem.hpp"

namespace quorvel {

// Cleans the rows of a table ahead of the row loop that asks for them, a chunk of rows at a
// time shared among threads, where a name's cleaning needs nothing of the disk or the user:
// with no rule that moves, makes or deletes anything and no archive test, the cleaning of a
// name only asks whether a path is too long. Each row is cleaned ahead with a world that
// answers that one question from the real file system and refuses every other; a row whose
// cleaning asks anything else (a target too long, which the cleaning then numbers from the
// disk) gets no proposal here and is cleaned in its turn as before. A proposal cleaned ahead
// is the one the row loop would get, since nothing else goes into it: the row loop keeps its
// checks, messages and order, and only takes the proposals from here.
class CleaningAhead {
  public:
    // A table of fewer rows is cleaned in the row loop alone.
    static constexpr std::size_t kRowsForThreads = 8192;

    // `fs` answers tooLong from several threads at once; `fs`, the table (its originals
    // unchanged) and the rules outlive this; the directory and the extension are copied.
    CleaningAhead(const FileSystem& fs, const NameTable& table, const Text& dir, const Text& ext,
                  OptionFlags flags, const RuleSet& rules);

    // The proposal of row `i` cleaned ahead, moved out of here; nothing when the row loop is
    // to clean it. The rows are asked for in their order.
    std::optional<Text> take(std::size_t i);

    // Whether a name's cleaning with these switches and rules asks nothing but whether a path
    // is too long (no archive test, no rule that moves, makes or deletes anything).
    static bool asksOnlyLengths(OptionFlags flags, const RuleSet& rules);
    // Cleans every row of `table` here, on this thread, into its proposal, as the row loop
    // would, when none of them asks more than that; otherwise (false) no proposal is set.
    static bool cleanEveryRow(const FileSystem& fs, NameTable& table, const Text& dir,
                              const Text& ext, OptionFlags flags, const RuleSet& rules);

  private:
    void cleanChunkAt(std::size_t from);

    const FileSystem& fs_;
    const NameTable& table_;
    const Text dir_;
    const Text ext_;
    OptionFlags flags_;
    const RuleSet& rules_;
    std::size_t threads_ = 1;  // 1: nothing is cleaned ahead
    std::size_t chunkFrom_ = 0;
    std::vector<Text> proposals_;       // the chunk's, from chunkFrom_ on
    std::vector<unsigned char> ready_;  // whether each of them was cleaned ahead
};

}  // namespace quorvel
