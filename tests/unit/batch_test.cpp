// The batch driver and the directory listers: the row loop and its progress, the sub-directory
// walk (prefixing, renaming at once, depth first, own tables per directory) and the listers'
// messages.
#include "engine/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

// An in-memory file system whose listings and attribute reads can be meddled with.
class ListingFileSystem : public MemoryFileSystem {
  public:
    bool addDotEntries = false;               // lists "." and ".." as well
    std::vector<Text> extraNames;             // listed although not there
    std::map<std::string, int> listFailures;  // directory -> error number
    std::map<std::string, int> listErrnos;    // directory -> the system's error
    int listsFailed = 0;
    std::map<std::string, int> attrFailures;  // path -> error number
    std::vector<Text> list(const Text& dir, ListKind kind) override {
        const auto it = listFailures.find(encodeUtf8(dir));
        if (it != listFailures.end())
            throw makeError(it->second);
        const auto sys = listErrnos.find(encodeUtf8(dir));
        if (sys != listErrnos.end()) {
            ++listsFailed;
            throw errorFromErrno(sys->second);
        }
        std::vector<Text> names = MemoryFileSystem::list(dir, kind);
        if (addDotEntries && kind != ListKind::kFiles) {
            names.insert(names.begin(), {U".", U".."});
        }
        names.insert(names.end(), extraNames.begin(), extraNames.end());
        return names;
    }
    // The renames told ahead ("plan FROM -> TO") and those made ("rename FROM -> TO"), in
    // their order.
    std::vector<std::string> steps;
    // For each call of planRenames: how many renames it told, and of how many directories.
    std::vector<std::pair<std::size_t, std::size_t>> plansTold;
    void planRenames(std::span<const PlannedRename> renames) override {
        std::set<std::string> dirs;
        for (const PlannedRename& r : renames) {
            steps.push_back("plan " + encodeUtf8(*r.from) + " -> " + encodeUtf8(*r.to));
            dirs.insert(encodeUtf8(*r.from).substr(0, encodeUtf8(*r.from).rfind('/')));
        }
        plansTold.emplace_back(renames.size(), dirs.size());
    }
    // A rename whose source is a key of `goneBefore` finds that file deleted just before (by
    // another program); one whose source is a key of `failures` fails with that error.
    std::map<std::string, std::string> goneBefore;
    std::map<std::string, int> failures;
    int failErrno = 0;
    std::string failFrom;
    bool failOnlyThere = false;
    std::vector<std::string> failedRenames;  // the renames made to fail, in their order
    // Every removal fails with the system's error `removeErrno` (0: none fails).
    int removeErrno = 0;
    int removesTried = 0;
    void remove(const Text& path) override {
        if (removeErrno != 0) {
            ++removesTried;
            throw errorFromErrno(removeErrno);
        }
        MemoryFileSystem::remove(path);
    }
    void rename(const Text& from, const Text& to) override {
        const auto gone = goneBefore.find(encodeUtf8(from));
        if (gone != goneBefore.end() && isFile(gone->second))
            MemoryFileSystem::remove(decodeUtf8(gone->second));
        const auto failure = failures.find(encodeUtf8(from));
        if (failure != failures.end())
            throw makeError(failure->second);
        // Every rename from `failFrom` on (in the order of the paths) fails with the system's
        // error `failErrno`, or only the one of that file with `failOnlyThere`.
        if (failErrno != 0 && encodeUtf8(from) >= failFrom &&
            (!failOnlyThere || encodeUtf8(from) == failFrom)) {
            failedRenames.push_back(encodeUtf8(from));
            throw errorFromErrno(failErrno);
        }
        steps.push_back("rename " + encodeUtf8(from) + " -> " + encodeUtf8(to));
        MemoryFileSystem::rename(from, to);
    }
    unsigned attributes(const Text& path) override {
        const auto it = attrFailures.find(encodeUtf8(path));
        if (it != attrFailures.end())
            throw makeError(it->second);
        return MemoryFileSystem::attributes(path);
    }
};

struct World {
    ListingFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    RuleSet rules;

    // Runs processNames and records every directory it cleaned, in order, with its rows.
    std::vector<std::string> cleaned;
    void process(NameTable& table, Text& dir, OptionFlags flags, const std::string& ext = "mp3",
                 std::vector<Text>* listedSubDirs = nullptr) {
        processNames(
            platform, table, decodeUtf8(ext), flags, dir, rules,
            [&](const Text& d, const NameTable& t) {
                std::string line = encodeUtf8(d) + ":";
                for (const NameRow& r : t) {
                    if (r.original.empty())
                        break;
                    line += " " + encodeUtf8(r.original) + ">" + encodeUtf8(r.proposed);
                }
                cleaned.push_back(line);
            },
            RenamedRows::kFullPaths, listedSubDirs);
    }
    std::vector<std::string> calls(const std::string& op) const {
        std::vector<std::string> out;
        for (const auto& c : fs.calls()) {
            if (c.rfind(op + " ", 0) == 0)
                out.push_back(c.substr(op.size() + 1));
        }
        return out;
    }
};

NameTable tableOf(const std::vector<std::string>& names) {
    NameTable t;
    for (const auto& n : names)
        t.push_back({decodeUtf8(n), Text()});
    return t;
}

using Progress = std::vector<std::pair<long long, int>>;

TEST(ProcessNames, EmptyTableCleansNothingAndShowsZeroOnce) {
    World w;
    w.fs.addDirectory("/d");
    NameTable table;
    Text dir = U"/d/";
    w.process(table, dir, 0);
    EXPECT_TRUE(w.calls("chdir").empty());
    EXPECT_EQ(w.ui.events, (std::vector<std::string>{"progress 0 0"}));
}

