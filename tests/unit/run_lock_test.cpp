// The lock of a run's tree: a folder, one inside it and one above it are one tree; folders side
// by side are not. Each lock is taken with a descriptor of its own, so two locks of one process
// meet as two runs would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/run_lock.hpp"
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
    }
    Text folder(const char* relative) const { return decodeUtf8(root_ / relative); }
    std::string locks() const { return state_ / "locks"; }

    TempDir root_;
    TempDir state_;
};

TEST_P(TreeLockTest, SecondRunMeetsTheFirstOnlyInItsTree) {
    const TreeCase& c = GetParam();
    std::optional<TreeLock> first = TreeLock::acquire(folder(c.held), {}, locks());
    ASSERT_TRUE(first.has_value());
    int asked = 0;
    Text toldFolder;
    std::optional<TreeLock> second = TreeLock::acquire(
        folder(c.wanted),
        [&](const Text& f) {
            ++asked;
            toldFolder = f;
            return false;  // give up, as --no-wait does
        },
        locks());
    EXPECT_EQ(second.has_value(), !c.sameTree);
    EXPECT_EQ(asked, c.sameTree ? 1 : 0);
    if (c.sameTree) {
        EXPECT_EQ(toldFolder, decodeUtf8(std::filesystem::canonical(root_ / c.wanted).string()));
        // Given up, it holds nothing: once the first run ends, the tree is free.
        first.reset();
        EXPECT_TRUE(TreeLock::acquire(folder(c.wanted), {}, locks()).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, TreeLockTest,
                         ::testing::Values(TreeCase{"music/albums", "music/albums", true},
                                           TreeCase{"music/albums", "music/albums/", true},
                                           TreeCase{"music/albums", "music/albums/one", true},
                                           TreeCase{"music/albums/one", "music", true},
                                           TreeCase{"music/albums/one",
                                                    "music/albums/../albums/one", true},
                                           TreeCase{"music/albums/one", "music/albums/two", false},
                                           TreeCase{"music", "musical", false}));

TEST(TreeLock, WaitsForTheOtherRunAndTellsOnce) {
    TempDir root;
    TempDir state;
    std::filesystem::create_directories(root / "a/b");
    const std::string locks = state / "locks";
    std::optional<TreeLock> first = TreeLock::acquire(decodeUtf8(root / "a"), {}, locks);
    ASSERT_TRUE(first.has_value());

    std::atomic<int> told{0};
    std::atomic<bool> locked{false};
    std::thread second([&] {
        TreeLock lock = TreeLock::acquireWaiting(
            decodeUtf8(root / "a/b"), [&](const Text&) { ++told; }, locks);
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

TEST(TreeLock, LockFolderIsClosedToOthers) {
    TempDir root;
    TempDir state;
    const std::string locks = state / "quorvel/locks";
    std::filesystem::create_directories(locks);
    ::chmod(locks.c_str(), 0755);
    ASSERT_TRUE(TreeLock::acquire(decodeUtf8(root.path()), {}, locks).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(locks.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Folders it makes itself are closed to others from the start.
    const std::string fresh = state / "fresh/quorvel/locks";
    ASSERT_TRUE(TreeLock::acquire(decodeUtf8(root.path()), {}, fresh).has_value());
    for (const std::string& made : {state / "fresh", state / "fresh/quorvel", fresh}) {
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
}

TEST(TreeLock, WaitingMessageIsTheFolder) {
    EXPECT_EQ(TreeLock::waitingMessage(U"/srv/music"),
              "Waiting for another run that is changing files in /srv/music...");
}

}  // namespace
}  // namespace quorvel
