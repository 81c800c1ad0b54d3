#include "engine/normalise.hpp"

#include <gtest/gtest.h>

#include <random>

#include "engine/text_ops.hpp"

namespace quorvel {
namespace {

struct NormaliseCase {
    const char* entry;
    const char* titleCaseOff;
    const char* titleCaseOn;
    const char* ext = "mp3";
};

std::ostream& operator<<(std::ostream& os, const NormaliseCase& c) {
    return os << '"' << c.entry << "\" ext \"" << c.ext << '"';
}

class NormaliseNameTest : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseNameTest, WithTitleCaseOff) {
    Text name = decodeUtf8(GetParam().entry);
    normaliseName(name, decodeUtf8(GetParam().ext), 0);
    EXPECT_EQ(encodeUtf8(name), GetParam().titleCaseOff);
}

TEST_P(NormaliseNameTest, WithTitleCaseOn) {
    Text name = decodeUtf8(GetParam().entry);
    normaliseName(name, decodeUtf8(GetParam().ext), option::kTitleCase);
    EXPECT_EQ(encodeUtf8(name), GetParam().titleCaseOn);
}

// The worked examples, with the expected extension mp3.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, NormaliseNameTest,
    ::testing::Values(NormaliseCase{"01-some_band--a_song.mp3", "01 - some band-a song.mp3",
                                    "01 - some Band-a Song.mp3"},
                      NormaliseCase{"03_Artist_-_Title.mp3", "03 - Artist - Title.mp3",
                                    "03 - Artist - Title.mp3"},
                      NormaliseCase{"01. intro.mp3", "01 - intro.mp3", "01 - Intro.mp3"},
                      NormaliseCase{"01- song.mp3", "01 - song.mp3", "01 - Song.mp3"},
                      NormaliseCase{"2 many.mp3", "2 - many.mp3", "2 - Many.mp3"},
                      NormaliseCase{"Vol.1 song.mp3", "Vol.1 - song.mp3", "Vol.1 - Song.mp3"},
                      NormaliseCase{"track_mp3.mp3", "track.mp3", "Track.mp3"},
                      NormaliseCase{"x_mp3_remix.mp3", "x.mp3", "X.mp3"},
                      NormaliseCase{"best_of__the__band!!_~~live~~.mp3",
                                    "best of the band! ~live~.mp3", "Best Of The Band! ~live~.mp3"},
                      NormaliseCase{"MY_SONG.MP3", "MY SONG.MP3", "My Song.mp3"}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, NormaliseNameTest,
    ::testing::Values(
        // Without a blank, dashes and dots stay and no second word starts.
        NormaliseCase{"01-song.mp3", "01-song.mp3", "01-song.mp3"},
        // A name that begins with a blank skips the dot and dash steps.
        NormaliseCase{" 01 song.mp3", " 01 song.mp3", " 01 Song.mp3"},
        NormaliseCase{" 01-song x.mp3", " 01-song x.mp3", " 01-song X.mp3"},
        // A dash behind the first blank already: nothing to add.
        NormaliseCase{"01 -song.mp3", "01 -song.mp3", "01 -song.mp3"},
        NormaliseCase{"01 - song.mp3", "01 - song.mp3", "01 - Song.mp3"},
        // The first dot of the whole name goes, not the one in front of the blank.
        NormaliseCase{"A.B. song.mp3", "AB. song.mp3", "Ab. Song.mp3"},
        // The dot stays when fewer than four characters follow the blank ...
        NormaliseCase{"01. abc", "01. abc", "01. Abc", "abc"},
        // ... and goes when four follow.
        NormaliseCase{"01. abcd", "01 - abcd", "01 - Abcd", "abc"},
        // The dash behind the number keeps its shape when fewer than four characters follow.
        NormaliseCase{"1-a c", "1-a c", "1-a C"}, NormaliseCase{"1-ab c", "1 - ab c", "1 - ab C"},
        // Title Case lower-cases the extension as well; only a blank starts a word.
        NormaliseCase{"Song.MP3", "Song.MP3", "Song.mp3"},
        NormaliseCase{"rock-n-roll (live).mp3", "rock-n-roll (live).mp3", "Rock-n-roll (live).mp3"},
        // An empty extension is found at the first position: nothing is cut.
        NormaliseCase{"a_mp3.mp3", "a mp3.mp3", "A Mp3.mp3", ""},
        // No dot followed by the extension behind the glued word: nothing is cut.
        NormaliseCase{"song_mp3 x", "song mp3 x", "Song Mp3 X"},
        // A leading dot and blank: the dot goes and the blank stands first; nothing more.
        NormaliseCase{". 1 song.mp3", " 1 song.mp3", " 1 Song.mp3"},
        // The blank at the first position follows the dash that grew in front of it, so the
        // number behind the dash gains one of its own.
        NormaliseCase{"1-2 3abcd.mp3", "1 - 2 - 3abcd.mp3", "1 - 2 - 3abcd.mp3"},
        NormaliseCase{"7-11 x.mp3", "7 - 11 - x.mp3", "7 - 11 - X.mp3"},
        // Letters outside ASCII change case; bytes that are not UTF-8 pass through.
        NormaliseCase{"\xc3\xa9t\xc3\xa9_\xc3\xa0_paris.mp3",
                      "\xc3\xa9t\xc3\xa9 \xc3\xa0 paris.mp3",
                      "\xc3\x89t\xc3\xa9 \xc3\x80 Paris.mp3"},
        NormaliseCase{"a_\xff_b.mp3", "a \xff b.mp3", "A \xff B.mp3"}, NormaliseCase{"", "", ""}));

TEST(NormaliseLongNames, HaveNoLengthLimit) {
    const Text words(40000, U'a');
    Text name = U"01-" + words + U"_x.mp3";
    normaliseName(name, U"mp3", 0);
    EXPECT_EQ(name, U"01 - " + words + U" x.mp3");
}

// Reduces the runs of one separator at a time, for each separator in turn.
Text collapsePassByPass(TextView input) {
    Text text(input);
    for (const char32_t x : TextView(U" _-.!~")) {
        Text result;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i] == x && text[i - 1] == x)
                continue;
            result.push_back(text[i]);
        }
        text = result;
    }
    return text;
}

TEST(CollapseRepeatsTest, ReducesRunsOfEqualSeparators) {
    struct Case {
        const char32_t* input;
        const char32_t* output;
    };
    const Case cases[] = {
        {U"", U""},
        {U"a", U"a"},
        {U"-", U"-"},
        {U"------", U"-"},
        {U"  ", U" "},
        {U"a  b__c--d..e!!f~~g", U"a b_c-d.e!f~g"},
        {U"- -", U"- -"},        // runs of different separators stay
        {U"-_-__--", U"-_-_-"},  // each run on its own
        {U"aa==bb", U"aa==bb"},  // other characters are never reduced
        {U"x...mp3", U"x.mp3"},
    };
    for (const Case& c : cases) {
        Text inPlace = c.input;
        collapseRepeats(inPlace);
        EXPECT_EQ(inPlace, c.output) << encodeUtf8(c.input);
    }
}

TEST(CollapseRepeatsTest, OnePassEqualsOnePassPerSeparator) {
    const TextView alphabet = U" _-.!~ab";
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 5000; ++round) {
        Text input;
        for (int i = length(random); i > 0; --i)
            input.push_back(alphabet[pick(random)]);
        Text collapsed = input;
        collapseRepeats(collapsed);
        EXPECT_EQ(collapsed, collapsePassByPass(input)) << encodeUtf8(input);
    }
}

}  // namespace
}  // namespace quorvel
