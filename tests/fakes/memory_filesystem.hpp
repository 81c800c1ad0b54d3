// An in-memory file system for tests: directories and files with contents, absolute paths
// with "/" as the separator, letter case told apart or not, a log of the calls made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"

namespace quorvel::testkit {

class MemoryFileSystem : public FileSystem {
  public:
    explicit MemoryFileSystem(bool caseSensitive = true);

    // Set-up and inspection. Paths are UTF-8 strings for convenience; parents are created.
    void addFile(const std::string& path, const std::string& content = "");
    void addDirectory(const std::string& path);
    bool isFile(const std::string& path) const;
    bool isDirectory(const std::string& path) const;
    std::string content(const std::string& path) const;
    // Full paths of every file, in sorted order.
    std::vector<std::string> files() const;
    // Multiset of all file contents, sorted: what "nothing lost" is checked against.
    std::vector<std::string> contents() const;
    const Text& currentDirectory() const { return current_; }
    // Every call made, as "op path" or "op from -> to" lines.
    const std::vector<std::string>& calls() const { return calls_; }

    // FileSystem
    std::vector<Text> list(const Text& dir, ListKind kind) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    void makeDirectory(const Text& path) override;
    void changeDirectory(const Text& path) override;
    void checkDirectory(const Text& dir) override;
    bool caseSensitive() const override { return caseSensitive_; }
    bool tooLong(const Text& path) const override;

  private:
    struct Entry {
        Text path;  // as created, normalised (no trailing separator except for the root)
        bool directory = false;
        std::string content;
        long long id = 0;
    };
    Text key(const Text& path) const;
    static Text normalise(const Text& path);
    static Text parentOf(const Text& path);
    const Entry* find(const Text& path) const;
    void ensureDirectory(const Text& path);
    void log(const std::string& line) { calls_.push_back(line); }

    bool caseSensitive_;
    std::map<Text, Entry> entries_;  // by key()
    Text current_ = U"/";
    long long nextId_ = 1;
    std::vector<std::string> calls_;
};

}  // namespace quorvel::testkit
