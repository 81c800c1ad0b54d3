/*
 * Drives DryRunFileSystem through pretended renames, removals and new directories, and checks that
 * its later answers show them while the base underneath stays as it was. DryRunTest gives its
 * tests one small tree, logs the reported changes through onChange and, after the test body,
 * checks the base's files and recorded calls. Tests outside it build their own base, such as a
 * case-insensitive one, a folder of 3000 files, a null pointer or a real temporary directory.
 * Changes pile up within a test, so an expectation holds just for the state at that point.
 */
#include "platform/dry_run_filesystem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fakes/memory_filesystem.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;

// Turns a thrown RunError into its number so that a test can compare it with an ErrorKind. 0 means
// that nothing was thrown; an exception of another type passes through and fails the test.
template <class F>
int errorNumber(F&& f) {
    try {
        f();
    } catch (const RunError& e) {
        return e.number();
    }
    return 0;
}

// Keeps the order of the names, so comparing the result with a literal list checks the sorting of
// a listing as well as its content.
std::vector<std::string> utf8(const std::vector<Text>& names) {
    std::vector<std::string> out;
    for (const Text& n : names)
        out.push_back(encodeUtf8(n));
    return out;
}

using Names = std::vector<std::string>;

// Every call the dry run made on its base was a question.
void expectOnlyQuestions(const MemoryFileSystem& base) {
    for (const std::string& call : base.calls()) {
        // The operation is the text before the first space. For a call without a space, find gives
        // npos and substr returns the whole string.
        const std::string op = call.substr(0, call.find(' '));
        EXPECT_TRUE(op == "list" || op == "exists" || op == "attributes" || op == "same") << call;
    }
}

class DryRunTest : public ::testing::Test {
  protected:
    DryRunTest() {
        base.addFile("/d/a.mp3", "a");
        base.addFile("/d/b.mp3", "b");
        base.addDirectory("/d/Sub");
        base.addFile("/d/Sub/inner.mp3", "inner");
        // Set in the constructor body, when all members exist. An entry reads "move /d/a.mp3 ->
        // /d/b.mp3", or just "delete /d/b.mp3" when there is no target path.
        dry.onChange = [this](const char* what, const Text& path, const Text& to) {
            changes.push_back(std::string(what) + " " + encodeUtf8(path) +
                              (to.empty() ? "" : " -> " + encodeUtf8(to)));
        };
    }
    // Runs after each test of this fixture, so whatever a test pretends, the three files must
    // still be in the base under their first names. A new test here must not change the base
    // itself.
    void TearDown() override {
        EXPECT_EQ(base.files(), (Names{"/d/Sub/inner.mp3", "/d/a.mp3", "/d/b.mp3"}));
        expectOnlyQuestions(base);
    }

    // Must stand before dry, which is built with its address: members are built in this order and
    // destroyed in reverse.
    MemoryFileSystem base;
    DryRunFileSystem dry{&base};
    std::vector<std::string> changes;
};

TEST_F(DryRunTest, AnswersFromTheBaseWhileNothingChanged) {
    EXPECT_EQ(utf8(dry.list(U"/d/", ListKind::kFiles)), (Names{"a.mp3", "b.mp3"}));
    // Names are ordered without regard to letter case; in byte order "Sub" would come first.
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFilesAndDirectories)),
              (Names{"a.mp3", "b.mp3", "Sub"}));
    EXPECT_TRUE(dry.exists(U"/d/a.mp3"));
    EXPECT_FALSE(dry.exists(U"/d/c.mp3"));
    EXPECT_EQ(dry.attributes(U"/d/Sub"), FileAttribute::kDirectory);
    EXPECT_EQ(errorNumber([&] { dry.attributes(U"/d/c.mp3"); }), ErrorKind::kFileNotFound);
    EXPECT_TRUE(dry.sameFile(U"/d/a.mp3", U"/d/a.mp3"));
    EXPECT_FALSE(dry.sameFile(U"/d/a.mp3", U"/d/b.mp3"));
    EXPECT_EQ(errorNumber([&] { dry.list(U"/nowhere", ListKind::kFiles); }),
              ErrorKind::kPathNotFound);
    // Changing directory is checked against the tree but is not a change: a file is refused as a
    // path not found, and nothing reaches the log.
    dry.changeDirectory(U"/d/Sub");
    EXPECT_EQ(errorNumber([&] { dry.changeDirectory(U"/d/a.mp3"); }), ErrorKind::kPathNotFound);
    EXPECT_TRUE(changes.empty());
}

