#include "platform/posix/posix_filesystem.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/ordinary_user.hpp"
#include "fakes/temp_dir.hpp"

namespace quorvel {
namespace {

using testkit::TempDir;

Text t(const std::string& bytes) {
    return decodeUtf8(bytes);
}

std::vector<std::string> bytesOf(const std::vector<Text>& names) {
    std::vector<std::string> out;
    for (const Text& n : names)
        out.push_back(encodeUtf8(n));
    return out;
}

// Runs `f` and gives the number of the RunError it raised, or 0 when it raised none.
template <class F>
int errorNumber(F&& f) {
    try {
        f();
    } catch (const RunError& e) {
        return e.number();
    }
    return 0;
}

// The entries a listing must classify beside plain files and folders: links to the file
// "target.txt", to the folder "Sub" and to nowhere, a FIFO, and a link to that FIFO.
void addOddEntries(const TempDir& dir) {
    ASSERT_EQ(::symlink("target.txt", (dir / "file-link").c_str()), 0);
    ASSERT_EQ(::symlink("Sub", (dir / "dir-link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", (dir / "pipe-link").c_str()), 0);
}

class PosixFileSystemTest : public ::testing::Test {
  protected:
    Text at(const std::string& name) const { return t(dir / name); }

    TempDir dir;
    PosixFileSystem fs;
};

TEST_F(PosixFileSystemTest, ListsOrdinaryFilesSortedIgnoringCase) {
    for (const char* name : {"b.mp3", "A.mp3", "a.mp3", "_x.mp3", "caf\xe9.mp3", "Z.mp3",
                             ".hidden.mp3", "target.txt"}) {
        dir.write(name, name);
    }
    dir.mkdir("Sub");
    dir.mkdir(".git");
    addOddEntries(dir);

    const std::vector<std::string> files = {"A.mp3",       "a.mp3",    "b.mp3",
                                            "caf\xe9.mp3", "dangling", "file-link",
                                            "target.txt",  "Z.mp3",    "_x.mp3"};
    EXPECT_EQ(bytesOf(fs.list(t(dir.path()), ListKind::kFiles)), files);

    std::vector<std::string> withDirs = files;
    withDirs.insert(withDirs.begin() + 6, "Sub");
    EXPECT_EQ(bytesOf(fs.list(t(dir.path() + "/"), ListKind::kFilesAndDirectories)), withDirs);

    // The listing's order is the comparison the rest of the program uses.
    const auto listed = fs.list(t(dir.path()), ListKind::kFilesAndDirectories);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(), [](const Text& a, const Text& b) {
        return lessIgnoringCase(a, b);
    }));
}

TEST_F(PosixFileSystemTest, ListsRealDirectoriesAloneSortedIgnoringCase) {
    for (const char* name : {"b", "A", "caf\xe9", "a", ".git"})
        dir.mkdir(name);
    dir.write("file.mp3");
    dir.write("B.mp3");
    ASSERT_EQ(::symlink("b", (dir / "dir-link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(bytesOf(fs.list(t(dir.path()), ListKind::kDirectories)),
              (std::vector<std::string>{"A", "a", "b", "caf\xe9"}));
    EXPECT_EQ(errorNumber([&] { fs.list(at("missing"), ListKind::kDirectories); }),
              ErrorKind::kPathNotFound);
}

// Names that share long beginnings, differ only in letter case or length, or hold bytes that
// are not UTF-8: the listing keeps the program's own order among them.
TEST_F(PosixFileSystemTest, ListingOrderHoldsForLongSharedBeginnings) {
    const std::vector<std::string> names = {
        "Artist - Song b.mp3", "artist - song A.mp3", "Artist - Song a.mp3", "Artist - So",
        "Artist - Song", "ARTIST - SONG", "Artist", "Artis", "Artist - Song \xff",
        "Artist - Song \xc3\xa9", "Artist - Song \xc3\x89", "artist2", "Artist!", "Artist_",
        // around the sixteen bytes a slot holds
        "Artist -", "Artist - ", "Artist - Song b", "Artist - Song bb", "ARTIST - SONG BB",
        "Artist - Song bc", "Artist - Song bb.mp3", "Artist - Song bb\xc3\xa9.mp3",
        "Artist - Song bb\xff.mp3"};
    for (const std::string& name : names)
        dir.write(name);
    std::vector<Text> expected;
    for (const std::string& name : names)
        expected.push_back(t(name));
    std::sort(expected.begin(), expected.end(),
              [](const Text& a, const Text& b) { return lessIgnoringCase(a, b); });
    EXPECT_EQ(fs.list(t(dir.path()), ListKind::kFiles), expected);
}

// A listing large enough to decode its names on several threads gives every name, byte for
// byte, in the program's order: names that differ only in letter case, share long beginnings,
// are not ASCII or not UTF-8, spread over the whole listing.
TEST_F(PosixFileSystemTest, ALargeListingKeepsEveryNameInOrder) {
    const std::size_t count = PosixFileSystem::kNamesForListingThreads + 500;
    const char* const forms[] = {"Artist - Song %zu.mp3", "artist - song %zu.MP3",
                                 "caf\xc3\xa9 %zu.mp3", "\xff%zu.mp3", "%zu"};
    std::vector<Text> expected;
    for (std::size_t k = 0; k < count; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, forms[k % std::size(forms)], k);
        dir.write(name);
        expected.push_back(t(name));
    }
    std::sort(expected.begin(), expected.end(),
              [](const Text& a, const Text& b) { return lessIgnoringCase(a, b); });
    EXPECT_EQ(fs.list(t(dir.path()), ListKind::kFiles), expected);
    EXPECT_EQ(fs.listFilesAndDirectories(t(dir.path())).files, expected);
}

TEST_F(PosixFileSystemTest, ListingAMissingOrUnreadableDirectoryFails) {
    dir.write("file.txt");
    EXPECT_EQ(errorNumber([&] { fs.list(at("missing"), ListKind::kFiles); }),
              ErrorKind::kPathNotFound);
    EXPECT_EQ(errorNumber([&] { fs.list(at("file.txt"), ListKind::kFiles); }),
              ErrorKind::kPathNotFound);
    EXPECT_TRUE(fs.list(at(""), ListKind::kFiles).size() == 1);

    dir.mkdir("locked");
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
        EXPECT_EQ(errorNumber([&] { fs.list(at("locked"), ListKind::kFiles); }),
                  ErrorKind::kPermissionDenied);
    });
}

