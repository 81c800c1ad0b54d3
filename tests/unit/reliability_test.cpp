// Nothing is lost: the batch driver with Process Sub-Dirs and Auto Apply on real folders, with
// the real cleaner. After every run the files' contents are what they were (except files a
// rule deleted), no name is overwritten, and every failure is reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "fakes/ordinary_user.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "unit/rename_test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;

// The real file system, with a hook that runs just before every rename: another program
// acting behind the engine's back.
class HookedFileSystem : public PosixFileSystem {
  public:
    std::function<void(const std::string& from, const std::string& to)> beforeRename;
    void rename(const Text& from, const Text& to) override {
        if (beforeRename)
            beforeRename(encodeUtf8(from), encodeUtf8(to));
        PosixFileSystem::rename(from, to);
    }
};

void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry below `root` (links not followed): relative path -> content for a file,
// "-> target" for a symbolic link.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).native();
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).native();
        } else if (it->is_regular_file()) {
            out[rel] = readAll(it->path());
        }
    }
    return out;
}

std::vector<std::string> contentsOf(const std::map<std::string, std::string>& snap) {
    std::vector<std::string> out;
    for (const auto& [path, content] : snap)
        out.push_back(content);
    std::sort(out.begin(), out.end());
    return out;
}

class Reliability : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        root = tmp.path() + "/tree";
        fs::create_directory(root);
    }
    void TearDown() override { fs::current_path(cwd_); }

    // Lists the top directory and cleans the whole tree, renaming as it goes.
    NameTable run() {
        Platform platform{files, ui, zip};
        Text dir = decodeUtf8(root);
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", option::kProcessSubDirs | option::kAutoApply, dir,
                     rules);
        return table;
    }

    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto& p : ui.prompts)
            out.push_back(p.prompt);
        return out;
    }

    TempDir tmp;
    std::string root;
    HookedFileSystem files;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    RuleSet rules;

  private:
    fs::path cwd_;
};

TEST_F(Reliability, MixedTreeIsCleanedWithoutLosingAnything) {
    const std::string n249(249, 'n');
    const std::string outside = tmp.path() + "/outside";
    // Three names that clean to one, a chain (the first row's target is the second row's
    // name), names that are not UTF-8, hold odd characters or are 255 bytes long.
    write(root + "/a b.mp3", "c1");
    write(root + "/a_b.mp3", "c2");
    write(root + "/a__b.mp3", "c3");
    write(root + "/song x x.mp3", "chainA");
    write(root + "/song x.mp3", "chainB");
    write(root + "/\xff\xfe_song.mp3", "bin");
    write(root + "/-_song*?.mp3", "odd1");
    write(root + "/a\\b_c.mp3", "odd2");
    write(root + "/ctl\x01_q\x1f.mp3", "odd3");
    write(root + "/a_" + n249 + ".mp3", "long");
    write(root + "/notes.txt", "notes");
    // Sub-directories, walked depth first.
    write(root + "/sub/a_b.mp3", "s1");
    write(root + "/sub/a b.mp3", "s2");
    write(root + "/sub/deeper/p_q.mp3", "s3");
    // Never touched: a hidden directory, whatever a link to a directory leads to, the target
    // of a link to a file.
    write(root + "/.git/a_b.mp3", "git1");
    write(root + "/.git/objects/c_d.mp3", "git2");
    write(outside + "/o_1.mp3", "out");
    write(outside + "/target_1.mp3", "tgt");
    fs::create_directory_symlink(outside, root + "/linkdir");
    fs::create_directory_symlink(root + "/sub", root + "/alias");
    fs::create_symlink(outside + "/target_1.mp3", root + "/l_1.mp3");
    rules.push_back({U"x", 1, RuleType::kDeleteStringAndWords});
    const auto before = snapshot(root);
    const auto outsideBefore = snapshot(outside);

    const NameTable table = run();

    EXPECT_EQ(prompts(), std::vector<std::string>{});
    const std::map<std::string, std::string> expected = {
        {"a b.mp3", "c1"},
        {"a b 1.mp3", "c3"},
        {"a b 2.mp3", "c2"},
        {"song x.mp3", "chainA"},
        {"song.mp3", "chainB"},
        {"\xff\xfe song.mp3", "bin"},
        {"song*?.mp3", "odd1"},
        {"a\\b c.mp3", "odd2"},
        {"ctl\x01 q\x1f.mp3", "odd3"},
        {"a " + n249 + ".mp3", "long"},
        {"notes.txt", "notes"},
        {"sub/a b.mp3", "s2"},
        {"sub/a b 1.mp3", "s1"},
        {"sub/deeper/p q.mp3", "s3"},
        {".git/a_b.mp3", "git1"},
        {".git/objects/c_d.mp3", "git2"},
        {"linkdir", "-> " + outside},
        {"alias", "-> " + root + "/sub"},
        {"l 1.mp3", "-> " + outside + "/target_1.mp3"},
    };
    EXPECT_EQ(snapshot(root), expected);
    EXPECT_EQ(contentsOf(snapshot(root)), contentsOf(before));
    EXPECT_EQ(snapshot(outside), outsideBefore);
    // The top table holds full paths, each proposal where its file landed.
    for (const NameRow& row : table) {
        if (row.original.empty())
            break;
        EXPECT_TRUE(fs::exists(fs::symlink_status(encodeUtf8(row.proposed))))
            << encodeUtf8(row.proposed);
    }
}

