/*
 * Checks how action rules change a file's working name and extension, and how some of them move or
 * delete the file. Tables of cases are turned into rules, put into a CleanState and handed to
 * applyActionRules, which edits that state in place. Its return value, the state and the scripted
 * services then show what happened. The reordering rules are also called directly as functions on
 * a name. Most tests use an in-memory file system through Harness; the last ones repeat the disk
 * work in a real folder, where several runs may share one fixture's services and scratch.
 */
#include "engine/action_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/text.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

// Sets both switches, so neither guard holds a rule back. Tests of the guards pass one of the two,
// and the extension test passes 0.
constexpr OptionFlags kAll = option::kAutoApply | option::kEnableActions789;

// Takes the type as a plain number so that a test can also build types the loop must ignore, such
// as 0, 10 and -1.
ActionRule rule(long long type, const std::string& words, long long numWords = 1) {
    return ActionRule{decodeUtf8(words), numWords, static_cast<RuleType>(type)};
}

// One call state over an in-memory directory "/music" and scripted answers.
struct Harness {
    MemoryFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    // Must stay below the three services: members are initialized in the order of declaration, and
    // this one is built from them.
    Platform platform{fs, ui, zip};
    Text dir = U"/music/";
    CleanScratch scratch;

    struct Outcome {
        bool kept;  // false when a rule deleted the file
        std::string workName;
        std::string ext;
        bool moved;
    };

    // Runs the rules on the file `listed`, whose working name starts as `workName` (the listed
    // name when empty).
    Outcome run(const std::string& listed, const RuleSet& rules, OptionFlags flags = kAll,
                const std::string& ext = "mp3", const std::string& workName = "") {
        // Serves twice: as the listed name, and as the starting working name when the caller gives
        // none.
        const Text listedName = decodeUtf8(listed);
        CleanState state{
            platform, dir,   listedName, decodeUtf8(ext),
            flags,    rules, scratch,    workName.empty() ? listedName : decodeUtf8(workName)};
        // The rules write their results into state, so the outcome is read after this call. An
        // error raised by a rule is not caught here and reaches the test.
        const bool kept = applyActionRules(state);
        return {kept, encodeUtf8(state.workName), encodeUtf8(state.ext), state.moved};
    }
};

// ---- Types 7, 8 and 9: the worked examples, as pure functions and through the loop ----

struct ReorderCase {
    long long type;
    std::string words;
    std::string before;
    std::string after;  // "=" for unchanged
};

// Types 7 and 9 turn the name and type 8 moves it as it is. Type 7 brings the last word to the
// front, so "Tom Van Velder" becomes "Velder, Tom Van"; type 9 sends the first word to the back,
// so "The Big Marrows" becomes "Big Marrows, The". A leading "01 - " stays in front, but in "01
// The Marrows.mp3" no dash follows the number, so 01 is treated as the title and ends up behind
// the name. With nothing left in front, types 7 and 9 give a name that begins with a blank.
const std::vector<ReorderCase> kReorderExamples = {
    {7, "tom velder", "01 - Tom Velder - Rain Song.mp3", "01 - Velder, Tom - Rain Song.mp3"},
    {7, "tom velder", "01 Tom Velder - Rain Song.mp3", "01 - Velder, Tom - Rain Song.mp3"},
    {7, "tom velder", "Tom Velder - Rain Song.mp3", " Velder, Tom - Rain Song.mp3"},
    {7, "tom velder", "01 - Rain Song - Tom Velder.mp3", "01 - Velder, Tom - Rain Song.mp3"},
    {7, "tom van velder", "Rain Song - Tom Van Velder.mp3", " Velder, Tom Van - Rain Song.mp3"},
    {7, "tom velder", "01 - Tom Velder.mp3", "="},
    {7, "tom velder", "Tom Velder.mp3", "="},
    {8, "ana korte", "01 - Rain Song - Ana Korte.mp3", "01 - Ana Korte - Rain Song.mp3"},
    {8, "ana korte", "Rain Song Ana Korte.mp3", "Ana Korte - Rain Song.mp3"},
    {8, "ana korte", "01 Rain Song - Ana Korte.mp3", "="},
    {8, "ana korte", "Rain Song 2 - Ana Korte.mp3", "="},
    {8, "ana korte", "Ana Korte - Rain Song.mp3", "="},
    {8, "korte", "Rain Song -Korte.mp3", " Korte - Rain Song.mp3"},
    {9, "the marrows", "The Marrows - Rain Song.mp3", " Marrows, The - Rain Song.mp3"},
    {9, "the marrows", "01 - Rain Song - The Marrows.mp3", "01 - Marrows, The - Rain Song.mp3"},
    {9, "the marrows", "01 The Marrows.mp3", " Marrows, The - 01.mp3"},
    {9, "the big marrows", "Rain Song - The Big Marrows.mp3", " Big Marrows, The - Rain Song.mp3"},
    {9, "the marrows", "The Marrows.mp3", "="},
};