// --- one reading of a directory for its files and its directories ---

// Every way of reading a directory's names: its files, its directories, and both at once (its
// files, then its directories, as one list of names).
struct Reading {
    const char* what;
    std::vector<Text> (*names)(PosixFileSystem& fs, const Text& dir);
};
const Reading kReadings[] = {
    {"files", [](PosixFileSystem& fs, const Text& dir) { return fs.list(dir, ListKind::kFiles); }},
    {"directories",
     [](PosixFileSystem& fs, const Text& dir) { return fs.list(dir, ListKind::kDirectories); }},
    {"files and directories at once",
     [](PosixFileSystem& fs, const Text& dir) {
         DirectoryListing listing = fs.listFilesAndDirectories(dir);
         std::vector<Text> names = std::move(listing.files);
         names.insert(names.end(), listing.directories.begin(), listing.directories.end());
         return names;
     }},
};

// A folder made in an empty directory, and what its listings of files and of directories give.
struct FolderCase {
    const char* what;
    void (*make)(const TempDir& dir);
    std::vector<std::string> files;
    std::vector<std::string> directories;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.what;
}

class OneReading : public ::testing::TestWithParam<FolderCase> {};

// Unconfined and confined to the folder (where the directory is reached through the
// descriptors of its levels), with and without a trailing separator.
TEST_P(OneReading, GivesWhatTheListingsOfFilesAndOfDirectoriesGive) {
    const FolderCase& c = GetParam();
    TempDir dir;
    c.make(dir);
    for (const bool confined : {false, true}) {
        for (const std::string& path : {dir.path(), dir.path() + "/"}) {
            SCOPED_TRACE(std::string(confined ? "confined, " : "") + path);
            PosixFileSystem fs;
            if (confined)
                fs.confineTo(t(dir.path()));
            const DirectoryListing listing = fs.listFilesAndDirectories(t(path));
            EXPECT_EQ(bytesOf(listing.files), c.files);
            EXPECT_EQ(bytesOf(listing.directories), c.directories);
            EXPECT_EQ(listing.files, fs.list(t(path), ListKind::kFiles));
            EXPECT_EQ(listing.directories, fs.list(t(path), ListKind::kDirectories));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OneReading,
    ::testing::Values(FolderCase{"everything",
                                 [](const TempDir& dir) {
                                     for (const char* name :
                                          {"b.mp3", "A.mp3", "a.mp3", "caf\xe9.mp3", ".hidden.mp3",
                                           "target.txt"})
                                         dir.write(name, name);
                                     for (const char* name : {"sub", "Sub", "caf\xe9", ".git"})
                                         dir.mkdir(name);
                                     dir.write("Sub/inner.mp3");
                                     addOddEntries(dir);
                                 },
                                 {"A.mp3", "a.mp3", "b.mp3", "caf\xe9.mp3", "dangling", "file-link",
                                  "target.txt"},
                                 {"caf\xe9", "Sub", "sub"}},
                      FolderCase{"files alone",
                                 [](const TempDir& dir) {
                                     for (const char* name : {"x.MP3", "X.mp3", ".x.mp3"})
                                         dir.write(name);
                                 },
                                 {"X.mp3", "x.MP3"},
                                 {}},
                      FolderCase{"directories and links to them",
                                 [](const TempDir& dir) {
                                     for (const char* name : {"a", "A", ".cache"})
                                         dir.mkdir(name);
                                     ASSERT_EQ(::symlink("a", (dir / "a-link").c_str()), 0);
                                     ASSERT_EQ(::symlink(".cache", (dir / "cache-link").c_str()),
                                               0);
                                 },
                                 {},
                                 {"A", "a"}},
                      FolderCase{"nothing but hidden names",
                                 [](const TempDir& dir) {
                                     dir.write(".only");
                                     dir.mkdir(".also");
                                 },
                                 {},
                                 {}}),
    [](const ::testing::TestParamInfo<FolderCase>& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Each way of reading fails as a listing does: 76 for a directory that is missing or is a
// file, 70 for one that cannot be read; confined or not.
TEST_F(PosixFileSystemTest, EveryReadingOfAMissingOrUnreadableDirectoryFailsAlike) {
    dir.write("file.txt");
    dir.mkdir("locked");
    PosixFileSystem confined;
    confined.confineTo(t(dir.path()));
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {{"missing", ErrorKind::kPathNotFound},
                          {"missing/below", ErrorKind::kPathNotFound},
                          {"file.txt", ErrorKind::kPathNotFound},
                          {"locked", ErrorKind::kPermissionDenied}};
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
        for (PosixFileSystem* reader : {&fs, &confined}) {
            for (const Reading& r : kReadings) {
                for (const Case& c : cases) {
                    SCOPED_TRACE(std::string(r.what) + " of " + c.name +
                                 (reader == &confined ? ", confined" : ""));
                    EXPECT_EQ(errorNumber([&] { r.names(*reader, at(c.name)); }), c.number);
                }
            }
        }
    });
}

// Confined, a directory that may be searched and written but not read keeps its names
// reachable (its level is held for its names alone): a file in it is there, is renamed and
// renamed back, while reading the directory is refused with 70, and a second reading of a
// readable one gives its names again.
TEST_F(PosixFileSystemTest, AConfinedDirectoryThatCannotBeReadStillHasItsFilesRenamed) {
    dir.mkdir("sealed");
    dir.write("sealed/a_b.mp3");
    dir.mkdir("open");
    dir.write("open/c.mp3");
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        PosixFileSystem confined;
        confined.confineTo(t(dir.path()));
        ASSERT_EQ(::chmod((dir / "sealed").c_str(), 0300), 0);
        EXPECT_TRUE(confined.exists(at("sealed/a_b.mp3")));
        confined.rename(at("sealed/a_b.mp3"), at("sealed/a b.mp3"));
        EXPECT_TRUE(confined.exists(at("sealed/a b.mp3")));
        EXPECT_FALSE(confined.exists(at("sealed/a_b.mp3")));
        confined.rename(at("sealed/a b.mp3"), at("sealed/a_b.mp3"));
        EXPECT_EQ(errorNumber([&] { confined.list(at("sealed"), ListKind::kFiles); }),
                  ErrorKind::kPermissionDenied);
        for (int reading = 0; reading < 2; ++reading)
            EXPECT_EQ(confined.listFilesAndDirectories(at("open")).files,
                      std::vector<Text>{U"c.mp3"});
        ASSERT_EQ(::chmod((dir / "sealed").c_str(), 0700), 0);
    });
    EXPECT_TRUE(fs.exists(at("sealed/a_b.mp3")));
}

