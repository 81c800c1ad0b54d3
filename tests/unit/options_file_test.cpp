// The options file: rule rows to bytes and back, byte for byte, and damaged files.
#include "engine/options_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

const std::string kHeader = "#FALSE#,\"Version\",1,0\r\n";

// Action and number stay text here, so a case can hold input such as "2x" or an empty string and
// leave the conversion to the code under test.
RuleRow row(bool enabled, const char* words, const char* action, const char* number) {
    return RuleRow{enabled, decodeUtf8(words), decodeUtf8(action), decodeUtf8(number)};
}

// Returns an empty string when the file can't be opened, with no error of its own; callers notice
// it through their own expectations.
std::string readFixture(const std::string& name) {
    // Binary mode keeps CR LF as two bytes on Windows as well; with translation the byte-for-byte
    // comparison would fail there.
    std::ifstream in(std::string(QUORVEL_FIXTURES) + "/options/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Compares row by row in order. Texts are encoded back to bytes first, so a failure prints them
// readably.
void expectRows(const std::vector<RuleRow>& actual, const std::vector<RuleRow>& expected) {
    // The indexing below relies on equal sizes. ASSERT_EQ leaves only this helper, so the calling
    // test carries on with its remaining checks after a mismatch.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].enabled, expected[i].enabled);
        EXPECT_EQ(encodeUtf8(actual[i].words), encodeUtf8(expected[i].words));
        EXPECT_EQ(encodeUtf8(actual[i].action), encodeUtf8(expected[i].action));
        EXPECT_EQ(encodeUtf8(actual[i].number), encodeUtf8(expected[i].number));
    }
}

TEST(OptionsFile, ExampleFileReadsAndWritesBackByteForByte) {
    const std::string bytes = readFixture("example.ini");
    // Stops at once if the fixture was not found; an empty text would otherwise parse without
    // error and fail less clearly further down.
    ASSERT_FALSE(bytes.empty());
    const OptionsParseResult read = parseOptionsFile(bytes);
    EXPECT_TRUE(read.ok) << read.error;
    expectRows(read.rows, {row(true, "sample", "1", "2"), row(false, "demo words", "8", "1"),
                           row(true, "txt", "3", "1")});
    // The comparison of whole files also covers what the rows can't show: the header, the quoting
    // and the line ends.
    EXPECT_EQ(formatOptionsFile(read.rows), bytes);
}

// An empty list still produces a file, and reading it gives no rows because the header is not
// handed back as a rule.
TEST(OptionsFile, NoRulesGiveTheHeaderAlone) {
    EXPECT_EQ(formatOptionsFile({}), kHeader);
    const OptionsParseResult read = parseOptionsFile(kHeader);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.rows.empty());
}

// What a rule row is written as, and what comes back when the file is read again.
struct RoundTrip {
    RuleRow written;
    std::string line;  // the record in the file, without CR LF
    // Differs from the written row where the number is normalised: "1.5" goes into the file as 1.5
    // but comes back as "2".
    RuleRow readBack;
};

