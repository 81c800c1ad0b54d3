// The Trash of the POSIX file system: where a file goes, what its description says, how it
// comes back, and the Trash folders that are refused.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/batch.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;

// Points the home Trash into a folder of the test's own for as long as it lives.
class OwnDataHome {
  public:
    // The variable belongs to the whole process, so its earlier state is saved here before it is
    // overwritten, and the destructor puts it back for the tests that follow.
    explicit OwnDataHome(const std::string& path) {
        const char* old = std::getenv("XDG_DATA_HOME");
        had_ = old != nullptr;
        // The value is copied into a string because the pointer from getenv may no longer hold
        // once setenv has run.
        old_ = had_ ? old : "";
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than left empty, so later code
    // sees the same environment as before.
    ~OwnDataHome() {
        if (had_)
            ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // A copy would restore the variable a second time, possibly while another instance still needs
    // its own value in place.
    OwnDataHome(const OwnDataHome&) = delete;
    OwnDataHome& operator=(const OwnDataHome&) = delete;

  private:
    // Tells a variable that was unset from one that was set to an empty string; old_ is empty in
    // both cases.
    bool had_ = false;
    std::string old_;
};

// Keeps the files to be trashed in tree_ and the data home in data_. The fixture creates no Trash
// folder itself, so a test that needs one in a particular state builds it before the first call on
// disk_.
class TrashTest : public ::testing::Test {
  protected:
    // home_ reads data_.path(), which works only because data_ is declared before it; members are
    // built in the order of declaration, not of this list.
    TrashTest() : home_(data_.path()) {
        ::mkdir((tree_ / "music").c_str(), 0755);
        disk_.confineTo(decodeUtf8(music()));
    }
    std::string music() const { return tree_ / "music"; }
    Text path(const std::string& name) const { return decodeUtf8(music() + "/" + name); }
    std::string trash() const { return data_ / "Trash"; }

    // The order of these members matters: the environment points into data_ before disk_ is built,
    // and on destruction it is restored before data_ goes away.
    TempDir tree_;
    TempDir data_;
    OwnDataHome home_;
    PosixFileSystem disk_;
};

TEST_F(TrashTest, AFileGoesToTheHomeTrashWithItsDescription) {
    tree_.write("music/spam song.mp3", "spam");
    // Asked before any move, while the data home is still empty, so the answer does not depend on
    // a Trash that is already there.
    ASSERT_EQ(disk_.trashFor(path("spam song.mp3")), decodeUtf8(trash()));
    const std::optional<TrashPlace> place = moveToTrash(disk_, path("spam song.mp3"));
    ASSERT_TRUE(place);
    EXPECT_EQ(encodeUtf8(place->file), trash() + "/files/spam song.mp3");
    EXPECT_EQ(encodeUtf8(trashInfoPath(*place)), trash() + "/info/spam song.mp3.trashinfo");
    EXPECT_FALSE(fs::exists(music() + "/spam song.mp3"));
    EXPECT_EQ(data_.read("Trash/files/spam song.mp3"), "spam");
    const std::string info = data_.read("Trash/info/spam song.mp3.trashinfo");
    // The home Trash records the absolute path; the space becomes %20 while the slashes stay as
    // they are.
    const std::string head = "[Trash Info]\nPath=" + music() + "/spam%20song.mp3\nDeletionDate=";
    // rfind with position 0 can only match at the very start, so this is a test for the prefix.
    ASSERT_EQ(info.rfind(head, 0), 0u) << info;
    // DeletionDate=YYYY-MM-DDThh:mm:ss, then the end of the line.
    const std::string date = info.substr(head.size());
    // Ten characters of date, the T, eight of time and the newline make 20. The assertion also
    // keeps the indexes below within the string.
    ASSERT_EQ(date.size(), 20u) << info;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(date.back(), '\n');
    for (const char* folder : {"Trash", "Trash/files", "Trash/info"}) {
        // lstat does not follow links, so a link in place of a folder would show its own mode
        // here; the mask leaves only the permission bits.
        struct stat st {};
        ASSERT_EQ(::lstat((data_ / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(TrashTest, ANameTakenInTheTrashGetsANumberAndNothingIsReplaced) {
    ::mkdir(trash().c_str(), 0700);
    ::mkdir((trash() + "/files").c_str(), 0700);
    ::mkdir((trash() + "/info").c_str(), 0700);
    // The two leftovers each block one candidate in a different way: a.mp3 is taken by a file,
    // a.2.mp3 only by a description. A name must be free in both folders, so the first one that
    // fits is a.3.mp3.
    data_.write("Trash/files/a.mp3", "older, without a description");
    data_.write("Trash/info/a.2.mp3.trashinfo", "a description without its file");
    tree_.write("music/a.mp3", "new");
    const std::optional<TrashPlace> place = moveToTrash(disk_, path("a.mp3"));
    ASSERT_TRUE(place);
    EXPECT_EQ(encodeUtf8(place->file), trash() + "/files/a.3.mp3");
    EXPECT_EQ(data_.read("Trash/files/a.mp3"), "older, without a description");
    EXPECT_EQ(data_.read("Trash/info/a.2.mp3.trashinfo"), "a description without its file");
    EXPECT_EQ(data_.read("Trash/files/a.3.mp3"), "new");
    EXPECT_TRUE(fs::exists(trash() + "/info/a.3.mp3.trashinfo"));
    // The refused first candidate must not leave a description behind, which would otherwise seem
    // to belong to the older file.
    EXPECT_FALSE(fs::exists(trash() + "/info/a.mp3.trashinfo"));
}

TEST_F(TrashTest, BringingBackRestoresTheNameAndDropsTheDescription) {
    // The bytes E9 and FF do not form valid UTF-8 here, so the name has to survive decodeUtf8 and
    // encodeUtf8 unchanged to be found again.
    tree_.write("music/caf\xE9 \xFF.mp3", "latin1");
    const std::optional<TrashPlace> place = moveToTrash(disk_, path("caf\xE9 \xFF.mp3"));
    ASSERT_TRUE(place);
    // Bytes that are not UTF-8 are written percent-encoded.
    EXPECT_NE(data_.read("Trash/info/caf\xE9 \xFF.mp3.trashinfo").find("caf%E9%20%FF.mp3"),
              std::string::npos);
    EXPECT_TRUE(disk_.trashedStatus(*place));
    // A name taken meanwhile is never replaced.
    tree_.write("music/caf\xE9 \xFF.mp3", "another");
    // The inner handler checks the error's number and rethrows, so that EXPECT_THROW can still
    // check its type.
    EXPECT_THROW(
        {
            try {
                disk_.bringBackFromTrash(*place, path("caf\xE9 \xFF.mp3"));
            } catch (const RunError& e) {
                EXPECT_EQ(e.number(), ErrorKind::kFileExists);
                throw;
            }
        },
        RunError);
    ::unlink((music() + "/caf\xE9 \xFF.mp3").c_str());
    // The same place is used again: the refused attempt must have left both the trashed file and
    // its description intact.
    disk_.bringBackFromTrash(*place, path("caf\xE9 \xFF.mp3"));
    EXPECT_EQ(tree_.read("music/caf\xE9 \xFF.mp3"), "latin1");
    EXPECT_FALSE(disk_.trashedStatus(*place));
    EXPECT_FALSE(fs::exists(trash() + "/info/caf\xE9 \xFF.mp3.trashinfo"));
}

// Trash folders that are links or someone else's are never used, and nothing is written
// through them.
struct UnsoundCase {
    // Becomes the suffix of the test's name, so it may hold only letters and digits.
    const char* name;
    const char* linked;  // the part of the Trash that is a link to a folder elsewhere
};

class UnsoundTrash : public TrashTest, public ::testing::WithParamInterface<UnsoundCase> {};

TEST_P(UnsoundTrash, IsNotUsed) {
    TempDir elsewhere;
    const std::string linked = GetParam().linked;
    // Everything but the linked part is made as a real folder, so the link is the only reason for
    // a refusal. The linked part itself must not exist yet, or symlink would fail. For
    // "Trash/files", Trash and Trash/info are made; for "Trash" nothing is.
    if (linked != "Trash") {
        ::mkdir(trash().c_str(), 0700);
        if (linked != "Trash/files")
            ::mkdir((trash() + "/files").c_str(), 0700);
        if (linked != "Trash/info")
            ::mkdir((trash() + "/info").c_str(), 0700);
    }
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (data_ / linked).c_str()), 0);
    tree_.write("music/a.mp3", "a");
    EXPECT_FALSE(disk_.trashFor(path("a.mp3")));
    EXPECT_FALSE(moveToTrash(disk_, path("a.mp3")));
    EXPECT_EQ(tree_.read("music/a.mp3"), "a");
    // Shows that the refusal came before any folder or description was created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

INSTANTIATE_TEST_SUITE_P(Links, UnsoundTrash,
                         ::testing::Values(UnsoundCase{"TheTrash", "Trash"},
                                           UnsoundCase{"ItsFiles", "Trash/files"},
                                           UnsoundCase{"ItsDescriptions", "Trash/info"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrashTest, OthersMayWriteInItThenItIsNotUsed) {
    ::mkdir(trash().c_str(), 0700);
    ::chmod(trash().c_str(), 0777);
    tree_.write("music/a.mp3", "a");
    EXPECT_FALSE(disk_.trashFor(path("a.mp3")));
}

TEST_F(TrashTest, WithoutTrashUseNothingGoesThere) {
    tree_.write("music/a.mp3", "a");
    disk_.setTrashUse(false);
    EXPECT_FALSE(disk_.trashFor(path("a.mp3")));
    EXPECT_FALSE(moveToTrash(disk_, path("a.mp3")));
    // With the use switched off, not even an empty Trash folder may be made.
    EXPECT_FALSE(fs::exists(trash()));
}

// A deleting rule where no Trash can be made: the question says the file cannot be brought
// back, and the file is deleted for good; where a Trash is, it goes there and is told.
TEST_F(TrashTest, ADeletingRuleSaysWhenAFileCannotBeBroughtBack) {
    // The sound round must come first: it creates the Trash that the second round removes and
    // replaces with a link, which leaves no usable Trash.
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with a Trash" : "without a Trash");
        if (!sound) {
            fs::remove_all(trash());
            ASSERT_EQ(::symlink("/nowhere", trash().c_str()), 0);
        }
        tree_.write("music/junk song.mp3", "junk");
        // A fresh set of services in each round keeps the count of prompts at one and supplies one
        // answer for it.
        ScriptedUserServices ui;
        ui.answers = {Answer::kOk};
        ScriptedArchiveTester zip;
        Platform platform{disk_, ui, zip};
        Text dir = decodeUtf8(music());
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", 0, dir,
                     {ActionRule{U"junk", 1, RuleType::kDeleteFileConfirm}});
        ASSERT_EQ(ui.prompts.size(), 1u);
        const std::string question = "Delete: junk song.mp3?";
        EXPECT_EQ(ui.prompts[0].prompt,
                  sound ? question
                        : question +
                              "\r\nIt cannot be brought back: there is no Trash for it, so "
                              "it is deleted for good.");
        EXPECT_FALSE(fs::exists(music() + "/junk song.mp3"));
        // fs::exists follows the link, so in the second round the path leads to /nowhere and is
        // not found.
        EXPECT_EQ(fs::exists(trash() + "/files/junk song.mp3"), sound);
    }
}

// Another medium: a tmpfs mounted for the test (root only).
class OtherMedium : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp at once, and the test body is then not run; TearDown still is,
    // so it relies on mounted_.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        if (::mount("quorvel-trash-test", mount_.path().c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        // Set right after the mount succeeds, so that TearDown unmounts even if a later step
        // fails.
        mounted_ = true;
        ::mkdir((mount_ / "music").c_str(), 0755);
        disk_.confineTo(decodeUtf8(mount_ / "music"));
    }
    // Runs before the members are destroyed, so the tmpfs is detached before mount_ clears its
    // folder. MNT_DETACH lets this succeed even if something on the medium is still open.
    void TearDown() override {
        if (mounted_)
            ::umount2(mount_.path().c_str(), MNT_DETACH);
    }
    Text path(const std::string& name) const { return decodeUtf8(mount_ / ("music/" + name)); }

    TempDir data_;
    OwnDataHome home_{data_.path()};
    TempDir mount_;
    bool mounted_ = false;
    PosixFileSystem disk_;
};

TEST_F(OtherMedium, GetsATrashOfTheUsersOwnAtItsTop) {
    mount_.write("music/b song.mp3", "b");
    // The folder carries the real user id, for example .Trash-0 for root.
    const std::string own = mount_ / (".Trash-" + std::to_string(::getuid()));
    const std::optional<TrashPlace> place = moveToTrash(disk_, path("b song.mp3"));
    ASSERT_TRUE(place);
    EXPECT_EQ(encodeUtf8(place->file), own + "/files/b song.mp3");
    EXPECT_EQ(mount_.read(".Trash-" + std::to_string(::getuid()) + "/files/b song.mp3"), "b");
    // The path is told relative to the medium's top, so it holds wherever it is mounted next.
    const std::string info =
        mount_.read(".Trash-" + std::to_string(::getuid()) + "/info/b song.mp3.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=music/b%20song.mp3\nDeletionDate=", 0), 0u) << info;
    // The home Trash is available through home_ but lies on another file system, so it must stay
    // untouched.
    EXPECT_FALSE(fs::exists(data_ / "Trash"));
}

TEST_F(OtherMedium, UsesTheSharedTrashWhenItHasTheStickyBit) {
    // The mode given to mkdir is cut by the umask, so chmod sets the exact bits afterwards,
    // including the sticky bit 01000.
    const std::string shared = mount_ / ".Trash";
    ::mkdir(shared.c_str(), 0777);
    ::chmod(shared.c_str(), 01777);
    mount_.write("music/c.mp3", "c");
    const std::optional<TrashPlace> place = moveToTrash(disk_, path("c.mp3"));
    ASSERT_TRUE(place);
    EXPECT_EQ(encodeUtf8(place->file), shared + "/" + std::to_string(::getuid()) + "/files/c.mp3");
    disk_.bringBackFromTrash(*place, path("c.mp3"));
    EXPECT_EQ(mount_.read("music/c.mp3"), "c");
}

TEST_F(OtherMedium, ASharedTrashWithoutTheStickyBitIsPassedOver) {
    ::mkdir((mount_ / ".Trash").c_str(), 0777);
    ::chmod((mount_ / ".Trash").c_str(), 0777);
    mount_.write("music/d.mp3", "d");
    const std::optional<TrashPlace> place = moveToTrash(disk_, path("d.mp3"));
    ASSERT_TRUE(place);
    EXPECT_EQ(encodeUtf8(place->file),
              (mount_ / (".Trash-" + std::to_string(::getuid()))) + "/files/d.mp3");
    // Passing over the shared folder also means that no folder for the user is made inside it.
    EXPECT_TRUE(fs::is_empty(mount_ / ".Trash"));
}

TEST_F(OtherMedium, ATrashThatIsALinkMeansNoTrash) {
    TempDir elsewhere;
    ::symlink(elsewhere.path().c_str(),
              (mount_ / (".Trash-" + std::to_string(::getuid()))).c_str());
    mount_.write("music/e.mp3", "e");
    // The link sits at the name of the user's own Trash and there is no shared one, so no place is
    // left on this medium.
    EXPECT_FALSE(disk_.trashFor(path("e.mp3")));
    EXPECT_FALSE(moveToTrash(disk_, path("e.mp3")));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(OtherMedium, AReadOnlyMediumHasNoTrash) {
    // The file has to be written before the remount, since nothing can be created on the medium
    // afterwards.
    mount_.write("music/f.mp3", "f");
    ASSERT_EQ(::mount(nullptr, mount_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_FALSE(disk_.trashFor(path("f.mp3")));
    EXPECT_FALSE(moveToTrash(disk_, path("f.mp3")));
}

}  // namespace
}  // namespace quorvel
