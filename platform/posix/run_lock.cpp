#include "platform/posix/run_lock.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/error.hpp"

namespace quorvel {

namespace {

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

RunError lockError(int e, const std::string& what, const std::string& path) {
    const RunError base = errorFromErrno(e);
    return RunError(base.number(),
                    decodeUtf8("Cannot " + what + " " + path + ": ") + base.description());
}

// The folder as the file system resolves it, without a trailing separator (but "/" for the
// root); a folder that cannot be resolved is taken as given, made absolute.
std::string resolved(const Text& folder) {
    std::string bytes = encodeUtf8(folder);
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

// The lock file's name: a 64-bit FNV-1a hash of the path's bytes. Two paths with one hash would
// only make a run wait for another it need not wait for.
std::string lockFileName(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "tree-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

// Makes the lock folder (each missing folder on the way 0700) and checks that it is this
// user's own and closed to others; returns its descriptor.
int openLockFolder(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw lockError(errno, "make the lock folder", folder);
        if (slash == std::string::npos)
            break;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw lockError(errno, "open the lock folder", folder);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw lockError(e, "read the lock folder", folder);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        throw RunError(ErrorKind::kPermissionDenied,
                       decodeUtf8("The lock folder " + folder + " belongs to another user"));
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        const int e = errno;
        ::close(fd);
        throw lockError(e, "close to others the lock folder", folder);
    }
    return fd;
}

bool lockFile(int fd, int how) {
    for (;;) {
        if (::flock(fd, how) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        throw errorFromErrno(errno);
    }
}

}  // namespace

std::string TreeLock::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (isAbsolute(runtime))
        return std::string(runtime) + "/quorvel/locks";
    // The runtime folder the system keeps for the user where the session did not name it.
    const std::string userRuntime = "/run/user/" + std::to_string(::geteuid());
    struct stat st {};
    if (::lstat(userRuntime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0)
        return userRuntime + "/quorvel/locks";
    // Otherwise one of the user's own in the temporary folder (the state folder is no place for
    // it: it differs with XDG_STATE_HOME, and two runs must find the same locks).
    return "/tmp/quorvel-" + std::to_string(::geteuid()) + "/locks";
}

std::string TreeLock::waitingMessage(const Text& folder) {
    return "Waiting for another run that is changing files in " + encodeUtf8(folder) + "...";
}

std::optional<TreeLock> TreeLock::acquire(const Text& folder, const OnBusy& onBusy,
                                          const std::string& lockFolder) {
    const std::string path = resolved(folder);
    TreeLock lock;
    lock.folder_ = decodeUtf8(path);
    const int dirFd = openLockFolder(lockFolder);
    const std::vector<std::string> chain = chainOf(path);
    bool told = false;
    try {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::string name = lockFileName(chain[i]);
            const int fd =
                ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                throw lockError(errno, "open the lock file", lockFolder + "/" + name);
            lock.fds_.push_back(fd);
            const int how = i + 1 == chain.size() ? LOCK_EX : LOCK_SH;
            if (lockFile(fd, how | LOCK_NB))
                continue;
            if (!told) {
                told = true;
                if (!onBusy || !onBusy(lock.folder_)) {
                    ::close(dirFd);
                    return std::nullopt;  // the locks taken so far go with `lock`
                }
            }
            lockFile(fd, how);
        }
    } catch (...) {
        ::close(dirFd);
        throw;
    }
    ::close(dirFd);
    return lock;
}

TreeLock TreeLock::acquireWaiting(const Text& folder,
                                  const std::function<void(const Text& folder)>& beforeWaiting,
                                  const std::string& lockFolder) {
    std::optional<TreeLock> lock = acquire(
        folder,
        [&beforeWaiting](const Text& f) {
            if (beforeWaiting)
                beforeWaiting(f);
            return true;
        },
        lockFolder);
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

// Closing a lock file's only descriptor releases its lock; the run's own folder goes first.
void TreeLock::release() noexcept {
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it)
        ::close(*it);
    fds_.clear();
}

}  // namespace quorvel
