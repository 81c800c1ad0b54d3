// Final names: the prediction of where every ticked row lands matches what applyRenames then
// does on a real folder, row for row; and repeated predictions follow the ticks.
#include "engine/final_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engine/apply_renames.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;

struct Row {
    std::string original;
    std::string proposed;
    bool ticked = true;
};

struct PredictionCase {
    std::string what;
    std::vector<std::string> others;  // files (and "dir/" directories) beside the rows
    std::vector<Row> rows;
    // The final name of every row, and its flag: x as proposed, n numbered, - not renamed.
    std::vector<std::string> finals;
    std::string flags;
};

const std::string kLong(300, 'a');

const std::vector<PredictionCase> kCases = {
    {"proposals colliding with each other",
     {},
     {{"a.mp3", "Song Name.mp3"}, {"b.mp3", "Song Name.mp3"}, {"c.mp3", "Song Name.mp3"}},
     {"Song Name 2.mp3", "Song Name 1.mp3", "Song Name.mp3"},
     "nnx"},
    {"a file already there, and a directory",
     {"Song.mp3", "Song 1.mp3", "Tune.mp3/"},
     {{"x.mp3", "Song.mp3"}, {"y.mp3", "Tune.mp3"}},
     {"Song 2.mp3", "Tune 1.mp3"},
     "nn"},
    {"a chain runs from the last row without numbers",
     {},
     {{"a.mp3", "b.mp3"}, {"b.mp3", "c.mp3"}},
     {"b.mp3", "c.mp3"},
     "xx"},
    {"a swap numbers the row handled first",
     {},
     {{"a.mp3", "b.mp3"}, {"b.mp3", "a.mp3"}},
     {"b.mp3", "a 1.mp3"},
     "xn"},
    {"a change of letter case alone is no collision",
     {},
     {{"other.mp3", "song.mp3"}, {"song.mp3", "Song.mp3"}},
     {"song.mp3", "Song.mp3"},
     "xx"},
    {"the name a case change leaves is taken while the row has not run",
     {},
     {{"song.mp3", "Song.mp3"}, {"other.mp3", "song.mp3"}},
     {"Song.mp3", "song 1.mp3"},
     "xn"},
    {"a case change onto another file is numbered",
     {"Song.mp3"},
     {{"song.mp3", "Song.mp3"}},
     {"Song 1.mp3"},
     "n"},
    {"an unticked row keeps its name, which stays taken",
     {},
     {{"Keep.mp3", "Other.mp3", false}, {"z.mp3", "Keep.mp3"}},
     {"Keep.mp3", "Keep 1.mp3"},
     "-n"},
    {"numbering counts on from a number the name ends in",
     {"Track 07.mp3", "Track-5.mp3", "Track 00.mp3"},
     {{"p.mp3", "Track 07.mp3"}, {"q.mp3", "Track-5.mp3"}, {"r.mp3", "Track 00.mp3"}},
     {"Track  8.mp3", "Track-4.mp3", "Track 00 1.mp3"},
     "nnn"},
    {"rows passed over",
     {},
     {{"same.mp3", "same.mp3"}, {"gone.mp3", ""}, {"up.mp3", "../up.mp3"}, {"dot.mp3", "."}},
     {"same.mp3", "gone.mp3", "up.mp3", "dot.mp3"},
     "----"},
    {"a target too long keeps its name, and the batch goes on",
     {},
     {{"first.mp3", "First.mp3"}, {"long.mp3", kLong + ".mp3"}, {"last.mp3", "Last.mp3"}},
     {"First.mp3", "long.mp3", "Last.mp3"},
     "xLx"},
    {"a numbered name too long keeps its name",
     {std::string(251, 'b') + ".mp3"},
     {{"n.mp3", std::string(251, 'b') + ".mp3"}, {"m.mp3", "M.mp3"}},
     {"n.mp3", "M.mp3"},
     "Lx"},
    {"names that are not UTF-8",
     {"caf\xE9.mp3"},
     {{"x\xFF.mp3", "caf\xE9.mp3"}, {"y.mp3", "caf\xE9 1.mp3"}},
     {"caf\xE9 2.mp3", "caf\xE9 1.mp3"},
     "nx"},
};

