#include "platform/posix/zip_tester.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// libzip's text for an error code. `systemError` completes the codes that carry one (open,
// read, zlib); without it, the text is libzip's alone.
std::string errorText(int code, int systemError) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, code, systemError);
    const bool carriesSystemPart = zip_error_system_type(&error) != ZIP_ET_NONE;
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (systemError == 0 && carriesSystemPart) {
        // libzip appends the system's word for "no error" ("Success") or nothing: drop it.
        const auto colon = text.find(": ");
        if (colon != std::string::npos)
            text.erase(colon);
    }
    return text;
}

struct Problem {
    int code = 0;
    std::string text;
};

enum class Readability { kReadable, kEncrypted, kUnknownMethod };

// Whether the content of an entry can be checked at all: an encrypted entry needs a password,
// and a compression method libzip does not know (or was built without) cannot be read.
Readability readability(zip_t* archive, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return Readability::kReadable;  // let the read report it
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return Readability::kEncrypted;
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
        return Readability::kUnknownMethod;
    }
    return Readability::kReadable;
}

Problem problemOf(zip_error_t* error) {
    return Problem{zip_error_code_zip(error), zip_error_strerror(error)};
}

// Reads one entry to its end: the CRC of the whole content is compared there.
Problem readEntry(zip_t* archive, zip_uint64_t index, std::vector<char>& buffer) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr)
        return problemOf(zip_get_error(archive));
    Problem problem;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            problem = problemOf(zip_file_get_error(file));
            break;
        }
        if (n == 0)
            break;
    }
    const int closed = zip_fclose(file);
    if (problem.code == 0 && closed != 0)
        problem = Problem{closed, errorText(closed, 0)};
    return problem;
}

}  // namespace

int LibzipArchiveTester::test(const Text& path) {
    lastCode_ = 0;
    lastText_.clear();
    auto fail = [this](int code, int systemError) {
        lastCode_ = code;
        lastText_ = errorText(code, systemError);
        return code;
    };

    // Opened here rather than by libzip so that something that is not a regular file (a FIFO
    // would block the reader) is turned away before any read, and the archive is only ever
    // opened for reading.
    const int fd = ::open(encodeUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return fail(ZIP_ER_NOENT, 0);
        return fail(ZIP_ER_OPEN, e);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(ZIP_ER_READ, e);
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        // An empty file is no archive (libzip alone would take it for an empty one).
        ::close(fd);
        return fail(ZIP_ER_NOZIP, 0);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    int openError = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_CHECKCONS | ZIP_RDONLY, &openError);
    if (archive == nullptr && openError == ZIP_ER_INCONS) {
        // The strict check refuses what unzip and Python's zipfile read without complaint,
        // such as bytes after the archive's end: open it as they do; every entry is still read
        // to its end and its CRC compared below.
        ::lseek(fd, 0, SEEK_SET);
        openError = 0;
        archive = zip_fdopen(fd, ZIP_RDONLY, &openError);
    }
    if (archive == nullptr) {
        ::close(fd);  // zip_fdopen leaves the descriptor alone when it fails
        return fail(openError, 0);
    }
    Problem problem;
    std::vector<char> buffer(1 << 16);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && problem.code == 0; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        switch (readability(archive, index)) {
            case Readability::kReadable:
                problem = readEntry(archive, index, buffer);
                break;
            case Readability::kEncrypted:
                break;
            case Readability::kUnknownMethod:
                problem = Problem{ZIP_ER_COMPNOTSUPP, errorText(ZIP_ER_COMPNOTSUPP, 0)};
                break;
        }
    }
    zip_discard(archive);  // opened read-only: nothing is ever written back
    lastCode_ = problem.code;
    lastText_ = problem.text;
    return problem.code;
}

bool LibzipArchiveTester::unsupported(int code) {
    return code == ZIP_ER_MULTIDISK || code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ||
           code == ZIP_ER_OPNOTSUPP;
}

Text LibzipArchiveTester::describe(int code) {
    if (code == lastCode_ && !lastText_.empty())
        return decodeUtf8(lastText_);
    return decodeUtf8(errorText(code, 0));
}

}  // namespace quorvel
