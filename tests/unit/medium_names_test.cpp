// What the cleaning, the prediction, the renames and the undo ask of a directory's medium: case
// ignored on one medium and told on another, names a medium refuses, Windows-safe names where it
// asks for them, and the kinds the mount table names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/final_names.hpp"
#include "engine/medium_names.hpp"
#include "engine/unique_name.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/journal.hpp"
#include "platform/posix/medium_probe.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;

// A disk whose folders lie on media of their own: "/stick/" on a FAT stick (case ignored, the
// Windows set and every non-ASCII name refused), everything else on a POSIX disk. Its names are
// told apart by case everywhere, as a FUSE stick's other spellings are by their inodes.
class TwoMedia : public MemoryFileSystem {
  public:
    static MediumTraits stick() {
        MediumTraits m = posixMedium();
        m.kind = U"fat32";
        m.caseSensitive = false;
        m.refusesWindowsSet = true;
        m.refusesNonAscii = true;
        m.refusesNonUtf8 = true;
        m.lengthUnit = LengthUnit::kUtf16Units;
        return m;
    }
    MediumTraits medium(const Text& dir) override {
        ++asked;
        return dir.starts_with(U"/stick") ? stick() : posixMedium();
    }
    int asked = 0;
};

struct World {
    TwoMedia fs;
    ScriptedUserServices ui;
    ScriptedArchiveTester archives;
    Platform platform{fs, ui, archives};
};

TEST(MediumNames, CaseOnlyChangeIsNumberedOnlyWhereCaseCounts) {
    World w;
    w.fs.addDirectory("/stick");
    w.fs.addDirectory("/disk");
    w.fs.addFile("/stick/radio.mp3");
    w.fs.addFile("/stick/Radio.mp3");  // the stick's other spelling of the same file
    w.fs.addFile("/disk/radio.mp3");
    w.fs.addFile("/disk/Radio.mp3");  // another file

    Text onStick = U"/stick/Radio.mp3";
    makeUniqueName(w.platform, U"/stick/radio.mp3", onStick);
    EXPECT_EQ(onStick, U"/stick/Radio.mp3");

    Text onDisk = U"/disk/Radio.mp3";
    makeUniqueName(w.platform, U"/disk/radio.mp3", onDisk);
    EXPECT_EQ(onDisk, U"/disk/Radio 1.mp3");

    EXPECT_TRUE(isCaseOnlyChange(w.fs, U"/stick/radio.mp3", U"/stick/Radio.mp3"));
    EXPECT_FALSE(isCaseOnlyChange(w.fs, U"/disk/radio.mp3", U"/disk/Radio.mp3"));
    EXPECT_FALSE(isCaseOnlyChange(w.fs, U"/stick/radio.mp3", U"/stick/Radio 1.mp3"));
    EXPECT_FALSE(isCaseOnlyChange(w.fs, U"/stick/a/radio.mp3", U"/stick/b/Radio.mp3"));
}

TEST(MediumNames, WindowsSafeNamesWhereTheMediumAsks) {
    World w;
    const OptionFlags none = 0;
    EXPECT_EQ(windowsSafeIn(w.fs, U"/stick/", none), option::kWindowsSafe);
    EXPECT_EQ(windowsSafeIn(w.fs, U"/disk/", none), none);
    EXPECT_EQ(windowsSafeIn(w.fs, U"/stick/", option::kNoWindowsSafe), option::kNoWindowsSafe);
    EXPECT_EQ(windowsSafeIn(w.fs, U"/disk/", option::kWindowsSafe), option::kWindowsSafe);
    EXPECT_EQ(windowsSafeIn(w.fs, U"", none), none);
    // The medium is asked also where the switches decide, so its limits are learned.
    const int before = w.fs.asked;
    windowsSafeIn(w.fs, U"/stick/", option::kNoWindowsSafe);
    EXPECT_EQ(w.fs.asked, before + 1);
}

TEST(MediumNames, TheWalkCleansEachFolderForItsMedium) {
    for (const char* dir : {"/stick", "/disk"}) {
        World w;
        w.fs.addDirectory(dir);
        w.fs.addFile(std::string(dir) + "/Band_-_Live:_Rome.mp3");
        NameTable table = {{U"Band_-_Live:_Rome.mp3", {}}};
        Text where = decodeUtf8(dir);
        processNames(w.platform, table, U"mp3", 0, where, {});
        EXPECT_EQ(encodeUtf8(table[0].proposed), std::string(dir) == "/stick"
                                                     ? "Band - Live - Rome.mp3"
                                                     : "Band - Live: Rome.mp3");
    }
}

