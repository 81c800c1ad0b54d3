#include "engine/clean_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/batch.hpp"
#include "engine/clean_name.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "platform/parallel.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

constexpr std::size_t kLargeTable = CleaningAhead::kRowsForThreads + 2500;

// Names of every kind the cleaning treats apart, numbered: some without the extension, some
// that the rules below change, and every 997th one whose cleaned name is too long to hold.
std::string nameOf(std::size_t k) {
    const std::string n = std::to_string(k);
    switch (k % 6) {
        case 0:
            return "01 - artist_" + n + " - song (live).mp3";
        case 1:
            return "notes " + n + ".txt";
        case 2:
            return "The_Band " + n + " - SONG-title.MP3";
        case 3:
            return "caf\xc3\xa9__" + n + "  --  r\xc3\xa9mix.mp3";
        case 4:
            return "[02]  name " + n + " bootleg.mp3";
        default:
            return k % 997 == 5 ? std::string(300, 'x') + "_" + n + ".mp3" : "plain " + n + ".mp3";
    }
}

struct Directory {
    MemoryFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    Text dir = U"/music/";
    NameTable table;

    explicit Directory(std::size_t rows) {
        fs.addDirectory("/music");
        for (std::size_t k = 0; k < rows; ++k) {
            fs.addFile("/music/" + nameOf(k));
            table.push_back({decodeUtf8(nameOf(k)), Text()});
        }
    }
};

// Rules of the kinds that change only the name, with Title Case: a large table's rows cleaned
// ahead propose what the cleaning of each row alone proposes, and the rows whose cleaning
// asks the disk (a target too long) are left to the row loop.
TEST(CleaningAhead, ProposesWhatEachRowsOwnCleaningProposes) {
    if (usableThreads(2) < 2)
        GTEST_SKIP() << "one processor: nothing is cleaned ahead";
    Directory d(kLargeTable);
    const RuleSet rules = {{U"bootleg", 1, RuleType::kDeleteStringAndWords},
                           {U"song", 1, RuleType::kMoveToFront},
                           {U"the", 1, RuleType::kTheNameToNameThe}};
    const OptionFlags flags = option::kTitleCase | option::kEnableActions789;
    CleaningAhead ahead(d.fs, d.table, d.dir, U"mp3", flags, rules);
    CleanScratch scratch;
    std::size_t left = 0;
    std::size_t tooLong = 0;
    for (std::size_t i = 0; i < d.table.size(); ++i) {
        const std::optional<Text> cleaned = ahead.take(i);
        const Text own =
            cleanName(d.platform, d.dir, d.table[i].original, U"mp3", flags, rules, scratch);
        const bool longName = d.table[i].original.size() > 255;
        tooLong += longName ? 1 : 0;
        if (!cleaned) {
            ++left;
            EXPECT_TRUE(longName) << i;
            continue;
        }
        ASSERT_EQ(*cleaned, own) << i << " " << encodeUtf8(d.table[i].original);
    }
    EXPECT_GT(tooLong, 0u);
    EXPECT_EQ(left, tooLong);
    EXPECT_EQ(d.fs.files().size(), kLargeTable);
}

// Where the cleaning may ask the disk or the user more (an archive test, a rule that moves,
// makes or deletes), and in a small table, every row is left to the row loop.
TEST(CleaningAhead, LeavesEveryRowToTheRowLoopWhereTheCleaningMayAskMore) {
    struct Case {
        const char* what;
        std::size_t rows;
        OptionFlags flags;
        RuleType rule;
    };
    const Case cases[] = {
        {"small table", CleaningAhead::kRowsForThreads - 1, 0, RuleType::kChangeExtension},
        {"Test Zips", kLargeTable, option::kTestZips, RuleType::kChangeExtension},
        {"Convert to Directory", kLargeTable, option::kAutoApply, RuleType::kConvertToDirectory},
        {"Delete File (confirm)", kLargeTable, 0, RuleType::kDeleteFileConfirm},
        {"Delete File", kLargeTable, 0, RuleType::kDeleteFileNoConfirm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Directory d(c.rows);
        const RuleSet rules = {{U"live", 1, c.rule}};
        CleaningAhead ahead(d.fs, d.table, d.dir, U"mp3", c.flags, rules);
        for (std::size_t i = 0; i < d.table.size(); ++i)
            ASSERT_FALSE(ahead.take(i)) << i;
    }
}

// The batch driver over a large table: every row gets the proposal of its own cleaning, and a
// row too long to hold is told of once, in its place among the rows, as when each is cleaned
// in turn.
TEST(CleaningAhead, TheBatchDriverGivesEveryRowItsOwnProposalAndMessage) {
    Directory d(kLargeTable);
    const RuleSet rules = {{U"bootleg", 1, RuleType::kDeleteStringAndWords}};
    NameTable table = d.table;
    Text dir = U"/music";
    processNames(d.platform, table, U"mp3", option::kTitleCase, dir, rules);

    Directory alone(kLargeTable);
    CleanScratch scratch;
    for (std::size_t i = 0; i < alone.table.size(); ++i) {
        const Text own = cleanName(alone.platform, alone.dir, alone.table[i].original, U"mp3",
                                   option::kTitleCase, rules, scratch);
        ASSERT_EQ(table[i].proposed, own) << i;
    }
    ASSERT_FALSE(alone.ui.prompts.empty());
    ASSERT_EQ(d.ui.prompts.size(), alone.ui.prompts.size());
    for (std::size_t k = 0; k < d.ui.prompts.size(); ++k)
        EXPECT_EQ(d.ui.prompts[k].prompt, alone.ui.prompts[k].prompt);
}

}  // namespace
}  // namespace quorvel
