// The batch renames every file system has: each made one rename() at a time, when the caller
// takes it back.
#include "platform/filesystem.hpp"

namespace quorvel {

void FileSystem::startRenames(std::span<const PlannedRename> renames) {
    startedRenames_.push_back(renames);
}

RenamesMade renameEach(FileSystem& fs, std::span<const PlannedRename> renames) {
    RenamesMade made;
    for (const PlannedRename& r : renames) {
        try {
            fs.rename(*r.from, *r.to);
        } catch (const RunError& e) {
            made.failure = e;
            break;
        }
        ++made.made;
    }
    made.stoppedShort = made.made < renames.size();
    return made;
}

RenamesMade FileSystem::finishRenames() {
    if (startedRenames_.empty())
        return {};
    const std::span<const PlannedRename> renames = startedRenames_.front();
    startedRenames_.pop_front();
    // The batches started before one that stopped short was taken back are not made.
    if (unmadeAhead_ > 0) {
        --unmadeAhead_;
        return RenamesMade{0, std::nullopt, !renames.empty()};
    }
    RenamesMade made = renameEach(*this, renames);
    if (made.stoppedShort)
        unmadeAhead_ = startedRenames_.size();
    return made;
}

}  // namespace quorvel
