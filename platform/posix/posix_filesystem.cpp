#include "platform/posix/posix_filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

namespace quorvel {

namespace {

// Whether errno says that nothing is at the path (the entry or one of its directories is
// missing).
bool isMissing(int e) {
    return e == ENOENT || e == ENOTDIR;
}

bool lstatOf(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0;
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

// Listing order is lessIgnoringCase: code points compared after upper-casing, ties by the
// names as they stand. The upper-cased name is turned once per entry into a byte key that
// sorts the same way (UTF-8 keeps code point order, the escapes of stray bytes included), so
// the sort compares plain bytes. The first eight bytes of each key also sit in the entry's
// slot as one number, so most comparisons settle without reaching the key. Each name and its
// key lie side by side in one shared buffer, sized from the directory's own size: a listing of
// a hundred thousand names then costs a handful of allocations before the final texts.

void appendSortKey(std::string& keys, std::string_view raw) {
    const std::size_t start = keys.size();
    for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80) {
            keys.resize(start);
            thread_local Text decoded;
            decoded.clear();
            appendDecodedUtf8(decoded, raw);
            for (const char32_t c : decoded)
                appendUtf8(keys, upperChar(c));
            return;
        }
        keys.push_back(static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b));
    }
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
        bytes_.reserve(2 * expectedBytes);
        slots_.reserve(expectedBytes / 32);
    }

    void add(std::string_view raw) {
        Slot s;
        s.at = bytes_.size();
        bytes_.append(raw);
        appendSortKey(bytes_, raw);
        // A name holds at most NAME_MAX bytes and its key three times as many.
        s.rawLength = static_cast<std::uint16_t>(raw.size());
        s.keyLength = static_cast<std::uint16_t>(bytes_.size() - s.at - raw.size());
        s.head = keyHead(key(s));
        slots_.push_back(s);
    }

    std::vector<Text> take() {
        std::sort(slots_.begin(), slots_.end(), [this](const Slot& a, const Slot& b) {
            if (a.head != b.head)
                return a.head < b.head;
            const int byKey = key(a).compare(key(b));
            if (byKey != 0)
                return byKey < 0;
            return decodeUtf8(raw(a)) < decodeUtf8(raw(b));  // equal but for case: rare
        });
        std::vector<Text> names;
        names.reserve(slots_.size());
        for (const Slot& s : slots_)
            names.push_back(decodeUtf8(raw(s)));
        return names;
    }

  private:
    struct Slot {
        std::uint64_t head;
        std::size_t at;  // the name, then its key
        std::uint16_t rawLength, keyLength;
    };
    std::string_view raw(const Slot& s) const { return {bytes_.data() + s.at, s.rawLength}; }
    std::string_view key(const Slot& s) const {
        return {bytes_.data() + s.at + s.rawLength, s.keyLength};
    }

    std::string bytes_;
    std::vector<Slot> slots_;
};

// The bytes of a path, written into a buffer kept for the thread and for the role the path
// plays in a call, so the calls made for every name do not allocate them anew.
enum class PathRole { kFirst, kSecond };

const std::string& pathBytes(TextView path, PathRole role = PathRole::kFirst) {
    thread_local std::string first;
    thread_local std::string second;
    std::string& out = role == PathRole::kFirst ? first : second;
    out.clear();
    appendEncodedUtf8(out, path);
    return out;
}

// How many bytes encodeUtf8 writes for one code point.
std::size_t encodedLength(char32_t c) {
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c >= 0xDC80 && c <= 0xDCFF)
        return 1;  // a byte that was not UTF-8, written back as it was
    if (c >= 0xD800 && c <= 0xDFFF)
        return 3;  // written as U+FFFD
    if (c < 0x10000)
        return 3;
    return c <= 0x10FFFF ? 4 : 3;  // beyond Unicode: written as U+FFFD
}

std::string directoryPart(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The error for a failed rename: a missing source is 53, a missing target directory 76.
RunError renameError(int e, const std::string& from) {
    if (isMissing(e)) {
        struct stat st {};
        if (!lstatOf(from, st))
            return makeError(ErrorKind::kFileNotFound);
        return makeError(ErrorKind::kPathNotFound);
    }
    return errorFromErrno(e);
}

}  // namespace

namespace posix_rename {

int afterCheck(const std::string& from, const std::string& to) {
    struct stat st {};
    if (lstatOf(to, st))
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int byLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        // No hard links here (or none for this source, such as a directory): check and rename.
        if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK)
            return afterCheck(from, to);
        return e;
    }
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());  // take the new name back, so the file keeps its one old name
        return e;
    }
    return 0;
}

int noReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP)
        return byLink(from, to);
    return e;
}

}  // namespace posix_rename

