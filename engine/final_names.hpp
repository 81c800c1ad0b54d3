// The names files will really land on when Apply renames the ticked rows of a directory,
// computed without touching the disk, by the rules the rename applier follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/types.hpp"
#include "platform/user_services.hpp"

namespace quorvel {

// What Apply does with one row.
enum class RenameOutcome : std::uint8_t {
    kNotRenamed,  // not ticked, passed over, or not reached because the batch stops before it
    kAsProposed,  // renamed to its proposal
    kNumbered,    // renamed to its proposal with a number, the proposal being taken
    kRefused,     // left under its name: the medium refuses the proposal (NameRules::refused)
    kTooLong,     // left under its name: the proposal, as proposed or numbered, is too long
};

// How the directory's file system treats names.
struct NameRules {
    bool caseSensitive = true;
    // Whether a name (without directory) is beyond what the file system can hold in this
    // directory; none is when not given.
    std::function<bool(const Text& name)> tooLong;
    // Whether the medium refuses a name (without directory); none is refused when not given.
    std::function<bool(const Text& name)> refused = nullptr;
    // Whether the directory holds an entry of this name (without directory) of any kind: a file,
    // a directory, a symbolic link (to a folder too), a FIFO, a socket, a device, a hidden
    // name. Given, the rows' own files count as there, and the entries besides them are
    // learnt from it: it is asked once for each name the prediction meets that neither the rows
    // nor the taken names hold (a target, a numbered name), so the taken names need hold no
    // more than what `present` cannot tell. Not given, only the taken names count.
    std::function<bool(const Text& name)> present = nullptr;
};

// What Apply does with every row of a table.
struct FinalNames {
    std::vector<RenameOutcome> outcomes;  // one per row
    // The numbered names, by row; the rows renamed as proposed land on their proposal and the
    // others keep their original name.
    std::unordered_map<std::size_t, Text> numbered;
    // Rows renamed as proposed, rows numbered.
    std::size_t asProposedCount = 0;
    std::size_t numberedCount = 0;

    // The name row `i` of `rows` bears after Apply.
    const Text& finalName(const NameTable& rows, std::size_t i) const;
};

// Predicts the final names of one directory's rows, again and again as ticks change. Built
// once from the rows (file names without directory: original and proposal) and every name
// already taken in the directory (its files and directories); each prediction then costs a
// few steps per ticked row, and a look at the names only where a target is taken.
//
// The rows are handled as the rename applier handles the ticked rows: from the last to the
// first. A row whose proposal equals the original, or is empty, "." or "..", or names another
// directory, is passed over. A free target is taken as proposed; a change of letter case alone
// is a rename of its own file. A taken target is numbered by makeUniqueName against the names
// as the rows handled before left them, every entry of the directory that is not one of the
// rows (a folder, a link, a FIFO, ...) counting as taken, as the rename refuses to replace it.
// A target too long for the file system, as proposed or numbered, is never tried: that row
// keeps its name.
//
// Building it for a large directory takes a while (seconds at a million rows): given `ui`, it
// lets the window's pending events through every kNamesBetweenEvents names it takes in (the
// taken names, then the rows), so a window stays responsive meanwhile. A prediction given `ui`
// lets them through likewise every kNamesBetweenEvents rows it goes over; the caller must then
// leave the predictor, `ticked` and `out` alone until it returns.
class FinalNamePredictor {
  public:
    static constexpr std::size_t kNamesBetweenEvents = 1000;

    // With `borrowNames` the names of `rows` and `taken` are not copied (a copy of every name
    // of a million-file folder is several hundred megabytes): they must then outlive the
    // predictor, unchanged.
    FinalNamePredictor(const NameTable& rows, const std::vector<Text>& taken, NameRules rules,
                       UserServices* ui = nullptr, bool borrowNames = false);
    // The same rows given as two lists of equal length, as the window holds them.
    FinalNamePredictor(const std::vector<Text>& originals, const std::vector<Text>& proposals,
                       const std::vector<Text>& taken, NameRules rules, UserServices* ui = nullptr);
    ~FinalNamePredictor();
    FinalNamePredictor(const FinalNamePredictor&) = delete;
    FinalNamePredictor& operator=(const FinalNamePredictor&) = delete;

    std::size_t size() const { return originalIds_.size(); }

    // `ticked` holds one tick per row; a missing tick counts as clear.
    void predict(const std::vector<bool>& ticked, FinalNames& out, UserServices* ui = nullptr);

  private:
    class Names;

    void addTaken(const std::vector<Text>& taken, UserServices* ui);
    // With NameRules::present: the rows' files count as there, and each applicable row's
    // target not known yet is asked of the directory.
    void learnEntries(UserServices* ui);
    void reserveRows(std::size_t n);
    void addRow(const Text& original, const Text& proposed);
    // A row's names, kept once, as the table of names holds them.
    const Text& originalOf(std::size_t row) const;
    const Text& proposedOf(std::size_t row) const;

    NameRules rules_;
    std::unique_ptr<Names> names_;
    std::vector<std::uint32_t> originalIds_;
    std::vector<std::uint32_t> proposedIds_;
    // What a row is, by its number: it may be renamed at all, its proposal is too long to
    // hold, the medium refuses its proposal.
    static constexpr std::uint8_t kApplicable = 1;
    static constexpr std::uint8_t kTooLong = 2;
    static constexpr std::uint8_t kRefused = 4;
    std::vector<std::uint8_t> rowFlags_;
    std::vector<Text> spelledOriginals_;  // where letter case does not count
    std::vector<Text> spelledProposals_;
};

// One prediction of a directory's rows (see FinalNamePredictor).
FinalNames predictFinalNames(const NameTable& rows, const std::vector<bool>& ticked,
                             const std::vector<Text>& taken, NameRules rules);

}  // namespace quorvel
