/*
 * Checks how one file name is cleaned into a proposal, and when that cleaning tests an archive,
 * asks the user, or deletes or moves the file, all on in-memory fakes. A test first scripts the
 * fakes with files, archive codes and answers, then cleans a name through the fixture, then
 * compares the returned name with the prompts, events and files left behind. An empty result
 * stands for no proposal: the file is gone or the run stopped. The missing-directory test goes
 * through processNames instead, and the extension search is compared with a plain scan of every
 * position.
 */
#include "engine/clean_name.hpp"

#include <gtest/gtest.h>

#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

// A file system on which deleting fails for want of permission.
class LockedMemoryFileSystem : public MemoryFileSystem {
  public:
    // Throws before anything is removed, so the file is still there afterwards; the other
    // operations are inherited and work as usual.
    void remove(const Text&) override { throw makeError(ErrorKind::kPermissionDenied); }
};

// An archive tester that finds the archive gone.
class VanishingArchiveTester : public ScriptedArchiveTester {
  public:
    int test(const Text& path) override {
        // The base call comes first so that the path is recorded in `tested` before the exception
        // leaves; its return code is dropped.
        ScriptedArchiveTester::test(path);
        throw makeError(ErrorKind::kFileNotFound);
    }
};

// The disk and the tester are template parameters so that the error tests can put in a failing one
// and keep the rest of the set-up.
template <class FileSystemType, class TesterType = ScriptedArchiveTester>
struct CleanFixture {
    FileSystemType fs;
    ScriptedUserServices ui;
    TesterType zip;
    // Built from the three fakes, so it has to be declared after them: members are initialized in
    // order of declaration.
    Platform platform{fs, ui, zip};
    // Starts without a trailing separator, and cleaning a name that has the extension appends one
    // to this very member. A later call in the same test therefore starts from "/music/".
    Text dir = U"/music";
    RuleSet rules;
    CleanScratch scratch;

    CleanFixture() { fs.addDirectory("/music"); }

    // Takes and returns UTF-8 so that the tests can use plain literals. Bytes that are not valid
    // UTF-8 survive the way there and back, which the "\xff\xfe" cases rely on. The same scratch
    // serves repeated calls, so a second call also runs on used buffers.
    std::string clean(const std::string& name, const std::string& ext = "mp3",
                      OptionFlags flags = 0) {
        return encodeUtf8(
            cleanName(platform, dir, decodeUtf8(name), decodeUtf8(ext), flags, rules, scratch));
    }
};

// GoogleTest makes a new object for each test, so files, rules, answers and the changed `dir` do
// not carry over from one test to the next.
struct CleanNameTest : ::testing::Test, CleanFixture<MemoryFileSystem> {};

struct CleanCase {
    const char* name;
    const char* ext;
    OptionFlags flags;
    const char* proposal;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name a failing case; without
// it the parameter would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const CleanCase& c) {
    return os << '"' << c.name << "\" ext \"" << c.ext << "\" flags " << c.flags;
}

struct CleanNameTableTest : ::testing::TestWithParam<CleanCase>, CleanFixture<MemoryFileSystem> {};

TEST_P(CleanNameTableTest, ProposesTheCleanedName) {
    const CleanCase& c = GetParam();
    fs.addFile("/music/" + std::string(c.name));
    EXPECT_EQ(clean(c.name, c.ext, c.flags), c.proposal);
    EXPECT_TRUE(ui.prompts.empty());
    EXPECT_TRUE(zip.tested.empty());
    // Cleaning only proposes: even where the proposal differs, the file keeps its old name on the
    // disk.
    EXPECT_EQ(fs.files(), std::vector<std::string>{"/music/" + std::string(c.name)});
}

