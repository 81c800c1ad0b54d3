// The engine on a real folder whose directories are swapped for symbolic links to a folder
// outside it while the engine works, once at a chosen moment and in a loop of exchanges racing
// the engine. The disk is confined to the top folder, as the command line confines it: the
// files outside are never renamed, moved or deleted, and every file of the tree stays below it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

namespace stdfs = std::filesystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;

std::string readAll(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Relative path -> content of every file below `root`, links not followed.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            out[stdfs::relative(entry.path(), root).string()] = readAll(entry.path());
    }
    return out;
}

// The contents of every file below `root`, sorted.
std::multiset<std::string> contentsBelow(const std::string& root) {
    std::multiset<std::string> out;
    for (const auto& [path, content] : filesBelow(root))
        out.insert(content);
    return out;
}

// A confined disk that calls `afterList` after every listing it gave; one reading of a
// directory's files and sub-directories counts as a listing of its files.
class HookedFileSystem : public PosixFileSystem {
  public:
    std::function<void(const std::string& dir, ListKind kind)> afterList;

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        std::vector<Text> names = PosixFileSystem::list(dir, kind);
        if (afterList)
            afterList(encodeUtf8(dir), kind);
        return names;
    }
    DirectoryListing listFilesAndDirectories(const Text& dir) override {
        DirectoryListing listing = PosixFileSystem::listFilesAndDirectories(dir);
        if (afterList)
            afterList(encodeUtf8(dir), ListKind::kFiles);
        return listing;
    }
    // Called before every rename.
    std::function<void(const std::string& from)> beforeRename;
    void rename(const Text& from, const Text& to) override {
        if (beforeRename)
            beforeRename(encodeUtf8(from));
        PosixFileSystem::rename(from, to);
    }
};

