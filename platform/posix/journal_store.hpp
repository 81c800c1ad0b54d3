// The journals of the runs on disk: "run-ID.journal" (ID counting up from 1) in the user's
// state folder ($XDG_STATE_HOME/quorvel/journal, by default ~/.local/state/quorvel/journal);
// the last kKeptRuns are kept. A run that gave a file a transient name (see
// ChangeKind::kTemporaryName) is marked by an empty "run-ID.pending" beside its journal until
// it saw every such name gone, so the next run finds what to put right without reading every
// journal; a marked journal is kept. A run holds a lock (flock) on its journal while it lasts
// (stopped means its lock can be taken): a live run's journal is never pruned nor put right by
// another. The folder is made with mode 0700; a journal is opened without following a symbolic
// link, and only when it is a file of this user's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/journal.hpp"

namespace quorvel {

class JournalStore {
  public:
    static constexpr std::size_t kKeptRuns = 100;

    // The journal folder of this user; raises RunError when there is no state or home folder.
    static std::string defaultFolder();

    explicit JournalStore(std::string folder) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }

    // Makes the folder (and those above it) when missing and checks that files can be made in
    // it. Raises RunError saying why not.
    void prepare() const;

    // The ids of the runs kept, oldest first.
    std::vector<long long> runIds() const;
    std::string pathOf(long long id) const;

    // A run's journal; nothing when there is no such run. Raises RunError when it cannot be
    // read (not this user's, a symbolic link, refused).
    std::optional<JournalContents> read(long long id) const;
    // What `history` lists of a run: its header, end line and last mark, read from the first
    // and last bytes of its journal where those tell it (the whole journal otherwise).
    std::optional<JournalContents> readSummary(long long id) const;

    // Whether run `id` is still going on (it holds the lock on its journal).
    bool live(long long id) const;

    // Notes in a run's journal what an undo left of it (the mark of the last undo holds).
    void markUndone(long long id, const UndoMark& mark) const;
    void markUndone(long long id, long long byRun) const {
        markUndone(id, UndoMark{byRun, -1, -1});
    }

    // The run an undo reverts when none is named: the newest ordinary run not wholly undone
    // (undoing twice goes two runs back; an undo is reverted by naming it). A journal without
    // its top directory (killed before its first line was on disk) made no change and is
    // passed over; so is, told to `passedOver` with why, a run still going on and a journal that
    // cannot be read or is damaged. The journal found is read whole into `contents` if given.
    std::optional<long long> lastRunToUndo(
        const std::function<void(long long id, const std::string& why)>& passedOver = {},
        JournalContents* contents = nullptr) const;

    // Removes the oldest journals so that `keep` remain; marked ones stay, and so do the
    // journals of runs still going on and run `spared` (the one an undo is marking).
    void prune(std::size_t keep, long long spared = 0) const;

    // The runs marked as having transient names that may still stand, oldest first.
    std::vector<long long> markedRuns() const;
    // Marks run `id` (the mark is on disk when this returns), or takes its mark away.
    void mark(long long id) const;
    void unmark(long long id) const;

  private:
    std::string folder_;
};

// The journal of one run. Its file is made with the first records, so a run that changes
// nothing leaves none; older journals beyond the last JournalStore::kKeptRuns go then. Every
// append is written and flushed to disk (fdatasync) before it returns. Records appended ahead
// are written at once and flushed by a thread of the journal's own, so the disk's wait falls
// while the renames planned before them are made.
class RunJournal : public JournalWriter {
  public:
    RunJournal(const JournalStore& store, JournalHeader header)
        : store_(store), header_(std::move(header)) {}
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    void append(std::span<const ChangeRecord> records) override;
    // Written at once, flushed to disk with the next append or the end.
    void note(std::span<const ChangeRecord> records) override;
    // Written at once; the flush is left to the journal's thread.
    std::uint64_t appendAhead(std::span<const ChangeRecord> records) override;
    void awaitDurable(std::uint64_t ticket) override;