char flagOf(RenameOutcome outcome) {
    switch (outcome) {
        case RenameOutcome::kAsProposed:
            return 'x';
        case RenameOutcome::kNumbered:
            return 'n';
        case RenameOutcome::kRefused:
            return '!';
        case RenameOutcome::kTooLong:
            return 'L';
        case RenameOutcome::kNotRenamed:
            break;
    }
    return '-';
}

// Makes the rows' files (each holding its own original name) and the other entries.
void makeFolder(const TempDir& tmp, const std::vector<std::string>& others,
                const std::vector<Row>& rows) {
    for (const std::string& name : others) {
        if (!name.empty() && name.back() == '/') {
            tmp.mkdir(name.substr(0, name.size() - 1));
        } else {
            tmp.write(name, "other " + name);
        }
    }
    for (const Row& row : rows)
        tmp.write(row.original, row.original);
}

// Predicts the rows on the folder as it stands, then applies them as the window does (the
// ticked rows, full paths, in list order) and checks that each file landed where predicted.
// Returns the prediction's flags. With `askTheDisk`, the prediction is given no listing: the
// rows count as the folder's files and every other name is asked of the disk.
std::string predictThenApply(const TempDir& tmp, const std::vector<Row>& rows,
                             const std::vector<std::string>& finals = {}, bool askTheDisk = false) {
    PosixFileSystem disk;
    const Text dir = decodeUtf8(tmp.path() + "/");
    NameTable table;
    std::vector<bool> ticks;
    for (const Row& row : rows) {
        table.push_back({decodeUtf8(row.original), decodeUtf8(row.proposed)});
        ticks.push_back(row.ticked);
    }
    std::vector<Text> asked;
    NameRules rules{disk.caseSensitive(),
                    [&](const Text& name) { return disk.tooLong(dir + name); }};
    if (askTheDisk) {
        rules.present = [&](const Text& name) {
            asked.push_back(name);
            return disk.exists(dir + name);
        };
    }
    const FinalNames predicted = predictFinalNames(
        table, ticks,
        askTheDisk ? std::vector<Text>() : disk.list(dir, ListKind::kFilesAndDirectories), rules);
    // Each name is asked once at most.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());

    NameTable renames;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (ticks[i])
            renames.push_back({dir + table[i].original, dir + table[i].proposed});
    }
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{disk, ui, zip};
    applyRenames(platform, renames);

    std::string flags;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string final = encodeUtf8(predicted.finalName(table, i));
        flags += flagOf(predicted.outcomes[i]);
        EXPECT_EQ(tmp.read(final), rows[i].original) << "row " << i << " predicted at " << final;
        if (!finals.empty()) {
            EXPECT_EQ(final, finals[i]) << "row " << i;
        }
    }
    return flags;
}

class FinalNamesOnDisk : public ::testing::TestWithParam<PredictionCase> {};

