#include "engine/final_tidy.hpp"

#include <gtest/gtest.h>

#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

struct TidyCase {
    const char* before;
    const char* after;
    const char* ext = "mp3";
};

std::ostream& operator<<(std::ostream& os, const TidyCase& c) {
    return os << '"' << c.before << "\" ext \"" << c.ext << '"';
}

class TidyNameTest : public ::testing::TestWithParam<TidyCase> {};

TEST_P(TidyNameTest, CutsTrimsAndStripsLeadingDebris) {
    Text name = decodeUtf8(GetParam().before);
    tidyName(name, decodeUtf8(GetParam().ext));
    EXPECT_EQ(encodeUtf8(name), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TidyNameTest,
    ::testing::Values(TidyCase{"- Song.mp3", "Song.mp3"}, TidyCase{"!!Song.mp3", "Song.mp3"},
                      TidyCase{"-.mp3",
                               "mp3"},  // the extension's dot goes too when nothing precedes it
                      TidyCase{"a.mp3.part", "a.mp3"}, TidyCase{"Song.mp3x", "Song.mp3x"},
                      TidyCase{"Song.mp3xy", "Song.mp3"},
                      // The extension is found in any letter case and keeps its own.
                      TidyCase{"Song.MP3.part", "Song.MP3"},
                      // Every leading-debris character, with blanks between them.
                      TidyCase{"- . ( [ ) ] ~ & % ! Song.mp3", "Song.mp3"},
                      TidyCase{"(Live) Song.mp3", "Live) Song.mp3"},
                      // Only debris and blanks: nothing is left.
                      TidyCase{" - ! ~ ", ""}, TidyCase{"", ""},
                      // Blanks at both ends go, and so do repeats the earlier steps left.
                      TidyCase{"  Song  .mp3  ", "Song .mp3"}, TidyCase{"a  b--c.mp3", "a b-c.mp3"},
                      // Debris elsewhere than in front stays.
                      TidyCase{"Song!.mp3", "Song!.mp3"},
                      // An extension the name does not carry (after a change of extension): no cut.
                      TidyCase{"Song.mp3.part", "Song.mp3.part", "ogg"},
                      TidyCase{"Song.ogg.part", "Song.ogg", "ogg"},
                      // The first "." followed by the extension decides where the cut falls.
                      TidyCase{"a.mp3 b.mp3", "a.mp3"}));

struct TidyFixture : ::testing::Test {
    MemoryFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    Text dir = U"/d/";
    RuleSet rules;
    CleanScratch scratch;
};

TEST_F(TidyFixture, ProposalNeverCarriesTheNumberOfATakenTarget) {
    fs.addFile("/d/01-song_x.mp3");
    fs.addFile("/d/song x.mp3");
    const Text listed = U"01-song_x.mp3";
    CleanState state{platform, dir, listed, U"mp3", 0, rules, scratch, U"  song x.mp3", false};
    finalTidy(state);
    EXPECT_EQ(state.workName, U"song x.mp3");
    EXPECT_TRUE(ui.prompts.empty());
    EXPECT_EQ(fs.files(), (std::vector<std::string>{"/d/01-song_x.mp3", "/d/song x.mp3"}));
}

TEST_F(TidyFixture, WarnsOnceAboutATargetThatIsTooLong) {
    const Text longName = Text(300, U'x') + U".mp3";
    fs.addFile("/d/a.mp3");
    const Text listed = U"a.mp3";
    CleanState state{platform, dir, listed, U"mp3", 0, rules, scratch, longName, false};
    finalTidy(state);
    EXPECT_EQ(state.workName, longName);
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(ui.prompts[0].prompt, "Error: File name is too long; /d/" + encodeUtf8(longName));
    EXPECT_EQ(ui.prompts[0].buttons, Buttons::kOk);
}

}  // namespace
}  // namespace quorvel
