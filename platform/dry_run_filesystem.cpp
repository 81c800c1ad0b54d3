#include "platform/dry_run_filesystem.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quorvel {

namespace {

// The directory part of a normalised path: "" for a bare name, "/" for an entry of the root.
Text parentOf(const Text& p) {
    return Text(parentDirectory(p));
}

Text nameOf(const Text& p) {
    return Text(splitPath(p).name);
}

bool startsWithDirectory(const Text& path, const Text& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == kDirSeparator;
}

}  // namespace

DryRunFileSystem::DryRunFileSystem(FileSystem* base) : base_(base) {}

Text DryRunFileSystem::key(const Text& path) const {
    Text p = withoutTrailingSeparators(path);
    return caseSensitive() ? p : toUpper(p);
}

const DryRunFileSystem::Added* DryRunFileSystem::findAdded(TextView k) const {
    const auto dir = added_.find(parentDirectory(k));
    if (dir == added_.end())
        return nullptr;
    const auto it = dir->second.find(splitPath(k).name);
    return it == dir->second.end() ? nullptr : &it->second;
}

void DryRunFileSystem::putAdded(const Text& k, Added entry) {
    added_[Text(parentDirectory(k))].insert_or_assign(nameOf(k), std::move(entry));
}

void DryRunFileSystem::eraseAdded(const Text& k) {
    const auto dir = added_.find(parentDirectory(k));
    if (dir == added_.end())
        return;
    if (const auto it = dir->second.find(splitPath(k).name); it != dir->second.end())
        dir->second.erase(it);
    if (dir->second.empty())
        added_.erase(dir);
}

bool DryRunFileSystem::isRemoved(TextView k) const {
    const auto dir = removed_.find(parentDirectory(k));
    return dir != removed_.end() && dir->second.contains(splitPath(k).name);
}

namespace {

// Moves the entries of `byDir` whose directory key is `from` or lies below it to the same place
// below `to`.
template <typename ByDirectory>
void moveDirectoriesBelow(ByDirectory& byDir, const Text& from, const Text& to) {
    ByDirectory moved;
    for (auto it = byDir.lower_bound(from);
         it != byDir.end() && it->first.compare(0, from.size(), from) == 0;) {
        if (it->first.size() == from.size() || startsWithDirectory(it->first, from)) {
            moved.emplace(to + it->first.substr(from.size()), std::move(it->second));
            it = byDir.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [dir, entries] : moved) {
        auto& into = byDir[dir];
        into.merge(entries);
    }
}

}  // namespace

void DryRunFileSystem::moveBelow(const Text& from, const Text& to) {
    moveDirectoriesBelow(added_, from, to);
    moveDirectoriesBelow(removed_, from, to);
}

// A path is looked up from its own entry upwards: an entry the overlay added or removed
// answers for itself and for everything below it; below a directory the overlay moved, a path
// leads to the directory's place on the base, below one it made, nowhere. A path none of whose
// entries the overlay knows is the base's own. Keys keep the length of their paths (simple case
// mapping), so each entry is a prefix of both.
DryRunFileSystem::Resolved DryRunFileSystem::resolve(const Text& path) const {
    Resolved r;
    Text p = withoutTrailingSeparators(path);
    if (!added_.empty() || !removed_.empty()) {
        const Text upper = caseSensitive() ? Text() : toUpper(p);
        const TextView k = caseSensitive() ? TextView(p) : TextView(upper);
        for (TextView entry = k; !entry.empty();) {
            const bool whole = entry.size() == k.size();
            if (const Added* added = findAdded(entry)) {
                if (whole) {
                    r.kind = Resolved::Kind::kAdded;
                    r.added = added;
                } else if (!added->origin.empty()) {
                    r.kind = Resolved::Kind::kBase;
                    r.basePath = joinPath(added->origin, p.substr(entry.size() + 1));
                }
                return r;
            }
            if (isRemoved(entry))
                return r;
            const TextView parent = parentDirectory(entry);
            if (parent.size() == entry.size())
                break;  // the root
            entry = parent;
        }
    }
    r.kind = Resolved::Kind::kBase;
    r.basePath = std::move(p);
    return r;
}

bool DryRunFileSystem::present(const Resolved& r) const {
    switch (r.kind) {
        case Resolved::Kind::kGone:
            return false;
        case Resolved::Kind::kAdded:
            return true;
        case Resolved::Kind::kBase:
            return base_ != nullptr && base_->exists(r.basePath);
    }
    return false;
}

bool DryRunFileSystem::isDirectoryAt(const Text& path) const {
    return directoryIfPresent(resolve(path)).value_or(false);
}

std::optional<bool> DryRunFileSystem::directoryIfPresent(const Resolved& r) const {
    switch (r.kind) {
        case Resolved::Kind::kGone:
            return std::nullopt;
        case Resolved::Kind::kAdded:
            return r.added->directory;
        case Resolved::Kind::kBase:
            break;
    }
    if (base_ == nullptr)
        return std::nullopt;
    // One look tells both, where the base answers it; where it cannot (a name too long to be
    // there, say), the base is asked whether anything is there at all.
    try {
        return (base_->attributes(r.basePath) & FileAttribute::kDirectory) != 0;
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kFileNotFound || !base_->exists(r.basePath))
            return std::nullopt;
        throw;
    }
}