TEST_P(FinalNamesOnDisk, PredictsWhatApplyDoesRowForRow) {
    const PredictionCase& c = GetParam();
    for (const bool askTheDisk : {false, true}) {
        SCOPED_TRACE(askTheDisk ? "the disk asked" : "the listing given");
        TempDir tmp;
        makeFolder(tmp, c.others, c.rows);
        EXPECT_EQ(predictThenApply(tmp, c.rows, c.finals, askTheDisk), c.flags);
        // Nothing beside the rows was touched.
        for (const std::string& name : c.others) {
            if (name.back() != '/') {
                EXPECT_EQ(tmp.read(name), "other " + name);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalNamesOnDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PredictionCase>& info) {
                             std::string name;
                             for (const char c : info.param.what)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Random folders whose names collide often: few distinct proposals, names that end in
// numbers, case changes, some rows unticked, others passed over.
TEST(FinalNamesOnDisk, RandomFoldersMatchApplyRowForRow) {
    const std::vector<std::string> pool = {
        "Song.mp3",     "song.mp3", "Song 1.mp3", "Song 2.mp3", "Track 09.mp3",
        "Track 10.mp3", "a.mp3",    "b.mp3",      "Tune",       "Tune 1"};
    std::mt19937 random(1313);
    for (int round = 0; round < 60; ++round) {
        TempDir tmp;
        std::vector<std::string> others;
        std::vector<Row> rows;
        std::vector<std::string> used;
        auto freshName = [&](const std::string& stem) {
            std::string name = stem;
            for (int k = 0; std::find(used.begin(), used.end(), name) != used.end(); ++k)
                name = stem + std::to_string(k);
            used.push_back(name);
            return name;
        };
        const int existing = static_cast<int>(random() % 4);
        for (int k = 0; k < existing; ++k) {
            const std::string& name = pool[random() % pool.size()];
            if (std::find(used.begin(), used.end(), name) == used.end()) {
                used.push_back(name);
                others.push_back(name);
            }
        }
        const int count = 2 + static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) {
            // Some rows start from a pool name, so that chains and swaps occur.
            const std::string original =
                random() % 3 == 0 ? freshName(pool[random() % pool.size()]) : freshName("f");
            std::string proposed = random() % 8 == 0 ? original : pool[random() % pool.size()];
            rows.push_back({original, proposed, random() % 5 != 0});
        }
        makeFolder(tmp, others, rows);
        predictThenApply(tmp, rows);
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

// One predictor follows the ticks as they change: untick the row that held the name and the
// next one takes it unnumbered.
TEST(FinalNamePredictor, FollowsTickChanges) {
    const NameTable rows = {{U"a.mp3", U"Song.mp3"}, {U"b.mp3", U"Song.mp3"}};
    FinalNamePredictor predictor(rows, {U"a.mp3", U"b.mp3"}, NameRules{});
    FinalNames out;
    predictor.predict({true, true}, out);
    EXPECT_EQ(out.outcomes[0], RenameOutcome::kNumbered);
    EXPECT_EQ(out.finalName(rows, 0), U"Song 1.mp3");
    EXPECT_EQ(out.numberedCount, 1u);
    EXPECT_EQ(out.asProposedCount, 1u);

    predictor.predict({true, false}, out);
    EXPECT_EQ(out.outcomes[0], RenameOutcome::kAsProposed);
    EXPECT_EQ(out.outcomes[1], RenameOutcome::kNotRenamed);
    EXPECT_EQ(out.finalName(rows, 1), U"b.mp3");
    EXPECT_EQ(out.numberedCount, 0u);

    predictor.predict({}, out);
    EXPECT_EQ(out.asProposedCount + out.numberedCount, 0u);
}

// Where letter case does not count, a name differing in case alone is taken.
TEST(FinalNamePredictor, IgnoresLetterCaseWhereTheFileSystemDoes) {
    const NameTable rows = {{U"x.mp3", U"SONG.mp3"}, {U"song.mp3", U"Song.mp3"}};
    const std::vector<Text> taken = {U"x.mp3", U"song.mp3"};
    const FinalNames insensitive =
        predictFinalNames(rows, {true, true}, taken, NameRules{false, {}});
    EXPECT_EQ(insensitive.outcomes[1], RenameOutcome::kAsProposed);
    EXPECT_EQ(insensitive.finalName(rows, 0), U"SONG 1.mp3");
    const FinalNames sensitive = predictFinalNames(rows, {true, true}, taken, NameRules{true, {}});
    EXPECT_EQ(sensitive.finalName(rows, 0), U"SONG.mp3");
}

// Building the predictor for a large directory lets the window's events through every 1,000
// names taken in (the directory's names, then the rows), through either way of giving the
// rows, and predicts the same with or without services to hand them to.
TEST(FinalNamePredictor, HandsEventsOnWhileBuilt) {
    struct Case {
        std::size_t files;  // in the directory, each a row too
        std::size_t extra;  // taken names that are no row (directories, unlisted files)
        std::size_t events;
    };
    const std::vector<Case> cases = {
        {0, 0, 0}, {0, 999, 0}, {0, 1000, 1}, {500, 0, 1}, {499, 0, 0}, {1250, 600, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, " + std::to_string(c.extra) + " more");
        NameTable table;
        std::vector<Text> originals, proposals, taken;
        for (std::size_t i = 0; i < c.files; ++i) {
            // Every tenth proposal is one name, so most of those rows get a number.
            const std::string proposed =
                i % 10 == 0 ? "Song.mp3" : "Song " + std::to_string(i) + ".mp3";
            table.push_back({decodeUtf8("f" + std::to_string(i) + ".mp3"), decodeUtf8(proposed)});
            originals.push_back(table.back().original);
            proposals.push_back(table.back().proposed);
            taken.push_back(table.back().original);
        }
        for (std::size_t i = 0; i < c.extra; ++i)
            taken.push_back(decodeUtf8("d" + std::to_string(i)));
        const std::vector<bool> ticks(c.files, true);

        FinalNames quiet;
        FinalNamePredictor(table, taken, NameRules{}).predict(ticks, quiet);
        ScriptedUserServices fromTable, fromLists;
        FinalNames withEvents, withEventsFromLists;
        FinalNamePredictor(table, taken, NameRules{}, &fromTable).predict(ticks, withEvents);
        FinalNamePredictor(originals, proposals, taken, NameRules{}, &fromLists)
            .predict(ticks, withEventsFromLists);

        const std::vector<std::string> expected(c.events, "events");
        EXPECT_EQ(fromTable.events, expected);
        EXPECT_EQ(fromLists.events, expected);
        for (const FinalNames* other : {&withEvents, &withEventsFromLists}) {
            EXPECT_EQ(other->outcomes, quiet.outcomes);
            EXPECT_EQ(other->numbered, quiet.numbered);
            EXPECT_EQ(other->numberedCount, quiet.numberedCount);
        }
        if (c.files >= 20) {
            EXPECT_GT(quiet.numberedCount, 0u);
        }
    }
}

// A prediction given services lets the window's events through every 1,000 rows it goes over,
// ticked or not, and predicts the same as without them.
TEST(FinalNamePredictor, HandsEventsOnWhilePredicting) {
    struct Case {
        std::size_t rows;
        std::size_t events;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {999, 0}, {1000, 1}, {2500, 2}, {3000, 3}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows");
        NameTable table;
        std::vector<Text> taken;
        std::vector<bool> ticks;
        for (std::size_t i = 0; i < c.rows; ++i) {
            const std::string proposed =
                i % 10 == 0 ? "Song.mp3" : "Song " + std::to_string(i) + ".mp3";
            table.push_back({decodeUtf8("f" + std::to_string(i) + ".mp3"), decodeUtf8(proposed)});
            taken.push_back(table.back().original);
            ticks.push_back(i % 7 != 3);
        }
        FinalNamePredictor predictor(table, taken, NameRules{});
        FinalNames quiet, withEvents;
        predictor.predict(ticks, quiet);
        ScriptedUserServices ui;
        predictor.predict(ticks, withEvents, &ui);
        EXPECT_EQ(ui.events, std::vector<std::string>(c.events, "events"));
        EXPECT_EQ(withEvents.outcomes, quiet.outcomes);
        EXPECT_EQ(withEvents.numbered, quiet.numbered);
        EXPECT_EQ(withEvents.asProposedCount, quiet.asProposedCount);
        EXPECT_EQ(withEvents.numberedCount, quiet.numberedCount);
        if (c.rows >= 1000) {
            EXPECT_GT(quiet.numberedCount, 0u);
        }
    }
}

}  // namespace
}  // namespace quorvel
