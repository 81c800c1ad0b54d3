// A file's bytes and a whole tree's entries, read back for the tests that run a program on a
// real folder and compare it before and after.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quorvel::testkit {

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every entry of a tree: relative path -> contents ("<dir>" for a directory).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        entries[relative] = entry.is_directory() ? "<dir>" : readAll(entry.path());
    }
    return entries;
}

}  // namespace quorvel::testkit
