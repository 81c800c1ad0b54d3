/*
 * Exercises reading a whole file and replacing one atomically, against real directories made fresh
 * for each test. Reads must tell an absent file from an empty one and from a path that cannot be
 * read. Writes are judged by the resulting bytes and, where leftovers matter, by a full directory
 * listing, since a forgotten temporary file would show up there as an extra entry.
 */
#include "platform/posix/file_io.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/ordinary_user.hpp"
#include "fakes/temp_dir.hpp"

namespace quorvel {
namespace {

using testkit::TempDir;

// Every entry of a directory, hidden ones included, sorted.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list, so a comparison with expected names
    // fails instead of crashing.
    if (d == nullptr)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            out.push_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Returns 0 when the write succeeds; an exception other than RunError passes through and fails the
// test.
int errorNumber(const Text& path, const std::string& bytes) {
    try {
        writeFileAtomically(path, bytes);
    } catch (const RunError& e) {
        return e.number();
    }
    return 0;
}

TEST(ReadFile, GivesTheBytesOrNothingWhenNoFileIsThere) {
    TempDir dir;
    // The explicit length 7 keeps the NUL and the 0xff after it; without it the string would end
    // after five bytes.
    const std::string binary("a,b\r\n\0\xff", 7);
    dir.write("opts.ini", binary);
    dir.write("empty.ini", "");
    dir.mkdir("Sub");
    EXPECT_EQ(readFile(decodeUtf8(dir / "opts.ini")), binary);
    EXPECT_EQ(readFile(decodeUtf8(dir / "empty.ini")), std::string());
    EXPECT_EQ(readFile(decodeUtf8(dir / "missing.ini")), std::nullopt);
    EXPECT_EQ(readFile(decodeUtf8(dir / "missing/opts.ini")), std::nullopt);
    EXPECT_THROW(readFile(decodeUtf8(dir / "Sub")), RunError);
}

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
    TempDir dir;
    // The byte 0xe9 followed by "o" is not valid UTF-8, so the name must survive decoding and
    // encoding unchanged.
    const Text path = decodeUtf8(dir / "nam\xe9opts.ini");
    writeFileAtomically(path, "first");
    EXPECT_EQ(dir.read("nam\xe9opts.ini"), "first");
    ASSERT_EQ(::chmod((dir / "nam\xe9opts.ini").c_str(), 0640), 0);
    writeFileAtomically(path, "second, longer");
    EXPECT_EQ(readFile(path), "second, longer");
    writeFileAtomically(path, "");
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"nam\xe9opts.ini"});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "nam\xe9opts.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the permissions of the file it replaced
}

TEST(WriteFileAtomically, RewritesTheFileALinkLeadsTo) {
    TempDir dir;
    dir.mkdir("real");
    dir.write("real/opts.ini", "old");
    // The link's target is relative, so it resolves from the directory holding the link.
    ASSERT_EQ(::symlink("real/opts.ini", (dir / "opts.ini").c_str()), 0);
    writeFileAtomically(decodeUtf8(dir / "opts.ini"), "new");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK could not hold.
    ASSERT_EQ(::lstat((dir / "opts.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("real/opts.ini"), "new");
    EXPECT_EQ(entriesOf(dir / "real"), std::vector<std::string>{"opts.ini"});
}

TEST(WriteFileAtomically, AFailureLeavesWhatWasThere) {
    TempDir dir;
    // A non-empty directory occupies the target path, so no file can take its place.
    dir.mkdir("opts.ini");
    dir.write("opts.ini/inside", "kept");
    EXPECT_NE(errorNumber(decodeUtf8(dir / "opts.ini"), "new"), 0);
    EXPECT_EQ(dir.read("opts.ini/inside"), "kept");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"opts.ini"});

    EXPECT_EQ(errorNumber(decodeUtf8(dir / "missing/opts.ini"), "new"), ErrorKind::kPathNotFound);
}

TEST(WriteFileAtomically, AReadOnlyDirectoryLeavesTheOldFileWhole) {
    TempDir dir;
    dir.mkdir("ro");
    dir.write("ro/opts.ini", "old contents");
    // Root is not held back by directory mode bits, so the refusal can only be seen as an ordinary
    // user.
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
        EXPECT_EQ(errorNumber(decodeUtf8(dir / "ro/opts.ini"), "new"),
                  ErrorKind::kPermissionDenied);
        EXPECT_EQ(dir.read("ro/opts.ini"), "old contents");
        EXPECT_EQ(entriesOf(dir / "ro"), std::vector<std::string>{"opts.ini"});
    });
}

}  // namespace
}  // namespace quorvel
