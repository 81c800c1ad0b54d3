// One folder, two ways in: a run of quorvel-cli apply is under way in a folder while a second
// reaches the same folder by another path (a bind mount, bindfs, another letter case on exFAT)
// or as another user, or on a medium that will not lock folders (NFS, played by the shim). The
// second waits for the first (or, with --no-wait, gives up with exit 1), and no file is lost. Each
// run has a runtime and a state folder of its own, as two users' sessions would. The mounts need
// root and FUSE; a case that cannot have them says so and is skipped. The exFAT case runs with the
// media tests (a loop device).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_run.hpp"
#include "tests/fakes/ordinary_user.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

using namespace quorvel::testkit;

enum class Reach { kBindMount, kBindfs, kOtherUser, kOtherCaseOnExfat, kFoldersRefuseLocks };

struct Meeting {
    Reach reach;
    bool noWait;
};

std::string nameOf(const Meeting& m) {
    static const char* const names[] = {"BindMount", "Bindfs", "OtherUser", "OtherCaseOnExfat",
                                        "FoldersRefuseLocks"};
    return std::string(names[static_cast<int>(m.reach)]) + (m.noWait ? "NoWait" : "Waits");
}

bool quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// Waits (bounded) until `dir` is a mount point of its own.
bool mountedAt(const fs::path& dir) {
    for (int i = 0; i < 100; ++i) {
        struct stat here {};
        struct stat above {};
        if (::stat(dir.c_str(), &here) == 0 && ::stat(dir.parent_path().c_str(), &above) == 0 &&
            here.st_dev != above.st_dev)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class TreeLockPaths : public ::testing::TestWithParam<Meeting> {
  protected:
    void TearDown() override {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
            quietly(*it);
    }

    // Makes `first_` (where the files are) and `second_` (the other way to it), or skips.
    void reach(Reach how) {
        const bool root = runningAsRoot();
        const fs::path top = top_.path();
        first_ = top / "Music";
        second_ = top / "other";
        fs::create_directories(first_);
        fs::create_directories(second_);
        switch (how) {
            case Reach::kBindMount:
                if (!root || ::mount(first_.c_str(), second_.c_str(), nullptr, MS_BIND, nullptr))
                    GTEST_SKIP() << "a bind mount needs root (and the right to mount)";
                undo_.push_back("umount -l " + quoted(second_));
                break;
            case Reach::kBindfs:
                if (!fs::exists("/dev/fuse") || !quietly("command -v bindfs"))
                    GTEST_SKIP() << "bindfs needs /dev/fuse and bindfs (scripts/install-deps.sh)";
                if (!quietly("bindfs " + quoted(first_) + " " + quoted(second_)))
                    GTEST_SKIP() << "bindfs could not mount here";
                undo_.push_back("fusermount -u " + quoted(second_) + " || umount -l " +
                                quoted(second_));
                ASSERT_TRUE(mountedAt(second_));
                break;
            case Reach::kOtherUser:
                if (!root)
                    GTEST_SKIP() << "a run as another user needs root to start it";
                second_ = first_;
                ASSERT_TRUE(giveToOrdinaryUser(top));
                ASSERT_TRUE(giveToOrdinaryUser(state_[0].path()));
                ASSERT_TRUE(giveToOrdinaryUser(runtime_[0].path()));
                break;
            case Reach::kFoldersRefuseLocks:
                second_ = first_;
                break;
            case Reach::kOtherCaseOnExfat: {
                if (!root || !fs::exists("/dev/fuse") || !quietly("command -v mkfs.exfat") ||
                    !quietly("command -v mount.exfat-fuse"))
                    GTEST_SKIP() << "exFAT needs root, /dev/fuse, exfatprogs and exfat-fuse";
                const std::string image = top / "exfat.img";
                ASSERT_TRUE(quietly("truncate -s 64M " + quoted(image) + " && mkfs.exfat " +
                                    quoted(image)));
                FILE* out = ::popen(("losetup -f --show " + quoted(image)).c_str(), "r");
                char device[64] = {};
                const bool attached = out != nullptr && std::fgets(device, sizeof device, out);
                if (out != nullptr)
                    ::pclose(out);
                if (!attached)
                    GTEST_SKIP() << "no loop device to be had";
                const std::string loop = std::string(device).substr(0, std::strlen(device) - 1);
                undo_.push_back("losetup -d " + loop);
                const fs::path medium = top / "medium";
                fs::create_directories(medium);
                ASSERT_TRUE(quietly("mount.exfat-fuse " + loop + " " + quoted(medium)));
                undo_.push_back("fusermount -u " + quoted(medium) + " || umount -l " +
                                quoted(medium));
                ASSERT_TRUE(mountedAt(medium));
                first_ = medium / "Music";
                second_ = medium / "MUSIC";
                fs::create_directories(first_);
                break;
            }
        }
        for (int i = 0; i < kFiles; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "track_%04d_some_band.mp3", i);
            std::ofstream(first_ / name) << "file " << i;
        }
    }

    Settings settings(int run, Reach how) const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Where folders refuse locks, the runs meet in their user's runtime folder: one
        // user's two runs, as one session.
        const bool refuse = how == Reach::kFoldersRefuseLocks;
        return {{"XDG_STATE_HOME", state_[run].path()},
                {"XDG_RUNTIME_DIR", runtime_[refuse ? 0 : run].path()},
                {"QUORVEL_SHIM_FLOCK_DIR", refuse ? "EBADF" : ""},
                {"LD_PRELOAD", QUORVEL_RENAME_SHIM},
                {"ASAN_OPTIONS",
                 std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
                // The first run lasts long enough for the second to meet it.
                {"QUORVEL_SHIM_RENAME_PAUSE_US", "3000"}};
    }

    static constexpr int kFiles = 800;
    TempDir top_;
    TempDir state_[2];
    TempDir runtime_[2];
    fs::path first_;
    fs::path second_;
    std::vector<std::string> undo_;  // commands that take down what `reach` set up
};

TEST_P(TreeLockPaths, SecondRunMeetsTheFirstAndNothingIsLost) {
    const Meeting& m = GetParam();
    reach(m.reach);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::map<std::string, std::string> before = filesBelow(first_);

    // As another user the first run is the ordinary user's, the second root's.
    CliRun first({"apply", "-y", first_.string()}, settings(0, m.reach),
                 m.reach == Reach::kOtherUser);
    ASSERT_TRUE(renamingIn(first_)) << first.err();
    std::vector<std::string> args = {"apply", "-y"};
    if (m.noWait)
        args.push_back("--no-wait");
    args.push_back(second_.string());
    CliRun second(args, settings(1, m.reach));
    const int secondExit = second.wait();
    const bool firstStillRunning = !first.ended();
    EXPECT_EQ(first.wait(), 0) << first.err();

    const std::string err = second.err();
    if (m.noWait) {
        EXPECT_TRUE(firstStillRunning) << "the second run did not give up at once";
        EXPECT_EQ(secondExit, 1) << err;
        EXPECT_EQ(err, "quorvel-cli: another run is changing files in " +
                           fs::canonical(second_).string() +
                           "; nothing was renamed (--no-wait gives up rather than wait).\n");
    } else {
        EXPECT_EQ(secondExit, 0) << err;
        const std::string waiting = "Waiting for another run that is changing files in " +
                                    fs::canonical(second_).string() + "...\n";
        EXPECT_EQ(err.rfind(waiting, 0), 0u) << err;
        EXPECT_EQ(err.find("Waiting", 1), std::string::npos) << err;
    }

    // Every file is there once, under its clean name, with its own contents.
    const std::map<std::string, std::string> after = filesBelow(first_);
    EXPECT_EQ(after.size(), before.size());
    int wrong = 0;
    for (const auto& [name, contents] : before) {
        std::string clean = name;
        for (char& c : clean)
            c = c == '_' ? ' ' : c;
        const auto it = after.find(clean);
        if (it == after.end() || it->second != contents) {
            ADD_FAILURE() << name << " is not at " << clean << " with its contents";
            if (++wrong == 5)
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reaches, TreeLockPaths,
    ::testing::Values(Meeting{Reach::kBindMount, false}, Meeting{Reach::kBindMount, true},
                      Meeting{Reach::kBindfs, false}, Meeting{Reach::kBindfs, true},
                      Meeting{Reach::kOtherUser, false}, Meeting{Reach::kOtherUser, true},
                      Meeting{Reach::kOtherCaseOnExfat, false},
                      Meeting{Reach::kOtherCaseOnExfat, true},
                      Meeting{Reach::kFoldersRefuseLocks, false},
                      Meeting{Reach::kFoldersRefuseLocks, true}),
    [](const ::testing::TestParamInfo<Meeting>& info) { return nameOf(info.param); });

}  // namespace