// Confined, a directory swapped for a link to a folder outside is refused by every way of
// reading it when the swap comes before it was reached; once it was read, its descriptor is
// held and the real directory (moved aside, still inside) is read again. Never a name from
// outside.
TEST(PosixConfinedReading, ADirectorySwappedForALinkIsNeverReadThrough) {
    struct Case {
        const char* name;
        const char* readBefore;  // what is read before the swap
        bool refused;
    };
    const Case cases[] = {{"swapped once its parent was read", "top", true},
                          {"swapped once it was read itself", "top/b", false}};
    for (const Case& c : cases) {
        for (const Reading& r : kReadings) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.what);
            TempDir tmp;
            tmp.mkdir("top");
            tmp.write("top/top.mp3");
            tmp.mkdir("top/b");
            tmp.mkdir("top/b/deeper");
            tmp.write("top/b/in.mp3");
            tmp.mkdir("outside");
            tmp.mkdir("outside/deeper");
            tmp.write("outside/out.mp3");
            PosixFileSystem fs;
            fs.confineTo(t(tmp / "top"));
            const std::vector<Text> before = r.names(fs, t(tmp / c.readBefore));
            ASSERT_FALSE(before.empty());

            ASSERT_EQ(::rename((tmp / "top/b").c_str(), (tmp / "top/.b-real").c_str()), 0);
            ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "top/b").c_str()), 0);
            const Text b = t(tmp / "top/b");
            if (c.refused) {
                EXPECT_EQ(errorNumber([&] { r.names(fs, b); }), ErrorKind::kPathNotFound);
                EXPECT_EQ(errorNumber([&] { r.names(fs, t(tmp / "top/b/deeper")); }),
                          ErrorKind::kPathNotFound);
            } else {
                EXPECT_EQ(r.names(fs, b), before);
            }
        }
    }
}

