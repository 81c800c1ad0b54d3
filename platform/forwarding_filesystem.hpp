// A file system that passes every call to another one: the base of the decorators that watch
// or order some of the calls and leave the rest as they are.
#pragma once

#include <utility>

#include "platform/filesystem.hpp"

namespace quorvel {

// Methods that have a default in FileSystem are forwarded too; otherwise that default would answer
// in place of the wrapped file system. A derived class overrides just the calls it changes, and
// errors from the base pass through as raised.
class ForwardingFileSystem : public FileSystem {
  public:
    // The base is not owned and must outlive this object; JournalingFileSystem still calls it in
    // its destructor.
    explicit ForwardingFileSystem(FileSystem& base) : base_(base) {}

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        return base_.list(dir, kind);
    }
    // Goes straight to the base, so a derived class that overrides list alone does not affect this
    // call.
    DirectoryListing listFilesAndDirectories(const Text& dir) override {
        return base_.listFilesAndDirectories(dir);
    }
    bool exists(const Text& path) override { return base_.exists(path); }
    bool sameFile(const Text& a, const Text& b) override { return base_.sameFile(a, b); }
    unsigned attributes(const Text& path) override { return base_.attributes(path); }
    void rename(const Text& from, const Text& to) override { base_.rename(from, to); }
    void remove(const Text& path) override { base_.remove(path); }
    void makeDirectory(const Text& path) override { base_.makeDirectory(path); }
    void changeDirectory(const Text& path) override { base_.changeDirectory(path); }
    void checkDirectory(const Text& dir) override { base_.checkDirectory(dir); }
    bool caseSensitive() const override { return base_.caseSensitive(); }
    MediumTraits medium(const Text& dir) override { return base_.medium(dir); }
    bool tooLong(const Text& path) const override { return base_.tooLong(path); }
    // A base that cannot write the plan down raises, and that must reach the caller, as none of
    // the renames may then be made.
    void planRenames(std::span<const PlannedRename> renames) override {
        base_.planRenames(renames);
    }
    std::optional<FileIdentity> identity(const Text& path) override { return base_.identity(path); }
    // The default would give an unknown stamp, leaving isRecordedFile with the identity alone to
    // compare.
    std::optional<FileStatus> status(const Text& path) override { return base_.status(path); }
    void removeDirectory(const Text& path) override { base_.removeDirectory(path); }
    std::optional<Text> trashFor(const Text& path) override { return base_.trashFor(path); }
    // A place reserved by the base has to be filled, released or emptied by that same base, so the
    // Trash calls are forwarded together.
    std::optional<TrashPlace> reserveTrashPlace(const Text& path) override {
        return base_.reserveTrashPlace(path);
    }
    void moveToTrashPlace(const Text& path, const TrashPlace& place) override {
        base_.moveToTrashPlace(path, place);
    }
    void releaseTrashPlace(const TrashPlace& place) noexcept override {
        base_.releaseTrashPlace(place);
    }
    std::optional<FileStatus> trashedStatus(const TrashPlace& place) override {
        return base_.trashedStatus(place);
    }
    void bringBackFromTrash(const TrashPlace& place, const Text& path) override {
        base_.bringBackFromTrash(place, path);
    }
    // The log is handed down to the file system that makes the transient names; nullptr, which
    // ends the reporting, travels the same way.
    void setTransientNameLog(TransientNameLog* log) override { base_.setTransientNameLog(log); }
    void setUnsafeRenameNotice(UnsafeRenameNotice notice) override {
        base_.setUnsafeRenameNotice(std::move(notice));
    }

  protected:
    // Lets an override do its own work and then make the real call; calling its own method again
    // would recurse.
    FileSystem& base() { return base_; }

  private:
    FileSystem& base_;
};

}  // namespace quorvel
