/*
 * Reads files into strings and replaces a file's contents by way of a temporary file, so that its
 * path leads to either the old bytes or the new ones. The temporary file lies in the target's own
 * directory and is written, synced and closed before it is renamed over the target. The write
 * helpers return 0 or an errno value, which leaves the caller to clean up before throwing; the
 * reading functions throw. UniqueFd closes what is still open on each way out, exceptions
 * included.
 */
#include "platform/posix/file_io.hpp"

#include "platform/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>

namespace quorvel {

namespace {

// A temporary file beside the target: hidden (so listings pass it by) and unique.
std::string temporaryName(TextView target, unsigned attempt) {
    static std::mt19937_64 random(static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
    const PathParts parts = splitPath(target);
    // The name need only be unlikely to clash: O_EXCL in writeFileAtomically detects one that is
    // taken, and the next attempt draws another.
    return encodeUtf8(parts.directory) + "." + encodeUtf8(parts.name) + ".tmp-" +
           std::to_string(::getpid()) + "-" + std::to_string(attempt) + "-" +
           std::to_string(random() % 1000000007u);
}

// The directory that holds `target`, "." for a bare name.
std::string directoryOf(TextView target) {
    const TextView parent = parentDirectory(target);
    return parent.empty() ? std::string(".") : encodeUtf8(parent);
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The member is cleared first, so the destructor does not close the number again even when this
// close fails.
int UniqueFd::close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

// A write may take fewer bytes than offered: if 4 of 10 go out, the next call offers the remaining
// 6. A call interrupted by a signal is repeated.
int writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Like writeAll, but at a given position, leaving the descriptor's own offset unmoved.
int writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<std::string> readFile(const Text& path) {
    const std::string p = encodeUtf8(path);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return std::nullopt;
        throw errorFromErrno(e);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw errorFromErrno(errno);
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode))
        throw errorFromErrno(EISDIR);
    return readUpTo(fd.get(), ~std::uint64_t{0});
}

// The size only decides how much is reserved; the loop goes on to `length` or the end of the file.
// For 70,000 bytes of a 100,000-byte file it reads at most 65,536, then the remaining 4,464.
std::string readUpTo(int fd, std::uint64_t length) {
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && at < st.st_size)
            bytes.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(length, static_cast<std::uint64_t>(st.st_size - at))));
    }
    char buffer[65536];
    while (bytes.size() < length) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - bytes.size(), sizeof buffer));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw errorFromErrno(errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void writeFileAtomically(const Text& path, const std::string& bytes) {
    std::string target = encodeUtf8(path);

    // A symbolic link stays a link: the file it leads to is the one rewritten.
    struct stat link {};
    // A rename onto the link would replace the link itself, so the target becomes the path it
    // resolves to.
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    // The new file keeps the permissions of the one it replaces.
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        keepMode = true;
    }

    std::string temp;
    int fdValue = -1;
    for (unsigned attempt = 0; attempt < 100 && fdValue < 0; ++attempt) {
        temp = temporaryName(decodeUtf8(target), attempt);
        fdValue = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdValue < 0 && errno != EEXIST)
            throw errorFromErrno(errno, true);
    }
    if (fdValue < 0)
        throw errorFromErrno(EEXIST);
    UniqueFd fd(fdValue);

    // `e` is taken before the clean-up, whose calls may change errno. The old file is untouched at
    // each point that calls this.
    auto fail = [&](int e) {
        if (fd.get() >= 0)
            fd.close();
        ::unlink(temp.c_str());
        return errorFromErrno(e, true);
    };
    if (const int e = writeAll(fd.get(), bytes))
        throw fail(e);
    // The mode given to open is narrowed by the umask; fchmod sets the old permissions exactly.
    if (keepMode && ::fchmod(fd.get(), mode) != 0)
        throw fail(errno);
    // Synced before the rename, since otherwise a crash could leave the new name on incomplete
    // contents.
    if (::fsync(fd.get()) != 0)
        throw fail(errno);
    if (const int e = fd.close())
        throw fail(e);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        throw fail(errno);

    // Make the new name itself durable. The file is already in place, so a directory that
    // cannot be synced (some file systems refuse) is no reason to report a failure.
    UniqueFd dir(
        ::open(directoryOf(decodeUtf8(target)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

}  // namespace quorvel
