// The lock a run that changes the disk holds on the tree it works in, so that no two runs of
// this user on this machine act in one tree at once: a folder, a folder inside it and a folder
// above it count as the same tree; two folders side by side do not.
//
// Each folder on the way from the root to the run's folder has a lock file of its own, named
// by a hash of the folder's resolved path, in a folder of this user's made 0700
// (`$XDG_RUNTIME_DIR/quorvel/locks`, else `/run/user/UID/quorvel/locks`, else
// `/tmp/quorvel-UID/locks`). A run holds a shared flock on the file of every folder above its own
// and an exclusive one on its own folder's: a run below holds its folder shared and one above holds
// it exclusive, so either waits for the other, while runs in folders side by side share their
// ancestors. The locks are taken from the root down, each run in that order, so no two runs
// wait for each other. A lock the system releases when its process ends, however it ends: a
// killed run leaves nothing to clear. The lock files themselves stay (one per folder ever
// used); removing one while another run may be about to lock it would split the lock in two.
//
// What it does not cover: runs of two users (each has a lock folder of their own) and runs on
// two machines in one shared folder (the locks live on this machine).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.hpp"

namespace quorvel {

class TreeLock {
  public:
    // Told once, with the run's folder, when another run holds the tree: true waits until that
    // run ends, false gives up at once.
    using OnBusy = std::function<bool(const Text& folder)>;

    // Locks the tree of `folder` (resolved with realpath; made absolute as given when it
    // cannot be). Takes every lock without waiting first; when one is held elsewhere, asks
    // `onBusy` (none gives up) and then waits for it. Nothing when it gave up (no lock held
    // then). Throws RunError when the lock folder or a lock file cannot be made.
    static std::optional<TreeLock> acquire(const Text& folder, const OnBusy& onBusy,
                                           const std::string& lockFolder = defaultFolder());

    // The same, always waiting: `beforeWaiting` (when given) is called once before the wait.
    static TreeLock acquireWaiting(const Text& folder,
                                   const std::function<void(const Text& folder)>& beforeWaiting,
                                   const std::string& lockFolder = defaultFolder());

    // This user's lock folder.
    static std::string defaultFolder();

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
    std::vector<int> fds_;  // root first, the run's own folder last
};

}  // namespace quorvel
