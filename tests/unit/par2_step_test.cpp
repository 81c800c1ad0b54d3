// Names from PAR2 files in the batch driver: which files take a recorded name, which keep their
// own, what is told, the names never trusted, and what is read of the files.
#include "engine/par2_step.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/batch.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/memory_par2_names.hpp"
#include "fakes/par2_packets.hpp"
#include "fakes/scripted_services.hpp"

namespace quorvel {
namespace {

using testkit::fileDescPacket;
using testkit::MemoryFileSystem;
using testkit::MemoryPar2Names;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

// Music-like contents: one over 16 KiB, others under, and one over that differs only after it.
const std::string kSong1 = std::string(30000, '\x11') + "end one";
const std::string kSong2(5000, '\x22');
const std::string kSong3 = "ID3 a short one";
// Both strings are 30,007 bytes long and first differ at offset 30,004, far past the 16,384 bytes
// that make up 16 KiB. Length and leading bytes therefore cannot separate them, so keep the two
// endings equally long when changing either.
const std::string kSong1Twin = std::string(30000, '\x11') + "end two";  // same first 16 KiB

// A fresh fixture is built for each test, so the logs in `source` and `told` start empty. Tests
// fill `fs` first and then call `run`, because the listing is taken at the start of that call.
class Par2Step : public ::testing::Test {
  protected:
    // The folder's rows cleaned, with the step when `withStep`.
    NameTable run(bool withStep, OptionFlags flags = 0, const std::string& dir = "/dl") {
        Text d = decodeUtf8(dir);
        NameTable table;
        std::vector<Text> subDirs;
        listDirectory(platform, d, table, subDirs);
        // The two calls differ only in the last argument. Leaving it out, rather than passing a
        // step that finds nothing, makes the other branch a true baseline for cleaning without
        // PAR2 names.
        if (withStep)
            processNames(platform, table, U"mp3", flags, d, {}, {}, RenamedRows::kNames, &subDirs,
                         &step);
        else
            processNames(platform, table, U"mp3", flags, d, {}, {}, RenamedRows::kNames, &subDirs);
        return table;
    }
    // Keying by original name makes the comparisons independent of row order. The expected maps
    // hold a row for each file, so an unexpected extra row fails a test just as a wrong proposal
    // does.
    std::map<std::string, std::string> proposals(const NameTable& table) {
        std::map<std::string, std::string> out;
        for (const NameRow& row : table)
            out[encodeUtf8(row.original)] = encodeUtf8(row.proposed);
        return out;
    }
    // The step is asked by row index, so `table` must come from the latest `run` with the step. A
    // name without a row gives "?", which keeps a mistyped name in a test from passing as a file
    // that has no set ("").
    std::string setOf(const NameTable& table, const std::string& name) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (encodeUtf8(table[i].original) == name) {
                const Text* set = step.setFileOf(i);
                return set ? encodeUtf8(*set) : "";
            }
        }
        return "?";
    }

    MemoryFileSystem fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    // Members are constructed in declaration order, so the three fakes must stay above this line,
    // and `source` must stay below `fs`.
    Platform platform{fs, ui, zip};
    MemoryPar2Names source{fs};
    std::vector<std::string> told;
    // Messages are kept in the order they are told, and some tests index them. Being declared
    // last, the step is destroyed first, while `source` and `told` still exist.
    Par2NameStep step{source, [this](const Text& t) { told.push_back(encodeUtf8(t)); }};
};

