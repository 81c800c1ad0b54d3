/*
 * Keeps a whole directory tree in one flat map: an entry carries its full path, and which
 * directory holds it is worked out from that path alone. Look-ups go through find(), which builds
 * the map key by dropping trailing separators and, where letter case is not told apart,
 * upper-casing. Set-up calls create missing parents and log nothing. The FileSystem operations
 * that consult the tree log themselves before any check, so refused calls are recorded too, and
 * they refuse by throwing.
 */
#include "fakes/memory_filesystem.hpp"

#include <algorithm>

namespace quorvel::testkit {

namespace {
std::string utf8(const Text& t) {
    return encodeUtf8(t);
}
}  // namespace

MemoryFileSystem::MemoryFileSystem(bool caseSensitive) : caseSensitive_(caseSensitive) {
    Entry root;
    root.path = U"/";
    root.directory = true;
    root.id = nextId_++;
    // The root has to exist from the start: ensureDirectory() climbs until it finds an entry, and
    // the parent of "/" is "/" again.
    entries_[key(U"/")] = root;
}

Text MemoryFileSystem::normalise(const Text& path) {
    Text p = path;
    // The size test keeps "/" itself, while "/a//" becomes "/a".
    while (p.size() > 1 && p.back() == kDirSeparator)
        p.pop_back();
    return p;
}

Text MemoryFileSystem::key(const Text& path) const {
    const Text p = normalise(path);
    return caseSensitive_ ? p : toUpper(p);
}

Text MemoryFileSystem::parentOf(const Text& path) {
    const Text p = normalise(path);
    const auto slash = p.rfind(kDirSeparator);
    // "/a/b" gives "/a"; "/a", whose only separator is at 0, gives the root, as does a path with
    // no separator.
    if (slash == Text::npos || slash == 0)
        return U"/";
    return p.substr(0, slash);
}

// The pointer leads into entries_ and stays valid while others are added, but not once its own
// entry is erased.
const MemoryFileSystem::Entry* MemoryFileSystem::find(const Text& path) const {
    if (path.empty())
        return nullptr;
    const auto it = entries_.find(key(path));
    return it == entries_.end() ? nullptr : &it->second;
}

void MemoryFileSystem::ensureDirectory(const Text& path) {
    const Text p = normalise(path);
    if (find(p))
        return;
    ensureDirectory(parentOf(p));
    Entry e;
    e.path = p;
    e.directory = true;
    e.id = nextId_++;
    entries_[key(p)] = e;
}

void MemoryFileSystem::addFile(const std::string& path, const std::string& content) {
    const Text p = normalise(decodeUtf8(path));
    ensureDirectory(parentOf(p));
    Entry e;
    e.path = p;
    e.content = content;
    e.id = nextId_++;
    // Adding a file at a taken key replaces the entry, with a new id and the new spelling.
    entries_[key(p)] = e;
}

void MemoryFileSystem::addDirectory(const std::string& path) {
    ensureDirectory(decodeUtf8(path));
}

bool MemoryFileSystem::isFile(const std::string& path) const {
    const Entry* e = find(decodeUtf8(path));
    return e && !e->directory;
}

bool MemoryFileSystem::isDirectory(const std::string& path) const {
    const Entry* e = find(decodeUtf8(path));
    return e && e->directory;
}

std::string MemoryFileSystem::content(const std::string& path) const {
    const Entry* e = find(decodeUtf8(path));
    // A missing path and a directory both give an empty string, just as an empty file does.
    return e ? e->content : std::string();
}

std::vector<std::string> MemoryFileSystem::files() const {
    std::vector<std::string> out;
    for (const auto& [k, e] : entries_) {
        if (!e.directory)
            out.push_back(utf8(e.path));
    }
    // The map is ordered by key, which may be upper-cased, so the real paths need their own sort.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> MemoryFileSystem::contents() const {
    std::vector<std::string> out;
    for (const auto& [k, e] : entries_) {
        if (!e.directory)
            out.push_back(e.content);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Text> MemoryFileSystem::list(const Text& dir, ListKind kind) {
    log("list " + utf8(dir));
    const Entry* d = find(dir);
    if (!d || !d->directory)
        throw makeError(ErrorKind::kPathNotFound);
    std::vector<Text> names;
    for (const auto& [k, e] : entries_) {
        if (e.path == U"/" || parentOf(e.path) != d->path)
            continue;
        const Text name = e.path.substr(e.path.rfind(kDirSeparator) + 1);
        // Names starting with a dot are left out of listings, though exists() still finds them.
        if (name.empty() || name.front() == U'.')
            continue;
        if (e.directory && kind == ListKind::kFiles)
            continue;
        if (!e.directory && kind == ListKind::kDirectories)
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](const Text& a, const Text& b) { return lessIgnoringCase(a, b); });
    return names;
}

bool MemoryFileSystem::exists(const Text& path) {
    log("exists " + utf8(path));
    return find(path) != nullptr;
}

bool MemoryFileSystem::sameFile(const Text& a, const Text& b) {
    log("same " + utf8(a) + " = " + utf8(b));
    const Entry* ea = find(a);
    const Entry* eb = find(b);
    // Two missing paths do not count as the same file. Without case sensitivity, "/A" and "/a"
    // reach one entry and so one id.
    return ea && eb && ea->id == eb->id;
}

unsigned MemoryFileSystem::attributes(const Text& path) {
    log("attributes " + utf8(path));
    const Entry* e = find(path);
    if (!e)
        throw makeError(ErrorKind::kFileNotFound);
    return e->directory ? FileAttribute::kDirectory : 0u;
}

void MemoryFileSystem::rename(const Text& from, const Text& to) {
    log("rename " + utf8(from) + " -> " + utf8(to));
    const Entry* src = find(from);
    if (!src)
        throw makeError(ErrorKind::kFileNotFound);
    const Entry* parent = find(parentOf(to));
    if (!parent || !parent->directory)
        throw makeError(ErrorKind::kPathNotFound);
    const Entry* target = find(to);
    // Finding the source itself is allowed, so a rename that changes only letter case goes
    // through.
    if (target && target->id != src->id)
        throw makeError(ErrorKind::kFileExists);
    // A copy, because the loop below erases the entry src points to.
    const Text oldPath = src->path;
    const Text newPath = normalise(to);
    // Move the entry and, for a directory, everything below it.
    std::vector<Entry> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Text& p = it->second.path;
        // The separator test keeps "/ab" from being taken as lying below "/a".
        if (p == oldPath ||
            (p.size() > oldPath.size() && p.compare(0, oldPath.size(), oldPath) == 0 &&
             p[oldPath.size()] == kDirSeparator)) {
            Entry e = it->second;
            // Renaming "/a" to "/b" turns "/a/x" into "/b" plus "/x"; id and content travel along
            // in the copy.
            e.path = newPath + p.substr(oldPath.size());
            moved.push_back(e);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // Put back only after the walk, so that it never meets an entry it has already renamed.
    for (const Entry& e : moved)
        entries_[key(e.path)] = e;
}

void MemoryFileSystem::remove(const Text& path) {
    log("remove " + utf8(path));
    const Entry* e = find(path);
    if (!e)
        throw makeError(ErrorKind::kFileNotFound);
    if (e->directory)
        throw makeError(ErrorKind::kPathFileAccess);
    entries_.erase(key(path));
}

void MemoryFileSystem::makeDirectory(const Text& path) {
    log("mkdir " + utf8(path));
    if (find(path))
        throw makeError(ErrorKind::kPathFileAccess);
    // Unlike addDirectory(), this does not create missing parents.
    const Entry* parent = find(parentOf(path));
    if (!parent || !parent->directory)
        throw makeError(ErrorKind::kPathNotFound);
    Entry e;
    e.path = normalise(path);
    e.directory = true;
    e.id = nextId_++;
    entries_[key(path)] = e;
}

void MemoryFileSystem::changeDirectory(const Text& path) {
    log("chdir " + utf8(path));
    const Entry* e = find(path);
    if (!e || !e->directory)
        throw makeError(ErrorKind::kPathNotFound);
    // Takes the stored spelling, not the caller's.
    current_ = e->path;
}

void MemoryFileSystem::checkDirectory(const Text& dir) {
    log("checkdir " + utf8(dir));
    const Entry* e = find(dir);
    if (!e || !e->directory)
        throw makeError(ErrorKind::kPathNotFound);
}

bool MemoryFileSystem::tooLong(const Text& path) const {
    const Text p = normalise(path);
    const Text name = p.substr(p.rfind(kDirSeparator) + 1);
    // Both limits count UTF-8 bytes, not characters: a name of 128 two-byte characters is 256
    // bytes and too long.
    return encodeUtf8(name).size() > 255 || encodeUtf8(p).size() >= 4096;
}

}  // namespace quorvel::testkit
