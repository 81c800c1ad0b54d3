// The file-system services the engine and the windows rely on. Every failure is raised as a
// RunError (see platform/error.hpp). Paths are full paths as Text; the directory separator is
// kDirSeparator.
#pragma once

#include <vector>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace quorvel {

inline constexpr char32_t kDirSeparator = U'/';

// The attribute bits of an entry, as FileSystem::attributes reports them.
enum FileAttribute : unsigned {
    kDirectory = 16,
};

enum class ListKind {
    kFiles,                // ordinary files only: no directories, no hidden names (leading ".")
    kFilesAndDirectories,  // ordinary files and directories, still without hidden names
    kDirectories,          // real directories only: never a symbolic link, never a hidden name
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // The names (without directory part) in `dir`, sorted with lessIgnoringCase. "." and ".."
    // may or may not appear. A symbolic link is listed as a file when it does not lead to a
    // directory, and never as a directory. Raises 76 when `dir` is missing or not a directory.
    virtual std::vector<Text> list(const Text& dir, ListKind kind) = 0;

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

    // Whether the file system tells names apart by letter case.
    virtual bool caseSensitive() const = 0;

    // Whether `path` is beyond what the file system can hold (a name part or the whole path
    // too long).
    virtual bool tooLong(const Text& path) const = 0;
};

}  // namespace quorvel
