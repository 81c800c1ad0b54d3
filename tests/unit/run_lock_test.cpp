// The lock of a run's tree: a folder, one inside it and one above it are one tree, whatever path
// reaches them; folders side by side are not. Each lock is taken with a descriptor of its own, so
// two locks of one process meet as two runs would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/run_lock.hpp"
#include "tests/fakes/ordinary_user.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace quorvel {
namespace {

using testkit::TempDir;

struct TreeCase {
    const char* held;    // the folder a first run holds
    const char* wanted;  // the folder a second run asks for
    bool sameTree;
};

class TreeLockTest : public ::testing::TestWithParam<TreeCase> {
  protected:
    void SetUp() override {
        for (const char* f : {"music/albums/one", "music/albums/two", "musical"})
            std::filesystem::create_directories(root_ / f);
        std::filesystem::create_directory_symlink(root_ / "music/albums", root_ / "linked");
    }
    Text folder(const char* relative) const { return decodeUtf8(root_ / relative); }

    TempDir root_;
};

TEST_P(TreeLockTest, SecondRunMeetsTheFirstOnlyInItsTree) {
    const TreeCase& c = GetParam();
    std::optional<TreeLock> first = TreeLock::acquire(folder(c.held), {});
    ASSERT_TRUE(first.has_value());
    int asked = 0;
    Text toldFolder;
    std::optional<TreeLock> second = TreeLock::acquire(folder(c.wanted), [&](const Text& f) {
        ++asked;
        toldFolder = f;
        return false;  // give up, as --no-wait does
    });
    EXPECT_EQ(second.has_value(), !c.sameTree);
    EXPECT_EQ(asked, c.sameTree ? 1 : 0);
    if (c.sameTree) {
        EXPECT_EQ(toldFolder, decodeUtf8(std::filesystem::canonical(root_ / c.wanted).string()));
        // Given up, it holds nothing: once the first run ends, the tree is free.
        first.reset();
        EXPECT_TRUE(TreeLock::acquire(folder(c.wanted), {}).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeLockTest,
                         ::testing::Values(TreeCase{"music/albums", "music/albums", true},
                                           TreeCase{"music/albums", "music/albums/", true},
                                           TreeCase{"music/albums", "music/albums/one", true},
                                           TreeCase{"music/albums/one", "music", true},
                                           TreeCase{"music/albums/one",
                                                    "music/albums/../albums/one", true},
                                           TreeCase{"music/albums/one", "linked/one", true},
                                           TreeCase{"linked", "music", true},
                                           TreeCase{"music/albums/one", "music/albums/two", false},
                                           TreeCase{"music", "musical", false}));

TEST(TreeLock, WaitsForTheOtherRunAndTellsOnce) {
    TempDir root;
    std::filesystem::create_directories(root / "a/b");
    std::optional<TreeLock> first = TreeLock::acquire(decodeUtf8(root / "a"), {});
    ASSERT_TRUE(first.has_value());

    std::atomic<int> told{0};
    std::atomic<bool> locked{false};
    std::thread second([&] {
        TreeLock lock =
            TreeLock::acquireWaiting(decodeUtf8(root / "a/b"), [&](const Text&) { ++told; });
        locked = true;
    });
    // The second run waits for as long as the first holds the tree.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (told == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(locked);
    first.reset();
    second.join();
    EXPECT_TRUE(locked);
    EXPECT_EQ(told, 1);
}

// The lock is the folders' own: it makes no file anywhere, needs no right to write, and leaves
// out a folder above that the user cannot read (as an ordinary user, where permissions bind).
TEST(TreeLock, TakesTheFoldersThemselves) {
    TempDir root;
    const std::string run = root / "shut/open/run";
    std::filesystem::create_directories(run);
    testkit::runAsOrdinaryUser(root.path(), [&] {
        ASSERT_EQ(::chmod((root / "shut").c_str(), 0311), 0);  // searched, not read
        ASSERT_EQ(::chmod(run.c_str(), 0555), 0);
        std::optional<TreeLock> first = TreeLock::acquire(decodeUtf8(run), {});
        ASSERT_TRUE(first.has_value());
        int asked = 0;
        const auto giveUp = [&](const Text&) { return ++asked, false; };
        EXPECT_FALSE(TreeLock::acquire(decodeUtf8(run), giveUp).has_value());
        EXPECT_FALSE(TreeLock::acquire(decodeUtf8(root / "shut/open"), giveUp).has_value());
        EXPECT_EQ(asked, 2);
        first.reset();
        EXPECT_TRUE(TreeLock::acquire(decodeUtf8(run), {}).has_value());
        EXPECT_TRUE(std::filesystem::is_empty(run));
        ::chmod((root / "shut").c_str(), 0755);
        ::chmod(run.c_str(), 0755);
    });
}

TEST(TreeLock, WaitingMessageIsTheFolder) {
    EXPECT_EQ(TreeLock::waitingMessage(U"/srv/music"),
              "Waiting for another run that is changing files in /srv/music...");
}

}  // namespace
}  // namespace quorvel
