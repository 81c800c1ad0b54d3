#include "engine/part_counters.hpp"

#include <gtest/gtest.h>

#include "engine/text_ops.hpp"

namespace quorvel {
namespace {

struct CounterCase {
    const char* before;
    const char* after;
};

std::ostream& operator<<(std::ostream& os, const CounterCase& c) {
    return os << '"' << c.before << '"';
}

class RemovePartCountersTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(RemovePartCountersTest, GivesTheNameAfterTheThreePasses) {
    Text name = decodeUtf8(GetParam().before);
    removePartCounters(name);
    EXPECT_EQ(encodeUtf8(name), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    CounterTable, RemovePartCountersTest,
    ::testing::Values(
        CounterCase{"Song_Name_(1_of_3).mp3", "Song_Name.mp3"},
        CounterCase{"Song_Name_[1_of_3].mp3", "Song_Name .mp3"},
        CounterCase{"Artist - Title [01 of 12] - Live.mp3", "Artist - Title Live.mp3"},
        CounterCase{"Band_-_Track_[02_of_10]_-_Live.mp3", "Band_-_Track Live.mp3"},
        CounterCase{"Tom___Jerry.mp3", "Tom_&_Jerry.mp3"},
        CounterCase{"A___B___C.mp3", "A_&_B_&_C.mp3"}, CounterCase{"a____b.mp3", "a____b.mp3"},
        CounterCase{"a______b.mp3", "a____&_b.mp3"},
        CounterCase{"a___b____c.mp3", "a_&_b____c.mp3"},
        CounterCase{"Song (1 of 3).mp3", "Song (1 of 3).mp3"},
        CounterCase{"Pic_(2004)_01.jpg", "Pic_(2004)_01.jpg"},
        CounterCase{"Pic (12_3).jpg", "Pic.jpg"}, CounterCase{"Song (2_of_3)_.mp3", "Song.mp3"},
        CounterCase{"(1_of_3) Song.mp3", "Song.mp3"},
        CounterCase{"Song - (1_of_3).mp3", "Song -.mp3"},
        CounterCase{"Song_(Live)_(1_of_2).mp3", "Song_(Live).mp3"},
        CounterCase{"x_(1_of_2)(3_of_4).mp3", "x(3_of_4).mp3"},
        CounterCase{"a(1_2)_b(3_4)c.mp3", "abc.mp3"}, CounterCase{"(1)(2_3).mp3", "(1).mp3"},
        CounterCase{"Song [01/15].mp3", "Song [01/15].mp3"},
        CounterCase{"Song [1 OF 3].mp3", "Song .mp3"},
        CounterCase{"Mix [1-of-2] end.mp3", "Mix end.mp3"},
        CounterCase{"Disc [1 of 2] [2 of 2].mp3", "Disc .mp3"},
        CounterCase{"x_[1_of_2][3_of_4].mp3", "x .mp3"}, CounterCase{"[1_of_2]x.mp3", " x.mp3"},
        CounterCase{"Track_[3]_x.mp3", "Track_[3]_x.mp3"}, CounterCase{"file.mp3(", "file.mp3("},
        // Further edges: the bracket must be followed by a digit and the closing bracket
        // preceded by one.
        CounterCase{"Song ( 1_of_3).mp3", "Song ( 1_of_3).mp3"},
        CounterCase{"Song [ 1 of 3].mp3", "Song [ 1 of 3].mp3"},
        CounterCase{"Song (1_of_x).mp3", "Song (1_of_x).mp3"},
        CounterCase{"Song [1 of x].mp3", "Song [1 of x].mp3"},
        // An opening bracket with no closing one, and nothing at all.
        CounterCase{"Song (1_of_3.mp3", "Song (1_of_3.mp3"},
        CounterCase{"Song [1_of_3.mp3", "Song [1_of_3.mp3"}, CounterCase{"", ""},
        // "of" found in any letter case, also inside a word; the first "of" after "[" counts.
        CounterCase{"Mix [2Of3].mp3", "Mix .mp3"}, CounterCase{"Mix [2].mp3 of", "Mix [2].mp3 of"},
        // A run of separators at the very end goes with the counter.
        CounterCase{"Song [1_of_2]__", "Song "},
        // A run of three at the very end of the name qualifies.
        CounterCase{"End___", "End_&_"}, CounterCase{"_________", "_______&_"},
        // Characters outside ASCII and bytes that are not UTF-8 pass through.
        CounterCase{"Caf\xc3\xa9_(1_of_2)_\xff.mp3", "Caf\xc3\xa9\xff.mp3"}));

TEST(IsDigitTest, LooksAtTheFirstCharacterOnly) {
    EXPECT_TRUE(startsWithDigit(U"7abc"));
    EXPECT_TRUE(startsWithDigit(U"0"));
    EXPECT_TRUE(startsWithDigit(U"9"));
    EXPECT_FALSE(startsWithDigit(U"a7"));
    EXPECT_FALSE(startsWithDigit(U""));
    EXPECT_FALSE(startsWithDigit(U"/"));       // just below "0"
    EXPECT_FALSE(startsWithDigit(U":"));       // just above "9"
    EXPECT_FALSE(startsWithDigit(U"\u0663"));  // a digit of another script is no digit here
}

TEST(PartCounterPasses, RunEachOnItsOwn) {
    Text name = U"A___B_(1_2)_[3_of_4]";
    replaceTripleUnderscores(name);
    EXPECT_EQ(name, U"A_&_B_(1_2)_[3_of_4]");
    removeParenthesisCounters(name);
    EXPECT_EQ(name, U"A_&_B[3_of_4]");
    removeBracketCounters(name);
    EXPECT_EQ(name, U"A_&_B ");
}

}  // namespace
}  // namespace quorvel
