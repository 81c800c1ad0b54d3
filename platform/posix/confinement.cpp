// PosixFileSystem: confinement to the top folder through directory descriptors, one per
// level, each opened relative to the one above without following a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/posix_support.hpp"

namespace quorvel {

using posix::encodeInto;
using posix::identityOf;
using posix::isMissing;
using posix::trimmed;

// Opens and examines the new top before letting go of the old one, so a failure throws with the
// former confinement still whole. Once topFd_ is not negative, parentOf, directoryOf and
// checkDirectory work from it instead of from whole paths.
void PosixFileSystem::confineTo(const Text& top) {
    std::string bytes = encodeInto(path_, top);
    while (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    const int fd = ::open(bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errorFromErrno(errno, true);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Closing may change errno, so the reason is kept first.
        const int e = errno;
        ::close(fd);
        throw errorFromErrno(e, true);
    }
    // Levels held or set aside are known by names relative to the old top. Kept, they would match
    // the same names under the new one and lead into the old tree.
    dropLevelsFrom(0);
    if (topFd_ >= 0)
        ::close(topFd_);
    topFd_ = fd;
    topIdentity_ = identityOf(st);
    // top_ ends in exactly one separator, so the prefix test of belowTop cannot take "/a/bc" for
    // something below "/a/b".
    top_ = bytes == "/" ? bytes : bytes + "/";
    listedDirs_.clear();
}

// Shortens the chain of open levels to `depth`. The levels cut off are closed, or with `setAside`
// moved to setAside_ under their path relative to the top, where descend can take them back. A
// depth of 0 without `setAside` also closes everything set aside; a depth past the held levels
// changes nothing.
void PosixFileSystem::dropLevelsFrom(std::size_t depth, bool setAside) {
    std::string below;
    for (std::size_t k = 0; k < depth && k < levels_.size(); ++k)
        below.append(levels_[k].name).push_back('/');
    if (!setAside && (depth == 0 || depth < levels_.size())) {
        // Nothing set aside below a level let go for good is reached through it again.
        const std::string dropped = depth == 0 ? std::string() : below + levels_[depth].name;
        // Letting go of "a/b" also closes "a/b" and "a/b/c" where they were set aside, but not
        // "a/bc": the character after the prefix has to be a separator. The predicate closes as it
        // answers, which works because it is called once for each entry.
        std::erase_if(setAside_, [&](const auto& kept) {
            const std::string& at = kept.first;
            const bool under =
                depth == 0 || at == dropped ||
                (at.size() > dropped.size() && at.compare(0, dropped.size(), dropped) == 0 &&
                 at[dropped.size()] == '/');
            if (under)
                ::close(kept.second.fd);
            return under;
        });
    }
    for (std::size_t k = depth; k < levels_.size(); ++k) {
        below.append(levels_[k].name);
        if (!setAside) {
            ::close(levels_[k].fd);
        } else {
            // The list is bounded, since each entry holds an open descriptor: the oldest is closed
            // to make room. The descriptor of the level added passes to the list and must not be
            // closed here.
            if (setAside_.size() == kLevelsSetAside) {
                ::close(setAside_.front().second.fd);
                setAside_.pop_front();
            }
            setAside_.emplace_back(below, levels_[k]);
        }
        below.push_back('/');
    }
    levels_.resize(std::min(depth, levels_.size()));
}

// Walks `rel` from the top and returns the descriptor of its last directory, reusing the levels
// already open. With a/b/c held, "a/x" reuses a, sets b and c aside and opens x inside a; "a"
// alone leaves b and c in place. The descriptor stays owned by this object, so callers must not
// close it, and it lasts only until its level is dropped. `depthOut` receives the number of levels
// walked, 0 for the top.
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
            dropLevelsFrom(depth, true);
        }
        const std::string name(part);
        // A level set aside is taken back as it was opened.
        const std::string_view path = rel.substr(0, slash);
        // The keys are level names joined by single separators, so a path spelled "a//b" finds
        // nothing here and the directory is simply opened again.
        const auto kept = std::find_if(setAside_.rbegin(), setAside_.rend(),
                                       [&](const auto& k) { return k.first == path; });
        if (kept != setAside_.rend()) {
            levels_.push_back(kept->second);
            // The base of a reverse iterator lies one past its element, hence the step before
            // erasing. The descriptor now belongs to levels_ and stays open.
            setAside_.erase(std::next(kept).base());
            fd = levels_.back().fd;
            ++depth;
            continue;
        }
        // Never through a symbolic link: one here (a directory swapped for a link after it was
        // listed) is refused, whatever it leads to. Opened for reading, so that a listing of it
        // needs no descriptor of its own; where it may not be read, for its names alone.
        constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(fd, name.c_str(), O_RDONLY | kFlags);
        const bool listable = next >= 0;
        if (!listable && errno != ELOOP && !isMissing(errno))
            next = ::openat(fd, name.c_str(), O_PATH | kFlags);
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
        // The identity is that of the moment of opening; checkDirectory later compares it with
        // what the name leads to by then.
        levels_.push_back(
            {name, next, identityOf(st), static_cast<std::size_t>(st.st_size), listable});
        fd = next;
        ++depth;
    }
    if (depthOut != nullptr)
        *depthOut = depth;
    return fd;
}

