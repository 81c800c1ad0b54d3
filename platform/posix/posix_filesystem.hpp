// The file system of a POSIX machine. Names are decoded from bytes losslessly (see text.hpp);
// renames never replace an existing entry; listings are sorted ignoring letter case.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/posix/medium_probe.hpp"
#include "platform/posix/no_replace_rename.hpp"

namespace quorvel {

// Confinement: once confineTo(top) has been called, every path must lie below `top`, and each
// call reaches its entry through directory descriptors, one per level below `top`, each opened
// relative to the one above it without following a symbolic link (`openat` with O_NOFOLLOW |
// O_DIRECTORY). The entry itself is then named relative to its directory's descriptor (the
// `*at` calls). A directory swapped for a symbolic link after it was listed is therefore
// refused (76, path not found) and nothing outside `top` is reached; a path outside `top`, or
// one with a ".." step, is refused with 70. The descriptors of the last path's directories are
// kept open, so the calls for the names of one directory open nothing. Without confineTo, paths
// are used as given.
class PosixFileSystem : public FileSystem {
  public:
    PosixFileSystem();
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    // Confines every later call to the tree below the directory `top` (opened here; a symbolic
    // link in `top` itself is followed once, as the place the caller chose). Raises the error
    // of opening it (76 when it is missing or not a directory).
    void confineTo(const Text& top);

    // A listing of at least this many files decodes their names on several threads at once
    // (up to four, as many as the program may run on).
    static constexpr std::size_t kNamesForListingThreads = 8192;

    // Files: regular files and symbolic links that lead to a regular file or nowhere (dangling).
    // FilesAndDirectories adds real directories. Never listed: hidden names (leading "."),
    // "." and "..", FIFOs, sockets, devices, and symbolic links to anything else (a link to a
    // directory is neither a file to rename nor a directory to descend into). Directories
    // lists the real directories alone, reading each entry's type from the directory itself.
    std::vector<Text> list(const Text& dir, ListKind kind) override;
    // One pass of readdir: each entry is looked at once and goes to the files (as Files lists
    // them) or to the directories (as Directories lists them), or to neither.
    DirectoryListing listFilesAndDirectories(const Text& dir) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    // Raises 75 when the name is taken (by anything), 76 when the parent directory is missing.
    void makeDirectory(const Text& path) override;
    void changeDirectory(const Text& path) override;
    // Confined: the directory's descriptor is the one the later calls use; the check asks
    // whether the top is still at its path and the directory's own level still the entry its
    // parent holds under its name, and, for the directory of the last listing, whether it is
    // still the directory that listing read (two status calls in all). A level that is not is
    // let go, so no later call reaches it. The levels between are not asked again: each was
    // opened through the one above it, so a level above that has been moved or replaced since
    // still holds the directories below it as they were reached, and the calls act in those,
    // never in one put in their place. Unconfined: a status call of the path.
    void checkDirectory(const Text& dir) override;
    // The answer of the first directory whose medium was learned (the folder of a run), and
    // true until one is.
    bool caseSensitive() const override { return media_.firstCaseSensitive(); }
    // Learned once per device (see platform/posix/medium_probe.hpp), the probe's names told
    // to the transient-name log; a directory that cannot be reached raises as directoryOf.
    MediumTraits medium(const Text& dir) override;
    // The name counted in its directory's unit against its limit once that medium is learned;
    // the POSIX limits in bytes before.
    bool tooLong(const Text& path) const override;
    std::optional<FileIdentity> identity(const Text& path) override;
    // One statx call: size, modification time and, where the file system keeps it, birth time.
    std::optional<FileStatus> status(const Text& path) override;
    // rmdir(2): a directory that is not empty stays, with error 75.
    void removeDirectory(const Text& path) override;
    // A rename that finds its target taken by the same file (a second hard link, or the source
    // itself under another spelling where letter case is ignored) moves the file through a
    // temporary name; where renameat2 cannot refuse to replace, a rename makes the new name a
    // hard link first. The log is told of both names before they are made.
    void setTransientNameLog(TransientNameLog* log) override { transientLog_ = log; }

    // The Trash of the desktop (see platform/posix/trash.hpp), reached outside the confinement
    // only at its own folders, never through a link. `setTrashUse(false)`: no file goes there
    // (every medium answers that it has none).
    void setTrashUse(bool use) { useTrash_ = use; }
    std::optional<Text> trashFor(const Text& path) override;
    std::optional<TrashPlace> reserveTrashPlace(const Text& path) override;
    void moveToTrashPlace(const Text& path, const TrashPlace& place) override;
    void releaseTrashPlace(const TrashPlace& place) noexcept override;
    std::optional<FileStatus> trashedStatus(const TrashPlace& place) override;
    void bringBackFromTrash(const TrashPlace& place, const Text& path) override;
    void setUnsafeRenameNotice(UnsafeRenameNotice notice) override {
        unsafeNotice_ = std::move(notice);
        unsafeTold_ = false;
    }

    // The descriptor of the directory that holds `path` and the entry's name within it
    // (AT_FDCWD and the whole path when unconfined). The descriptor stays valid until the next
    // call on this object. Raises 70 outside the confinement, 76 when a directory on the way is
    // missing, not a directory or a symbolic link.
    int parentOf(const std::string& path, std::string& leaf);
    // A descriptor (O_PATH) of the directory `path` itself, valid until the next call on this
    // object; raises as parentOf does.
    int directoryOf(const std::string& path);

