#include "cli/text_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvel::cli {

namespace {

// Whether a character is written as an escape: the backslash itself and every control
// character (C0, DEL, C1), and the stray bytes 0x80..0x9F that a terminal reading 8-bit codes
// would take for C1 controls.
bool needsEscape(char32_t c) {
    return c < 0x20 || c == U'\\' || (c >= 0x7F && c <= 0x9F) || (c >= 0xDC80 && c <= 0xDC9F);
}

const char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, char32_t c) {
    switch (c) {
        case U'\\':
            out += "\\\\";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        default:
            break;
    }
    if (c >= 0xDC80) {
        // A stray byte: "\x9b", as the byte it was.
        const unsigned b = static_cast<unsigned>(c - 0xDC00);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    } else if (c >= 0x80) {
        // A C1 control character: "\u009b".
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    } else {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
}

int writeErrno = 0;

}  // namespace

void appendEscaped(std::string& out, TextView text) {
    // Blocks of printable ASCII without a backslash need nothing escaped.
    std::size_t i = 0;
    while (i + kAsciiBlock <= text.size() && isPrintableAsciiBlock(text.data() + i) &&
           !blockHolds(text.data() + i, U'\\'))
        i += kAsciiBlock;
    while (i < text.size() && !needsEscape(text[i]))
        ++i;
    // A name without such characters (nearly every one) is encoded in one go.
    appendEncodedUtf8(out, text.substr(0, i));
    while (i < text.size()) {
        appendEscape(out, text[i]);
        std::size_t next = i + 1;
        while (next < text.size() && !needsEscape(text[next]))
            ++next;
        appendEncodedUtf8(out, text.substr(i + 1, next - i - 1));
        i = next;
    }
}

std::string escapedLine(std::string_view bytes) {
    std::string out;
    appendEscaped(out, decodeUtf8(bytes));
    return out;
}

void noteWriteError(int e) {
    if (writeErrno == 0)
        writeErrno = e;
}

int writeError() {
    return writeErrno;
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            noteWriteError(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void printLine(std::string line) {
    line.push_back('\n');
    writeAll(STDERR_FILENO, line);
}

OutputBuffer::OutputBuffer(int fd, std::size_t blockSize) : fd_(fd), blockSize_(blockSize) {
    buffer_.reserve(blockSize_ + (blockSize_ / 4));
}

OutputBuffer::~OutputBuffer() {
    flush();
}

bool OutputBuffer::flush() {
    // After a failed write the rest is dropped: the failure is reported once, at the end.
    if (ok_ && !buffer_.empty())
        ok_ = writeAll(fd_, buffer_);
    buffer_.clear();
    return ok_;
}

}  // namespace quorvel::cli
