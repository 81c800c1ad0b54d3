#include "platform/posix/posix_filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/parallel.hpp"
#include "platform/posix/file_io.hpp"
#include "platform/posix/no_replace_rename.hpp"

namespace quorvel {

namespace {

// Whether errno says that nothing is at the path (the entry or one of its directories is
// missing).
bool isMissing(int e) {
    return e == ENOENT || e == ENOTDIR;
}

FileIdentity identityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What a directory entry is, as far as listing is concerned.
enum class EntryKind { kFile, kDirectory, kSkip };

EntryKind kindOfLinkTarget(int dirFd, const char* name) {
    struct stat target {};
    if (::fstatat(dirFd, name, &target, 0) != 0)
        return EntryKind::kFile;  // dangling or unreadable
    return S_ISREG(target.st_mode) ? EntryKind::kFile : EntryKind::kSkip;
}

EntryKind kindOf(int dirFd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_REG:
            return EntryKind::kFile;
        case DT_DIR:
            return EntryKind::kDirectory;
        case DT_LNK:
            return kindOfLinkTarget(dirFd, entry.d_name);
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::kSkip;  // FIFO, socket, device
    }
    // The file system does not tell the type in the entry itself: ask for it.
    struct stat st {};
    if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::kSkip;
    if (S_ISREG(st.st_mode))
        return EntryKind::kFile;
    if (S_ISDIR(st.st_mode))
        return EntryKind::kDirectory;
    if (S_ISLNK(st.st_mode))
        return kindOfLinkTarget(dirFd, entry.d_name);
    return EntryKind::kSkip;
}

// Whether the directory entries of the file system that holds `dirFd` carry the inode numbers
// their files report (d_ino == st_ino for every file): true of the local file systems named
// here. Others (overlay and network file systems among them) may number entries otherwise.
bool inodesInEntries(int dirFd) {
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// Whether the entry is a real directory: a symbolic link never is, whatever it leads to, so
// its target is never looked at.
bool isRealDirectory(int dirFd, const dirent& entry) {
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

class DirCloser {
  public:
    explicit DirCloser(DIR* dir) : dir_(dir) {}
    ~DirCloser() { ::closedir(dir_); }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

  private:
    DIR* dir_;
};

// A large listing's last steps (its keys made, its names decoded, its table of inodes filled)
// share the processors the program may run on, up to four: every key and name is fresh
// memory, and the system clears each fresh page before it is first used, which at a hundred
// thousand names is most of the listing's time. Below some thousands of names a thread costs
// more than it saves.
constexpr std::size_t kMostListingThreads = 4;

std::size_t listingThreads(std::size_t names) {
    if (names < PosixFileSystem::kNamesForListingThreads)
        return 1;
    return usableThreads(kMostListingThreads);
}

// Listing order is lessIgnoringCase: code points compared after upper-casing, ties by the
// names as they stand. The upper-cased name is turned once per entry into a byte key that
// sorts the same way (UTF-8 keeps code point order, the escapes of stray bytes included), so
// the sort compares plain bytes. The first sixteen bytes of each key also sit in the entry's
// slot as two numbers, so most comparisons settle without reaching the key (names of one
// folder often share their first eight bytes: "01 - Artist - ..."). The names lie one after
// the other in one buffer, sized from the directory's own size, and the keys in one buffer
// for each run of names that a thread makes them for: a listing of a hundred thousand names
// then costs a handful of allocations before the final texts.

// `decoded` is scratch space for a name that is not plain ASCII.
void appendSortKey(std::string& keys, std::string_view raw, Text& decoded) {
    // Plain ASCII, nearly every name, is upper-cased in one pass without a test that leaves
    // it (the compiler makes it vector steps); a name with any other byte is done again
    // through its code points.
    const std::size_t start = keys.size();
    keys.resize(start + raw.size());
    char* const key = keys.data() + start;
    unsigned high = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto b = static_cast<unsigned char>(raw[i]);
        high |= b;
        key[i] = static_cast<char>(b - (static_cast<unsigned char>(b - 'a') < 26 ? 32 : 0));
    }
    if (high < 0x80)
        return;
    keys.resize(start);
    decoded.clear();
    appendDecodedUtf8(decoded, raw);
    for (const char32_t c : decoded)
        appendUtf8(keys, upperChar(c));
}

// The first eight bytes of a key as a number that orders as the bytes do. A key shorter than
// eight bytes is padded with zero bytes, which sort first, as the shorter key does: no name
// holds a zero byte, and no key byte is zero.
std::uint64_t keyHead(std::string_view key) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head <<= 8;
        if (i < key.size())
            head |= static_cast<unsigned char>(key[i]);
    }
    return head;
}

