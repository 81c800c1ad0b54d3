// Races on a real folder: while the engine cleans and renames a tree, another thread keeps
// creating the very names it is about to rename to (the proposals, known from a dry pass, and
// their numbered forms " 1", " 2", " 3"), each with a marker content of its own. Afterwards
// every original content and every marker is still there exactly once: a name taken between
// the engine's check and its rename is never overwritten, the file gets the next free number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/clean_name.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

namespace stdfs = std::filesystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;

constexpr char kMarker[] = "marker:";

// A tag of letters only for file i ("ab", "ac", ...): the proposals end in no digit, so their
// numbered forms are "<base> 1.mp3", "<base> 2.mp3" and so on.
std::string tag(int i) {
    std::string s;
    s.push_back(static_cast<char>('a' + i / 26 % 26));
    s.push_back(static_cast<char>('a' + i % 26));
    if (i >= 26 * 26)
        s.insert(s.begin(), static_cast<char>('a' + i / (26 * 26)));
    return s;
}

std::string readAll(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// content -> how many files below root hold it.
std::map<std::string, int> contentsBelow(const std::string& root) {
    std::map<std::string, int> out;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            ++out[readAll(entry.path())];
    }
    return out;
}

// Creates `path` only when nothing is there, with the marker content; false when taken.
bool createMarker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    const std::string content = kMarker + path;
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    return written;
}

class Race : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd_ = stdfs::current_path();
        root_ = tmp_.path() + "/tree";
        tmp_.mkdir("tree");
        tmp_.mkdir("tree/Disc 2");
        // 160 files in the top folder, 40 of them with a twin that cleans to the same name,
        // and 80 in a sub-folder: 280 files.
        for (int i = 0; i < 120; ++i)
            addOriginal("Song_Alpha_" + tag(i) + ".mp3");
        for (int i = 0; i < 40; ++i)
            addOriginal("Song__Alpha__" + tag(i) + ".mp3");
        for (int i = 0; i < 80; ++i)
            addOriginal("Disc 2/Track_Beta_" + tag(i) + ".mp3");
    }
    void TearDown() override { stdfs::current_path(cwd_); }

    void addOriginal(const std::string& relative) {
        tmp_.write("tree/" + relative, "original:" + relative);
        originals_.push_back(root_ + "/" + relative);
    }

    // The names the racer may take, in the order the engine renames: for each directory, the
    // last row first (as the renames go); for each proposal the name itself and " 1" to " 3".
    std::vector<std::string> namesToTake() {
        DryRunFileSystem dry(nullptr);
        ScriptedUserServices ui;
        ScriptedArchiveTester zip;
        Platform platform{dry, ui, zip};
        CleanScratch scratch;
        std::vector<std::string> out;
        for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
            const std::string dir = stdfs::path(*it).parent_path().string();
            Text textDir = decodeUtf8(dir);
            const std::string proposal = encodeUtf8(
                cleanName(platform, textDir, decodeUtf8(stdfs::path(*it).filename().string()),
                          U"mp3", 0, {}, scratch));
            EXPECT_NE(proposal, stdfs::path(*it).filename().string());
            const std::string base = dir + "/" + proposal.substr(0, proposal.size() - 4);
            out.push_back(base + ".mp3");
            for (int k = 1; k <= 3; ++k)
                out.push_back(base + " " + std::to_string(k) + ".mp3");
        }
        return out;
    }

    // Runs the engine as `quorvel-cli apply --subdirs` does.
    void applyTree(FileSystem& fs) {
        Platform platform{fs, ui_, zip_};
        Text dir = decodeUtf8(root_);
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", option::kAutoApply | option::kProcessSubDirs, dir,
                     {});
    }

    // Every original and every marker content exactly once, and nothing else.
    void expectNothingLost(const std::set<std::string>& markers) {
        std::map<std::string, int> expected;
        for (const std::string& path : originals_)
            expected["original:" + path.substr(root_.size() + 1)] = 1;
        for (const std::string& path : markers)
            expected[kMarker + path] = 1;
        EXPECT_EQ(contentsBelow(root_), expected);
    }

    TempDir tmp_;
    std::string root_;
    std::vector<std::string> originals_;
    ScriptedUserServices ui_;
    ScriptedArchiveTester zip_;

  private:
    stdfs::path cwd_;
};

// The racer runs on its own, round after round: first every proposal, then every " 1" form and
// so on, for as long as the engine works.
TEST_F(Race, NamesTakenWhileTheTreeIsRenamedAreNeverOverwritten) {
    const std::vector<std::string> names = namesToTake();
    std::atomic<bool> done{false};
    std::set<std::string> markers;
    std::thread racer([&] {
        for (std::size_t round = 0; round < 4 && !done; ++round) {
            for (std::size_t i = round; i < names.size() && !done; i += 4) {
                if (createMarker(names[i]))
                    markers.insert(names[i]);
                std::this_thread::yield();
            }
        }
    });
    PosixFileSystem fs;
    applyTree(fs);
    done = true;
    racer.join();

    expectNothingLost(markers);
    // A name taken under the engine's feet is numbered again, never reported.
    for (const auto& p : ui_.prompts)
        ADD_FAILURE() << p.prompt;
}