// Corners of the reordering rules.
const std::vector<ReorderCase> kReorderEdgeCases = {
    // The dash in front of the found name at position 2: no dash in front of it, the title is
    // what stands before it.
    {7, "tom velder", "a- Tom Velder.mp3", " Velder, Tom - a.mp3"},
    {9, "the marrows", "a- The Marrows.mp3", " Marrows, The - a.mp3"},
    // A found text of one word: the name stays as it is (no dash is put in either).
    {7, "velder", "01 - Rain Song - Velder.mp3", "="},
    {7, "velder", "01 Velder - Rain Song.mp3", "="},
    {9, "marrows", "01 Marrows.mp3", "="},
    // The dash that ends the found name stands inside it, at its front: nothing to split.
    {7, "a- b", "a- b - c.mp3", "="},
    // No dot behind the found name.
    {7, "tom velder", "01 - Rain Song - Tom Velder", "="},
    {9, "the marrows", "01 - Rain Song - The Marrows", "="},
    {8, "ana korte", "01 - Rain Song - Ana Korte", "="},
    // Not found; found inside a word (7 and 9 still act, 8 needs a separator in front).
    {7, "tom velder", "01 - Rain Song.mp3", "="},
    {7, "tom velder", "01 - Rain Song - XTom Velder.mp3", "01 - Rain Song - Velder, Tom - X.mp3"},
    {8, "korte", "Rain Song - AnaKorte.mp3", "="},
    // The words in capitals never match.
    {7, "Tom Velder", "01 - Rain Song - Tom Velder.mp3", "="},
    // A digit in front of the dash before the found name: type 7 stays, type 9 has no such test.
    {7, "tom velder", "Song 2 - Tom Velder.mp3", "="},
    {9, "the marrows", "Song 2 - The Marrows.mp3", " Marrows, The - Song 2.mp3"},
};

// Edits name in place. A type other than 7 to 9 matches no case and leaves the name unchanged, so
// a row of such a type marked "=" would pass here without testing anything.
void applyPure(const ReorderCase& c, Text& name) {
    const Text words = decodeUtf8(c.words);
    switch (c.type) {
        case 7:
            firstLastToLastFirst(name, words);
            break;
        case 8:
            moveToFrontOfName(name, words);
            break;
        case 9:
            theNameToNameThe(name, words);
            break;
    }
}

// Checks each row twice, by the direct call and as a single rule in the loop, so a row holds only
// if both ways agree.
void expectReorderRows(const std::vector<ReorderCase>& rows) {
    for (const ReorderCase& c : rows) {
        const std::string expected = c.after == "=" ? c.before : c.after;
        Text name = decodeUtf8(c.before);
        applyPure(c, name);
        // EXPECT lets the remaining rows run after a mismatch, and the message names the row that
        // failed.
        EXPECT_EQ(encodeUtf8(name), expected)
            << "type " << c.type << " '" << c.words << "' on '" << c.before << "'";

        // A new harness for each row keeps results apart. No file is added, as these rules change
        // just the name.
        Harness h;
        const auto out = h.run(c.before, {rule(c.type, c.words)});
        EXPECT_TRUE(out.kept);
        EXPECT_FALSE(out.moved);
        EXPECT_EQ(out.workName, expected)
            << "through the rule loop: type " << c.type << " on '" << c.before << "'";
    }
}