TEST(MediumNames, RefusedProposalsKeepTheirNamesWithAMessageEach) {
    World w;
    w.fs.addDirectory("/stick");
    for (const char* name : {"cafe.mp3", "a.mp3", "b.mp3"})
        w.fs.addFile(std::string("/stick/") + name);
    NameTable table = {{U"cafe.mp3", U"Café.mp3"}, {U"a.mp3", U"A.mp3"}, {U"b.mp3", U"B?.mp3"}};
    applyRenamesInDirectory(w.platform, table, U"/stick/", {});
    EXPECT_EQ(table[0].proposed, U"cafe.mp3");
    EXPECT_EQ(table[1].proposed, U"A.mp3");
    EXPECT_EQ(table[2].proposed, U"b.mp3");
    EXPECT_TRUE(w.fs.exists(U"/stick/cafe.mp3"));
    EXPECT_TRUE(w.fs.exists(U"/stick/b.mp3"));
    ASSERT_EQ(w.ui.prompts.size(), 2U);
    EXPECT_EQ(w.ui.prompts[0].prompt,
              "The file system of /stick/ refuses non-ASCII names: cafe.mp3 kept its name "
              "(proposed: Café.mp3).");
    EXPECT_NE(w.ui.prompts[1].prompt.find("refuses names with \\ : * ? \" < > | or control "
                                          "characters: b.mp3 kept its name"),
              std::string::npos);

    // On the disk the same proposals land.
    World disk;
    disk.fs.addDirectory("/disk");
    disk.fs.addFile("/disk/cafe.mp3");
    NameTable rows = {{U"/disk/cafe.mp3", U"/disk/Café.mp3"}};
    applyRenames(disk.platform, rows);
    EXPECT_EQ(rows[0].proposed, U"/disk/Café.mp3");
    EXPECT_TRUE(disk.ui.prompts.empty());
}

TEST(MediumNames, TheWalkTellsRefusedProposalsBeforeItLeavesThem) {
    World w;
    w.fs.addDirectory("/stick");
    w.fs.addDirectory("/stick/sub");
    w.fs.addFile("/stick/x_y.mp3");
    w.fs.addFile("/stick/sub/a_b.mp3");
    NameTable table = {{U"x_y.mp3", {}}};
    Text dir = U"/stick/";
    std::map<std::string, std::string> told;
    const RuleSet rules = {ActionRule{U"mp3?", 1, RuleType::kChangeExtension}};
    // The sub-folders read with the files: the walk reads and plans the next folders ahead.
    std::vector<Text> subDirs = {U"sub"};
    processNames(
        w.platform, table, U"mp3",
        option::kAutoApply | option::kProcessSubDirs | option::kNoWindowsSafe, dir, rules,
        [&](const Text& at, const NameTable& rows) {
            for (const NameRow& row : rows)
                told[encodeUtf8(at + row.original)] = encodeUtf8(row.proposed);
        },
        RenamedRows::kNames, &subDirs);
    EXPECT_EQ(told["/stick/x_y.mp3"], "x y.mp3?");
    EXPECT_EQ(told["/stick/sub/a_b.mp3"], "a b.mp3?");
    EXPECT_TRUE(w.fs.exists(U"/stick/x_y.mp3"));
    EXPECT_TRUE(w.fs.exists(U"/stick/sub/a_b.mp3"));
    EXPECT_EQ(w.ui.prompts.size(), 2U);
}

TEST(MediumNames, ThePredictionLeavesWhatTheApplierLeaves) {
    World w;
    const NameTable rows = {{U"cafe.mp3", U"Café.mp3"}, {U"a.mp3", U"A.mp3"}};
    const FinalNames finals = predictFinalNames(rows, {true, true}, {U"cafe.mp3", U"a.mp3"},
                                                NameRules{false, {}, refusedIn(w.fs, U"/stick/")});
    EXPECT_EQ(finals.outcomes[0], RenameOutcome::kRefused);
    EXPECT_EQ(finals.finalName(rows, 0), U"cafe.mp3");
    EXPECT_EQ(finals.outcomes[1], RenameOutcome::kAsProposed);
    EXPECT_FALSE(refusedIn(w.fs, U"/disk/"));
}

TEST(MediumNames, AProbeNameLeftBehindIsRemoved) {
    MemoryFileSystem fs;
    fs.addDirectory("/d");
    fs.addFile("/d/.quorvel-probe-7-0-aB");
    fs.addFile("/d/song.mp3");
    const Text probe = U"/d/.quorvel-probe-7-0-aB";
    const std::vector<ChangeRecord> records = {
        {ChangeKind::kTemporaryName, probe, probe, FileIdentity{}}};
    EXPECT_TRUE(clearTransientNames(fs, records, U"/d/", false, {}));
    EXPECT_FALSE(fs.exists(probe));
    EXPECT_TRUE(fs.exists(U"/d/song.mp3"));
}