TEST_F(PosixFileSystemTest, ExistsAttributesAndSameFileLookAtTheEntryItself) {
    dir.write("file.txt", "x");
    dir.mkdir("Sub");
    ASSERT_EQ(::symlink("Sub", (dir / "dir-link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::link((dir / "file.txt").c_str(), (dir / "hard.txt").c_str()), 0);

    EXPECT_TRUE(fs.exists(at("file.txt")));
    EXPECT_TRUE(fs.exists(at("Sub")));
    EXPECT_TRUE(fs.exists(at("dangling")));
    EXPECT_FALSE(fs.exists(at("missing")));
    EXPECT_FALSE(fs.exists(at("file.txt/below")));
    EXPECT_FALSE(fs.exists(at(std::string(300, 'n'))));

    EXPECT_EQ(fs.attributes(at("Sub")), FileAttribute::kDirectory);
    EXPECT_EQ(fs.attributes(at("file.txt")), 0u);
    EXPECT_EQ(fs.attributes(at("dir-link")), 0u);  // a link to a directory is not one
    EXPECT_EQ(errorNumber([&] { fs.attributes(at("missing")); }), ErrorKind::kFileNotFound);
    EXPECT_EQ(errorNumber([&] { fs.attributes(at("file.txt/below")); }), ErrorKind::kFileNotFound);

    EXPECT_TRUE(fs.sameFile(at("file.txt"), at("hard.txt")));
    EXPECT_TRUE(fs.sameFile(at("file.txt"), t(dir.path() + "/./file.txt")));
    EXPECT_FALSE(fs.sameFile(at("file.txt"), at("Sub")));
    EXPECT_FALSE(fs.sameFile(at("file.txt"), at("missing")));
}

TEST_F(PosixFileSystemTest, RenameMovesAndChangesLetterCase) {
    dir.write("song.mp3", "song");
    dir.mkdir("Sub");
    fs.rename(at("song.mp3"), at("Song.mp3"));
    EXPECT_EQ(bytesOf(fs.list(t(dir.path()), ListKind::kFiles)),
              std::vector<std::string>{"Song.mp3"});
    fs.rename(at("Song.mp3"), at("Sub/Song.mp3"));
    EXPECT_EQ(dir.read("Sub/Song.mp3"), "song");
    EXPECT_FALSE(dir.has("Song.mp3"));
    fs.rename(at("Sub/Song.mp3"), at("Sub/Song.mp3"));  // to its own name: nothing changes
    EXPECT_EQ(dir.read("Sub/Song.mp3"), "song");
}

TEST_F(PosixFileSystemTest, RenameKeepsNamesThatAreNotUtf8ByteForByte) {
    const std::string odd = "caf\xe9 \xff\xfe.mp3";
    dir.write(odd, "odd");
    const auto listed = fs.list(t(dir.path()), ListKind::kFiles);
    ASSERT_EQ(listed.size(), 1u);
    const Text name = listed[0];
    fs.rename(at("") + name, at("clean.mp3"));
    EXPECT_EQ(dir.read("clean.mp3"), "odd");
    fs.rename(at("clean.mp3"), at("") + name);
    EXPECT_EQ(dir.read(odd), "odd");
}

TEST_F(PosixFileSystemTest, RenameRefusesAndReportsEveryFailure) {
    dir.write("a.mp3", "a");
    dir.write("b.mp3", "b");
    dir.mkdir("Taken");
    ASSERT_EQ(::link((dir / "a.mp3").c_str(), (dir / "A.mp3").c_str()), 0);
    ASSERT_EQ(::symlink("b.mp3", (dir / "b-link").c_str()), 0);

    struct Case {
        const char* from;
        const char* to;
        int number;
    };
    const Case cases[] = {
        {"a.mp3", "b.mp3", ErrorKind::kFileExists},   // never replaces a file
        {"a.mp3", "Taken", ErrorKind::kFileExists},   // nor a directory
        {"a.mp3", "b-link", ErrorKind::kFileExists},  // nor a link
        {"a.mp3", "A.mp3", ErrorKind::kFileExists},   // nor a second link to the same file
        {"missing.mp3", "c.mp3", ErrorKind::kFileNotFound},
        {"missing/x.mp3", "c.mp3", ErrorKind::kFileNotFound},
        {"a.mp3", "missing/a.mp3", ErrorKind::kPathNotFound},
        {"a.mp3", "b.mp3/a.mp3", ErrorKind::kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(errorNumber([&] { fs.rename(at(c.from), at(c.to)); }), c.number);
    }
    EXPECT_EQ(dir.read("a.mp3"), "a");
    EXPECT_EQ(dir.read("A.mp3"), "a");
    EXPECT_EQ(dir.read("b.mp3"), "b");
    EXPECT_EQ(bytesOf(fs.list(t(dir.path()), ListKind::kFilesAndDirectories)),
              (std::vector<std::string>{"A.mp3", "a.mp3", "b-link", "b.mp3", "Taken"}));
}

// A rename is made, or refused with its error and nothing changed: a target taken by another
// file, by a second link to the same file, or by a directory (58), a source missing (53).
TEST_F(PosixFileSystemTest, RenamesAreMadeOrRefusedWithTheirError) {
    struct Case {
        const char* from;
        const char* to;
        int number;  // 0: the rename is made
    };
    const Case cases[] = {
        {"a.mp3", "c.mp3", 0},
        {"a.mp3", "b.mp3", ErrorKind::kFileExists},  // another file
        {"a.mp3", "A.mp3", ErrorKind::kFileExists},  // a second link to the same file
        {"missing.mp3", "c.mp3", ErrorKind::kFileNotFound},
        {"a.mp3", "Taken", ErrorKind::kFileExists},
    };
    for (const bool confined : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (confined ? ", confined" : ""));
            TempDir d;
            for (const char* name : {"a.mp3", "b.mp3"})
                d.write(name, name);
            d.mkdir("Taken");
            ASSERT_EQ(::link((d / "a.mp3").c_str(), (d / "A.mp3").c_str()), 0);
            PosixFileSystem oneFs;
            if (confined)
                oneFs.confineTo(t(d.path()));
            const Text from = t(d / c.from), to = t(d / c.to);
            if (c.number == 0) {
                oneFs.rename(from, to);
                EXPECT_EQ(d.read("c.mp3"), "a.mp3");
                continue;
            }
            try {
                oneFs.rename(from, to);
                ADD_FAILURE() << "renamed";
            } catch (const RunError& e) {
                EXPECT_EQ(e.number(), c.number);
            }
            EXPECT_EQ(d.read("b.mp3"), "b.mp3");
            EXPECT_EQ(d.read("A.mp3"), "a.mp3");
            EXPECT_EQ(d.read("a.mp3"), "a.mp3");
        }
    }
}

TEST_F(PosixFileSystemTest, RenameOfALinkMovesTheLinkNotItsTarget) {
    dir.write("target.mp3", "t");
    ASSERT_EQ(::symlink("target.mp3", (dir / "link.mp3").c_str()), 0);
    fs.rename(at("link.mp3"), at("Link.mp3"));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "Link.mp3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("target.mp3"), "t");
}

TEST_F(PosixFileSystemTest, RenameInAReadOnlyDirectoryIsRefused) {
    dir.mkdir("ro");
    dir.write("ro/a.mp3", "a");
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
        EXPECT_EQ(errorNumber([&] { fs.rename(at("ro/a.mp3"), at("ro/b.mp3")); }),
                  ErrorKind::kPermissionDenied);
        EXPECT_EQ(errorNumber([&] { fs.remove(at("ro/a.mp3")); }), ErrorKind::kPermissionDenied);
        EXPECT_EQ(dir.read("ro/a.mp3"), "a");
    });
}