// Covers each outcome in one folder. `abc.xyz` matches the second description by content and takes
// its extension too, so "02-the_band--second_song.mp3" is cleaned to "02 - the band-second
// song.mp3". The `.nfo` and `.en.srt` companions have no description of their own: they take the
// new stem of the `.mp3` they share a name with, keep their endings, and report the same set file.
TEST_F(Par2Step, ObfuscatedFilesTakeTheirRecordedNamesCleanedAndCompanionsFollow) {
    fs.addFile("/dl/SET.par2",
               fileDescPacket("s", "1", "01-the_band--first_song.mp3", kSong1) +
                   fileDescPacket("s", "2", "02-the_band--second_song.mp3", kSong2) +
                   fileDescPacket("s", "3", "03_third.mp3", kSong3) +
                   fileDescPacket("s", "4", "Already There.mp3", "same name"));
    fs.addFile("/dl/a8f3c1e29b7d.mp3", kSong1);
    fs.addFile("/dl/a8f3c1e29b7d.nfo", "notes");
    fs.addFile("/dl/a8f3c1e29b7d.en.srt", "subtitles");
    fs.addFile("/dl/abc.xyz", kSong2);
    fs.addFile("/dl/9e1f", kSong3);
    fs.addFile("/dl/Already There.mp3", "same name");
    fs.addFile("/dl/empty.mp3", "");
    const NameTable table = run(true);
    EXPECT_EQ(proposals(table), (std::map<std::string, std::string>{
                                    {"9e1f", "03 - third.mp3"},
                                    {"Already There.mp3", "Already There.mp3"},
                                    {"SET.par2", "SET.par2"},
                                    {"a8f3c1e29b7d.en.srt", "01 - the band-first song.en.srt"},
                                    {"a8f3c1e29b7d.mp3", "01 - the band-first song.mp3"},
                                    {"a8f3c1e29b7d.nfo", "01 - the band-first song.nfo"},
                                    {"abc.xyz", "02 - the band-second song.mp3"},
                                    {"empty.mp3", "empty.mp3"},
                                }));
    EXPECT_EQ(setOf(table, "abc.xyz"), "SET.par2");
    EXPECT_EQ(setOf(table, "a8f3c1e29b7d.nfo"), "SET.par2");
    // A set file is reported only for rows that got their name from it. This file is described in
    // the set but bears that name already, so it reports none.
    EXPECT_EQ(setOf(table, "Already There.mp3"), "");
    EXPECT_EQ(setOf(table, "empty.mp3"), "");
    // The file that bears its recorded name already is not read; nor is the PAR2 file probed.
    EXPECT_EQ(std::count(source.probed.begin(), source.probed.end(), "Already There.mp3"), 0);
    EXPECT_EQ(std::count(source.probed.begin(), source.probed.end(), "SET.par2"), 0);
    EXPECT_TRUE(told.empty());
}

TEST_F(Par2Step, AFolderWithoutAPar2SetCostsNoReadOfAnyFile) {
    fs.addFile("/dl/a8f3c1e29b7d.mp3", kSong1);
    fs.addFile("/dl/abc.xyz", kSong2);
    fs.addFile("/dl/01-the_band--song.mp3", kSong3);
    fs.addFile("/dl/sub/deadbeef.mp3", kSong2);
    const auto without = proposals(run(false, option::kProcessSubDirs));
    // The walk renamed the files: put them back by listing the same folder again.
    MemoryFileSystem fresh;
    // The file system is assigned in place because `platform` and `source` were built on this very
    // object. The files added next must match the first four exactly, or the two runs would not be
    // comparable.
    fs = MemoryFileSystem();
    fs.addFile("/dl/a8f3c1e29b7d.mp3", kSong1);
    fs.addFile("/dl/abc.xyz", kSong2);
    fs.addFile("/dl/01-the_band--song.mp3", kSong3);
    fs.addFile("/dl/sub/deadbeef.mp3", kSong2);
    EXPECT_EQ(proposals(run(true, option::kProcessSubDirs)), without);
    EXPECT_TRUE(source.read.empty());
    EXPECT_TRUE(source.probed.empty());
    EXPECT_EQ(step.filesRead(), 0u);
}

// The first file matches the description exactly, yet keeps its name because no step is passed.
// Ordinary cleaning still works on the other: "some_band--a_song" becomes "some band-a song".
TEST_F(Par2Step, WithoutTheStepAFolderWithASetIsCleanedAsBefore) {
    fs.addFile("/dl/SET.par2", fileDescPacket("s", "1", "Real Name.mp3", kSong1));
    fs.addFile("/dl/a8f3c1e29b7d.mp3", kSong1);
    fs.addFile("/dl/some_band--a_song.mp3", kSong2);
    EXPECT_EQ(proposals(run(false)), (std::map<std::string, std::string>{
                                         {"SET.par2", "SET.par2"},
                                         {"a8f3c1e29b7d.mp3", "a8f3c1e29b7d.mp3"},
                                         {"some_band--a_song.mp3", "some band-a song.mp3"},
                                     }));
    EXPECT_TRUE(source.probed.empty());
}

