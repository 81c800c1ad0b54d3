// PosixFileSystem: reading directories (one pass of readdir, sorted ignoring letter case,
// large listings decoded on several threads) and the inodes a listing keeps for the journal.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/parallel.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/posix_support.hpp"

namespace quorvel {

using posix::encodeInto;
using posix::identityOf;

namespace {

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

}  // namespace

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
    std::string_view read(bytes);
    while (read.size() > 1 && read.back() == '/')
        read.remove_suffix(1);
    std::erase_if(listedDirs_, [&](const auto& listed) { return listed.first == read; });
    if (statted) {
        if (listedDirs_.size() == kListedDirectoriesKept)
            listedDirs_.pop_front();
        listedDirs_.emplace_back(std::string(read), identityOf(st));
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

}  // namespace quorvel