// The fallbacks for file systems without RENAME_NOREPLACE or without hard links behave as
// the first stage does: they move, and they never replace.
TEST_F(PosixFileSystemTest, EveryRenameStageMovesAndNeverReplaces) {
    using At = int (*)(int, const char*, int, const char*, const posix_rename::Steps*);
    const std::pair<const char*, At> ats[] = {{"noReplace", posix_rename::noReplaceAt},
                                              {"byLink", posix_rename::byLinkAt},
                                              {"reserveFirst", posix_rename::reserveFirstAt}};
    using Stage = std::function<int(const std::string&, const std::string&)>;
    std::vector<std::pair<const char*, Stage>> stages;
    for (const auto& [label, at] : ats)
        stages.emplace_back(label, Stage([at](const std::string& from, const std::string& to) {
                                return at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), nullptr);
                            }));
    for (const auto& [label, stage] : stages) {
        SCOPED_TRACE(label);
        TempDir d;
        d.write("a", "a");
        d.write("b", "b");
        d.mkdir("dir");
        EXPECT_EQ(stage(d / "a", d / "b"), EEXIST);
        EXPECT_EQ(stage(d / "a", d / "dir"), EEXIST);
        EXPECT_EQ(stage(d / "missing", d / "c"), ENOENT);
        EXPECT_EQ(d.read("a"), "a");
        EXPECT_EQ(d.read("b"), "b");
        EXPECT_EQ(stage(d / "a", d / "A"), 0);
        EXPECT_EQ(d.read("A"), "a");
        EXPECT_FALSE(d.has("a"));
        EXPECT_EQ(stage(d / "dir", d / "Dir"), 0);  // a directory has no hard links
        EXPECT_TRUE(d.has("Dir"));
        EXPECT_FALSE(d.has("dir"));
    }
}

