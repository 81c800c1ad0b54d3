/*
 * Pretends changes to a file system by keeping them as rows in folders_, one Folder for each
 * changed directory, over a base that is only asked. A question goes through resolve, which
 * decides whether a path is gone, an entry of the overlay, or one to ask the base about, possibly
 * under an earlier name. A change makes its checks first, then records rows through drop and
 * putAdded. Keys are paths without trailing separators, in upper case where the base ignores case.
 * During a walk, reached discards the folders of directories left behind.
 */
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

// The separator test keeps siblings apart: "/a/bc" is not below "/a/b". A directory does not count
// as below itself.
bool startsWithDirectory(const Text& path, const Text& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == kDirSeparator;
}

}  // namespace

namespace {

// Code points packed as bytes: below 0x80 one byte, above it a lead byte whose leading ones
// count the bytes, then six bits a byte, as UTF-8 does but for every value, so a lone surrogate
// comes back as it went in.
void pack(std::string& out, TextView text) {
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        int n = 2;
        // Up to six bytes, n of them carry 5n + 1 bits: 11 in two, 16 in three, 31 in six. Seven
        // carry 36, all of them after the lead byte 0xFE. So 0xE9 needs two and comes out as 0xC3
        // 0xA9.
        while (n < 7 && (c >> (5 * n + 1)) != 0)
            ++n;
        const unsigned lead = (0xFF00u >> n) & 0xFFu;
        out.push_back(static_cast<char>(lead | (n < 7 ? c >> (6 * (n - 1)) : 0u)));
        for (int i = n - 2; i >= 0; --i)
            out.push_back(static_cast<char>(0x80u | ((c >> (6 * i)) & 0x3Fu)));
    }
}

// `bytes` must be whole output of pack, since the lead byte alone decides how many bytes are read
// after it.
void unpack(Text& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        int n = 0;
        while (n < 8 && (lead & (0x80u >> n)) != 0)
            ++n;
        // Two leading ones leave the low five bits (0x7F >> 2 is 0x1F): 0xC3 gives 3, and 0xA9
        // then makes (3 << 6) | 0x29, which is 0xE9.
        char32_t c = lead & (0x7Fu >> n);
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3Fu);
        out.push_back(c);
    }
}

// The packed form of `text`, in a buffer each thread reuses.
std::string_view packed(TextView text) {
    // The view stands until the next call on the same thread, so a caller must be done with one
    // key before packing another.
    thread_local std::string buffer;
    buffer.clear();
    pack(buffer, text);
    return buffer;
}

}  // namespace

// Walks from the key's hash slot to the next empty one. The walk ends because rowAt leaves at
// least a quarter of the slots empty, and the mask works because the table's size is a power of
// two.
const DryRunFileSystem::Folder::Row* DryRunFileSystem::Folder::find(std::string_view key) const {
    if (slots_.empty())
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(key)&mask; slots_[i] != 0;
         i = (i + 1) & mask) {
        const Row& row = rows_[slots_[i] - 1];
        if (bytes(row).substr(0, row.keyBytes) == key)
            return &row;
    }
    return nullptr;
}

// The rows stay where they are; only their numbers are placed anew, by hashing the key bytes in
// the blocks. Each row must therefore have its bytes set before the next growth.
void DryRunFileSystem::Folder::grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(16, slots_.size() * 2), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t n = 0; n < rows_.size(); ++n) {
        std::size_t i =
            std::hash<std::string_view>{}(bytes(rows_[n]).substr(0, rows_[n].keyBytes)) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = n + 1;
    }
    slots_ = std::move(slots);
}

// Gives the key's row, or a new blank one that add must fill in at once: until then neither find
// nor grow can recognise it. The reference holds only until another row is added.
DryRunFileSystem::Folder::Row& DryRunFileSystem::Folder::rowAt(std::string_view key) {
    if (const Row* row = find(key))
        return rows_[indexOf(*row)];
    // Three quarters full at most: 16 slots take 12 rows, and the 13th (13 * 4 = 52 against 48)
    // doubles the table first.
    if ((rows_.size() + 1) * 4 > slots_.size() * 3)
        grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(key)&mask;
    while (slots_[i] != 0)
        i = (i + 1) & mask;
    rows_.emplace_back();
    slots_[i] = static_cast<std::uint32_t>(rows_.size());
    return rows_.back();
}

