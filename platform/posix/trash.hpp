// The Trash of a desktop, as its file managers keep it: a file deleted there is moved into the
// Trash of its medium with a description of where it came from, and can be brought back.
//
// The Trash of a file is the home Trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) when the file lies on the mount that holds it; otherwise, on the mount
// the file lies on (its top folder), "$top/.Trash/$uid" when "$top/.Trash" is a real directory
// with the sticky bit set, else "$top/.Trash-$uid". A Trash holds a folder "files" with the
// files and a folder "info" with one "NAME.trashinfo" for each file "NAME" in "files":
//
//     [Trash Info]
//     Path=/home/me/Music/song.mp3        (percent-encoded; relative to $top outside the home)
//     DeletionDate=2027-01-04T01:02:03    (local time)
//
// Missing folders are made (mode 0700). None of them is ever reached through a symbolic link,
// and the per-user ones must belong to the user and be closed to others; a Trash that is not
// so is not used. A description is made first, with O_EXCL, so a name in the Trash is taken
// once; nothing in the Trash is ever replaced.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

#include "platform/filesystem.hpp"

namespace quorvel::posix_trash {

// Where the home Trash lies by the environment: $XDG_DATA_HOME/Trash, or
// $HOME/.local/share/Trash; empty when neither is set.
std::string homeTrash();

// The Trash for the files of the directory open as `dirFd` (a path without a trailing "/");
// nothing when there is none that can be used. With `make`, the folders that are missing are
// made; without, a missing one counts when it could be made, and nothing changes.
std::optional<std::string> trashFor(int dirFd, bool make);

// Takes a free name in the Trash of the files of `dirFd` for the entry `leaf` of it, and writes
// its description there. Returns the path the file is to take in the Trash's "files" folder;
// nothing when there is no Trash. Raises RunError when the description cannot be written.
// Names are kept within `nameMax` bytes (the medium's limit; fusefat's is smaller).
std::optional<std::string> reserve(int dirFd, const std::string& leaf, std::size_t nameMax = 255);

// Moves `leaf` of `dirFd` to `trashed` (a path reserve returned), never replacing an entry.
// Returns 0 or the errno of the failure.
int moveInto(int dirFd, const std::string& leaf, const std::string& trashed);

// Removes the description of `trashed` when no file is there.
void release(const std::string& trashed) noexcept;

// The status of the entry at `trashed`, never following a link; nothing when none is there or
// `trashed` is not a place in a Trash.
std::optional<FileStatus> statusOf(const std::string& trashed);

// Moves the entry at `trashed` back to `leaf` of `dirFd` (never replacing) and removes its
// description. Returns 0 or the errno of the failure (EINVAL when `trashed` is not a place in
// a Trash).
int bringBack(const std::string& trashed, int dirFd, const std::string& leaf);

}  // namespace quorvel::posix_trash
