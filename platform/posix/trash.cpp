#include "platform/posix/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/posix/file_io.hpp"
#include "platform/posix/no_replace_rename.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel::posix_trash {

namespace {

// A descriptor owned, closed at the end of its scope; it can be handed on.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~OwnedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and gives the errno of a failed close, or 0.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kNameMax = 255;  // NAME_MAX of the file systems a Trash lies on
constexpr int kNamesToTry = 1000;

std::string parentOfPath(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string leafOfPath(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The real path of the directory open as `fd`, as the kernel holds it; empty when unknown.
std::string realPathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path[0] != '/')
        return std::string();
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// Whether `path` is `dir` or lies below it.
bool isWithin(std::string_view path, std::string_view dir) {
    if (dir == "/")
        return true;
    return path.substr(0, dir.size()) == dir &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

// "\040" and the like in /proc/self/mountinfo stand for the byte they give in octal.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The mount point `path` (a real path) lies on: the longest mount point that holds it.
std::string mountPointOf(const std::string& path) {
    std::string best = "/";
    const std::optional<std::string> table = [] {
        try {
            return readFile(U"/proc/self/mountinfo");
        } catch (const RunError&) {
            return std::optional<std::string>();
        }
    }();
    if (!table)
        return best;
    std::string_view rest(*table);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The fifth field is the mount point.
        for (int field = 0; field < 4 && !line.empty(); ++field) {
            const auto blank = line.find(' ');
            line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
        }
        const std::string point = unescapeMountField(line.substr(0, line.find(' ')));
        if (!point.empty() && point.size() > best.size() && isWithin(path, point))
            best = point;
    }
    return best;
}

// The real path of the nearest existing folder at or above `path`, with its status.
std::string nearestExisting(std::string path, struct stat& st) {
    while (!path.empty()) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            std::string result(real);
            std::free(real);
            if (::stat(result.c_str(), &st) == 0)
                return result;
        }
        if (path == "/")
            break;
        path = parentOfPath(path);
    }
    return std::string();
}

// A folder of the Trash, open (O_PATH) without following a link.
struct Folder {
    int fd = -1;
    bool missing = false;  // not there yet (and not made: make was false)
};

