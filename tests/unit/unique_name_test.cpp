// makeUniqueName: numbering of taken targets, on the in-memory file system (letter case told
// apart or not) and on a real temporary folder.
#include "engine/unique_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using testkit::UniqueCase;

// Cases beyond the worked examples, the same on every file system.
const std::vector<UniqueCase> kMoreCases = {
    // A free target stays as it is.
    {"Free.mp3", {"Other.mp3"}, "Free.mp3"},
    // Short names: probe positions before the start of the name are passed over.
    {"a", {"a"}, "a 1"},
    {"ab", {"ab"}, "ab 1"},
    {"a.b", {"a.b"}, "a.b 1"},  // a dot 2nd from the end starts no extension
    {"a.bc", {"a.bc"}, "a 1.bc"},
    // A one-character name: the separator in front of it keeps the digit from being read.
    {"7.mp3", {"7.mp3"}, "7 1.mp3"},
    // Counting on past numbers already taken.
    {"Song 2.mp3", {"Song 2.mp3", "Song 3.mp3"}, "Song 4.mp3"},
    {"Track 99.mp3", {"Track 99.mp3"}, "Track  100.mp3"},
    // Identical old and new names: nothing to do.
    {"same.mp3", {"same.mp3"}, "same.mp3", "same.mp3"},
};

struct MemoryWorld {
    explicit MemoryWorld(bool caseSensitive) : fs(caseSensitive) {}
    MemoryFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
};

std::string runOnMemory(const UniqueCase& c, MemoryWorld& w) {
    for (const auto& name : c.existing)
        w.fs.addFile("/d/" + name, name);
    Text target = decodeUtf8("/d/" + c.newName);
    makeUniqueName(w.platform, decodeUtf8("/d/" + c.oldName), target);
    return encodeUtf8(target);
}

class UniqueNameMemory : public ::testing::TestWithParam<bool> {};

