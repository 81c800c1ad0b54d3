// Loaded ahead of the C library (LD_PRELOAD) by the command-line tests, it makes the program
// meet what an ordinary file system never shows on demand. Each behaviour is asked for by an
// environment variable:
//   QUORVEL_SHIM_RENAMEAT2=EINVAL    renameat2 answers EINVAL (no rename that refuses to replace)
//   QUORVEL_SHIM_LINK=EPERM          link and linkat answer EPERM (no hard links)
//   QUORVEL_SHIM_TAKE=NAME           another program makes a file NAME at the moment a rename
//                                    to NAME starts (it holds "taken by another program")
//   QUORVEL_SHIM_KILL_AFTER_LINK=N   the process is killed right after its N-th hard link
//   QUORVEL_SHIM_KILL_AFTER_TEMP=1   the process is killed right after it gives a file one of
//                                    its temporary names (".quorvel-...")
//   QUORVEL_SHIM_LINK_PAUSE_US=N     every hard link is followed by a pause of N microseconds,
//                                    so that the moment a file bears two names lasts (as on a
//                                    network file system)
//   QUORVEL_SHIM_RENAME_PAUSE_US=N   every rename made by renameat2 is followed by such a pause,
//                                    so that a run lasts long enough to be met by another
//   QUORVEL_SHIM_UNLINK=EIO-AFTER    unlinkat of a name ending in ".mp3" removes it and then
//                                    answers EIO (a network file system after a dropped
//                                    connection); EIO-BEFORE answers EIO and removes nothing
//   QUORVEL_SHIM_KILL_AFTER_PLACEHOLDER=N  the process is killed right after its N-th new
//                                    ".mp3" file made with O_CREAT | O_EXCL
//   QUORVEL_SHIM_RENAME_STAMPS=1     renameat over a name that is there gives the file the time
//                                    of the rename (as fusefat gives it the name's)
//   QUORVEL_SHIM_FLOCK_DIR=EBADF     flock on a folder answers EBADF (NFS, where an exclusive
//                                    lock needs a descriptor open for writing)
//   QUORVEL_SHIM_LINK_INODES=1       a name made by a hard link shows an inode number of its own
//                                    (sshfs numbers every name anew)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The last component of a path.
const char* leafOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void takeFirst(int dirFd, const char* path) {
    const char* name = setting("QUORVEL_SHIM_TAKE");
    if (name == nullptr || std::strcmp(leafOf(path), name) != 0)
        return;
    const int fd = ::openat(dirFd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char text[] = "taken by another program";
    if (::write(fd, text, sizeof text - 1) < 0)
        std::perror("rename shim");
    ::close(fd);
}

void killAfterTemporary(const char* path) {
    if (setting("QUORVEL_SHIM_KILL_AFTER_TEMP") != nullptr &&
        std::strncmp(leafOf(path), ".quorvel-", 9) == 0)
        ::raise(SIGKILL);
}

void killAfterLink() {
    static long links = 0;
    const char* after = setting("QUORVEL_SHIM_KILL_AFTER_LINK");
    if (after != nullptr && ++links == std::atol(after))
        ::raise(SIGKILL);
}

bool isMp3(const char* path) {
    const std::size_t n = std::strlen(path);
    return n >= 4 && std::strcmp(path + n - 4, ".mp3") == 0;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The last names made by hard links, for QUORVEL_SHIM_LINK_INODES.
char linkedNames[64][256];
unsigned linkedCount = 0;

void noteLinked(const char* path) {
    if (setting("QUORVEL_SHIM_LINK_INODES") == nullptr)
        return;
    std::snprintf(linkedNames[linkedCount++ % 64], 256, "%s", leafOf(path));
}

void renumberLinked(const char* path, struct stat* st) {
    if (setting("QUORVEL_SHIM_LINK_INODES") == nullptr)
        return;
    for (unsigned i = 0; i < 64 && i < linkedCount; ++i) {
        if (std::strcmp(linkedNames[i], leafOf(path)) == 0) {
            st->st_ino += 1000000;
            return;
        }
    }
}

}  // namespace

extern "C" {

int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath,
              unsigned int flags) {
    takeFirst(newDir, newPath);
    if (setting("QUORVEL_SHIM_RENAMEAT2") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    static const Real real = next<Real>("renameat2");
    const int result = real(oldDir, oldPath, newDir, newPath, flags);
    if (result == 0) {
        killAfterTemporary(newPath);
        if (const char* pause = setting("QUORVEL_SHIM_RENAME_PAUSE_US"))
            ::usleep(static_cast<useconds_t>(std::atol(pause)));
    }
    return result;
}

int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) {
    if (setting("QUORVEL_SHIM_LINK") != nullptr) {
        errno = EPERM;
        return -1;
    }
    using Real = int (*)(int, const char*, int, const char*, int);
    static const Real real = next<Real>("linkat");
    const int result = real(oldDir, oldPath, newDir, newPath, flags);
    if (result == 0) {
        noteLinked(newPath);
        killAfterTemporary(newPath);
        killAfterLink();
        if (const char* pause = setting("QUORVEL_SHIM_LINK_PAUSE_US"))
            ::usleep(static_cast<useconds_t>(std::atol(pause)));
    }
    return result;
}

int unlinkat(int dir, const char* path, int flags) {
    const char* mode = setting("QUORVEL_SHIM_UNLINK");
    if (mode != nullptr && isMp3(path) && std::strcmp(mode, "EIO-BEFORE") == 0) {
        errno = EIO;
        return -1;
    }
    using Real = int (*)(int, const char*, int);
    static const Real real = next<Real>("unlinkat");
    const int result = real(dir, path, flags);
    if (result == 0 && mode != nullptr && isMp3(path) && std::strcmp(mode, "EIO-AFTER") == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    using Real = int (*)(int, const char*, int, ...);
    static const Real real = next<Real>("openat");
    const int fd = real(dir, path, flags, mode);
    static long made = 0;
    const char* after = setting("QUORVEL_SHIM_KILL_AFTER_PLACEHOLDER");
    if (fd >= 0 && after != nullptr && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
        isMp3(path) && ++made == std::atol(after))
        ::raise(SIGKILL);
    return fd;
}

int renameat(int oldDir, const char* oldPath, int newDir, const char* newPath) {
    using Real = int (*)(int, const char*, int, const char*);
    static const Real real = next<Real>("renameat");
    struct stat there {};
    const bool over = ::fstatat(newDir, newPath, &there, AT_SYMLINK_NOFOLLOW) == 0;
    const int result = real(oldDir, oldPath, newDir, newPath);
    if (result == 0 && over && setting("QUORVEL_SHIM_RENAME_STAMPS") != nullptr)
        ::utimensat(newDir, newPath, nullptr, AT_SYMLINK_NOFOLLOW);
    return result;
}

int flock(int fd, int operation) {
    struct stat st {};
    if (setting("QUORVEL_SHIM_FLOCK_DIR") != nullptr && ::fstat(fd, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        errno = EBADF;
        return -1;
    }
    using Real = int (*)(int, int);
    static const Real real = next<Real>("flock");
    return real(fd, operation);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    using Real = int (*)(int, const char*, struct stat*, int);
    static const Real real = next<Real>("fstatat");
    const int result = real(dir, path, st, flags);
    if (result == 0)
        renumberLinked(path, st);
    return result;
}

int link(const char* oldPath, const char* newPath) {
    return linkat(AT_FDCWD, oldPath, AT_FDCWD, newPath, 0);
}

}  // extern "C"