// Opens `name` within `parentFd` as a folder, never through a link; with `make`, makes it
// (mode 0700) when missing. A folder the user's own Trash holds must be the user's and closed
// to others (`own`). Returns nothing when the folder cannot be used.
std::optional<Folder> openFolder(int parentFd, const char* name, bool make, bool own) {
    Folder folder;
    for (int attempt = 0; attempt < 2; ++attempt) {
        folder.fd = ::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder.fd >= 0)
            break;
        if (errno != ENOENT)
            return std::nullopt;  // a link, a file, or refused
        if (!make) {
            // It could be made when the parent takes new entries.
            if (parentFd >= 0 && ::faccessat(parentFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
                return std::nullopt;
            folder.missing = true;
            return folder;
        }
        if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
            return std::nullopt;
    }
    if (folder.fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(folder.fd, &st) != 0 || !S_ISDIR(st.st_mode) ||
        (own && (st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))) {
        ::close(folder.fd);
        return std::nullopt;
    }
    return folder;
}

// A Trash found: its path, its folder open (or missing when not made) and what its
// descriptions' Path holds before a name of the directory asked about.
struct Found {
    std::string root;
    Folder folder;
    std::string origin;  // ends in "/"
};

// Whether the directory lies on the mount that holds the home Trash.
bool onHomeMount(const std::string& dirReal, const struct stat& dirSt) {
    const std::string trash = homeTrash();
    if (trash.empty())
        return false;
    struct stat st {};
    const std::string existing = nearestExisting(parentOfPath(trash), st);
    return !existing.empty() && st.st_dev == dirSt.st_dev &&
           mountPointOf(existing) == mountPointOf(dirReal);
}

std::optional<Found> homeTrashFor(const std::string& dirReal, bool make) {
    const std::string trash = homeTrash();
    const std::string data = parentOfPath(trash);
    struct stat st {};
    const std::string existing = nearestExisting(data, st);
    if (existing.empty())
        return std::nullopt;
    Found found;
    found.origin = dirReal == "/" ? dirReal : dirReal + "/";
    if (existing != data && !make) {
        found.root = trash;
        found.folder.missing = true;
        return found;
    }
    if (existing != data) {
        // The data folder and those above it that are missing, as the desktop makes them.
        std::string made = existing;
        for (std::string_view rest = std::string_view(data).substr(existing.size());
             !rest.empty();) {
            rest.remove_prefix(rest.front() == '/' ? 1 : 0);
            const auto slash = rest.find('/');
            made += "/" + std::string(rest.substr(0, slash));
            rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
            if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
                return std::nullopt;
        }
    }
    const OwnedFd dataFd(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dataFd.get() < 0)
        return std::nullopt;
    std::optional<Folder> folder = openFolder(dataFd.get(), "Trash", make, true);
    if (!folder)
        return std::nullopt;
    char* real = ::realpath(data.c_str(), nullptr);
    if (real == nullptr) {
        if (folder->fd >= 0)
            ::close(folder->fd);
        return std::nullopt;
    }
    found.root = std::string(real) + "/Trash";
    std::free(real);
    found.folder = *folder;
    return found;
}

std::optional<Found> topTrashFor(const std::string& dirReal, const struct stat& dirSt, bool make) {
    const std::string top = mountPointOf(dirReal);
    const OwnedFd topFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat topSt {};
    if (topFd.get() < 0 || ::fstat(topFd.get(), &topSt) != 0 || topSt.st_dev != dirSt.st_dev)
        return std::nullopt;
    const std::string uid = std::to_string(::getuid());
    const std::string topSlash = top == "/" ? top : top + "/";
    Found found;
    found.origin = dirReal == top ? std::string() : dirReal.substr(topSlash.size()) + "/";
    // The shared one first: a real directory with the sticky bit, holding one per user.
    struct stat shared {};
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
        const OwnedFd sharedFd(
            ::openat(topFd.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.get() >= 0) {
            if (std::optional<Folder> folder =
                    openFolder(sharedFd.get(), uid.c_str(), make, true)) {
                found.root = topSlash + ".Trash/" + uid;
                found.folder = *folder;
                return found;
            }
        }
    }
    const std::string own = ".Trash-" + uid;
    std::optional<Folder> folder = openFolder(topFd.get(), own.c_str(), make, true);
    if (!folder)
        return std::nullopt;
    found.root = topSlash + own;
    found.folder = *folder;
    return found;
}

std::optional<Found> find(int dirFd, bool make) {
    const std::string dirReal = realPathOf(dirFd);
    struct stat dirSt {};
    if (dirReal.empty() || ::fstat(dirFd, &dirSt) != 0)
        return std::nullopt;
    // A file on the home's medium goes to the home Trash or nowhere.
    if (onHomeMount(dirReal, dirSt))
        return homeTrashFor(dirReal, make);
    return topTrashFor(dirReal, dirSt, make);
}

// The Trash's "files" and "info" folders, open.
struct Opened {
    OwnedFd files;
    OwnedFd info;
};

// The "files" and "info" folders of the Trash open as `trashFd`, made when missing with
// `make`.
std::optional<Opened> openParts(int trashFd, bool make) {
    const std::optional<Folder> files = openFolder(trashFd, "files", make, true);
    const std::optional<Folder> info = openFolder(trashFd, "info", make, true);
    if (!files || files->fd < 0 || !info || info->fd < 0) {
        if (files && files->fd >= 0)
            ::close(files->fd);
        if (info && info->fd >= 0)
            ::close(info->fd);
        return std::nullopt;
    }
    return Opened{OwnedFd(files->fd), OwnedFd(info->fd)};
}

// Whether `root` is shaped as a Trash is: ".../Trash", ".../.Trash-UID" or ".../.Trash/UID",
// UID being the user's.
bool looksLikeTrash(const std::string& root) {
    const std::string uid = std::to_string(::getuid());
    const std::string leaf = leafOfPath(root);
    return leaf == "Trash" || leaf == ".Trash-" + uid ||
           (leaf == uid && leafOfPath(parentOfPath(root)) == ".Trash");
}

// Opens the folders of the Trash at `root` (never through a link at the Trash or below).
std::optional<Opened> openTrash(const std::string& root) {
    if (!looksLikeTrash(root))
        return std::nullopt;
    const std::string parent = parentOfPath(root);
    const std::string leaf = leafOfPath(root);
    const bool shared = leafOfPath(parent) == ".Trash";
    // The shared Trash of a medium is itself a folder of the Trash: reached without a link,
    // with its sticky bit.
    const OwnedFd outerFd(
        ::open((shared ? parentOfPath(parent) : parent).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (outerFd.get() < 0)
        return std::nullopt;
    OwnedFd parentFd(-1);
    if (shared) {
        struct stat st {};
        if (::fstatat(outerFd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0)
            return std::nullopt;
        parentFd = OwnedFd(
            ::openat(outerFd.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (parentFd.get() < 0)
            return std::nullopt;
    }
    const int parentAt = shared ? parentFd.get() : outerFd.get();
    const std::optional<Folder> trash = openFolder(parentAt, leaf.c_str(), false, true);
    if (!trash || trash->fd < 0)
        return std::nullopt;
    const OwnedFd trashFd(trash->fd);
    return openParts(trashFd.get(), false);
}

// A place in a Trash, its folders open: the file's name in "files".
struct Place {
    Opened trash;
    std::string name;
    std::string infoName() const { return name + std::string(kInfoSuffix); }
};

// The place `trashed` names; nothing when it lies in no "files" folder of a Trash.
std::optional<Place> openPlace(const std::string& trashed) {
    const std::string dir = parentOfPath(trashed);
    std::string name = leafOfPath(trashed);
    if (leafOfPath(dir) != "files" || name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::optional<Opened> trash = openTrash(parentOfPath(dir));
    if (!trash)
        return std::nullopt;
    return Place{std::move(*trash), std::move(name)};
}

std::string percentEncoded(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        }
    }
    return out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The `n`th name to try in the Trash for `leaf` ("song.mp3", then "song.2.mp3", ...), short
// enough that its description's name fits in `nameMax` bytes.
std::string candidate(const std::string& leaf, int n, std::size_t nameMax) {
    std::string stem = leaf;
    std::string ext;
    const auto dot = leaf.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        stem = leaf.substr(0, dot);
        ext = leaf.substr(dot);
    }
    const std::string number = n > 1 ? "." + std::to_string(n) : std::string();
    const std::size_t room = std::min(nameMax, kNameMax) - kInfoSuffix.size();
    if (ext.size() + number.size() >= room)
        ext.clear();
    if (stem.size() + number.size() + ext.size() > room) {
        std::size_t keep = room - number.size() - ext.size();
        // Never cut within the bytes of one UTF-8 character.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    return stem + number + ext;
}

}  // namespace

std::string homeTrash() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/Trash";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/Trash";
    return std::string();
}

std::optional<std::string> trashFor(int dirFd, bool make) {
    std::optional<Found> found = find(dirFd, make);
    if (!found)
        return std::nullopt;
    const OwnedFd root(found->folder.fd);
    if (root.get() >= 0) {
        // Its folders must be usable too.
        for (const char* name : {"files", "info"}) {
            const std::optional<Folder> folder = openFolder(root.get(), name, make, true);
            if (!folder)
                return std::nullopt;
            if (folder->fd >= 0)
                ::close(folder->fd);
        }
    }
    return found->root;
}

std::optional<std::string> reserve(int dirFd, const std::string& leaf, std::size_t nameMax) {
    std::optional<Found> found = find(dirFd, true);
    if (!found || found->folder.fd < 0)
        return std::nullopt;
    const OwnedFd rootFd(found->folder.fd);
    std::optional<Opened> trash = openParts(rootFd.get(), true);
    if (!trash)
        return std::nullopt;
    const std::string* root = &found->root;
    const std::string description = "[Trash Info]\nPath=" + percentEncoded(found->origin + leaf) +
                                    "\nDeletionDate=" + deletionDate() + "\n";
    for (int n = 1; n <= kNamesToTry; ++n) {
        const std::string name = candidate(leaf, n, nameMax);
        const std::string infoName = name + std::string(kInfoSuffix);
        OwnedFd info(::openat(trash->info.get(), infoName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (info.get() < 0) {
            if (errno == EEXIST)
                continue;
            throw errorFromErrno(errno);
        }
        // A file left in "files" without its description keeps its name too.
        struct stat st {};
        if (::fstatat(trash->files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            info.close();
            ::unlinkat(trash->info.get(), infoName.c_str(), 0);
            continue;
        }
        int e = writeAll(info.get(), description);
        if (e == 0 && ::fsync(info.get()) != 0)
            e = errno;
        if (e == 0)
            e = info.close();
        if (e != 0) {
            info.close();
            ::unlinkat(trash->info.get(), infoName.c_str(), 0);
            throw errorFromErrno(e);
        }
        return *root + "/files/" + name;
    }
    throw makeError(ErrorKind::kFileExists);
}

int moveInto(int dirFd, const std::string& leaf, const std::string& trashed) {
    const std::optional<Place> place = openPlace(trashed);
    if (!place)
        return EINVAL;
    return posix_rename::noReplaceAt(dirFd, leaf.c_str(), place->trash.files.get(),
                                     place->name.c_str());
}

void release(const std::string& trashed) noexcept {
    const std::optional<Place> place = openPlace(trashed);
    struct stat st {};
    if (!place ||
        ::fstatat(place->trash.files.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return;
    ::unlinkat(place->trash.info.get(), place->infoName().c_str(), 0);
}

std::optional<FileStatus> statusOf(const std::string& trashed) {
    const std::optional<Place> place = openPlace(trashed);
    if (!place)
        return std::nullopt;
    return statusAt(place->trash.files.get(), place->name.c_str());
}

int bringBack(const std::string& trashed, int dirFd, const std::string& leaf) {
    const std::optional<Place> place = openPlace(trashed);
    if (!place)
        return EINVAL;
    if (const int e = posix_rename::noReplaceAt(place->trash.files.get(), place->name.c_str(),
                                                dirFd, leaf.c_str());
        e != 0)
        return e;
    ::unlinkat(place->trash.info.get(), place->infoName().c_str(), 0);
    return 0;
}

}  // namespace quorvel::posix_trash
