// A file system that passes every call to another one and tells about every rename and
// deletion that succeeded, so the command line can report what it did on disk.
#pragma once

#include <deque>
#include <functional>

#include "platform/filesystem.hpp"

namespace quorvel::cli {

class RecordingFileSystem : public FileSystem {
  public:
    explicit RecordingFileSystem(FileSystem& base) : base_(base) {}

    std::function<void(const Text& from, const Text& to)> onRenamed;
    std::function<void(const Text& path)> onRemoved;

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        return base_.list(dir, kind);
    }
    DirectoryListing listFilesAndDirectories(const Text& dir) override {
        return base_.listFilesAndDirectories(dir);
    }
    bool exists(const Text& path) override { return base_.exists(path); }
    bool sameFile(const Text& a, const Text& b) override { return base_.sameFile(a, b); }
    unsigned attributes(const Text& path) override { return base_.attributes(path); }
    void rename(const Text& from, const Text& to) override {
        base_.rename(from, to);
        if (onRenamed)
            onRenamed(from, to);
    }
    // A batch is told of as its renames come back made.
    void startRenames(std::span<const PlannedRename> renames) override {
        underWay_.push_back(renames);
        base_.startRenames(renames);
    }
    RenamesMade finishRenames() override {
        RenamesMade made = base_.finishRenames();
        if (underWay_.empty())
            return made;
        const std::span<const PlannedRename> batch = underWay_.front();
        underWay_.pop_front();
        if (onRenamed) {
            for (std::size_t k = 0; k < made.made && k < batch.size(); ++k)
                onRenamed(*batch[k].from, *batch[k].to);
        }
        return made;
    }
    void remove(const Text& path) override {
        base_.remove(path);
        if (onRemoved)
            onRemoved(path);
    }
    void makeDirectory(const Text& path) override { base_.makeDirectory(path); }
    void changeDirectory(const Text& path) override { base_.changeDirectory(path); }
    void checkDirectory(const Text& dir) override { base_.checkDirectory(dir); }
    bool caseSensitive() const override { return base_.caseSensitive(); }
    bool tooLong(const Text& path) const override { return base_.tooLong(path); }
    void planRenames(std::span<const PlannedRename> renames) override {
        base_.planRenames(renames);
    }
    std::optional<FileIdentity> identity(const Text& path) override { return base_.identity(path); }
    void removeDirectory(const Text& path) override { base_.removeDirectory(path); }
    void setUnsafeRenameNotice(UnsafeRenameNotice notice) override {
        base_.setUnsafeRenameNotice(std::move(notice));
    }

  private:
    FileSystem& base_;
    std::deque<std::span<const PlannedRename>> underWay_;  // the batches started, oldest first
};

}  // namespace quorvel::cli