class SortedNames {
  public:
    // `expectedBytes`: about how many bytes the names will take, to size the buffers once.
    explicit SortedNames(std::size_t expectedBytes) {
        raw_.reserve(expectedBytes);
        ends_.reserve(expectedBytes / 32);
    }

    // While the directory is read, a name is only kept: its key is made with the others'
    // once the reading is done.
    void add(std::string_view raw) {
        raw_.append(raw);
        ends_.push_back(raw_.size());
    }

    std::size_t size() const { return ends_.size(); }
    // The bytes of the `i`th name added.
    std::string_view name(std::size_t i) const {
        const std::size_t at = i == 0 ? 0 : ends_[i - 1];
        return {raw_.data() + at, ends_[i] - at};
    }

    // The names in listing order. Their keys are made, and the names decoded once sorted, in
    // `parts` runs of them side by side (one on the calling thread, each other on a thread of
    // its own, each run's keys in a buffer of its own).
    std::vector<Text> take(std::size_t parts) {
        const std::size_t count = size();
        // Left unwritten here: each run writes its own slots, and so has their pages cleared.
        std::unique_ptr<Slot[]> slots(new Slot[count]);
        std::vector<std::string> keys(parts);
        inParallel(parts, [&](std::size_t part) {
            const std::size_t from = count * part / parts;
            const std::size_t end = count * (part + 1) / parts;
            std::string& k = keys[part];
            k.reserve(from < end ? ends_[end - 1] - (from == 0 ? 0 : ends_[from - 1]) : 0);
            Text decoded;  // scratch for appendSortKey
            for (std::size_t i = from; i < end; ++i) {
                Slot& s = slots[i];
                s.index = i;
                s.at = k.size();
                appendSortKey(k, name(i), decoded);
                // A name holds at most NAME_MAX bytes and its key three times as many.
                s.keyLength = static_cast<std::uint16_t>(k.size() - s.at);
                s.part = static_cast<std::uint8_t>(part);
            }
            for (std::size_t i = from; i < end; ++i) {
                Slot& s = slots[i];
                const std::string_view key = keyOf(keys, s);
                s.head = keyHead(key);
                s.next = key.size() > 8 ? keyHead(key.substr(8)) : 0;
            }
        });
        std::sort(slots.get(), slots.get() + count, [&](const Slot& a, const Slot& b) {
            if (a.head != b.head)
                return a.head < b.head;
            if (a.next != b.next)
                return a.next < b.next;
            const int byKey = keyOf(keys, a).compare(keyOf(keys, b));
            if (byKey != 0)
                return byKey < 0;
            // Equal but for case: rare.
            return decodeUtf8(name(a.index)) < decodeUtf8(name(b.index));
        });
        std::vector<Text> names(count);
        inParallel(parts, [&](std::size_t part) {
            const std::size_t end = count * (part + 1) / parts;
            for (std::size_t i = count * part / parts; i < end; ++i)
                names[i] = decodeUtf8(name(slots[i].index));
        });
        return names;
    }

  private:
    struct Slot {
        std::uint64_t head;
        std::uint64_t next;  // the key's next eight bytes, the same way
        std::size_t index;   // the name's, in the order added
        std::size_t at;      // the key's, in its run's buffer
        std::uint16_t keyLength;
        std::uint8_t part;  // the run that made the key
    };
    static std::string_view keyOf(const std::vector<std::string>& keys, const Slot& s) {
        return {keys[s.part].data() + s.at, s.keyLength};
    }

    std::string raw_;                // the names' bytes, one after the other
    std::vector<std::size_t> ends_;  // where each name ends in raw_
};

// The bytes of a path written into `buffer`, which the caller keeps so that the calls made
// for every name do not allocate them anew. A name holding a NUL character is refused: the
// system would cut it there and act on another name.
const std::string& encodeInto(std::string& buffer, TextView path) {
    buffer.clear();
    appendEncodedUtf8(buffer, path);
    if (buffer.find('\0') != std::string::npos)
        throw makeError(ErrorKind::kBadFileName);
    return buffer;
}

