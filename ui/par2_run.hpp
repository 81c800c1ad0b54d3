// Names from PAR2 files in one run of the window (Pre-process, Preview Whole Tree): the step
// when the option is on, what it told, and which rows of the lists took a name.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/par2_step.hpp"

namespace quorvel {

class Par2Run {
  public:
    // No step at all when `on` is false.
    Par2Run(bool on, Par2Names& names);

    // The step to hand to processNames, or nullptr.
    Par2NameStep* step() { return step_ ? &*step_ : nullptr; }

    // Called with the rows of a directory just cleaned, which the list shows from `firstRow`
    // on: those named from a PAR2 set are kept with their set.
    void directoryCleaned(std::size_t firstRow, std::size_t rows);

    // The list's rows named from a PAR2 set, each with its set's file, handed over.
    std::unordered_map<std::size_t, Text> takeSources() { return std::move(sources_); }

    // What the step told, as one message (the first lines and how many more); empty when it
    // told nothing.
    Text summary() const;

  private:
    std::optional<Par2NameStep> step_;
    std::vector<Text> notices_;
    std::unordered_map<std::size_t, Text> sources_;
};

}  // namespace quorvel
