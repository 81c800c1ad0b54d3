// The world a name of `quorvel-cli clean` is cleaned in: a root directory "/" holding that one
// file and nothing else. It only answers questions; changes are made in a dry-run overlay on
// top of it, so a rule that deletes the file or moves it into a new directory acts there and
// the real disk is never touched.
#pragma once

#include "platform/filesystem.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel::cli {

class OneFileWorld : public FileSystem {
  public:
    // The file of the world is now "/" + name.
    void setName(const Text& name) {
        file_.assign(1, kDirSeparator);
        file_ += name;
    }

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        if (!isRoot(dir))
            throw makeError(ErrorKind::kPathNotFound);
        if (kind == ListKind::kDirectories)
            return {};
        return {file_.substr(1)};
    }
    bool exists(const Text& path) override { return isRoot(path) || path == file_; }
    bool sameFile(const Text& a, const Text& b) override { return a == b && exists(a); }
    unsigned attributes(const Text& path) override {
        if (isRoot(path))
            return FileAttribute::kDirectory;
        if (path == file_)
            return 0;
        throw makeError(ErrorKind::kFileNotFound);
    }
    // The world is only ever asked; the overlay above it makes the changes.
    void rename(const Text&, const Text&) override { throw makeError(ErrorKind::kPathFileAccess); }
    void remove(const Text&) override { throw makeError(ErrorKind::kPathFileAccess); }
    void makeDirectory(const Text&) override { throw makeError(ErrorKind::kPathFileAccess); }
    void changeDirectory(const Text& path) override { checkDirectory(path); }
    void checkDirectory(const Text& dir) override {
        if (!isRoot(dir))
            throw makeError(ErrorKind::kPathNotFound);
    }
    bool caseSensitive() const override { return true; }
    // Names too long for the machine are told as they would be on its disk.
    bool tooLong(const Text& path) const override { return exceedsPosixLimits(path); }

  private:
    static bool isRoot(const Text& path) { return path.size() == 1 && path[0] == kDirSeparator; }

    Text file_;
};

}  // namespace quorvel::cli
