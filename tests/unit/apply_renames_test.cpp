// applyRenames: order, progress, failures, and the guarantees that no file is replaced and no
// file leaves its directory, on the in-memory file system and on a real temporary folder.
#include "engine/apply_renames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "unit/rename_test_support.hpp"

namespace quorvel {
namespace {

using testkit::kWorkedExamples;
using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;
using testkit::UniqueCase;

// An in-memory file system that can run a hook just before a rename (another program acting
// behind the engine's back) or fail the rename of chosen originals.
class MeddlingFileSystem : public MemoryFileSystem {
  public:
    using MemoryFileSystem::MemoryFileSystem;
    std::function<void(const Text& from, const Text& to)> beforeRename;
    std::map<std::string, int> failures;  // original path -> error number
    void rename(const Text& from, const Text& to) override {
        renameCalled = true;
        if (beforeRename)
            beforeRename(from, to);
        const auto it = failures.find(encodeUtf8(from));
        if (it != failures.end())
            throw makeError(it->second);
        MemoryFileSystem::rename(from, to);
    }
    std::vector<std::string> planned;  // every rename told ahead, "from -> to"
    void planRenames(std::span<const PlannedRename> renames) override {
        for (const PlannedRename& r : renames)
            planned.push_back(encodeUtf8(*r.from) + " -> " + encodeUtf8(*r.to));
    }
    // Every question whether a name is taken asked before the first rename, with its answer.
    std::vector<std::pair<std::string, bool>> askedBeforeRenames;
    bool renameCalled = false;
    bool exists(const Text& path) override {
        const bool taken = MemoryFileSystem::exists(path);
        if (!renameCalled)
            askedBeforeRenames.emplace_back(encodeUtf8(path), taken);
        return taken;
    }
};

struct World {
    explicit World(bool caseSensitive = true) : fs(caseSensitive) {}
    MeddlingFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
};

NameRow row(const std::string& from, const std::string& to) {
    return {decodeUtf8(from), decodeUtf8(to)};
}

std::vector<std::string> renameCalls(const MemoryFileSystem& fs) {
    std::vector<std::string> out;
    for (const auto& c : fs.calls()) {
        if (c.rfind("rename ", 0) == 0)
            out.push_back(c.substr(7));
    }
    return out;
}

class ApplyRenamesWorked : public ::testing::TestWithParam<bool> {};

TEST_P(ApplyRenamesWorked, EveryTakenTargetIsNumbered) {
    for (const UniqueCase& c : kWorkedExamples) {
        World w(GetParam());
        for (const auto& n : c.existing)
            w.fs.addFile("/d/" + n, n);
        if (!w.fs.isFile("/d/" + c.oldName))
            w.fs.addFile("/d/" + c.oldName, "moving");
        const std::string moving = w.fs.content("/d/" + c.oldName);
        NameTable table = {row("/d/" + c.oldName, "/d/" + c.newName)};
        applyRenames(w.platform, table);
        EXPECT_EQ(encodeUtf8(table[0].proposed), "/d/" + c.expected) << c.newName;
        EXPECT_EQ(w.fs.content("/d/" + c.expected), moving) << c.newName;
        for (const auto& n : c.existing) {
            if (n != c.oldName) {
                EXPECT_EQ(w.fs.content("/d/" + n), n) << c.newName;
            }
        }
        EXPECT_TRUE(w.ui.prompts.empty()) << c.newName;
        EXPECT_EQ(w.ui.progress, (std::vector<std::pair<long long, int>>{{0, 1}, {1, 1}}));
    }
}

INSTANTIATE_TEST_SUITE_P(CaseModes, ApplyRenamesWorked, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "CaseSensitive" : "CaseInsensitive";
                         });

TEST(ApplyRenames, EmptyTableRenamesNothingAndShowsZero) {
    World w;
    w.fs.addFile("/d/a", "a");
    NameTable table;
    applyRenames(w.platform, table);
    EXPECT_TRUE(renameCalls(w.fs).empty());
    EXPECT_EQ(w.ui.events, (std::vector<std::string>{"progress 0 1"}));
}

TEST(ApplyRenames, ChainRunsFromTheLastRowWithoutNumbers) {
    World w;
    w.fs.addFile("/d/a", "A");
    w.fs.addFile("/d/b", "B");
    NameTable table = {row("/d/a", "/d/b"), row("/d/b", "/d/c")};
    applyRenames(w.platform, table);
    EXPECT_EQ(renameCalls(w.fs), (std::vector<std::string>{"/d/b -> /d/c", "/d/a -> /d/b"}));
    EXPECT_EQ(w.fs.content("/d/c"), "B");
    EXPECT_EQ(w.fs.content("/d/b"), "A");
    EXPECT_FALSE(w.fs.isFile("/d/a"));
    EXPECT_EQ(encodeUtf8(table[0].proposed), "/d/b");
    EXPECT_EQ(encodeUtf8(table[1].proposed), "/d/c");
}

// Rows 0..n-1, file "f<i>" renamed to "g<i>" unless listed as equal.
NameTable numberedRows(World& w, int n, const std::vector<int>& equalRows) {
    NameTable table;
    for (int i = 0; i < n; ++i) {
        const std::string from = "/d/f" + std::to_string(i);
        w.fs.addFile(from, std::to_string(i));
        const bool equal = std::find(equalRows.begin(), equalRows.end(), i) != equalRows.end();
        table.push_back(row(from, equal ? from : "/d/g" + std::to_string(i)));
    }
    return table;
}

TEST(ApplyRenames, ProgressAtEveryHundredthRenamedRowCountingDown) {
    struct Case {
        int rows;
        std::vector<int> equalRows;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {250,
         {},
         {"progress 200 1", "events", "progress 100 1", "events", "progress 0 1", "events",
          "progress 250 1"}},
        // Equal rows are passed over without a progress step, also at a multiple of 100.
        {101, {0, 100}, {"progress 101 1"}},
        {101, {50}, {"progress 100 1", "events", "progress 0 1", "events", "progress 101 1"}},
    };
    for (const Case& c : cases) {
        World w;
        NameTable table = numberedRows(w, c.rows, c.equalRows);
        applyRenames(w.platform, table);
        EXPECT_EQ(w.ui.events, c.events) << c.rows;
        EXPECT_EQ(renameCalls(w.fs).size(), c.rows - c.equalRows.size());
    }
}

TEST(ApplyRenames, StopEndsTheBatchBeforeTheNextRow) {
    World w;
    NameTable table = numberedRows(w, 5, {});
    w.ui.stopAtPoll = 3;  // asked before rows 4, 3 and 2
    applyRenames(w.platform, table);
    EXPECT_EQ(renameCalls(w.fs), (std::vector<std::string>{"/d/f4 -> /d/g4", "/d/f3 -> /d/g3"}));
    EXPECT_EQ(w.fs.files(),
              (std::vector<std::string>{"/d/f0", "/d/f1", "/d/f2", "/d/g3", "/d/g4"}));
    // No final count: the batch did not run to its end.
    EXPECT_EQ(w.ui.progress, (std::vector<std::pair<long long, int>>{}));
    EXPECT_TRUE(w.ui.prompts.empty());
}

TEST(ApplyRenames, CaseOnlyRenameIsDirect) {
    for (const bool caseSensitive : {false, true}) {
        World w(caseSensitive);
        w.fs.addFile("/d/song.mp3", "s");
        NameTable table = {row("/d/song.mp3", "/d/Song.mp3")};
        applyRenames(w.platform, table);
        EXPECT_EQ(renameCalls(w.fs), (std::vector<std::string>{"/d/song.mp3 -> /d/Song.mp3"}));
        EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/Song.mp3"}));
        EXPECT_TRUE(w.ui.prompts.empty());
    }
}

TEST(ApplyRenames, VanishedOriginalIsPassedOverSilently) {
    World w;
    w.fs.addFile("/d/b", "B");
    NameTable table = {row("/d/gone", "/d/x"), row("/d/b", "/d/c")};
    applyRenames(w.platform, table);
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/c"}));
    EXPECT_TRUE(w.ui.prompts.empty());
    // The row goes on with its progress step.
    EXPECT_EQ(w.ui.events, (std::vector<std::string>{"progress 0 1", "events", "progress 2 1"}));
}

TEST(ApplyRenames, OtherFailureStopsTheBatchNamingTheOriginal) {
    World w;
    for (const char* n : {"/d/a", "/d/b", "/d/c"})
        w.fs.addFile(n, n);
    w.fs.failures["/d/b"] = ErrorKind::kPermissionDenied;
    NameTable table = {row("/d/a", "/d/A1"), row("/d/b", "/d/B1"), row("/d/c", "/d/C1")};
    applyRenames(w.platform, table);
    ASSERT_EQ(w.ui.prompts.size(), 1u);
    EXPECT_EQ(w.ui.prompts[0].prompt,
              "Error: " + encodeUtf8(makeError(ErrorKind::kPermissionDenied).description()) +
                  ". Stopped renaming at file: /d/b");
    EXPECT_EQ(w.ui.prompts[0].buttons, Buttons::kOk);
    EXPECT_EQ(w.ui.prompts[0].title, "");
    // Row 2 was renamed, row 0 was not touched, and no final progress step ran.
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/C1", "/d/a", "/d/b"}));
    EXPECT_TRUE(w.ui.progress.empty());
}

// A target the file system cannot hold is never tried, as proposed or once numbered: the
// message says so, the file keeps its name, and the rows before it are still renamed.
TEST(ApplyRenames, ATooLongTargetIsNeverTried) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "numbered beyond the limit" : "proposed beyond the limit");
        World w;
        w.fs.addFile("/d/a.mp3");
        w.fs.addFile("/d/b.mp3");
        // 255 bytes fit; the numbered name " 1" would not.
        const std::string stem(taken ? 251 : 252, 'n');
        const std::string target = "/d/" + stem + ".mp3";
        const std::string tried = taken ? "/d/" + stem + " 1.mp3" : target;
        if (taken)
            w.fs.addFile(target, "another");
        NameTable table = {row("/d/a.mp3", "/d/a_1.mp3"), row("/d/b.mp3", target)};
        applyRenames(w.platform, table);
        ASSERT_EQ(w.ui.prompts.size(), 1u);
        EXPECT_EQ(w.ui.prompts[0].prompt, "Error: File name is too long; " + tried +
                                              ". The file keeps its name: /d/b.mp3.");
        EXPECT_EQ(encodeUtf8(table[1].proposed), "/d/b.mp3");
        EXPECT_TRUE(w.fs.isFile("/d/b.mp3"));
        EXPECT_FALSE(w.fs.isFile(tried));
        EXPECT_TRUE(w.fs.isFile("/d/a_1.mp3"));
        for (const std::string& call : renameCalls(w.fs))
            EXPECT_EQ(call.find(" -> " + tried), std::string::npos) << call;
    }
}