TEST(ReorderRules, WorkedExamples) {
    expectReorderRows(kReorderExamples);
}

// In the "XTom Velder" row, what stands between the last dash and the found name is just "X". That
// is treated as the title and goes behind the turned name, while "01 - Rain Song - " stays where
// it was.
TEST(ReorderRules, EdgeCases) {
    expectReorderRows(kReorderEdgeCases);
}

// ---- The guards ----

TEST(RuleLoop, RulesThatNoGuardSelectsDoNothing) {
    struct Case {
        ActionRule rule;
        OptionFlags flags;
    };
    // Contains "marrows", "tom velder" and "live", so the rows with words fail to act because of a
    // guard or an unknown type, not because nothing was found.
    const std::string name = "Marrows - Tom Velder - Live.mp3";
    const std::vector<Case> cases = {
        {rule(2, "marrows"), option::kEnableActions789},  // Convert to Directory needs Auto Apply
        {rule(7, "tom velder"), option::kAutoApply},      // 7 to 9 need their switch
        {rule(8, "live"), option::kAutoApply},
        {rule(9, "tom velder"), option::kAutoApply},
        {rule(1, ""), kAll},  // empty words: every type but 3
        {rule(2, ""), kAll},
        {rule(4, ""), kAll},
        {rule(5, ""), kAll},
        {rule(6, ""), kAll},
        {rule(7, ""), kAll},
        {rule(8, ""), kAll},
        {rule(9, ""), kAll},
        {rule(0, "live"), kAll},  // no such type
        {rule(10, "live"), kAll},
        {rule(-1, "live"), kAll},
    };
    for (const Case& c : cases) {
        Harness h;
        // The file has to exist, or a delete or move that slipped past a guard would leave no
        // trace to check.
        h.fs.addFile("/music/" + name, "data");
        const auto out = h.run(name, {c.rule}, c.flags);
        EXPECT_TRUE(out.kept);
        EXPECT_FALSE(out.moved);
        EXPECT_EQ(out.workName, name) << "type " << static_cast<int>(c.rule.type);
        EXPECT_EQ(out.ext, "mp3");
        EXPECT_TRUE(h.ui.prompts.empty());
        EXPECT_TRUE(h.fs.isFile("/music/" + name));
        EXPECT_EQ(h.fs.files().size(), 1u);
    }
}

// The third rule's "cd" does not occur in the name, which shows that a rule without a match leaves
// the earlier results alone.
TEST(RuleLoop, RulesActInOrderOnWhatTheRulesBeforeThemLeft) {
    Harness h;
    // The delete rule takes "feat" out, so the First Last rule finds its name at the end.
    const auto out = h.run("01 - Rain Song - Feat Tom Velder.mp3",
                           {rule(1, "feat"), rule(7, "tom velder"), rule(4, "cd")});
    EXPECT_EQ(out.workName, "01 - Velder, Tom - Rain Song.mp3");

    // Type 4 through the loop.
    Harness h4;
    // A count of 2 takes the found word and the one behind it: "CD 2" goes, together with its
    // parentheses.
    EXPECT_EQ(h4.run("Rain Song (CD 2) Extra.mp3", {rule(4, "cd", 2)}).workName,
              "Rain Song Extra.mp3");
    // Type 1 with letters outside ASCII.
    Harness h1;
    // The parentheses go with the word, but the blank before them stays, hence "Chanson .mp3".
    EXPECT_EQ(h1.run("Chanson (RÉMIX).mp3", {rule(1, "rémix")}).workName, "Chanson .mp3");
}

// ---- Type 3, Change Extension ----