// Some rows differ in one detail only. "(1_of_3)" goes together with the space before it, giving
// "Song Name.mp3", while "[1_of_3]" leaves that space, giving "Song Name .mp3". ".MP3" keeps its
// case without Title Case and becomes ".mp3" with it.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanNameTableTest,
    ::testing::Values(
        // The extension test looks at the lower-cased name; the extension is taken as typed.
        CleanCase{"Song_x.MP3", "mp3", 0, "Song x.MP3"},
        CleanCase{"Notes_x.txt", "mp3", 0, "Notes_x.txt"},
        CleanCase{"Song_x.mp3", "MP3", 0, "Song_x.mp3"},
        CleanCase{"Song_x.MP3", "MP3", 0, "Song_x.MP3"},
        // The extension may stand anywhere; what follows it is cut at the end.
        CleanCase{"a.mp3.part", "mp3", 0, "a.mp3"}, CleanCase{"Song.mp3x", "mp3", 0, "Song.mp3x"},
        // A name that cleans to itself comes back as it is.
        CleanCase{"Song.mp3", "mp3", 0, "Song.mp3"},
        // All phases in a row.
        CleanCase{"01-some_band--a_song.mp3", "mp3", 0, "01 - some band-a song.mp3"},
        CleanCase{"01-some_band--a_song.mp3", "mp3", option::kTitleCase,
                  "01 - some Band-a Song.mp3"},
        CleanCase{"Song_Name_(1_of_3).mp3", "mp3", 0, "Song Name.mp3"},
        CleanCase{"Song_Name_[1_of_3].mp3", "mp3", 0, "Song Name .mp3"},
        CleanCase{"Band_-_Track_[02_of_10]_-_Live.mp3", "mp3", 0, "Band - Track Live.mp3"},
        CleanCase{"Tom___Jerry.mp3", "mp3", 0, "Tom & Jerry.mp3"},
        CleanCase{"[1_of_2]x.mp3", "mp3", 0, "x.mp3"},
        CleanCase{"03_Artist_-_Title.mp3", "mp3", 0, "03 - Artist - Title.mp3"},
        CleanCase{"MY_SONG.MP3", "mp3", option::kTitleCase, "My Song.mp3"},
        CleanCase{"track_mp3.mp3.tmp", "mp3", 0, "track.mp3"},
        CleanCase{"- Song.mp3", "mp3", 0, "Song.mp3"}, CleanCase{"-.mp3", "mp3", 0, "mp3"},
        // Names that are not valid UTF-8 are cleaned byte for byte.
        CleanCase{"caf\xe9_(1_of_2).mp3", "mp3", 0, "caf\xe9.mp3"},
        CleanCase{"\xff\xfe.mp3", "mp3", 0, "\xff\xfe.mp3"},
        CleanCase{"\xff\xfe.txt", "mp3", 0, "\xff\xfe.txt"},
        // Test Zips off: no archive is tested.
        CleanCase{"Disc_1.zip", "zip", 0, "Disc 1.zip"}));

// The search for the extension steps over blocks without a dot: wherever the dots fall and
// wherever the search starts, it finds what a look at every position finds.
TEST(FindDotExtension, FindsTheFirstDotExtensionFromThePositionGiven) {
    // Positions count from one and give the place of the dot: for "a.mp3" and "mp3", i = 2 sees
    // the dot at index 1 and compares the three characters from index 2. A start below 1 is raised
    // to 1, and 0 means not found. Only the name is lower-cased, so an extension with capitals can
    // never match.
    const auto reference = [](TextView s, TextView ext, Pos k) -> Pos {
        for (Pos i = std::max<Pos>(k, 1);
             i + static_cast<Pos>(ext.size()) <= static_cast<Pos>(s.size()); ++i) {
            if (s[static_cast<std::size_t>(i - 1)] == U'.' &&
                toLower(s.substr(static_cast<std::size_t>(i), ext.size())) == ext)
                return i;
        }
        return 0;
    };
    int checked = 0;
    for (std::size_t length = 0; length <= 22; ++length) {
        // The round with dot == length writes no dot at all, so every length is also tried with a
        // name that has nothing to find.
        for (std::size_t dot = 0; dot <= length; ++dot) {
            Text name;
            for (std::size_t k = 0; k < length; ++k)
                name.push_back(k % 3 == 0 ? U'M' : U'p');
            if (dot < length)
                name[dot] = U'.';
            // Nine is a multiple of the three-letter pattern, so the same letters follow both dots
            // and an extension that matches at the first also matches at the second, if the name
            // is long enough.
            if (dot + 9 < length)
                name[dot + 9] = U'.';
            // The first dot has position dot + 1, so a start at dot + 2 just misses it and must
            // find the second dot or nothing.
            for (const Pos from : {Pos{0}, Pos{1}, Pos{3}, static_cast<Pos>(dot) + 2}) {
                for (const TextView ext : {TextView(U"mp"), TextView(U"pmp"), TextView(U"")}) {
                    EXPECT_EQ(findDotExtension(name, ext, from), reference(name, ext, from))
                        << encodeUtf8(name) << " from " << from;
                    ++checked;
                }
            }
        }
    }
    // Lengths 0 to 22 with length + 1 dot places each make 23 * 24 / 2 = 276 names; four starts
    // and three extensions bring that to 3312 comparisons. A loop that skipped cases would fail
    // here.
    EXPECT_EQ(checked, 23 * 24 / 2 * 4 * 3);
}