TEST(ApplyRenames, TargetAppearingBeforeTheRenameGetsTheNextNumber) {
    struct Case {
        std::string proposed;
        std::vector<std::string> racers;  // files another program creates, one per rename try
        std::string landed;
    };
    const std::vector<Case> cases = {
        {"/d/Song.mp3", {"/d/Song.mp3"}, "/d/Song 1.mp3"},
        {"/d/Song.mp3", {"/d/Song.mp3", "/d/Song 1.mp3"}, "/d/Song 2.mp3"},
        {"/d/Track 07.mp3", {"/d/Track 07.mp3"}, "/d/Track  8.mp3"},
    };
    for (const Case& c : cases) {
        World w;
        w.fs.addFile("/d/src.mp3", "mine");
        std::size_t next = 0;
        w.fs.beforeRename = [&](const Text&, const Text&) {
            if (next < c.racers.size())
                w.fs.addFile(c.racers[next++], "theirs");
        };
        NameTable table = {row("/d/src.mp3", c.proposed)};
        applyRenames(w.platform, table);
        EXPECT_EQ(encodeUtf8(table[0].proposed), c.landed);
        EXPECT_EQ(w.fs.content(c.landed), "mine");
        for (const auto& r : c.racers)
            EXPECT_EQ(w.fs.content(r), "theirs");
        EXPECT_TRUE(w.ui.prompts.empty());
        EXPECT_EQ(w.ui.progress.back(), std::make_pair(1LL, 1));
    }
}