TEST(RuleLoop, ChangeExtension) {
    struct Case {
        std::string name;
        std::string ext;
        RuleSet rules;
        std::string expectedName;
        std::string expectedExt;
    };
    // The extension is looked for in the name with its letter case: "jpeg" is not found in
    // "PHOTO.JPEG", so the name stays while the extension still becomes "jpg". With two rules,
    // "Photo.jpeg" becomes "Photo.jpg", and the second rule then replaces "jpg" by "png".
    const std::vector<Case> cases = {
        {"Photo.jpeg", "jpeg", {rule(3, "jpg")}, "Photo.jpg", "jpg"},
        {"PHOTO.JPEG", "jpeg", {rule(3, "jpg")}, "PHOTO.JPEG", "jpg"},
        // Empty words cut the extension off, leaving the dot.
        {"Photo.jpeg", "jpeg", {rule(3, "")}, "Photo.", ""},
        // A later rule starts from the extension an earlier one set.
        {"Photo.jpeg", "jpeg", {rule(3, "jpg"), rule(3, "png")}, "Photo.png", "png"},
        // Words naming another directory: the rule does nothing at all.
        {"Photo.jpeg", "jpeg", {rule(3, "jpg/../x")}, "Photo.jpeg", "jpeg"},
        {"Photo.jpeg", "jpeg", {rule(3, "jpg\\x")}, "Photo.jpeg", "jpeg"},
    };
    for (const Case& c : cases) {
        Harness h;
        // Flags of 0 show that type 3 depends on neither switch. The extension is passed
        // separately because run does not derive it from the name.
        const auto out = h.run(c.name, c.rules, 0, c.ext);
        EXPECT_TRUE(out.kept);
        EXPECT_EQ(out.workName, c.expectedName) << c.name;
        EXPECT_EQ(out.ext, c.expectedExt) << c.name;
    }
}

// ---- Type 2, Convert to Directory ----

TEST(ConvertToDirectory, MovesTheFileUnderItsCleanedName) {
    struct Case {
        long long numWords;
        std::string target;
    };
    // The dash counts as a word: a count of 2 removes "Marrows -" and leaves "Rain Song.mp3",
    // while a count of 1 leaves "- Rain Song.mp3".
    for (const Case& c : std::vector<Case>{{2, "/music/Marrows/Rain Song.mp3"},
                                           {1, "/music/Marrows/- Rain Song.mp3"}}) {
        Harness h;
        h.fs.addFile("/music/Marrows - Rain Song.mp3", "song");
        const auto out = h.run("Marrows - Rain Song.mp3", {rule(2, "marrows", c.numWords)});
        EXPECT_TRUE(out.kept);
        EXPECT_TRUE(out.moved);
        EXPECT_TRUE(h.fs.isDirectory("/music/Marrows"));
        // Comparing the whole list also proves that the file no longer stands under its old path.
        EXPECT_EQ(h.fs.files(), std::vector<std::string>{c.target});
        EXPECT_EQ(h.fs.content(c.target), "song");
        EXPECT_TRUE(h.ui.prompts.empty());
    }
}

TEST(ConvertToDirectory, OnlyTheFirstMoveActsAndNoLaterRuleRuns) {
    Harness h;
    h.fs.addFile("/music/Marrows - Live - Rain Song.mp3", "song");
    const auto out = h.run("Marrows - Live - Rain Song.mp3",
                           {rule(2, "marrows"), rule(2, "live"), rule(5, "rain")});
    EXPECT_TRUE(out.moved);
    EXPECT_FALSE(h.fs.isDirectory("/music/Live"));
    EXPECT_EQ(h.fs.files(), std::vector<std::string>{"/music/Marrows/- Live - Rain Song.mp3"});
    // The name contains "rain", so the type 5 rule would have asked. No prompt means the loop
    // ended at the move.
    EXPECT_TRUE(h.ui.prompts.empty());
}

TEST(ConvertToDirectory, UsesAnExistingDirectoryAndNumbersATakenName) {
    Harness h;
    h.fs.addFile("/music/Marrows - Rain Song.mp3", "new");
    h.fs.addFile("/music/Marrows/Rain Song.mp3", "old");
    const auto out = h.run("Marrows - Rain Song.mp3", {rule(2, "marrows", 2)});
    EXPECT_TRUE(out.moved);
    EXPECT_EQ(h.fs.content("/music/Marrows/Rain Song.mp3"), "old");
    // The number goes between the name and the dot, and the file that held the name first keeps
    // its content.
    EXPECT_EQ(h.fs.content("/music/Marrows/Rain Song 1.mp3"), "new");
    EXPECT_EQ(h.fs.files().size(), 2u);
}

