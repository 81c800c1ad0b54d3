// The lock a run that changes the disk holds on the tree it works in, so that no two runs on
// this machine act in one tree at once: a folder, a folder inside it and a folder above it
// count as the same tree; two folders side by side do not.
//
// A run takes a flock on the folders themselves: shared on every folder from the root down to
// its own, exclusive on its own, so a run below holds its folder shared and one above holds it
// exclusive, and either waits for the other, while runs side by side share their ancestors.
// Where the locks live: in the folders' own directory descriptors, not in lock files. A flock
// belongs to the folder (its inode), so it holds whatever path reached it (a bind mount, a
// symbolic link, another letter case once the spelling is the one the folder lists), and
// whoever runs (two users, root through sudo): every user who can read a folder finds its lock,
// and there is no shared folder whose files another user could make, swap or link elsewhere.
// What it allows is what any lock shared by all users must: one who can read a folder can hold
// its lock and so keep runs in that tree waiting. A folder seen through a FUSE file system that
// passes another folder through (bindfs: the mount's source is that folder) is a second inode,
// so the run locks the chain of the source folder as well. The locks are taken in one order
// that every run shares (by device, then inode number), so no two runs wait for each other. The
// system releases them when the run ends, however it ends. A medium that will not lock a folder
// (NFS refuses an exclusive flock on a descriptor open for reading) has that folder locked
// through a file named by its device and inode in the user's runtime folder instead, so there
// only this user's runs meet.
//
// What it does not cover: runs on two machines in one shared folder (FUSE keeps flocks on
// directories on this machine); a folder above this user's run that they cannot read (it cannot
// be locked, so a run there by another user is not seen); a mount below a run's folder whose
// folder another run reaches by another path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace quorvel {

class TreeLock {
  public:
    // Told once, with the run's folder, when another run holds the tree: true waits until that
    // run ends, false gives up at once.
    using OnBusy = std::function<bool(const Text& folder)>;

    // Thrown when the run's own folder cannot be opened: a fault of the folder (missing, not a
    // folder, closed to this user), told as confining the run to it would tell it.
    struct FolderUnreachable : RunError {
        explicit FolderUnreachable(const RunError& e) : RunError(e) {}
    };

    // Locks the tree of `folder` (resolved with realpath; made absolute as given when it
    // cannot be). Takes every lock without waiting first; when one is held elsewhere, asks
    // `onBusy` (none gives up) and then waits for it. Nothing when it gave up (no lock held
    // then). Throws FolderUnreachable, or RunError when a folder cannot be locked.
    static std::optional<TreeLock> acquire(const Text& folder, const OnBusy& onBusy);

    // The same, always waiting: `beforeWaiting` (when given) is called once before the wait.
    static TreeLock acquireWaiting(const Text& folder,
                                   const std::function<void(const Text& folder)>& beforeWaiting);

    // The text of the wait that the command line prints, byte for byte.
    static std::string waitingMessage(const Text& folder);

    TreeLock(TreeLock&& other) noexcept;
    TreeLock& operator=(TreeLock&& other) noexcept;
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    ~TreeLock();

    // The folder locked, as resolved.
    const Text& folder() const { return folder_; }

  private:
    TreeLock() = default;
    void release() noexcept;

    Text folder_;
    std::vector<int> fds_;  // in the order locked
};

}  // namespace quorvel