TEST(ApplyRenames, TargetThatCannotBeToldApartStopsInsteadOfLooping) {
    // The rename keeps refusing although the exists test sees nothing there.
    World w;
    w.fs.addFile("/d/a", "a");
    w.fs.failures["/d/a"] = ErrorKind::kFileExists;
    NameTable table = {row("/d/a", "/d/b")};
    applyRenames(w.platform, table);
    ASSERT_EQ(w.ui.prompts.size(), 1u);
    EXPECT_EQ(w.ui.prompts[0].prompt,
              "Error: " + encodeUtf8(makeError(ErrorKind::kFileExists).description()) +
                  ". Stopped renaming at file: /d/a");
    EXPECT_EQ(w.fs.content("/d/a"), "a");
}

TEST(ApplyRenames, ProposalsNamingNoFileInTheSameDirectoryAreNeverApplied) {
    const std::vector<std::string> proposals = {
        "",          // no proposal
        "/d/",       // the directory alone
        "/d/.",      // the directory itself
        "/d/..",     // its parent
        "/d/sub/x",  // into a sub-directory
        "/e/x",      // into another directory
        "x",         // no directory at all
        "/d/x/",     // a directory path
    };
    for (const bool taken : {false, true}) {
        World w;
        w.fs.addFile("/d/a", "a");
        w.fs.addDirectory("/d/sub");
        w.fs.addDirectory("/e");
        if (taken)
            w.fs.addFile("/d/x", "x");
        NameTable table;
        for (const auto& p : proposals)
            table.push_back(row("/d/a", p));
        applyRenames(w.platform, table);
        EXPECT_TRUE(renameCalls(w.fs).empty());
        EXPECT_TRUE(w.fs.isFile("/d/a"));
        for (std::size_t i = 0; i < proposals.size(); ++i) {
            EXPECT_EQ(encodeUtf8(table[i].proposed), proposals[i]);
        }
        EXPECT_EQ(w.ui.events, (std::vector<std::string>{"progress 8 1"}));
    }
}