TEST(ConvertToDirectory, TheDirectoryTakesTheFoundTextsLetterCase) {
    Harness h;
    h.fs.addFile("/music/01 - THE Marrows - Song.mp3");
    // The count of 1 covers the whole found text, both of its words. Cutting "THE Marrows" out of
    // the name leaves "01 - - Song.mp3".
    const auto out = h.run("01 - THE Marrows - Song.mp3", {rule(2, "the marrows", 1)});
    EXPECT_TRUE(out.moved);
    EXPECT_EQ(h.fs.files(), std::vector<std::string>{"/music/THE Marrows/01 - - Song.mp3"});
}

TEST(ConvertToDirectory, AFileHoldingTheNameShowsTheMessageAndTheLoopGoesOn) {
    Harness h;
    h.fs.addFile("/music/Marrows - Rain Song (Live).mp3", "song");
    h.fs.addFile("/music/Marrows", "in the way");
    const auto out = h.run("Marrows - Rain Song (Live).mp3", {rule(2, "marrows"), rule(1, "live")});
    EXPECT_TRUE(out.kept);
    EXPECT_FALSE(out.moved);
    EXPECT_EQ(out.workName, "Marrows - Rain Song .mp3");  // only the later rule changed it
    // ASSERT, not EXPECT, because the lines below read prompts[0].
    ASSERT_EQ(h.ui.prompts.size(), 1u);
    EXPECT_EQ(h.ui.prompts[0].prompt,
              "Can't create directory: /music/Marrows. A file is using that name.");
    EXPECT_EQ(h.ui.prompts[0].buttons, Buttons::kOk);
    EXPECT_EQ(h.ui.prompts[0].title, "");
    EXPECT_EQ(h.fs.content("/music/Marrows"), "in the way");
    EXPECT_TRUE(h.fs.isFile("/music/Marrows - Rain Song (Live).mp3"));
}

TEST(ConvertToDirectory, NeverReachesOutsideItsDirectory) {
    struct Case {
        std::string words;
        std::string workName;
    };
    // The words stand in the working name, not in the listed one, so each rule finds its match and
    // it is the directory name that gets refused.
    const std::vector<Case> cases =
        {
            {"..", "Song .. Live.mp3"},   {".", "Song . Live.mp3"},
            {"a/b", "Song a/b Live.mp3"}, {"..\\x", "Song ..\\x Live.mp3"},
            {" ", "Song Live.mp3"},  // a found text of blanks alone names nothing
        };
    for (const Case& c : cases) {
        Harness h;
        h.fs.addFile("/music/Song.mp3", "song");
        const auto out = h.run("Song.mp3", {rule(2, c.words)}, kAll, "mp3", c.workName);
        EXPECT_TRUE(out.kept);
        EXPECT_FALSE(out.moved) << c.words;
        EXPECT_EQ(out.workName, c.workName);
        // Not one file system call may be recorded: the name has to be refused before the disk is
        // touched.
        EXPECT_TRUE(h.fs.calls().empty()) << c.words;
        EXPECT_EQ(h.fs.files(), std::vector<std::string>{"/music/Song.mp3"});
    }
}

TEST(ConvertToDirectory, AFileAlreadyGoneCountsAsMoved) {
    Harness h;
    // The directory must exist so that "Marrows" can be made in it; what is absent is the song
    // itself.
    h.fs.addDirectory("/music");
    const auto out = h.run("Marrows - Rain Song.mp3", {rule(2, "marrows", 2), rule(6, "rain")});
    // The type 6 rule would find "rain" and delete, giving false. Staying true shows that the loop
    // stopped at the move.
    EXPECT_TRUE(out.kept);
    EXPECT_TRUE(out.moved);
    EXPECT_TRUE(h.fs.files().empty());
}

// Unlike a file that holds the directory's name, which leads to a message and lets the loop go on,
// this failure leaves applyActionRules as a RunError.
TEST(ConvertToDirectory, AFailureToMakeTheDirectoryReachesTheCaller) {
    Harness h;  // "/music" itself does not exist: the directory cannot be made
    try {
        h.run("Marrows - Rain Song.mp3", {rule(2, "marrows")});
        // Reached only if run returns normally; without it the test would pass when nothing is
        // thrown.
        FAIL() << "no error raised";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), ErrorKind::kPathNotFound);
    }
}

