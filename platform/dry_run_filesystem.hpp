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
    // Only base's questions are ever called (list, exists, sameFile, attributes, caseSensitive,
    // tooLong); never a method that changes anything, changeDirectory included.
    explicit DryRunFileSystem(FileSystem* base);

    // Called for every pretended change: ("delete", path, {}), ("move", from, to),
    // ("mkdir", path, {}), ("trash", path, place in the Trash).
    std::function<void(const char* what, const Text& path, const Text& to)> onChange;

    std::vector<Text> list(const Text& dir, ListKind kind) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    // Refuses like the real one: 53 for a missing source, 58 for a taken target, 76 when the
    // target's directory is missing.
    void rename(const Text& from, const Text& to) override;
    // 53 when nothing is there; a directory is refused with 75.
    void remove(const Text& path) override;
    // remove() without telling of it.
    void removeQuietly(const Text& path);
    // 75 when the name is taken, 76 when the parent directory is missing.
    void makeDirectory(const Text& path) override;
    // Checks that the directory exists (76 otherwise) without changing the real one; with no
    // base it always succeeds.
    void changeDirectory(const Text& path) override;
    // The directory as the pretended tree holds it: a directory the base holds is checked by
    // the base; one the overlay made or moved is taken as there.
    void checkDirectory(const Text& dir) override;
    bool caseSensitive() const override;
    // The base's answer for the directory (a directory only pretended: a POSIX one).
    MediumTraits medium(const Text& dir) override;
    bool tooLong(const Text& path) const override;
    // The Trash the base would take the file to; a move there is pretended as a deletion is
    // (told as ("trash", path, place)), and nothing is written in the Trash.
    std::optional<Text> trashFor(const Text& path) override;
    std::optional<TrashPlace> reserveTrashPlace(const Text& path) override;
    void moveToTrashPlace(const Text& path, const TrashPlace& place) override;

  private:
    // An entry the overlay holds: a made directory, or an entry of the base moved here.
    struct Added {
        Text name;  // as the caller spelled it
        bool directory = false;
        Text origin;  // the entry's path on the base; empty for a made directory
    };
    // Where a path leads in the pretended tree.
    struct Resolved {
        enum class Kind { kGone, kBase, kAdded } kind = Kind::kGone;
        Text basePath;                 // Kind::kBase: the path to ask the base about
        const Added* added = nullptr;  // Kind::kAdded
    };
    // The overlay's changes are kept by the key of their directory, then by the key of their
    // name, so a directory's own are found without looking at any other's: a walk that lists
    // every directory of a tree it pretends to rename in costs time in proportion to the tree.
    using AddedIn = std::map<Text, Added>;
    using RemovedIn = std::set<Text>;

    Text key(const Text& path) const;
    Resolved resolve(const Text& path) const;
    bool present(const Resolved& r) const;
    bool isDirectory(const Resolved& r) const;

    // The entries by the key of their whole path.
    const Added* findAdded(const Text& k) const;
    void putAdded(const Text& k, Added entry);
    void eraseAdded(const Text& k);
    bool isRemoved(const Text& k) const;
    // What the overlay knows below the directory `from` (keys) goes below `to`.
    void moveBelow(const Text& from, const Text& to);

    FileSystem* base_;
    std::map<Text, AddedIn> added_;      // present in the overlay, by directory key
    std::map<Text, RemovedIn> removed_;  // gone in the overlay, by directory key
};

}  // namespace quorvel
