// Whole-file reading and writing for small files such as the options file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace quorvel {

// The bytes of the file at `path`; std::nullopt when no file is there. Raises RunError on any
// other failure.
std::optional<std::string> readFile(const Text& path);

// Up to `length` bytes of `fd` from its present offset on (fewer at its end), going on after an
// interrupted read; raises RunError when a read fails.
std::string readUpTo(int fd, std::uint64_t length);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and moves it over
// `path` in one step, so that a failure leaves the old file whole. Raises RunError on failure
// (the temporary file is removed).
void writeFileAtomically(const Text& path, const std::string& bytes);

// Owns a file descriptor: closes it when it goes out of scope, or at once with close().
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes now and gives the errno of a failed close, or 0.
    int close();

  private:
    int fd_;
};

// Writes all of `bytes` to `fd`, going on after an interrupted write. Returns 0, or the errno
// of the write that failed.
int writeAll(int fd, const std::string& bytes);
// The same at `offset` (the file's own offset left as it is).
int writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);

}  // namespace quorvel
