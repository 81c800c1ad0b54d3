// A file system that answers questions from another one but only pretends to change it:
// renames, deletions and new directories are recorded in an overlay, so later questions see
// them, and the real disk stays untouched. Used where proposals are shown without acting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.hpp"

namespace quorvel {

class DryRunFileSystem : public FileSystem {
  public:
    // `base` answers what is on disk; nullptr stands for a file system with nothing on it.
    // Only base's questions are ever called (list, listFilesAndDirectories, exists, sameFile,
    // attributes, caseSensitive, tooLong); never a method that changes anything, changeDirectory
    // included.
    explicit DryRunFileSystem(FileSystem* base);

    // Called for every pretended change: ("delete", path, {}), ("move", from, to),
    // ("mkdir", path, {}), ("trash", path, place in the Trash).
    std::function<void(const char* what, const Text& path, const Text& to)> onChange;

    std::vector<Text> list(const Text& dir, ListKind kind) override;
    // One reading of the base's directory for both.
    DirectoryListing listFilesAndDirectories(const Text& dir) override;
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

    // Tells that a depth-first walk has reached the directory `dir`: the changes pretended in
    // and below each directory it reached before and has left since (every one not above
    // `dir`) are forgotten, and questions about them answered by the base again. Such a walk
    // changes only the directory it is in and the folders it makes there, so what it has left
    // is never named again: the overlay holds the changes of one branch of the tree, not of
    // the whole walk.
    void reached(const Text& dir);

  private:
    // The changes pretended in one directory, kept compactly: a folder may hold a row for each
    // of its files. Each name known here has one row, which tells whether the base's entry of
    // that name is gone and what, if anything, the overlay put there instead. Keys, names and
    // origins are packed as bytes (each code point in one to seven bytes, exactly reversible)
    // into blocks that are never moved; a row is found through an open table of row numbers.
    class Folder {
      public:
        enum : std::uint8_t { kAdded = 1, kRemoved = 2, kDirectory = 4, kOriginHere = 8 };
        struct Row {
            std::uint32_t block = 0, at = 0;  // where the key, then the name, then the origin are
            std::uint32_t keyBytes = 0, nameBytes = 0, originBytes = 0;  // name 0: the key's
            std::uint8_t flags = 0;  // nothing set: the name is as the base holds it
        };
        // The row of the packed key, or nullptr.
        const Row* find(std::string_view key) const;
        std::uint32_t indexOf(const Row& row) const {
            return static_cast<std::uint32_t>(&row - rows_.data());
        }
        // Puts an entry at the key: `name` as the caller spelled it, `origin` its path on the
        // base (empty for a made directory). The base's entry stays as marked.
        void add(std::string_view key, TextView name, bool directory, TextView origin);
        // Nothing is at the key any more: neither the base's entry nor the overlay's.
        void drop(std::string_view key);
        Text name(const Row& row) const;
        Text origin(const Row& row) const;
        const std::vector<Row>& rows() const { return rows_; }
        bool anyAdded() const;
        // Takes in the rows of `other` for the names this one knows nothing of (those it knows
        // keep their own).
        void merge(const Folder& other);

      private:
        std::string_view bytes(const Row& row) const {
            return {blocks_[row.block].data() + row.at,
                    row.keyBytes + row.nameBytes + row.originBytes};
        }
        Row& rowAt(std::string_view key);
        void grow();

        std::vector<std::string> blocks_;  // each filled up to its capacity, never moved
        std::vector<Row> rows_;
        std::vector<std::uint32_t> slots_;  // row number + 1; 0 for an empty slot
        // The directory part (separator included) the origins flagged kOriginHere share.
        Text originDir_;
        bool haveOriginDir_ = false;
    };
    // Where a path leads in the pretended tree.
    struct Resolved {
        enum class Kind { kGone, kBase, kAdded } kind = Kind::kGone;
        Text basePath;  // Kind::kBase: the path to ask the base about
        // Kind::kAdded: the entry, its directory's changes and its row there
        bool directory = false;
        Text origin;  // the entry's path on the base; empty for a made directory
        const Folder* folder = nullptr;
        std::uint32_t row = 0;
    };

    Text key(const Text& path) const;
    Resolved resolve(const Text& path) const;
    bool present(const Resolved& r) const;
    // Whether anything is there (nullopt when not), and whether it is a directory.
    std::optional<bool> directoryIfPresent(const Resolved& r) const;
    bool isDirectoryAt(const Text& path) const;

    // Where the base holds the directory `dir` to be listed (none: nothing of it is on the
    // base); raises 76 when the pretended tree holds no directory there.
    std::optional<Text> listedOnBase(const Text& dir) const;
    // The base's listing `listed` of `dir` as the overlay changed it: without the entries it
    // removed or replaced, with its own files and directories where asked for.
    std::vector<Text> withChanges(std::vector<Text> listed, const Text& dir, bool files,
                                  bool directories) const;

    // The row known for the key of a whole path, and its directory's changes.
    std::pair<const Folder*, const Folder::Row*> findRow(TextView k) const;
    void putAdded(const Text& k, TextView name, bool directory, TextView origin);
    // Nothing is at the key any more: neither the base's entry nor the overlay's.
    void drop(const Text& k);
    // What the overlay knows below the directory `from` (keys) goes below `to`.
    void moveBelow(const Text& from, const Text& to);

    FileSystem* base_;
    // The overlay's changes by the key of their directory, so a directory's own are found
    // without looking at any other's: a walk that lists every directory of a tree it pretends
    // to rename in costs time in proportion to the tree.
    std::map<Text, Folder, std::less<>> folders_;
    std::vector<Text> reached_;  // the keys of the directories reached and not yet left
};

}  // namespace quorvel