std::vector<Text> PosixFileSystem::list(const Text& dir, ListKind kind) {
    DIR* d = ::opendir(pathBytes(dir).c_str());
    if (d == nullptr)
        throw errorFromErrno(errno, true);
    DirCloser closer(d);
    const int fd = ::dirfd(d);

    // A directory's size on disk grows with the names it holds: it sizes the buffers.
    struct stat st {};
    const std::size_t dirBytes =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    SortedNames names(kind == ListKind::kDirectories ? 0
                                                     : std::min<std::size_t>(dirBytes, 1 << 26));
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
        if (kind == ListKind::kDirectories) {
            // Only the few directories are kept: the files among them are never examined.
            if (isRealDirectory(fd, *entry))
                names.add(entry->d_name);
            continue;
        }
        const EntryKind k = kindOf(fd, *entry);
        if (k == EntryKind::kSkip)
            continue;
        if (k == EntryKind::kDirectory && kind == ListKind::kFiles)
            continue;
        names.add(entry->d_name);
    }
    return names.take();
}

bool PosixFileSystem::exists(const Text& path) {
    struct stat st {};
    if (lstatOf(pathBytes(path), st))
        return true;
    const int e = errno;
    // A path beyond the system's limits holds nothing either.
    if (isMissing(e) || e == ENAMETOOLONG)
        return false;
    throw errorFromErrno(e);
}

bool PosixFileSystem::sameFile(const Text& a, const Text& b) {
    struct stat sa {};
    struct stat sb {};
    if (!lstatOf(pathBytes(a), sa) || !lstatOf(pathBytes(b, PathRole::kSecond), sb))
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

unsigned PosixFileSystem::attributes(const Text& path) {
    struct stat st {};
    if (!lstatOf(pathBytes(path), st)) {
        const int e = errno;
        if (isMissing(e))
            throw makeError(ErrorKind::kFileNotFound);
        throw errorFromErrno(e);
    }
    return S_ISDIR(st.st_mode) ? FileAttribute::kDirectory : 0u;
}

void PosixFileSystem::rename(const Text& from, const Text& to) {
    const std::string& src = pathBytes(from, PathRole::kFirst);
    const std::string& dst = pathBytes(to, PathRole::kSecond);
    struct stat st {};
    if (src == dst) {
        // Renaming an entry to its own name changes nothing.
        if (!lstatOf(src, st))
            throw renameError(errno, src);
        return;
    }
    const int e = posix_rename::noReplace(src, dst);
    if (e == 0)
        return;
    if (e != EEXIST)
        throw renameError(e, src);

    // The target is taken. On a file system that ignores letter case the "taken" target may be
    // the source itself under another spelling: move it through a free name, so the new
    // spelling lands. Where it is a second hard link of the same file (letter case counting),
    // the second step finds the target taken and the source gets its name back.
    struct stat target {};
    if (!lstatOf(src, st) || !lstatOf(dst, target) || st.st_dev != target.st_dev ||
        st.st_ino != target.st_ino) {
        throw makeError(ErrorKind::kFileExists);
    }
    const std::string dir = directoryPart(src);
    std::string temp;
    int moved = EEXIST;
    for (int attempt = 0; attempt < 100 && moved == EEXIST; ++attempt) {
        temp =
            dir + "/.quorvel-rename-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        moved = posix_rename::noReplace(src, temp);
    }
    if (moved != 0)
        throw renameError(moved, src);
    const int landed = posix_rename::noReplace(temp, dst);
    if (landed != 0) {
        posix_rename::noReplace(temp, src);
        throw landed == EEXIST ? makeError(ErrorKind::kFileExists) : errorFromErrno(landed);
    }
}

void PosixFileSystem::remove(const Text& path) {
    if (::unlink(pathBytes(path).c_str()) == 0)
        return;
    const int e = errno;
    if (isMissing(e))
        throw makeError(ErrorKind::kFileNotFound);
    throw errorFromErrno(e);  // a directory is refused (EISDIR), never removed
}

void PosixFileSystem::makeDirectory(const Text& path) {
    if (::mkdir(pathBytes(path).c_str(), 0777) == 0)
        return;
    const int e = errno;
    if (e == EEXIST)
        throw makeError(ErrorKind::kPathFileAccess);
    throw errorFromErrno(e, true);
}

void PosixFileSystem::changeDirectory(const Text& path) {
    if (::chdir(pathBytes(path).c_str()) == 0)
        return;
    throw errorFromErrno(errno, true);
}

bool PosixFileSystem::tooLong(const Text& path) const {
    return exceedsPosixLimits(path);
}

bool exceedsPosixLimits(TextView path) {
    // The bytes are counted as encodeUtf8 would write them, without writing them.
    std::size_t total = 0;
    std::size_t part = 0;
    for (const char32_t c : path) {
        if (c == kDirSeparator) {
            part = 0;
            ++total;
            continue;
        }
        const std::size_t n = encodedLength(c);
        part += n;
        total += n;
        if (part > NAME_MAX)
            return true;
    }
    return total >= PATH_MAX;
}

}  // namespace quorvel