// The directory part of a path ("/" between them), without the last name.
std::string_view directoryPart(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return path.substr(0, slash);
}

// The error for a failed rename: a missing source is 53, a missing target directory 76.
RunError renameError(int e, int fromDir, const char* from) {
    if (isMissing(e)) {
        struct stat st {};
        if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return makeError(ErrorKind::kFileNotFound);
        return makeError(ErrorKind::kPathNotFound);
    }
    return errorFromErrno(e);
}

}  // namespace

PosixFileSystem::PosixFileSystem() = default;

PosixFileSystem::~PosixFileSystem() {
    dropLevelsFrom(0);
    if (topFd_ >= 0)
        ::close(topFd_);
    if (looseFd_ >= 0)
        ::close(looseFd_);
}

void PosixFileSystem::confineTo(const Text& top) {
    std::string bytes = encodeInto(path_, top);
    while (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    const int fd = ::open(bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errorFromErrno(errno, true);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw errorFromErrno(e, true);
    }
    dropLevelsFrom(0);
    if (topFd_ >= 0)
        ::close(topFd_);
    topFd_ = fd;
    topIdentity_ = identityOf(st);
    top_ = bytes == "/" ? bytes : bytes + "/";
    listedDir_.clear();
}

void PosixFileSystem::dropLevelsFrom(std::size_t depth) {
    while (levels_.size() > depth) {
        ::close(levels_.back().fd);
        levels_.pop_back();
    }
}

int PosixFileSystem::descend(std::string_view rel, std::size_t* depthOut) {
    int fd = topFd_;
    std::size_t depth = 0;
    std::size_t pos = 0;
    while (pos < rel.size()) {
        std::size_t slash = rel.find('/', pos);
        if (slash == std::string_view::npos)
            slash = rel.size();
        const std::string_view part = rel.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            throw makeError(ErrorKind::kPermissionDenied);  // a step out of the tree
        if (depth < levels_.size()) {
            if (levels_[depth].name == part) {
                fd = levels_[depth].fd;
                ++depth;
                continue;
            }
            dropLevelsFrom(depth);
        }
        const std::string name(part);
        // Never through a symbolic link: one here (a directory swapped for a link after it was
        // listed) is refused, whatever it leads to.
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            if (e == ELOOP || isMissing(e))
                throw makeError(ErrorKind::kPathNotFound);
            throw errorFromErrno(e, true);
        }
        struct stat st {};
        if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(next);
            throw makeError(ErrorKind::kPathNotFound);
        }
        levels_.push_back({name, next, identityOf(st)});
        fd = next;
        ++depth;
    }
    if (depthOut != nullptr)
        *depthOut = depth;
    return fd;
}

std::optional<int> PosixFileSystem::parentOfEntry(const Text& path, std::string& leaf) {
    try {
        return parentOf(encodeInto(path_, path), leaf);
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kPathNotFound)
            return std::nullopt;
        throw;
    }
}