TEST(ProcessNames, ProgressShowsEveryHundredthRowThenTheCount) {
    World w;
    w.fs.addDirectory("/d");
    std::vector<std::string> names;
    for (int i = 0; i < 250; ++i)
        names.push_back("f" + std::to_string(i) + ".txt");
    NameTable table = tableOf(names);
    Text dir = U"/d/";
    w.process(table, dir, 0);
    EXPECT_EQ(w.ui.events,
              (std::vector<std::string>{"progress 0 0", "events", "progress 100 0", "events",
                                        "progress 200 0", "events", "progress 250 0"}));
    // The directory is checked before rows 0, 100 and 200, and never changed into.
    EXPECT_EQ(w.calls("checkdir"), (std::vector<std::string>(3, "/d/")));
    EXPECT_TRUE(w.calls("chdir").empty());
}

TEST(ProcessNames, ProposalsGoIntoTheRowsWithoutSubDirs) {
    World w;
    w.fs.addFile("/d/a_b.mp3");
    w.fs.addFile("/d/notes.txt");
    NameTable table = tableOf({"a_b.mp3", "notes.txt"});
    Text dir = U"/d";
    w.process(table, dir, option::kAutoApply);
    EXPECT_EQ(table[0].proposed, U"a b.mp3");
    EXPECT_EQ(table[1].proposed, U"notes.txt");
    EXPECT_EQ(dir, U"/d/");  // the trailing separator reaches the caller
    EXPECT_TRUE(w.calls("rename").empty());
    EXPECT_TRUE(w.calls("list").empty());
}

TEST(ProcessNames, EmptyDirectoryStringCleansRowsButNeverWalks) {
    World w;
    w.fs.addFile("/a_b.mp3");
    w.fs.addDirectory("/sub");
    NameTable table = tableOf({"a_b.mp3"});
    Text dir;
    w.process(table, dir, option::kAutoApply | option::kProcessSubDirs);
    EXPECT_EQ(table[0].original, U"a_b.mp3");
    EXPECT_EQ(table[0].proposed, U"a b.mp3");
    EXPECT_TRUE(w.calls("rename").empty());
    EXPECT_TRUE(w.calls("list").empty());
}

TEST(ProcessNames, TrailingSeparatorIsAddedWhenTheBranchRunsWithoutRows) {
    World w;
    w.fs.addDirectory("/d");
    NameTable table;
    Text dir = U"/d";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(dir, U"/d/");
}

TEST(ProcessNames, SubDirBranchPrefixesRowsAndRenamesAtOnce) {
    World w;
    w.fs.addFile("/d/a_b.mp3", "ab");
    w.fs.addFile("/d/junk song.mp3", "junk");
    w.fs.addFile("/d/same.mp3", "same");
    w.rules.push_back({U"junk", 1, RuleType::kDeleteFileNoConfirm});
    NameTable table = tableOf({"a_b.mp3", "junk song.mp3", "same.mp3"});
    Text dir = U"/d";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(table[0].original, U"/d/a_b.mp3");
    EXPECT_EQ(table[0].proposed, U"/d/a b.mp3");
    EXPECT_EQ(table[1].original, U"/d/junk song.mp3");
    EXPECT_EQ(table[1].proposed, U"/d/");  // deleted by its rule: the directory alone
    EXPECT_EQ(table[2].original, U"/d/same.mp3");
    EXPECT_EQ(table[2].proposed, U"/d/same.mp3");
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/a b.mp3", "/d/same.mp3"}));
    EXPECT_EQ(w.calls("rename"), (std::vector<std::string>{"/d/a_b.mp3 -> /d/a b.mp3"}));
    EXPECT_TRUE(w.ui.prompts.empty());
}

// Asked to keep names, the caller's rows end as names, each proposal the name its file landed
// under (numbered when taken); the renames and what the disk holds are those of full paths.
TEST(ProcessNames, SubDirBranchCanLeaveTheRowsAsNames) {
    for (const RenamedRows kept : {RenamedRows::kFullPaths, RenamedRows::kNames}) {
        SCOPED_TRACE(kept == RenamedRows::kNames ? "names" : "full paths");
        World w;
        w.fs.addFile("/d/a_b.mp3", "ab");
        w.fs.addFile("/d/a b.mp3", "taken");
        w.fs.addFile("/d/junk song.mp3", "junk");
        w.fs.addFile("/d/same.mp3", "same");
        w.fs.addFile("/d/s/c_d.mp3", "cd");
        w.rules.push_back({U"junk", 1, RuleType::kDeleteFileNoConfirm});
        NameTable table = tableOf({"a b.mp3", "a_b.mp3", "junk song.mp3", "same.mp3"});
        Text dir = U"/d";
        processNames(w.platform, table, U"mp3", option::kProcessSubDirs, dir, w.rules, {}, kept);
        const Text prefix = kept == RenamedRows::kNames ? U"" : U"/d/";
        ASSERT_EQ(table.size(), 4u);
        EXPECT_EQ(table[1].original, prefix + U"a_b.mp3");
        EXPECT_EQ(table[1].proposed, prefix + U"a b 1.mp3");
        EXPECT_EQ(table[2].original, prefix + U"junk song.mp3");
        EXPECT_EQ(table[2].proposed, prefix);  // deleted by its rule: no name
        EXPECT_EQ(table[3].proposed, prefix + U"same.mp3");
        EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/a b 1.mp3", "/d/a b.mp3",
                                                          "/d/s/c d.mp3", "/d/same.mp3"}));
        // The taken target is tried first (the rename refuses it), then numbered.
        EXPECT_EQ(w.calls("rename"), (std::vector<std::string>{"/d/a_b.mp3 -> /d/a b.mp3",
                                                               "/d/a_b.mp3 -> /d/a b 1.mp3",
                                                               "/d/s/c_d.mp3 -> /d/s/c d.mp3"}));
        EXPECT_TRUE(w.ui.prompts.empty());
    }
}

