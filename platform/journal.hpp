// The journal of a run: every change a run makes on disk is written down before it is made, so
// the run can be reverted later, even after a crash.
//
// JournalingFileSystem sits between the engine and the real file system. It writes a record of
// each rename, move into a directory, directory made and file deleted to a JournalWriter, and
// makes the change only once the writer has put the record on disk. The renames the rename
// applier announces with planRenames are written in one batch ahead of them; any other change
// gets a record of its own just before it happens. undoChanges walks the records of a run back.
//
// A journal is a file of lines. Paths are written byte for byte with "\" as "\\", tab as "\t",
// line feed as "\n" and carriage return as "\r", so a name that is not valid UTF-8 comes back
// as it was. A line is only read when it ends in a line feed: a record cut off by a crash
// belongs to a change that was never made.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/forwarding_filesystem.hpp"

namespace quorvel {

// What a change did. The letters are how a journal stores them.
enum class ChangeKind : char {
    kRename = 'R',           // a new name in the same directory
    kMove = 'M',             // into another directory
    kMakeDirectory = 'D',    // a directory made
    kDelete = 'X',           // a file deleted
    kRemoveDirectory = 'd',  // an empty directory removed (an undo does this)
    // The steps within a rename that give a file a name for a moment (see TransientName):
    // written before the name is made, and noted again once it is gone. A journal whose run
    // was killed in between still holds the name, and the next run puts it right.
    kTemporaryName = 'T',   // from: the file's real name, to: the temporary name
    kTemporaryGone = 't',   // that temporary name gone again
    kSecondName = 'L',      // from: the name the file keeps, to: its second name (a hard link)
    kSecondNameGone = 'l',  // that second name gone again (or the old name removed)
};

// Whether a record is a transient name (made, or gone) rather than a change of its own.
bool isTransient(ChangeKind kind);

// One change: its kind, the path before and after (after: empty for a directory made, a
// deletion or a directory removed) and the identity of the file it concerns (unknown, {0, 0},
// for a directory that is yet to be made).
struct ChangeRecord {
    ChangeKind kind = ChangeKind::kRename;
    Text from;
    Text to;
    FileIdentity identity;
};

// How many changes of each kind a run made.
struct ChangeCounts {
    long long renames = 0;
    long long moves = 0;
    long long deletions = 0;
    long long directoriesMade = 0;
    long long directoriesRemoved = 0;
    bool operator==(const ChangeCounts&) const = default;
};

// What a journal says about its run before the changes.
struct JournalHeader {
    std::string started;   // the start time, "YYYY-MM-DD HH:MM:SS" in UTC
    Text top;              // the run's top directory
    long long undoes = 0;  // the run this one reverts, 0 for an ordinary run
    Text label = Text();   // what the run served (a download's name), empty for none
};

// A journal as read back.
struct JournalContents {
    JournalHeader header;
    std::vector<ChangeRecord> records;
    std::optional<ChangeCounts> finished;  // the run's counts, when it ended normally
    long long undoneBy = 0;                // the run that reverted this one (-1: one that
                                           // changed nothing), 0 while not undone
    bool undone() const { return undoneBy != 0; }
};

// Where the records of a run go.
class JournalWriter {
  public:
    virtual ~JournalWriter() = default;
    // Appends the records and returns only once they are on disk; raises RunError otherwise.
    virtual void append(std::span<const ChangeRecord> records) = 0;
    // Appends records that need not reach the disk before the next change (each says that an
    // earlier step is over, and losing it costs only a check that finds nothing to do).
    virtual void note(std::span<const ChangeRecord> records) { append(records); }
    // Appends records of changes planned ahead and returns at once with a ticket, while they
    // go on their way to the disk: none of those changes may be made before awaitDurable of
    // the ticket has returned. Raises RunError when they cannot be written. By default the
    // records are on disk when this returns.
    virtual std::uint64_t appendAhead(std::span<const ChangeRecord> records) {
        append(records);
        return 0;
    }
    // Returns once the records of `ticket` (and of every earlier one) are on disk; raises
    // RunError when they could not be put there.
    virtual void awaitDurable(std::uint64_t ticket) { (void)ticket; }
};

// The journal's text form.
std::string formatHeader(const JournalHeader& header);
void appendRecord(std::string& out, const ChangeRecord& record);
std::string formatFinished(const ChangeCounts& counts);
std::string formatUndone(long long byRun);
JournalContents parseJournal(std::string_view bytes);

// The counts of a run: its end line when it ended normally, otherwise its records counted
// (which may include changes planned but never made).
ChangeCounts countsOf(const JournalContents& contents);

// Also told by the file system below of the transient names of its renames, which it writes
// down like any change (see ChangeKind::kTemporaryName).
class JournalingFileSystem : public ForwardingFileSystem, private TransientNameLog {
  public:
    JournalingFileSystem(FileSystem& base, JournalWriter& journal)
        : ForwardingFileSystem(base), journal_(journal) {
        base.setTransientNameLog(this);
        base.keepListedIdentities();
    }
    ~JournalingFileSystem() override { base().setTransientNameLog(nullptr); }
    JournalingFileSystem(const JournalingFileSystem&) = delete;
    JournalingFileSystem& operator=(const JournalingFileSystem&) = delete;

    // The file system below tells the journal of its transient names; nobody else is told.
    void setTransientNameLog(TransientNameLog* log) override { (void)log; }