// A file system on which every name the engine finds free among the racer's names, by its
// exists test or as the target of a rename, is taken by the racer thread before the engine
// goes on: the check and the rename always race.
class StolenNameFileSystem : public PosixFileSystem {
  public:
    explicit StolenNameFileSystem(const std::vector<std::string>& names)
        : stealable_(names.begin(), names.end()) {
        racer_ = std::thread([this] { serve(); });
    }
    ~StolenNameFileSystem() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        racer_.join();
    }

    bool exists(const Text& path) override {
        if (PosixFileSystem::exists(path))
            return true;
        stealIfListed(encodeUtf8(path));
        return false;  // the answer the engine acts on was true when it was given
    }
    void rename(const Text& from, const Text& to) override {
        // The rename is the engine's own test of a free target: the racer gets there first.
        if (!PosixFileSystem::exists(to))
            stealIfListed(encodeUtf8(to));
        try {
            PosixFileSystem::rename(from, to);
        } catch (const RunError& e) {
            if (e.number() == ErrorKind::kFileExists)
                ++refusedRenames;
            throw;
        }
    }

    std::set<std::string> markers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return markers_;
    }
    int refusedRenames = 0;

  private:
    // Hands a free name of the racer's list to the racer and waits until it has taken it. The
    // wait is bounded so a stuck racer fails the test instead of hanging it.
    void stealIfListed(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stealable_.erase(name) == 0)
            return;
        pending_.push_back(name);
        wake_.notify_all();
        const bool taken = served_.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return markers_.count(name) != 0; });
        EXPECT_TRUE(taken) << name;
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
            if (pending_.empty())
                return;
            const std::string name = pending_.front();
            pending_.pop_front();
            EXPECT_TRUE(createMarker(name)) << name;
            markers_.insert(name);
            served_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable served_;
    std::set<std::string> stealable_;
    std::deque<std::string> pending_;
    std::set<std::string> markers_;
    bool stop_ = false;
    std::thread racer_;
};

TEST_F(Race, NameTakenBetweenCheckAndRenameGetsTheNextNumber) {
    const std::vector<std::string> names = namesToTake();
    std::set<std::string> markers;
    int refused = 0;
    {
        StolenNameFileSystem fs(names);
        applyTree(fs);
        markers = fs.markers();
        refused = fs.refusedRenames;
    }
    expectNothingLost(markers);
    for (const auto& p : ui_.prompts)
        ADD_FAILURE() << p.prompt;
    // Every proposal and its first three numbered forms went to the racer, so every rename
    // raced at least once and every original now carries a number beyond them.
    EXPECT_EQ(markers, std::set<std::string>(names.begin(), names.end()));
    EXPECT_GE(refused, static_cast<int>(originals_.size()));
    for (const std::string& marker : markers)
        EXPECT_EQ(readAll(marker), kMarker + marker);
}

// applyRenames alone on a table of full paths, with the racer working through the targets in
// the order the rows are renamed; several rounds vary how the two threads interleave.
TEST_F(Race, ApplyRenamesAloneNeverOverwritesARacersFile) {
    const std::vector<std::string> names = namesToTake();
    std::set<std::string> markers;
    for (int round = 0; round < 3; ++round) {
        PosixFileSystem fs;
        Platform platform{fs, ui_, zip_};
        // Original i's proposal is the dry pass's name 4 * (n - 1 - i): those run from the
        // last original to the first.
        NameTable table;
        const std::size_t n = originals_.size();
        for (std::size_t i = 0; i < n; ++i)
            table.push_back({decodeUtf8(originals_[i]), decodeUtf8(names[4 * (n - 1 - i)])});
        std::atomic<bool> done{false};
        std::thread racer([&] {
            for (std::size_t i = static_cast<std::size_t>(round); i < names.size() && !done;
                 i += 2) {
                if (createMarker(names[i]))
                    markers.insert(names[i]);
            }
        });
        applyRenames(platform, table);
        done = true;
        racer.join();
        // Put the originals back under their old names for the next round.
        for (const NameRow& row : table) {
            if (row.original != row.proposed)
                stdfs::rename(encodeUtf8(row.proposed), encodeUtf8(row.original));
        }
    }
    expectNothingLost(markers);
    for (const auto& p : ui_.prompts)
        ADD_FAILURE() << p.prompt;
}

}  // namespace
}  // namespace quorvel
