// The journal of a run: every change a run makes on disk is written down before it is made, so
// the run can be reverted later, even after a crash. JournalingFileSystem, between the engine
// and the disk, writes each change's record to a JournalWriter and makes the change once the
// record is on disk (planned renames in one batch ahead of them); undoChanges walks them back.
//
// A journal is a file of lines. Paths are written byte for byte with "\" as "\\", tab as "\t",
// line feed as "\n" and carriage return as "\r". A line is read only when it ends in a line feed
// (one cut off by a crash belongs to a change never made), and only when the tab and CRC-32C
// (eight hex digits) that end it match its bytes: reading stops at the first that does not, and
// says where. Journals of the first form ("quorvel-journal 1": no check sums, records without
// size and times) are read as they were written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
    kTrash = 'B',            // a file moved to the Trash (to: where it lies there)
    kRemoveDirectory = 'd',  // an empty directory removed (an undo does this)
    // The steps within a rename that give a file a name for a moment (see TransientName):
    // written before the name is made, and noted again once it is gone. A journal whose run
    // was killed in between still holds the name, and the next run puts it right.
    kTemporaryName = 'T',    // from: the file's real name, to: the temporary name
    kTemporaryGone = 't',    // that temporary name gone again
    kSecondName = 'L',       // from: the name the file keeps, to: its second name (a hard link)
    kSecondNameGone = 'l',   // that second name gone again (or the old name removed)
    kPlaceholder = 'P',      // from: the file's name, to: its new name, reserved by an empty file
    kPlaceholderGone = 'p',  // that reservation over (the file renamed over it, or it removed)
};

// One change: its kind, the path before and after (after: empty for a directory made, a
// deletion or a directory removed) and the identity of the file it concerns (unknown, {0, 0},
// for a directory that is yet to be made) with its stamp (not known in journals of the first
// form, nor for a transient name).
struct ChangeRecord {
    ChangeRecord() = default;
    ChangeRecord(ChangeKind kind_, Text from_, Text to_, FileIdentity identity_,
                 FileStamp stamp_ = {})
        : kind(kind_),
          from(std::move(from_)),
          to(std::move(to_)),
          identity(identity_),
          stamp(std::move(stamp_)) {}
    ChangeKind kind = ChangeKind::kRename;
    Text from;
    Text to;
    FileIdentity identity;
    FileStamp stamp;
};

// Whether a record gives a file a transient name (T, L, P), or notes one gone again (t, l, p:
// the same letters in lower case).
bool opensTransientName(const ChangeRecord& record);
bool closesTransientName(const ChangeRecord& record);

// Whether the entry found now is the file a record was made of: without a stamp, by device and
// inode. With one, birth times known on both sides and different tell another file, and alike
// with device and inode the same file; otherwise size and modification time tell it (to the
// coarser resolution of the two: whole seconds where one has no nanoseconds), which neither a
// remount nor a file system that makes up inode numbers changes.
bool isRecordedFile(const ChangeRecord& record, const FileStatus& now);

// How many changes of each kind a run made.
struct ChangeCounts {
    long long renames = 0;
    long long moves = 0;
    long long deletions = 0;
    long long directoriesMade = 0;
    long long directoriesRemoved = 0;
    long long trashed = 0;  // files moved to the Trash
    bool operator==(const ChangeCounts&) const = default;
};

// What a journal says about its run before the changes.
struct JournalHeader {
    std::string started;   // the start time, "YYYY-MM-DD HH:MM:SS" in UTC
    Text top;              // the run's top directory
    long long undoes = 0;  // the run this one reverts, 0 for an ordinary run
    Text label = Text();   // what the run served (a download's name), empty for none
};

// What an undo (or the redo of one) left of a run: `reverted` of its `changes` are undone. The
// first form's mark told only that the run was undone: both -1 then.
struct UndoMark {
    long long by = 0;  // the undo's run (-1: an undo that changed nothing)
    long long reverted = -1;
    long long changes = -1;
};

enum class UndoState { kNotUndone, kPartlyUndone, kUndone };

