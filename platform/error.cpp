#include "platform/error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel {

RunError::RunError(int number, Text description)
    : number_(number),
      description_(std::move(description)),
      what_(std::to_string(number_) + ": " + encodeUtf8(description_)) {}

Text describeError(int number) {
    switch (number) {
        case err::kInvalidCall:
            return U"Invalid procedure call or argument";
        case err::kOverflow:
            return U"Overflow";
        case err::kFileNotFound:
            return U"File not found";
        case err::kDeviceIo:
            return U"Device I/O error";
        case err::kFileExists:
            return U"File already exists";
        case err::kDiskFull:
            return U"Disk full";
        case err::kTooManyFiles:
            return U"Too many files";
        case err::kPermissionDenied:
            return U"Permission denied";
        case err::kRenameAcrossDrives:
            return U"Can't rename with different drive";
        case err::kPathFileAccess:
            return U"Path/File access error";
        case err::kPathNotFound:
            return U"Path not found";
        default:
            return U"Application-defined or object-defined error";
    }
}

RunError makeError(int number) {
    return RunError(number, describeError(number));
}

RunError errorFromErrno(int errnoValue, bool missingIsPath) {
    switch (errnoValue) {
        case ENOENT:
            return makeError(missingIsPath ? err::kPathNotFound : err::kFileNotFound);
        case ENOTDIR:
            return makeError(err::kPathNotFound);
        case EEXIST:
        case ENOTEMPTY:
            return makeError(err::kFileExists);
        case EACCES:
        case EPERM:
            return makeError(err::kPermissionDenied);
        case ENOSPC:
        case EDQUOT:
            return makeError(err::kDiskFull);
        case EIO:
            return makeError(err::kDeviceIo);
        case EMFILE:
        case ENFILE:
            return makeError(err::kTooManyFiles);
        case EXDEV:
            return makeError(err::kRenameAcrossDrives);
        default:
            return RunError(err::kPathFileAccess, decodeUtf8(std::strerror(errnoValue)));
    }
}

}  // namespace quorvel