// Only a path that is not found becomes an empty answer. Other errors, such as a path outside the
// tree, still reach the caller.
std::optional<int> PosixFileSystem::parentOfEntry(const Text& path, std::string& leaf) {
    try {
        return parentOf(encodeInto(path_, path), leaf);
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kPathNotFound)
            return std::nullopt;
        throw;
    }
}

// With "/srv/m/" as top, "/srv/m/a/b" gives "a/b", the top itself gives nothing and "/srv/mx"
// throws. The comparison is of text alone, so ".." parts pass here and are refused by descend and
// parentOf. The result is a view, so the bytes of `path` must outlive it.
std::optional<std::string_view> PosixFileSystem::belowTop(std::string_view path) const {
    const std::string_view p = trimmed(path);
    if (p == std::string_view(top_).substr(0, top_.size() - 1) || p == top_)
        return std::nullopt;
    if (p.substr(0, top_.size()) != top_)
        throw makeError(ErrorKind::kPermissionDenied);  // outside the tree
    return p.substr(top_.size());
}

// Splits a path into a directory descriptor and a leaf for the *at calls. Unconfined, AT_FDCWD
// with the whole path lets the same calls serve; for the top itself the leaf is ".".
int PosixFileSystem::parentOf(const std::string& path, std::string& leaf) {
    if (topFd_ < 0) {
        leaf = path;
        return AT_FDCWD;
    }
    const std::optional<std::string_view> rel = belowTop(path);
    if (!rel) {
        leaf = ".";
        return topFd_;
    }
    const auto slash = rel->rfind('/');
    const std::string_view name = slash == std::string_view::npos ? *rel : rel->substr(slash + 1);
    // descend is given only what precedes the last separator, so a final ".." has to be refused
    // here.
    if (name == "..")
        throw makeError(ErrorKind::kPermissionDenied);
    leaf.assign(name.empty() ? std::string_view(".") : name);
    return descend(slash == std::string_view::npos ? std::string_view() : rel->substr(0, slash));
}

// Unconfined, only the directory asked for last is kept open, so a descriptor returned earlier
// ends when another path is asked for.
int PosixFileSystem::directoryOf(const std::string& path) {
    if (topFd_ >= 0) {
        const std::optional<std::string_view> rel = belowTop(path);
        return rel ? descend(*rel) : topFd_;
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

// The held descriptors keep leading to the directories they were opened on, even after a rename or
// replacement. So the identities are compared with what the names lead to now, and a difference is
// reported as a path not found.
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
    const std::string_view p = trimmed(bytes);
    std::size_t depth = 0;
    if (const std::optional<std::string_view> rel = belowTop(p))
        descend(*rel, &depth);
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
    // A directory listed lately: still the one that listing read.
    const auto listed = std::find_if(listedDirs_.rbegin(), listedDirs_.rend(),
                                     [&](const auto& dir) { return dir.first == p; });
    if (listed != listedDirs_.rend() && held != listed->second) {
        // The stale level is closed, not set aside, so that the next walk opens the directory
        // afresh.
        dropLevelsFrom(depth == 0 ? 0 : depth - 1);
        throw makeError(ErrorKind::kPathNotFound);
    }
    if (depth == 0)
        return;
    // Its own level: still the entry its parent holds under its name, never through a link.
    const std::size_t k = depth - 1;
    // Looking the name up through the parent's descriptor asks about the very directory the level
    // was opened in, whatever has happened to the path above it.
    const int parent = k == 0 ? topFd_ : levels_[k - 1].fd;
    if (::fstatat(parent, levels_[k].name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        identityOf(named) != held) {
        dropLevelsFrom(k);
        throw makeError(ErrorKind::kPathNotFound);
    }
}

}  // namespace quorvel