// Writes key, name and origin as one run of bytes and points the key's row at it. A row already
// there is pointed at the new run, and its old bytes stay in their block unused. `key` may be a
// view of the buffer of packed, so packed must not be called in here.
void DryRunFileSystem::Folder::add(std::string_view key, TextView name, bool directory,
                                   TextView origin) {
    std::string run(key);
    pack(run, name);
    std::uint32_t nameBytes = static_cast<std::uint32_t>(run.size() - key.size());
    // A name spelled just like its key is stored once, and length 0 stands for that.
    if (std::string_view(run).substr(key.size()) == key) {
        run.resize(key.size());
        nameBytes = 0;
    }
    std::uint8_t flags = kAdded | (directory ? kDirectory : 0);
    const std::size_t beforeOrigin = run.size();
    if (!origin.empty()) {
        const TextView dir = origin.substr(0, origin.size() - splitPath(origin).name.size());
        // The first origin's directory becomes the shared one, and later origins from there store
        // only their last part: after "/m/a.txt", "/m/b.txt" is kept as "b.txt".
        if (!haveOriginDir_) {
            originDir_ = Text(dir);
            haveOriginDir_ = true;
        }
        if (sameText(dir, originDir_)) {
            flags |= kOriginHere;
            origin.remove_prefix(dir.size());
        }
        pack(run, origin);
    }
    // A run goes into the last block where it fits, else into a new one, twice as large as the
    // last up to 64 KiB: blocks never move, and a small folder's changes take little room.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < run.size()) {
        const std::size_t last = blocks_.empty() ? 512 : blocks_.back().capacity();
        blocks_.emplace_back().reserve(
            std::max(run.size(), std::min<std::size_t>(2 * last, 65536)));
    }
    Row& row = rowAt(key);
    row.block = static_cast<std::uint32_t>(blocks_.size() - 1);
    row.at = static_cast<std::uint32_t>(blocks_.back().size());
    row.keyBytes = static_cast<std::uint32_t>(key.size());
    row.nameBytes = nameBytes;
    row.originBytes = static_cast<std::uint32_t>(run.size() - beforeOrigin);
    // Of the old flags only the removed mark is kept: the base's entry stays gone whatever is put
    // at its name.
    row.flags = static_cast<std::uint8_t>((row.flags & kRemoved) | flags);
    blocks_.back() += run;
}

// The row is marked, not erased, because it has to go on hiding the base's entry of that name. An
// unknown key gets its row through add, whose added mark is then overwritten.
void DryRunFileSystem::Folder::drop(std::string_view key) {
    if (const Row* row = find(key)) {
        rows_[indexOf(*row)].flags = kRemoved;
        return;
    }
    add(key, Text(), false, Text());
    rows_[indexOf(*find(key))].flags = kRemoved;
}

Text DryRunFileSystem::Folder::name(const Row& row) const {
    Text out;
    const std::string_view b = bytes(row);
    unpack(out,
           row.nameBytes == 0 ? b.substr(0, row.keyBytes) : b.substr(row.keyBytes, row.nameBytes));
    return out;
}

Text DryRunFileSystem::Folder::origin(const Row& row) const {
    Text out = (row.flags & kOriginHere) != 0 ? originDir_ : Text();
    unpack(out, bytes(row).substr(row.keyBytes + row.nameBytes, row.originBytes));
    return out;
}

bool DryRunFileSystem::Folder::anyAdded() const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [](const Row& row) { return (row.flags & kAdded) != 0; });
}

// An entry added in `other` is taken unless this folder has added one of its own, so a name merely
// removed here gains it. A removed mark in `other` is carried over in either case.
void DryRunFileSystem::Folder::merge(const Folder& other) {
    for (const Row& theirs : other.rows_) {
        const std::string_view key = other.bytes(theirs).substr(0, theirs.keyBytes);
        const Row* mine = find(key);
        const std::uint8_t have = mine != nullptr ? mine->flags : 0;
        if ((have & kAdded) == 0 && (theirs.flags & kAdded) != 0)
            add(key, other.name(theirs), (theirs.flags & kDirectory) != 0, other.origin(theirs));
        else if ((theirs.flags & kRemoved) != 0 && mine == nullptr)
            drop(key);
        if ((theirs.flags & kRemoved) != 0)
            rows_[indexOf(*find(key))].flags |= kRemoved;
    }
}