TEST_F(DryRunTest, LaterQuestionsSeeThePretendedRenames) {
    // The order matters: b.mp3 has to move away first, or the next rename would find its target
    // taken.
    dry.rename(U"/d/b.mp3", U"/d/c.mp3");
    dry.rename(U"/d/a.mp3", U"/d/b.mp3");  // a chain: b's old name is free now
    dry.rename(U"/d/b.mp3", U"/d/B.mp3");  // letter case only
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), (Names{"B.mp3", "c.mp3"}));
    EXPECT_FALSE(dry.exists(U"/d/a.mp3"));
    EXPECT_FALSE(dry.exists(U"/d/b.mp3"));
    EXPECT_TRUE(dry.exists(U"/d/B.mp3"));
    // This file is the base's a.mp3 under its third name. The base knows no B.mp3, so asking it
    // under the new name would not find the file.
    EXPECT_EQ(dry.attributes(U"/d/B.mp3"), 0u);
    // The two names lead back to different files of the base, a.mp3 and b.mp3.
    EXPECT_FALSE(dry.sameFile(U"/d/B.mp3", U"/d/c.mp3"));
    EXPECT_TRUE(dry.sameFile(U"/d/B.mp3", U"/d/B.mp3"));
    EXPECT_EQ(changes, (Names{"move /d/b.mp3 -> /d/c.mp3", "move /d/a.mp3 -> /d/b.mp3",
                              "move /d/b.mp3 -> /d/B.mp3"}));
}

TEST_F(DryRunTest, RenameRefusesAsTheRealOneDoes) {
    // Prepares one name that exists in the base alone and one that exists in the dry run alone, so
    // the cases below show that the pretended state decides, not the base.
    dry.remove(U"/d/b.mp3");
    dry.makeDirectory(U"/d/Band");
    struct Case {
        const char32_t* from;
        const char32_t* to;
        int number;
    };
    // Three kinds of refusal: the target is taken, by a file or a directory; the source is
    // missing; or the target's parent is missing or is itself a file, as in /d/a.mp3/a.mp3.
    const Case cases[] = {
        {U"/d/a.mp3", U"/d/Sub", ErrorKind::kFileExists},
        {U"/d/a.mp3", U"/d/Band", ErrorKind::kFileExists},  // a made directory
        {U"/d/Sub/inner.mp3", U"/d/a.mp3", ErrorKind::kFileExists},
        {U"/d/b.mp3", U"/d/x.mp3", ErrorKind::kFileNotFound},  // removed
        {U"/d/x.mp3", U"/d/y.mp3", ErrorKind::kFileNotFound},
        {U"/d/a.mp3", U"/d/missing/a.mp3", ErrorKind::kPathNotFound},
        {U"/d/a.mp3", U"/d/a.mp3/a.mp3", ErrorKind::kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(encodeUtf8(c.from) + " -> " + encodeUtf8(c.to));
        EXPECT_EQ(errorNumber([&] { dry.rename(c.from, c.to); }), c.number);
    }
    // A refused rename leaves the source where it was and reports nothing; the log holds just the
    // two preparing steps.
    EXPECT_TRUE(dry.exists(U"/d/a.mp3"));
    EXPECT_EQ(changes, (Names{"delete /d/b.mp3", "mkdir /d/Band"}));
}

TEST_F(DryRunTest, RemovedFilesAreGoneAndDirectoriesAreRefused) {
    dry.remove(U"/d/a.mp3");
    EXPECT_FALSE(dry.exists(U"/d/a.mp3"));
    EXPECT_EQ(errorNumber([&] { dry.attributes(U"/d/a.mp3"); }), ErrorKind::kFileNotFound);
    // A second removal fails like that of a file that never existed, although the base still has
    // a.mp3. A directory gets a different error, since remove takes files.
    EXPECT_EQ(errorNumber([&] { dry.remove(U"/d/a.mp3"); }), ErrorKind::kFileNotFound);
    EXPECT_EQ(errorNumber([&] { dry.remove(U"/d/Sub"); }), ErrorKind::kPathFileAccess);
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), Names{"b.mp3"});
    dry.rename(U"/d/b.mp3", U"/d/a.mp3");  // the removed name is free again
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), Names{"a.mp3"});
    EXPECT_EQ(changes, (Names{"delete /d/a.mp3", "move /d/b.mp3 -> /d/a.mp3"}));
}

