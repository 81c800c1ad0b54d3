// The stages of a rename that never replaces its target, exposed so each can be tested on an
// ordinary file system. Each returns 0 or the errno value of the failure (EEXIST when the
// target is taken).
#pragma once

#include <sys/stat.h>

#include <functional>

#include "platform/filesystem.hpp"

namespace quorvel::posix_rename {

// What the stages tell on their way; any member may be left empty.
struct Steps {
    // Before the new name is made a second name (hard link) of the file, whose identity is
    // given: returns false where hard links are known to be refused (none is then tried);
    // raises to keep the link from being made.
    std::function<bool(const FileIdentity&)> beforeSecondName;
    // That second name is gone again (the old name removed, or the link undone or refused).
    std::function<void(const FileIdentity&)> secondNameGone;
    // The old name could not be removed after the link, and both names still hold the file (or
    // could not be looked at): both stay, the second name on record as it is.
    std::function<void(const FileIdentity&)> bothNamesKept;
    // Hard links are refused: the new name is reserved first. `everywhere`: refused for the
    // whole file system, not for this file alone (too many links, or a directory).
    std::function<void(const FileIdentity&, bool everywhere)> reservedOnly;
    // Before the new name is reserved (an empty file, or an empty directory for a directory,
    // made under it): raises to keep it from being made. Then once it is gone again (`landed`:
    // the file renamed over it, as it is there with its times put back; else nullptr: it
    // removed, or never made).
    std::function<void(const FileIdentity&)> beforePlaceholder;
    std::function<void(const FileIdentity&, const struct stat* landed)> placeholderGone;
};

// renameat2 with RENAME_NOREPLACE, falling back to the stages below where the file system
// refuses the flag. Each name is relative to a directory descriptor (or AT_FDCWD).
int noReplaceAt(int fromDir, const char* from, int toDir, const char* to,
                const Steps* steps = nullptr);
// A hard link under the new name, then the old name removed. Should the removal fail, both
// names are looked at: the old one gone means the rename is done; otherwise both stay. The
// new name is never taken back.
int byLinkAt(int fromDir, const char* from, int toDir, const char* to,
             const Steps* steps = nullptr);
// The new name reserved (made with O_CREAT | O_EXCL, so nothing there is ever replaced), then
// the file renamed over its own placeholder (for file systems without hard links).
int reserveFirstAt(int fromDir, const char* from, int toDir, const char* to,
                   const Steps* steps = nullptr);

}  // namespace quorvel::posix_rename