    // Ends the journal with the run's counts, when it has a file; the run's mark goes when it
    // has seen every transient name it wrote down gone.
    void finish(const ChangeCounts& counts);

    // The run's id, 0 while it has no file.
    long long id() const { return id_; }

  private:
    void create(const std::string& firstBytes);
    // Writes `bytes` at the end of what the journal holds; 0 or the errno of the failure.
    int writeAtEnd(const std::string& bytes);
    void writeDurably(const std::string& bytes);
    // The journal's thread: flushes what has been appended ahead, until told to end.
    void flushAhead();
    void endFlushing();

    const JournalStore& store_;
    JournalHeader header_;
    int fd_ = -1;
    long long id_ = 0;
    // The journal's bytes end at end_; the file goes on to reserved_ with zero bytes written
    // ahead, so that a flush of records written there changes no size and no block map and
    // need not wait for the file system's own journal (ext4 commits it on every flush that
    // grows a file). The zeros are cut off when the journal is closed; a run killed before
    // leaves them, and readers pass over lines that hold a zero byte.
    std::uint64_t end_ = 0;
    std::uint64_t reserved_ = 0;
    bool reserving_ = true;  // false once the zeros found no room
    std::string buffer_;
    bool marked_ = false;
    long long transientsOpen_ = 0;  // transient names written down and not noted gone

    // Shared with the journal's thread, under flushMutex_.
    std::mutex flushMutex_;
    std::condition_variable flushChanged_;
    std::uint64_t written_ = 0;  // the last ticket written
    std::uint64_t flushed_ = 0;  // the last ticket on disk
    int flushError_ = 0;         // errno of a flush that failed: no later ticket gets on disk
    bool ending_ = false;
    std::thread flusher_;
};

// What undoRun did.
struct UndoRunResult {
    UndoReport report;
    bool leftoversCleared = true;  // every transient name the run left was put right
    UndoMark mark;                 // what the run was marked with: `reverted` of `changes`
    long long neverMade = 0;       // changes planned and never made (a run stopped)
    // Everything asked was done: every change reverted, no deletion among them, nothing left.
    bool everything() const { return report.allReverted() && leftoversCleared; }
};

// Puts right the transient names run `id` (its journal read as `run`) left, reverts it on
// `disk` under a journal of its own (see undoChanges, also for `lookAhead`), then marks what it
// left of it (see UndoMark); a redo (an undo of an undo) also marks the run that one reverted
// with the changes made again. Raises RunError when the run is still going on, when the journal
// cannot be kept (nothing is changed then), on a failure that holds for the whole undo, or
// when the mark cannot be written.
UndoRunResult undoRun(const JournalStore& store, long long id, const JournalContents& run,
                      FileSystem& disk, const std::function<void(const UndoStep&)>& onStep,
                      const std::function<void(const LeftoverStep&)>& onLeftover = {},
                      FileSystem* lookAhead = nullptr);

// Puts right the transient names that run `id` (its journal read as `run`) left below `top`
// (everywhere when `top` is empty), and takes its mark away once none is left anywhere.
// Returns whether none is left.
bool clearLeftoversOf(const JournalStore& store, long long id, const JournalContents& run,
                      FileSystem& disk, const Text& top, bool dryRun,
                      const std::function<void(const LeftoverStep&)>& onStep);

// The same for every marked run: what runs killed in the middle of a rename left below `top`.
// A journal that cannot be read, and one whose run is still going on, is passed over. Returns
// whether nothing is left there.
bool clearLeftovers(const JournalStore& store, FileSystem& disk, const Text& top,
                    const std::function<void(const LeftoverStep&)>& onStep);

// The present time as the journals write it: "YYYY-MM-DD HH:MM:SS" in UTC.
std::string journalTimeNow();

}  // namespace quorvel