// Covers ambiguity in both directions. `dup1.bin` and `dup2.bin` both fit the single description
// of "one.mp3", and one name cannot go to two files. `twin.bin` fits two descriptions, and is left
// alone even though its whole content equals only the first.
TEST_F(Par2Step, FilesThatCannotBeToldApartKeepTheirNames) {
    fs.addFile("/dl/SET.par2",
               fileDescPacket("s", "1", "one.mp3", kSong2) +
                   // Two descriptions of the same first 16 KiB and length, under two names.
                   fileDescPacket("s", "2", "first_twin.mp3", kSong1) +
                   fileDescPacket("s", "3", "second_twin.mp3", kSong1Twin));
    fs.addFile("/dl/dup1.bin", kSong2);
    fs.addFile("/dl/dup2.bin", kSong2);
    fs.addFile("/dl/twin.bin", kSong1);
    fs.addFile("/dl/dup1.nfo", "a companion of a file that keeps its name");
    EXPECT_EQ(proposals(run(true)), (std::map<std::string, std::string>{
                                        {"SET.par2", "SET.par2"},
                                        {"dup1.bin", "dup1.bin"},
                                        {"dup1.nfo", "dup1.nfo"},
                                        {"dup2.bin", "dup2.bin"},
                                        {"twin.bin", "twin.bin"},
                                    }));
    // This has to be an ASSERT, since the lines below index both messages. They also fix the
    // order: the file with several descriptions is told before the files that share one.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("twin.bin matches 2 files"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("dup1.bin, dup2.bin have the same length"), std::string::npos)
        << told[1];
}

// Recorded names from the network: those never used, and those used in part.
struct NameCase {
    // The label becomes part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* label;
    // A `std::string` rather than a `const char*`, because one case holds a NUL in the middle and
    // a C string would end there.
    std::string recorded;
    std::string proposal;  // for the obfuscated file; its own name when ignored
    std::string why;       // what is told, empty when nothing is
};

// `WithParamInterface` adds only the parameter. `TestWithParam` would bring in a second
// `::testing::Test` base beside the one from `Par2Step`.
class Par2Names_ : public Par2Step, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Par2Names_, AreUsedOnlyInsideTheFolder) {
    const NameCase& c = GetParam();
    // These folders decide three cases: `CD1` exists, so "CD1/07_song.mp3" is not applied to a
    // file in `/dl`; `.hidden` exists but counts as not being below; "Album/Disc 2" is left out on
    // purpose.
    fs.addDirectory("/dl/CD1");
    fs.addDirectory("/dl/.hidden");
    fs.addFile("/dl/SET.par2", fileDescPacket("s", "1", c.recorded, kSong1));
    fs.addFile("/dl/a8f3c1e29b7d.mp3", kSong1);
    const NameTable table = run(true);
    EXPECT_EQ(proposals(table)["a8f3c1e29b7d.mp3"], c.proposal);
    if (c.why.empty()) {
        EXPECT_TRUE(told.empty());
    } else {
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        // For the "nul" case the message must describe the recorded name without carrying its raw
        // NUL along.
        EXPECT_EQ(told[0].find('\0'), std::string::npos);
    }
    EXPECT_FALSE(fs.isFile("/etc/passwd"));
}