TEST_F(DryRunTest, MadeDirectoriesHoldWhatIsMovedIntoThem) {
    dry.makeDirectory(U"/d/Band");
    EXPECT_EQ(dry.attributes(U"/d/Band"), FileAttribute::kDirectory);
    // A taken name gives the same error whether a made directory or a file of the base holds it. A
    // missing parent is told apart as a path not found, so parents are not made along the way.
    EXPECT_EQ(errorNumber([&] { dry.makeDirectory(U"/d/Band"); }), ErrorKind::kPathFileAccess);
    EXPECT_EQ(errorNumber([&] { dry.makeDirectory(U"/d/a.mp3"); }), ErrorKind::kPathFileAccess);
    EXPECT_EQ(errorNumber([&] { dry.makeDirectory(U"/d/x/y"); }), ErrorKind::kPathNotFound);
    // The base has no such directory and would refuse to list it, so the empty answer has to come
    // from the dry run. The closing slash makes no difference.
    EXPECT_TRUE(dry.list(U"/d/Band/", ListKind::kFiles).empty());
    dry.changeDirectory(U"/d/Band/");

    dry.rename(U"/d/a.mp3", U"/d/Band/a.mp3");
    dry.rename(U"/d/b.mp3", U"/d/Band/.hidden.mp3");
    // Names that begin with a dot are left out of listings, yet exists still finds them, as
    // checked below.
    EXPECT_EQ(utf8(dry.list(U"/d/Band", ListKind::kFiles)), Names{"a.mp3"});
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), Names{});
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFilesAndDirectories)), (Names{"Band", "Sub"}));
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kDirectories)), (Names{"Band", "Sub"}));
    EXPECT_TRUE(dry.exists(U"/d/Band/.hidden.mp3"));

    // A moved directory takes what is below it along, from the overlay and from the base.
    dry.rename(U"/d/Band", U"/d/Group");
    // Sub belongs to the base and nothing in it was renamed, so /d/Group/Sub/inner.mp3 can be
    // found only by leading the new path back to /d/Sub/inner.mp3.
    dry.rename(U"/d/Sub", U"/d/Group/Sub");
    EXPECT_EQ(utf8(dry.list(U"/d/Group", ListKind::kFilesAndDirectories)), (Names{"a.mp3", "Sub"}));
    EXPECT_EQ(utf8(dry.list(U"/d/Group", ListKind::kDirectories)), Names{"Sub"});
    EXPECT_EQ(utf8(dry.list(U"/d/Group/Sub", ListKind::kFiles)), Names{"inner.mp3"});
    EXPECT_TRUE(dry.exists(U"/d/Group/Sub/inner.mp3"));
    EXPECT_FALSE(dry.exists(U"/d/Sub/inner.mp3"));
    EXPECT_FALSE(dry.exists(U"/d/Band/a.mp3"));
    EXPECT_EQ(errorNumber([&] { dry.list(U"/d/Band", ListKind::kFiles); }),
              ErrorKind::kPathNotFound);
    // A directory cannot move to a place below itself; Group/Sub exists, so it is not a missing
    // parent that causes the refusal.
    EXPECT_EQ(errorNumber([&] { dry.rename(U"/d/Group", U"/d/Group/Sub/G"); }),
              ErrorKind::kPathFileAccess);
}