std::optional<Text> DryRunFileSystem::listedOnBase(const Text& dir) const {
    const Resolved r = resolve(dir);
    if (r.kind == Resolved::Kind::kGone ||
        (r.kind == Resolved::Kind::kAdded && !r.added->directory))
        throw makeError(ErrorKind::kPathNotFound);
    const Text& onBase = r.kind == Resolved::Kind::kBase ? r.basePath : r.added->origin;
    if (base_ == nullptr || onBase.empty())
        return std::nullopt;
    return onBase;
}

std::vector<Text> DryRunFileSystem::withChanges(std::vector<Text> listed, const Text& dir,
                                                bool files, bool directories) const {
    const Text dirKey = key(dir);
    const auto addedHere = added_.find(dirKey);
    const auto removedHere = removed_.find(dirKey);
    const AddedIn* added = addedHere != added_.end() ? &addedHere->second : nullptr;
    const RemovedIn* removed = removedHere != removed_.end() ? &removedHere->second : nullptr;
    if (added == nullptr && removed == nullptr)
        return listed;  // as the base sorted them
    std::vector<Text> names;
    Text nameKey;
    for (Text& name : listed) {
        nameKey = caseSensitive() ? name : toUpper(name);
        if ((removed == nullptr || !removed->contains(nameKey)) &&
            (added == nullptr || !added->contains(nameKey)))
            names.push_back(std::move(name));
    }
    if (added == nullptr)
        return names;
    for (const auto& [k, entry] : *added) {
        const Text& name = entry.name;
        // Hidden names are left out, as the real listing does.
        if (!name.empty() && name.front() != U'.' && (entry.directory ? directories : files))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](const Text& a, const Text& b) { return lessIgnoringCase(a, b); });
    return names;
}

std::vector<Text> DryRunFileSystem::list(const Text& dir, ListKind kind) {
    const std::optional<Text> onBase = listedOnBase(dir);
    return withChanges(onBase ? base_->list(*onBase, kind) : std::vector<Text>(), dir,
                       kind != ListKind::kDirectories, kind != ListKind::kFiles);
}

DirectoryListing DryRunFileSystem::listFilesAndDirectories(const Text& dir) {
    const std::optional<Text> onBase = listedOnBase(dir);
    DirectoryListing listing;
    if (onBase)
        listing = base_->listFilesAndDirectories(*onBase);
    listing.files = withChanges(std::move(listing.files), dir, true, false);
    listing.directories = withChanges(std::move(listing.directories), dir, false, true);
    return listing;
}

bool DryRunFileSystem::exists(const Text& path) {
    return present(resolve(path));
}

bool DryRunFileSystem::sameFile(const Text& a, const Text& b) {
    const Resolved ra = resolve(a);
    const Resolved rb = resolve(b);
    if (!present(ra) || !present(rb))
        return false;
    const bool madeA = ra.kind == Resolved::Kind::kAdded && ra.added->origin.empty();
    const bool madeB = rb.kind == Resolved::Kind::kAdded && rb.added->origin.empty();
    if (madeA || madeB)
        return ra.added == rb.added;
    const Text& pa = ra.kind == Resolved::Kind::kBase ? ra.basePath : ra.added->origin;
    const Text& pb = rb.kind == Resolved::Kind::kBase ? rb.basePath : rb.added->origin;
    return base_->sameFile(pa, pb);
}

unsigned DryRunFileSystem::attributes(const Text& path) {
    const Resolved r = resolve(path);
    switch (r.kind) {
        case Resolved::Kind::kGone:
            break;
        case Resolved::Kind::kAdded:
            return r.added->directory ? FileAttribute::kDirectory : 0u;
        case Resolved::Kind::kBase:
            if (base_ != nullptr)
                return base_->attributes(r.basePath);
            break;
    }
    throw makeError(ErrorKind::kFileNotFound);
}

void DryRunFileSystem::rename(const Text& from, const Text& to) {
    const Text src = withoutTrailingSeparators(from);
    const Text dst = withoutTrailingSeparators(to);
    const Resolved source = resolve(src);
    const std::optional<bool> sourceIsDirectory = directoryIfPresent(source);
    if (!sourceIsDirectory)
        throw makeError(ErrorKind::kFileNotFound);
    const Text kf = key(src);
    const Text kt = key(dst);
    // Within the source's own directory the target's is there: the source is.
    const TextView parent = parentDirectory(kt);
    if (!parent.empty() && parent != parentDirectory(kf) && !isDirectoryAt(parentOf(dst)))
        throw makeError(ErrorKind::kPathNotFound);
    if (src == dst)
        return;  // to its own name: nothing changes
    if (kf != kt && present(resolve(dst)))
        throw makeError(ErrorKind::kFileExists);
    if (startsWithDirectory(kt, kf))
        throw errorFromErrno(EINVAL);  // into itself

    Added moved;
    moved.name = nameOf(dst);
    moved.directory = *sourceIsDirectory;
    moved.origin = source.kind == Resolved::Kind::kBase ? source.basePath : source.added->origin;

    // What the overlay knows below a directory moves with it.
    if (moved.directory)
        moveBelow(kf, kt);
    eraseAdded(kf);
    removed_[Text(parentDirectory(kf))].insert(nameOf(kf));
    putAdded(kt, std::move(moved));
    if (onChange)
        onChange("move", from, to);
}