TEST_F(CleanNameTest, AppendsTheSeparatorToTheCallersDirectory) {
    fs.addFile("/music/Song.mp3");
    EXPECT_EQ(clean("Song.mp3"), "Song.mp3");
    EXPECT_EQ(dir, U"/music/");
    EXPECT_EQ(fs.currentDirectory(), U"/");  // never changed: the paths are full ones
    EXPECT_EQ(clean("Song.mp3"), "Song.mp3");
    EXPECT_EQ(dir, U"/music/");  // one separator, not two
}

TEST_F(CleanNameTest, NameWithoutTheExtensionGoesThroughNoOtherStep) {
    fs.addFile("/music/Notes_x.txt");
    EXPECT_EQ(clean("Notes_x.txt"), "Notes_x.txt");
    // The name is returned before the disk is used, so a table full of other files costs no disk
    // call.
    EXPECT_TRUE(fs.calls().empty());
}

TEST_F(CleanNameTest, MissingDirectoryStopsWithItsMessage) {
    // The batch driver checks the directory once for all its names, so the cleaning of each
    // name needs no system call for it: a missing directory is told once, not once per name.
    dir = U"/gone";
    NameTable table{{U"Song_1.mp3", Text()}, {U"Song_2.mp3", Text()}, {U"Song_3.mp3", Text()}};
    processNames(platform, table, U"mp3", 0, dir, rules);
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(ui.prompts[0].prompt, encodeUtf8(message::kDirectoryUnreadable));
    EXPECT_EQ(ui.prompts[0].buttons, Buttons::kOk);
    EXPECT_EQ(ui.prompts[0].title, "");
    for (const NameRow& row : table)
        EXPECT_TRUE(row.proposed.empty()) << encodeUtf8(row.original);
}

TEST_F(CleanNameTest, GoodArchiveIsTestedAndCleaningGoesOn) {
    fs.addFile("/music/Disc_1.ZIP", "zip");
    EXPECT_EQ(clean("Disc_1.ZIP", "zip", option::kTestZips), "Disc 1.ZIP");
    EXPECT_EQ(zip.tested, std::vector<std::string>{"/music/Disc_1.ZIP"});
    // The exact list also fixes the order: the status window opens before the test, closes after
    // it, and no box comes between.
    EXPECT_EQ(ui.events, (std::vector<std::string>{"status show /music/Disc_1.ZIP", "events",
                                                   "status close"}));
    EXPECT_TRUE(ui.prompts.empty());
}

TEST_F(CleanNameTest, AnyNameHoldingDotZipIsTested) {
    fs.addFile("/music/Disc.zip.mp3");
    // The extension asked for is "mp3", so it is ".zip" inside the name that causes the test, not
    // the extension being cleaned.
    EXPECT_EQ(clean("Disc.zip.mp3", "mp3", option::kTestZips), "Disc.zip.mp3");
    EXPECT_EQ(zip.tested, std::vector<std::string>{"/music/Disc.zip.mp3"});
}

TEST_F(CleanNameTest, DamagedArchiveKeptOnNo) {
    fs.addFile("/music/Disc_1.zip", "zip");
    // The key is the full path with the separator that cleaning adds to `dir`; a code under the
    // bare name would not stand for this archive.
    zip.codes["/music/Disc_1.zip"] = 7;
    ui.answers = {Answer::kNo};
    EXPECT_EQ(clean("Disc_1.zip", "zip", option::kTestZips), "Disc 1.zip");
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(
        ui.prompts[0].prompt,
        "Problem with Zip: #7 problem 7\r\n/music/Disc_1.zip\r\nDelete Archive?"
        "\r\nIt cannot be brought back: there is no Trash for it, so it is deleted for good.");
    EXPECT_EQ(ui.prompts[0].buttons, Buttons::kYesNo);
    EXPECT_EQ(ui.prompts[0].title, "Quorvel: Archive Test");
    // The question is asked while the status window is still open, and the window is closed after
    // the answer.
    EXPECT_EQ(ui.events, (std::vector<std::string>{"status show /music/Disc_1.zip", "events",
                                                   "box " + ui.prompts[0].prompt, "status close"}));
    EXPECT_TRUE(fs.isFile("/music/Disc_1.zip"));
}