// In character order "-" (0x2D) comes before "/" (0x2F) and "2" (0x32) after it, so /d/Band-x
// sorts between /d/Band and /d/Band/In, and /d/Band2 after both. Moving everything that merely
// starts with "/d/Band" would drag the neighbours along.
TEST_F(DryRunTest, AMovedDirectoryLeavesItsNeighboursOfOneSpellingAlone) {
    // Names that begin as the moved one does, before and after "/" in the order of keys.
    for (const char32_t* dir : {U"/d/Band", U"/d/Band-x", U"/d/Band2", U"/d/Band/In"})
        dry.makeDirectory(dir);
    dry.rename(U"/d/a.mp3", U"/d/Band-x/a.mp3");
    dry.rename(U"/d/b.mp3", U"/d/Band2/b.mp3");
    dry.rename(U"/d/Sub/inner.mp3", U"/d/Band/In/inner.mp3");
    dry.rename(U"/d/Band", U"/d/Group");
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kDirectories)),
              (Names{"Band-x", "Band2", "Group", "Sub"}));
    EXPECT_EQ(utf8(dry.list(U"/d/Band-x", ListKind::kFiles)), Names{"a.mp3"});
    EXPECT_EQ(utf8(dry.list(U"/d/Band2", ListKind::kFiles)), Names{"b.mp3"});
    EXPECT_EQ(utf8(dry.list(U"/d/Group/In", ListKind::kFiles)), Names{"inner.mp3"});
    // Sub lost its one file but is still a directory, so listing it gives nothing instead of an
    // error.
    EXPECT_TRUE(dry.list(U"/d/Sub", ListKind::kFiles).empty());
    EXPECT_FALSE(dry.exists(U"/d/Band/In/inner.mp3"));
}

TEST_F(DryRunTest, ListsFilesAndDirectoriesAtOnceAsTheTwoListings) {
    // Each state after one more change: a rename, a removal, a made directory, a move into it.
    const std::vector<std::function<void()>> changes = {
        [] {},
        [&] { dry.rename(U"/d/a.mp3", U"/d/A.mp3"); },
        [&] { dry.remove(U"/d/b.mp3"); },
        [&] { dry.makeDirectory(U"/d/Band"); },
        [&] { dry.rename(U"/d/A.mp3", U"/d/Band/A.mp3"); },
        [&] { dry.rename(U"/d/Sub/inner.mp3", U"/d/c.mp3"); },
    };
    // Each step is applied on top of the earlier ones, and the first does nothing, so the
    // untouched tree is compared too.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        for (const char32_t* dir : {U"/d", U"/d/Sub/", U"/d/Band"}) {
            // Band is made by step 3; before that, listing it would throw.
            if (i < 3 && Text(dir) == U"/d/Band")
                continue;
            const DirectoryListing both = dry.listFilesAndDirectories(dir);
            EXPECT_EQ(utf8(both.files), utf8(dry.list(dir, ListKind::kFiles)));
            EXPECT_EQ(utf8(both.directories), utf8(dry.list(dir, ListKind::kDirectories)));
        }
    }
    // The end of the steps: a.mp3 went through A.mp3 into Band, b.mp3 was removed, and inner.mp3
    // came up from Sub as c.mp3.
    EXPECT_EQ(utf8(dry.listFilesAndDirectories(U"/d").files), Names{"c.mp3"});
    EXPECT_EQ(utf8(dry.listFilesAndDirectories(U"/d").directories), (Names{"Band", "Sub"}));
    EXPECT_EQ(errorNumber([&] { dry.listFilesAndDirectories(U"/d/c.mp3"); }),
              ErrorKind::kPathNotFound);
}