TEST(ProcessNames, WalksSubDirectoriesDepthFirstEachWithItsOwnTable) {
    World w;
    w.fs.addFile("/d/top_1.mp3", "t");
    w.fs.addFile("/d/y/y_1.mp3", "y");
    w.fs.addFile("/d/x/x_1.mp3", "x");
    w.fs.addFile("/d/x/z/z_1.mp3", "z");
    w.fs.addDirectory("/d/x/empty");
    NameTable table = tableOf({"top_1.mp3"});
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(w.cleaned, (std::vector<std::string>{
                             "/d/: top_1.mp3>top 1.mp3",
                             "/d/x/: x_1.mp3>x 1.mp3",
                             "/d/x/empty/:",  // the empty sub-directory still gets its turn
                             "/d/x/z/: z_1.mp3>z 1.mp3",
                             "/d/y/: y_1.mp3>y 1.mp3",
                         }));
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/top 1.mp3", "/d/x/x 1.mp3",
                                                      "/d/x/z/z 1.mp3", "/d/y/y 1.mp3"}));
    // The empty sub-directory is listed for its files, then for its own sub-directories.
    const auto lists = w.calls("list");
    EXPECT_EQ(std::count(lists.begin(), lists.end(), "/d/x/empty/"), 2);
    // Each activation shows its own row count; the top directory's comes last.
    EXPECT_EQ(w.ui.progress.back(), std::make_pair(1LL, 0));
}

TEST(ProcessNames, RowCounterIsPerActivation) {
    World w;
    std::vector<std::string> top;
    for (int i = 0; i < 3; ++i) {
        top.push_back("t" + std::to_string(i) + ".txt");
        w.fs.addFile("/d/" + top.back());
    }
    for (int i = 0; i < 150; ++i)
        w.fs.addFile("/d/s/f" + std::to_string(i) + ".txt");
    NameTable table = tableOf(top);
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    // Top: 0 shown before its rows, then its renames (3); the descent's own 0 and 100, its
    // renames (150) and its count (150); then top's 3.
    EXPECT_EQ(w.ui.progress,
              (Progress{{0, 0}, {3, 1}, {0, 0}, {100, 0}, {150, 1}, {150, 0}, {3, 0}}));
}

TEST(ProcessNames, HiddenDirectoriesAreNeverEntered) {
    World w;
    w.fs.addFile("/d/.git/a_b.mp3", "git");
    w.fs.addFile("/d/.hidden/c_d.mp3", "h");
    w.fs.extraNames = {U".git"};  // even when a listing hands one out
    NameTable table = tableOf({});
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/.git/a_b.mp3", "/d/.hidden/c_d.mp3"}));
    EXPECT_EQ(w.cleaned, (std::vector<std::string>{"/d/:"}));
}

TEST(ProcessNames, NoLimitOnFilesOrSubDirectories) {
    World files;
    for (int i = 0; i < 10193; ++i)
        files.fs.addFile("/d/big/f" + std::to_string(i) + ".txt");
    NameTable table;
    Text dir = U"/d/";
    files.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(files.cleaned.size(), 2u);
    const Progress& shown = files.ui.progress;
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::make_pair(10193LL, 0)), shown.end());
    EXPECT_EQ(shown.back(), std::make_pair(0LL, 0));

    World dirs;
    for (int i = 0; i < 513; ++i)
        dirs.fs.addDirectory("/d/s" + std::to_string(i));
    table.clear();
    dir = U"/d/";
    dirs.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(dirs.cleaned.size(), 1u + 513u);
    EXPECT_TRUE(files.ui.prompts.empty());
    EXPECT_TRUE(dirs.ui.prompts.empty());
}

struct StopCase {
    int stopAtPoll;  // the question that first answers "stop"
    OptionFlags flags;
    std::vector<std::string> proposals;
    std::vector<std::string> files;
};

class ProcessNamesStop : public ::testing::TestWithParam<StopCase> {};

// The rows reached before the stop are cleaned whole; the rest keep no proposal, and a stopped
// run renames nothing and enters no sub-directory. The same with a caller that looks at each
// directory's cleaned rows and with one that does not (the rows then become full paths as
// they are cleaned, and a stop takes them back to names).
TEST_P(ProcessNamesStop, StopsAtAFileBoundary) {
    const StopCase& c = GetParam();
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "rows watched" : "rows not watched");
        World w;
        for (const char* name : {"/d/a_1.mp3", "/d/b_2.mp3", "/d/c_3.mp3", "/d/sub/s_1.mp3"})
            w.fs.addFile(name);
        w.ui.stopAtPoll = c.stopAtPoll;
        NameTable table = tableOf({"a_1.mp3", "b_2.mp3", "c_3.mp3"});
        Text dir = U"/d/";
        if (watched)
            w.process(table, dir, c.flags);
        else
            processNames(w.platform, table, U"mp3", c.flags, dir, w.rules);
        std::vector<std::string> originals;
        std::vector<std::string> proposals;
        for (std::size_t i = 0; i < 3; ++i) {
            originals.push_back(encodeUtf8(table[i].original));
            proposals.push_back(encodeUtf8(table[i].proposed));
        }
        const bool fullPaths = !c.proposals[0].empty() && c.proposals[0][0] == '/';
        const std::string prefix = fullPaths ? "/d/" : "";
        EXPECT_EQ(originals, (std::vector<std::string>{prefix + "a_1.mp3", prefix + "b_2.mp3",
                                                       prefix + "c_3.mp3"}));
        EXPECT_EQ(proposals, c.proposals);
        EXPECT_EQ(w.fs.files(), c.files);
        EXPECT_TRUE(w.ui.prompts.empty());
    }
}

