#include "engine/matchers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.hpp"

namespace quorvel {
namespace {

enum class Op { kAndWords, kBeforeNumber };

struct DeleterCase {
    Op op;
    std::string words;
    long long numWords;
    std::string text;
    std::string expected;  // "=" for the text unchanged
};

std::string run(const DeleterCase& c) {
    Text result = decodeUtf8(c.text);
    const Text lower = toLower(result);
    const Text words = decodeUtf8(c.words);
    if (c.op == Op::kAndWords)
        deleteStringAndWords(result, lower, words, c.numWords);
    else
        deleteStringBeforeNumber(result, lower, words, c.numWords);
    return encodeUtf8(result);
}

// The worked examples of the two deleters, one row each.
const std::vector<DeleterCase> kWorkedExamples = {
    {Op::kAndWords, "remix", 1, "Rain Song (Remix).mp3", "Rain Song .mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song {Remix}.mp3", "Rain Song .mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song - Remix.mp3", "Rain Song.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song.Remix.mp3", "Rain Song.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song_Remix.mp3", "Rain Song.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song,Remix.mp3", "Rain Song.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song -- .Remix.mp3", "Rain Song.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song [Remix] Extra.mp3", "Rain Song  Extra.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song - Remix(edit).mp3", "Rain Song(edit).mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song;Remix;Live.mp3", "Rain SongLive.mp3"},
    {Op::kAndWords, "remix", 1, "Rain Song Remixed.mp3", "="},
    {Op::kAndWords, "live", 1, "Deliverance.mp3", "="},
    {Op::kAndWords, "remix", 1, "Remix - Rain Song.mp3", "- Rain Song.mp3"},
    {Op::kAndWords, "remix", 2, "Remix - Rain Song.mp3", "Rain Song.mp3"},
    {Op::kAndWords, "live", 4, "Rain Song Live At The Dome Tour.mp3", "Rain Song Tour.mp3"},
    {Op::kAndWords, "live", 2, "Rain Song (Live) First Tour.mp3", "Rain Song First Tour.mp3"},
    {Op::kBeforeNumber, "cd", 1, "Rain Song (CD 2) Extra.mp3", "Rain Song 2) Extra.mp3"},
    {Op::kBeforeNumber, "cd", 2, "Rain Song (CD 2) Extra.mp3", "Rain Song Extra.mp3"},
    {Op::kBeforeNumber, "disc", 2, "Rain Song Disc 1 - Part Disc 2.mp3", "Rain Song - Part 2.mp3"},
    {Op::kBeforeNumber, "cd", 2, "CD 1 Rain Song.mp3", "="},
    {Op::kBeforeNumber, "cd", 1, "Rain Song CD1.mp3", "="},
    {Op::kBeforeNumber, "cd", 1, "Rain Song xCD 1 - CD 2.mp3", "="},
    {Op::kBeforeNumber, "cd", 1, "Rain Song CD Two.mp3", "="},
    {Op::kBeforeNumber, "part", 1, "Rain Song Part  2.mp3", "="},
};

// Boundaries, counts and the other corners of the two deleters.
const std::vector<DeleterCase> kEdgeCases = {
    // A character in front that is not a boundary: the found text sits inside a word.
    {Op::kAndWords, "remix", 1, "Rain Song'Remix.mp3", "="},
    {Op::kAndWords, "remix", 1, "Rain Song2Remix.mp3", "="},
    // Behind the text a letter, a digit, or the end of the text.
    {Op::kAndWords, "remix", 1, "Rain Song Remix2.mp3", "="},
    {Op::kAndWords, "remix", 1, "Rain Song Remix", "="},
    // Only the first occurrence counts, even when it sits inside a word.
    {Op::kAndWords, "remix", 1, "Rain Song xremix - Remix.mp3", "="},
    // Words in capitals never match the lower-cased text; letter case of the text is ignored.
    {Op::kAndWords, "Remix", 1, "Rain Song (Remix).mp3", "="},
    {Op::kAndWords, "rémix", 1, "Café (RÉMIX).mp3", "Café .mp3"},
    // A number of words of 0 or less behaves as 1.
    {Op::kAndWords, "remix", 0, "Remix - Rain Song.mp3", "- Rain Song.mp3"},
    {Op::kAndWords, "remix", -3, "Remix - Rain Song.mp3", "- Rain Song.mp3"},
    // A deletion that would leave nothing keeps the text; the number deleter returns nothing.
    {Op::kAndWords, "remix", 1, "(Remix)", "="},
    {Op::kBeforeNumber, "cd", 2, "(CD 2)", ""},
    // The last word before the extension has no blank behind it: it goes up to the dot.
    {Op::kAndWords, "part", 2, "Rain Song (Part 2).mp3", "Rain Song .mp3"},
    // More words asked for than there are: the extension stays; a huge count ends early.
    {Op::kAndWords, "remix", 1000000000, "Remix - Rain Song.mp3", ".mp3"},
    // Every occurrence from the second character on; the first character never goes.
    {Op::kBeforeNumber, "cd", 1, "CD 1 Rain CD 2.mp3", "CD 1 Rain 2.mp3"},
    {Op::kBeforeNumber, "cd", 1, "Rain CD 1 CD 2.mp3", "Rain 1 2.mp3"},
    // A number after a blank counts; one after a letter does not and the search goes on.
    {Op::kBeforeNumber, "cd", 1, "Rain Song CD x CD 2.mp3", "Rain Song CD x 2.mp3"},
    // Nothing found, and empty words.
    {Op::kBeforeNumber, "disc", 1, "Rain Song.mp3", "="},
    {Op::kAndWords, "", 1, "Rain Song (Remix).mp3", "="},
    {Op::kBeforeNumber, "", 1, "Rain Song 2.mp3", "="},
};

void expectRows(const std::vector<DeleterCase>& rows) {
    for (const DeleterCase& c : rows) {
        const std::string expected = c.expected == "=" ? c.text : c.expected;
        EXPECT_EQ(run(c), expected)
            << (c.op == Op::kAndWords ? "DeleteStringAndWords" : "DeleteStringBeforeNumber") << " '"
            << c.words << "' " << c.numWords << " on '" << c.text << "'";
    }
}

TEST(Matchers, WorkedExamples) {
    expectRows(kWorkedExamples);
}

TEST(Matchers, EdgeCases) {
    expectRows(kEdgeCases);
}

TEST(Matchers, InPlaceVariantsReportWhetherTheTextChanged) {
    Text text = U"Rain Song (Remix).mp3";
    EXPECT_TRUE(deleteStringAndWords(text, toLower(text), U"remix", 1));
    EXPECT_EQ(text, U"Rain Song .mp3");
    EXPECT_FALSE(deleteStringAndWords(text, toLower(text), U"remix", 1));
    EXPECT_EQ(text, U"Rain Song .mp3");

    text = U"Rain Song CD 2.mp3";
    EXPECT_TRUE(deleteStringBeforeNumber(text, toLower(text), U"cd", 1));
    EXPECT_EQ(text, U"Rain Song 2.mp3");
    EXPECT_FALSE(deleteStringBeforeNumber(text, toLower(text), U"cd", 1));

    text = U"Photo.jpeg";
    EXPECT_FALSE(changeExtension(text, U"jpeg", U"jpeg"));
    EXPECT_TRUE(changeExtension(text, U"jpeg", U"jpg"));
    EXPECT_EQ(text, U"Photo.jpg");
    EXPECT_FALSE(changeExtension(text, U"png", U"gif"));
}

TEST(Matchers, DeleteSpanAndDeleteNextWord) {
    struct SpanCase {
        std::string text;
        Pos start, length;
        std::string expected;
    };
    for (const SpanCase& c : std::vector<SpanCase>{
             {"abcdef", 2, 3, "aef"},
             {"abcdef", 1, 1, "bcdef"},
             {"abcdef", 5, 10, "abcd"},
             {"abcdef", 3, 0, "abcdef"},
             {"abcdef", 7, 1, "abcdef"},
         }) {
        Text text = decodeUtf8(c.text);
        deleteSpan(text, c.start, c.length);
        EXPECT_EQ(encodeUtf8(text), c.expected) << c.text << " " << c.start << " " << c.length;
    }

    struct WordCase {
        std::string text;
        Pos start;
        std::string expected;
    };
    for (const WordCase& c : std::vector<WordCase>{
             {"a b c", 3, "a c"},
             {"Rain Song Tour.mp3", 1, "Song Tour.mp3"},
             {"a  b", 2, "a b"},                          // a blank at S: only it goes
             {"Rain Song 2).mp3", 11, "Rain Song .mp3"},  // no blank behind: up to the dot
             {"Song.mp3", 1, ".mp3"},                     // the extension survives
             {"Rain Song", 6, "Rain"},                    // no blank, no dot: to the end
             {"Rain Song .mp3", 11, "Rain Song .mp3"},    // the dot itself stays
             {"Rain", 9, "Rain"},                         // behind the end: nothing
         }) {
        Text text = decodeUtf8(c.text);
        deleteNextWord(text, c.start);
        EXPECT_EQ(encodeUtf8(text), c.expected) << c.text << " " << c.start;
    }
}

TEST(Matchers, ChangeExtension) {
    struct Case {
        std::string text, extension, newExtension, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"Photo.jpeg", "jpeg", "jpg", "Photo.jpg"},
             {"a.jpeg.jpeg", "jpeg", "jpg", "a.jpeg.jpg"},
             {"PHOTO.JPEG", "jpeg", "jpg", "PHOTO.JPEG"},  // letter case compared exactly
             {"Photo.jpeg", "", "jpg", "Photo.jpg"},       // empty extension: the last dot
             {"a.b.c", "", "", "a.b."},
             {"Photo.jpeg", "jpeg", "", "Photo."},
             {"README", "", "txt", "README"},              // no dot at all
             {"Song.mp3.part", "mp3", "ogg", "Song.ogg"},  // whatever follows goes too
             {"jpeg", "jpeg", "jpg", "jpeg"},              // no dot in front
             {"", "", "jpg", ""},
         }) {
        Text text = decodeUtf8(c.text);
        changeExtension(text, decodeUtf8(c.extension), decodeUtf8(c.newExtension));
        EXPECT_EQ(encodeUtf8(text), c.expected)
            << c.text << " ." << c.extension << " -> " << c.newExtension;
    }
}

}  // namespace
}  // namespace quorvel
