// The file-system services the engine and the windows rely on. Every failure is raised as a
// RunError (see platform/error.hpp). Paths are full paths as Text; the directory separator is
// kDirSeparator.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "platform/medium.hpp"
#include "platform/path.hpp"
#include "platform/text.hpp"

namespace quorvel {

// The attribute bits of an entry, as FileSystem::attributes reports them.
enum FileAttribute : unsigned { kDirectory = 16 };

enum class ListKind {
    kFiles,                // ordinary files only: no directories, no hidden names (leading ".")
    kFilesAndDirectories,  // ordinary files and directories, still without hidden names
    kDirectories,          // real directories only: never a symbolic link, never a hidden name
};

// What tells one file from another on its file system: device and inode. A rename keeps it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A moment as a file system gives it: seconds since 1970 and nanoseconds (to the file
// system's resolution: 0 where it keeps whole seconds).
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// What else tells a file from another without reading it, and survives where device and
// inode do not: a remount on another device, a network or FUSE file system that makes up
// inode numbers (sshfs gives a renamed file a new one). A rename keeps all of it.
struct FileStamp {
    std::int64_t size = -1;  // -1: not known (nor the rest)
    FileTime modified;
    std::optional<FileTime> born;  // where the file system tells it (statx)
    bool known() const { return size >= 0; }
    bool operator==(const FileStamp&) const = default;
};

// A file's identity and stamp, from one status call.
struct FileStatus {
    FileIdentity identity;
    FileStamp stamp;
};

// The ordinary files and the real directories of one directory, read at once.
struct DirectoryListing {
    std::vector<Text> files;        // as list(dir, ListKind::kFiles) gives them
    std::vector<Text> directories;  // as list(dir, ListKind::kDirectories) gives them
};

// One rename the rename applier is about to make, told to the file system ahead of time.
struct PlannedRename {
    const Text* from;
    const Text* to;
    const FileStatus* status = nullptr;  // the file's, when the caller has just asked for it
};

// A name a file bears only for a moment while it is renamed.
enum class TransientKind {
    kTemporary,   // a free name of the file system's own making, beside the file's real name
    kSecondName,  // the new name, made a second (hard) link before the old name is removed
    // the new name reserved (an empty file made under it) before the file is renamed over it
    kPlaceholder,
};

struct TransientName {
    TransientKind kind;
    Text name;       // the file's real name: it keeps it (second name, placeholder) or gets it back
    Text transient;  // the name it bears for a moment
    FileIdentity identity;
    FileStamp landed = {};  // a placeholder gone: the stamp of the file renamed over it, if it was
};

// Told of every transient name before it is made and once it is gone again, so that a name
// left behind by a run that was killed in between can be put right later.
class TransientNameLog {
  public:
    virtual ~TransientNameLog() = default;
    // Returns once the name is on record; raises RunError when it cannot be, and then the name
    // is not made.
    virtual void beforeTransientName(const TransientName& name) = 0;
    // The name is gone again, or was never made.
    virtual void transientNameGone(const TransientName& name) noexcept = 0;
};

// A place in the Trash of a medium: the file lies at `file` in the Trash's "files" folder, its
// description (where it came from, when it was deleted) in "info", `file`'s name + ".trashinfo".
struct TrashPlace {
    Text file;
    bool operator==(const TrashPlace&) const = default;
};

// What a run says once where renames can only check that the new name is free and then rename
// (see FileSystem::setUnsafeRenameNotice); `directory` is where that happened.
inline Text unsafeRenameWarning(const Text& directory) {
    return U"Renames in " + directory +
           U" cannot be made safe against another program creating the same name at that "
           U"moment: the file system there has neither a rename that refuses to replace nor hard "
           U"links, so each new name is reserved (an empty file made under it) just before the "
           U"file is renamed over it.";
}

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // The names (without directory part) in `dir`, sorted with lessIgnoringCase. "." and ".."
    // may or may not appear. A symbolic link is listed as a file when it does not lead to a
    // directory, and never as a directory. Raises 76 when `dir` is missing or not a directory.
    virtual std::vector<Text> list(const Text& dir, ListKind kind) = 0;

    // The files and the directories of `dir`, each as `list` gives them with kFiles and with
    // kDirectories; raises as `list` does. Here two listings; a file system that can, reads once.
    virtual DirectoryListing listFilesAndDirectories(const Text& dir) {
        DirectoryListing listing;
        listing.files = list(dir, ListKind::kFiles);
        listing.directories = list(dir, ListKind::kDirectories);
        return listing;
    }

    // Whether any entry (file, directory, link) is at `path`.
    virtual bool exists(const Text& path) = 0;

    // Whether `a` and `b` name one and the same file (same entry on disk).
    virtual bool sameFile(const Text& a, const Text& b) = 0;

    // Attribute bits of the entry at `path` (FileAttribute::kDirectory for a directory; a symbolic
    // link is never a directory). Raises 53 when nothing is there.
    virtual unsigned attributes(const Text& path) = 0;

    // Renames or moves a file. Never replaces an existing entry: raises 58 when `to` exists,
    // 53 when `from` does not.
    virtual void rename(const Text& from, const Text& to) = 0;

    // Deletes a file; 53 when it does not exist.
    virtual void remove(const Text& path) = 0;

    // Creates one directory; fails when the name is taken.
    virtual void makeDirectory(const Text& path) = 0;

    // Makes `path` the current directory; 76 when it does not exist.
    virtual void changeDirectory(const Text& path) = 0;