// ---- Types 5 and 6, deleting the file ----

TEST(DeleteFile, WithConfirmation) {
    struct Case {
        int answer;
        bool deleted;
    };
    for (const Case& c : std::vector<Case>{{Answer::kOk, true}, {Answer::kCancel, false}}) {
        Harness h;
        h.fs.addFile("/music/Deliverance (Live).mp3", "song");
        h.ui.answers = {c.answer};
        // Found inside a longer word too; after a Cancel the later rule acts.
        const auto out = h.run("Deliverance (Live).mp3", {rule(5, "live"), rule(1, "(live)")});
        ASSERT_EQ(h.ui.prompts.size(), 1u);
        // The file system here has no Trash: the question says the file is gone for good.
        EXPECT_EQ(h.ui.prompts[0].prompt,
                  "Delete: Deliverance (Live).mp3?\r\nIt cannot be brought back: there is no Trash "
                  "for it, so it is deleted for good.");
        EXPECT_EQ(h.ui.prompts[0].buttons, Buttons::kOkCancel);
        EXPECT_EQ(h.ui.prompts[0].title, "");
        EXPECT_EQ(out.kept, !c.deleted);
        EXPECT_EQ(h.fs.isFile("/music/Deliverance (Live).mp3"), !c.deleted);
        // After a Cancel the second rule runs. Its words include the parentheses because "live"
        // alone also stands inside "Deliverance"; here the blank before them goes too.
        if (!c.deleted) {
            EXPECT_EQ(out.workName, "Deliverance.mp3");
        }
    }
}

// Covers both delete types: without a match, type 5 must not ask and type 6 must not delete.
TEST(DeleteFile, AsksOnlyWhenTheWordsAreFound) {
    Harness h;
    h.fs.addFile("/music/Rain Song.mp3");
    const auto out = h.run("Rain Song.mp3", {rule(5, "live"), rule(6, "remix")});
    EXPECT_TRUE(out.kept);
    EXPECT_TRUE(h.ui.prompts.empty());
    EXPECT_TRUE(h.fs.isFile("/music/Rain Song.mp3"));
}

TEST(DeleteFile, WithoutConfirmationAndNoLaterRuleRuns) {
    Harness h;
    h.fs.addFile("/music/Rain Song (Live).mp3");
    h.fs.addFile("/music/Other.mp3");
    // "LIVE" in capitals finds nothing, "live" deletes, and the type 5 rule, whose "rain" is in
    // the name, must not get to ask.
    const auto out =
        h.run("Rain Song (Live).mp3", {rule(6, "LIVE"), rule(6, "live"), rule(5, "rain")});
    EXPECT_FALSE(out.kept);
    EXPECT_TRUE(h.ui.prompts.empty());
    EXPECT_EQ(h.fs.files(), std::vector<std::string>{"/music/Other.mp3"});
}

TEST(DeleteFile, AFileAlreadyGoneCountsAsDeleted) {
    for (const long long type : {5LL, 6LL}) {
        Harness h;
        h.fs.addDirectory("/music");
        // Needed by type 5, which asks before it finds the file gone; type 6 takes no answer.
        h.ui.answers = {Answer::kOk};
        const auto out = h.run("Rain Song (Live).mp3", {rule(type, "live"), rule(1, "rain")});
        EXPECT_FALSE(out.kept) << type;
    }
}

// ---- The disk-acting rules on a real folder ----