DryRunFileSystem::DryRunFileSystem(FileSystem* base) : base_(base) {}

Text DryRunFileSystem::key(const Text& path) const {
    Text p = withoutTrailingSeparators(path);
    return caseSensitive() ? p : toUpper(p);
}

// A folder with a null row means that other names of the directory have changed, but not this one.
// The row pointer goes stale once a row is added to the folder.
std::pair<const DryRunFileSystem::Folder*, const DryRunFileSystem::Folder::Row*>
DryRunFileSystem::findRow(TextView k) const {
    const auto dir = folders_.find(parentDirectory(k));
    if (dir == folders_.end())
        return {nullptr, nullptr};
    return {&dir->second, dir->second.find(packed(splitPath(k).name))};
}

void DryRunFileSystem::putAdded(const Text& k, TextView name, bool directory, TextView origin) {
    folders_[Text(parentDirectory(k))].add(packed(splitPath(k).name), name, directory, origin);
}

void DryRunFileSystem::drop(const Text& k) {
    folders_[Text(parentDirectory(k))].drop(packed(splitPath(k).name));
}

namespace {

// Moves the entries of `byDir` whose directory key is `from` or lies below it to the same place
// below `to`; where `to` already knows a name, what it knows stays.
template <typename ByDirectory>
void moveDirectoriesBelow(ByDirectory& byDir, const Text& from, const Text& to) {
    ByDirectory moved;
    // Keys that begin with `from` stand together in the map, but not all of them lie below it: for
    // "/a/b", "/a/bc" is passed over and stays.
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
        // try_emplace leaves `entries` unmoved when the key is taken, so they are still there to
        // merge.
        if (const auto [into, made] = byDir.try_emplace(dir, std::move(entries)); !made)
            into->second.merge(entries);
    }
}

}  // namespace

// The row of `from` itself is in its parent's folder and is not touched here; rename rewrites that
// one.
void DryRunFileSystem::moveBelow(const Text& from, const Text& to) {
    moveDirectoriesBelow(folders_, from, to);
}

