/*
 * Turns error numbers and errno values into RunErrors, and decides which failures end a run. An
 * errno goes through errorOfErrno, which picks a number and takes its text from makeError and
 * describeError; errorFromErrno then attaches the errno itself. holdsForWholeRun reads that errno
 * later, not the number, because several errno values share one number.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel {

// The text for what() is built from the members, not from the parameter, which has been moved from
// by then. This relies on number_ and description_ being declared before what_. makeError(53)
// gives "53: File not found".
RunError::RunError(int number, Text description)
    : number_(number),
      description_(std::move(description)),
      what_(std::to_string(number_) + ": " + encodeUtf8(description_)) {}

Text describeError(int number) {
    switch (number) {
        case ErrorKind::kInvalidCall:
            return U"Invalid procedure call or argument";
        case ErrorKind::kOverflow:
            return U"Overflow";
        case ErrorKind::kBadFileName:
            return U"Bad file name or number";
        case ErrorKind::kFileNotFound:
            return U"File not found";
        case ErrorKind::kDeviceIo:
            return U"Device I/O error";
        case ErrorKind::kFileExists:
            return U"File already exists";
        case ErrorKind::kDiskFull:
            return U"Disk full";
        case ErrorKind::kTooManyFiles:
            return U"Too many files";
        case ErrorKind::kPermissionDenied:
            return U"Permission denied";
        case ErrorKind::kRenameAcrossDrives:
            return U"Can't rename with different drive";
        case ErrorKind::kPathFileAccess:
            return U"Path/File access error";
        case ErrorKind::kPathNotFound:
            return U"Path not found";
        default:
            return U"Application-defined or object-defined error";
    }
}

RunError makeError(int number) {
    return RunError(number, describeError(number));
}

namespace {

// The flag matters for ENOENT alone: ENOTDIR gives 76 either way. The errors returned here still
// have systemError() 0.
RunError errorOfErrno(int errnoValue, bool missingIsPath) {
    switch (errnoValue) {
        case ENOENT:
            return makeError(missingIsPath ? ErrorKind::kPathNotFound : ErrorKind::kFileNotFound);
        case ENOTDIR:
            return makeError(ErrorKind::kPathNotFound);
        case EEXIST:
        case ENOTEMPTY:
            return makeError(ErrorKind::kFileExists);
        case EACCES:
        case EPERM:
            return makeError(ErrorKind::kPermissionDenied);
        case ENOSPC:
        case EDQUOT:
            return makeError(ErrorKind::kDiskFull);
        case EIO:
            return makeError(ErrorKind::kDeviceIo);
        case EMFILE:
        case ENFILE:
            return makeError(ErrorKind::kTooManyFiles);
        case EXDEV:
            return makeError(ErrorKind::kRenameAcrossDrives);
        default:
            // EROFS, for one, ends up here as 75 with the system's message, so its number does not
            // show that the medium is read-only.
            return RunError(ErrorKind::kPathFileAccess, decodeUtf8(std::strerror(errnoValue)));
    }
}

}  // namespace

RunError errorFromErrno(int errnoValue, bool missingIsPath) {
    RunError error = errorOfErrno(errnoValue, missingIsPath);
    // Without this, systemError() would stay 0 and holdsForWholeRun would answer false even for
    // ENOSPC.
    error.withSystemError(errnoValue);
    return error;
}

bool holdsForWholeRun(const RunError& error) {
    // A marked error may carry any number and no errno, so the mark is tested first.
    if (error.markedWholeRun())
        return true;
    switch (error.systemError()) {
        case EROFS:
        case ENOSPC:
        case EDQUOT:
        case ENOTCONN:
        case EIO:
        case ENODEV:
        case ESHUTDOWN:
        case ESTALE:
            return true;
        // An unmarked error straight from makeError has errno 0 and lands here, even number 61.
        default:
            return false;
    }
}

}  // namespace quorvel