TEST_F(PosixFileSystemTest, ANameHoldingANulIsRefused) {
    dir.write("a", "a");
    dir.write("a b", "taken");
    Text cut = at("a b");
    cut[cut.size() - 2] = U'\0';  // "a\0b": the system would act on "a"
    const Text paths[] = {cut, at("a b") + Text(1, U'\0')};
    for (const Text& path : paths) {
        EXPECT_EQ(errorNumber([&] { fs.exists(path); }), ErrorKind::kBadFileName);
        EXPECT_EQ(errorNumber([&] { fs.attributes(path); }), ErrorKind::kBadFileName);
        EXPECT_EQ(errorNumber([&] { fs.rename(at("a"), path); }), ErrorKind::kBadFileName);
        EXPECT_EQ(errorNumber([&] { fs.rename(path, at("c")); }), ErrorKind::kBadFileName);
        EXPECT_EQ(errorNumber([&] { fs.remove(path); }), ErrorKind::kBadFileName);
        EXPECT_EQ(errorNumber([&] { fs.makeDirectory(path); }), ErrorKind::kBadFileName);
    }
    EXPECT_EQ(dir.read("a"), "a");
    EXPECT_EQ(dir.read("a b"), "taken");
    EXPECT_FALSE(dir.has("c"));
}