// Where reading a journal stopped short of its end.
struct JournalDamage {
    long long line = 0;  // 1-based
    std::string what;
};

// A journal as read back.
struct JournalContents {
    int version = 2;
    JournalHeader header;
    std::vector<ChangeRecord> records;
    std::optional<ChangeCounts> finished;  // the run's counts, when it ended normally
    std::optional<UndoMark> mark;          // the last undo's mark, when one was written
    std::optional<JournalDamage> damage;   // reading stopped there: what follows is not read
    long long undoneBy = 0;                // mark->by, 0 while not marked
    UndoState undoState() const;
    bool undone() const { return undoState() == UndoState::kUndone; }
};

// Where the records of a run go.
class JournalWriter {
  public:
    virtual ~JournalWriter() = default;
    // Appends the records and returns only once they are on disk; raises RunError otherwise.
    virtual void append(std::span<const ChangeRecord> records) = 0;
    // Appends records that need not reach the disk before the next change (each tells an
    // earlier step over: losing one costs only a check that finds nothing to do).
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

// The journal's text form (formatUndone writes the form of `version`: a mark added to a journal
// of the first form is in that form too).
constexpr int kJournalVersion = 2;
std::string formatHeader(const JournalHeader& header);
void appendRecord(std::string& out, const ChangeRecord& record);
std::string formatFinished(const ChangeCounts& counts);
std::string formatUndone(const UndoMark& mark, int version = kJournalVersion);
std::string formatUndone(long long byRun);  // a whole undo, in the first form's words
JournalContents parseJournal(std::string_view bytes);
// A journal's form, from its first line; 0 when that is no journal's first line.
int journalVersionOf(std::string_view firstLine);
// The header a journal's first bytes (`head`) tell, and the end line and last mark its last
// (`tail`, starting anywhere) tell; nothing where they do not tell it all (read it whole then).
std::optional<JournalContents> parseJournalEnds(std::string_view head, std::string_view tail);

// The counts of a run: its end line when it ended normally, otherwise its records counted
// (which may include changes planned but never made; a rename tried again counts once).
ChangeCounts countsOf(const JournalContents& contents);

// Which records are renames or moves tried again later (the same file from the same name, its
// target taken meanwhile): the change is the later record's.
std::vector<bool> triedAgain(const std::vector<ChangeRecord>& records);

// A mark counts the changes a user sees: renames, moves and files moved to the Trash. Marks of
// earlier versions counted records (tries again and transient names among them): against the
// counts of a finished run, such a mark is told in changes, keeping its state.
UndoMark fittedMark(UndoMark mark, const std::optional<ChangeCounts>& finished);

// Also told by the file system below of its renames' transient names, written down like any
// change (see ChangeKind::kTemporaryName). `statusAhead`, when given, is a second file system
// over the same disk that only answers status(): the files of a plan told while renames planned
// before it are still to be made are asked through it on a thread of its own meanwhile (never
// from two threads at once).
class JournalingFileSystem : public ForwardingFileSystem, private TransientNameLog {
  public:
    JournalingFileSystem(FileSystem& base, JournalWriter& journal,
                         FileSystem* statusAhead = nullptr);
    ~JournalingFileSystem() override;
    JournalingFileSystem(const JournalingFileSystem&) = delete;
    JournalingFileSystem& operator=(const JournalingFileSystem&) = delete;

    // The file system below tells the journal of its transient names; nobody else is told.
    void setTransientNameLog(TransientNameLog* log) override { (void)log; }

    // Writes the renames (of files that are there) in one batch; they are then made without a
    // record of their own. The batch goes to the disk while the renames planned before it
    // are made; its first rename waits until it is there.
    void planRenames(std::span<const PlannedRename> renames) override;
    // Each of these writes its record first (unless planned) and makes the change after.
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    void makeDirectory(const Text& path) override;
    void removeDirectory(const Text& path) override;
    // A file moved to the Trash, written down with where it goes there; one brought back, as a
    // move from there.
    void moveToTrashPlace(const Text& path, const TrashPlace& place) override;
    void bringBackFromTrash(const TrashPlace& place, const Text& path) override;