const std::vector<std::string> kUntouched = {"/d/a_1.mp3", "/d/b_2.mp3", "/d/c_3.mp3",
                                             "/d/sub/s_1.mp3"};

INSTANTIATE_TEST_SUITE_P(
    Polls, ProcessNamesStop,
    ::testing::Values(
        StopCase{1, 0, {"", "", ""}, kUntouched},
        StopCase{3, 0, {"a 1.mp3", "b 2.mp3", ""}, kUntouched},
        // A stop while the rows are cleaned leaves them as names, never full paths.
        StopCase{3, option::kProcessSubDirs, {"a 1.mp3", "b 2.mp3", ""}, kUntouched},
        // Rows 1 to 3 (polls 1 to 3), then the stop before the top directory's first rename
        // (poll 4): nothing is renamed.
        StopCase{
            4, option::kProcessSubDirs, {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"}, kUntouched},
        // The stop between two renames, from the last row (polls 5 and 6).
        StopCase{5,
                 option::kProcessSubDirs,
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"},
                 {"/d/a_1.mp3", "/d/b_2.mp3", "/d/c 3.mp3", "/d/sub/s_1.mp3"}},
        StopCase{6,
                 option::kProcessSubDirs,
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"},
                 {"/d/a_1.mp3", "/d/b 2.mp3", "/d/c 3.mp3", "/d/sub/s_1.mp3"}},
        // The stop before the sub-directory (poll 7): the top directory's renames are made,
        // and the sub-directory is not entered.
        StopCase{7,
                 option::kProcessSubDirs,
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"},
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3", "/d/sub/s_1.mp3"}},
        // The stop while the sub-directory's row is cleaned (poll 8): the top directory's
        // renames come before it in the walk; the sub-directory's are not made.
        StopCase{8,
                 option::kProcessSubDirs,
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"},
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3", "/d/sub/s_1.mp3"}},
        // The stop before the last directory's rename (poll 9): that one is not made.
        StopCase{9,
                 option::kProcessSubDirs,
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"},
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3", "/d/sub/s_1.mp3"}},
        StopCase{0,
                 option::kProcessSubDirs,
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3"},
                 {"/d/a 1.mp3", "/d/b 2.mp3", "/d/c 3.mp3", "/d/sub/s 1.mp3"}}));

// The renames of the last directory of a walk stop between two files, from the last row to
// the first: rows 1 to 3 are cleaned (polls 1 to 3), "c" is renamed (poll 4), and the stop
// comes before "b" (poll 5).
TEST(ProcessNames, LastDirectorysRenamesStopBetweenTwoFiles) {
    World w;
    for (const char* name : {"/d/a_1.mp3", "/d/b_2.mp3", "/d/c_3.mp3"})
        w.fs.addFile(name);
    w.ui.stopAtPoll = 5;
    NameTable table = tableOf({"a_1.mp3", "b_2.mp3", "c_3.mp3"});
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/a_1.mp3", "/d/b_2.mp3", "/d/c 3.mp3"}));
    EXPECT_TRUE(w.ui.prompts.empty());
}

// The steps of a walk grouped: "plan DIR" or "rename DIR" for each run of steps of one kind in
// one directory.
std::vector<std::string> stepGroups(const std::vector<std::string>& steps) {
    std::vector<std::string> groups;
    for (const std::string& step : steps) {
        const std::size_t space = step.find(' ');
        const std::string from = step.substr(space + 1, step.find(" -> ") - space - 1);
        const std::string group = step.substr(0, space) + " " + from.substr(0, from.rfind('/') + 1);
        if (groups.empty() || groups.back() != group)
            groups.push_back(group);
    }
    return groups;
}

// The most directories with renames planned and not yet made, at any one time.
std::size_t mostDirectoriesWaiting(const std::vector<std::string>& groups) {
    std::set<std::string> waiting;
    std::size_t most = 0;
    for (const std::string& group : groups) {
        const std::size_t space = group.find(' ');
        if (group.rfind("plan ", 0) == 0) {
            waiting.insert(group.substr(space + 1));
            most = std::max(most, waiting.size());
        } else {
            waiting.erase(group.substr(space + 1));
        }
    }
    return most;
}

struct WaitCase {
    const char* name;
    std::vector<std::pair<std::string, int>> directories;  // below /d/, with their file counts
    std::vector<std::string> groups;                       // the expected steps, grouped
    std::size_t mostWaiting;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessNamesWait : public ::testing::TestWithParam<WaitCase> {};

// A walk makes each directory's renames before it goes on to the next directory, in the order
// of the walk (a directory's files, then each of its sub-directories with everything below
// it). Where the cleaning asks nothing of the disk, the directories that come next are read,
// cleaned and planned before a directory's renames, up to about one plan's rows (1,000) and
// 64 directories, so a file system that journals puts their plans on disk in one go; every
// directory's renames are planned before they are made.
TEST_P(ProcessNamesWait, RenamesInTheOrderOfTheWalkThePlansOfTheNextOnesAhead) {
    const WaitCase& c = GetParam();
    World w;
    w.fs.addFile("/d/top_1.mp3");
    for (const auto& [sub, count] : c.directories) {
        w.fs.addDirectory("/d/" + sub);
        for (int i = 0; i < count; ++i)
            w.fs.addFile("/d/" + sub + "/f_" + std::to_string(i) + ".mp3");
    }
    NameTable table = tableOf({"top_1.mp3"});
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    const std::vector<std::string> groups = stepGroups(w.fs.steps);
    if (!c.groups.empty()) {
        EXPECT_EQ(groups, c.groups);
    }
    EXPECT_EQ(mostDirectoriesWaiting(groups), c.mostWaiting);
    // Every file was renamed, each once.
    const auto renames = static_cast<std::size_t>(
        std::count_if(w.fs.steps.begin(), w.fs.steps.end(),
                      [](const std::string& step) { return step.rfind("rename ", 0) == 0; }));
    std::size_t files = 1;
    for (const auto& [sub, count] : c.directories)
        files += static_cast<std::size_t>(count);
    EXPECT_EQ(renames, files);
    EXPECT_TRUE(w.ui.prompts.empty());
}

std::vector<std::pair<std::string, int>> manyDirectories(int count) {
    std::vector<std::pair<std::string, int>> dirs;
    for (int i = 0; i < count; ++i)
        dirs.emplace_back("s" + std::string(i < 10 ? "0" : "") + std::to_string(i), 1);
    return dirs;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ProcessNamesWait,
    ::testing::Values(
        // Small directories, depth first. (The top's sub-directories are listed after its
        // renames here, so nothing is read ahead of them.)
        WaitCase{"small",
                 {{"x", 1}, {"x/z", 1}, {"y", 1}},
                 {"plan /d/", "rename /d/", "plan /d/x/", "plan /d/x/z/", "plan /d/y/",
                  "rename /d/x/", "rename /d/x/z/", "rename /d/y/"},
                 3},
        // Directories of 400 files: read ahead until the rows ahead reach 1,000.
        WaitCase{"rows",
                 {{"a", 400}, {"b", 400}, {"c", 400}, {"d", 400}},
                 {"plan /d/", "rename /d/", "plan /d/a/", "plan /d/b/", "plan /d/c/", "plan /d/d/",
                  "rename /d/a/", "rename /d/b/", "rename /d/c/", "rename /d/d/"},
                 4},
        // A directory of more than one plan is not read ahead; its second plan is told before
        // its first rename.
        WaitCase{"large",
                 {{"a", 1}, {"b", 1500}, {"c", 1}},
                 {"plan /d/", "rename /d/", "plan /d/a/", "rename /d/a/", "plan /d/b/",
                  "plan /d/c/", "rename /d/b/", "rename /d/c/"},
                 2},
        // Seventy directories of a file each: 64 are read ahead of the one being renamed.
        WaitCase{"directories", manyDirectories(70), {}, 65}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

struct AheadCase {
    const char* name;
    int directories;
    int files;  // in each
};

void PrintTo(const AheadCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessNamesAhead : public ::testing::TestWithParam<AheadCase> {};

// The directories read ahead have their first plans told in one call, once half of what was
// read ahead has been renamed (at most 32 directories and 500 rows left), so a file system
// that journals flushes the plans of dozens of small directories at once rather than one each;
// every rename still comes after its plan, in the order of the walk.
TEST_P(ProcessNamesAhead, OneCallTellsThePlansOfManyDirectories) {
    const AheadCase& c = GetParam();
    World w;
    std::vector<std::string> expected;
    for (int d = 0; d < c.directories; ++d) {
        for (int f = 0; f < c.files; ++f) {
            const std::string name = "/d/s" + std::to_string(1000 + d) + "/f_" + std::to_string(f);
            w.fs.addFile(name + ".mp3");
            expected.push_back(name);
        }
    }
    NameTable table;
    Text dir = U"/d/";
    std::vector<Text> subDirs;
    ASSERT_TRUE(listDirectory(w.platform, dir, table, subDirs));
    w.process(table, dir, option::kProcessSubDirs, "mp3", &subDirs);
    // The first call is the first directory's own; the last may hold only the walk's tail.
    const auto& told = w.fs.plansTold;
    ASSERT_GE(told.size(), 2u);
    for (std::size_t k = 1; k + 1 < told.size(); ++k)
        EXPECT_TRUE(told[k].second >= 32 || told[k].first >= 500)
            << "call " << k << ": " << told[k].first << " renames, " << told[k].second
            << " directories";
    std::set<std::string> planned;
    std::vector<std::string> renamed;
    for (const std::string& step : w.fs.steps) {
        const std::string from =
            step.substr(step.find(' ') + 1, step.find(" -> ") - step.find(' ') - 1);
        if (step.rfind("plan ", 0) == 0) {
            planned.insert(from);
        } else {
            EXPECT_EQ(planned.count(from), 1u) << from << " renamed before its plan was told";
            renamed.push_back(from.substr(0, from.size() - 4));
        }
    }
    // Each directory's rows from the last up (as listed), the directories in the walk's order.
    std::vector<std::string> walkOrder;
    for (int d = 0; d < c.directories; ++d) {
        const auto first = expected.begin() + d * c.files;
        std::vector<std::string> rows(first, first + c.files);
        std::sort(rows.rbegin(), rows.rend());
        walkOrder.insert(walkOrder.end(), rows.begin(), rows.end());
    }
    EXPECT_EQ(renamed, walkOrder);
    EXPECT_TRUE(w.ui.prompts.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProcessNamesAhead,
                         ::testing::Values(AheadCase{"folders_of_one_file", 200, 1},
                                           AheadCase{"albums", 150, 14},
                                           AheadCase{"folders_of_30", 60, 30}),
                         [](const ::testing::TestParamInfo<AheadCase>& info) {
                             return std::string(info.param.name);
                         });

// A walk renames, numbers, reports and leaves the disk as it should: a target taken is
// numbered, a file gone meanwhile counts as done, a failure ends its directory's renames with
// its message and the next directories' are made, and a rule's deletion comes in the order of
// the walk.
TEST(ProcessNames, WalkRenamesEachDirectoryInTheOrderOfTheWalk) {
    struct Outcome {
        std::vector<std::string> files;
        std::vector<std::string> contents;
        std::vector<std::string> prompts;
        std::vector<std::string> rows;
        std::vector<std::string> cleaned;
    };
    auto run = [] {
        World w;
        ListingFileSystem fs;
        Platform platform{fs, w.ui, w.zip};
        fs.addFile("/d/top_a.mp3", "top a");
        fs.addFile("/d/top_b.mp3", "top b");
        // A target another file keeps: numbered.
        fs.addFile("/d/a/song one.mp3", "kept");
        fs.addFile("/d/a/song_one.mp3", "a1");
        fs.addFile("/d/a/x_y.mp3", "a2");
        fs.addFile("/d/a/z_w.mp3", "a3");
        // From the last row: a file gone from under its rename (another program deleted it),
        // then a rename refused, which ends the directory's renames.
        fs.addFile("/d/b/b_1.mp3", "b1");
        fs.addFile("/d/b/b_2.mp3", "b2");
        fs.addFile("/d/b/b_3.mp3", "b3");
        fs.addFile("/d/b/b_4.mp3", "b4");
        fs.goneBefore["/d/b/b_4.mp3"] = "/d/b/b_3.mp3";
        fs.failures["/d/b/b_2.mp3"] = ErrorKind::kPermissionDenied;
        // A rule deletes a file while the batches before are under way.
        fs.addFile("/d/c/junk_c.mp3", "junk");
        fs.addFile("/d/c/c_1.mp3", "c1");
        for (int k = 0; k < 4; ++k)
            fs.addFile("/d/e" + std::to_string(k) + "/e_" + std::to_string(k) + ".mp3", "e");
        // Enough rows in a and b that the renames of the directories before c are under way
        // while c is cleaned.
        for (int k = 0; k < 600; ++k) {
            fs.addFile("/d/a/f_" + std::to_string(k) + ".mp3", "fill");
            fs.addFile("/d/b/f_" + std::to_string(k) + ".mp3", "fill");
        }
        w.rules.push_back({U"junk", 1, RuleType::kDeleteFileNoConfirm});
        NameTable table = tableOf({"top_a.mp3", "top_b.mp3"});
        Text dir = U"/d/";
        std::vector<std::string> cleaned;
        processNames(platform, table, U"mp3", option::kProcessSubDirs, dir, w.rules,
                     [&](const Text& d, const NameTable& t) {
                         cleaned.push_back(encodeUtf8(d) + " " + std::to_string(t.size()));
                     });
        Outcome out;
        for (const std::string& f : fs.files()) {
            if (fs.content(f) == "fill") {
                EXPECT_NE(f.find("/f "), std::string::npos) << f;
                continue;
            }
            out.files.push_back(f);
            out.contents.push_back(fs.content(f));
        }
        for (const auto& p : w.ui.prompts)
            out.prompts.push_back(p.prompt);
        for (const NameRow& r : table)
            out.rows.push_back(encodeUtf8(r.original) + " > " + encodeUtf8(r.proposed));
        out.cleaned = cleaned;
        return out;
    };

    const Outcome later = run();
    EXPECT_EQ(later.cleaned.size(), 8u);
    EXPECT_EQ(later.files, (std::vector<std::string>{
                               "/d/a/song one 1.mp3", "/d/a/song one.mp3", "/d/a/x y.mp3",
                               "/d/a/z w.mp3", "/d/b/b 4.mp3", "/d/b/b_1.mp3", "/d/b/b_2.mp3",
                               "/d/c/c 1.mp3", "/d/e0/e 0.mp3", "/d/e1/e 1.mp3", "/d/e2/e 2.mp3",
                               "/d/e3/e 3.mp3", "/d/top a.mp3", "/d/top b.mp3"}));
    EXPECT_EQ(later.contents[0], "a1");
    EXPECT_EQ(later.contents[1], "kept");
    EXPECT_EQ(later.prompts,
              (std::vector<std::string>{"Error: Permission denied. Stopped renaming at file: "
                                        "/d/b/b_2.mp3"}));
    EXPECT_EQ(later.rows, (std::vector<std::string>{"/d/top_a.mp3 > /d/top a.mp3",
                                                    "/d/top_b.mp3 > /d/top b.mp3"}));
}

// A failure that holds for the whole run (a read-only or full medium, a file system gone) is
// told once and ends the walk: nothing is tried after it, the folders after it keep their
// names. Any other failure ends only its folder's renames, and the walk goes on.
struct WholeRunCase {
    const char* label;
    int errnoValue;
    bool onlyOneFile;  // only /d/s2/a_1.mp3 fails; otherwise every rename from it on
    bool endsRun;
};

class ProcessNamesWholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(ProcessNamesWholeRun, IsToldOnceAndEndsTheWalk) {
    const WholeRunCase& c = GetParam();
    World w;
    w.fs.addFile("/d/a_top.mp3", "t");
    for (int k = 0; k < 5; ++k) {
        const std::string sub = "/d/s" + std::to_string(k) + "/";
        w.fs.addFile(sub + "a_1.mp3", "a");
        w.fs.addFile(sub + "a_2.mp3", "b");
    }
    w.fs.failErrno = c.errnoValue;
    w.fs.failFrom = "/d/s2/a_1.mp3";
    w.fs.failOnlyThere = c.onlyOneFile;
    NameTable table = tableOf({"a_top.mp3"});
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);

    const std::string told = "Error: " + encodeUtf8(errorFromErrno(c.errnoValue).description()) +
                             ". Stopped renaming at file: /d/s2/a_";
    std::vector<std::string> prompts;
    for (const auto& p : w.ui.prompts)
        prompts.push_back(p.prompt);
    // The renames run from a folder's last row: a_2 fails first unless only a_1 is made to.
    const std::string first = told + (c.onlyOneFile ? "1.mp3" : "2.mp3");
    std::vector<std::string> renamedAfter;  // the renames made in the folders after s2
    for (const std::string& step : w.fs.steps) {
        if (step.rfind("rename /d/s3/", 0) == 0 || step.rfind("rename /d/s4/", 0) == 0)
            renamedAfter.push_back(step);
    }
    // The folders before the failure are renamed in every case.
    for (const char* f : {"/d/a top.mp3", "/d/s0/a 1.mp3", "/d/s1/a 2.mp3"})
        EXPECT_TRUE(w.fs.isFile(f)) << f;
    if (c.endsRun) {
        EXPECT_EQ(prompts, std::vector<std::string>{first});
        EXPECT_EQ(w.fs.failedRenames.size(), 1u) << "nothing is tried after the failure";
        EXPECT_TRUE(renamedAfter.empty()) << renamedAfter.front();
        for (const char* f : {"/d/s3/a_1.mp3", "/d/s3/a_2.mp3", "/d/s4/a_1.mp3", "/d/s4/a_2.mp3"})
            EXPECT_TRUE(w.fs.isFile(f)) << f << " keeps its name";
    } else if (c.onlyOneFile) {
        // One file's failure: told for it, and every other folder is renamed.
        EXPECT_EQ(prompts, std::vector<std::string>{first});
        for (const char* f : {"/d/s2/a 2.mp3", "/d/s2/a_1.mp3", "/d/s3/a 1.mp3", "/d/s4/a 2.mp3"})
            EXPECT_TRUE(w.fs.isFile(f)) << f;
    } else {
        // Told per folder: each of the three folders stops at its own first failure.
        EXPECT_EQ(prompts.size(), 3u);
        EXPECT_EQ(w.fs.failedRenames.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ProcessNamesWholeRun,
                         ::testing::Values(WholeRunCase{"ReadOnly", EROFS, false, true},
                                           WholeRunCase{"Full", ENOSPC, false, true},
                                           WholeRunCase{"DeviceGone", EIO, false, true},
                                           WholeRunCase{"ReadOnlyAtOneFile", EROFS, true, true},
                                           WholeRunCase{"OneFileRefused", EACCES, true, false},
                                           WholeRunCase{"EveryFileRefused", EACCES, false, false}),
                         [](const ::testing::TestParamInfo<WholeRunCase>& info) {
                             return info.param.label;
                         });

// A rule's deletion on a read-only medium is told once: the walk cleans and renames nothing
// more, rather than telling the same failure for every folder.
TEST(ProcessNames, RuleFailingForTheWholeRunIsToldOnce) {
    World w;
    for (int k = 0; k < 5; ++k) {
        const std::string sub = "/d/s" + std::to_string(k) + "/";
        w.fs.addFile(sub + "junk_1.mp3", "j");
        w.fs.addFile(sub + "a_1.mp3", "a");
    }
    w.fs.removeErrno = EROFS;
    w.rules.push_back({U"junk", 1, RuleType::kDeleteFileNoConfirm});
    NameTable table;
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    ASSERT_EQ(w.ui.prompts.size(), 1u);
    EXPECT_EQ(w.ui.prompts[0].prompt, "Error: " + encodeUtf8(errorFromErrno(EROFS).description()) +
                                          ". Stopped renaming at file: junk_1.mp3");
    EXPECT_EQ(w.fs.removesTried, 1);
    for (const std::string& step : w.fs.steps)
        EXPECT_NE(step.rfind("rename ", 0), 0u) << step;
}

// ---- The listers ----

TEST(ListSubDirs, ListsDirectoriesOnlyNeverDotEntries) {
    World w;
    w.fs.addFile("/d/file.mp3");
    w.fs.addDirectory("/d/b");
    w.fs.addDirectory("/d/a");
    w.fs.addDotEntries = true;
    std::vector<Text> names = {U"stale"};
    Text dir = U"/d";
    listSubDirs(w.platform, dir, names);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names, (std::vector<Text>{U"a", U"b"}));
    EXPECT_EQ(dir, U"/d/");
    EXPECT_TRUE(w.ui.prompts.empty());
}

TEST(ListFiles, ListsOrdinaryFilesOnly) {
    World w;
    w.fs.addFile("/d/b.mp3");
    w.fs.addFile("/d/A.mp3");
    w.fs.addDirectory("/d/sub");
    w.fs.addFile("/d/.hidden");
    NameTable table = {{U"stale", U"stale"}};
    Text dir = U"/d";
    listFiles(w.platform, dir, table);
    EXPECT_EQ(table.size(), 2u);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].original, U"A.mp3");
    EXPECT_EQ(table[1].original, U"b.mp3");
    EXPECT_TRUE(table[0].proposed.empty());
    EXPECT_EQ(dir, U"/d/");
}

TEST(Listers, UnreadableDirectoryMessages) {
    const std::string unreadable =
        "The selected directory could not be read. It may have been moved or deleted by another "
        "program. Pick a new directory.";
    struct Case {
        int error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {ErrorKind::kFileNotFound, unreadable},
        {ErrorKind::kPathNotFound, unreadable},
        {ErrorKind::kPermissionDenied,
         "Error: " + encodeUtf8(makeError(ErrorKind::kPermissionDenied).description()) + "."},
    };
    for (const Case& c : cases) {
        World w;
        w.fs.addFile("/d/a.mp3");
        w.fs.listFailures["/d/"] = c.error;
        NameTable table;
        std::vector<Text> names;
        Text dir = U"/d/";
        listFiles(w.platform, dir, table);
        EXPECT_EQ(table.size(), 0u);
        listSubDirs(w.platform, dir, names);
        EXPECT_EQ(names.size(), 0u);
        ASSERT_EQ(w.ui.prompts.size(), 2u);
        for (const auto& p : w.ui.prompts) {
            EXPECT_EQ(p.prompt, c.message);
            EXPECT_EQ(p.buttons, Buttons::kOk);
            EXPECT_EQ(p.title, "");
        }
    }
}

TEST(Listers, MissingDirectoryAsksForANewOne) {
    World w;
    NameTable table;
    Text dir = U"/gone";
    listFiles(w.platform, dir, table);
    EXPECT_EQ(table.size(), 0u);
    ASSERT_EQ(w.ui.prompts.size(), 1u);
    EXPECT_EQ(w.ui.prompts[0].prompt,
              "The selected directory could not be read. It may have been moved or deleted by "
              "another program. Pick a new directory.");
}

TEST(ListSubDirs, FailureMidwayKeepsTheNamesGatheredSoFar) {
    World w;
    for (const char* d : {"/d/a", "/d/b", "/d/c"})
        w.fs.addDirectory(d);
    w.fs.attrFailures["/d/b"] = ErrorKind::kFileNotFound;
    std::vector<Text> names;
    Text dir = U"/d/";
    listSubDirs(w.platform, dir, names);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names, (std::vector<Text>{U"a"}));
    ASSERT_EQ(w.ui.prompts.size(), 1u);
}

// The sub-directories read with a directory's files serve the walk, so the directory is not
// listed again; unless its cleaning has made a folder (Convert to Directory), which the walk
// then enters too.
TEST(ProcessNames, EntersTheSubDirectoriesReadWithTheFilesAndAnyTheCleaningMade) {
    struct Case {
        const char* name;
        RuleSet rules;
        std::vector<std::string> dirsCleaned;
        long listings;  // of the top directory: its one reading, and a second after a folder
                        // was made
    };
    const Case cases[] = {
        {"no folder made", {}, {"/d/:", "/d/old/:"}, 2},
        {"a folder made",
         {ActionRule{U"marrows", 2, RuleType::kConvertToDirectory}},
         {"/d/:", "/d/Marrows/:", "/d/old/:"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.fs.addFile("/d/Marrows - Rain_Song.mp3", "song");
        w.fs.addFile("/d/old/o_1.mp3", "old");
        w.rules = c.rules;
        NameTable table;
        std::vector<Text> subDirs;
        Text dir = U"/d";
        ASSERT_TRUE(listDirectory(w.platform, dir, table, subDirs));
        EXPECT_EQ(subDirs, std::vector<Text>{U"old"});
        w.process(table, dir, option::kProcessSubDirs | option::kAutoApply, "mp3", &subDirs);
        std::vector<std::string> dirs;
        for (const std::string& line : w.cleaned)
            dirs.push_back(line.substr(0, line.find(':') + 1));
        EXPECT_EQ(dirs, c.dirsCleaned);
        const auto lists = w.calls("list");
        EXPECT_EQ(std::count(lists.begin(), lists.end(), "/d/"), c.listings);
        EXPECT_EQ(w.fs.content("/d/old/o 1.mp3"), "old");
    }
}

// The walk reads a sub-directory's files and sub-directories at once: one failure, one message.
TEST(ProcessNames, UnreadableSubDirectoryIsReportedOnce) {
    World w;
    w.fs.addFile("/d/s/a_b.mp3");
    w.fs.listFailures["/d/s/"] = ErrorKind::kPermissionDenied;
    NameTable table;
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(w.ui.prompts.size(), 1u);
    EXPECT_EQ(w.fs.files(), (std::vector<std::string>{"/d/s/a_b.mp3"}));
}

// Sub-directories that cannot be listed: a file system gone (its daemon dead) is told once and
// the walk lists no further folder; a folder refused to the user is told for itself, and the
// walk goes on with the next.
class UnlistableSubDirectories : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(UnlistableSubDirectories, AreToldOnceOnlyWhenTheFailureHoldsForTheRun) {
    const auto [errnoValue, told] = GetParam();
    World w;
    for (int k = 0; k < 5; ++k) {
        const std::string sub = "/d/s" + std::to_string(k) + "/";
        w.fs.addFile(sub + "a_b.mp3");
        w.fs.listErrnos[sub] = errnoValue;
    }
    NameTable table;
    Text dir = U"/d/";
    w.process(table, dir, option::kProcessSubDirs);
    EXPECT_EQ(static_cast<int>(w.ui.prompts.size()), told);
    EXPECT_EQ(w.fs.listsFailed, told) << "no folder is listed after a failure for the run";
}

INSTANTIATE_TEST_SUITE_P(Failures, UnlistableSubDirectories,
                         ::testing::Values(std::pair{ENOTCONN, 1}, std::pair{EIO, 1},
                                           std::pair{EACCES, 5}));

}  // namespace
}  // namespace quorvel
