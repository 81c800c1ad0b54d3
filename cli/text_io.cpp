#include "cli/text_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvel::cli {

void appendEscaped(std::string& out, TextView text) {
    // Encoded straight onto the output, then the few characters that need it are escaped in
    // place; a name without them (nearly every one) is left as it was written.
    const std::size_t start = out.size();
    appendEncodedUtf8(out, text);
    std::size_t special = start;
    while (special < out.size() && out[special] != '\\' && out[special] != '\t' &&
           out[special] != '\n' && out[special] != '\r') {
        ++special;
    }
    if (special == out.size())
        return;
    const std::string tail = out.substr(special);
    out.resize(special);
    for (const char c : tail) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
                break;
        }
    }
}

OutputBuffer::OutputBuffer(int fd, std::size_t blockSize) : fd_(fd), blockSize_(blockSize) {
    buffer_.reserve(blockSize_ + (blockSize_ / 4));
}

OutputBuffer::~OutputBuffer() {
    flush();
}

bool OutputBuffer::flush() {
    std::size_t done = 0;
    while (ok_ && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok_ = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return ok_;
}

}  // namespace quorvel::cli
