// Two runs of quorvel-cli apply at once on one tree: the second waits for the first, and no file
// is lost, on the machine's own file system and on one whose renames cannot refuse to replace
// (the rename shim: renameat2 with flags answers EINVAL, so a rename is a hard link and an
// unlink, with a pause between the two as on a network file system).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_run.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

using namespace quorvel::testkit;

enum class Layout { kFlat, kTree };
enum class Disk { kExt4, kNoReplaceRefused };
enum class Second { kSameFolder, kParent };

struct Overlap {
    Layout layout;
    Disk disk;
    Second second;
};

std::string nameOf(const Overlap& c) {
    return std::string(c.layout == Layout::kFlat ? "Flat20000" : "Tree1500Folders") +
           (c.disk == Disk::kExt4 ? "OwnDisk" : "LinkAndUnlink") +
           (c.second == Second::kSameFolder ? "SameFolder" : "Parent");
}

class ConcurrentApply : public ::testing::TestWithParam<Overlap> {
  protected:
    // 20,000 files in one folder, or 1,500 folders of 13 (50 artists of 30 albums) below it;
    // every file bears a name to clean and holds a text of its own.
    void makeFiles(const fs::path& work) {
        long n = 0;
        auto put = [&](const fs::path& dir, int count) {
            fs::create_directories(dir);
            for (int i = 0; i < count; ++i, ++n) {
                char name[64];
                std::snprintf(name, sizeof name, "track_%05ld_some_band.mp3", n);
                std::ofstream(dir / name) << "file " << n;
            }
        };
        if (GetParam().layout == Layout::kFlat) {
            put(work, 20000);
            return;
        }
        for (int artist = 0; artist < 50; ++artist) {
            for (int album = 0; album < 30; ++album)
                put(work / ("artist_" + std::to_string(artist)) /
                        ("album_" + std::to_string(album)),
                    13);
        }
    }