TEST(ApplyRenames, OriginalThatIsNoFileNameIsNeverRenamed) {
    World w;
    w.fs.addDirectory("/d/sub");
    NameTable table = {row("/d/", "/d/x"), row("/d/sub/", "/d/sub/x"), row("/d/.", "/d/x")};
    applyRenames(w.platform, table);
    EXPECT_TRUE(renameCalls(w.fs).empty());
}

// ---- A real temporary folder ----

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ApplyRenamesPosix, EveryTakenTargetIsNumbered) {
    PosixFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    for (const UniqueCase& c : kWorkedExamples) {
        TempDir tmp;
        const std::string dir = tmp.path() + "/d/";
        std::filesystem::create_directory(dir);
        for (const auto& n : c.existing)
            std::ofstream(dir + n) << n;
        if (!std::filesystem::exists(dir + c.oldName))
            std::ofstream(dir + c.oldName) << "moving";
        const std::string moving = readAll(dir + c.oldName);
        NameTable table = {row(dir + c.oldName, dir + c.newName)};
        applyRenames(platform, table);
        EXPECT_EQ(encodeUtf8(table[0].proposed), dir + c.expected) << c.newName;
        EXPECT_EQ(readAll(dir + c.expected), moving) << c.newName;
        for (const auto& n : c.existing) {
            if (n != c.oldName) {
                EXPECT_EQ(readAll(dir + n), n) << c.newName;
            }
        }
    }
    EXPECT_TRUE(ui.prompts.empty());
}

TEST(ApplyRenamesPosix, ChainAndVanishedOriginal) {
    PosixFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    TempDir tmp;
    const std::string d = tmp.path() + "/";
    std::ofstream(d + "a") << "A";
    std::ofstream(d + "b") << "B";
    NameTable table = {row(d + "gone", d + "x"), row(d + "a", d + "b"), row(d + "b", d + "c")};
    applyRenames(platform, table);
    EXPECT_EQ(readAll(d + "c"), "B");
    EXPECT_EQ(readAll(d + "b"), "A");
    EXPECT_FALSE(std::filesystem::exists(d + "a"));
    EXPECT_FALSE(std::filesystem::exists(d + "x"));
    EXPECT_TRUE(ui.prompts.empty());
}

