// The user-facing services the engine calls: modal questions, progress counters, the archive
// status window and letting pending window events through. The window implements them with
// Qt; the command line answers on a terminal or by flags; tests script them.
#pragma once

#include <utility>

#include "platform/path.hpp"
#include "platform/text.hpp"

namespace quorvel {

// The buttons of a message box.
enum class Buttons { kOk, kOkCancel, kYesNo };

// The answers of a message box, numbered as the message boxes return them. Unscoped, with the
// numbers as values, so that an answer compares with the number a box returned.
enum Answer : int {
    kOk = 1,
    kCancel = 2,
    kYes = 6,
    kNo = 7,
};

// What became of a file a rule or an answer took away from its folder.
enum class GoneKind {
    kTrashed,  // moved to the Trash: it can be brought back
    kDeleted,  // deleted for good (its medium has no Trash, or none was to be used)
    kMoved,    // moved into another folder (Convert to Directory)
};

struct GoneFile {
    GoneKind kind;
    const Text& path;   // where the file was
    const Text& to;     // kTrashed: its place in the Trash; kMoved: its new path; else empty
    const Text& cause;  // the words of the rule that took it away; empty for a damaged archive
};

// Title a message box shows when its caller gives none.
inline constexpr char32_t kApplicationTitle[] = U"Quorvel";

class UserServices {
  public:
    virtual ~UserServices() = default;

    // A modal message box; returns one of the Answer:: values. An empty title shows the
    // application title.
    virtual Answer messageBox(const Text& prompt, Buttons buttons, const Text& title = Text()) = 0;

    // Lets the window system repaint and handle input, then returns.
    virtual void processPendingEvents() = 0;

    // Shows `value` in progress counter `index` (0: names cleaned, 1: files renamed), then lets
    // pending events through.
    virtual void showProgress(long long value, int index) = 0;

    // The archive-test status window: shown (not modal) with the archive's full path, closed
    // when the test is over.
    virtual void showArchiveStatus(const Text& archivePath) = 0;
    virtual void closeArchiveStatus() = 0;

    // Whether the user has asked the run in progress to stop. The batch driver and the renames
    // ask it before every file, so it must be cheap; a stopped run finishes the file at hand
    // and leaves the rows not reached without a proposal. Services without a way to ask for a
    // stop (the command line) answer no.
    virtual bool stopRequested() { return false; }

    // Told of every file a rule or an answer has taken away (moved to the Trash, deleted,
    // moved into another folder), once it is gone.
    virtual void fileGone(const GoneFile& gone) { (void)gone; }

    // The folder the user gave. A message about one file shows its path relative to it (a file
    // at the top by its name alone), and a folder below it the same way; without one, whole.
    void showPathsBelow(Text folder) {
        if (!folder.empty())
            ensureTrailingSeparator(folder);
        shownBelow_ = std::move(folder);
    }
    Text shownPath(TextView path) const { return Text(pathBelow(shownBelow_, path)); }
    // The file `name` of `dir` as a message about it names it: by its path below the folder
    // given, by its name alone where none was given.
    Text shownName(const Text& dir, const Text& name) const {
        return shownBelow_.empty() ? name : shownPath(joinPath(dir, name));
    }
    // A folder as a message shows it: relative, or the given folder itself whole.
    Text shownFolder(const Text& dir) const {
        Text folder = dir;
        ensureTrailingSeparator(folder);
        return folder == shownBelow_ ? folder : shownPath(folder);
    }

  private:
    Text shownBelow_;
};

// Services with nobody to ask: every box answers OK, no events, no progress, no archive status.
// For runs that only compute (the prediction of final names) and for the benchmarks.
class SilentUserServices : public UserServices {
  public:
    Answer messageBox(const Text&, Buttons, const Text&) override { return Answer::kOk; }
    void processPendingEvents() override {}
    void showProgress(long long, int) override {}
    void showArchiveStatus(const Text&) override {}
    void closeArchiveStatus() override {}
};

}  // namespace quorvel
