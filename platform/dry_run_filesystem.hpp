// A file system that answers questions from another one but only pretends to change it:
// renames, deletions and new directories are recorded in an overlay, so later questions see
// them, and the real disk stays untouched. Used where proposals are shown without acting.
#pragma once

#include <functional>
#include <map>
#include <set>

#include "platform/filesystem.hpp"

namespace quorvel {

class DryRunFileSystem : public FileSystem {
public:
    // `base` answers what is on disk; nullptr stands for a file system with nothing on it.
    explicit DryRunFileSystem(FileSystem* base);

    // Called for every pretended change: ("delete", path, {}), ("move", from, to),
    // ("mkdir", path, {}).
    std::function<void(const char* what, const Text& path, const Text& to)> onChange;

    std::vector<Text> list(const Text& dir, ListKind kind) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    void makeDirectory(const Text& path) override;
    void changeDirectory(const Text& path) override;
    bool caseSensitive() const override;
    bool tooLong(const Text& path) const override;

private:
    FileSystem* base_;
    std::set<Text> removed_;             // paths gone in the overlay
    std::map<Text, bool> added_;         // paths present in the overlay -> is a directory
    std::map<Text, Text> renamedFrom_;   // new path -> original path on the base
};

}  // namespace quorvel
