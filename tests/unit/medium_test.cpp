// The names a medium refuses, how long it counts a name, and the transform that makes names
// Windows takes.
#include <gtest/gtest.h>

#include <string>

#include "engine/windows_safe.hpp"
#include "platform/medium.hpp"

namespace quorvel {
namespace {

// Checks the name rules as pure text work, with no file system behind them. A table of before and
// after strings in UTF-8 drives one parameterised test, which decodes a name, cleans it in place
// and compares it after encoding it back. The other tests start from posixMedium() and switch
// fields of the traits by hand, so a changed answer can be traced to the field that was switched.
struct SafeCase {
    std::string before;
    std::string after;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct as raw bytes.
std::ostream& operator<<(std::ostream& os, const SafeCase& c) {
    return os << '"' << c.before << '"';
}

class WindowsSafeTest : public ::testing::TestWithParam<SafeCase> {};

TEST_P(WindowsSafeTest, MakesNamesWindowsTakes) {
    Text name = decodeUtf8(GetParam().before);
    makeWindowsSafe(name);
    EXPECT_EQ(encodeUtf8(name), GetParam().after);
    // Once safe, a name stays as it is.
    Text again = name;
    makeWindowsSafe(again);
    EXPECT_EQ(again, name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsSafeTest,
    ::testing::Values(
        SafeCase{"Band - Song.mp3", "Band - Song.mp3"},
        SafeCase{"Band: Song.mp3", "Band - Song.mp3"}, SafeCase{"Band:Song.mp3", "Band - Song.mp3"},
        SafeCase{"Band - : Song.mp3", "Band - - Song.mp3"}, SafeCase{"a::b.mp3", "a - - b.mp3"},
        SafeCase{"Why?.mp3", "Why.mp3"}, SafeCase{"Who * What.mp3", "Who What.mp3"},
        SafeCase{"<Intro>.mp3", "Intro.mp3"}, SafeCase{"A|B.mp3", "AB.mp3"},
        SafeCase{"Say \"Hi\".mp3", "Say 'Hi'.mp3"},
        SafeCase{"AC\\DC - Song.mp3", "AC-DC - Song.mp3"}, SafeCase{"Tab\there.mp3", "Tabhere.mp3"},
        SafeCase{"Bell\x07.mp3", "Bell.mp3"}, SafeCase{"Song.mp3.", "Song.mp3"},
        SafeCase{"Song.mp3 . .", "Song.mp3"}, SafeCase{"Song ?", "Song"},
        SafeCase{"CON.mp3", "CON_.mp3"}, SafeCase{"con.tar.gz", "con_.tar.gz"},
        SafeCase{"Nul", "Nul_"}, SafeCase{"aux.txt", "aux_.txt"}, SafeCase{"PRN .txt", "PRN_ .txt"},
        SafeCase{"COM1.mp3", "COM1_.mp3"}, SafeCase{"lpt9.mp3", "lpt9_.mp3"},
        SafeCase{"COM0.mp3", "COM0.mp3"}, SafeCase{"COM10.mp3", "COM10.mp3"},
        SafeCase{"CONSOLE.mp3", "CONSOLE.mp3"}, SafeCase{"Song CON.mp3", "Song CON.mp3"},
        SafeCase{"?CON.mp3", "CON_.mp3"}, SafeCase{"Café: Été.mp3", "Café - Été.mp3"},
        SafeCase{"bad\xff:name.mp3", "bad\xff - name.mp3"}, SafeCase{"???", ""}));

TEST(MediumTest, RefusesByKindOfCharacter) {
    MediumTraits fat = posixMedium();
    fat.refusesWindowsSet = true;
    fat.refusesNonAscii = true;
    fat.refusesNonUtf8 = true;
    EXPECT_EQ(refusalOf(fat, U"Song.mp3"), NameRefusal::kNone);
    EXPECT_EQ(refusalOf(fat, U"A: B.mp3"), NameRefusal::kWindowsCharacter);
    EXPECT_EQ(refusalOf(fat, U"A\x01.mp3"), NameRefusal::kWindowsCharacter);
    EXPECT_EQ(refusalOf(fat, U"Café.mp3"), NameRefusal::kNonAscii);
    // The same byte breaks two rules here, and the non-ASCII one is told; it takes the exfat
    // traits below, with that rule off, to get kNonUtf8.
    EXPECT_EQ(refusalOf(fat, decodeUtf8("x\xff.mp3")), NameRefusal::kNonAscii);

    MediumTraits exfat = fat;
    exfat.refusesNonAscii = false;
    EXPECT_EQ(refusalOf(exfat, U"Café.mp3"), NameRefusal::kNone);
    EXPECT_EQ(refusalOf(exfat, decodeUtf8("x\xff.mp3")), NameRefusal::kNonUtf8);

    const MediumTraits ext4 = posixMedium();
    EXPECT_EQ(refusalOf(ext4, decodeUtf8("a:b?\x01\xff.mp3")), NameRefusal::kNone);
}

TEST(MediumTest, CountsLengthInItsUnit) {
    // 200 times "é": 400 bytes, 200 UTF-16 units; a character beyond the BMP is two units.
    Text accented(200, U'é');
    MediumTraits bytes = posixMedium();
    MediumTraits units = posixMedium();
    units.lengthUnit = LengthUnit::kUtf16Units;
    EXPECT_EQ(nameLength(bytes, accented), 400U);
    EXPECT_EQ(nameLength(units, accented), 200U);
    EXPECT_TRUE(nameTooLong(bytes, accented));
    EXPECT_FALSE(nameTooLong(units, accented));
    EXPECT_EQ(nameLength(units, U"\U0001F600"), 2U);
    EXPECT_FALSE(nameTooLong(units, Text(255, U'a')));
    EXPECT_TRUE(nameTooLong(units, Text(256, U'a')));
    // 128 characters of two units each make 256, one over the limit of 255.
    EXPECT_TRUE(nameTooLong(units, Text(128, U'\U0001F600')));
    EXPECT_FALSE(nameTooLong(bytes, Text(255, U'a')));
    // 255 characters, but "é" takes two bytes: 254 + 2 = 256.
    EXPECT_TRUE(nameTooLong(bytes, Text(254, U'a') + U"é"));
}

}  // namespace
}  // namespace quorvel
