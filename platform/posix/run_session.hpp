// The set-up of every run that changes the disk (quorvel-cli apply and undo; the window's
// Pre-process, Apply Changes and Undo Last Run), written once: in this order
//   1. lock the run's tree (TreeLock), waiting for another run there or giving up;
//   2. reach the disk confined to the run's folder (PosixFileSystem::confineTo);
//   3. set who is told of renames that can only check first;
//   4. put right the names runs stopped in the middle of a rename left below the folder;
//   5. open the run's journal, and the journaling file system over the disk;
// and, as the run ends, write the journal's end. The run changes the disk through fs().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/run_lock.hpp"

namespace quorvel {

// What a run asks of its set-up.
struct RunSetUp {
    Text top;                 // the run's folder, resolved
    bool lockTree = false;    // step 1 (false: a run that changes nothing, or a test's)
    TreeLock::OnBusy onBusy;  // none gives up at once when another run holds the tree
    // Makes the disk for the folder; none makes a PosixFileSystem confined to it.
    std::function<std::unique_ptr<FileSystem>(const Text& top)> makeDisk;
    // Where the journals are kept; none: no leftovers are cleared and no journal is kept.
    const JournalStore* journals = nullptr;
    bool clearLeftovers = true;  // step 4
    bool journal = true;         // step 5 (false: the run keeps none, on purpose)
    // Without a journal, whether the changes are counted all the same (through a journaling
    // file system that writes nowhere); otherwise the run changes the disk directly.
    bool countWithoutJournal = false;
    std::function<void(const LeftoverStep&)> onLeftover;
    FileSystem::UnsafeRenameNotice onUnsafeRename;
    Text label;  // what the run serves (a download's name), kept in its journal; may be empty
};

// A step of the set-up that failed, with the error it met.
class RunSetUpError : public RunError {
  public:
    enum class Step { kLock, kConfine, kJournal };
    RunSetUpError(Step step, const RunError& error)
        : RunError(error.number(), error.description()), step_(step) {}
    Step step() const { return step_; }
    // Whether the run's folder itself is missing (the listing's message fits then).
    bool folderMissing() const {
        return step_ == Step::kConfine &&
               (number() == ErrorKind::kFileNotFound || number() == ErrorKind::kPathNotFound);
    }

  private:
    Step step_;
};

class RunSession {
  public:
    // Runs the set-up. Nothing when another run holds the tree and `onBusy` gave up (nothing
    // done then); RunSetUpError when a step failed (nothing changed on disk then, but for the
    // leftovers put right).
    static std::unique_ptr<RunSession> open(const RunSetUp& setUp);

    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // What the run changes the disk through: the journaling file system, or the disk itself
    // when no journal is kept.
    FileSystem& fs() { return journaled_ ? static_cast<FileSystem&>(*journaled_) : *disk_; }
    // The confined disk beneath.
    FileSystem& disk() { return *disk_; }
    // The folder as locked (resolved, no trailing separator); empty without a lock.
    Text lockedFolder() const { return lock_ ? lock_->folder() : Text(); }

    // The changes made so far (none counted where the run changes the disk directly).
    const ChangeCounts& counts() const { return journaled_ ? journaled_->counts() : noCounts_; }
    // The run's id in the journal, 0 while nothing was written down.
    long long journalId() const { return journal_ ? journal_->id() : 0; }

    // Writes the journal's end with the run's counts (waiting for the disk to hold it); a
    // `stopped` run (asked to stop by the user) leaves the end off, so the history tells it as
    // interrupted, as it does a run that was killed. Called by the destructor when not before;
    // a second call does nothing.
    void finish(bool stopped = false);

  private:
    RunSession() = default;

    std::optional<TreeLock> lock_;
    std::unique_ptr<FileSystem> disk_;
    std::unique_ptr<FileSystem> statusDisk_;  // answers status() alone, for the journal
    // The journal of a run that keeps none but counts its changes.
    class NoJournal : public JournalWriter {
      public:
        void append(std::span<const ChangeRecord>) override {}
    };

    NoJournal noJournal_;
    ChangeCounts noCounts_;
    std::optional<RunJournal> journal_;
    std::optional<JournalingFileSystem> journaled_;
    bool finished_ = false;
};

}  // namespace quorvel