TEST_F(PosixFileSystemTest, RemoveDeletesFilesOnly) {
    dir.write("a.mp3", "a");
    dir.write("target.mp3", "t");
    dir.mkdir("Sub");
    ASSERT_EQ(::symlink("target.mp3", (dir / "link.mp3").c_str()), 0);
    fs.remove(at("a.mp3"));
    EXPECT_FALSE(dir.has("a.mp3"));
    fs.remove(at("link.mp3"));
    EXPECT_FALSE(dir.has("link.mp3"));
    EXPECT_EQ(dir.read("target.mp3"), "t");
    EXPECT_EQ(errorNumber([&] { fs.remove(at("a.mp3")); }), ErrorKind::kFileNotFound);
    EXPECT_EQ(errorNumber([&] { fs.remove(at("Sub")); }), ErrorKind::kPathFileAccess);
    EXPECT_TRUE(dir.has("Sub"));
}

TEST_F(PosixFileSystemTest, MakeAndChangeDirectory) {
    dir.write("file");
    fs.makeDirectory(at("New"));
    EXPECT_EQ(fs.attributes(at("New")), FileAttribute::kDirectory);
    EXPECT_EQ(errorNumber([&] { fs.makeDirectory(at("New")); }), ErrorKind::kPathFileAccess);
    EXPECT_EQ(errorNumber([&] { fs.makeDirectory(at("file")); }), ErrorKind::kPathFileAccess);
    EXPECT_EQ(errorNumber([&] { fs.makeDirectory(at("missing/New")); }), ErrorKind::kPathNotFound);

    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    fs.changeDirectory(at("New"));
    EXPECT_TRUE(fs.exists(U"../file"));
    EXPECT_EQ(errorNumber([&] { fs.changeDirectory(at("missing")); }), ErrorKind::kPathNotFound);
    EXPECT_EQ(errorNumber([&] { fs.changeDirectory(at("file")); }), ErrorKind::kPathNotFound);
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(PosixFileSystemLimits, TooLongCountsEncodedBytes) {
    PosixFileSystem fs;
    const std::string e2 = "\xc3\xa9";  // two bytes, one character
    std::string e2x127;
    for (int i = 0; i < 127; ++i)
        e2x127 += e2;
    struct Case {
        std::string path;
        bool tooLong;
    };
    const Case cases[] = {
        {"/d/" + std::string(255, 'a'), false},
        {"/d/" + std::string(256, 'a'), true},
        {"/" + std::string(256, 'a') + "/x", true},
        {"/d/" + e2x127 + "a", false},  // 255 bytes
        {"/d/" + e2x127 + e2, true},    // 256 bytes in 128 characters
        {"/d/\xff" + std::string(255, 'a'), true},
        {std::string(4095, '/'), false},
        {std::string(4096, '/'), true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        EXPECT_EQ(fs.tooLong(decodeUtf8(c.path)), c.tooLong);
    }
    // Three- and four-byte characters, and code points no name holds (written as the
    // three-byte U+FFFD).
    struct TextCase {
        Text name;
        bool tooLong;
    };
    const TextCase textCases[] = {
        {Text(85, U'\u20ac'), false},  // 255 bytes
        {Text(86, U'\u20ac'), true},
        {Text(63, U'\U0001f3b5') + U"abc", false},  // 255 bytes
        {Text(63, U'\U0001f3b5') + U"abcd", true},
        {Text(85, char32_t(0xD800)), false},
        {Text(86, char32_t(0xD800)), true},
        {Text(85, char32_t(0x110000)), false},
        {Text(86, char32_t(0x110000)), true},
    };
    for (const TextCase& c : textCases) {
        SCOPED_TRACE(encodeUtf8(c.name));
        EXPECT_EQ(fs.tooLong(U"/d/" + c.name), c.tooLong);
    }
}

// The limits checked a block of characters at a time agree with a count of the encoded bytes
// of every name, wherever the separators and the characters of more than one byte fall.
TEST(PosixFileSystemLimits, TooLongAgreesWithTheEncodedBytesOfEachName) {
    const auto reference = [](const Text& path) {
        const std::string bytes = encodeUtf8(path);
        std::size_t part = 0;
        for (const char b : bytes) {
            part = b == '/' ? 0 : part + 1;
            if (part > NAME_MAX)
                return true;
        }
        return bytes.size() >= PATH_MAX;
    };
    PosixFileSystem fs;
    int checked = 0;
    for (const std::size_t length : {250u, 254u, 255u, 256u, 257u, 263u}) {
        for (std::size_t at = 0; at < 10; ++at) {
            for (const char32_t odd : {U'a', U'/', U'\u00e9', U'\u20ac', char32_t(0xDCFF)}) {
                Text name(length, U'n');
                name[length - 1 - at] = odd;  // near the end, where the count is decided
                name[at] = odd;
                const Text path = U"/" + Text(at, U'd') + U"/" + name;
                SCOPED_TRACE(encodeUtf8(path));
                EXPECT_EQ(fs.tooLong(path), reference(path));
                ++checked;
            }
        }
    }
    // Many short names up to the whole path's limit.
    for (std::size_t total = 4088; total < 4104; ++total) {
        Text path;
        while (path.size() < total)
            path += path.size() % 7 == 0 ? U"/" : U"ab";
        path.resize(total);
        EXPECT_EQ(fs.tooLong(path), reference(path)) << total;
        ++checked;
    }
    EXPECT_EQ(checked, 6 * 10 * 5 + 16);
}

TEST(ErrorFromErrno, MapsSystemErrorsToNumbers) {
    struct Case {
        int errnoValue;
        bool missingIsPath;
        int number;
    };
    const Case cases[] = {
        {ENOENT, false, 53}, {ENOENT, true, 76}, {ENOTDIR, false, 76}, {EEXIST, false, 58},
        {EACCES, false, 70}, {EPERM, false, 70}, {ENOSPC, false, 61},  {EDQUOT, false, 61},
        {EIO, false, 57},    {EXDEV, false, 74}, {EMFILE, false, 67},  {EROFS, false, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errnoValue);
        EXPECT_EQ(errorFromErrno(c.errnoValue, c.missingIsPath).number(), c.number);
    }
    EXPECT_EQ(errorFromErrno(ENOSPC).description(), U"Disk full");
    EXPECT_EQ(errorFromErrno(EROFS).description(), U"Read-only file system");
}

}  // namespace
}  // namespace quorvel
