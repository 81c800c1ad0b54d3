// Output of the command line: names escaped onto one line each, gathered in one buffer and
// written in big blocks, so a stream of names costs no allocation per name.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace quorvel::cli {

// Appends encodeUtf8(text) with "\" written "\\", tab "\t", line feed "\n" and carriage return
// "\r", so a name always stays one field of one line.
void appendEscaped(std::string& out, TextView text);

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
