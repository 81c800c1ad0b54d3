// What the POSIX file system's parts share: errno read as "nothing there", identities, path
// bytes. For the files of platform/posix only.
#pragma once

#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "platform/text.hpp"

namespace quorvel::posix {

// Whether errno says that nothing is there (the entry or a directory on its way is missing).
inline bool isMissing(int e) {
    return e == ENOENT || e == ENOTDIR;
}

inline FileIdentity identityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The bytes of a path, written into the caller's `buffer` so that the calls for every name
// allocate nothing. A NUL in it is refused: the system would cut it there, acting on another.
inline const std::string& encodeInto(std::string& buffer, TextView path) {
    buffer.clear();
    appendEncodedUtf8(buffer, path);
    if (buffer.find('\0') != std::string::npos)
        throw makeError(ErrorKind::kBadFileName);
    return buffer;
}

// The path without its trailing "/" ("/" itself stays).
inline std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The status of the entry `leaf` in `dir`, links not followed; false with errno set.
inline bool statAt(int dir, const char* leaf, struct stat& st) {
    return ::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
inline bool statAt(int dir, const std::string& leaf, struct stat& st) {
    return statAt(dir, leaf.c_str(), st);
}

}  // namespace quorvel::posix