TEST_F(Reliability, FileRemovedBehindTheEnginesBackIsPassedOverSilently) {
    write(root + "/a_1.mp3", "one");
    write(root + "/b_2.mp3", "two");
    write(root + "/c_3.mp3", "three");
    files.beforeRename = [&](const std::string& from, const std::string&) {
        if (from == root + "/b_2.mp3")
            fs::remove(from);
    };
    run();
    EXPECT_EQ(prompts(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(root),
              (std::map<std::string, std::string>{{"a 1.mp3", "one"}, {"c 3.mp3", "three"}}));
}

TEST_F(Reliability, TargetTakenJustBeforeTheRenameIsNeverOverwritten) {
    write(root + "/a_1.mp3", "mine");
    files.beforeRename = [&](const std::string&, const std::string& to) {
        if (to == root + "/a 1.mp3" && !fs::exists(to))
            write(to, "theirs");
    };
    run();
    EXPECT_EQ(prompts(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(root),
              (std::map<std::string, std::string>{{"a 1.mp3", "theirs"}, {"a 2.mp3", "mine"}}));
}

TEST_F(Reliability, CollisionBeyondTheNameLimitKeepsItsNameWithAMessage) {
    // Both names are 255 bytes; the numbered target would be 257: never tried.
    const std::string n249(249, 'n');
    write(root + "/b_" + n249 + ".mp3", "under");
    write(root + "/b " + n249 + ".mp3", "clean");
    const auto before = snapshot(root);
    run();
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(
        prompts()[0].rfind("Error: File name is too long; " + root + "/b " + n249 + " 1.mp3", 0),
        0u);
    EXPECT_NE(prompts()[0].find(". The file keeps its name: " + root + "/b_"), std::string::npos);
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(Reliability, ReadOnlyDirectoryIsReportedAndNothingIsLost) {
    write(root + "/ro/a_1.mp3", "locked");
    write(root + "/ok/b_2.mp3", "free");
    testkit::runAsOrdinaryUser(tmp.path(), [&] {
        fs::permissions(root + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
        const auto before = snapshot(root);
        run();
        ASSERT_EQ(ui.prompts.size(), 1u);
        EXPECT_EQ(prompts()[0],
                  "Error: Permission denied. Stopped renaming at file: " + root + "/ro/a_1.mp3");
        EXPECT_EQ(contentsOf(snapshot(root)), contentsOf(before));
        EXPECT_EQ(readAll(root + "/ok/b 2.mp3"), "free");
    });
}

TEST_F(Reliability, DirectoryReplacedByAFileIsReportedAndNothingIsLost) {
    // A failure that holds for root too: while the renames of "s" run, another program moves
    // the directory away and puts a file in its place.
    write(root + "/s/a_1.mp3", "one");
    write(root + "/s/b_2.mp3", "two");
    write(root + "/t/c_3.mp3", "three");
    files.beforeRename = [&](const std::string& from, const std::string&) {
        if (from.rfind(root + "/s/", 0) == 0 && !fs::exists(root + "/s.away")) {
            fs::rename(root + "/s", root + "/s.away");
            write(root + "/s", "intruder");
        }
    };
    const auto before = snapshot(root);
    run();
    // The directory's files are gone from where they were listed; the walk reports the
    // directory it can no longer read.
    ASSERT_GE(ui.prompts.size(), 1u);
    for (const auto& p : prompts()) {
        EXPECT_TRUE(p.rfind("Error: ", 0) == 0 ||
                    p.rfind("The selected directory could not be read.", 0) == 0)
            << p;
    }
    std::vector<std::string> expected = contentsOf(before);
    expected.push_back("intruder");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contentsOf(snapshot(root)), expected);
    EXPECT_EQ(readAll(root + "/s.away/a_1.mp3"), "one");
    EXPECT_EQ(readAll(root + "/t/c 3.mp3"), "three");
}

// More renames than one plan of the journal holds, each to a taken name: after the first, the
// numbered names are foreseen and planned with the renames. Every one lands numbered, has its
// record, and goes back on undo.
TEST_F(Reliability, ManyNumberedNamesOverSeveralPlansAreJournaledAndUndone) {
    constexpr int kPairs = 1100;
    for (int i = 0; i < kPairs; ++i) {
        const std::string n = std::to_string(10000 + i);
        write(root + "/s " + n + " x.mp3", "kept" + n);
        write(root + "/s_" + n + "_x.mp3", "moved" + n);
    }
    const auto before = snapshot(root);
    const JournalStore store(tmp.path() + "/journal");
    long long id = 0;
    {
        RunJournal journal(store, {journalTimeNow(), decodeUtf8(root), 0});
        JournalingFileSystem journaled(files, journal);
        Platform platform{journaled, ui, zip};
        Text dir = decodeUtf8(root);
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", option::kProcessSubDirs | option::kAutoApply, dir,
                     rules);
        journal.finish(journaled.counts());
        id = journal.id();
        EXPECT_EQ(journaled.counts().renames, kPairs);
    }
    EXPECT_EQ(prompts(), std::vector<std::string>{});
    const auto after = snapshot(root);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.at("s 10000 x 1.mp3"), "moved10000");
    EXPECT_EQ(after.at("s 11099 x 1.mp3"), "moved11099");

    const std::optional<JournalContents> run = store.read(id);
    ASSERT_TRUE(run);
    EXPECT_TRUE(undoChanges(files, run->records, false, {}).allReverted());
    EXPECT_EQ(snapshot(root), before);
}

// A directory that goes away while its names are being cleaned, on real folders: another
// program deletes it, moves it out of the tree, or moves it away and makes a new one of the
// same name. The run tells it once, not once per file; the rows cleaned before keep their
// proposals, the rest get none; and nothing in the moved folder is renamed or walked into.
enum class Vanish { kDeleted, kMovedAway, kReplaced };

struct VanishCase {
    const char* label;
    Vanish how;
    bool confined;
};

std::ostream& operator<<(std::ostream& os, const VanishCase& c) {
    return os << c.label;
}

class VanishingDirectory : public ::testing::TestWithParam<VanishCase> {};

// User services that run a hook when events are let through for the n-th time.
class HookedUserServices : public ScriptedUserServices {
  public:
    int atEvents = 0;
    std::function<void()> hook;
    void processPendingEvents() override {
        ScriptedUserServices::processPendingEvents();
        if (pendingEventCalls == atEvents && hook)
            hook();
    }
};

TEST_P(VanishingDirectory, IsToldOnceAndItsRemainingRowsGetNoProposal) {
    const VanishCase c = GetParam();
    TempDir tmp;
    const std::string top = tmp.path() + "/top";
    const std::string dir = top + "/Sub";
    const std::string away = tmp.path() + "/away";
    constexpr int kFiles = 250;
    for (int i = 0; i < kFiles; ++i)
        write(dir + "/Song_" + std::to_string(1000 + i) + ".mp3", std::to_string(i));
    write(dir + "/Deeper/Deep_Song.mp3", "deep");

    PosixFileSystem files;
    if (c.confined)
        files.confineTo(decodeUtf8(top));
    HookedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{files, ui, zip};
    Text at = decodeUtf8(dir);
    NameTable table;
    listFiles(platform, at, table);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kFiles));

    // Events are let through before rows 0, 100 and 200: the directory goes at row 100.
    ui.atEvents = 2;
    ui.hook = [&] {
        if (c.how == Vanish::kDeleted) {
            fs::remove_all(dir);
        } else {
            fs::rename(dir, away);
            if (c.how == Vanish::kReplaced)
                fs::create_directory(dir);
        }
    };
    processNames(platform, table, U"mp3", option::kAutoApply | option::kProcessSubDirs, at, {});

    std::vector<std::string> shown;
    for (const auto& p : ui.prompts)
        shown.push_back(p.prompt);
    EXPECT_EQ(shown, std::vector<std::string>{encodeUtf8(message::kDirectoryUnreadable)});
    for (int i = 0; i < kFiles; ++i) {
        const std::string proposal = encodeUtf8(table[static_cast<std::size_t>(i)].proposed);
        if (i < 100) {
            EXPECT_EQ(proposal, "Song " + std::to_string(1000 + i) + ".mp3") << i;
        } else {
            EXPECT_EQ(proposal, "") << i;
        }
    }
    if (c.how != Vanish::kDeleted) {
        // The folder moved away keeps every name it had: no rename, no walk below it.
        const auto moved = snapshot(away);
        EXPECT_EQ(moved.size(), static_cast<std::size_t>(kFiles + 1));
        EXPECT_EQ(moved.count("Song_1000.mp3"), 1u);
        EXPECT_EQ(moved.count("Deeper/Deep_Song.mp3"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, VanishingDirectory,
    ::testing::Values(VanishCase{"DeletedConfined", Vanish::kDeleted, true},
                      VanishCase{"MovedAwayConfined", Vanish::kMovedAway, true},
                      VanishCase{"ReplacedConfined", Vanish::kReplaced, true},
                      VanishCase{"Deleted", Vanish::kDeleted, false},
                      VanishCase{"MovedAway", Vanish::kMovedAway, false}),
    [](const ::testing::TestParamInfo<VanishCase>& info) { return info.param.label; });

}  // namespace
}  // namespace quorvel
