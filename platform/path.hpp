// Paths as Text: the directory separator and the split of a path into its directory and the
// name of the entry it leads to.
#pragma once

#include "platform/text.hpp"

namespace quorvel {

inline constexpr char32_t kDirSeparator = U'/';

// A path cut at its last separator: `directory` keeps that separator ("" for a bare name) and
// `name` is what follows it. Both are views into the path.
struct PathParts {
    TextView directory;
    TextView name;
};

inline PathParts splitPath(TextView path) {
    // Blocks without a separator are stepped over from the end; the last one is then looked
    // for within the block that holds it, or what is left before the blocks.
    std::size_t end = path.size();
    while (end >= kAsciiBlock && !blockHolds(path.data() + end - kAsciiBlock, kDirSeparator))
        end -= kAsciiBlock;
    const auto slash = path.substr(0, end).rfind(kDirSeparator);
    if (slash == TextView::npos)
        return {TextView(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The directory holding the entry that `path` (without a trailing separator) leads to, itself
// without a trailing separator: "/" for an entry of the root, "" for a bare name.
inline TextView parentDirectory(TextView path) {
    const TextView directory = splitPath(path).directory;
    return directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory;
}

// Appends the directory separator when the path does not end in one.
inline void ensureTrailingSeparator(Text& dir) {
    if (dir.empty() || dir.back() != kDirSeparator)
        dir.push_back(kDirSeparator);
}

// dir + name, built in one allocation of the exact size (a sum of two strings makes two: a
// copy of the first, then a larger one for the second).
inline Text joined(TextView dir, TextView name) {
    Text whole;
    whole.reserve(dir.size() + name.size());
    whole.append(dir).append(name);
    return whole;
}

// The path without trailing separators; the root stays "/".
inline Text withoutTrailingSeparators(Text path) {
    while (path.size() > 1 && path.back() == kDirSeparator)
        path.pop_back();
    return path;
}

// `name` inside `dir`, with one separator between them ("" for `dir` gives `name` itself).
inline Text joinPath(const Text& dir, const Text& name) {
    if (dir.empty())
        return name;
    if (dir.back() == kDirSeparator)
        return dir + name;
    return dir + kDirSeparator + name;
}

// `path` relative to `top` (a directory ending in a separator) when it lies below it, whole
// otherwise or when `top` is empty.
inline TextView pathBelow(TextView top, TextView path) {
    if (!top.empty() && path.size() > top.size() && path.substr(0, top.size()) == top)
        return path.substr(top.size());
    return path;
}

// Whether a path is beyond what a POSIX file system holds: a name part of more than NAME_MAX
// bytes or a whole path of PATH_MAX bytes or more, counted as encodeUtf8 writes them.
bool exceedsPosixLimits(TextView path);

}  // namespace quorvel
