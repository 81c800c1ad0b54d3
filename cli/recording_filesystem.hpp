// A file system that passes every call to another one and tells about every rename and
// deletion that succeeded, so the command line can report what it did on disk.
#pragma once

#include <deque>
#include <functional>

#include "platform/forwarding_filesystem.hpp"

namespace quorvel::cli {

class RecordingFileSystem : public ForwardingFileSystem {
  public:
    explicit RecordingFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

    std::function<void(const Text& from, const Text& to)> onRenamed;
    std::function<void(const Text& path)> onRemoved;

    void rename(const Text& from, const Text& to) override {
        base().rename(from, to);
        if (onRenamed)
            onRenamed(from, to);
    }
    // A batch is told of as its renames come back made.
    void startRenames(std::span<const PlannedRename> renames) override {
        underWay_.push_back(renames);
        base().startRenames(renames);
    }
    RenamesMade finishRenames() override {
        RenamesMade made = base().finishRenames();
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
        base().remove(path);
        if (onRemoved)
            onRemoved(path);
    }

  private:
    std::deque<std::span<const PlannedRename>> underWay_;  // the batches started, oldest first
};

}  // namespace quorvel::cli