TEST(OptionsFile, RecordsRoundTrip) {
    // On writing, the leading number of the text counts and the rest is ignored: " 12.25 words"
    // gives 12.25, "abc" gives 0. Fractions are kept in the file, without a zero before the point,
    // and are rounded on reading with halves going to the even neighbour: 1.5 becomes 2, but 2.5
    // also becomes 2 and 0.5 becomes 0.
    const std::vector<RoundTrip> cases = {
        {row(true, "sample", "1", "2"), "#TRUE#,\"sample\",1,2", row(true, "sample", "1", "2")},
        {row(false, "a, b  c", "1", "3"), "#FALSE#,\"a, b  c\",1,3",
         row(false, "a, b  c", "1", "3")},
        {row(true, "x", "1", "2x"), "#TRUE#,\"x\",1,2", row(true, "x", "1", "2")},
        {row(true, "x", "1", ""), "#TRUE#,\"x\",1,0", row(true, "x", "1", "0")},
        {row(true, "x", "1", "1.5"), "#TRUE#,\"x\",1,1.5", row(true, "x", "1", "2")},
        {row(true, "x", "1", "2.5"), "#TRUE#,\"x\",1,2.5", row(true, "x", "1", "2")},
        {row(true, "x", "1", "0.5"), "#TRUE#,\"x\",1,.5", row(true, "x", "1", "0")},
        {row(true, "x", "1", "-0.5"), "#TRUE#,\"x\",1,-.5", row(true, "x", "1", "0")},
        {row(true, "x", "1", "-4"), "#TRUE#,\"x\",1,-4", row(true, "x", "1", "-4")},
        {row(true, "x", "1", "007"), "#TRUE#,\"x\",1,7", row(true, "x", "1", "7")},
        {row(true, "x", "1", "abc"), "#TRUE#,\"x\",1,0", row(true, "x", "1", "0")},
        {row(true, "x", "9", " 12.25 words"), "#TRUE#,\"x\",9,12.25", row(true, "x", "9", "12")},
        {row(true, "Upper Case", "7", "1"), "#TRUE#,\"Upper Case\",7,1",
         row(true, "Upper Case", "7", "1")},
        {row(true, "", "3", "1"), "#TRUE#,\"\",3,1", row(true, "", "3", "1")},
        {row(true, "caf\xC3\xA9 \xE2\x99\xAA", "1", "1"), "#TRUE#,\"caf\xC3\xA9 \xE2\x99\xAA\",1,1",
         row(true, "caf\xC3\xA9 \xE2\x99\xAA", "1", "1")},
        // Bytes that are not UTF-8 (a single-byte code page) survive as they are.
        {row(true, "\xE9t\xE9", "1", "1"), "#TRUE#,\"\xE9t\xE9\",1,1",
         row(true, "\xE9t\xE9", "1", "1")},
        // A double quote inside the words is kept as long as no comma follows it.
        {row(true, "12\" mix", "1", "1"), "#TRUE#,\"12\" mix\",1,1",
         row(true, "12\" mix", "1", "1")},
        // Beyond the 16-bit range the nearest end of it is written, so the file stays readable.
        {row(true, "x", "1", "99999"), "#TRUE#,\"x\",1,32767", row(true, "x", "1", "32767")},
        {row(true, "x", "1", "-40000"), "#TRUE#,\"x\",1,-32768", row(true, "x", "1", "-32768")},
        {row(true, "x", "1", "32767.5"), "#TRUE#,\"x\",1,32767", row(true, "x", "1", "32767")},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string bytes = formatOptionsFile({c.written});
        EXPECT_EQ(bytes, kHeader + c.line + "\r\n");
        const OptionsParseResult read = parseOptionsFile(bytes);
        EXPECT_TRUE(read.ok) << read.error;
        expectRows(read.rows, {c.readBack});
        // What was read back writes the very same record again.
        if (c.readBack.number == c.written.number) {
            // Holds only for numbers that reading left alone. A row written as 1.5 comes back as
            // "2" and would then be written as 2, a different record.
            EXPECT_EQ(formatOptionsFile(read.rows), bytes);
        }
    }
}

// Rows that are off stay in the file, and the order is neither alphabetical nor grouped by tick,
// so a sort or filter in either direction would show up here.
TEST(OptionsFile, OrderTicksAndCaseComeBack) {
    const std::vector<RuleRow> rows = {row(false, "Zeta", "2", "1"), row(true, "alpha", "5", "1"),
                                       row(true, "MIDDLE words", "1", "4"),
                                       row(false, "beta", "6", "1")};
    const std::string bytes = formatOptionsFile(rows);
    const OptionsParseResult read = parseOptionsFile(bytes);
    EXPECT_TRUE(read.ok) << read.error;
    expectRows(read.rows, rows);
    EXPECT_EQ(formatOptionsFile(read.rows), bytes);
}

// The name is matched without regard to letter case and even when the row is ticked. Dropping it
// is no failure: reading goes on and still delivers the row behind it.
TEST(OptionsFile, VersionRuleIsWrittenButDroppedOnReading) {
    const std::vector<RuleRow> rows = {row(true, "a", "1", "1"), row(true, "VerSion", "1", "1"),
                                       row(true, "b", "1", "1")};
    const std::string bytes = formatOptionsFile(rows);
    EXPECT_EQ(bytes,
              kHeader + "#TRUE#,\"a\",1,1\r\n#TRUE#,\"VerSion\",1,1\r\n#TRUE#,\"b\",1,1\r\n");
    const OptionsParseResult read = parseOptionsFile(bytes);
    EXPECT_TRUE(read.ok);
    expectRows(read.rows, {row(true, "a", "1", "1"), row(true, "b", "1", "1")});
}