TEST_P(UniqueNameMemory, WorkedExamplesAndMoreCases) {
    for (const auto* table : {&kWorkedExamples, &kMoreCases}) {
        for (const UniqueCase& c : *table) {
            MemoryWorld w(GetParam());
            EXPECT_EQ(runOnMemory(c, w), "/d/" + c.expected) << c.newName;
            EXPECT_TRUE(w.ui.prompts.empty()) << c.newName;
            // The procedure only looks: nothing on disk changes.
            EXPECT_EQ(w.fs.files().size(), c.existing.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CaseModes, UniqueNameMemory, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "CaseSensitive" : "CaseInsensitive";
                         });

TEST(UniqueName, DotInDirectoryNameIsNeverTakenForTheExtension) {
    MemoryWorld w(true);
    w.fs.addFile("/a.b/cd");
    w.fs.addFile("/music.collection/README");
    Text t1 = U"/a.b/cd";
    makeUniqueName(w.platform, U"/a.b/x", t1);
    EXPECT_EQ(t1, U"/a.b/cd 1");
    Text t2 = U"/music.collection/README";
    makeUniqueName(w.platform, U"/music.collection/x", t2);
    EXPECT_EQ(t2, U"/music.collection/README 1");
}

TEST(UniqueName, CaseOnlyChangeDependsOnWhoHoldsTheTarget) {
    struct Case {
        bool caseSensitive;
        std::vector<std::string> existing;
        std::string expected;
    };
    // Renaming /d/song.mp3 to /d/Song.mp3.
    const std::vector<Case> cases = {
        // Case told apart, target free: no number.
        {true, {"song.mp3"}, "/d/Song.mp3"},
        // Case told apart, another file holds the target: numbered.
        {true, {"song.mp3", "Song.mp3"}, "/d/Song 1.mp3"},
        // Case not told apart: the target is the file itself.
        {false, {"song.mp3"}, "/d/Song.mp3"},
    };
    for (const Case& c : cases) {
        MemoryWorld w(c.caseSensitive);
        for (const auto& n : c.existing)
            w.fs.addFile("/d/" + n);
        Text target = U"/d/Song.mp3";
        makeUniqueName(w.platform, U"/d/song.mp3", target);
        EXPECT_EQ(encodeUtf8(target), c.expected);
    }
}

TEST(UniqueName, TooLongTargetIsWarnedAboutAndNumbered) {
    MemoryWorld w(true);
    const std::string longName = std::string(252, 'n') + ".mp3";  // 256 bytes
    const Text target0 = decodeUtf8("/d/" + longName);
    Text target = target0;
    makeUniqueName(w.platform, U"/d/old.mp3", target);
    ASSERT_EQ(w.ui.prompts.size(), 1u);
    EXPECT_EQ(w.ui.prompts[0].prompt, "Error: File name is too long; /d/" + longName);
    EXPECT_EQ(w.ui.prompts[0].buttons, Buttons::kOk);
    EXPECT_EQ(w.ui.prompts[0].title, "");
    EXPECT_EQ(encodeUtf8(target), "/d/" + std::string(252, 'n') + " 1.mp3");

    // A name within the limit is not warned about.
    MemoryWorld w2(true);
    Text fits = decodeUtf8("/d/" + std::string(251, 'n') + ".mp3");
    makeUniqueName(w2.platform, U"/d/old.mp3", fits);
    EXPECT_TRUE(w2.ui.prompts.empty());
}

// Answers "taken" for the first `taken` numbered candidates: far more than a 16-bit counter
// could count.
class CrowdedFileSystem : public MemoryFileSystem {
  public:
    long long taken = 40000;
    long long probes = 0;
    bool exists(const Text& path) override {
        ++probes;
        return probes <= taken + 1 || MemoryFileSystem::exists(path);
    }
};

TEST(UniqueName, CounterHasNoSixteenBitLimit) {
    CrowdedFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    Text target = U"/d/Song.mp3";
    makeUniqueName(platform, U"/d/old.mp3", target);
    EXPECT_EQ(target, U"/d/Song 40001.mp3");
}

TEST(UniqueName, NumberingEndsWhereEveryNameIsTaken) {
    // A file system on which every name is taken, as every numbered name was one and the same
    // file where a NUL cut the names.
    class FullFileSystem : public MemoryFileSystem {
      public:
        bool exists(const Text&) override {
            ++asked;
            return true;
        }
        long long asked = 0;
    };
    FullFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    Text target = U"/d/Song.mp3";
    try {
        makeUniqueName(platform, U"/d/old.mp3", target);
        FAIL() << "no error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), ErrorKind::kFileExists);
    }
    EXPECT_EQ(fs.asked, kMaxNumberedCandidates + 1);
}

TEST(UniqueName, ErrorsOfTheExistsTestPassOn) {
    class FailingFileSystem : public MemoryFileSystem {
      public:
        bool exists(const Text&) override { throw makeError(ErrorKind::kDeviceIo); }
    };
    FailingFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    Text target = U"/d/Song.mp3";
    try {
        makeUniqueName(platform, U"/d/old.mp3", target);
        FAIL() << "no error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), ErrorKind::kDeviceIo);
    }
}

// ---- A real temporary folder ----

using testkit::TempDir;

TEST(UniqueNamePosix, WorkedExamplesAndMoreCases) {
    PosixFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    for (const auto* table : {&kWorkedExamples, &kMoreCases}) {
        for (const UniqueCase& c : *table) {
            TempDir tmp;
            const std::string dir = tmp.path() + "/d/";
            std::filesystem::create_directory(dir);
            for (const auto& n : c.existing)
                std::ofstream(dir + n) << n;
            Text target = decodeUtf8(dir + c.newName);
            makeUniqueName(platform, decodeUtf8(dir + c.oldName), target);
            EXPECT_EQ(encodeUtf8(target), dir + c.expected) << c.newName;
        }
    }
    EXPECT_TRUE(ui.prompts.empty());
}

TEST(UniqueNamePosix, CaseOnlyChangeWithAnotherFileHoldingTheTarget) {
    PosixFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    TempDir tmp;
    const std::string dir = tmp.path() + "/";
    std::ofstream(dir + "song.mp3") << "a";
    Text free = decodeUtf8(dir + "Song.mp3");
    makeUniqueName(platform, decodeUtf8(dir + "song.mp3"), free);
    EXPECT_EQ(encodeUtf8(free), dir + "Song.mp3");
    std::ofstream(dir + "Song.mp3") << "b";
    Text taken = decodeUtf8(dir + "Song.mp3");
    makeUniqueName(platform, decodeUtf8(dir + "song.mp3"), taken);
    EXPECT_EQ(encodeUtf8(taken), dir + "Song 1.mp3");
}

TEST(UniqueNamePosix, NameOverTheLimitIsWarnedAbout) {
    PosixFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    TempDir tmp;
    const std::string name = std::string(256, 'x');
    Text target = decodeUtf8(tmp.path() + "/" + name);
    makeUniqueName(platform, decodeUtf8(tmp.path() + "/old"), target);
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(ui.prompts[0].prompt, "Error: File name is too long; " + tmp.path() + "/" + name);
    EXPECT_EQ(encodeUtf8(target), tmp.path() + "/" + name + " 1");
}

}  // namespace
}  // namespace quorvel