// A table of names in a directory is renamed as the same table of full paths is: the same
// renames in the same order, the same numbers for taken targets, the same rows passed over and
// the same message when a rename fails; its proposals end as the names the files landed under.
TEST(ApplyRenamesInDirectory, MakesTheRenamesOfTheSameTableOfFullPaths) {
    struct Case {
        const char* what;
        std::vector<std::string> existing;                      // in /d/
        std::vector<std::pair<std::string, std::string>> rows;  // names
        std::vector<std::string> failing;                       // names whose rename fails
        std::vector<std::string> landed;                        // names there afterwards
        std::size_t prompts = 0;
        bool caseSensitive = true;
    };
    std::vector<Case> cases = {
        {"taken targets numbered",
         {"a_b.mp3", "a b.mp3", "c.mp3", "x.mp3", "x 1.mp3"},
         {{"a_b.mp3", "a b.mp3"}, {"c.mp3", "x.mp3"}, {"x.mp3", "c.mp3"}},
         {},
         {"a b 1.mp3", "x.mp3", "c 1.mp3", "a b.mp3"}},
        {"rows passed over",
         {"a.mp3", "b.mp3", "c.mp3", "e.mp3", "f.mp3"},
         {{"a.mp3", ""},
          {"b.mp3", "sub/b.mp3"},
          {"c.mp3", "."},
          {"e.mp3", ".."},
          {"f.mp3", "f.mp3"}},
         {},
         {"a.mp3", "b.mp3", "c.mp3", "e.mp3", "f.mp3"}},
        {"letter case only", {"Song.mp3"}, {{"Song.mp3", "song.mp3"}}, {}, {"song.mp3"}, 0, false},
        {"a failure stops the batch",
         {"a.mp3", "b.mp3", "c.mp3"},
         {{"a.mp3", "a1.mp3"}, {"b.mp3", "b1.mp3"}, {"c.mp3", "c1.mp3"}},
         {"b.mp3"},
         {"a.mp3", "b.mp3", "c1.mp3"},
         1},
    };
    // More rows than one plan holds: half of them meet a target that a file left as it is
    // holds, a quarter the original name of the row before them, still there when they are
    // renamed (the rows are renamed from the last one up).
    Case many{"two plans", {}, {}, {}, {"t 10000 1.mp3", "s 10003.mp3", "s_10000 1.mp3"}};
    for (int k = 0; k < 1500; ++k) {
        const std::string n = std::to_string(10000 + k);
        many.existing.push_back("t " + n + ".mp3");
        many.existing.push_back("s_" + n + ".mp3");
        const std::string target = k % 2 == 0   ? "t " + n + ".mp3"
                                   : k % 4 == 1 ? "s_" + std::to_string(10000 + k - 1) + ".mp3"
                                                : "s " + n + ".mp3";
        many.rows.push_back({"s_" + n + ".mp3", target});
    }
    cases.push_back(many);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World full(c.caseSensitive);
        World names(c.caseSensitive);
        NameTable fullTable;
        NameTable nameTable;
        for (World* w : {&full, &names}) {
            for (const std::string& n : c.existing)
                w->fs.addFile("/d/" + n, n);
            for (const std::string& n : c.failing)
                w->fs.failures["/d/" + n] = ErrorKind::kPermissionDenied;
        }
        for (const auto& [from, to] : c.rows) {
            fullTable.push_back(row("/d/" + from, "/d/" + to));
            nameTable.push_back(row(from, to));
        }
        // The files the rows leave as they are go along, as the callers hand them.
        std::vector<Text> listed;
        for (const std::string& n : c.existing) {
            if (std::none_of(c.rows.begin(), c.rows.end(),
                             [&](const auto& r) { return r.first == n; }))
                listed.push_back(decodeUtf8(n));
        }
        applyRenames(full.platform, fullTable, U"/d/", listed);
        applyRenamesInDirectory(names.platform, nameTable, U"/d/", listed);

        EXPECT_EQ(names.fs.files(), full.fs.files());
        EXPECT_EQ(renameCalls(names.fs), renameCalls(full.fs));
        EXPECT_EQ(names.fs.planned, full.fs.planned);
        ASSERT_EQ(names.ui.prompts.size(), full.ui.prompts.size());
        for (std::size_t k = 0; k < full.ui.prompts.size(); ++k)
            EXPECT_EQ(names.ui.prompts[k].prompt, full.ui.prompts[k].prompt);
        ASSERT_EQ(nameTable.size(), fullTable.size());
        for (std::size_t k = 0; k < fullTable.size(); ++k) {
            EXPECT_EQ(U"/d/" + nameTable[k].original, fullTable[k].original);
            EXPECT_EQ(U"/d/" + nameTable[k].proposed, fullTable[k].proposed) << k;
        }
        // The case did what it is named for.
        for (const std::string& n : c.landed)
            EXPECT_TRUE(names.fs.isFile("/d/" + n)) << n;
        EXPECT_EQ(names.ui.prompts.size(), c.prompts);
        if (c.rows.size() > FileSystem::kPlanBatch) {
            // Every taken target was foreseen: its numbered second try is planned too.
            EXPECT_EQ(names.fs.planned.size(), c.rows.size() + c.rows.size() * 3 / 4);
        }
    }
}

