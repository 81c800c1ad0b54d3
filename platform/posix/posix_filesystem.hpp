// The file system of a POSIX machine. Names are decoded from bytes losslessly (see text.hpp);
// renames never replace an existing entry; listings are sorted ignoring letter case.
#pragma once

#include <string>

#include "platform/filesystem.hpp"

namespace quorvel {

class PosixFileSystem : public FileSystem {
  public:
    // Files: regular files and symbolic links that lead to a regular file or nowhere (dangling).
    // FilesAndDirectories adds real directories. Never listed: hidden names (leading "."),
    // "." and "..", FIFOs, sockets, devices, and symbolic links to anything else (a link to a
    // directory is neither a file to rename nor a directory to descend into). Directories
    // lists the real directories alone, reading each entry's type from the directory itself.
    std::vector<Text> list(const Text& dir, ListKind kind) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    // Raises 75 when the name is taken (by anything), 76 when the parent directory is missing.
    void makeDirectory(const Text& path) override;
    void changeDirectory(const Text& path) override;
    bool caseSensitive() const override { return true; }
    bool tooLong(const Text& path) const override;

  private:
    // The bytes of the paths a call hands to the system: the one path of most calls, and the
    // second one of a call that names two. Kept by the file system so that the calls made for
    // every name do not allocate them anew; one object serves one thread.
    std::string path_;
    std::string secondPath_;
};

// The stages of a rename that never replaces its target, exposed so each can be tested on an
// ordinary file system. Each returns 0 or the errno value of the failure (EEXIST when the
// target is taken).
namespace posix_rename {
// renameat2 with RENAME_NOREPLACE, falling back to the stages below where the file system
// refuses the flag.
int noReplace(const std::string& from, const std::string& to);
// A hard link under the new name, then the old name removed.
int byLink(const std::string& from, const std::string& to);
// A check that the target is free, then a plain rename (for file systems without hard links).
int afterCheck(const std::string& from, const std::string& to);
}  // namespace posix_rename

}  // namespace quorvel