TEST_F(CleanNameTest, DamagedArchiveDeletedOnYes) {
    fs.addFile("/music/Disc_1.zip", "zip");
    // A second archive in the same directory shows that only the one asked about is deleted.
    fs.addFile("/music/Other.zip", "other");
    zip.codes["/music/Disc_1.zip"] = -12;
    ui.answers = {Answer::kYes};
    EXPECT_EQ(clean("Disc_1.zip", "zip", option::kTestZips), "");
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(
        ui.prompts[0].prompt,
        "Problem with Zip: #-12 problem -12\r\n/music/Disc_1.zip\r\nDelete Archive?"
        "\r\nIt cannot be brought back: there is no Trash for it, so it is deleted for good.");
    EXPECT_EQ(ui.events.back(), "status close");
    EXPECT_EQ(fs.files(), std::vector<std::string>{"/music/Other.zip"});
}

TEST_F(CleanNameTest, ArchiveAlreadyGoneCountsAsDeleted) {
    // No file is added, so the deletion after Yes finds nothing to remove; that must end like a
    // deletion that worked.
    zip.codes["/music/Disc.zip"] = 7;
    ui.answers = {Answer::kYes};
    EXPECT_EQ(clean("Disc.zip", "zip", option::kTestZips), "");
    EXPECT_EQ(ui.prompts.size(), 1u);  // the question alone, no error
    EXPECT_EQ(ui.events.back(), "status close");
}

TEST(CleanNameErrors, FailedDeletionStopsWithTheMessageAndClosesTheStatusWindow) {
    CleanFixture<LockedMemoryFileSystem> f;
    f.fs.addFile("/music/Disc.zip", "zip");
    f.zip.codes["/music/Disc.zip"] = 19;
    // One answer is enough for two boxes: the first is the Yes/No question, the second only
    // reports the error with an OK button.
    f.ui.answers = {Answer::kYes};
    EXPECT_EQ(f.clean("Disc.zip", "zip", option::kTestZips), "");
    ASSERT_EQ(f.ui.prompts.size(), 2u);
    const std::string stopped = "Error: Permission denied. Stopped renaming at file: Disc.zip";
    EXPECT_EQ(f.ui.prompts[1].prompt, stopped);
    EXPECT_EQ(f.ui.prompts[1].buttons, Buttons::kOk);
    EXPECT_EQ(f.ui.prompts[1].title, "");
    // The status window goes before the error is shown.
    EXPECT_EQ(f.ui.events, (std::vector<std::string>{"status show /music/Disc.zip", "events",
                                                     "box " + f.ui.prompts[0].prompt,
                                                     "status close", "box " + stopped}));
    EXPECT_TRUE(f.fs.isFile("/music/Disc.zip"));
}

TEST(CleanNameErrors, ArchiveGoneBeforeItsTestCountsAsTested) {
    CleanFixture<MemoryFileSystem, VanishingArchiveTester> f;
    // The exception from the tester must not end the cleaning: the name still gets its proposal,
    // without a prompt, and the status window is closed.
    EXPECT_EQ(f.clean("Disc_2.zip", "zip", option::kTestZips), "Disc 2.zip");
    EXPECT_EQ(f.zip.tested, std::vector<std::string>{"/music/Disc_2.zip"});
    EXPECT_TRUE(f.ui.prompts.empty());
    EXPECT_EQ(f.ui.events.back(), "status close");
}

TEST_F(CleanNameTest, FileDeletedByARuleHasNoProposal) {
    fs.addFile("/music/junk_song.mp3");
    rules.push_back({U"junk", 1, RuleType::kDeleteFileNoConfirm});
    EXPECT_EQ(clean("junk_song.mp3"), "");
    EXPECT_TRUE(fs.files().empty());
}

TEST_F(CleanNameTest, FileMovedByARuleHasNoProposal) {
    fs.addFile("/music/live_song.mp3", "song");
    rules.push_back({U"live", 1, RuleType::kConvertToDirectory});
    // Would match "live_song" too, so if the rules went on after the move, the file could be lost
    // and the checks below would fail.
    rules.push_back({U"song", 1, RuleType::kDeleteFileNoConfirm});  // never reached
    EXPECT_EQ(clean("live_song.mp3", "mp3", option::kAutoApply), "");
    ASSERT_EQ(fs.files().size(), 1u);
    // rfind from position 0 is a starts-with test. It pins the new folder, named after the rule's
    // text, but leaves the file's name inside it open.
    EXPECT_EQ(fs.files()[0].rfind("/music/live/", 0), 0u);
    EXPECT_EQ(fs.contents(), std::vector<std::string>{"song"});
}

}  // namespace
}  // namespace quorvel