TEST(OptionsFile, ManyRulesHaveNoLimit) {
    std::vector<RuleRow> rows;
    // 40000 lies beyond the signed 16-bit range, so a counter of that size would fail. Each index
    // divisible by 3 is off, which makes 13334 of them.
    for (int i = 0; i < 40000; ++i)
        rows.push_back(row(i % 3 != 0, "w", "1", "1"));
    const OptionsParseResult read = parseOptionsFile(formatOptionsFile(rows));
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.rows.size(), rows.size());
    // The file keeps the rows that are off and only the rule set leaves them out: 40000 - 13334 =
    // 26666.
    EXPECT_EQ(ruleSetFrom(read.rows).size(), 26666u);
}

// Files written by other editors that still follow the format.
TEST(OptionsFile, AcceptsLooseButSoundFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<RuleRow> rows;
    };
    // Unquoted words lose the blank before their comma, while blanks between words stay. Numbers
    // are rounded as in the round trips: 2.5 gives 2, and 1e1 gives 10. The byte-order mark has to
    // be skipped before the first field, or the header's truth value would not be recognised.
    const std::vector<Case> cases = {
        {"no header", "#TRUE#,\"a\",1,2\r\n", {row(true, "a", "1", "2")}},
        {"LF line ends",
         kHeader + "#TRUE#,\"a\",1,2\n#FALSE#,\"b\",3,1\n",
         {row(true, "a", "1", "2"), row(false, "b", "3", "1")}},
        {"last line without CR LF", kHeader + "#TRUE#,\"a\",1,2", {row(true, "a", "1", "2")}},
        {"blanks before fields",
         kHeader + "  #TRUE#, \"a b\",  1,\t2\r\n",
         {row(true, "a b", "1", "2")}},
        {"blank lines at the end",
         kHeader + "#TRUE#,\"a\",1,2\r\n\r\n  \r\n",
         {row(true, "a", "1", "2")}},
        {"blank line between records",
         kHeader + "#TRUE#,\"a\",1,2\r\n\r\n#TRUE#,\"b\",1,2\r\n",
         {row(true, "a", "1", "2"), row(true, "b", "1", "2")}},
        {"words without quotes",
         kHeader + "#TRUE#,plain words ,1,2\r\n",
         {row(true, "plain words", "1", "2")}},
        {"numbers with fraction and exponent",
         kHeader + "#TRUE#,\"a\",2.5,1e1\r\n",
         {row(true, "a", "2", "10")}},
        {"byte-order mark",
         "\xEF\xBB\xBF" + kHeader + "#TRUE#,\"a\",1,2\r\n",
         {row(true, "a", "1", "2")}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsParseResult read = parseOptionsFile(c.bytes);
        EXPECT_TRUE(read.ok) << read.error;
        expectRows(read.rows, c.rows);
    }
}