// A walk reaches /d, makes two folders there and moves a file into each, then enters them in
// turn, then /d/Sub: the changes of a folder it has left are forgotten, those of the folders
// above it and of the folders still ahead are kept.
TEST_F(DryRunTest, ForgetsTheChangesOfTheFoldersAWalkHasLeft) {
    dry.reached(U"/d/");
    dry.makeDirectory(U"/d/Band");
    dry.makeDirectory(U"/d/Group");
    dry.rename(U"/d/a.mp3", U"/d/Band/a.mp3");
    dry.rename(U"/d/b.mp3", U"/d/Group/b.mp3");
    dry.reached(U"/d/Band/");
    dry.rename(U"/d/Band/a.mp3", U"/d/Band/A.mp3");
    EXPECT_EQ(utf8(dry.list(U"/d/Band", ListKind::kFiles)), Names{"A.mp3"});

    dry.reached(U"/d/Group/");
    EXPECT_EQ(utf8(dry.list(U"/d/Group", ListKind::kFiles)), Names{"b.mp3"});  // still ahead
    // What was inside Band is forgotten, but Band itself is a change of /d, which is still above
    // the walk. It therefore lists as empty instead of failing.
    EXPECT_TRUE(dry.list(U"/d/Band", ListKind::kFiles).empty());               // left
    EXPECT_FALSE(dry.exists(U"/d/Band/A.mp3"));
    dry.rename(U"/d/Group/b.mp3", U"/d/Group/B.mp3");

    dry.reached(U"/d/Sub/");
    dry.rename(U"/d/Sub/inner.mp3", U"/d/Sub/Inner.mp3");
    // /d is above: what it holds now is as the walk left it.
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFilesAndDirectories)),
              (Names{"Band", "Group", "Sub"}));
    // The move out of /d also belongs to /d and is kept, so a.mp3 does not come back here even
    // though its place in Band is forgotten.
    EXPECT_FALSE(dry.exists(U"/d/a.mp3"));
    EXPECT_TRUE(dry.list(U"/d/Group", ListKind::kFiles).empty());
    EXPECT_EQ(utf8(dry.list(U"/d/Sub", ListKind::kFiles)), Names{"Inner.mp3"});

    // Back out of /d altogether: nothing pretended is left, the base answers everything.
    dry.reached(U"/e/");
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFilesAndDirectories)),
              (Names{"a.mp3", "b.mp3", "Sub"}));
    EXPECT_EQ(utf8(dry.list(U"/d/Sub", ListKind::kFiles)), Names{"inner.mp3"});
    // Forgetting is not a change: it reports nothing and takes back no earlier report.
    EXPECT_EQ(changes,
              (Names{"mkdir /d/Band", "mkdir /d/Group", "move /d/a.mp3 -> /d/Band/a.mp3",
                     "move /d/b.mp3 -> /d/Group/b.mp3", "move /d/Band/a.mp3 -> /d/Band/A.mp3",
                     "move /d/Group/b.mp3 -> /d/Group/B.mp3",
                     "move /d/Sub/inner.mp3 -> /d/Sub/Inner.mp3"}));
}

// Names the dry run keeps in its own compact form and must give back exactly.
class DryRunKeepsNames : public ::testing::TestWithParam<Text> {};

TEST_P(DryRunKeepsNames, ARenamedFileIsListedFoundAndMovedBackUnderItsExactName) {
    MemoryFileSystem base;
    base.addFile("/d/a.mp3", "a");
    base.addDirectory("/d/Sub");
    DryRunFileSystem dry(&base);
    const Text name = GetParam();
    const Text path = U"/d/" + name;
    dry.rename(U"/d/a.mp3", path);
    const std::vector<Text> files = dry.list(U"/d", ListKind::kFiles);
    // Has to stop the test on failure, because the next line reads files[0].
    ASSERT_EQ(files.size(), 1u);
    // Compared as Text, not through UTF-8, so that a conversion cannot hide a difference between
    // the names.
    EXPECT_TRUE(files[0] == name);
    EXPECT_TRUE(dry.exists(path));
    EXPECT_FALSE(dry.exists(U"/d/a.mp3"));
    // Through a second folder and back: the origin is kept once as a name, once as a path.
    dry.rename(path, U"/d/Sub/" + name);
    EXPECT_TRUE(dry.list(U"/d", ListKind::kFiles).empty());
    EXPECT_TRUE(dry.list(U"/d/Sub", ListKind::kFiles) == std::vector<Text>{name});
    dry.rename(U"/d/Sub/" + name, U"/d/a.mp3");
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), Names{"a.mp3"});
    EXPECT_TRUE(dry.sameFile(U"/d/a.mp3", U"/d/a.mp3"));
    EXPECT_EQ(base.files(), Names{"/d/a.mp3"});
    expectOnlyQuestions(base);
}