// A path is looked up from its own entry upwards: an entry the overlay added or removed
// answers for itself and for everything below it; below a directory the overlay moved, a path
// leads to the directory's place on the base, below one it made, nowhere. A path none of whose
// entries the overlay knows is the base's own. Keys keep the length of their paths (simple case
// mapping), so each entry is a prefix of both.
DryRunFileSystem::Resolved DryRunFileSystem::resolve(const Text& path) const {
    Resolved r;
    Text p = withoutTrailingSeparators(path);
    if (!folders_.empty()) {
        const Text upper = caseSensitive() ? Text() : toUpper(p);
        const TextView k = caseSensitive() ? TextView(p) : TextView(upper);
        for (TextView entry = k; !entry.empty();) {
            const bool whole = entry.size() == k.size();
            const auto [folder, row] = findRow(entry);
            if (row != nullptr && (row->flags & Folder::kAdded) != 0) {
                Text origin = folder->origin(*row);
                if (whole) {
                    r.kind = Resolved::Kind::kAdded;
                    r.directory = (row->flags & Folder::kDirectory) != 0;
                    // The folder and the row number together identify the entry; sameFile compares
                    // made directories by them.
                    r.origin = std::move(origin);
                    r.folder = folder;
                    r.row = folder->indexOf(*row);
                } else if (!origin.empty()) {
                    // After "/m/old" was renamed to "/m/new", "/m/new/x.txt" finds the row of
                    // "/m/new" and is asked about as "/m/old/x.txt". With an empty origin the
                    // directory was made here, and the path stays gone.
                    r.kind = Resolved::Kind::kBase;
                    r.basePath = joinPath(origin, p.substr(entry.size() + 1));
                }
                return r;
            }
            if (row != nullptr)
                return r;  // removed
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
            return r.directory;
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
        // An error about something that is there is passed on, not taken for absence.
        if (e.number() == ErrorKind::kFileNotFound || !base_->exists(r.basePath))
            return std::nullopt;
        throw;
    }
}

// For a moved directory this is its place before the move. A made one gives nullopt, which the
// callers take as an empty listing to add changes to.
std::optional<Text> DryRunFileSystem::listedOnBase(const Text& dir) const {
    const Resolved r = resolve(dir);
    if (r.kind == Resolved::Kind::kGone || (r.kind == Resolved::Kind::kAdded && !r.directory))
        throw makeError(ErrorKind::kPathNotFound);
    const Text& onBase = r.kind == Resolved::Kind::kBase ? r.basePath : r.origin;
    if (base_ == nullptr || onBase.empty())
        return std::nullopt;
    return onBase;
}

// A listed name that has a row is left out, whether removed or replaced; what the overlay holds
// there comes back from the rows, in the overlay's spelling. The base's order is kept as long as
// the folder has no added entry; otherwise the whole is sorted afresh.
std::vector<Text> DryRunFileSystem::withChanges(std::vector<Text> listed, const Text& dir,
                                                bool files, bool directories) const {
    const Text dirKey = key(dir);
    const auto here = folders_.find(dirKey);
    if (here == folders_.end())
        return listed;  // as the base sorted them
    const Folder& folder = here->second;
    std::vector<Text> names;
    for (Text& name : listed) {
        if (folder.find(packed(caseSensitive() ? name : toUpper(name))) == nullptr)
            names.push_back(std::move(name));
    }
    if (!folder.anyAdded())
        return names;
    for (const Folder::Row& row : folder.rows()) {
        if ((row.flags & Folder::kAdded) == 0 ||
            ((row.flags & Folder::kDirectory) != 0 ? !directories : !files))
            continue;
        Text name = folder.name(row);
        // Hidden names are left out, as the real listing does.
        if (!name.empty() && name.front() != U'.')
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(),
              [](const Text& a, const Text& b) { return lessIgnoringCase(a, b); });
    return names;
}

std::vector<Text> DryRunFileSystem::list(const Text& dir, ListKind kind) {
    const std::optional<Text> onBase = listedOnBase(dir);
    // The base is asked at the directory's place there, but the changes are looked up under its
    // pretended name, because a rename moves them to the new key.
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

// Entries with a place on the base are compared by that place, so a moved file is still the same
// file. Made directories have none and are the same only by row. A non-empty origin was once a
// path found on the base, so base_ is set at the last call.
bool DryRunFileSystem::sameFile(const Text& a, const Text& b) {
    const Resolved ra = resolve(a);
    const Resolved rb = resolve(b);
    if (!present(ra) || !present(rb))
        return false;
    const bool madeA = ra.kind == Resolved::Kind::kAdded && ra.origin.empty();
    const bool madeB = rb.kind == Resolved::Kind::kAdded && rb.origin.empty();
    if (madeA || madeB)
        return ra.kind == rb.kind && ra.folder == rb.folder && ra.row == rb.row;
    const Text& pa = ra.kind == Resolved::Kind::kBase ? ra.basePath : ra.origin;
    const Text& pb = rb.kind == Resolved::Kind::kBase ? rb.basePath : rb.origin;
    return base_->sameFile(pa, pb);
}

unsigned DryRunFileSystem::attributes(const Text& path) {
    const Resolved r = resolve(path);
    switch (r.kind) {
        case Resolved::Kind::kGone:
            break;
        // An added entry tells only whether it is a directory; the base is not asked for the other
        // attributes of a moved one.
        case Resolved::Kind::kAdded:
            return r.directory ? FileAttribute::kDirectory : 0u;
        case Resolved::Kind::kBase:
            if (base_ != nullptr)
                return base_->attributes(r.basePath);
            break;
    }
    throw makeError(ErrorKind::kFileNotFound);
}

// The checks all come before the first change, so a refused rename leaves the overlay as it was.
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
    // Where case is ignored, "a.txt" and "A.txt" have one key, and the target found would be the
    // source itself.
    if (kf != kt && present(resolve(dst)))
        throw makeError(ErrorKind::kFileExists);
    if (startsWithDirectory(kt, kf))
        throw errorFromErrno(EINVAL);  // into itself

    // A second move keeps the first origin: after a to b to c, c still leads to a on the base. A
    // made directory keeps its empty one.
    const Text& origin = source.kind == Resolved::Kind::kBase ? source.basePath : source.origin;
    // What the overlay knows below a directory moves with it.
    if (*sourceIsDirectory)
        moveBelow(kf, kt);
    // drop has to come before putAdded: in a change of case both work on the same row, and the
    // other way round the new entry would be wiped. In this order the row ends up both removed and
    // added, with the new spelling.
    drop(kf);
    putAdded(kt, splitPath(dst).name, *sourceIsDirectory, origin);
    if (onChange)
        onChange("move", from, to);
}

void DryRunFileSystem::removeQuietly(const Text& path) {
    const std::optional<bool> directory = directoryIfPresent(resolve(path));
    if (!directory)
        throw makeError(ErrorKind::kFileNotFound);
    if (*directory)
        throw errorFromErrno(EISDIR);  // files only, as the real one
    drop(key(path));
}

void DryRunFileSystem::remove(const Text& path) {
    removeQuietly(path);
    if (onChange)
        onChange("delete", path, Text());
}

// A moved file is asked about by its place on the base, since its new path is not on the disk. A
// made directory has no such place and so no Trash.
std::optional<Text> DryRunFileSystem::trashFor(const Text& path) {
    const Resolved r = resolve(path);
    if (base_ == nullptr || r.kind == Resolved::Kind::kGone)
        return std::nullopt;
    const Text& onBase = r.kind == Resolved::Kind::kBase ? r.basePath : r.origin;
    return onBase.empty() ? std::nullopt : base_->trashFor(onBase);
}

// Works the place out from the name alone, with nothing created or set aside: for "/m/a.txt" it is
// the Trash's path followed by "/files/a.txt".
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

// The place serves only for telling; to the overlay the file is simply gone.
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
    // The empty origin marks the directory as made, so resolve leads unknown paths below it
    // nowhere.
    putAdded(key(p), splitPath(p).name, true, TextView());
    if (onChange)
        onChange("mkdir", path, Text());
}