int PosixFileSystem::parentOf(const std::string& path, std::string& leaf) {
    if (topFd_ < 0) {
        leaf = path;
        return AT_FDCWD;
    }
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    const std::string_view topNoSlash = std::string_view(top_).substr(0, top_.size() - 1);
    if (p == topNoSlash || p == top_) {
        leaf = ".";
        return topFd_;
    }
    if (p.substr(0, top_.size()) != top_)
        throw makeError(ErrorKind::kPermissionDenied);  // outside the tree
    const std::string_view rel = p.substr(top_.size());
    const auto slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (name == "..")
        throw makeError(ErrorKind::kPermissionDenied);
    leaf.assign(name.empty() ? std::string_view(".") : name);
    return descend(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
}

int PosixFileSystem::directoryOf(const std::string& path) {
    if (topFd_ >= 0) {
        std::string_view p(path);
        while (p.size() > 1 && p.back() == '/')
            p.remove_suffix(1);
        const std::string_view topNoSlash = std::string_view(top_).substr(0, top_.size() - 1);
        if (p == topNoSlash || p == top_)
            return topFd_;
        if (p.substr(0, top_.size()) != top_)
            throw makeError(ErrorKind::kPermissionDenied);
        return descend(p.substr(top_.size()));
    }
    if (looseFd_ >= 0 && loosePath_ == path)
        return looseFd_;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errorFromErrno(errno, true);
    if (looseFd_ >= 0)
        ::close(looseFd_);
    looseFd_ = fd;
    loosePath_ = path;
    return fd;
}

std::vector<Text> PosixFileSystem::list(const Text& dir, ListKind kind) {
    // The names are moved out of the listing the reading returns.
    if (kind == ListKind::kDirectories)
        return readDirectory(dir, {.directories = true}).directories;
    const bool withDirectories = kind == ListKind::kFilesAndDirectories;
    return readDirectory(dir, {.files = true, .directoriesAmongFiles = withDirectories}).files;
}

DirectoryListing PosixFileSystem::listFilesAndDirectories(const Text& dir) {
    return readDirectory(dir, {.files = true, .directories = true});
}

DirectoryListing PosixFileSystem::readDirectory(const Text& dir, Gathering what) {
    const std::string& bytes = encodeInto(path_, dir);
    // Read through the directory's own descriptor, reached without following a link.
    const int fd0 = topFd_ >= 0
                        ? ::openat(directoryOf(bytes), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd0 < 0)
        throw errorFromErrno(errno, true);
    DIR* d = ::fdopendir(fd0);
    if (d == nullptr) {
        const int e = errno;
        ::close(fd0);
        throw errorFromErrno(e, true);
    }
    DirCloser closer(d);
    const int fd = ::dirfd(d);

    // A directory's size on disk grows with the names it holds: it sizes the buffers of the
    // files. The directories are few beside them.
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const std::size_t dirBytes =
        statted && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    SortedNames files(what.files ? std::min<std::size_t>(dirBytes, 1 << 26) : 0);
    SortedNames directories(0);
    // A listing of files takes the place of the last one; the inodes its entries carry are
    // kept where they are the inodes of the files.
    if (statted) {
        listedDir_.assign(bytes);
        while (listedDir_.size() > 1 && listedDir_.back() == '/')
            listedDir_.pop_back();
        listedDirIdentity_ = identityOf(st);
    } else {
        listedDir_.clear();
    }
    // Asked once a device: a walk reads thousands of folders of one file system.
    bool inodesHere = false;
    if (keepListed_ && what.files && statted) {
        const auto device = static_cast<std::uint64_t>(st.st_dev);
        if (!inodesInEntriesOf_ || inodesInEntriesOf_->first != device)
            inodesInEntriesOf_.emplace(device, inodesInEntries(fd));
        inodesHere = inodesInEntriesOf_->second;
    }
    const bool keepInodes = inodesHere;
    std::string listedDir;
    std::vector<std::uint64_t> inodes;  // of the files, in the order read
    if (what.files) {
        listed_.clear();
        if (keepInodes) {
            listedDir = bytes;
            if (listedDir.empty() || listedDir.back() != '/')
                listedDir.push_back('/');
            // About one name in every 48 bytes of the directory (a name, its entry's header and
            // the blocks' slack); the vector grows should more come.
            inodes.reserve(dirBytes / 48);
        }
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (entry == nullptr) {
            if (errno != 0)
                throw errorFromErrno(errno, true);
            break;
        }
        if (entry->d_name[0] == '.')
            continue;  // hidden, "." and ".."
        if (!what.files) {
            // Only the few directories are kept: the files among them are never examined.
            if (isRealDirectory(fd, *entry))
                directories.add(entry->d_name);
            continue;
        }
        // kindOf says kDirectory exactly where isRealDirectory says yes (the entry's type, or
        // for an unknown type a status call that does not follow a link), so this one look at
        // the entry serves both sides.
        const EntryKind k = kindOf(fd, *entry);
        if (k == EntryKind::kSkip)
            continue;
        if (k == EntryKind::kDirectory) {
            if (what.directories)
                directories.add(entry->d_name);
            if (!what.directoriesAmongFiles)
                continue;
        }
        files.add(entry->d_name);
        if (keepInodes)
            inodes.push_back(entry->d_ino);
    }
    // The table of inodes is filled once the count of names is known, so it is made of the
    // size they need; for a large listing on a thread of its own while the names are sorted
    // and decoded.
    const std::size_t threads = listingThreads(files.size());
    // The names' bytes stay as they are while the listing is taken, so the filling reads them
    // alongside.
    const auto fillListed = [this, &inodes, &files] {
        listed_.fill(inodes.size(), [&](std::size_t i) {
            return ListedInodes::Slot{ListedInodes::hashOf(files.name(i)), inodes[i]};
        });
    };
    std::optional<WorkThread> filling;
    if (keepInodes) {
        if (threads > 1)
            filling.emplace(fillListed);
        else
            fillListed();
    }
    DirectoryListing listing{files.take(threads), directories.take(1)};
    if (filling)
        filling->join();
    if (keepInodes) {
        // Only a listing read to its end is used: its directory marks the table as in use.
        listed_.dir = std::move(listedDir);
        listed_.device = static_cast<std::uint64_t>(st.st_dev);
    }
    return listing;
}

void PosixFileSystem::keepListedIdentities() {
    keepListed_ = true;
    listed_.clear();
}

void PosixFileSystem::ListedInodes::clear() {
    dir.clear();
    entries.clear();
}

std::size_t PosixFileSystem::ListedInodes::hashOf(std::string_view name) {
    const std::size_t h = std::hash<std::string_view>{}(name);
    return h == 0 ? 1 : h;
}

void PosixFileSystem::ListedInodes::reset(std::size_t names) {
    std::size_t size = 16;
    while (size < names + names / 4)  // at most four in five taken
        size *= 2;
    entries.assign(size, Slot{});
    taken = 0;
}

void PosixFileSystem::ListedInodes::fill(std::size_t count,
                                         const std::function<Slot(std::size_t i)>& listed) {
    reset(count);
    for (std::size_t i = 0; i < count; ++i)
        insert(listed(i));
}

void PosixFileSystem::ListedInodes::insert(const Slot& entry) {
    const std::size_t mask = entries.size() - 1;
    for (std::size_t i = entry.hash & mask;; i = (i + 1) & mask) {
        Slot& slot = entries[i];
        if (slot.hash == entry.hash) {
            slot.inode = 0;  // two names, one hash: neither is answered from here
            return;
        }
        if (slot.hash == 0) {
            slot = entry;
            ++taken;
            return;
        }
    }
}

PosixFileSystem::ListedInodes::Slot* PosixFileSystem::ListedInodes::find(std::string_view path) {
    if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0)
        return nullptr;
    const std::string_view name = path.substr(dir.size());
    if (name.find('/') != std::string_view::npos)
        return nullptr;
    const std::size_t h = hashOf(name);
    const std::size_t mask = entries.size() - 1;
    for (std::size_t i = h & mask; entries[i].hash != 0; i = (i + 1) & mask) {
        if (entries[i].hash == h)
            return &entries[i];
    }
    return nullptr;
}

