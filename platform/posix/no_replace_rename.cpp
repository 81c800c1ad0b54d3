#include "platform/posix/no_replace_rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/posix_support.hpp"

namespace quorvel::posix_rename {

using posix::identityOf;
using posix::statAt;

int reserveFirstAt(int fromDir, const char* from, int toDir, const char* to, const Steps* steps) {
    struct stat source {};
    if (!statAt(fromDir, from, source))
        return errno;
    const FileIdentity identity = identityOf(source);
    const bool directory = S_ISDIR(source.st_mode);
    const bool told = steps != nullptr && steps->beforePlaceholder;
    if (told)
        steps->beforePlaceholder(identity);
    auto gone = [&](const struct stat* landed = nullptr) {
        if (told && steps->placeholderGone)
            steps->placeholderGone(identity, landed);
    };
    // Made where nothing is: whatever another program put there is never replaced.
    const int made = directory ? ::mkdirat(toDir, to, 0700)
                               : ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) {
        const int e = errno;
        gone();
        return e;
    }
    struct stat mine {};
    const bool looked = statAt(toDir, to, mine);
    if (!directory)
        ::close(made);
    // Still this placeholder, still empty? A name another program has taken over or written
    // into is left to it: before the rename, and after a failed one (else it goes again).
    struct stat now {};
    auto stillMine = [&] {
        return statAt(toDir, to, now) && identityOf(now) == identityOf(mine) &&
               (directory || now.st_size == 0);
    };
    if (!looked || !stillMine()) {
        gone();
        return EEXIST;
    }
    if (::renameat(fromDir, from, toDir, to) != 0) {
        const int e = errno;
        if (stillMine())
            ::unlinkat(toDir, to, directory ? AT_REMOVEDIR : 0);
        gone();
        return e;
    }
    // A medium that gives the file the placeholder's time (fusefat) has its own put back.
    if (!statAt(toDir, to, now)) {
        gone();
        return 0;
    }
    if (now.st_mtim.tv_sec != source.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != source.st_mtim.tv_nsec) {
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        if (::utimensat(toDir, to, times, AT_SYMLINK_NOFOLLOW) == 0)
            now.st_mtim = source.st_mtim;
    }
    gone(&now);
    return 0;
}

int byLinkAt(int fromDir, const char* from, int toDir, const char* to, const Steps* steps) {
    struct stat st {};
    if (!statAt(fromDir, from, st))
        return errno;
    const FileIdentity identity = identityOf(st);
    const bool directory = S_ISDIR(st.st_mode);
    bool told = false;
    if (steps != nullptr) {
        // The second name goes on record before it is made; a target that is taken needs none.
        struct stat target {};
        if (statAt(toDir, to, target))
            return EEXIST;
        if (errno != ENOENT)
            return errno;
        if (steps->beforeSecondName && !steps->beforeSecondName(identity)) {
            if (steps->reservedOnly)
                steps->reservedOnly(identity, true);
            return reserveFirstAt(fromDir, from, toDir, to, steps);
        }
        told = static_cast<bool>(steps->beforeSecondName);
    }
    auto gone = [&] {
        if (told && steps->secondNameGone)
            steps->secondNameGone(identity);
    };
    if (::linkat(fromDir, from, toDir, to, 0) != 0) {
        const int e = errno;
        gone();
        // No hard links here (or none for this source, such as a directory): reserve, rename.
        if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK) {
            if (steps != nullptr && steps->reservedOnly)
                steps->reservedOnly(identity, e != EMLINK && !directory);
            return reserveFirstAt(fromDir, from, toDir, to, steps);
        }
        return e;
    }
    if (::unlinkat(fromDir, from, 0) == 0) {
        gone();
        return 0;
    }
    // The removal failed, or says so: it may have happened all the same (a network file system
    // answering after a dropped connection). The old name gone and the new one holding the
    // file: the rename is done. Otherwise both names stay; the new one is never removed here,
    // as the old one is not proven to hold the file.
    const int e = errno;
    struct stat old {};
    struct stat now {};
    const bool oldGone = !statAt(fromDir, from, old) && errno == ENOENT;
    const bool newLooked = statAt(toDir, to, now);
    const bool newUnknown = !newLooked && errno != ENOENT;
    // sshfs numbers every name anew: there the file is known by its size and time.
    const bool newHolds = newLooked && (identityOf(now) == identity ||
                                        (now.st_dev == st.st_dev && now.st_size == st.st_size &&
                                         now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
                                         now.st_mtim.tv_nsec == st.st_mtim.tv_nsec));
    if (oldGone && newHolds) {
        gone();
        return 0;
    }
    if (newHolds || newUnknown) {
        if (steps != nullptr && steps->bothNamesKept)
            steps->bothNamesKept(identity);
    } else {
        gone();  // the new name holds nothing of this file
    }
    return e;
}

int noReplaceAt(int fromDir, const char* from, int toDir, const char* to, const Steps* steps) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int e = errno;
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP)
        return byLinkAt(fromDir, from, toDir, to, steps);
    return e;
}

}  // namespace quorvel::posix_rename