    // Writes the renames (of files that are there) in one batch; they are then made without a
    // record of their own. The batch goes to the disk while the renames planned before it
    // are made; its first rename waits until it is there.
    void planRenames(std::span<const PlannedRename> renames) override;
    // A batch of planned renames goes to the file system below whole, once its plans are on
    // disk, so it may make them on a thread of its own; a batch holding a rename no plan holds
    // is made here (the planned part in one batch, the rest one rename() at a time).
    void startRenames(std::span<const PlannedRename> renames) override;
    RenamesMade finishRenames() override;
    // Each of these writes its record first (unless planned) and makes the change after.
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    void makeDirectory(const Text& path) override;
    void removeDirectory(const Text& path) override;

    // The changes made so far.
    const ChangeCounts& counts() const { return counts_; }

  private:
    void beforeTransientName(const TransientName& name) override;
    void transientNameGone(const TransientName& name) noexcept override;
    // Appends, or raises the failure of an earlier append: once a write has failed, the
    // journal's end may be cut off, so no further change is made.
    void write(std::span<const ChangeRecord> records);
    // The ticket of the plan that holds from -> to, a rename planned and not made yet, which
    // then counts as made; nothing when no plan holds it.
    std::optional<std::uint64_t> takePlanned(const Text& from, const Text& to);
    // Returns once the plan of `ticket` is on disk; raises (and stops every later change)
    // when it cannot be put there.
    void awaitPlan(std::uint64_t ticket);

    JournalWriter& journal_;
    std::optional<RunError> failure_;
    ChangeCounts counts_;
    // The records of the plans not made yet, in the order planned, each with the ticket of
    // its plan; the renames before nextPlanned_ are made or passed over. The plans made
    // before the one the renames are in are cut off when a new plan comes.
    std::vector<ChangeRecord> batch_;
    std::vector<std::uint64_t> tickets_;
    std::size_t nextPlanned_ = 0;
    std::uint64_t durable_ = 0;  // every ticket up to this one is on disk
    // The batches under way, oldest first: their renames, whether they went to the file system
    // below or were made here (with what became of them), the place of the first one's record
    // in batch_ (kept there, with the ones after it, until the batch is finished) and each
    // one's record's distance from it.
    struct UnderWay {
        std::span<const PlannedRename> renames;
        bool below = false;
        RenamesMade madeHere;
        std::size_t from = 0;
        std::vector<std::size_t> records;
    };
    std::deque<UnderWay> underWay_;
};

// The outcome of undoing one change.
enum class UndoOutcome {
    kMovedBack,         // the file is under its old name again
    kNameTaken,         // its old name holds another entry now: left where it is
    kNotThere,          // its new name no longer holds the same file: left alone
    kFailed,            // the file system refused (the reason says why)
    kDeleted,           // a deletion, which cannot be undone
    kDirectoryRemoved,  // a directory the run made, empty again, removed
    kDirectoryKept,     // a directory the run made, not empty: kept
    kDirectoryMade,     // a directory an undo removed, made again
};

struct UndoStep {
    UndoOutcome outcome;
    const ChangeRecord* record;
    Text reason;  // kFailed: the file system's error
    bool reverted() const {
        return outcome == UndoOutcome::kMovedBack || outcome == UndoOutcome::kDirectoryRemoved ||
               outcome == UndoOutcome::kDirectoryMade;
    }
};

// Reverts the records, last first, never replacing an entry. A file goes back when its new
// name still holds the same file and its old name is free. A record whose change never
// happened (the file still under its old name, or a deletion whose file is still there) is
// passed over without a word; every other step is told to `onStep`. With `dryRun` nothing
// changes, and the steps are those a real undo would take. Returns whether everything was
// reverted. Raises RunError when the file system refuses to take down the moves planned (a
// journal that cannot be written): nothing more is then changed.
bool undoChanges(FileSystem& fs, const std::vector<ChangeRecord>& records, bool dryRun,
                 const std::function<void(const UndoStep&)>& onStep);

// The transient names a run wrote down and never noted gone: those of a run killed in the
// middle of a rename, or one that could not give a file its name back.
std::vector<const ChangeRecord*> transientNamesLeft(const std::vector<ChangeRecord>& records);

// What putting right one transient name left behind did.
enum class LeftoverOutcome {
    kPutBack,      // the file under a temporary name is under its real name again
    kNameRemoved,  // a name the run added beside the file's real name is removed
    kNameTaken,    // the real name holds another entry now: the file stays where it is
    kFailed,       // the file system refused (the reason says why)
};

struct LeftoverStep {
    LeftoverOutcome outcome;
    const ChangeRecord* record;  // kTemporaryName or kSecondName
    Text reason;                 // kFailed: the file system's error
};

// Puts right the transient names in `records` that were never noted gone, last first, where
// both their names lie below `top` (everywhere when `top` is empty). A temporary name that
// still holds the file goes back to the real name when that is free, or is removed when the
// real name holds the same file; a second name is removed while the kept name still holds the
// same file; a temporary name that is its own real name (a probe of the medium) is removed.
// Nothing is ever replaced, and a name that no longer holds the file is left alone
// without a word. With `dryRun` nothing changes. Returns whether nothing is left to put right.
bool clearTransientNames(FileSystem& fs, const std::vector<ChangeRecord>& records, const Text& top,
                         bool dryRun, const std::function<void(const LeftoverStep&)>& onStep);

}  // namespace quorvel
