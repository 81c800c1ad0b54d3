// PosixFileSystem: reading directories (one pass of getdents64, sorted ignoring letter case,
// large listings decoded on several threads).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/parallel.hpp"
#include "platform/posix/file_io.hpp"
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

// The entry's type, asked of the file system (links not followed) where the entry does not
// tell it; DT_UNKNOWN when it cannot be asked.
unsigned char typeOf(int dirFd, const dirent64& entry) {
    struct stat st {};
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type;
    if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    return static_cast<unsigned char>(IFTODT(st.st_mode));
}

EntryKind kindOf(int dirFd, const dirent64& entry) {
    switch (typeOf(dirFd, entry)) {
        case DT_REG:
            return EntryKind::kFile;
        case DT_DIR:
            return EntryKind::kDirectory;
        case DT_LNK:
            return kindOfLinkTarget(dirFd, entry.d_name);
        default:
            return EntryKind::kSkip;  // FIFO, socket, device, or not to be told
    }
}

// A large listing's last steps (its keys made, its names decoded)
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
    // Read through the directory's own descriptor, reached without following a link: the
    // level held for it where it was opened for reading, else one opened for this listing.
    int fd = topFd_ >= 0 ? directoryOf(bytes) : -1;
    Level* level = !levels_.empty() && levels_.back().fd == fd && levels_.back().listable
                       ? &levels_.back()
                       : nullptr;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    const UniqueFd owned(level != nullptr ? -1
                         : fd >= 0        ? ::openat(fd, ".", kFlags)
                                          : ::open(bytes.c_str(), kFlags));
    // A directory's size on disk grows with the names it holds: it sizes the buffers of the
    // files. The directories are few beside them.
    struct stat st {};
    if (level == nullptr) {
        fd = owned.get();
        if (fd < 0 || ::fstat(fd, &st) != 0)
            throw errorFromErrno(errno, true);
    } else if (std::exchange(level->read, true) && ::lseek(fd, 0, SEEK_SET) != 0) {
        throw errorFromErrno(errno, true);
    }
    const FileIdentity identity = level != nullptr ? level->identity : identityOf(st);
    const std::size_t dirBytes =
        level != nullptr ? level->size : static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    SortedNames files(what.files ? std::min<std::size_t>(dirBytes, 1 << 26) : 0);
    SortedNames directories(0);
    // The directory's identity as read, for the checks of it until its renames.
    const std::string_view read = posix::trimmed(bytes);
    std::erase_if(listedDirs_, [&](const auto& listed) { return listed.first == read; });
    if (listedDirs_.size() == kListedDirectoriesKept)
        listedDirs_.pop_front();
    listedDirs_.emplace_back(std::string(read), identity);
    dirents_.resize(kDirentBytes);
    for (;;) {
        const ssize_t got = ::getdents64(fd, dirents_.data(), dirents_.size());
        if (got < 0)
            throw errorFromErrno(errno, true);
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(dirents_.data() + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.')
                continue;  // hidden, "." and ".."
            // kindOf says kDirectory exactly where the type is DT_DIR, so one look at the entry
            // serves both sides; for the directories alone the files are never examined further
            // (a symbolic link is never a directory, whatever it leads to).
            const EntryKind k = what.files                     ? kindOf(fd, *entry)
                                : typeOf(fd, *entry) == DT_DIR ? EntryKind::kDirectory
                                                               : EntryKind::kSkip;
            if (k == EntryKind::kSkip)
                continue;
            if (k == EntryKind::kDirectory) {
                if (what.directories)
                    directories.add(entry->d_name);
                if (!what.directoriesAmongFiles)
                    continue;
            }
            files.add(entry->d_name);
        }
    }
    return DirectoryListing{files.take(listingThreads(files.size())), directories.take(1)};
}

}  // namespace quorvel