class Confinement : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd_ = stdfs::current_path();
        top_ = tmp_ / "top";
        outside_ = tmp_ / "outside";
        tmp_.mkdir("top");
        tmp_.mkdir("outside");
        // Names the engine would rename, delete or move, were it ever to reach them.
        for (const char* name : {"out_one.mp3", "out_two.mp3", "spam_out.mp3", "band_out.mp3"})
            tmp_.write(std::string("outside/") + name, std::string("outside:") + name);
        outsideBefore_ = filesBelow(outside_);
    }
    void TearDown() override { stdfs::current_path(cwd_); }

    void write(const std::string& relative) {
        tmp_.write("top/" + relative, "top:" + relative);
        written_.insert("top:" + relative);
    }

    // Runs the engine as `quorvel-cli apply` does on the top folder.
    void run(PosixFileSystem& fs, OptionFlags flags, const RuleSet& rules) {
        fs.confineTo(decodeUtf8(top_));
        Platform platform{fs, ui_, zip_};
        Text dir = decodeUtf8(top_);
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", flags | option::kAutoApply, dir, rules);
        stdfs::current_path(cwd_);
    }

    void expectOutsideUntouchedAndNothingLost() {
        EXPECT_EQ(filesBelow(outside_), outsideBefore_);
        EXPECT_EQ(contentsBelow(top_), written_);
    }

    bool shown(const std::string& text) const {
        for (const auto& p : ui_.prompts) {
            if (p.prompt.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    TempDir tmp_;
    std::string top_;
    std::string outside_;
    std::map<std::string, std::string> outsideBefore_;
    std::multiset<std::string> written_;
    ScriptedUserServices ui_;
    ScriptedArchiveTester zip_;

  private:
    stdfs::path cwd_;
};

// The folder "b" becomes a link to the outside folder (its real self hidden beside it) at a
// chosen moment of the walk: after the walk has listed it among the sub-folders and gone into
// "a" first, or after the walk has listed b's own files.
TEST_F(Confinement, AFolderSwappedForALinkDuringTheWalkLeadsNowhereOutside) {
    struct Case {
        const char* name;
        std::string swapAfter;  // the listing after which b is swapped
        ListKind kind;
        bool refused;   // b can no longer be read, or is found moved away before its names
                        // are cleaned, and nothing in the real b is renamed
        long messages;  // how often: once, by the one reading of b's files and
                        // sub-directories (the walk goes no further into a folder it could
                        // not read), or by the check before b's names are cleaned
    };
    const Case cases[] = {
        {"after the walk went into a", "/top/a/", ListKind::kFiles, true, 1},
        {"after b's own files were listed", "/top/b/", ListKind::kFiles, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(top_);
        tmp_.mkdir("top");
        written_.clear();
        ui_.prompts.clear();
        write("top_x.mp3");
        tmp_.mkdir("top/a");
        tmp_.mkdir("top/b");
        tmp_.mkdir("top/b/deeper");
        write("a/a_x.mp3");
        write("b/b_x.mp3");
        write("b/deeper/d_x.mp3");

        HookedFileSystem fs;
        bool swapped = false;
        fs.afterList = [&](const std::string& dir, ListKind kind) {
            if (swapped || kind != c.kind || dir.size() < c.swapAfter.size() ||
                dir.compare(dir.size() - c.swapAfter.size(), c.swapAfter.size(), c.swapAfter) !=
                    0) {
                return;
            }
            swapped = true;
            ASSERT_EQ(::rename((top_ + "/b").c_str(), (top_ + "/.b-real").c_str()), 0);
            ASSERT_EQ(::symlink(outside_.c_str(), (top_ + "/b").c_str()), 0);
        };
        run(fs, option::kProcessSubDirs, {{U"spam", 1, RuleType::kDeleteFileNoConfirm}});
        ASSERT_TRUE(swapped);

        expectOutsideUntouchedAndNothingLost();
        EXPECT_EQ(tmp_.read("top/top x.mp3"), "top:top_x.mp3");
        EXPECT_EQ(tmp_.read("top/a/a x.mp3"), "top:a/a_x.mp3");
        if (c.refused) {
            // Reported, and b's files stay as they were.
            EXPECT_TRUE(shown(encodeUtf8(message::kDirectoryUnreadable)));
            EXPECT_EQ(std::count_if(ui_.prompts.begin(), ui_.prompts.end(),
                                    [](const auto& p) {
                                        return p.prompt ==
                                               encodeUtf8(message::kDirectoryUnreadable);
                                    }),
                      c.messages);
            EXPECT_EQ(tmp_.read("top/.b-real/b_x.mp3"), "top:b/b_x.mp3");
        } else {
            EXPECT_EQ(tmp_.read("top/.b-real/b x.mp3"), "top:b/b_x.mp3");
            EXPECT_EQ(tmp_.read("top/.b-real/deeper/d x.mp3"), "top:b/deeper/d_x.mp3");
        }
    }
}

// Another program replaces the folder "b" by a folder of its own holding the same names, after
// the walk listed b's files, or as b's first rename starts (after the walk's last check of b).
// Nothing is ever done in the new folder: replaced before the check, b is reported once and
// nothing is done in it; replaced after, its renames, and the walk below it, go through the
// descriptor opened when b was listed, into the folder listed.
TEST_F(Confinement, AFolderReplacedBehindTheWalkHasNothingDoneInTheNewOne) {
    struct Case {
        const char* name;
        bool atRename;  // replaced as the first rename starts, not after the listing
    };
    for (const Case& c :
         {Case{"after b's files were listed", false}, Case{"as b's first rename starts", true}}) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(top_);
        tmp_.mkdir("top");
        written_.clear();
        ui_.prompts.clear();
        write("a/a_x.mp3");
        write("b/b_x.mp3");
        write("b/b_y.mp3");
        write("b/deeper/d_x.mp3");

        HookedFileSystem fs;
        bool replaced = false;
        const auto replace = [&] {
            replaced = true;
            ASSERT_EQ(::rename((top_ + "/b").c_str(), (top_ + "/.b-listed").c_str()), 0);
            for (const char* name : {"b_x.mp3", "b_y.mp3", "deeper/d_x.mp3"})
                tmp_.write(std::string("top/b/") + name, std::string("new:") + name);
        };
        const std::string b = top_ + "/b/";
        fs.afterList = [&](const std::string& dir, ListKind) {
            if (!c.atRename && !replaced && dir == b)
                replace();
        };
        fs.beforeRename = [&](const std::string& from) {
            if (c.atRename && !replaced && from.rfind(b, 0) == 0)
                replace();
        };
        run(fs, option::kProcessSubDirs, {});
        ASSERT_TRUE(replaced);

        // The new folder: as the other program made it.
        EXPECT_EQ(filesBelow(top_ + "/b"),
                  (std::map<std::string, std::string>{{"b_x.mp3", "new:b_x.mp3"},
                                                      {"b_y.mp3", "new:b_y.mp3"},
                                                      {"deeper/d_x.mp3", "new:deeper/d_x.mp3"}}));
        EXPECT_EQ(tmp_.read("top/a/a x.mp3"), "top:a/a_x.mp3");
        const auto messages = std::count_if(
            ui_.prompts.begin(), ui_.prompts.end(),
            [](const auto& p) { return p.prompt == encodeUtf8(message::kDirectoryUnreadable); });
        if (c.atRename) {
            EXPECT_EQ(messages, 0);
            EXPECT_EQ(
                filesBelow(top_ + "/.b-listed"),
                (std::map<std::string, std::string>{{"b x.mp3", "top:b/b_x.mp3"},
                                                    {"b y.mp3", "top:b/b_y.mp3"},
                                                    {"deeper/d x.mp3", "top:b/deeper/d_x.mp3"}}));
        } else {
            EXPECT_EQ(messages, 1);
            EXPECT_EQ(
                filesBelow(top_ + "/.b-listed"),
                (std::map<std::string, std::string>{{"b_x.mp3", "top:b/b_x.mp3"},
                                                    {"b_y.mp3", "top:b/b_y.mp3"},
                                                    {"deeper/d_x.mp3", "top:b/deeper/d_x.mp3"}}));
        }
    }
}

// Another program exchanges a folder of the tree with a link to the outside folder again and
// again (renameat2 with RENAME_EXCHANGE) while the engine walks into the folder or moves files
// into it by Convert to Directory. Whichever the folder is at each moment, nothing outside
// changes and every file stays below the top folder.
TEST_F(Confinement, ExchangingAFolderWithALinkInALoopMovesNothingOutside) {
    struct Case {
        const char* name;
        const char* folder;
        OptionFlags flags;
        RuleSet rules;
    };
    const Case cases[] = {
        {"the walk into a sub-folder", "sub", option::kProcessSubDirs, {}},
        {"the folder of Convert to Directory",
         "band",
         0,
         {{U"band", 1, RuleType::kConvertToDirectory}}},
    };
    constexpr int kRounds = 12;
    constexpr int kFiles = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < kRounds; ++round) {
            stdfs::remove_all(top_);
            tmp_.mkdir("top");
            written_.clear();
            const std::string folder = c.folder;
            tmp_.mkdir("top/" + folder);
            for (int i = 0; i < kFiles; ++i) {
                write(folder + "/in_" + std::to_string(i) + ".mp3");
                write("band_" + std::to_string(i) + "_x.mp3");
            }
            const std::string real = top_ + "/" + folder;
            const std::string link = top_ + "/zz-link";
            ASSERT_EQ(::symlink(outside_.c_str(), link.c_str()), 0);

            std::atomic<bool> done{false};
            std::atomic<long> exchanges{0};
            std::thread racer([&] {
                // Bounded: the engine's run ends it, and a cap keeps a stuck run from spinning.
                for (long n = 0; !done && n < 50'000'000; ++n) {
                    if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(),
                                    RENAME_EXCHANGE) == 0) {
                        ++exchanges;
                    }
                }
            });
            // The engine starts once the racer is under way (bounded, on a busy machine).
            const auto start = std::chrono::steady_clock::now();
            while (exchanges == 0 &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::yield();
            PosixFileSystem fs;
            run(fs, c.flags, c.rules);
            done = true;
            racer.join();
            EXPECT_GT(exchanges.load(), 0);
            expectOutsideUntouchedAndNothingLost();
            if (HasFailure())
                return;
        }
    }
}