class RealFolder : public ::testing::Test {
  protected:
    // The trailing slash matters: rules put names directly behind this text, as with "/music/" in
    // Harness.
    void SetUp() override { dir_ = decodeUtf8(root_.string() + "/"); }

    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a rule runs.
        std::ofstream(root_ / name) << content;
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        // Reads to the end of the file; a file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The entries below the folder, as relative paths, sorted.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
            names.push_back(std::filesystem::relative(e.path(), root_).string());
        }
        // The iterator promises no order, so sorting is what makes the list comparable.
        // Directories are listed as well as files.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Fills moved only when the caller passes a pointer. The extension is fixed to mp3, so files
    // used here should have it.
    bool run(const std::string& listed, const RuleSet& rules, bool* moved = nullptr) {
        const Text listedName = decodeUtf8(listed);
        CleanState state{platform_, dir_, listedName, U"mp3", kAll, rules, scratch_, listedName};
        const bool kept = applyActionRules(state);
        if (moved)
            *moved = state.moved;
        return kept;
    }

    // The order of these members matters: root_ is read from tmp_, and platform_ is built from the
    // three services above it.
    testkit::TempDir tmp_;
    std::filesystem::path root_ = tmp_.path();
    Text dir_;
    PosixFileSystem fs_;
    ScriptedUserServices ui_;
    ScriptedArchiveTester zip_;
    Platform platform_{fs_, ui_, zip_};
    CleanScratch scratch_;
};

TEST_F(RealFolder, ConvertToDirectoryMovesTheFileAndNumbersATakenName) {
    write("Marrows - Rain Song.mp3", "first");
    bool moved = false;
    EXPECT_TRUE(run("Marrows - Rain Song.mp3", {rule(2, "marrows", 2)}, &moved));
    EXPECT_TRUE(moved);
    // The file is found by its listed name, with "(2)", but moved under its working name. The
    // first rule takes "(2)" out, so the target is "Rain Song.mp3" again, which is taken and
    // becomes "Rain Song 1.mp3".
    write("Marrows - Rain Song (2).mp3", "second");
    EXPECT_TRUE(
        run("Marrows - Rain Song (2).mp3", {rule(1, "(2)"), rule(2, "marrows", 2)}, &moved));
    EXPECT_TRUE(moved);
    // "Rain Song 1.mp3" comes first because a blank sorts before a dot.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Marrows", "Marrows/Rain Song 1.mp3",
                                                   "Marrows/Rain Song.mp3"}));
    EXPECT_EQ(read(root_ / "Marrows/Rain Song.mp3"), "first");
    EXPECT_EQ(read(root_ / "Marrows/Rain Song 1.mp3"), "second");
    EXPECT_TRUE(ui_.prompts.empty());
}

TEST_F(RealFolder, AFileHoldingTheDirectoryNameStaysAndSoDoesTheSong) {
    write("Marrows", "in the way");
    write("Marrows - Rain Song.mp3", "song");
    // Starts as true so that the check below proves run has set it to false.
    bool moved = true;
    EXPECT_TRUE(run("Marrows - Rain Song.mp3", {rule(2, "marrows", 2)}, &moved));
    EXPECT_FALSE(moved);
    ASSERT_EQ(ui_.prompts.size(), 1u);
    EXPECT_EQ(ui_.prompts[0].prompt,
              "Can't create directory: " + root_.string() + "/Marrows. A file is using that name.");
    EXPECT_EQ(read(root_ / "Marrows"), "in the way");
    EXPECT_EQ(read(root_ / "Marrows - Rain Song.mp3"), "song");
}

TEST_F(RealFolder, DeleteRulesRemoveTheFileOnlyWhenAskedTo) {
    write("Rain Song (Live).mp3", "a");
    write("Rain Song (Demo).mp3", "b");
    write("Other.mp3", "c");
    // Used in order: the first run is cancelled and leaves the file in place, so the second can
    // ask about it again and delete it.
    ui_.answers = {Answer::kCancel, Answer::kOk};
    EXPECT_TRUE(run("Rain Song (Live).mp3", {rule(5, "live")}));
    EXPECT_FALSE(run("Rain Song (Live).mp3", {rule(5, "live")}));
    EXPECT_FALSE(run("Rain Song (Demo).mp3", {rule(6, "demo")}));
    EXPECT_EQ(entries(), std::vector<std::string>{"Other.mp3"});
    // Two prompts for three runs: the type 6 rule deleted without asking.
    EXPECT_EQ(ui_.prompts.size(), 2u);
}

}  // namespace
}  // namespace quorvel
