/*
 * Collects the notices of one run's PAR2 step and the rows it named, and sums the notices up in
 * one message.
 */
#include "ui/par2_run.hpp"

#include <string>

namespace quorvel {

// The step's callback captures this, so the object must stay in place while the step is in use.
Par2Run::Par2Run(bool on, Par2Names& names) {
    if (on)
        step_.emplace(names, [this](const Text& notice) { notices_.push_back(notice); });
}

void Par2Run::directoryCleaned(std::size_t firstRow, std::size_t rows) {
    if (!step_)
        return;
    for (std::size_t i = 0; i < rows; ++i) {
        // Row 2 of a directory shown from row 40 is stored as row 42.
        if (const Text* set = step_->setFileOf(i))
            sources_.emplace(firstRow + i, *set);
    }
}

Text Par2Run::summary() const {
    if (notices_.empty())
        return Text();
    constexpr std::size_t kShown = 12;
    Text out = U"Names from PAR2 files:";
    for (std::size_t i = 0; i < notices_.size() && i < kShown; ++i)
        out += U"\r\n" + notices_[i];
    // With 15 notices, 12 are shown and the last line says 3 more.
    if (notices_.size() > kShown)
        out += U"\r\n... and " + decodeUtf8(std::to_string(notices_.size() - kShown)) + U" more.";
    return out;
}

}  // namespace quorvel
