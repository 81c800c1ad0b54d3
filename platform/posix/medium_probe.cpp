#include "platform/posix/medium_probe.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/posix/file_io.hpp"

namespace quorvel {

namespace {

// statfs's f_type of the kinds told apart here (linux/magic.h).
constexpr std::uint64_t kExt4Magic = 0xEF53;
constexpr std::uint64_t kXfsMagic = 0x58465342;
constexpr std::uint64_t kBtrfsMagic = 0x9123683E;
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kOverlayMagic = 0x794C7630;
constexpr std::uint64_t kF2fsMagic = 0xF2F52010;
constexpr std::uint64_t kMsdosMagic = 0x4D44;
constexpr std::uint64_t kExfatMagic = 0x2011BAB0;
constexpr std::uint64_t kNtfs3Magic = 0x7366746E;

// The kinds whose every directory tells case apart and takes every name but "/" and NUL, as
// long as the kernel's NAME_MAX in bytes (ext4 and F2FS only where a folder has no case
// folding, which is asked of the directory).
constexpr std::array<const char*, 11> kPosixKinds = {
    "ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "overlay", "f2fs", "zfs", "ramfs", "bcachefs"};

bool isPosixKind(const std::string& type, std::uint64_t magic) {
    for (const char* kind : kPosixKinds) {
        if (type == kind)
            return true;
    }
    if (!type.empty())
        return false;
    return magic == kExt4Magic || magic == kXfsMagic || magic == kBtrfsMagic ||
           magic == kTmpfsMagic || magic == kOverlayMagic || magic == kF2fsMagic;
}

bool isFatKind(const std::string& type, std::uint64_t magic) {
    return type == "vfat" || type == "msdos" || type == "fuse.fusefat" || type == "fuse.vfat" ||
           (type.empty() && magic == kMsdosMagic);
}

bool isExfatKind(const std::string& type, std::uint64_t magic) {
    return type == "exfat" || type == "fuse.exfat" || (type.empty() && magic == kExfatMagic);
}

bool isNtfsKind(const std::string& type, std::uint64_t magic) {
    return type == "ntfs" || type == "ntfs3" || type == "fuse.ntfs-3g" ||
           (type.empty() && magic == kNtfs3Magic);
}

std::string readMountInfo() {
    std::string text;
    if (FILE* f = std::fopen("/proc/self/mountinfo", "re")) {
        std::array<char, 8192> buffer{};
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
            text.append(buffer.data(), n);
        std::fclose(f);
    }
    return text;
}

bool statAt(int dirFd, const std::string& leaf) {
    struct stat st {};
    return ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the directory has ext4's or F2FS's case folding set.
bool foldsCase(int dirFd) {
    const UniqueFd fd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    int flags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
        return false;
#ifdef FS_CASEFOLD_FL
    return (flags & FS_CASEFOLD_FL) != 0;
#else
    return (flags & 0x40000000) != 0;
#endif
}

std::string swappedCase(const std::string& name) {
    std::string swapped = name;
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return swapped;
}

// The probe names of one learning: each on record before it is made, noted gone after.
class Probe {
  public:
    Probe(int dirFd, const Text& dirPath, TransientNameLog* log)
        : dirFd_(dirFd), dirPath_(dirPath), log_(log) {
        static std::atomic<unsigned> probes{0};
        base_ = ".quorvel-probe-" + std::to_string(::getpid()) + "-" +
                std::to_string(probes.fetch_add(1)) + "-aB";
    }

    const std::string& base() const { return base_; }

    // Makes the probe file `leaf`; 0 or the errno of the failure. Raises when it cannot go
    // on record.
    int make(const std::string& leaf) {
        tell(leaf);
        const int fd = ::openat(dirFd_, leaf.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int e = errno;
            gone(leaf);
            return e;
        }
        ::close(fd);
        return 0;
    }
    // A second name `leaf` of the probe file; 0 or the errno.
    int link(const std::string& leaf) {
        tell(leaf);
        if (::linkat(dirFd_, base_.c_str(), dirFd_, leaf.c_str(), 0) != 0) {
            const int e = errno;
            gone(leaf);
            return e;
        }
        return 0;
    }
    // The probe file moved to `leaf` with a rename that refuses to replace, and back; 0 or the
    // errno of the first.
    int renameNoReplace(const std::string& leaf) {
        tell(leaf);
        if (::renameat2(dirFd_, base_.c_str(), dirFd_, leaf.c_str(), RENAME_NOREPLACE) != 0) {
            const int e = errno;
            gone(leaf);
            return e;
        }
        if (::renameat2(dirFd_, leaf.c_str(), dirFd_, base_.c_str(), RENAME_NOREPLACE) == 0)
            gone(leaf);
        return 0;
    }
    void remove(const std::string& leaf) {
        if (::unlinkat(dirFd_, leaf.c_str(), 0) == 0 || errno == ENOENT)
            gone(leaf);
    }

  private:
    TransientName nameOf(const std::string& leaf) const {
        const Text path = dirPath_ + decodeUtf8(leaf);
        return {TransientKind::kTemporary, path, path, FileIdentity{}};
    }
    void tell(const std::string& leaf) {
        if (log_ != nullptr)
            log_->beforeTransientName(nameOf(leaf));
    }
    void gone(const std::string& leaf) {
        if (log_ != nullptr)
            log_->transientNameGone(nameOf(leaf));
    }

    int dirFd_;
    Text dirPath_;
    TransientNameLog* log_;
    std::string base_;
};

}  // namespace

std::optional<std::string> mountType(std::string_view mountinfo, unsigned major, unsigned minor) {
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    std::optional<std::string> type;
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
        // id parent major:minor root mountpoint options [optional fields] - type source ...
        const std::size_t first = line.find(' ');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos ||
            line.substr(second + 1, device.size() + 1) != device + " ")
            continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            continue;
        const std::string_view rest = line.substr(dash + 3);
        type = std::string(rest.substr(0, rest.find(' ')));  // the last mount of it wins
    }
    return type;
}

bool kindIsCertain(const std::string& type, std::uint64_t magic) {
    return isPosixKind(type, magic);
}

MediumTraits traitsOfKind(const std::string& type, std::uint64_t magic, std::size_t limit) {
    MediumTraits traits = posixMedium();
    traits.kind = decodeUtf8(type.empty() ? "unknown" : type);
    traits.nameLimit = limit > 0 ? limit : NAME_MAX;
    if (isPosixKind(type, magic))
        return traits;
    traits.certain = false;
    traits.lengthUnit = LengthUnit::kUtf16Units;
    traits.nameLimit = 255;
    traits.refusesNonUtf8 = true;
    if (isFatKind(type, magic) || isExfatKind(type, magic)) {
        traits.renameKeepsTimes = type != "fuse.fusefat";
        traits.caseSensitive = false;
        traits.refusesWindowsSet = true;
        traits.noReplaceRename = false;
        traits.hardLinks = false;
        return traits;
    }
    if (isNtfsKind(type, magic))
        return traits;
    // FUSE and every other kind: the safe answers.
    traits.lengthUnit = LengthUnit::kBytes;
    traits.nameLimit = limit > 0 ? limit : NAME_MAX;
    traits.refusesNonUtf8 = false;
    traits.refusesWindowsSet = true;
    traits.noReplaceRename = false;
    traits.hardLinks = false;
    return traits;
}

std::size_t fusefatNameLimit(std::size_t clusterBytes) {
    return std::min<std::size_t>(255, 13 * (std::max<std::size_t>(clusterBytes, 512) / 32));
}

MediumTraits learnMedium(int dirFd, const Text& dirPath, TransientNameLog* log) {
    struct statfs fsInfo {};
    struct stat st {};
    if (::fstatfs(dirFd, &fsInfo) != 0 || ::fstat(dirFd, &st) != 0)
        throw errorFromErrno(errno, true);
    const auto magic = static_cast<std::uint64_t>(fsInfo.f_type);
    const auto limit = static_cast<std::size_t>(fsInfo.f_namelen);
    const std::string type =
        mountType(readMountInfo(), ::major(st.st_dev), ::minor(st.st_dev)).value_or(std::string());
    MediumTraits traits = traitsOfKind(type, magic, limit);
    const bool fusefat = type == "fuse.fusefat";
    if (fusefat)
        traits.nameLimit = fusefatNameLimit(0);  // the smallest clusters, until a file tells
    if (kindIsCertain(type, magic) && !foldsCase(dirFd))
        return traits;

    Probe probe(dirFd, dirPath, log);
    const std::string& base = probe.base();
    if (probe.make(base) != 0)
        return traits;  // read-only or barred: the safe answers of its kind
    MediumTraits learned = traits;
    learned.certain = true;
    // A new file tells the cluster (a folder just mounted may not: the root said 4096 on 512).
    struct stat made {};
    if (fusefat && ::fstatat(dirFd, base.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0)
        learned.nameLimit = fusefatNameLimit(static_cast<std::size_t>(made.st_blksize));
    learned.caseSensitive = !statAt(dirFd, swappedCase(base));

    // One name for each kind of character in question, each made and removed again.
    auto takes = [&](const std::string& leaf) {
        if (probe.make(leaf) != 0)
            return false;
        probe.remove(leaf);
        return true;
    };
    learned.refusesWindowsSet = !takes(base + "-w:") || !takes(base + "-c\x01");
    learned.refusesNonAscii = !takes(base + "-\xC3\xA9");
    learned.refusesNonUtf8 = !takes(base + "-\xFF");
    if (!learned.refusesNonAscii) {
        // 120 times U+00E9: 240 UTF-16 units but 240 bytes more than the name's own 120.
        std::string accented;
        for (int i = 0; i < 120; ++i)
            accented += "\xC3\xA9";
        learned.lengthUnit = takes(base + accented) ? LengthUnit::kUtf16Units : LengthUnit::kBytes;
    }
    const std::string linked = base + "-l";
    learned.hardLinks = probe.link(linked) == 0;
    if (learned.hardLinks)
        probe.remove(linked);
    const int renamed = probe.renameNoReplace(base + "-r");
    learned.noReplaceRename = renamed != EINVAL && renamed != ENOSYS;
    probe.remove(base);
    return learned;
}

Text MediumCache::keyOf(const Text& dir) {
    Text key = withoutTrailingSeparators(dir);
    key.push_back(kDirSeparator);
    return key;
}

MediumTraits MediumCache::of(const Text& dir, int dirFd, TransientNameLog* log,
                             std::optional<std::uint64_t> device) {
    const Text key = keyOf(dir);
    struct stat st {};
    if (!device) {
        if (::fstat(dirFd, &st) != 0)
            throw errorFromErrno(errno, true);
        device = static_cast<std::uint64_t>(st.st_dev);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = byDirectory_.find(key); it != byDirectory_.end())
            return it->second;
        if (const auto it = byDevice_.find(*device); it != byDevice_.end()) {
            if (byDirectory_.size() >= kDirectoriesKept)
                byDirectory_.clear();
            byDirectory_.emplace(key, it->second);
            return it->second;
        }
    }
    const MediumTraits traits = learnMedium(dirFd, key, log);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (traits.nameLimit < smallestLimit_.load(std::memory_order_relaxed))
        smallestLimit_.store(traits.nameLimit, std::memory_order_relaxed);
    byDevice_.emplace(*device, traits);
    if (byDirectory_.size() >= kDirectoriesKept)
        byDirectory_.clear();
    byDirectory_.emplace(key, traits);
    if (!firstCaseSensitive_)
        firstCaseSensitive_ = traits.caseSensitive;
    return traits;
}

std::optional<MediumTraits> MediumCache::known(const Text& dir) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (byDirectory_.empty())
        return std::nullopt;
    if (const auto it = byDirectory_.find(keyOf(dir)); it != byDirectory_.end())
        return it->second;
    return std::nullopt;
}