    Settings settings() const {
        Settings s = {{"XDG_STATE_HOME", state_.path()}, {"XDG_RUNTIME_DIR", runtime_.path()}};
        const char* asan = std::getenv("ASAN_OPTIONS");
        s.emplace_back("LD_PRELOAD", QUORVEL_RENAME_SHIM);
        s.emplace_back("ASAN_OPTIONS",
                       std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
        // Each run lasts long enough for the second to meet it.
        if (GetParam().disk == Disk::kExt4) {
            s.emplace_back("QUORVEL_SHIM_RENAME_PAUSE_US", "40");
        } else {
            s.emplace_back("QUORVEL_SHIM_RENAMEAT2", "EINVAL");
            s.emplace_back("QUORVEL_SHIM_LINK_PAUSE_US", "40");
        }
        return s;
    }

    TempDir top_;
    TempDir state_;
    TempDir runtime_;
};

TEST_P(ConcurrentApply, SecondRunWaitsAndNothingIsLost) {
    const Overlap& c = GetParam();
    const fs::path work = fs::path(top_.path()) / "work";
    makeFiles(work);
    const std::map<std::string, std::string> before = filesBelow(top_.path());

    std::vector<std::string> firstArgs = {"apply", "-y"};
    if (c.layout == Layout::kTree)
        firstArgs.push_back("-r");
    firstArgs.push_back(work.string());
    CliRun first(firstArgs, settings());
    // The second starts once the first is renaming: a file of it bears its clean name.
    ASSERT_TRUE(renamingIn(c.layout == Layout::kFlat ? work : work / "artist_0" / "album_0"))
        << first.err();
    const fs::path secondDir = c.second == Second::kSameFolder ? work : fs::path(top_.path());
    CliRun second({"apply", "-y", "-r", secondDir.string()}, settings());

    const int secondExit = second.wait();
    const int firstExit = first.wait();
    EXPECT_EQ(firstExit, 0) << first.err();
    EXPECT_EQ(secondExit, 0) << second.err();
    // The second said once that it waits, for the folder it was given.
    const std::string waiting = "Waiting for another run that is changing files in " +
                                fs::canonical(secondDir).string() + "...\n";
    EXPECT_EQ(second.err().rfind(waiting, 0), 0u) << second.err();
    EXPECT_EQ(second.err().find("Waiting", 1), std::string::npos) << second.err();

    // Every file is still there, under its clean name, with its own contents.
    const std::map<std::string, std::string> after = filesBelow(top_.path());
    ASSERT_EQ(after.size(), before.size());
    auto cleaned = [](std::string path) {
        std::string::size_type slash = path.rfind('/');
        slash = slash == std::string::npos ? 0 : slash + 1;
        for (std::string::size_type i = slash; i < path.size(); ++i) {
            if (path[i] == '_')
                path[i] = ' ';
        }
        return path;
    };
    std::size_t moved = 0;
    for (const auto& [path, contents] : before) {
        const auto it = after.find(cleaned(path));
        if (it == after.end()) {
            ADD_FAILURE() << path << " is not at " << cleaned(path);
            if (++moved > 5)
                break;
            continue;
        }
        EXPECT_EQ(it->second, contents) << it->first;
    }
    // No temporary or second name stays behind.
    for (const auto& entry : fs::recursive_directory_iterator(top_.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".quorvel-", 0), 0u) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, ConcurrentApply,
    ::testing::Values(Overlap{Layout::kFlat, Disk::kExt4, Second::kSameFolder},
                      Overlap{Layout::kFlat, Disk::kExt4, Second::kParent},
                      Overlap{Layout::kTree, Disk::kExt4, Second::kSameFolder},
                      Overlap{Layout::kTree, Disk::kExt4, Second::kParent},
                      Overlap{Layout::kFlat, Disk::kNoReplaceRefused, Second::kSameFolder},
                      Overlap{Layout::kFlat, Disk::kNoReplaceRefused, Second::kParent},
                      Overlap{Layout::kTree, Disk::kNoReplaceRefused, Second::kSameFolder},
                      Overlap{Layout::kTree, Disk::kNoReplaceRefused, Second::kParent}),
    [](const ::testing::TestParamInfo<Overlap>& info) { return nameOf(info.param); });

// With --no-wait the second run gives up at once: exit 1, one message, nothing done by it.
TEST(ConcurrentRuns, NoWaitGivesUpAtOnce) {
    TempDir top;
    TempDir state;
    TempDir runtime;
    const fs::path work = fs::path(top.path()) / "work";
    fs::create_directories(work);
    for (int i = 0; i < 2000; ++i)
        std::ofstream(work / ("a_" + std::to_string(i) + "_x.mp3")) << i;
    const Settings settings = {{"XDG_STATE_HOME", state.path()},
                               {"XDG_RUNTIME_DIR", runtime.path()},
                               {"LD_PRELOAD", QUORVEL_RENAME_SHIM},
                               {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                               {"QUORVEL_SHIM_RENAME_PAUSE_US", "2000"}};
    // An earlier run inside the tree, done: the one undo picks (the run going on is passed
    // over).
    fs::create_directories(work / "sub");
    std::ofstream(work / "sub" / "b_y.mp3") << "b";
    {
        CliRun earlier({"apply", "-y", (work / "sub").string()}, settings);
        ASSERT_EQ(earlier.wait(), 0) << earlier.err();
    }
    CliRun first({"apply", "-y", work.string()}, settings);
    ASSERT_TRUE(renamingIn(work)) << first.err();
    for (const char* verb : {"apply", "undo"}) {
        std::vector<std::string> args = {verb, "-y", "--no-wait"};
        if (std::string(verb) == "apply")
            args.push_back(top.path());
        CliRun second(args, settings);
        EXPECT_EQ(second.wait(), 1) << verb;
        const std::string err = second.err();
        EXPECT_EQ(err.find("Waiting"), std::string::npos) << err;
        EXPECT_NE(err.find("another run is changing files in "), std::string::npos) << err;
        EXPECT_EQ(err.find("another run", err.find("another run") + 1), std::string::npos) << err;
    }
    EXPECT_EQ(first.wait(), 0) << first.err();
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(entry.path().filename().string().find('_'), std::string::npos);
        ++files;
    }
    EXPECT_EQ(files, 2000u);
    EXPECT_TRUE(fs::exists(work / "sub" / "b y.mp3"));  // the undo given up did nothing
}

}  // namespace