TEST(ConfinedFileSystem, RefusesPathsOutsideTheTopAndStepsOut) {
    TempDir tmp;
    tmp.mkdir("top");
    tmp.write("top/in.mp3", "in");
    tmp.write("out.mp3", "out");
    PosixFileSystem fs;
    fs.confineTo(decodeUtf8(tmp / "top"));
    EXPECT_TRUE(fs.exists(decodeUtf8(tmp / "top/in.mp3")));
    const Text outside[] = {decodeUtf8(tmp / "out.mp3"), decodeUtf8(tmp / "top/../out.mp3")};
    for (const Text& path : outside) {
        SCOPED_TRACE(encodeUtf8(path));
        try {
            fs.rename(path, decodeUtf8(tmp / "top/moved.mp3"));
            ADD_FAILURE() << "renamed";
        } catch (const RunError& e) {
            EXPECT_EQ(e.number(), ErrorKind::kPermissionDenied);
        }
        try {
            fs.remove(path);
            ADD_FAILURE() << "removed";
        } catch (const RunError& e) {
            EXPECT_EQ(e.number(), ErrorKind::kPermissionDenied);
        }
    }
    EXPECT_EQ(tmp.read("out.mp3"), "out");
    EXPECT_FALSE(tmp.has("top/moved.mp3"));
}

}  // namespace
}  // namespace quorvel
