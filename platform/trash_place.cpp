// Moving a file to the Trash through the steps every file system offers for it.
#include "platform/filesystem.hpp"

namespace quorvel {

// The place is reserved before the move, so an empty result means the move was never tried.
std::optional<TrashPlace> moveToTrash(FileSystem& fs, const Text& path) {
    std::optional<TrashPlace> place = fs.reserveTrashPlace(path);
    if (!place)
        return std::nullopt;
    try {
        fs.moveToTrashPlace(path, *place);
    } catch (...) {
        fs.releaseTrashPlace(*place);
        throw;
    }
    return place;
}

Text trashInfoPath(const TrashPlace& place) {
    const auto [dir, name] = splitPath(place.file);
    constexpr TextView kFiles = U"files";
    if (name.empty() || dir.size() < kFiles.size() + 2)
        return Text();
    const TextView parent = dir.substr(0, dir.size() - 1);
    // The length check above leaves at least 6 characters, so this index cannot wrap; "/T/myfiles"
    // is refused because 'y' precedes "files".
    if (!parent.ends_with(kFiles) || parent[parent.size() - kFiles.size() - 1] != kDirSeparator)
        return Text();
    // The separator before "files" is kept, so "/T/files/a" gives "/T/info/a.trashinfo".
    Text info(parent.substr(0, parent.size() - kFiles.size()));
    info += U"info";
    info.push_back(kDirSeparator);
    info += name;
    info += U".trashinfo";
    return info;
}

}  // namespace quorvel