constexpr std::string_view kMountInfo =
    "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "50 32 7:0 / /mnt/stick rw,nosuid,nodev,relatime - fuseblk /dev/loop0 rw,user_id=0\n"
    "52 32 0:44 / /mnt/fat rw,nosuid - fuse.fusefat fusefat rw,user_id=0\n"
    "53 32 0:45 / /mnt/tagged rw shared:7 master:1 - xfs /dev/loop2 rw\n";

TEST(MediumProbe, ReadsTheKindOfADeviceFromTheMountTable) {
    EXPECT_EQ(mountType(kMountInfo, 254, 0), "ext4");
    EXPECT_EQ(mountType(kMountInfo, 7, 0), "fuseblk");
    EXPECT_EQ(mountType(kMountInfo, 0, 44), "fuse.fusefat");
    EXPECT_EQ(mountType(kMountInfo, 0, 45), "xfs");
    EXPECT_EQ(mountType(kMountInfo, 0, 4), std::nullopt);
    EXPECT_EQ(mountType(kMountInfo, 25, 0), std::nullopt);
}

TEST(MediumProbe, KnowsTheKindsItNeedsNoProbeFor) {
    for (const char* kind : {"ext4", "xfs", "btrfs", "tmpfs"}) {
        EXPECT_TRUE(kindIsCertain(kind, 0)) << kind;
        EXPECT_EQ(traitsOfKind(kind, 0, 255).caseSensitive, true);
        EXPECT_FALSE(traitsOfKind(kind, 0, 255).refusesWindowsSet);
    }
    for (const char* kind : {"fuseblk", "fuse.fusefat", "vfat", "exfat", "cifs", ""}) {
        EXPECT_FALSE(kindIsCertain(kind, 0)) << kind;
        // Without a probe: the Windows set counts as refused.
        EXPECT_TRUE(traitsOfKind(kind, 0, 255).refusesWindowsSet) << kind;
    }
    // A FUSE medium nothing could be learned of still tells case apart.
    EXPECT_TRUE(traitsOfKind("fuseblk", 0, 255).caseSensitive);
    EXPECT_FALSE(traitsOfKind("vfat", 0, 255).caseSensitive);
    EXPECT_EQ(traitsOfKind("exfat", 0, 255).lengthUnit, LengthUnit::kUtf16Units);
    EXPECT_FALSE(traitsOfKind("fuse.fusefat", 0, 255).renameKeepsTimes);
    EXPECT_TRUE(traitsOfKind("exfat", 0, 255).renameKeepsTimes);
}

// fusefat drops a renamed file whose new entry would span three clusters of its folder; the
// longest name it is given keeps within two (13 UTF-16 units a 32-byte slot, and one slot more).
TEST(MediumProbe, FusefatTakesNoNameThatCouldSpanThreeClusters) {
    for (const std::size_t cluster : {0u, 512u, 1024u, 4096u, 32768u}) {
        const std::size_t limit = fusefatNameLimit(cluster);
        const std::size_t slots = (limit + 12) / 13 + 1;
        EXPECT_LE(slots, std::max<std::size_t>(cluster, 512) / 32 + 1) << cluster;
        EXPECT_TRUE(limit == 255 ||
                    (limit + 25) / 13 + 1 > std::max<std::size_t>(cluster, 512) / 32 + 1)
            << "one unit more could span three: " << cluster;
    }
    EXPECT_EQ(fusefatNameLimit(512), 208u);
}

// Counts the transient names it is told of.
class CountingLog : public TransientNameLog {
  public:
    void beforeTransientName(const TransientName&) override { ++made; }
    void transientNameGone(const TransientName&) noexcept override { ++gone; }
    int made = 0;
    int gone = 0;
};

TEST(MediumProbe, AnOrdinaryDiskIsKnownWithoutAProbe) {
    const testkit::TempDir tmp;
    PosixFileSystem fs;
    CountingLog log;
    fs.setTransientNameLog(&log);
    const Text dir = decodeUtf8(tmp.path() + "/");
    const MediumTraits medium = fs.medium(dir);
    EXPECT_TRUE(medium.caseSensitive);
    EXPECT_FALSE(medium.refusesWindowsSet);
    EXPECT_EQ(medium.lengthUnit, LengthUnit::kBytes);
    EXPECT_EQ(log.made, 0);
    EXPECT_TRUE(fs.list(dir, ListKind::kFiles).empty());
    // Once learned, the limit is the medium's: 255 bytes.
    EXPECT_FALSE(fs.tooLong(dir + Text(255, U'a')));
    EXPECT_TRUE(fs.tooLong(dir + Text(128, U'é')));
    EXPECT_TRUE(fs.caseSensitive());
}

}  // namespace
}  // namespace quorvel
