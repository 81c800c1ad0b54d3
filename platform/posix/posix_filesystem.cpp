#include "platform/posix/posix_filesystem.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/posix/file_io.hpp"
#include "platform/posix/no_replace_rename.hpp"
#include "platform/posix/posix_support.hpp"
#include "platform/posix/trash.hpp"

namespace quorvel {

using posix::encodeInto;
using posix::identityOf;
using posix::isMissing;
using posix::statAt;

namespace {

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
    return identityOf(sa) == identityOf(sb);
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
    // A change of letter case alone asks whether the medium ignores case: learned now, before
    // the descriptors of the rename are taken, where no run has asked yet (an undo).
    if (differInCaseAlone(from, to) && !media_.known(Text(splitPath(from).directory)))
        (void)medium(Text(splitPath(from).directory));
    const std::string& src = encodeInto(path_, from);
    const std::string& dst = encodeInto(secondPath_, to);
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
                                           U" (the old name could not be removed: "
                                           U"the file now bears both names, which both stay: " +
                                           from + U" and " + to + U")");
    }
    if (e != EEXIST)
        throw renameError(e, srcDir, srcLeaf.c_str());

    // The target is taken, maybe by the source itself: under another spelling where the medium
    // ignores case and only the case changes (that spelling may even stat with an inode of its
    // own), or as the same inode. It moves through a free name, so the new spelling lands;
    // where it is a second hard link (case counting), the second step finds the target taken
    // and the source gets its name back.
    struct stat target {};
    if (!statAt(srcDir, srcLeaf, st) ||
        (!media_.caseOnlyChange(from, to) &&
         (!statAt(dstDir, dstLeaf, target) || identityOf(st) != identityOf(target))))
        throw makeError(ErrorKind::kFileExists);
    renameThroughTemporary(srcDir, srcLeaf, from, dstDir, dstLeaf, to, identityOf(st));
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
    // A name over the medium's limit is never tried, whoever asks (an undo too): fusefat drops
    // a file whose new name it cannot make.
    if (overLimit(toPath, toDir))
        return ENAMETOOLONG;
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
    auto gone = [&](TransientKind kind, const FileIdentity& id, const FileStamp& landed = {}) {
        if (transientLog_ != nullptr)
            transientLog_->transientNameGone({kind, fromPath, toPath, id, landed});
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
    // Once the file landed, its note holds what it bears there (a medium may stamp it anew).
    steps.placeholderGone = [&](const FileIdentity& id, const struct stat* landed) {
        FileStamp stamp;
        if (landed != nullptr)
            stamp = {landed->st_size,
                     {landed->st_mtim.tv_sec, static_cast<std::uint32_t>(landed->st_mtim.tv_nsec)},
                     {}};
        gone(TransientKind::kPlaceholder, id, stamp);
    };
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

bool PosixFileSystem::overLimit(const Text& path, int dirFd) {
    const PathParts parts = splitPath(path);
    std::optional<MediumTraits> traits = media_.known(Text(parts.directory));
    if (!traits && dirFd >= 0)
        traits = media_.of(Text(parts.directory), dirFd, transientLog_);
    return traits && nameTooLong(*traits, parts.name);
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

std::optional<FileIdentity> PosixFileSystem::identity(const Text& path) {
    std::string& leaf = leaf_;
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        return std::nullopt;  // a directory on the way is missing or no directory
    const int dir = *parent;
    struct stat st {};
    if (statAt(dir, leaf, st))
        return identityOf(st);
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
    return statusAt(*parent, leaf.c_str());
}

std::optional<FileStatus> statusAt(int dir, const char* leaf) {
    struct statx sx {};
    if (::statx(dir, leaf, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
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

namespace {

// Raises the error of a move into or out of the Trash that failed with `e` (0: it did not).
void raiseTrashError(int e) {
    if (e == 0)
        return;
    if (e == EEXIST)
        throw makeError(ErrorKind::kFileExists);
    if (isMissing(e))
        throw makeError(ErrorKind::kFileNotFound);
    throw errorFromErrno(e);
}

}  // namespace

PosixFileSystem::EntryDir::~EntryDir() {
    if (owned >= 0)
        ::close(owned);
}

bool PosixFileSystem::entryDirectory(const Text& path, std::string& leaf, EntryDir& dir) {
    const std::optional<int> parent = parentOfEntry(path, leaf);
    if (!parent)
        return false;
    if (*parent != AT_FDCWD) {
        dir.fd = *parent;
        return true;
    }
    // Unconfined: the directory of the path, opened for the call.
    const auto slash = leaf.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : leaf.substr(0, slash == 0 ? 1 : slash);
    dir.owned = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.owned < 0) {
        if (isMissing(errno))
            return false;
        throw errorFromErrno(errno, true);
    }
    dir.fd = dir.owned;
    if (slash != std::string::npos)
        leaf.erase(0, slash + 1);
    return true;
}

std::optional<Text> PosixFileSystem::trashFor(const Text& path) {
    if (!useTrash_)
        return std::nullopt;
    std::string leaf;
    EntryDir dir;
    // A question only: a path that cannot be reached has no Trash to tell of (the move itself
    // then tells why).
    try {
        if (!entryDirectory(path, leaf, dir))
            return std::nullopt;
    } catch (const RunError&) {
        return std::nullopt;
    }
    const std::optional<std::string> root = posix_trash::trashFor(dir.fd, false);
    if (!root)
        return std::nullopt;
    return decodeUtf8(*root);
}

std::optional<TrashPlace> PosixFileSystem::reserveTrashPlace(const Text& path) {
    std::string leaf;
    EntryDir dir;
    if (!entryDirectory(path, leaf, dir))
        throw makeError(ErrorKind::kFileNotFound);
    struct stat st {};
    if (!statAt(dir.fd, leaf, st)) {
        if (isMissing(errno))
            throw makeError(ErrorKind::kFileNotFound);
        throw errorFromErrno(errno);
    }
    if (!useTrash_)
        return std::nullopt;
    const std::optional<MediumTraits> medium = media_.known(Text(splitPath(path).directory));
    const std::optional<std::string> trashed =
        posix_trash::reserve(dir.fd, leaf, medium ? medium->nameLimit : NAME_MAX);
    if (!trashed)
        return std::nullopt;
    return TrashPlace{decodeUtf8(*trashed)};
}

void PosixFileSystem::moveToTrashPlace(const Text& path, const TrashPlace& place) {
    std::string leaf;
    EntryDir dir;
    if (!entryDirectory(path, leaf, dir))
        throw makeError(ErrorKind::kFileNotFound);
    raiseTrashError(posix_trash::moveInto(dir.fd, leaf, encodeUtf8(place.file)));
}

void PosixFileSystem::releaseTrashPlace(const TrashPlace& place) noexcept {
    posix_trash::release(encodeUtf8(place.file));
}

std::optional<FileStatus> PosixFileSystem::trashedStatus(const TrashPlace& place) {
    return posix_trash::statusOf(encodeUtf8(place.file));
}

void PosixFileSystem::bringBackFromTrash(const TrashPlace& place, const Text& path) {
    std::string leaf;
    EntryDir dir;
    if (!entryDirectory(path, leaf, dir))
        throw makeError(ErrorKind::kPathNotFound);
    if (overLimit(path, dir.fd))
        throw errorFromErrno(ENAMETOOLONG);
    raiseTrashError(posix_trash::bringBack(encodeUtf8(place.file), dir.fd, leaf));
}

void PosixFileSystem::removeDirectory(const Text& path) {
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
    // The device of a directory held is known from its opening.
    std::optional<std::uint64_t> device;
    if (fd == topFd_)
        device = topIdentity_.device;
    else if (!levels_.empty() && levels_.back().fd == fd)
        device = levels_.back().identity.device;
    return media_.of(dir, fd, transientLog_, device);
}

bool PosixFileSystem::tooLong(const Text& path) const {
    return media_.tooLong(path);
}

}  // namespace quorvel