void PosixFileSystem::forgetListed(const std::string& path) {
    if (ListedInodes::Slot* slot = listed_.find(path))
        slot->inode = 0;
}

std::optional<FileIdentity> PosixFileSystem::listedIdentity(const Text& path) {
    if (const ListedInodes::Slot* slot = listed_.find(encodeInto(path_, path));
        slot != nullptr && slot->inode != 0)
        return FileIdentity{listed_.device, slot->inode};
    return identity(path);
}

namespace {

// The status of the entry `leaf` in `dir`, links not followed; false with errno set.
bool statAt(int dir, const std::string& leaf, struct stat& st) {
    return ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool PosixFileSystem::exists(const Text& path) {
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        return false;  // a directory on the way is missing or no directory
    const int dir = *parent;
    struct stat st {};
    if (statAt(dir, leaf, st))
        return true;
    const int e = errno;
    // A path beyond the system's limits holds nothing either.
    if (isMissing(e) || e == ENAMETOOLONG)
        return false;
    throw errorFromErrno(e);
}

bool PosixFileSystem::sameFile(const Text& a, const Text& b) {
    std::string& leaf = leaf_;
    struct stat sa {};
    struct stat sb {};
    try {
        if (!statAt(parentOf(encodeInto(path_, a), leaf), leaf, sa))
            return false;
        if (!statAt(parentOf(encodeInto(path_, b), leaf), leaf, sb))
            return false;
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kPathNotFound)
            return false;
        throw;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

unsigned PosixFileSystem::attributes(const Text& path) {
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        throw makeError(ErrorKind::kFileNotFound);
    const int dir = *parent;
    struct stat st {};
    if (!statAt(dir, leaf, st)) {
        const int e = errno;
        if (isMissing(e))
            throw makeError(ErrorKind::kFileNotFound);
        throw errorFromErrno(e);
    }
    return S_ISDIR(st.st_mode) ? FileAttribute::kDirectory : 0u;
}

void PosixFileSystem::rename(const Text& from, const Text& to) {
    const std::string& src = encodeInto(path_, from);
    const std::string& dst = encodeInto(secondPath_, to);
    forgetListed(src);
    forgetListed(dst);
    std::string& srcLeaf = leaf_;
    std::string& dstLeaf = secondLeaf_;
    struct stat st {};
    int srcDir = parentOf(src, srcLeaf);
    int heldSrc = -1;
    if (srcDir >= 0 && directoryPart(src) != directoryPart(dst)) {
        // The target's directory may need other levels: keep the source's own descriptor.
        heldSrc = ::fcntl(srcDir, F_DUPFD_CLOEXEC, 0);
        if (heldSrc < 0)
            throw errorFromErrno(errno);
        srcDir = heldSrc;
    }
    const UniqueFd closeHeld(heldSrc);
    const int dstDir = parentOf(dst, dstLeaf);
    if (src == dst) {
        // Renaming an entry to its own name changes nothing.
        if (!statAt(srcDir, srcLeaf, st))
            throw renameError(errno, srcDir, srcLeaf.c_str());
        return;
    }
    const int e = renameOnce(srcDir, srcLeaf.c_str(), from, dstDir, dstLeaf.c_str(), to);
    if (e == 0)
        return;
    if (bothNamesKept_) {
        // After the link the old name could not be removed: the file bears both, and keeps
        // them (the journal holds the second name; the next run or undo takes it away once the
        // old name is seen to hold the file).
        const RunError cause = errorFromErrno(e);
        throw RunError(cause.number(), cause.description() +
                                           U" (the old name could not be "
                                           U"removed: the file now bears "
                                           U"both names, which both stay: " +
                                           from + U" and " + to + U")");
    }
    if (e != EEXIST)
        throw renameError(e, srcDir, srcLeaf.c_str());

    // The target is taken. Where the medium ignores letter case and only the case changes, it
    // is taken by the source itself (its other spelling may even stat with an inode of its
    // own there): move it through a free name, so the new spelling lands.
    if (media_.caseOnlyChange(from, to) && statAt(srcDir, srcLeaf, st)) {
        renameThroughTemporary(
            srcDir, srcLeaf, from, dstDir, dstLeaf, to,
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
        return;
    }
    // On a file system that ignores letter case the "taken" target may be
    // the source itself under another spelling: move it through a free name, so the new
    // spelling lands. Where it is a second hard link of the same file (letter case counting),
    // the second step finds the target taken and the source gets its name back.
    struct stat target {};
    if (!statAt(srcDir, srcLeaf, st) || !statAt(dstDir, dstLeaf, target) ||
        st.st_dev != target.st_dev || st.st_ino != target.st_ino) {
        throw makeError(ErrorKind::kFileExists);
    }
    renameThroughTemporary(
        srcDir, srcLeaf, from, dstDir, dstLeaf, to,
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

int PosixFileSystem::renameOnce(int fromDir, const char* fromLeaf, const Text& fromPath, int toDir,
                                const char* toLeaf, const Text& toPath) {
    bothNamesKept_ = false;
    // The usual case needs nothing told.
    if (::renameat2(fromDir, fromLeaf, toDir, toLeaf, RENAME_NOREPLACE) == 0)
        return 0;
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS && refused != EOPNOTSUPP)
        return refused;
    posix_rename::Steps steps;
    auto linkless = [this](const FileIdentity& id) {
        return std::find(linklessDevices_.begin(), linklessDevices_.end(), id.device) !=
               linklessDevices_.end();
    };
    // Each name the file bears for a moment goes on record before it is made, and is noted
    // gone after.
    auto before = [&](TransientKind kind, const FileIdentity& id) {
        if (transientLog_ != nullptr)
            transientLog_->beforeTransientName({kind, fromPath, toPath, id});
    };
    auto gone = [&](TransientKind kind, const FileIdentity& id) {
        if (transientLog_ != nullptr)
            transientLog_->transientNameGone({kind, fromPath, toPath, id});
    };
    steps.beforeSecondName = [&](const FileIdentity& id) {
        if (linkless(id))
            return false;
        before(TransientKind::kSecondName, id);
        return true;
    };
    steps.secondNameGone = [&](const FileIdentity& id) { gone(TransientKind::kSecondName, id); };
    steps.bothNamesKept = [&](const FileIdentity&) { bothNamesKept_ = true; };
    steps.beforePlaceholder = [&](const FileIdentity& id) {
        before(TransientKind::kPlaceholder, id);
    };
    steps.placeholderGone = [&](const FileIdentity& id) { gone(TransientKind::kPlaceholder, id); };
    steps.reservedOnly = [&](const FileIdentity& id, bool everywhere) {
        if (everywhere && !linkless(id))
            linklessDevices_.push_back(id.device);
        if (unsafeTold_ || !unsafeNotice_)
            return;
        unsafeTold_ = true;
        unsafeNotice_(Text(splitPath(toPath).directory));
    };
    return posix_rename::byLinkAt(fromDir, fromLeaf, toDir, toLeaf, &steps);
}

void PosixFileSystem::renameThroughTemporary(int srcDir, const std::string& srcLeaf,
                                             const Text& from, int dstDir,
                                             const std::string& dstLeaf, const Text& to,
                                             const FileIdentity& identity) {
    // The free name lies beside the source: a hidden name no listing shows, so it goes on
    // record before it is made, and the next run puts a file left under it back.
    std::string tempDir;
    if (srcDir == AT_FDCWD) {
        tempDir = directoryPart(encodeUtf8(from));
        tempDir.push_back('/');
    }
    const Text directory(splitPath(from).directory);
    std::string temp;
    Text tempPath;
    int moved = EEXIST;
    for (int attempt = 0; attempt < 100 && moved == EEXIST; ++attempt) {
        const std::string leaf =
            ".quorvel-rename-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        temp = tempDir + leaf;
        struct stat st {};
        if (statAt(srcDir, temp, st))
            continue;  // taken
        tempPath = directory + decodeUtf8(leaf);
        if (transientLog_ != nullptr)
            transientLog_->beforeTransientName(
                {TransientKind::kTemporary, from, tempPath, identity});
        moved = renameOnce(srcDir, srcLeaf.c_str(), from, srcDir, temp.c_str(), tempPath);
        if (moved != 0 && transientLog_ != nullptr)
            transientLog_->transientNameGone({TransientKind::kTemporary, from, tempPath, identity});
    }
    if (moved != 0)
        throw renameError(moved, srcDir, srcLeaf.c_str());
    const int landed = renameOnce(srcDir, temp.c_str(), tempPath, dstDir, dstLeaf.c_str(), to);
    int back = 0;
    if (landed != 0)
        back = renameOnce(srcDir, temp.c_str(), tempPath, srcDir, srcLeaf.c_str(), from);
    // Should the way back be barred too, the file stays under the temporary name, on record:
    // the next run puts it back.
    if (back == 0 && transientLog_ != nullptr)
        transientLog_->transientNameGone({TransientKind::kTemporary, from, tempPath, identity});
    if (landed != 0)
        throw landed == EEXIST ? makeError(ErrorKind::kFileExists) : errorFromErrno(landed);
}

void PosixFileSystem::remove(const Text& path) {
    forgetListed(encodeInto(path_, path));
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        throw makeError(ErrorKind::kFileNotFound);
    const int dir = *parent;
    if (::unlinkat(dir, leaf.c_str(), 0) == 0)
        return;
    const int e = errno;
    if (isMissing(e))
        throw makeError(ErrorKind::kFileNotFound);
    throw errorFromErrno(e);  // a directory is refused (EISDIR), never removed
}

void PosixFileSystem::makeDirectory(const Text& path) {
    forgetListed(encodeInto(path_, path));
    std::string& leaf = leaf_;
    const int dir = parentOf(encodeInto(path_, path), leaf);
    if (::mkdirat(dir, leaf.c_str(), 0777) == 0)
        return;
    const int e = errno;
    if (e == EEXIST)
        throw makeError(ErrorKind::kPathFileAccess);
    throw errorFromErrno(e, true);
}

void PosixFileSystem::changeDirectory(const Text& path) {
    const std::string& bytes = encodeInto(path_, path);
    if (topFd_ < 0) {
        if (::chdir(bytes.c_str()) == 0)
            return;
        throw errorFromErrno(errno, true);
    }
    // Into the directory reached without following a link.
    if (::fchdir(directoryOf(bytes)) == 0)
        return;
    throw errorFromErrno(errno, true);
}

void PosixFileSystem::checkDirectory(const Text& dir) {
    const std::string& bytes = encodeInto(path_, dir);
    struct stat named {};
    if (topFd_ < 0) {
        if (::stat(bytes.c_str(), &named) != 0)
            throw errorFromErrno(errno, true);
        if (!S_ISDIR(named.st_mode))
            throw makeError(ErrorKind::kPathNotFound);
        return;
    }
    std::string_view p(bytes);
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    const std::string_view topNoSlash = std::string_view(top_).substr(0, top_.size() - 1);
    std::size_t depth = 0;
    if (p != topNoSlash && p != top_) {
        if (p.substr(0, top_.size()) != top_)
            throw makeError(ErrorKind::kPermissionDenied);
        descend(p.substr(top_.size()), &depth);
    }
    // The top: still at its path (a link there is followed, as when it was opened).
    if (::stat(top_.c_str(), &named) != 0) {
        const int e = errno;
        if (isMissing(e))
            throw makeError(ErrorKind::kPathNotFound);
        throw errorFromErrno(e, true);
    }
    if (identityOf(named) != topIdentity_)
        throw makeError(ErrorKind::kPathNotFound);
    const FileIdentity held = depth == 0 ? topIdentity_ : levels_[depth - 1].identity;
    // The directory listed last: still the one that listing read.
    if (p == listedDir_ && held != listedDirIdentity_) {
        dropLevelsFrom(depth == 0 ? 0 : depth - 1);
        throw makeError(ErrorKind::kPathNotFound);
    }
    if (depth == 0)
        return;
    // Its own level: still the entry its parent holds under its name, never through a link.
    const std::size_t k = depth - 1;
    const int parent = k == 0 ? topFd_ : levels_[k - 1].fd;
    if (::fstatat(parent, levels_[k].name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        identityOf(named) != held) {
        dropLevelsFrom(k);
        throw makeError(ErrorKind::kPathNotFound);
    }
}

std::optional<FileIdentity> PosixFileSystem::identity(const Text& path) {
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        return std::nullopt;  // a directory on the way is missing or no directory
    const int dir = *parent;
    struct stat st {};
    if (statAt(dir, leaf, st))
        return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino)};
    const int e = errno;
    if (isMissing(e) || e == ENAMETOOLONG)
        return std::nullopt;
    throw errorFromErrno(e);
}

std::optional<FileStatus> PosixFileSystem::status(const Text& path) {
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        return std::nullopt;  // a directory on the way is missing or no directory
    struct statx sx {};
    if (::statx(*parent, leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) ==
        0) {
        FileStatus s;
        s.identity = FileIdentity{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
        s.stamp.size = static_cast<std::int64_t>(sx.stx_size);
        s.stamp.modified = FileTime{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
        if ((sx.stx_mask & STATX_BTIME) != 0)
            s.stamp.born = FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
        return s;
    }
    const int e = errno;
    if (isMissing(e) || e == ENAMETOOLONG)
        return std::nullopt;
    throw errorFromErrno(e);
}

void PosixFileSystem::removeDirectory(const Text& path) {
    forgetListed(encodeInto(path_, path));
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        throw makeError(ErrorKind::kFileNotFound);
    const int dir = *parent;
    if (::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0)
        return;
    const int e = errno;
    if (isMissing(e))
        throw makeError(ErrorKind::kFileNotFound);
    if (e == ENOTEMPTY || e == EEXIST)
        throw makeError(ErrorKind::kPathFileAccess);
    throw errorFromErrno(e);
}

MediumTraits PosixFileSystem::medium(const Text& dir) {
    if (std::optional<MediumTraits> known = media_.known(dir))
        return *known;
    const int fd = directoryOf(encodeInto(path_, withoutTrailingSeparators(dir)));
    return media_.of(dir, fd, transientLog_);
}

bool PosixFileSystem::tooLong(const Text& path) const {
    return media_.tooLong(path);
}

}  // namespace quorvel