void DryRunFileSystem::removeQuietly(const Text& path) {
    const std::optional<bool> directory = directoryIfPresent(resolve(path));
    if (!directory)
        throw makeError(ErrorKind::kFileNotFound);
    if (*directory)
        throw errorFromErrno(EISDIR);  // files only, as the real one
    const Text k = key(path);
    eraseAdded(k);
    removed_[Text(parentDirectory(k))].insert(nameOf(k));
}

void DryRunFileSystem::remove(const Text& path) {
    removeQuietly(path);
    if (onChange)
        onChange("delete", path, Text());
}

std::optional<Text> DryRunFileSystem::trashFor(const Text& path) {
    const Resolved r = resolve(path);
    if (base_ == nullptr || r.kind == Resolved::Kind::kGone)
        return std::nullopt;
    const Text& onBase = r.kind == Resolved::Kind::kBase ? r.basePath : r.added->origin;
    return onBase.empty() ? std::nullopt : base_->trashFor(onBase);
}

std::optional<TrashPlace> DryRunFileSystem::reserveTrashPlace(const Text& path) {
    if (!present(resolve(path)))
        throw makeError(ErrorKind::kFileNotFound);
    const std::optional<Text> trash = trashFor(path);
    if (!trash)
        return std::nullopt;
    Text file = *trash + U"/files/";
    file += splitPath(path).name;
    return TrashPlace{std::move(file)};
}

void DryRunFileSystem::moveToTrashPlace(const Text& path, const TrashPlace& place) {
    removeQuietly(path);
    if (onChange)
        onChange("trash", path, place.file);
}

void DryRunFileSystem::makeDirectory(const Text& path) {
    const Text p = withoutTrailingSeparators(path);
    if (present(resolve(p)))
        throw makeError(ErrorKind::kPathFileAccess);
    const Text parent = parentOf(p);
    if (!parent.empty() && !isDirectoryAt(parent))
        throw makeError(ErrorKind::kPathNotFound);
    Added made;
    made.name = nameOf(p);
    made.directory = true;
    putAdded(key(p), std::move(made));
    if (onChange)
        onChange("mkdir", path, Text());
}

void DryRunFileSystem::changeDirectory(const Text& path) {
    if (base_ == nullptr)
        return;
    if (!isDirectoryAt(path))
        throw makeError(ErrorKind::kPathNotFound);
}

void DryRunFileSystem::checkDirectory(const Text& dir) {
    if (base_ == nullptr)
        return;
    const Resolved r = resolve(dir);
    switch (r.kind) {
        case Resolved::Kind::kGone:
            throw makeError(ErrorKind::kPathNotFound);
        case Resolved::Kind::kAdded:
            if (!r.added->directory)
                throw makeError(ErrorKind::kPathNotFound);
            if (!r.added->origin.empty())
                base_->checkDirectory(r.added->origin);
            return;
        case Resolved::Kind::kBase:
            base_->checkDirectory(r.basePath);
            return;
    }
}

void DryRunFileSystem::reached(const Text& dir) {
    const Text k = key(dir);
    // Whether the key `path` is the key `at` or lies below it.
    auto within = [](const Text& path, const Text& at) {
        return path == at || (at.back() == kDirSeparator && path.starts_with(at)) ||
               startsWithDirectory(path, at);
    };
    while (!reached_.empty() && !within(k, reached_.back())) {
        const Text& left = reached_.back();
        auto below = [&](const auto& entry) { return within(entry.first, left); };
        std::erase_if(added_, below);
        std::erase_if(removed_, below);
        reached_.pop_back();
    }
    reached_.push_back(k);
}

bool DryRunFileSystem::caseSensitive() const {
    return base_ == nullptr || base_->caseSensitive();
}

MediumTraits DryRunFileSystem::medium(const Text& dir) {
    const Resolved r = resolve(dir);
    if (base_ != nullptr && r.kind == Resolved::Kind::kBase)
        return base_->medium(r.basePath);
    return FileSystem::medium(dir);
}

bool DryRunFileSystem::tooLong(const Text& path) const {
    if (base_ != nullptr)
        return base_->tooLong(path);
    // With nothing underneath, the limits of a POSIX file system.
    return exceedsPosixLimits(path);
}

}  // namespace quorvel