// The plans of a large table number its taken targets from what the table holds: a name that
// a listed file keeps, or that a rename planned before claims, is taken without asking the
// disk, and the name a file leaves by a rename planned before is free for the renames after
// it. The disk is asked only about names the table does not hold taken (in a folder of a
// million files each question costs tens of microseconds), and the numbers are those the
// renames give.
TEST(ApplyRenamesInDirectory, PlansNumberTakenTargetsFromWhatTheTableHolds) {
    World w;
    std::vector<Text> listed;  // the files left as they are
    NameTable table;
    constexpr int kTaken = 600;  // rows whose target and its first two numbers are kept
    constexpr int kChain = 600;  // rows that each take the name the row after it leaves
    for (int k = 0; k < kTaken; ++k) {
        const std::string n = std::to_string(k);
        for (const std::string& kept :
             {"t " + n + " a.mp3", "t " + n + " a 1.mp3", "t " + n + " a 2.mp3"}) {
            w.fs.addFile("/d/" + kept);
            listed.push_back(decodeUtf8(kept));
        }
        w.fs.addFile("/d/s_" + n + ".mp3");
        table.push_back(row("s_" + n + ".mp3", "t " + n + " a.mp3"));
    }
    for (int k = 0; k < kChain; ++k) {
        w.fs.addFile("/d/u_" + std::to_string(k) + ".mp3");
        // The rows are renamed from the last up: the row after this one has left its name.
        const std::string target = k + 1 < kChain ? "u_" + std::to_string(k + 1) + ".mp3" : "w.mp3";
        table.push_back(row("u_" + std::to_string(k) + ".mp3", target));
    }
    ASSERT_GT(table.size(), FileSystem::kPlanBatch);

    applyRenamesInDirectory(w.platform, table, U"/d/", listed);

    EXPECT_TRUE(w.ui.prompts.empty());
    for (int k = 0; k < kTaken; ++k) {
        const std::string n = std::to_string(k);
        EXPECT_TRUE(w.fs.isFile("/d/t " + n + " a 3.mp3")) << n;
        EXPECT_FALSE(w.fs.isFile("/d/s_" + n + ".mp3")) << n;
        EXPECT_EQ(table[static_cast<std::size_t>(k)].proposed, decodeUtf8("t " + n + " a 3.mp3"));
    }
    for (int k = 1; k < kChain; ++k)
        EXPECT_TRUE(w.fs.isFile("/d/u_" + std::to_string(k) + ".mp3")) << k;
    EXPECT_FALSE(w.fs.isFile("/d/u_0.mp3"));
    EXPECT_TRUE(w.fs.isFile("/d/w.mp3"));
    EXPECT_EQ(w.fs.files().size(), static_cast<std::size_t>(3 * kTaken + kTaken + kChain));
    // Every rename was planned, with the numbered second try of each taken target; none of the
    // chain, whose targets are free when their renames come.
    EXPECT_EQ(w.fs.planned.size(), table.size() + kTaken);
    EXPECT_NE(std::find(w.fs.planned.begin(), w.fs.planned.end(), "/d/s_0.mp3 -> /d/t 0 a 3.mp3"),
              w.fs.planned.end());
    // While planning, the disk was asked only about names it then held free.
    ASSERT_FALSE(w.fs.askedBeforeRenames.empty());
    for (const auto& [name, taken] : w.fs.askedBeforeRenames)
        EXPECT_FALSE(taken) << name;
    // A file whose target was foreseen taken went straight to its numbered name: one rename a
    // file, none refused.
    EXPECT_EQ(renameCalls(w.fs).size(), table.size());
    const std::vector<std::string> calls = renameCalls(w.fs);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "/d/s_0.mp3 -> /d/t 0 a 3.mp3"), calls.end());
}

// Files "/d/<prefix>0.mp3" and on, each holding its own name, and their names in the folder's
// listing; returns the names.
std::vector<std::string> addListedFiles(World& w, std::vector<Text>& listed,
                                        const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) {
        names.push_back(prefix + std::to_string(k) + ".mp3");
        w.fs.addFile("/d/" + names.back(), names.back());
        listed.push_back(decodeUtf8(names.back()));
    }
    return names;
}

// The window hands its whole listing along, the rows' own originals among it: a name a row's
// file leaves is free for the renames after it all the same, in a table of full paths and in
// one of names alike.
TEST(ApplyRenamesInDirectory, ANameLeftIsFreeWhenTheListingHoldsTheRowsToo) {
    constexpr int kChain = 1100;
    for (const bool fullPaths : {true, false}) {
        SCOPED_TRACE(fullPaths ? "full paths" : "names");
        World w;
        std::vector<Text> listed;
        const std::vector<std::string> names = addListedFiles(w, listed, "u_", kChain);
        NameTable table;
        for (int k = 0; k < kChain; ++k) {
            const std::string& name = names[static_cast<std::size_t>(k)];
            // Renamed from the last up: the row after this one has left its target.
            const std::string target =
                k + 1 < kChain ? "u_" + std::to_string(k + 1) + ".mp3" : "w.mp3";
            table.push_back(fullPaths ? row("/d/" + name, "/d/" + target) : row(name, target));
        }
        if (fullPaths)
            applyRenames(w.platform, table, U"/d/", listed);
        else
            applyRenamesInDirectory(w.platform, table, U"/d/", listed);

        EXPECT_TRUE(w.ui.prompts.empty());
        EXPECT_EQ(renameCalls(w.fs).size(), table.size());
        EXPECT_EQ(w.fs.planned.size(), table.size());  // nothing foreseen numbered
        for (int k = 0; k + 1 < kChain; ++k) {
            const std::string moved = "u_" + std::to_string(k + 1) + ".mp3";
            EXPECT_EQ(w.fs.content("/d/" + moved), "u_" + std::to_string(k) + ".mp3") << k;
        }
        EXPECT_EQ(w.fs.content("/d/w.mp3"), "u_" + std::to_string(kChain - 1) + ".mp3");
        EXPECT_EQ(w.fs.files().size(), static_cast<std::size_t>(kChain));
    }
}