// In "c1_control" the literal is split because a hex escape takes as many hex digits as follow, so
// `\x9b` would swallow the "b" of "b.mp3". The bytes C2 9B are UTF-8 for U+009B.
INSTANTIATE_TEST_SUITE_P(
    Cases, Par2Names_,
    ::testing::Values(NameCase{"plain", "Real_Name.mp3", "Real Name.mp3", ""},
                      NameCase{"absolute", "/etc/passwd", "a8f3c1e29b7d.mp3", "an absolute path"},
                      NameCase{"dot_dot", "../../outside.mp3", "a8f3c1e29b7d.mp3", "a \"..\" part"},
                      NameCase{"dot_dot_inside", "CD1/../x.mp3", "a8f3c1e29b7d.mp3",
                               "a \"..\" part"},
                      NameCase{"empty_part", "CD1//x.mp3", "a8f3c1e29b7d.mp3", "an empty part"},
                      NameCase{"trailing_slash", "CD1/", "a8f3c1e29b7d.mp3", "an empty part"},
                      NameCase{"nul", std::string("a\0b.mp3", 7), "a8f3c1e29b7d.mp3", "NUL"},
                      NameCase{"control", "a\x1b[2Jb.mp3", "a8f3c1e29b7d.mp3", "control character"},
                      NameCase{"c1_control",
                               "a\xc2\x9b"
                               "b.mp3",
                               "a8f3c1e29b7d.mp3", "control character"},
                      NameCase{"dot", "CD1/.", "a8f3c1e29b7d.mp3", "names no file"},
                      // A folder not below the directory: the last part alone.
                      NameCase{"missing_folder", "Album/Disc 2/07_song.mp3", "07 - song.mp3", ""},
                      NameCase{"hidden_folder", ".hidden/07_song.mp3", "07 - song.mp3", ""},
                      // A folder that is there: the description is its files', not this one's.
                      NameCase{"existing_folder", "CD1/07_song.mp3", "a8f3c1e29b7d.mp3", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Par2Step, ARecordedFolderBelowNamesTheFilesTheWalkFindsThere) {
    fs.addFile("/dl/SET.par2", fileDescPacket("s", "1", "CD1/01_intro.mp3", kSong3) +
                                   fileDescPacket("s", "2", "CD2/01_intro.mp3", kSong2));
    fs.addFile("/dl/CD1/f00d.mp3", kSong3);
    fs.addFile("/dl/CD2/cafe.mp3", kSong2);  // CD2 is there too, but the file is not in /dl
    // Has the same content as `CD2/cafe.mp3`, yet does not count as its duplicate: the description
    // belongs to `CD2`, so only the file there is matched.
    fs.addFile("/dl/beef.mp3", kSong2);
    run(true, option::kProcessSubDirs);
    EXPECT_TRUE(fs.isFile("/dl/CD1/01 - intro.mp3"));
    EXPECT_TRUE(fs.isFile("/dl/CD2/01 - intro.mp3"));
    EXPECT_TRUE(fs.isFile("/dl/beef.mp3"));
}

TEST_F(Par2Step, AFolderOfManyFilesIsProbedOnThreadsAndAStopEndsIt) {
    // More files than a chunk of probes: they are probed a chunk at a time, several at once.
    constexpr int kFiles = 3 * static_cast<int>(Par2NameStep::kProbeChunk) + 7;
    std::string set;
    for (int i = 0; i < kFiles; ++i) {
        const std::string content = "song " + std::to_string(i);
        set +=
            fileDescPacket("s", std::to_string(i), "track_" + std::to_string(i) + ".mp3", content);
        fs.addFile("/dl/" + std::to_string(100000 + i) + ".bin", content);
    }
    fs.addFile("/dl/SET.par2", set);
    const auto got = proposals(run(true));
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(got.at(std::to_string(100000 + i) + ".bin"),
                  "track " + std::to_string(i) + ".mp3");
    // As many probes as song files, which leaves none for `SET.par2`.
    EXPECT_EQ(source.probed.size(), static_cast<std::size_t>(kFiles));

    // A stop asked while the files are probed: the rest is not read, and no row is renamed.
    source.probed.clear();
    ui.stopPolls = 0;
    ui.stopAtPoll = 1;  // the first question, after the first chunk
    // Relies on the first run having only proposed names for `/dl`. Had the files been renamed
    // there, they would bear their recorded names and not be probed at all. The same step object
    // serves both runs, so matches from the first must not leak into this one.
    const NameTable stopped = run(true);
    EXPECT_EQ(source.probed.size(), Par2NameStep::kProbeChunk);
    for (const NameRow& row : stopped)
        EXPECT_TRUE(row.proposed.empty() || row.proposed == row.original);
}

// `c0ffee` holds a PAR2 packet without the extension, and its description names `2222.mp3`.
// `SET.par2` is needed here, since a folder without a set has none of its files read.
TEST_F(Par2Step, APar2FileUnderAnotherNameIsFoundWhereASetIsRead) {
    fs.addFile("/dl/SET.par2", fileDescPacket("s", "1", "one_song.mp3", kSong2));
    fs.addFile("/dl/c0ffee", fileDescPacket("t", "1", "other_song.mp3", kSong1));
    fs.addFile("/dl/1111.mp3", kSong2);
    fs.addFile("/dl/2222.mp3", kSong1);
    const auto got = proposals(run(true));
    EXPECT_EQ(got.at("1111.mp3"), "one song.mp3");
    EXPECT_EQ(got.at("2222.mp3"), "other song.mp3");
    EXPECT_EQ(got.at("c0ffee"), "c0ffee");
}

}  // namespace
}  // namespace quorvel