// Besides ordinary names, these cover the edges of UTF-8 length: U+0080 and U+07FF are the first
// and last two-byte characters, U+0800 and U+FFFF those of three bytes, and U+10FFFF is the last
// code point. 255 characters is the longest name that the test without a base finds not too long.
INSTANTIATE_TEST_SUITE_P(Names, DryRunKeepsNames,
                         ::testing::Values(Text(U"b.mp3"), Text(U"\u00e9t\u00e9 \u00c9T\u00c9.mp3"),
                                           Text(U"\u6f22\u5b57 \U0001F3B5.mp3"),
                                           decodeUtf8("bad\xff\xfe name.mp3"),  // not UTF-8
                                           Text(U"lone ") + char32_t{0xD800} +
                                               U".mp3",  // never decoded so
                                           Text(U"last ") + char32_t{0x10FFFF} + U".mp3",
                                           Text(255, U'x'), Text(U"\u0080\u07ff\u0800\uffff")));

// Thousands of renames in one folder, in a chain that frees and takes names again, answer
// as a plain model of the folder does.
TEST(DryRunOneLargeFolder, AnswersAsAModelOfTheFolder) {
    MemoryFileSystem base;
    constexpr int kFiles = 3000;
    std::set<std::string> model;
    for (int i = 0; i < kFiles; ++i) {
        base.addFile("/d/f" + std::to_string(i) + ".mp3", "x");
        model.insert("f" + std::to_string(i) + ".mp3");
    }
    DryRunFileSystem dry(&base);
    auto named = [](const char* stem, int i) { return stem + std::to_string(i) + ".mp3"; };
    // For example, f1 ends as g1, f3 goes to g3 and back to f3, f5 is removed as g5, and f15 is
    // removed as f15 after coming back. Of 3000 files, 600 are removed and 2400 stay.
    for (int i = 0; i < kFiles; ++i) {
        // f(i) -> g(i); every third g goes on to the name f(i) freed, and every fifth is removed.
        dry.rename(decodeUtf8("/d/" + named("f", i)), decodeUtf8("/d/" + named("g", i)));
        model.erase(named("f", i));
        model.insert(named("g", i));
        if (i % 3 == 0) {
            dry.rename(decodeUtf8("/d/" + named("g", i)), decodeUtf8("/d/" + named("f", i)));
            model.erase(named("g", i));
            model.insert(named("f", i));
        }
        if (i % 5 == 0) {
            // At this point exactly one of the two names exists: f when i divides by 3, otherwise
            // g.
            const std::string gone = model.contains(named("f", i)) ? named("f", i) : named("g", i);
            dry.remove(decodeUtf8("/d/" + gone));
            model.erase(gone);
        }
    }
    std::vector<std::string> expected(model.begin(), model.end());
    // The set holds its names in byte order, while the listing is expected in the order of
    // lessIgnoringCase.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return lessIgnoringCase(decodeUtf8(a), decodeUtf8(b));
    });
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), expected);
    // A step of 7 shares no factor with 3 or 5, so the sample meets each mix of moved back and
    // removed. Both stems are asked, so names that should be gone are checked too.
    for (int i = 0; i < kFiles; i += 7) {
        for (const char* stem : {"f", "g"})
            EXPECT_EQ(dry.exists(decodeUtf8("/d/" + named(stem, i))),
                      model.contains(named(stem, i)))
                << named(stem, i);
    }
    EXPECT_EQ(base.files().size(), static_cast<std::size_t>(kFiles));
}