bool MediumCache::tooLong(const Text& path) const {
    // Most paths are far from every limit: each part short enough at four bytes (or two
    // UTF-16 units) a character for the smallest limit learned, the whole path for PATH_MAX.
    // Those are answered without the lock or a copy of the directory.
    std::size_t longestPart = 0;
    std::size_t part = 0;
    for (const char32_t c : path) {
        part = c == kDirSeparator ? 0 : part + 1;
        longestPart = std::max(longestPart, part);
    }
    if (longestPart * 4 <= smallestLimit_.load(std::memory_order_relaxed) &&
        path.size() * 4 < PATH_MAX)
        return false;
    const PathParts parts = splitPath(path);
    const std::optional<MediumTraits> medium =
        parts.directory.empty() ? std::nullopt : known(Text(parts.directory));
    if (!medium)
        return exceedsPosixLimits(path);
    // The directory is there, so its own names fit; the new name is counted as the medium
    // counts it, and the whole path as the kernel takes it.
    Text name(parts.name);
    if (nameTooLong(*medium, name))
        return true;
    std::size_t bytes = 0;
    for (const char32_t c : path)
        bytes += encodedUtf8Length(c);
    return bytes >= PATH_MAX;
}

bool MediumCache::caseOnlyChange(const Text& from, const Text& to) const {
    if (!differInCaseAlone(from, to))
        return false;
    const std::optional<MediumTraits> medium = known(Text(splitPath(from).directory));
    return medium && !medium->caseSensitive;
}

bool MediumCache::firstCaseSensitive() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return firstCaseSensitive_.value_or(true);
}

}  // namespace quorvel