    // Makes sure that the directory `dir` is still there and still the one the calls for its
    // names reach: 76 when it was deleted, moved away or replaced, else the error that stops the
    // check. Changes nothing, the current directory included. Asked before a directory's names
    // and every 100 names, rather than a system call for every name.
    virtual void checkDirectory(const Text& dir) = 0;

    // Whether the file system tells names apart by letter case: for a file system whose
    // directories may lie on several media, the answer for the folder it was given (see
    // medium() for each directory's own).
    virtual bool caseSensitive() const = 0;

    // What the file system `dir` lies on can hold (letter case, refused characters, the length
    // limit and its unit, how safely it renames), learned once per file system. Here, a POSIX
    // one for every directory, telling case as caseSensitive() says.
    virtual MediumTraits medium(const Text& dir) {
        (void)dir;
        MediumTraits traits = posixMedium();
        traits.caseSensitive = caseSensitive();
        return traits;
    }

    // Whether `path` is beyond what the file system can hold (a name part or the whole path too
    // long). Answered from the path alone, so several threads may ask at once (clean ahead).
    virtual bool tooLong(const Text& path) const = 0;

    // The renames about to be made, in the order they will be tried (up to kPlanBatch at a time,
    // one plan ahead of the renames made). A journaling file system writes them down in one go;
    // it raises when it cannot, and then none of them may be made. The others ignore it.
    static constexpr std::size_t kPlanBatch = 1000;
    virtual void planRenames(std::span<const PlannedRename> renames) { (void)renames; }

    // The identity of the entry at `path` (a symbolic link itself); nothing when none is there.
    // A file system that cannot tell files apart reports {0, 0} for every entry.
    virtual std::optional<FileIdentity> identity(const Text& path) {
        if (!exists(path))
            return std::nullopt;
        return FileIdentity{};
    }

    // The identity and the stamp of the entry at `path` from one status call (a symbolic link
    // itself); nothing when none is there; raises any other failure. Here the stamp is unknown.
    virtual std::optional<FileStatus> status(const Text& path) {
        const std::optional<FileIdentity> id = identity(path);
        if (!id)
            return std::nullopt;
        return FileStatus{*id, {}};
    }

    // Removes an empty directory (only undo does): 53 when nothing is there, 75 when it is not
    // empty or not a directory.
    virtual void removeDirectory(const Text& path) {
        (void)path;
        throw makeError(ErrorKind::kInvalidCall);
    }

    // The Trash (a file system without one answers that no file can go there). The Trash folder
    // a file at `path` would go to (made when first needed); nothing when its medium has none
    // that can be made or used safely, or the Trash is not to be used. Changes nothing.
    virtual std::optional<Text> trashFor(const Text& path) {
        (void)path;
        return std::nullopt;
    }
    // Takes a free name in the Trash of the file at `path` and writes its description there,
    // never replacing anything; nothing (and nothing changed) when its medium has no Trash.
    // Raises 53 when no file is at `path`, and the error that kept the description unwritten.
    virtual std::optional<TrashPlace> reserveTrashPlace(const Text& path) {
        (void)path;
        return std::nullopt;
    }
    // Moves the file at `path` to the place reserved for it, never replacing an entry; raises
    // as rename does, and then the place stays reserved (see releaseTrashPlace).
    virtual void moveToTrashPlace(const Text& path, const TrashPlace& place) {
        (void)path;
        (void)place;
        throw makeError(ErrorKind::kInvalidCall);
    }
    // Removes the description of a reserved place that holds no file.
    virtual void releaseTrashPlace(const TrashPlace& place) noexcept { (void)place; }
    // The status of the file in `place`; nothing when it holds none.
    virtual std::optional<FileStatus> trashedStatus(const TrashPlace& place) {
        (void)place;
        return std::nullopt;
    }
    // Moves the file in `place` back to `path` (never replacing: 58 when `path` is taken, 53
    // when the place is empty) and removes its description.
    virtual void bringBackFromTrash(const TrashPlace& place, const Text& path) {
        (void)place;
        (void)path;
        throw makeError(ErrorKind::kInvalidCall);
    }

    // Who is told of the transient names of renames (nullptr: no one).
    virtual void setTransientNameLog(TransientNameLog* log) { (void)log; }

    // Called with the directory of the first rename that could only check that its new name is
    // free (no rename that refuses to replace, no hard links); setting it again calls it again
    // at the next such rename. An empty function: no one is told.
    using UnsafeRenameNotice = std::function<void(const Text& directory)>;
    virtual void setUnsafeRenameNotice(UnsafeRenameNotice notice) { (void)notice; }
};

// Moves the file at `path` to the Trash of its medium: reserves a place, moves the file there
// and returns the place; nothing (and nothing changed) when the medium has no Trash. A move
// that fails releases the place and raises.
std::optional<TrashPlace> moveToTrash(FileSystem& fs, const Text& path);

// The description of a file in the Trash: `place.file` in the "files" folder goes with
// "info/NAME.trashinfo" beside that folder; empty when `place.file` lies in no "files" folder.
Text trashInfoPath(const TrashPlace& place);

// Whether renaming `from` to `to` changes letter case alone, in a directory whose medium ignores
// case: both names reach the one file (some media even stat each spelling with an inode of its
// own) and FileSystem::rename takes the target as free. Where the medium is unknown: false.
inline bool isCaseOnlyChange(FileSystem& fs, const Text& from, const Text& to) {
    if (!differInCaseAlone(from, to))
        return false;
    try {
        return !fs.medium(Text(splitPath(from).directory)).caseSensitive;
    } catch (const RunError&) {
        return false;
    }
}

}  // namespace quorvel