TEST(DryRunCaseInsensitive, ChangesLetterCaseOfTheSameFile) {
    MemoryFileSystem base(false);
    base.addFile("/d/song.mp3", "s");
    base.addFile("/d/other.mp3", "o");
    DryRunFileSystem dry(&base);
    EXPECT_FALSE(dry.caseSensitive());
    // On this base the target name already finds a file, but it is the source itself, so the
    // rename must pass. OTHER.mp3 below finds a different file and is refused.
    dry.rename(U"/d/song.mp3", U"/d/Song.mp3");
    EXPECT_EQ(utf8(dry.list(U"/d", ListKind::kFiles)), (Names{"other.mp3", "Song.mp3"}));
    EXPECT_TRUE(dry.exists(U"/d/SONG.MP3"));
    EXPECT_EQ(errorNumber([&] { dry.rename(U"/d/Song.mp3", U"/d/OTHER.mp3"); }),
              ErrorKind::kFileExists);
    EXPECT_EQ(base.files(), (std::vector<std::string>{"/d/other.mp3", "/d/song.mp3"}));
    expectOnlyQuestions(base);
}

// A null base acts as an empty tree: questions get empty or false answers, and operations that
// need an existing file fail with file not found.
TEST(DryRunWithoutBase, AnswersNothingIsThere) {
    DryRunFileSystem dry(nullptr);
    EXPECT_TRUE(dry.list(U"/anything", ListKind::kFilesAndDirectories).empty());
    EXPECT_FALSE(dry.exists(U"/d/a.mp3"));
    EXPECT_FALSE(dry.sameFile(U"/d/a.mp3", U"/d/a.mp3"));
    EXPECT_EQ(errorNumber([&] { dry.attributes(U"/d/a.mp3"); }), ErrorKind::kFileNotFound);
    EXPECT_EQ(errorNumber([&] { dry.rename(U"/d/a.mp3", U"/d/b.mp3"); }), ErrorKind::kFileNotFound);
    EXPECT_EQ(errorNumber([&] { dry.remove(U"/d/a.mp3"); }), ErrorKind::kFileNotFound);
    // Has no expectation of its own; a throw would fail the test.
    dry.changeDirectory(U"/d");
    EXPECT_TRUE(dry.caseSensitive());
    // The limit counts the last name, not the path: the path is 258 characters here and still
    // fits, while a name of 256 does not.
    EXPECT_FALSE(dry.tooLong(decodeUtf8("/d/" + std::string(255, 'a'))));
    EXPECT_TRUE(dry.tooLong(decodeUtf8("/d/" + std::string(256, 'a'))));
}

TEST(DryRunOnDisk, TheRealFolderStaysAsItWas) {
    testkit::TempDir dir;
    dir.write("a.mp3", "a");
    dir.write("b.mp3", "b");
    dir.mkdir("Sub");
    PosixFileSystem posix;
    DryRunFileSystem dry(&posix);
    const Text d = decodeUtf8(dir.path()) + U"/";

    dry.rename(d + U"a.mp3", d + U"A.mp3");
    dry.remove(d + U"b.mp3");
    dry.makeDirectory(d + U"Band");
    dry.rename(d + U"A.mp3", d + U"Band/A.mp3");
    EXPECT_EQ(utf8(dry.list(d, ListKind::kFilesAndDirectories)), (Names{"Band", "Sub"}));
    EXPECT_EQ(utf8(dry.list(d, ListKind::kDirectories)), (Names{"Band", "Sub"}));
    EXPECT_EQ(utf8(dry.list(d + U"Band", ListKind::kFiles)), Names{"A.mp3"});

    // Asks the real file system directly, past the dry run, and finds the first names, no Band
    // and, below, the first contents.
    EXPECT_EQ(utf8(posix.list(d, ListKind::kFilesAndDirectories)),
              (Names{"a.mp3", "b.mp3", "Sub"}));
    EXPECT_EQ(dir.read("a.mp3"), "a");
    EXPECT_EQ(dir.read("b.mp3"), "b");
}

}  // namespace
}  // namespace quorvel
