// A file system that passes every call to another one and tells about every rename, deletion
// and move to the Trash that succeeded, so the command line can report what it did on disk.
#pragma once

#include <functional>

#include "platform/forwarding_filesystem.hpp"

namespace quorvel::cli {

class RecordingFileSystem : public ForwardingFileSystem {
  public:
    explicit RecordingFileSystem(FileSystem& base) : ForwardingFileSystem(base) {}

    std::function<void(const Text& from, const Text& to)> onRenamed;
    std::function<void(const Text& path)> onRemoved;
    std::function<void(const Text& path, const TrashPlace& place)> onTrashed;

    void rename(const Text& from, const Text& to) override {
        base().rename(from, to);
        if (onRenamed)
            onRenamed(from, to);
    }
    void remove(const Text& path) override {
        base().remove(path);
        if (onRemoved)
            onRemoved(path);
    }
    void moveToTrashPlace(const Text& path, const TrashPlace& place) override {
        base().moveToTrashPlace(path, place);
        if (onTrashed)
            onTrashed(path, place);
    }
};

}  // namespace quorvel::cli
