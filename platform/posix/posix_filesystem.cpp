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
enum class EntryKind { File, Directory, Skip };

EntryKind kindOfLinkTarget(int dirFd, const char* name) {
    struct stat target {};
    if (::fstatat(dirFd, name, &target, 0) != 0)
        return EntryKind::File;  // dangling or unreadable
    return S_ISREG(target.st_mode) ? EntryKind::File : EntryKind::Skip;
}

EntryKind kindOf(int dirFd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_REG:
            return EntryKind::File;
        case DT_DIR:
            return EntryKind::Directory;
        case DT_LNK:
            return kindOfLinkTarget(dirFd, entry.d_name);
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::Skip;  // FIFO, socket, device
    }
    // The file system does not tell the type in the entry itself: ask for it.
    struct stat st {};
    if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Skip;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Directory;
    if (S_ISLNK(st.st_mode))
        return kindOfLinkTarget(dirFd, entry.d_name);
    return EntryKind::Skip;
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
// slot as one number, so most comparisons settle without reaching the key buffer. Names and
// keys live in two shared buffers: a listing of a hundred thousand names then costs a handful
// of allocations before the final texts.

void appendSortKey(std::string& keys, std::string_view raw) {
    const std::size_t start = keys.size();
    for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80) {
            keys.resize(start);
            for (const char32_t c : decodeUtf8(raw))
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

// Text of the bytes, as decodeUtf8 gives it, with the all-ASCII name (the common one) copied
// in one pass.
Text decodeName(std::string_view raw) {
    Text out(raw.size(), U'\0');
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto b = static_cast<unsigned char>(raw[i]);
        if (b >= 0x80)
            return decodeUtf8(raw);
        out[i] = b;
    }
    return out;
}

class SortedNames {
  public:
    void add(std::string_view raw) {
        Slot s;
        s.rawAt = raws_.size();
        s.rawLength = raw.size();
        raws_.append(raw);
        s.keyAt = keys_.size();
        appendSortKey(keys_, raw);
        s.keyLength = keys_.size() - s.keyAt;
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
            names.push_back(decodeName(raw(s)));
        return names;
    }

  private:
    struct Slot {
        std::uint64_t head;
        std::size_t rawAt, rawLength, keyAt, keyLength;
    };
    std::string_view raw(const Slot& s) const { return {raws_.data() + s.rawAt, s.rawLength}; }
    std::string_view key(const Slot& s) const { return {keys_.data() + s.keyAt, s.keyLength}; }

    std::string raws_;
    std::string keys_;
    std::vector<Slot> slots_;
};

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
            return makeError(err::kFileNotFound);
        return makeError(err::kPathNotFound);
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
    const std::string path = encodeUtf8(dir);
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr)
        throw errorFromErrno(errno, true);
    DirCloser closer(d);
    const int fd = ::dirfd(d);

    SortedNames names;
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
        if (kind == ListKind::Directories) {
            // Only the few directories are kept: the files among them are never examined.
            if (isRealDirectory(fd, *entry))
                names.add(entry->d_name);
            continue;
        }
        const EntryKind k = kindOf(fd, *entry);
        if (k == EntryKind::Skip)
            continue;
        if (k == EntryKind::Directory && kind == ListKind::Files)
            continue;
        names.add(entry->d_name);
    }
    return names.take();
}

bool PosixFileSystem::exists(const Text& path) {
    struct stat st {};
    if (lstatOf(encodeUtf8(path), st))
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
    if (!lstatOf(encodeUtf8(a), sa) || !lstatOf(encodeUtf8(b), sb))
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

unsigned PosixFileSystem::attributes(const Text& path) {
    struct stat st {};
    if (!lstatOf(encodeUtf8(path), st)) {
        const int e = errno;
        if (isMissing(e))
            throw makeError(err::kFileNotFound);
        throw errorFromErrno(e);
    }
    return S_ISDIR(st.st_mode) ? kAttrDirectory : 0u;
}

void PosixFileSystem::rename(const Text& from, const Text& to) {
    const std::string src = encodeUtf8(from);
    const std::string dst = encodeUtf8(to);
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
        throw makeError(err::kFileExists);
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
        throw landed == EEXIST ? makeError(err::kFileExists) : errorFromErrno(landed);
    }
}

void PosixFileSystem::remove(const Text& path) {
    if (::unlink(encodeUtf8(path).c_str()) == 0)
        return;
    const int e = errno;
    if (isMissing(e))
        throw makeError(err::kFileNotFound);
    throw errorFromErrno(e);  // a directory is refused (EISDIR), never removed
}

void PosixFileSystem::makeDirectory(const Text& path) {
    if (::mkdir(encodeUtf8(path).c_str(), 0777) == 0)
        return;
    const int e = errno;
    if (e == EEXIST)
        throw makeError(err::kPathFileAccess);
    throw errorFromErrno(e, true);
}

void PosixFileSystem::changeDirectory(const Text& path) {
    if (::chdir(encodeUtf8(path).c_str()) == 0)
        return;
    throw errorFromErrno(errno, true);
}

bool PosixFileSystem::tooLong(const Text& path) const {
    const std::string bytes = encodeUtf8(path);
    if (bytes.size() >= PATH_MAX)
        return true;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('/', start);
        if (end == std::string::npos)
            end = bytes.size();
        if (end - start > NAME_MAX)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace quorvel
