// Output of the command line: names escaped onto one line each, gathered in one buffer and
// written in big blocks, so a stream of names costs no allocation per name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/filesystem.hpp"
#include "platform/text.hpp"

namespace quorvel::cli {

// Appends encodeUtf8(text) with "\" written "\\", tab "\t", line feed "\n", carriage return
// "\r", every other C0 control and DEL as "\x1b", a C1 control as "\u009b" and a stray byte
// 0x80..0x9F as "\x9b", so a name always stays one field of one line and never reaches a
// terminal as a control sequence.
void appendEscaped(std::string& out, TextView text);

// `bytes` (decoded losslessly) escaped as appendEscaped does.
std::string escapedLine(std::string_view bytes);

// Writes all of `bytes` to `fd`; false after a failure, which is noted for writeError.
bool writeAll(int fd, std::string_view bytes);
// Writes `line` and a line feed to standard error.
void printLine(std::string line);
// Records the first failed write to standard output or standard error (an errno value).
void noteWriteError(int e);
// The errno value of the first failed write, or 0.
int writeError();

// Paths under the directory given on the command line are shown relative to it.
class PathShower {
  public:
    explicit PathShower(Text top) : top_(std::move(top)) {}

    void append(std::string& out, const Text& path) const { appendEscaped(out, relative(path)); }
    // The path relative to the top directory when it lies below it.
    TextView relative(const Text& path) const { return pathBelow(top_, path); }
    std::string text(const Text& path) const {
        std::string out;
        append(out, path);
        return out;
    }
    // The prefix that turns a name in `dir` into a path relative to the top directory.
    Text prefix(const Text& dir) const {
        Text d = dir;
        ensureTrailingSeparator(d);
        if (d.size() >= top_.size() && d.compare(0, top_.size(), top_) == 0)
            return d.substr(top_.size());
        return d;
    }

  private:
    Text top_;
};

// Output gathered in one large buffer and written to a file descriptor in big blocks.
class OutputBuffer {
  public:
    explicit OutputBuffer(int fd, std::size_t blockSize = 1 << 20);
    ~OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    std::string& data() { return buffer_; }
    // Writes the buffer out when it has grown past the block size.
    void maybeFlush() {
        if (buffer_.size() >= blockSize_)
            flush();
    }
    // Writes everything gathered so far; false once any write has failed.
    bool flush();
    bool ok() const { return ok_; }

  private:
    int fd_;
    std::size_t blockSize_;
    std::string buffer_;
    bool ok_ = true;
};

}  // namespace quorvel::cli
