// The file system of a POSIX machine. Names are decoded from bytes losslessly (see text.hpp);
// renames never replace an existing entry; listings are sorted ignoring letter case.
#pragma once

#include "platform/filesystem.hpp"

namespace quorvel {

class PosixFileSystem : public FileSystem {
public:
    std::vector<Text> list(const Text& dir, ListKind kind) override;
    bool exists(const Text& path) override;
    bool sameFile(const Text& a, const Text& b) override;
    unsigned attributes(const Text& path) override;
    void rename(const Text& from, const Text& to) override;
    void remove(const Text& path) override;
    void makeDirectory(const Text& path) override;
    void changeDirectory(const Text& path) override;
    bool caseSensitive() const override { return true; }
    bool tooLong(const Text& path) const override;
};

}  // namespace quorvel