// Success leaves no trace: relative paths are not looked up from `path` afterwards.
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
            if (!r.directory)
                throw makeError(ErrorKind::kPathNotFound);
            // A moved directory is checked at its place on the base; a made one passes with
            // nothing asked.
            if (!r.origin.empty())
                base_->checkDirectory(r.origin);
            return;
        case Resolved::Kind::kBase:
            base_->checkDirectory(r.basePath);
            return;
    }
}

// reached_ is the branch from the first directory down to the current one, each key within the one
// before. With "/a" and "/a/b" on it, reaching "/a/c" forgets the folders at and below "/a/b" and
// leaves "/a" and "/a/c". The row that tells of "/a/b" itself is in the folder of "/a" and stays.
void DryRunFileSystem::reached(const Text& dir) {
    const Text k = key(dir);
    // Whether the key `path` is the key `at` or lies below it.
    auto within = [](const Text& path, const Text& at) {
        // The root's key ends in the separator itself, and startsWithDirectory would look for
        // another one after it; so "/a" is within "/" by the middle test alone.
        return path == at || (at.back() == kDirSeparator && path.starts_with(at)) ||
               startsWithDirectory(path, at);
    };
    while (!reached_.empty() && !within(k, reached_.back())) {
        const Text& left = reached_.back();
        auto below = [&](const auto& entry) { return within(entry.first, left); };
        // This has to come before pop_back, since `left` refers to the element that is popped.
        std::erase_if(folders_, below);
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
    // Added entries, moved directories included, get the default answer of FileSystem, as does a
    // path that is gone.
    return FileSystem::medium(dir);
}

bool DryRunFileSystem::tooLong(const Text& path) const {
    if (base_ != nullptr)
        return base_->tooLong(path);
    // With nothing underneath, the limits of a POSIX file system.
    return exceedsPosixLimits(path);
}

}  // namespace quorvel
