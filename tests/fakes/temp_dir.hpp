// The one temporary folder of the tests that work on disk: made under $TMPDIR (or /tmp) when the
// test starts and removed with everything in it when the test ends. Permissions a test took
// away are given back before removal, so read-only and unreadable folders go too.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvel::testkit {

class TempDir {
  public:
    TempDir() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/quorvel-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        ::chmod(path_.c_str(), 0700);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                ::chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing "/".
    const std::string& path() const { return path_; }
    // The path of `name` (bytes, "/" between parts) inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file holding `content`, making the folders above it first.
    void write(const std::string& name, const std::string& content = "") const {
        const std::string path = *this / name;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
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

// What the tests delete goes to a Trash of their own, never the user's: CTest points
// XDG_DATA_HOME into the build tree, and a test program run by hand gets a folder of its own,
// removed when it ends.
inline const TempDir* const kOwnDataHome = []() -> const TempDir* {
    if (std::getenv("XDG_DATA_HOME") != nullptr)
        return nullptr;
    static const TempDir dataHome;
    ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
    return &dataHome;
}();

}  // namespace quorvel::testkit