  private:
    // What one reading of a directory gathers.
    struct Gathering {
        bool files = false;                  // the files, kept as a listing of files keeps them
        bool directoriesAmongFiles = false;  // the real directories too, among the files
        bool directories = false;            // the real directories, on their own
    };
    // Reads the directory `dir` once (through its own descriptor, reached as every call
    // reaches its entry) for what `what` asks: the files into the listing's files, the
    // directories on their own into its directories; the rest stays empty.
    DirectoryListing readDirectory(const Text& dir, Gathering what);

    // parentOf for an entry `path` names: nothing when a directory on the way is missing, not a
    // directory or a link (the entry cannot be there), the descriptor otherwise; other errors
    // pass on. `leaf` receives the entry's name.
    std::optional<int> parentOfEntry(const Text& path, std::string& leaf);

    // One directory level below the top: its name, its descriptor and the identity and size
    // of the directory it holds. The descriptor is opened for reading where that is allowed
    // (`listable`: the listing reads through it; `read` once it has), O_PATH otherwise.
    struct Level {
        std::string name;
        int fd;
        FileIdentity identity;
        std::size_t size = 0;
        bool listable = false;
        bool read = false;
    };
    // The part of `path` below the top, its trailing "/" cut off; nothing for the top itself.
    // Raises 70 for a path outside the tree.
    std::optional<std::string_view> belowTop(std::string_view path) const;
    // The descriptor of the directory reached by the components of `rel` (relative to top,
    // "/" between them), opening the levels not held yet.
    // `depth`, when given, receives the number of levels the path has.
    int descend(std::string_view rel, std::size_t* depth = nullptr);
    // One rename that never replaces, from `fromPath` (its leaf in `fromDir`) to `toPath`,
    // telling the log of a second name and the notice of a rename made after a check only.
    // Whether the name of `path` (in the directory open as `dirFd`) is over its medium's limit.
    bool overLimit(const Text& path, int dirFd);
    int renameOnce(int fromDir, const char* fromLeaf, const Text& fromPath, int toDir,
                   const char* toLeaf, const Text& toPath);
    // Moves the source through a temporary name onto the target it is the same file as.
    void renameThroughTemporary(int srcDir, const std::string& srcLeaf, const Text& from,
                                int dstDir, const std::string& dstLeaf, const Text& to,
                                const FileIdentity& identity);
    // Lets go of the levels from `depth` down. `setAside`: they are only left for another path's
    // and kept, by their path below the top, so that a call that reaches them again (a walk
    // back from a directory it read ahead) finds the descriptors opened before; otherwise
    // (a level found replaced) they are closed, and so is what was set aside below them.
    void dropLevelsFrom(std::size_t depth, bool setAside = false);
    // The directory that holds the entry `path` as a descriptor (one of the held levels, or one
    // opened for the call when unconfined, closed with the returned owner) and the entry's name
    // in `leaf`; nothing when a directory on the way is missing.
    struct EntryDir {
        int fd = -1;
        int owned = -1;
        ~EntryDir();
    };
    bool entryDirectory(const Text& path, std::string& leaf, EntryDir& dir);

    int topFd_ = -1;
    std::string top_;  // bytes, ending in "/"
    FileIdentity topIdentity_;
    // The directories the last listings read (their path bytes, without a trailing "/"), each
    // with its identity then, the newest last: a check of one requires the very directory
    // listed. A walk reads a few dozen directories ahead of its renames; older ones are let go.
    static constexpr std::size_t kListedDirectoriesKept = 256;
    std::deque<std::pair<std::string, FileIdentity>> listedDirs_;
    std::vector<Level> levels_;
    // The levels set aside, newest last, each with its path below the top (components and "/").
    static constexpr std::size_t kLevelsSetAside = 128;
    std::deque<std::pair<std::string, Level>> setAside_;
    // What one getdents64 call of a listing reads into.
    static constexpr std::size_t kDirentBytes = 32768;
    std::vector<char> dirents_;
    // Unconfined: the directory directoryOf opened last, by its path.
    int looseFd_ = -1;
    std::string loosePath_;
    // The bytes of the paths a call hands to the system: the one path of most calls, and the
    bool useTrash_ = true;
    // second one of a call that names two, and the names of their entries within their
    // directories. Kept by the file system so that the calls made for every name do not
    // allocate them anew; one object serves one thread.
    std::string path_;
    std::string secondPath_;
    std::string leaf_;
    std::string secondLeaf_;
    TransientNameLog* transientLog_ = nullptr;
    MediumCache media_;
    UnsafeRenameNotice unsafeNotice_;
    bool unsafeTold_ = false;
    // The last rename by link left the file both names (its old one could not be removed).
    bool bothNamesKept_ = false;
    // The devices whose file systems refused a hard link: renames there go straight to a
    // check, without a second name on record first.
    std::vector<std::uint64_t> linklessDevices_;
};

// The identity and stamp of the entry `leaf` of the directory `dir` (links not followed, with
// statx); nothing when no entry is there. Raises RunError on any other failure.
std::optional<FileStatus> statusAt(int dir, const char* leaf);

}  // namespace quorvel
