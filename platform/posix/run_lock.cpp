#include "platform/posix/run_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "platform/error.hpp"

namespace quorvel {

namespace {

RunError lockError(int e, const std::string& what, const std::string& path) {
    const RunError base = errorFromErrno(e);
    return RunError(base.number(),
                    decodeUtf8("Cannot " + what + " " + path + ": ") + base.description());
}

// The folder as the file system resolves it, without a trailing separator (but "/" for the
// root); a folder that cannot be resolved is taken as given, made absolute.
std::string resolved(const std::string& folder) {
    std::string bytes = folder;
    if (char* real = ::realpath(bytes.c_str(), nullptr)) {
        bytes = real;
        std::free(real);
    } else if (bytes.empty() || bytes.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            bytes = std::string(cwd) + "/" + bytes;
    }
    while (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    return bytes;
}

// The folders from the root down to `path` itself: "/", "/a", "/a/b".
std::vector<std::string> chainOf(const std::string& path) {
    std::vector<std::string> chain{"/"};
    for (std::size_t slash = path.find('/', 1); path.size() > 1;
         slash = path.find('/', slash + 1)) {
        chain.push_back(path.substr(0, slash));
        if (slash == std::string::npos)
            break;
    }
    return chain;
}

// `path` with each name spelled as its folder lists it. A medium that ignores letter case
// finds "MUSIC" for "Music", and one behind FUSE then gives it an inode of its own; so where
// a name found in another case is not listed as given, the single listed name that differs
// from it in case alone is taken instead. A medium that minds case lists the name as given
// and costs one status call a level.
std::string spelledAsListed(const std::string& path) {
    std::string out;
    for (std::size_t start = 1; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        const Text given = decodeUtf8(name);
        const Text lower = toLower(given);
        const Text other = lower != given ? lower : toUpper(given);
        struct stat st {};
        const std::string parent = out.empty() ? "/" : out;
        if (other != given && ::fstatat(AT_FDCWD, (out + "/" + encodeUtf8(other)).c_str(), &st,
                                        AT_SYMLINK_NOFOLLOW) == 0) {
            if (DIR* dir = ::opendir(parent.c_str())) {
                std::string listed;
                int alike = 0;
                bool asGiven = false;
                while (const dirent* entry = ::readdir(dir)) {
                    if (name == entry->d_name) {
                        asGiven = true;
                        break;
                    }
                    if (toLower(decodeUtf8(entry->d_name)) == lower) {
                        listed = entry->d_name;
                        ++alike;
                    }
                }
                ::closedir(dir);
                if (!asGiven && alike == 1)
                    name = listed;
            }
        }
        out += "/" + name;
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a space).
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Where `path` lies in a FUSE file system that passes a folder of this machine through (its
// source is that folder, as bindfs's is), the same path in the source folder (below the
// mount's root there, for a bind mount of a folder inside it).
std::optional<std::string> passedThrough(const std::string& path) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::string point;
    std::string source;
    std::string inside;
    bool fuse = false;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, word;
        fields >> id >> parent >> device >> root >> mountPoint;
        while (fields >> word && word != "-") {
        }
        std::string type, from;
        fields >> type >> from;
        mountPoint = unescaped(mountPoint);
        const bool under = mountPoint == "/" || path == mountPoint ||
                           path.compare(0, mountPoint.size() + 1, mountPoint + "/") == 0;
        // The longest mount point that holds the path is its file system; the last of equals
        // is the one on top.
        if (under && mountPoint.size() >= point.size()) {
            point = mountPoint;
            source = unescaped(from);
            inside = root == "/" ? "" : unescaped(root);
            fuse = type == "fuse" || type.rfind("fuse.", 0) == 0;
        }
    }
    struct stat st {};
    if (!fuse || source.empty() || source.front() != '/' || ::stat(source.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return std::nullopt;
    return source + inside + (point == "/" ? path : path.substr(point.size()));
}

struct Level {
    dev_t device;
    ino_t inode;
    int fd;
    bool exclusive;
    std::string path;
    bool throughFile = false;  // locked through its lock file (see lockLevel)
};

// Opens the folders of `path`'s chain and adds them to `levels` (one per folder, exclusive on
// the last). A folder above that this user cannot open is left out; the run's own must open.
void addChain(const std::string& path, std::vector<Level>& levels) {
    const std::vector<std::string> chain = chainOf(path);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const bool own = i + 1 == chain.size();
        const int fd = ::open(chain[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            if (own)
                throw TreeLock::FolderUnreachable(errorFromErrno(e, true));
            continue;
        }
        const auto same = std::find_if(levels.begin(), levels.end(), [&](const Level& l) {
            return l.device == st.st_dev && l.inode == st.st_ino;
        });
        if (same != levels.end()) {
            same->exclusive = same->exclusive || own;
            ::close(fd);
        } else {
            levels.push_back({st.st_dev, st.st_ino, fd, own, chain[i]});
        }
    }
}

// Where a medium refuses a flock on a folder (NFS answers an exclusive one on a descriptor open
// for reading with EBADF), the level is locked through a file named by its device and inode in
// this user's own runtime folder: runs of this user still meet there, other users' do not.
std::string fallbackFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/quorvel/locks";
    return "/tmp/quorvel-" + std::to_string(::geteuid()) + "/locks";
}

// Opens (making it where missing) the lock file of `level`; -1 with errno set where it cannot.
// The folders on the way are made 0700, and the last must be this user's own and closed to
// others; the file is never reached through a link.
int openFallbackLock(const Level& level) {
    const std::string folder = fallbackFolder();
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        if (::mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        if (slash == std::string::npos)
            break;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        const int e = dir < 0 ? errno : EACCES;
        if (dir >= 0)
            ::close(dir);
        errno = e;
        return -1;
    }
    const std::string name = std::to_string(level.device) + "-" + std::to_string(level.inode);
    const int fd =
        ::openat(dir, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int e = errno;
    ::close(dir);
    errno = e;
    return fd;
}

// True when locked, false when another holds it (only without waiting). A folder the medium
// will not lock is locked through its lock file instead; where that cannot be had either, a
// folder above the run's is left out (-1 in `level.fd`) and the run's own fails the run.
bool lockLevel(Level& level, int how) {
    for (;;) {
        if (::flock(level.fd, how) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        const int refused = errno;
        ::close(level.fd);
        level.fd = level.throughFile ? -1 : openFallbackLock(level);
        level.throughFile = true;
        if (level.fd >= 0)
            continue;
        if (level.exclusive)
            throw lockError(refused, "lock", level.path);
        return true;
    }
}

}  // namespace

std::string TreeLock::waitingMessage(const Text& folder) {
    return "Waiting for another run that is changing files in " + encodeUtf8(folder) + "...";
}

std::optional<TreeLock> TreeLock::acquire(const Text& folder, const OnBusy& onBusy) {
    const std::string path = resolved(encodeUtf8(folder));
    TreeLock lock;
    lock.folder_ = decodeUtf8(path);
    std::vector<Level> levels;
    try {
        std::string next = spelledAsListed(path);
        addChain(next, levels);
        // A source passed through again (a bindfs of a bindfs) is followed a few steps at most.
        for (int step = 0; step < 4; ++step) {
            const std::optional<std::string> source = passedThrough(next);
            if (!source)
                break;
            next = spelledAsListed(resolved(*source));
            addChain(next, levels);
        }
    } catch (...) {
        for (const Level& level : levels)
            ::close(level.fd);
        throw;
    }
    std::sort(levels.begin(), levels.end(), [](const Level& a, const Level& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    });
    for (const Level& level : levels)
        lock.fds_.push_back(level.fd);  // from here on closed with `lock`, whatever happens
    bool told = false;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        Level& level = levels[i];
        const int how = level.exclusive ? LOCK_EX : LOCK_SH;
        const bool locked = lockLevel(level, how | LOCK_NB);
        lock.fds_[i] = level.fd;
        if (locked)
            continue;
        if (!told) {
            told = true;
            if (!onBusy || !onBusy(lock.folder_))
                return std::nullopt;  // the locks taken so far go with `lock`
        }
        lockLevel(level, how);
        lock.fds_[i] = level.fd;
    }
    return lock;
}

TreeLock TreeLock::acquireWaiting(const Text& folder,
                                  const std::function<void(const Text& folder)>& beforeWaiting) {
    std::optional<TreeLock> lock = acquire(folder, [&beforeWaiting](const Text& f) {
        if (beforeWaiting)
            beforeWaiting(f);
        return true;
    });
    return std::move(*lock);
}

TreeLock::TreeLock(TreeLock&& other) noexcept
    : folder_(std::move(other.folder_)), fds_(std::move(other.fds_)) {
    other.fds_.clear();
}

TreeLock& TreeLock::operator=(TreeLock&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        fds_ = std::move(other.fds_);
        other.fds_.clear();
    }
    return *this;
}

TreeLock::~TreeLock() {
    release();
}

// Closing a folder's descriptor releases its lock; the last locked goes first.
void TreeLock::release() noexcept {
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) {
        if (*it >= 0)
            ::close(*it);
    }
    fds_.clear();
}

}  // namespace quorvel
