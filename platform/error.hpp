// Failures of the platform services: a run-time error carrying a number and a description.
//
// Callers test the numbers: 53 (the file is already gone) is harmless to the cleaner and the
// rename applier; 76 (path not found) means a directory has gone away. Every other error is
// shown to the user with its description.
#pragma once

#include <exception>
#include <string>

#include "platform/text.hpp"

namespace quorvel {

// The kinds of failure, numbered as the messages and callers know them. Unscoped, with the
// numbers as values, so that a kind compares with the number a RunError carries.
enum ErrorKind : int {
    kInvalidCall = 5,          // "Invalid procedure call or argument"
    kOverflow = 6,             // "Overflow"
    kBadFileName = 52,         // "Bad file name or number"
    kFileNotFound = 53,        // "File not found"
    kDeviceIo = 57,            // "Device I/O error"
    kFileExists = 58,          // "File already exists"
    kDiskFull = 61,            // "Disk full"
    kTooManyFiles = 67,        // "Too many files"
    kPermissionDenied = 70,    // "Permission denied"
    kRenameAcrossDrives = 74,  // "Can't rename with different drive"
    kPathFileAccess = 75,      // "Path/File access error"
    kPathNotFound = 76,        // "Path not found"
};

class RunError : public std::exception {
  public:
    RunError(int number, Text description);

    int number() const { return number_; }
    const Text& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // The system's error number behind it (errno), 0 when it has none.
    int systemError() const { return systemError_; }
    RunError& withSystemError(int e) {
        systemError_ = e;
        return *this;
    }
    // Marks a failure that holds for the whole run, whatever its number (the run's journal
    // cannot be written, say).
    RunError& asWholeRun() {
        wholeRun_ = true;
        return *this;
    }
    bool markedWholeRun() const { return wholeRun_; }

  private:
    int number_;
    int systemError_ = 0;
    bool wholeRun_ = false;
    Text description_;
    std::string what_;
};

// The standard description of an error number ("File not found" for 53 and so on).
Text describeError(int number);

// An error with its standard description.
RunError makeError(int number);

// The error for a failed system call: errno mapped to the numbers above where one fits, and
// otherwise number 75 with the system's own message. `missingIsPath` picks 76 rather than 53
// for ENOENT (a directory, not a file, is missing).
RunError errorFromErrno(int errnoValue, bool missingIsPath = false);

// Whether a failure holds for the whole run rather than for one file: the medium is read-only
// (EROFS) or full (ENOSPC, EDQUOT), the file system has gone (ENOTCONN, EIO, ENODEV, ESHUTDOWN,
// ESTALE), or the run's journal cannot be written. Such a failure is told once and ends the
// run; any other is told for its file and the run goes on.
bool holdsForWholeRun(const RunError& error);

}  // namespace quorvel
