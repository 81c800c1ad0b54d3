// A real temporary folder for tests that work on disk: made under $TMPDIR (or /tmp) when the
// test starts and removed with everything in it when the test ends. Permissions changed by a
// test are restored before removal.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvel::testing {

class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Make every directory writable again so its entries can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory() && !it->is_symlink())
                ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing "/".
    const std::string& path() const { return path_; }
    // The path of `name` (bytes, "/" between parts) inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file (parents must exist) with `content`.
    void write(const std::string& name, const std::string& content = "") const {
        std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + name);
    }
    // The bytes of a file, or "<missing>" when it cannot be read.
    std::string read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        if (!in)
            return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void mkdir(const std::string& name) const { ::mkdir((*this / name).c_str(), 0777); }
    // Whether any entry (links not followed) is at `name`.
    bool has(const std::string& name) const {
        struct stat st {};
        return ::lstat((*this / name).c_str(), &st) == 0;
    }

  private:
    std::string path_;
};

// Root ignores file permissions, so tests of refused access cannot run as root.
inline bool runningAsRoot() {
    return ::geteuid() == 0;
}

}  // namespace quorvel::testing
