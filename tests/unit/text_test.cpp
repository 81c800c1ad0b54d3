#include "engine/text_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/path.hpp"
#include "platform/text.hpp"
#include "platform/user_services.hpp"

namespace quorvel {
namespace {

TEST(Utf8, InvalidBytesRoundTripThroughSurrogateEscapes) {
    // E9 is followed by a space, so it starts no sequence and becomes DC00 + E9 = DCE9 at index 3.
    // ED B0 80 has the form of an encoded surrogate, U+DC00, and has to come back as the same
    // three bytes.
    const std::string bytes = "caf\xe9 \xff\xfe ok \xed\xb0\x80 \xc3\xa9";
    const Text text = decodeUtf8(bytes);
    EXPECT_EQ(text[3], char32_t(0xDCE9));
    EXPECT_EQ(encodeUtf8(text), bytes);
}

TEST(Utf8, DecodesValidFormsAndEscapesEveryOtherByte) {
    struct Case {
        std::string bytes;
        Text text;
    };
    const Case cases[] = {
        {"", U""},
        {"abc", U"abc"},
        {"\xc3\xa9", U"\u00e9"},
        {"\xe2\x82\xac", U"\u20ac"},
        {"\xed\x9f\xbf", U"\ud7ff"},  // the last code point below the surrogates
        {"\xee\x80\x80", U"\ue000"},  // the first above them
        {"\xf0\x9f\x8e\xb5", U"\U0001f3b5"},
        {"\xf4\x8f\xbf\xbf", U"\U0010ffff"},
        {"\xf4\x90\x80\x80", Text{0xDCF4, 0xDC90, 0xDC80, 0xDC80}},  // beyond U+10FFFF
        {"\xf5\x80\x80\x80", Text{0xDCF5, 0xDC80, 0xDC80, 0xDC80}},
        {"\xc0\xaf", Text{0xDCC0, 0xDCAF}},  // overlong "/"
        {"\xc1\xbf", Text{0xDCC1, 0xDCBF}},
        {"\xe0\x80\xaf", Text{0xDCE0, 0xDC80, 0xDCAF}},
        {"\xf0\x80\x80\xaf", Text{0xDCF0, 0xDC80, 0xDC80, 0xDCAF}},
        {"\xed\xa0\x80", Text{0xDCED, 0xDCA0, 0xDC80}},  // an encoded surrogate
        {"\xed\xb2\x80", Text{0xDCED, 0xDCB2, 0xDC80}},
        {"\xc3", Text{0xDCC3}},  // sequences cut short, at the end and in the middle
        {"\xe2\x82", Text{0xDCE2, 0xDC82}},
        {"\xe2\x82x", Text{0xDCE2, 0xDC82, U'x'}},
        {"\xf0\x9f\x8e", Text{0xDCF0, 0xDC9F, 0xDC8E}},
        {"\xf0\x9f\x8e\xc3\xa9", Text{0xDCF0, 0xDC9F, 0xDC8E, 0xE9}},
        {"\x80", Text{0xDC80}},  // a lone continuation byte
        {"\xff\xfe", Text{0xDCFF, 0xDCFE}},
        {"a\xc3\xa9\xe9"
         "b",
         Text{U'a', 0xE9, 0xDCE9, U'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(decodeUtf8(c.bytes), c.text);
        EXPECT_EQ(encodeUtf8(c.text), c.bytes);
        // The appending forms keep what the buffer held before.
        Text decoded = U"x\u00e9";
        // The prefix ends in a complete character, so a continuation byte at the start of a case,
        // such as 80, must be escaped and not joined to it.
        appendDecodedUtf8(decoded, c.bytes);
        EXPECT_EQ(decoded, U"x\u00e9" + c.text);
        std::string encoded = "x\xc3\xa9";
        appendEncodedUtf8(encoded, c.text);
        EXPECT_EQ(encoded, "x\xc3\xa9" + c.bytes);
    }
}

TEST(Utf8, EveryByteStringSurvivesTheRoundTrip) {
    // Every two-byte string, and every lead byte before a few tails of other lengths.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The braces build a string of exactly two bytes, so zero bytes count as content.
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(encodeUtf8(decodeUtf8(bytes)), bytes) << a << " " << b;
        }
        // Some leads accept a tail and others do not: E0 A0 80 is U+0800, the lowest valid
        // three-byte form, while ED A0 80 would be a surrogate and F4 9F BF BF lies beyond
        // U+10FFFF.
        for (const char* tail : {"\x80\x80\x80", "\xbf\xbf", "\x9f\xbf\xbf", "\xa0\x80"}) {
            const std::string bytes = std::string(1, static_cast<char>(a)) + tail;
            ASSERT_EQ(encodeUtf8(decodeUtf8(bytes)), bytes) << a;
        }
    }
}

// The encoder copies whole blocks of plain ASCII at once: wherever a character of another kind
// falls, in a text of any length, the bytes are those of the code points one by one.
TEST(Utf8, EncodingAgreesCodePointByCodePointWhereverOtherCharactersFall) {
    const auto reference = [](const Text& text) {
        std::string out;
        for (const char32_t c : text) {
            // The escape range lies inside the surrogate range, so it is tested first; otherwise
            // DC80 would give the replacement character and not the byte 80.
            if (c >= 0xDC80 && c <= 0xDCFF)
                out.push_back(static_cast<char>(c - 0xDC00));
            else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                out += "\xef\xbf\xbd";
            else
                appendUtf8(out, c);
        }
        return out;
    };
    for (std::size_t length = 0; length <= 26; ++length) {
        // The last round, at == length, places no odd character and leaves plain ASCII.
        for (std::size_t at = 0; at <= length; ++at) {
            // These cover encoded lengths from one to four bytes, with 7F and 80 on either side of
            // the ASCII limit, then an escape and a surrogate that has no encoding.
            for (const char32_t odd : {U'\u007f', U'\u0080', U'\u00e9', U'\u20ac', U'\U0001f3b5',
                                       char32_t(0xDC80), char32_t(0xD800)}) {
                Text text;
                // Up to 26 letters do not repeat, so a block copied to the wrong place shows.
                for (std::size_t k = 0; k < length; ++k)
                    text.push_back(U'a' + static_cast<char32_t>(k % 26));
                if (at < length)
                    text[at] = odd;
                std::string out = "pre";
                appendEncodedUtf8(out, text);
                ASSERT_EQ(out, "pre" + reference(text)) << length << " " << at;
                ASSERT_EQ(encodeUtf8(text), reference(text));
            }
        }
    }
}

TEST(Utf8, SameTextComparesWholeCodePoints) {
    struct Case {
        Text a, b;
        bool same;
    };
    // 10041 and 41 agree in their low 16 bits, so a comparison that narrowed the code points would
    // call them equal.
    const Case cases[] = {
        {U"", U"", true},
        {U"/d/song.mp3", U"/d/song.mp3", true},
        {U"/d/song.mp3", U"/d/song.mp4", false},
        {U"/d/song.mp3", U"/d/song.mp", false},
        {U"", U"a", false},
        {Text{0x0141}, Text{0x4101}, false},  // the same bytes in another order
        {Text{0x10000 + 0x41}, Text{0x41}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameText(c.a, c.b), c.same) << encodeUtf8(c.a) << " | " << encodeUtf8(c.b);
        EXPECT_EQ(sameText(c.b, c.a), c.same);
        EXPECT_EQ(sameText(c.a, c.b), c.a == c.b);
    }
}

TEST(Utf8, CodePointsThatNoNameHoldsEncodeAsReplacement) {
    // EF BF BD is U+FFFD. This direction loses information: the three different inputs here give
    // the same bytes. DC7F sits just below the escapes, which begin at DC80 because smaller bytes
    // are ASCII and need none.
    EXPECT_EQ(encodeUtf8(Text{0xD800}), "\xef\xbf\xbd");  // a lone surrogate outside the escapes
    EXPECT_EQ(encodeUtf8(Text{0xDC7F}), "\xef\xbf\xbd");
    EXPECT_EQ(encodeUtf8(Text(1, char32_t(0x110000))), "\xef\xbf\xbd");
}

// The split steps over whole blocks from the end: wherever the last separator falls (or
// none, or several), the parts are those of a plain search from the end.
TEST(Paths, SplitPathCutsAtTheLastSeparatorWhereverItFalls) {
    int checked = 0;
    for (std::size_t length = 0; length <= 27; ++length) {
        for (std::size_t first = 0; first <= length; ++first) {
            // Gap 0 means no second separator, 1 puts two side by side, and 9 sets them well
            // apart. A second one that would fall past the end is left out.
            for (const std::size_t gap : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                Text path;
                for (std::size_t k = 0; k < length; ++k)
                    path.push_back(k % 5 == 4 ? U'\u00e9' : U'a' + static_cast<char32_t>(k % 26));
                if (first < length)
                    path[first] = kDirSeparator;
                if (gap > 0 && first + gap < length)
                    path[first + gap] = kDirSeparator;
                const std::size_t slash = path.rfind(kDirSeparator);
                const PathParts parts = splitPath(path);
                const TextView whole(path);
                if (slash == Text::npos) {
                    EXPECT_TRUE(parts.directory.empty()) << encodeUtf8(path);
                    EXPECT_EQ(parts.name, whole);
                } else {
                    // The directory keeps its separator, so directory and name joined give the
                    // path again.
                    EXPECT_EQ(parts.directory, whole.substr(0, slash + 1)) << encodeUtf8(path);
                    EXPECT_EQ(parts.name, whole.substr(slash + 1)) << encodeUtf8(path);
                }
                ++checked;
            }
        }
    }
    // Length n has n + 1 positions, so lengths 0 to 27 give 1 + 2 + ... + 28 = 406, times three
    // gaps = 1218.
    EXPECT_EQ(checked, 3 * (28 * 29 / 2));
}

// Messages show a file relative to the folder the user gave: by its name at the top, by its
// path below; anything else (a sibling that begins alike, the folder itself) whole, and without
// a folder given a file is named as its caller names it.
TEST(Paths, MessagesShowPathsBelowTheFolderGiven) {
    struct Case {
        const char* top;
        const char* dir;   // the file's folder
        const char* name;  // the file's name in it
        const char* path;  // shownPath of dir + name
        const char* file;  // shownName(dir, name)
        const char* folder;
    };
    const std::vector<Case> cases = {
        {"/m", "/m/", "a.mp3", "a.mp3", "a.mp3", "/m/"},
        {"/m/", "/m/sub/", "a.mp3", "sub/a.mp3", "sub/a.mp3", "sub/"},
        {"/m/", "/m/sub/deeper", "a.mp3", "sub/deepera.mp3", "sub/deeper/a.mp3", "sub/deeper/"},
        {"/m/", "/mx/", "a.mp3", "/mx/a.mp3", "/mx/a.mp3", "/mx/"},
        {"/m/", "/m/", "", "/m/", "/m/", "/m/"},
        {"", "/m/sub/", "a.mp3", "/m/sub/a.mp3", "a.mp3", "/m/sub/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top) + " | " + c.dir + " | " + c.name);
        SilentUserServices ui;
        ui.showPathsBelow(decodeUtf8(c.top));
        const Text dir = decodeUtf8(c.dir);
        const Text name = decodeUtf8(c.name);
        EXPECT_EQ(encodeUtf8(ui.shownPath(dir + name)), c.path);
        EXPECT_EQ(encodeUtf8(ui.shownName(dir, name)), c.file);
        EXPECT_EQ(encodeUtf8(ui.shownFolder(dir)), c.folder);
    }
}

TEST(CaseMapping, MapsOneCodePointToOne) {
    struct Case {
        Text text;
        Text lower;
        Text upper;
    };
    // Where full Unicode mapping would lengthen the text, as sharp s to SS, the letter stays or
    // maps to a single one. Escapes such as DCE9 have no case and pass through.
    const Case cases[] = {
        {U"Band - Song.MP3", U"band - song.mp3", U"BAND - SONG.MP3"},
        {U"stra\u00dfe", U"stra\u00dfe", U"STRA\u00dfE"},     // sharp s stays one letter
        {U"\ufb01le", U"\ufb01le", U"\ufb01LE"},              // so does a ligature
        {U"\u0130", U"i", U"\u0130"},                         // dotted capital I
        {U"\u03a3\u03a3", U"\u03c3\u03c3", U"\u03a3\u03a3"},  // no final-sigma rule
        {U"\u01c6", U"\u01c6", U"\u01c4"},
        {U"\u00e9\u00c9", U"\u00e9\u00e9", U"\u00c9\u00c9"},
        {Text{0xDCE9, U'x', 0x1F3B5}, Text{0xDCE9, U'x', 0x1F3B5}, Text{0xDCE9, U'X', 0x1F3B5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(encodeUtf8(c.text));
        EXPECT_EQ(toLower(c.text), c.lower);
        EXPECT_EQ(toUpper(c.text), c.upper);
        // With equal lengths, an index found in the mapped text also holds in the original.
        EXPECT_EQ(toLower(c.text).size(), c.text.size());
        EXPECT_EQ(toUpper(c.text).size(), c.text.size());
    }
}

TEST(CaseMapping, LessIgnoringCaseOrdersByUpperCaseThenAsTheNamesStand) {
    struct Case {
        Text a;
        Text b;
        bool less;
    };
    // Comparing in upper case puts "a" (41) before "_" (5F); in lower case, 61 would come after
    // it. Equal names must give false both ways, as std::sort requires.
    const Case cases[] = {
        {U"a", U"B", true},           {U"B", U"a", false},
        {U"A", U"a", true},           {U"a", U"A", false},
        {U"a", U"a", false},          {U"AB", U"ab", true},
        {U"a", U"ab", true},          {U"ab", U"a", false},
        {U"a", U"_", true},           {U"_", U"a", false},
        {U"Z", U"_", true},           {U"", U"a", true},
        {U"F", U"\u00e9", true},      {U"\u00e9", Text{0xDCE9}, true},
        {U"\u00c9", U"\u00e9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(encodeUtf8(c.a) + " < " + encodeUtf8(c.b));
        EXPECT_EQ(lessIgnoringCase(c.a, c.b), c.less);
    }
    std::vector<Text> names = {U"b.mp3", U"_x.mp3", U"a.mp3", U"Z.mp3", U"A.mp3", U"a.MP3"};
    std::sort(names.begin(), names.end(),
              [](const Text& a, const Text& b) { return lessIgnoringCase(a, b); });
    // The first three names are equal in upper case, so their own code points decide: A before a,
    // then M before m. Without that tie-break std::sort, which is not stable, could leave them in
    // any order.
    EXPECT_EQ(names,
              (std::vector<Text>{U"A.mp3", U"a.MP3", U"a.mp3", U"b.mp3", U"Z.mp3", U"_x.mp3"}));
}

TEST(TextOps, PositionsOutsideTheTextHoldNothing) {
    const Text s = U"abc";
    // Positions count from 1, so 0 and 4 both lie outside "abc" and read as 0.
    EXPECT_EQ(charAt(s, 0), 0u);
    EXPECT_EQ(charAt(s, 1), U'a');
    EXPECT_EQ(charAt(s, 4), 0u);
    EXPECT_EQ(findFrom(s, U"c", 1), 3);
    // The text has matches at 2 and 5; the limit of 4 rules out the second. A limit of 0 leaves
    // none, and 0 reports that.
    EXPECT_EQ(findLastWithin(U"a- b- c", U"- ", 4), 2);
    EXPECT_EQ(findLastWithin(U"a- b- c", U"- ", 0), 0);
    // Position 0 holds nothing but still uses up one of the two characters asked for, leaving only
    // "a".
    EXPECT_EQ(charsFrom(s, 0, 2), U"a");
    EXPECT_EQ(trimmed(U"  a b  "), U"a b");
}

TEST(TextOps, LeadingNumberAndRounding) {
    EXPECT_EQ(leadingNumber(U"2x"), 2.0);
    EXPECT_EQ(leadingNumber(U"1.5"), 1.5);
    EXPECT_EQ(leadingNumber(U"abc"), 0.0);
    // Ties go to the even neighbour, so 1.5 and 2.5 both give 2.
    EXPECT_EQ(roundHalfEven(1.5), 2);
    EXPECT_EQ(roundHalfEven(2.5), 2);
    // A number that is not negative gets a blank where the minus sign would stand.
    EXPECT_EQ(numberText(8), U" 8");
    EXPECT_EQ(numberText(-4), U"-4");
}

}  // namespace
}  // namespace quorvel