// The window hands a large table over with its whole listing: gathering their names for the
// plans takes a while at a million files, and the window's events are let through meanwhile,
// a few times, before the first rename (and its first progress step) comes.
TEST(ApplyRenames, EventsAreLetThroughWhileALargeTablesNamesAreGathered) {
    constexpr int kRows = 5000;
    World w;
    std::vector<Text> listed;
    const std::vector<std::string> names = addListedFiles(w, listed, "v_", kRows);
    NameTable table;
    for (int k = 0; k < kRows; ++k)
        table.push_back(
            row("/d/" + names[static_cast<std::size_t>(k)], "/d/w " + std::to_string(k) + ".mp3"));
    applyRenames(w.platform, table, U"/d/", listed);

    const auto firstProgress = std::find_if(w.ui.events.begin(), w.ui.events.end(),
                                            [](const std::string& e) { return e != "events"; });
    ASSERT_NE(firstProgress, w.ui.events.end());
    EXPECT_EQ(*firstProgress, "progress 4900 1");
    const auto before = firstProgress - w.ui.events.begin();
    EXPECT_GE(before, 1);
    EXPECT_LE(before, 10);  // now and then, not for every name
    EXPECT_EQ(renameCalls(w.fs).size(), table.size());
    EXPECT_EQ(w.fs.content("/d/w 0.mp3"), "v_0.mp3");
}

// A numbered name foreseen free that another program takes before the rename comes: the
// rename is refused, and the file goes the usual way, its proposal tried and then numbered
// from what the disk holds. Nothing is replaced.
TEST(ApplyRenamesInDirectory, AForeseenNumberTakenMeanwhileIsNumberedFromTheDisk) {
    World w;
    std::vector<Text> listed;
    NameTable table;
    for (int k = 0; k < 1200; ++k) {
        const std::string n = std::to_string(k);
        w.fs.addFile("/d/s_" + n + ".mp3");
        table.push_back(row("s_" + n + ".mp3", "x " + n + " a.mp3"));
    }
    w.fs.addFile("/d/t a.mp3", "kept");
    listed.push_back(U"t a.mp3");
    table.front().proposed = U"t a.mp3";  // renamed last: its target is foreseen taken
    w.fs.beforeRename = [&](const Text& from, const Text&) {
        if (from == U"/d/s_0.mp3" && !w.fs.isFile("/d/t a 1.mp3"))
            w.fs.addFile("/d/t a 1.mp3", "another program's");
    };

    applyRenamesInDirectory(w.platform, table, U"/d/", listed);

    EXPECT_TRUE(w.ui.prompts.empty());
    EXPECT_EQ(table.front().proposed, U"t a 2.mp3");
    EXPECT_TRUE(w.fs.isFile("/d/t a 2.mp3"));
    EXPECT_EQ(w.fs.content("/d/t a.mp3"), "kept");
    EXPECT_EQ(w.fs.content("/d/t a 1.mp3"), "another program's");
    const std::vector<std::string> calls = renameCalls(w.fs);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"/d/s_0.mp3 -> /d/t a 1.mp3", "/d/s_0.mp3 -> /d/t a.mp3",
                                        "/d/s_0.mp3 -> /d/t a 2.mp3"}));
}

// Services whose Stop is pressed while a chosen progress step is shown (the window's flag
// changes only while its events are let through).
class StopAtProgress : public ScriptedUserServices {
  public:
    long long stopAt = -1;
    void showProgress(long long value, int index) override {
        ScriptedUserServices::showProgress(value, index);
        stop_ = stop_ || value == stopAt;
    }
    bool stopRequested() override { return stop_; }

  private:
    bool stop_ = false;
};

