#include "platform/posix/zip_tester.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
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

// The end-of-central-directory record of the archive in the file, found as unzip and Python's
// zipfile find it: the last one within the file's last 64 KiB and 22 bytes. Its 22 bytes and
// its offset in the file, or an empty record when there is none.
struct EndRecord {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
};

EndRecord findEndRecord(int fd, std::size_t size) {
    constexpr std::size_t kRecord = 22;
    constexpr std::size_t kSearch = kRecord + 65535;
    const std::size_t from = size > kSearch ? size - kSearch : 0;
    std::vector<unsigned char> tail(size - from);
    if (::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from)) !=
        static_cast<ssize_t>(tail.size())) {
        return {};
    }
    for (std::size_t i = tail.size() >= kRecord ? tail.size() - kRecord + 1 : 0; i-- > 0;) {
        if (tail[i] == 'P' && tail[i + 1] == 'K' && tail[i + 2] == 5 && tail[i + 3] == 6) {
            return {
                std::vector<unsigned char>(tail.begin() + static_cast<std::ptrdiff_t>(i),
                                           tail.begin() + static_cast<std::ptrdiff_t>(i + kRecord)),
                from + i};
        }
    }
    return {};
}

std::size_t little(const unsigned char* p, int bytes) {
    std::size_t value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = (value << 8) | p[k];
    return value;
}

// Where the archive in the file ends: just behind its end record and the comment it announces.
// The file's size when there is no such record.
std::size_t archiveEnd(int fd, std::size_t size) {
    const EndRecord end = findEndRecord(fd, size);
    if (end.bytes.empty())
        return size;
    const std::size_t archive = end.at + end.bytes.size() + little(&end.bytes[20], 2);
    return archive <= size ? archive : size;
}

// Whether the central directory names an entry compressed by a method libzip cannot read (the
// strict check refuses such an archive as inconsistent before any entry is looked at).
bool holdsUnknownMethod(int fd, std::size_t size) {
    const EndRecord end = findEndRecord(fd, size);
    if (end.bytes.empty())
        return false;
    const std::size_t length = little(&end.bytes[12], 4);
    const std::size_t offset = little(&end.bytes[16], 4);
    if (offset > size || length > size - offset || length > (std::size_t{1} << 26))
        return false;
    std::vector<unsigned char> central(length);
    if (::pread(fd, central.data(), length, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(length)) {
        return false;
    }
    constexpr std::size_t kHeader = 46;
    for (std::size_t p = 0; p + kHeader <= length;) {
        const unsigned char* h = central.data() + p;
        if (!(h[0] == 'P' && h[1] == 'K' && h[2] == 1 && h[3] == 2))
            return false;
        const auto method = static_cast<zip_int32_t>(little(h + 10, 2));
        if (!zip_compression_method_supported(method, 0))
            return true;
        p += kHeader + little(h + 28, 2) + little(h + 30, 2) + little(h + 32, 2);
    }
    return false;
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
    const std::size_t end = archiveEnd(fd, static_cast<std::size_t>(st.st_size));
    zip_t* archive = nullptr;
    if (end < static_cast<std::size_t>(st.st_size)) {
        // Bytes after the archive's end, which unzip and Python's zipfile read past without
        // complaint: the archive alone is checked, as strictly as any other.
        FILE* file = ::fdopen(fd, "rb");
        if (file == nullptr) {
            const int e = errno;
            ::close(fd);
            return fail(ZIP_ER_OPEN, e);
        }
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source =
            zip_source_filep_create(file, 0, static_cast<zip_int64_t>(end), &error);
        if (source == nullptr) {
            std::fclose(file);
            const int code = zip_error_code_zip(&error);
            zip_error_fini(&error);
            return fail(code, 0);
        }
        archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
        if (archive == nullptr) {
            zip_source_free(source);  // closes the file
            const int code = zip_error_code_zip(&error);
            zip_error_fini(&error);
            return fail(code, 0);
        }
        zip_error_fini(&error);
    } else {
        archive = zip_fdopen(fd, ZIP_CHECKCONS | ZIP_RDONLY, &openError);
        if (archive == nullptr) {
            // The strict check also refuses an entry in a method it does not know: that is
            // told as a method the tester cannot read, not as damage.
            const bool unknownMethod = openError == ZIP_ER_INCONS &&
                                       holdsUnknownMethod(fd, static_cast<std::size_t>(st.st_size));
            ::close(fd);  // zip_fdopen leaves the descriptor alone when it fails
            return unknownMethod ? fail(ZIP_ER_COMPNOTSUPP, 0) : fail(openError, 0);
        }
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
