#include "cli/text_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvel::cli {

void decodeInto(std::string_view bytes, Text& out) {
    out.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            out = decodeUtf8(bytes);
            return;
        }
        out[i] = byte;
    }
}

void appendEncoded(std::string& out, const Text& text) {
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* bytes = out.data() + start;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c >= 0x80) {
            out.resize(start);
            out += encodeUtf8(text);
            return;
        }
        bytes[i] = static_cast<char>(c);
    }
}

void appendEscaped(std::string& out, const Text& text) {
    std::string bytes;
    appendEncoded(bytes, text);
    for (const char c : bytes) {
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