// A large table's renames, of two plans, with every other target foreseen taken: the renames,
// the numbers, the messages and where a stop or a failure ends them.
TEST(ApplyRenamesInDirectory, ATableOfTwoPlansRenamesInOrder) {
    constexpr int kRows = 1200;  // two plans
    struct Case {
        const char* what;
        std::function<void(MeddlingFileSystem&, StopAtProgress&)> arrange;
        std::function<void(const MeddlingFileSystem&, const StopAtProgress&)> check;
    };
    const auto file = [](int k) { return "/d/s_" + std::to_string(10000 + k) + ".mp3"; };
    const std::vector<Case> cases = {
        {"every rename made", [](MeddlingFileSystem&, StopAtProgress&) {},
         [&](const MeddlingFileSystem& fs, const StopAtProgress& ui) {
             EXPECT_TRUE(ui.prompts.empty());
             EXPECT_EQ(fs.content("/d/t 10000 a 1.mp3"), "s_10000.mp3");  // foreseen taken
             EXPECT_EQ(fs.content("/d/u 10001 a.mp3"), "s_10001.mp3");
             EXPECT_FALSE(fs.isFile(file(0)));
         }},
        {"a failure ends the renames",
         [&](MeddlingFileSystem& fs, StopAtProgress&) {
             fs.failures[file(803)] = ErrorKind::kPermissionDenied;
         },
         [&](const MeddlingFileSystem& fs, const StopAtProgress& ui) {
             ASSERT_EQ(ui.prompts.size(), 1u);
             EXPECT_NE(ui.prompts[0].prompt.find(file(803)), std::string::npos);
             EXPECT_FALSE(fs.isFile(file(804)));
             EXPECT_TRUE(fs.isFile(file(803)));
             EXPECT_TRUE(fs.isFile(file(802)));
         }},
        {"a file gone meanwhile counts as done",
         [&](MeddlingFileSystem& fs, StopAtProgress&) {
             fs.beforeRename = [&fs, f = file(900)](const Text& from, const Text&) {
                 if (from == decodeUtf8(f) && fs.isFile(f))
                     fs.MemoryFileSystem::remove(from);
             };
         },
         [&](const MeddlingFileSystem& fs, const StopAtProgress& ui) {
             EXPECT_TRUE(ui.prompts.empty());
             EXPECT_FALSE(fs.isFile("/d/t 10900 a 1.mp3"));
             EXPECT_EQ(fs.content("/d/u 10899 a.mp3"), "s_10899.mp3");
             EXPECT_FALSE(fs.isFile(file(0)));
         }},
        {"a target taken meanwhile is numbered from the disk",
         [&](MeddlingFileSystem& fs, StopAtProgress&) {
             fs.beforeRename = [&fs, f = file(700)](const Text& from, const Text&) {
                 if (from == decodeUtf8(f) && !fs.isFile("/d/u 10699 a.mp3"))
                     fs.addFile("/d/u 10699 a.mp3", "another program's");
             };
         },
         [&](const MeddlingFileSystem& fs, const StopAtProgress& ui) {
             EXPECT_TRUE(ui.prompts.empty());
             EXPECT_EQ(fs.content("/d/u 10699 a.mp3"), "another program's");
             EXPECT_EQ(fs.content("/d/u 10699 a 1.mp3"), "s_10699.mp3");
         }},
        {"a stop at a progress step",
         [](MeddlingFileSystem&, StopAtProgress& ui) { ui.stopAt = 1000; },
         [&](const MeddlingFileSystem& fs, const StopAtProgress& ui) {
             EXPECT_TRUE(ui.prompts.empty());
             // The rename before the stop was seen lands, and no more.
             EXPECT_FALSE(fs.isFile(file(1000)));
             EXPECT_TRUE(fs.isFile(file(899)));
             bool left = false;
             for (int k = 999; k >= 900; --k) {
                 left = left || fs.isFile(file(k));
                 EXPECT_EQ(fs.isFile(file(k)), left) << k;
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeddlingFileSystem fs;
        StopAtProgress ui;
        ScriptedArchiveTester zip;
        Platform platform{fs, ui, zip};
        NameTable table;
        std::vector<Text> listed;
        for (int k = 0; k < kRows; ++k) {
            const std::string n = std::to_string(10000 + k);
            fs.addFile(file(k), "s_" + n + ".mp3");
            // Every other target is held by a file left as it is: foreseen taken.
            if (k % 2 == 0) {
                fs.addFile("/d/t " + n + " a.mp3", "kept");
                listed.push_back(decodeUtf8("t " + n + " a.mp3"));
            }
            table.push_back(row("s_" + n + ".mp3", (k % 2 == 0 ? "t " : "u ") + n + " a.mp3"));
        }
        c.arrange(fs, ui);
        applyRenamesInDirectory(platform, table, U"/d/", listed);
        c.check(fs, ui);
    }
}

}  // namespace
}  // namespace quorvel