    // The changes made so far.
    const ChangeCounts& counts() const { return counts_; }

  private:
    void beforeTransientName(const TransientName& name) override;
    void transientNameGone(const TransientName& name) noexcept override;
    // Appends, or raises the failure of an earlier append: once a write has failed, the
    // journal's end may be cut off, so no further change is made.
    void write(std::span<const ChangeRecord> records);
    // Writes the record of one change of the entry found as `st` (none: raises kFileNotFound).
    void writeChange(ChangeKind kind, const Text& from, const Text& to,
                     const std::optional<FileStatus>& st);
    // The ticket of the plan that holds from -> to, a rename planned and not made yet, which
    // then counts as made; nothing when no plan holds it.
    std::optional<std::uint64_t> takePlanned(const Text& from, const Text& to);
    // Returns once the plan of `ticket` is on disk; raises (and stops every later change)
    // when it cannot be put there.
    void awaitPlan(std::uint64_t ticket);
    // Writes the plan last told once its files are asked (`unlessBusy`: only if they are
    // already): ahead of the disk while renames planned before it are still to be made,
    // otherwise at once. Raises as planRenames; a plan not written is not kept.
    void writeAskedAhead(bool unlessBusy = false);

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
    FileSystem* statusAhead_;
    struct AskedAhead;  // a plan told, its files being asked on a thread of their own
    std::unique_ptr<AskedAhead> askedAhead_;
};

// The outcome of undoing one change.
enum class UndoOutcome {
    kMovedBack,         // the file is under its old name again
    kNameTaken,         // its old name holds another entry now: left where it is
    kNotThere,          // neither name holds the file any more (deleted or moved away)
    kReplaced,          // its new name holds another file now (replaced since the run)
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

// What an undo found and did, counted in the run's changes (renames, moves, files moved to the
// Trash: the records of tries again and of transient names left out) and directories.
struct UndoReport {
    long long reverted = 0;   // reverted now
    long long inPlace = 0;    // found as they were before the run: reverted by an earlier undo,
                              // or planned and never made
    long long stayed = 0;     // in effect still, each told (name taken, another file, refused)
    long long deletions = 0;  // deletions, which cannot be undone (each told)
    long long directoriesKept = 0;  // directories the run made, not empty now (each told)
    // Every change that could be reverted is.
    bool complete() const { return stayed == 0; }
    // Everything is as before the run: nothing stayed, and no deletion was among the changes.
    bool allReverted() const { return stayed == 0 && deletions == 0 && directoriesKept == 0; }
};

// Reverts the records, last first, never replacing an entry, and goes on past every change it
// cannot revert. A file goes back when its new name still holds the recorded file
// (isRecordedFile) and its old name is free. A change that never happened (the file still under
// its old name, a deletion whose file is there) counts as in place without a word; every other
// step is told to `onStep`, once. With `dryRun` nothing changes and the steps are those a real
// undo would take. Raises RunError on a failure that holds for the whole run (holdsForWholeRun):
// nothing more is changed then. `lookAhead`, when given, is a second file system over the same
// disk that only answers status(): the next batch's names are asked through it on a thread of
// its own while this batch's files move back (never from two threads at once, nor after this
// returns).
UndoReport undoChanges(FileSystem& fs, const std::vector<ChangeRecord>& records, bool dryRun,
                       const std::function<void(const UndoStep&)>& onStep,
                       FileSystem* lookAhead = nullptr);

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

// Puts right the transient names in `records` never noted gone, last first, where both their
// names lie below `top` (everywhere when `top` is empty): a temporary name still holding the
// file goes back to the real name when that is free, or goes when the real name holds the same
// file; a second name goes while the kept name holds the same file; a probe of the medium (its
// own real name) goes. Nothing is replaced; a name that no longer holds the file is left alone
// without a word. With `dryRun` nothing changes. Returns whether nothing is left to put right.
bool clearTransientNames(FileSystem& fs, const std::vector<ChangeRecord>& records, const Text& top,
                         bool dryRun, const std::function<void(const LeftoverStep&)>& onStep);

}  // namespace quorvel
