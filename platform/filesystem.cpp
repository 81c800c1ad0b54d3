// The batch renames every file system has: made one rename() at a time, at once.
#include "platform/filesystem.hpp"

#include <algorithm>

namespace quorvel {

void FileSystem::startRenames(std::span<const PlannedRename> renames) {
    RenamesMade& made = startedRenames_.emplace_back();
    // After a batch that stopped short, nothing until the caller has heard of it.
    if (std::any_of(startedRenames_.begin(), startedRenames_.end() - 1,
                    [](const RenamesMade& m) { return m.stoppedShort; })) {
        made.stoppedShort = !renames.empty();
        return;
    }
    made = renameEach(*this, renames);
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
    RenamesMade made = std::move(startedRenames_.front());
    startedRenames_.pop_front();
    return made;
}

}  // namespace quorvel
