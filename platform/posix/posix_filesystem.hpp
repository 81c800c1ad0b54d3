// The file system of a POSIX machine. Names are decoded from bytes losslessly (see text.hpp);
// renames never replace an existing entry; listings are sorted ignoring letter case.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/posix/medium_probe.hpp"
#include "platform/posix/no_replace_rename.hpp"

namespace quorvel {

// Confinement: after confineTo(top) every path must lie below `top` (else 70, and for a ".."
// step), and each call reaches its entry through one directory descriptor per level, each
// opened relative to the one above without following a link (O_NOFOLLOW | O_DIRECTORY), then
// names the entry relative to it (the `*at` calls). A directory swapped for a symbolic link is
// refused (76) and nothing outside `top` is reached. The last path's levels stay open, so the
// calls for one directory's names open nothing. Without confineTo, paths are used as given.
class PosixFileSystem : public FileSystem {
  public:
    PosixFileSystem();
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    // Confines every later call to the tree below `top` (a link in `top` itself is followed
    // once, as the caller's choice). Raises the error of opening it (76: missing, not a folder).
    void confineTo(const Text& top);

    // A listing of at least this many files decodes their names on several threads at once
    // (up to four, as many as the program may run on).
    static constexpr std::size_t kNamesForListingThreads = 8192;

    // Files: regular files and links to a regular file or to nothing. FilesAndDirectories adds
    // real directories; Directories lists those alone, by the type the directory gives. Never
    // listed: hidden names, "." and "..", FIFOs, sockets, devices and links to anything else.
    std::vector<Text> list(const Text& dir, ListKind kind) override;
    // One pass of getdents64: each entry goes to the files, to the directories or to neither.
    DirectoryListing listFilesAndDirectories(const Text& dir) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    // Raises 75 when the name is taken (by anything), 76 when the parent directory is missing.
    void makeDirectory(const Text& path) override;
    void changeDirectory(const Text& path) override;
    // Confined: asks whether the top is still at its path and the directory's level still the
    // entry its parent holds under that name (and, after a listing of it, the directory read):
    // two status calls. A level that is not is let go, so no later call reaches it. The levels
    // between are not asked: each was opened through the one above, so the calls act in the
    // directories as reached, never in one put in their place. Unconfined: a status call.
    void checkDirectory(const Text& dir) override;
    // The answer of the first directory whose medium was learned (a run's folder); true before.
    bool caseSensitive() const override { return media_.firstCaseSensitive(); }
    // Learned once per device (medium_probe.hpp), the probe's names told to the transient-name
    // log; a directory that cannot be reached raises as directoryOf.
    MediumTraits medium(const Text& dir) override;
    // Against its medium's limit in its unit once learned; the POSIX limits in bytes before.
    bool tooLong(const Text& path) const override;
    std::optional<FileIdentity> identity(const Text& path) override;
    // One statx call: size, modification time and, where the file system keeps it, birth time.
    std::optional<FileStatus> status(const Text& path) override;
    // rmdir(2): a directory that is not empty stays, with error 75.
    void removeDirectory(const Text& path) override;
    // A rename onto the same file (a second hard link, or another spelling where case is
    // ignored) goes through a temporary name; where renameat2 cannot refuse to replace, the new
    // name is made a hard link first. The log is told of both names before they are made.
    void setTransientNameLog(TransientNameLog* log) override { transientLog_ = log; }

    // The desktop's Trash (trash.hpp), reached outside the confinement only at its own folders,
    // never through a link. `setTrashUse(false)`: every medium answers that it has none.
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

    // The descriptor of the directory that holds `path` (valid until the next call on this
    // object) and the entry's name in it; AT_FDCWD and the whole path when unconfined. Raises 70
    // outside the confinement, 76 when a directory on the way is missing, not one, or a link.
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
    // Reads `dir` once, through its own descriptor, for what `what` asks; the rest stays empty.
    DirectoryListing readDirectory(const Text& dir, Gathering what);

    // parentOf, but nothing where it raises 76 (the entry cannot be there); other errors pass.
    std::optional<int> parentOfEntry(const Text& path, std::string& leaf);

    // One directory level below the top: its name, descriptor, identity and size. The descriptor
    // is opened for reading where allowed (`listable`; `read` once listed), O_PATH otherwise.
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
    // The descriptor of the directory `rel` (below the top), opening the levels not held yet;
    // `depth`, when given, receives its number of levels.
    int descend(std::string_view rel, std::size_t* depth = nullptr);
    // Whether the name of `path` (in the directory open as `dirFd`) is over its medium's limit.
    bool overLimit(const Text& path, int dirFd);
    // One rename that never replaces, from `fromPath` (its leaf in `fromDir`) to `toPath`,
    // telling the log of a second name and the notice of a rename made after a check only.
    int renameOnce(int fromDir, const char* fromLeaf, const Text& fromPath, int toDir,
                   const char* toLeaf, const Text& toPath);
    // Moves the source through a temporary name onto the target it is the same file as.
    void renameThroughTemporary(int srcDir, const std::string& srcLeaf, const Text& from,
                                int dstDir, const std::string& dstLeaf, const Text& to,
                                const FileIdentity& identity);
    // Lets go of the levels from `depth` down. `setAside`: kept by their path below the top, so
    // a call that reaches them again (the walk back from a directory read ahead) finds them
    // open; otherwise (a level found replaced) closed, with what was set aside below them.
    void dropLevelsFrom(std::size_t depth, bool setAside = false);
    // The directory holding `path` (a held level, or, unconfined, one opened and closed with
    // `dir`) and the entry's name in `leaf`; false when a directory on the way is missing.
    struct EntryDir {
        int fd = -1;
        int owned = -1;
        ~EntryDir();
    };
    bool entryDirectory(const Text& path, std::string& leaf, EntryDir& dir);

    int topFd_ = -1;
    std::string top_;  // bytes, ending in "/"
    FileIdentity topIdentity_;
    // The directories the last listings read (path bytes, no trailing "/") with their identity
    // then, newest last: a check of one requires the very directory listed.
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
    bool useTrash_ = true;
    // The path bytes a call hands to the system (a second for a call that names two) and their
    // leaves, kept so that the calls for every name allocate nothing; one object, one thread.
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
    // The devices whose file systems refused a hard link: renames there go straight to a check.
    std::vector<std::uint64_t> linklessDevices_;
};

// The identity and stamp of the entry `leaf` of the directory `dir` (links not followed, with
// statx); nothing when no entry is there. Raises RunError on any other failure.
std::optional<FileStatus> statusAt(int dir, const char* leaf);

}  // namespace quorvel
