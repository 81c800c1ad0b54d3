// What a run of the window works through: the disk, journaled, and the user services with
// counters that count files done.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/types.hpp"
#include "platform/filesystem.hpp"
#include "platform/forwarding_filesystem.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/run_session.hpp"
#include "platform/user_services.hpp"

namespace quorvel {

// The file system a run of the window changes the disk through: its RunSession's (the tree
// locked, the disk confined, leftovers put right, every change written to the run's journal
// first where one is kept, and counted all the same where none is).
class RunDisk {
  public:
    explicit RunDisk(std::unique_ptr<RunSession> session) : session_(std::move(session)) {}
    RunDisk(const RunDisk&) = delete;
    RunDisk& operator=(const RunDisk&) = delete;

    FileSystem& get() { return session_->fs(); }
    // The changes made so far.
    const ChangeCounts& counts() const { return session_->counts(); }
    // The run's id in the journal, 0 while nothing was written down.
    long long journalId() const { return session_->journalId(); }

    // Ends the journal as the run ends, handing `services`' events on meanwhile (after many
    // renames the disk takes a while to hold it). A run that went to its end writes its
    // counts; a stopped one (Stop, Esc, or the window closed) leaves the end off, so the
    // history tells it as interrupted, as it does a run that was killed.
    void finish(UserServices& services, bool stopped);

  private:
    std::unique_ptr<RunSession> session_;
};

// The user services of one run: everything goes to the window's, but the two counters count
// files done. Counter 0 counts the names cleaned over every directory of a walk (the batch
// driver counts each directory's from 0, and tells its count again once its sub-directories
// are done); counter 1 the renames made, as `counts` holds them
// (the applier counts rows down). With `answerForPreview` counter 1 is left alone (a preview's
// renames are only pretended), and questions are answered as a preview
// answers them, without asking: a confirmation to delete counts as OK, so the preview shows
// what the rule would do, and the offer to delete a damaged archive as No; a name too long to
// rename to is not told (the preview marks its row as keeping its name). Its messages show
// paths relative to `top`, the folder picked.
class RunCounters : public UserServices {
  public:
    RunCounters(UserServices& base, const Text& top, const ChangeCounts* counts,
                bool answerForPreview = false)
        : base_(base), counts_(counts), preview_(answerForPreview) {
        showPathsBelow(top);
    }

    // Told by the walk that a directory's rows are all cleaned (DirectoryCleaned).
    void directoryCleaned(std::size_t rows) {
        finished_ += static_cast<long long>(rows);
        inDirectory_ = false;
    }

    Answer messageBox(const Text& prompt, Buttons buttons, const Text& title) override;
    void processPendingEvents() override { base_.processPendingEvents(); }
    void showProgress(long long value, int index) override;
    void showArchiveStatus(const Text& path) override { base_.showArchiveStatus(path); }
    void closeArchiveStatus() override { base_.closeArchiveStatus(); }
    bool stopRequested() override { return base_.stopRequested(); }
    // Each file a rule took away is kept for the window to mark its row.
    void fileGone(const GoneFile& gone) override {
        gone_.push_back({gone.kind, gone.path, gone.to, gone.cause});
        base_.fileGone(gone);
    }
    struct Gone {
        GoneKind kind;
        Text path;
        Text to;
        Text cause;
    };
    std::vector<Gone> takeGone() { return std::move(gone_); }

  private:
    UserServices& base_;
    std::vector<Gone> gone_;
    const ChangeCounts* counts_;
    bool preview_;
    long long finished_ = 0;    // the names of the directories cleaned
    bool inDirectory_ = false;  // a directory's rows are being cleaned
};

// The disk of a walk that renames as it goes (Process Sub-Dirs), counting the files that land
// on a numbered name: each directory's rows are told with their proposals before the walk
// renames them, and a rename whose target is not its row's proposal was numbered. Only hashes
// of the paths are kept, two numbers a row.
class NumberedRenames : public ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // The rows of `dir` the walk will rename (those shouldTick ticks).
    void expect(const Text& dir, const NameTable& rows);
    void rename(const Text& from, const Text& to) override;
    long long numbered() const { return numbered_; }

  private:
    std::unordered_map<std::size_t, std::size_t> proposals_;  // original path -> proposed path
    long long numbered_ = 0;
};

}  // namespace quorvel