// Hand-broken files: the reading stops with a failure and keeps the rules read before.
TEST(OptionsFile, BrokenRecordStopsReadingAndKeepsEarlierRules) {
    const std::string good = kHeader + "#TRUE#,\"kept\",1,2\r\n";
    // A sound record behind the damage: if reading resumed after the error, its row would turn up
    // in the result.
    const std::string after = "#TRUE#,\"after\",1,1\r\n";
    struct Case {
        const char* name;
        std::string record;
        // A fragment of the message, enough to tell which check failed without fixing the full
        // wording.
        const char* errorPart;
    };
    // Reading is stricter than writing: 32768 or trailing text is an error here, where the writer
    // clamps or ignores it. Rounding comes before the range check, so 32767.5 becomes 32768 and
    // fails. A quoted field must close on its own line; otherwise the unterminated quote would run
    // on to the quote and comma after "after" and form a valid record. Strings with an explicit
    // length keep their NUL bytes, where a plain literal would be cut.
    const std::vector<Case> cases = {
        {"missing field", "#TRUE#,\"a\",1\r\n", "missing"},
        {"missing fields on the last line", "#TRUE#,\"a\"\r\n", "missing"},
        {"extra field", "#TRUE#,\"a\",1,2,3\r\n", "more than four"},
        {"number not a number", "#TRUE#,\"a\",x,2\r\n", "action type"},
        {"number with trailing text", "#TRUE#,\"a\",1,2x\r\n", "number of words"},
        {"empty number", "#TRUE#,\"a\",1,\r\n", "number of words"},
        {"quoted number", "#TRUE#,\"a\",\"1\",2\r\n", "action type"},
        {"number above 16 bits", "#TRUE#,\"a\",1,32768\r\n", "number of words"},
        {"number rounding above 16 bits", "#TRUE#,\"a\",32767.5,1\r\n", "action type"},
        {"number below 16 bits", "#TRUE#,\"a\",-32769,1\r\n", "action type"},
        {"huge number", "#TRUE#,\"a\",1,1e400\r\n", "number of words"},
        {"truth in lower case", "#true#,\"a\",1,2\r\n", "#TRUE#"},
        {"truth as a word", "yes,\"a\",1,2\r\n", "#TRUE#"},
        {"quoted truth", "\"#TRUE#\",\"a\",1,2\r\n", "#TRUE#"},
        {"unterminated quote", "#TRUE#,\"a,1,2\r\n", "not closed"},
        {"text after the closing quote", "#TRUE#,\"a\"b,1,2\r\n", "not closed"},
        {"garbage line", "garbage\r\n", "missing"},
        {"binary garbage", std::string("\x01\x02\xFF,,\0,", 7), "#TRUE#"},
        {"NUL in the words", std::string("#TRUE#,\"mp3\0x\",3,1\r\n", 21), "NUL"},
        {"NUL in a number", std::string("#TRUE#,\"a\",3\0,1\r\n", 18), "NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsParseResult read = parseOptionsFile(good + c.record + after);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.error.find(c.errorPart), std::string::npos) << read.error;
        EXPECT_NE(read.error.find("line 3"), std::string::npos) << read.error;
        // The result stays usable after a failure: callers get the rows read so far along with the
        // error.
        expectRows(read.rows, {row(true, "kept", "1", "2")});
    }
}

// The end of the text ends a record just as a line end does, so two fields there count as a record
// with missing fields and are not silently ignored.
TEST(OptionsFile, BrokenLastRecordWithoutLineEnd) {
    const OptionsParseResult read =
        parseOptionsFile(kHeader + "#TRUE#,\"kept\",1,2\r\n#TRUE#,\"a\"");
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.error.find("missing"), std::string::npos) << read.error;
    expectRows(read.rows, {row(true, "kept", "1", "2")});
}

TEST(OptionsFile, BrokenFixtureKeepsTheRulesBeforeTheDamage) {
    const OptionsParseResult read = parseOptionsFile(readFixture("broken_number.ini"));
    // This also catches a fixture that was not found, since an empty text parses without error.
    EXPECT_FALSE(read.ok);
    expectRows(read.rows, {row(true, "sample", "1", "2")});
}

TEST(OptionsFile, RuleSetHoldsTheTickedRowsInOrder) {
    // Conversion from rows never fails, unlike parsing: "2x" gives 2, an empty number gives 0, and
    // values out of range go to the nearest end, so 99999 becomes 32767 and -99999 becomes -32768.
    const std::vector<RuleRow> rows = {
        row(true, "first", "1", "2"),        row(false, "off", "5", "1"),
        row(true, "Second", "7", "1.5"),     row(true, "third", "2x", ""),
        row(true, "big", "99999", "-99999"), row(true, "half", "2.5", "0.5"),
    };
    const RuleSet rules = ruleSetFrom(rows);
    // Number of words comes before type here, the reverse of row(), which takes the action first:
    // row "first" with "1", "2" is expected as 2, 1.
    struct Expected {
        const char* words;
        long long numWords;
        long long type;
    };
    const std::vector<Expected> expected = {
        {"first", 2, 1}, {"Second", 2, 7}, {"third", 0, 2}, {"big", -32768, 32767}, {"half", 0, 2}};
    // Guards the indexing below, and fails if the row that is off slipped into the set.
    ASSERT_EQ(rules.size(), expected.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(i);
        // Letter case survives into the rule set: "Second" is not lower-cased on the way.
        EXPECT_EQ(encodeUtf8(rules[i].words), expected[i].words);
        EXPECT_EQ(rules[i].numWords, expected[i].numWords);
        // Compared as a plain number, since a type such as 32767 has to come through unchanged
        // too.
        EXPECT_EQ(static_cast<long long>(rules[i].type), expected[i].type);
    }
}

}  // namespace
}  // namespace quorvel
