// The journal of a run: its text form, the journaling file system on real folders (and the
// listings it passes on, with the command line's record of renames over it), undo, and the
// folder of journals (numbering, retention, the undone mark).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/recording_filesystem.hpp"
#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/crc32c.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using testkit::TempDir;

// --- text form ---

struct RecordCase {
    const char* what;
    ChangeRecord record;
};

class JournalText : public ::testing::TestWithParam<RecordCase> {};

TEST_P(JournalText, ARecordReadsBackByteForByte) {
    const ChangeRecord& r = GetParam().record;
    std::string bytes = formatHeader({"2026-12-14 12:00:00", decodeUtf8("/top\tdir\\x"), 0});
    appendRecord(bytes, r);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 4) << "one line per record";
    const JournalContents read = parseJournal(bytes);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].kind, r.kind);
    EXPECT_EQ(encodeUtf8(read.records[0].from), encodeUtf8(r.from));
    EXPECT_EQ(encodeUtf8(read.records[0].to), encodeUtf8(r.to));
    EXPECT_EQ(read.records[0].identity, r.identity);
    EXPECT_EQ(read.records[0].stamp, r.stamp);
    EXPECT_FALSE(read.damage);
    EXPECT_EQ(encodeUtf8(read.header.top), "/top\tdir\\x");
    EXPECT_EQ(read.header.started, "2026-12-14 12:00:00");
}

INSTANTIATE_TEST_SUITE_P(
    Records, JournalText,
    ::testing::Values(
        RecordCase{"plain", {ChangeKind::kRename, U"/a/b.mp3", U"/a/c.mp3", {1, 2}}},
        RecordCase{"size and times",
                   {ChangeKind::kRename,
                    U"/a/b.mp3",
                    U"/a/c.mp3",
                    {1, 2},
                    FileStamp{4096, {1700000000, 123456789}, FileTime{1600000000, 5}}}},
        RecordCase{"size and whole seconds, no birth time",
                   {ChangeKind::kDelete, U"/a/b.mp3", U"", {1, 2}, FileStamp{0, {-5, 0}, {}}}},
        RecordCase{"not UTF-8",
                   {ChangeKind::kMove,
                    decodeUtf8("/a/caf\xE9\xFF.mp3"),
                    decodeUtf8("/a/d/\x80"),
                    {18446744073709551615ull, 7}}},
        RecordCase{
            "line breaks, tabs, backslashes",
            {ChangeKind::kRename, decodeUtf8("/a/x\ny\rz"), decodeUtf8("/a/t\tu\\n"), {3, 4}}},
        RecordCase{"a backslash among printable characters",
                   {ChangeKind::kRename, decodeUtf8("/a/\\bcdefghijkl"), U"/a/b", {3, 4}}},
        RecordCase{"a line break or a tab past the first eight characters",
                   {ChangeKind::kRename,
                    decodeUtf8("/musics/\tlbums/ab"),    // the one right after eight plain ones
                    decodeUtf8("/music/albums/li\nne"),  // the one right after sixteen
                    {3, 4}}},
        RecordCase{"deletion", {ChangeKind::kDelete, U"/a/junk.mp3", U"", {5, 6}}},
        RecordCase{"directory made", {ChangeKind::kMakeDirectory, U"/a/Live", U"", {}}},
        RecordCase{"temporary name",
                   {ChangeKind::kTemporaryName, U"/a/song.mp3", U"/a/.quorvel-rename-7-0", {8, 9}}},
        RecordCase{"temporary name gone",
                   {ChangeKind::kTemporaryGone, U"/a/song.mp3", U"/a/.quorvel-rename-7-0", {8, 9}}},
        RecordCase{"second name", {ChangeKind::kSecondName, U"/a/a_b.mp3", U"/a/a b.mp3", {1, 5}}},
        RecordCase{"second name gone",
                   {ChangeKind::kSecondNameGone, U"/a/a_b.mp3", U"/a/a b.mp3", {1, 5}}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Marks count the run's changes (renames, moves, files moved to the Trash); those of earlier
// versions counted records, tries again among them. Against a finished run's counts such a mark
// is told in changes and keeps its state; one that fits is read as written, and so is the
// mark of a run without an end line, or of the first form.
struct MarkCase {
    const char* what;
    int version;
    std::optional<ChangeCounts> finished;
    UndoMark written;
    long long reverted, changes;  // as read
    UndoState state;
};

class UndoMarkText : public ::testing::TestWithParam<MarkCase> {};

TEST_P(UndoMarkText, AMarkIsReadInTheRunsChanges) {
    const MarkCase& c = GetParam();
    const ChangeRecord r{ChangeKind::kRename, U"/t/a_b.mp3", U"/t/a b.mp3", {1, 2}};
    std::string bytes;
    if (c.version == 1) {
        bytes = "quorvel-journal 1\nstarted\tt\ntop\t/t/\nR\t1\t2\t/t/a_b.mp3\t/t/a b.mp3\n";
        if (c.finished)
            bytes += "finished\t" + std::to_string(c.finished->renames) + "\t0\t0\t0\t0\n";
    } else {
        bytes = formatHeader({"t", U"/t/", 0});
        appendRecord(bytes, r);
        if (c.finished)
            bytes += formatFinished(*c.finished);
    }
    bytes += formatUndone(c.written, c.version);
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "read from its ends" : "read whole");
        // The tail as history reads it: from the middle of a line on.
        const std::string tail = bytes.substr(bytes.find("R\t") + 1);
        const std::optional<JournalContents> read =
            ends ? parseJournalEnds(bytes, tail) : parseJournal(bytes);
        if (ends && !c.finished) {
            EXPECT_FALSE(read);  // no end line there: read whole
            continue;
        }
        ASSERT_TRUE(read && read->mark);
        EXPECT_EQ(read->mark->by, c.written.by);
        EXPECT_EQ(read->mark->reverted, c.reverted);
        EXPECT_EQ(read->mark->changes, c.changes);
        EXPECT_EQ(read->undoState(), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Marks, UndoMarkText,
    ::testing::Values(
        MarkCase{"in changes", 2, ChangeCounts{5, 1}, {9, 3, 6}, 3, 6, UndoState::kPartlyUndone},
        MarkCase{
            "in records, partly", 2, ChangeCounts{5}, {9, 3, 8}, 3, 5, UndoState::kPartlyUndone},
        MarkCase{"in records, all but one",
                 2,
                 ChangeCounts{1632},
                 {9, 1637, 1638},
                 1631,
                 1632,
                 UndoState::kPartlyUndone},
        MarkCase{"in records, all", 2, ChangeCounts{5}, {9, 8, 8}, 5, 5, UndoState::kUndone},
        MarkCase{"in records, none", 2, ChangeCounts{5}, {9, 0, 8}, 0, 5, UndoState::kNotUndone},
        MarkCase{"with files moved to the Trash",
                 2,
                 ChangeCounts{2, 1, 0, 0, 0, 3},
                 {9, 4, 6},
                 4,
                 6,
                 UndoState::kPartlyUndone},
        MarkCase{"no end line", 2, std::nullopt, {9, 3, 8}, 3, 8, UndoState::kPartlyUndone},
        MarkCase{"first form, in records",
                 1,
                 ChangeCounts{5},
                 {9, 3, 8},
                 3,
                 5,
                 UndoState::kPartlyUndone},
        MarkCase{"first form, whole", 1, ChangeCounts{5}, {9, -1, -1}, -1, -1, UndoState::kUndone}),
    [](const ::testing::TestParamInfo<MarkCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A medium may stamp a file renamed over its placeholder anew: the note that the placeholder
// is gone holds what the file bore then, and the rename's record is read with that stamp.
struct LandedCase {
    const char* what;
    ChangeRecord gone;  // the note after the rename's record and its placeholder's
    bool taken;         // whether the rename's record is read with the note's stamp
};

class LandedStamp : public ::testing::TestWithParam<LandedCase> {};

const FileStamp kPlanned{120, {1799028276, 0}, {}};
const FileStamp kLanded{120, {1799028342, 0}, {}};

TEST_P(LandedStamp, TheRenamesRecordTakesTheStampItsFileLandedWith) {
    const ChangeRecord rename{ChangeKind::kRename, U"/t/a_b.mp3", U"/t/a b.mp3", {44, 5}, kPlanned};
    std::string bytes = formatHeader({"2027-01-04 02:00:00", U"/t/", 0});
    appendRecord(bytes, rename);
    appendRecord(bytes, {ChangeKind::kPlaceholder, rename.from, rename.to, rename.identity});
    appendRecord(bytes, GetParam().gone);
    const JournalContents read = parseJournal(bytes);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].stamp, GetParam().taken ? kLanded : kPlanned) << GetParam().what;
    EXPECT_EQ(read.records[2].stamp, GetParam().gone.stamp) << "the note reads back as written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LandedStamp,
    ::testing::Values(
        LandedCase{"landed",
                   {ChangeKind::kPlaceholderGone, U"/t/a_b.mp3", U"/t/a b.mp3", {44, 5}, kLanded},
                   true},
        LandedCase{"removed again, nothing landed (or a journal written before)",
                   {ChangeKind::kPlaceholderGone, U"/t/a_b.mp3", U"/t/a b.mp3", {44, 5}},
                   false},
        LandedCase{"another rename's placeholder",
                   {ChangeKind::kPlaceholderGone, U"/t/c.mp3", U"/t/a b.mp3", {44, 6}, kLanded},
                   false}),
    [](const ::testing::TestParamInfo<LandedCase>& info) {
        return "case" + std::to_string(info.index);
    });

TEST(JournalHeaderText, ALabelReadsBackAndAJournalWithoutOneHasNone) {
    const Text label = decodeUtf8("Some.Album-2026\tCD1\nline");
    const JournalContents labelled = parseJournal(formatHeader({"t", U"/top", 0, label}));
    EXPECT_EQ(encodeUtf8(labelled.header.label), encodeUtf8(label));
    EXPECT_EQ(encodeUtf8(labelled.header.top), "/top");
    const std::string plain = formatHeader({"t", U"/top", 0});
    EXPECT_EQ(plain.find("label"), std::string::npos) << "no line for no label";
    EXPECT_TRUE(parseJournal(plain).header.label.empty());
}

// A journal of the first form, as it was written before records carried check sums, sizes and
// times: its header for the run of `top`.
std::string firstFormHeader(const std::string& top) {
    return "quorvel-journal 1\nstarted\tt\ntop\t" + top + "\n";
}

TEST(JournalTextEnds, ALineCutOffOrDamagedIsNeverTrusted) {
    std::string bytes = firstFormHeader("/top");
    bytes += "R\t1\t1\t/top/a\t/top/b\n";
    bytes += "R\t1\tx\t/top/c\t/top/d\n";       // identity not a number
    bytes += "R\t1\t2\t/top/bad\\q\t/top/e\n";  // broken escape
    bytes += "R\t1\t3\t/top/f\t/top/g\n";
    bytes.resize(bytes.size() - 1);  // the last record cut off before its line feed
    const JournalContents read = parseJournal(bytes);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].from, U"/top/a");
    EXPECT_FALSE(read.finished);
    EXPECT_FALSE(read.undone());
    EXPECT_EQ(countsOf(read).renames, 1);

    const JournalContents ended =
        parseJournal(bytes + "\nfinished\t5\t1\t2\t1\t0\n" + formatUndone(9));
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(*ended.finished, (ChangeCounts{5, 1, 2, 1, 0}));
    EXPECT_EQ(ended.undoneBy, 9);
}

TEST(Crc32c, GivesTheKnownValuesByEitherForm) {
    EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
    EXPECT_EQ(crc32c(""), 0u);
    EXPECT_EQ(crc32c(std::string(32, '\0')), 0x8A9136AAu);  // iSCSI's test vectors
    EXPECT_EQ(crc32c(std::string(32, '\xff')), 0x62A8AB43u);
    EXPECT_EQ(crc32c("6789", crc32c("12345")), 0xE3069283u);  // carried on over pieces
    std::string bytes;
    for (int n = 0; n < 300; ++n) {
        EXPECT_EQ(crc32c(bytes), crc32cByTables(bytes)) << n;
        bytes.push_back(static_cast<char>(n * 37 + 11));
    }
}

// A journal of the present form whose bytes were changed on disk: reading stops at the first
// line that does not check, and tells its line; nothing after it is read.
struct DamageCase {
    const char* what;
    std::function<void(std::string& line)> damage;  // applied to the second record's line
};

class DamagedJournal : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedJournal, ReadingStopsAtTheFirstDamagedRecordAndSaysWhere) {
    std::string bytes = formatHeader({"t", U"/top", 0});  // three lines
    appendRecord(bytes, {ChangeKind::kRename, U"/top/a", U"/top/b", {1, 1}});
    std::string second;
    appendRecord(second, {ChangeKind::kRename, U"/top/c", U"/top/d", {1, 2}});
    GetParam().damage(second);
    bytes += second;
    appendRecord(bytes, {ChangeKind::kRename, U"/top/e", U"/top/f", {1, 3}});
    bytes += formatFinished({3, 0, 0, 0, 0});
    const JournalContents read = parseJournal(bytes);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].from, U"/top/a");
    ASSERT_TRUE(read.damage);
    EXPECT_EQ(read.damage->line, 5);
    EXPECT_FALSE(read.finished) << "nothing after the damage is read";
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedJournal,
    ::testing::Values(
        DamageCase{"a byte of a path changed",
                   [](std::string& l) { l[l.find("/top/d") + 5] = 'x'; }},
        DamageCase{"a byte of the check sum changed",
                   [](std::string& l) { l[l.size() - 2] = l[l.size() - 2] == '0' ? '1' : '0'; }},
        DamageCase{"the check sum gone", [](std::string& l) { l.erase(l.size() - 10, 9); }},
        DamageCase{"a change of a kind not known, its sum right",
                   [](std::string& l) {
                       l = "Q\t1\t2\t-\t-\t-\t/top/c\t/top/d";
                       const std::uint32_t c = crc32c(l);
                       char hex[16];
                       std::snprintf(hex, sizeof hex, "\t%08x\n", c);
                       l += hex;
                   }},
        DamageCase{"a record with a field missing, its sum right",
                   [](std::string& l) {
                       l = "R\t1\t2\t-\t-\t/top/c\t/top/d";
                       char hex[16];
                       std::snprintf(hex, sizeof hex, "\t%08x\n", crc32c(l));
                       l += hex;
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) {
        return "case" + std::to_string(info.index);
    });

// Which file found now counts as the one a record was made of.
struct IdentityCase {
    const char* what;
    FileIdentity recordedId;
    FileStamp recorded;
    FileStatus now;
    bool same;
};

class RecordedFile : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(RecordedFile, IsToldByDeviceAndInodeOrBySizeAndTimes) {
    const IdentityCase& c = GetParam();
    const ChangeRecord r{ChangeKind::kRename, U"/t/a", U"/t/b", c.recordedId, c.recorded};
    EXPECT_EQ(isRecordedFile(r, c.now), c.same) << c.what;
}

const FileStamp kStamp{1000, {1700000000, 500}, FileTime{1690000000, 7}};
const FileStamp kNoBirth{1000, {1700000000, 500}, {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedFile,
    ::testing::Values(
        IdentityCase{"the same file", {1, 2}, kStamp, {{1, 2}, kStamp}, true},
        IdentityCase{"the same file, changed since (its birth time tells)",
                     {1, 2},
                     kStamp,
                     {{1, 2}, {5, {1800000000, 0}, kStamp.born}},
                     true},
        IdentityCase{"another device after a remount", {1, 2}, kStamp, {{9, 2}, kStamp}, true},
        IdentityCase{"a new inode (sshfs)", {1, 2}, kNoBirth, {{1, 77}, kNoBirth}, true},
        IdentityCase{"whole seconds on the other side",
                     {1, 2},
                     kNoBirth,
                     {{3, 4}, {1000, {1700000000, 0}, {}}},
                     true},
        IdentityCase{"a reused inode, another birth time",
                     {1, 2},
                     kStamp,
                     {{1, 2}, {1000, {1700000000, 500}, FileTime{1690000001, 7}}},
                     false},
        IdentityCase{"a reused inode, no birth times, another size",
                     {1, 2},
                     kNoBirth,
                     {{1, 2}, {999, {1700000000, 500}, {}}},
                     false},
        IdentityCase{"a new inode of another size",
                     {1, 2},
                     kNoBirth,
                     {{1, 3}, {1001, kNoBirth.modified, {}}},
                     false},
        IdentityCase{"a new inode of another time",
                     {1, 2},
                     kNoBirth,
                     {{1, 3}, {1000, {1700000001, 500}, {}}},
                     false},
        IdentityCase{"a record of the first form: device and inode alone",
                     {1, 2},
                     FileStamp{},
                     {{1, 2}, {5, {9, 9}, {}}},
                     true},
        IdentityCase{"a record of the first form, another inode",
                     {1, 2},
                     FileStamp{},
                     {{1, 3}, kNoBirth},
                     false}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) {
        return "case" + std::to_string(info.index);
    });

// --- plans written ahead ---

// A journal whose plans reach the disk only when the run waits for them. It writes, into one
// log with the renames of the file system below, when each plan was written and waited for,
// and can refuse the wait of one plan (a flush that failed).
class DeferredJournal : public JournalWriter {
  public:
    explicit DeferredJournal(std::vector<std::string>& log) : log_(log) {}
    void append(std::span<const ChangeRecord> records) override {
        log_.push_back("append " + std::to_string(records.size()));
        for (const ChangeRecord& r : records)
            sizeOf[encodeUtf8(r.from)] = r.stamp.size;
    }
    std::uint64_t appendAhead(std::span<const ChangeRecord> records) override {
        ++written_;
        for (const ChangeRecord& r : records) {
            ticketOf[encodeUtf8(r.from)] = written_;
            sizeOf[encodeUtf8(r.from)] = r.stamp.size;
        }
        log_.push_back("plan " + std::to_string(written_));
        return written_;
    }
    void awaitDurable(std::uint64_t ticket) override {
        log_.push_back("await " + std::to_string(ticket));
        if (ticket == failing)
            throw makeError(ErrorKind::kDiskFull);
    }
    std::uint64_t failing = 0;
    std::map<std::string, std::uint64_t> ticketOf;  // original path -> its plan's ticket
    std::map<std::string, std::int64_t> sizeOf;     // original path -> its record's size

  private:
    std::vector<std::string>& log_;
    std::uint64_t written_ = 0;
};

class LoggedRenames : public testkit::MemoryFileSystem {
  public:
    explicit LoggedRenames(std::vector<std::string>& log) : log_(log) {}
    void rename(const Text& from, const Text& to) override {
        MemoryFileSystem::rename(from, to);
        log_.push_back("rename " + encodeUtf8(from));
    }

  private:
    std::vector<std::string>& log_;
};

struct PlannedRun {
    static constexpr int kFiles = 2500;  // three plans: 1000, 1000 and 500 renames
    std::vector<std::string> log;
    LoggedRenames disk{log};
    DeferredJournal journal{log};
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;

    static std::string original(int k) { return "/d/f" + std::to_string(1000 + k) + ".mp3"; }

    void run(FileSystem* statusAhead = nullptr) {
        NameTable table;
        for (int k = 0; k < kFiles; ++k) {
            disk.addFile(original(k), std::to_string(k));
            table.push_back(
                {decodeUtf8(original(k)), decodeUtf8("/d/g" + std::to_string(1000 + k) + ".mp3")});
        }
        JournalingFileSystem fs(disk, journal, statusAhead);
        Platform platform{fs, ui, zip};
        applyRenames(platform, table);
    }

    std::size_t indexOf(const std::string& line) const {
        return static_cast<std::size_t>(std::find(log.begin(), log.end(), line) - log.begin());
    }
};

// The first plan is put on disk at once (its renames come next: nothing to do meanwhile);
// each plan after it is written before the renames of the plan before it start, and no rename
// is made before the run has waited for its own plan to be on disk.
TEST(PlansWrittenAhead, NoRenameComesBeforeItsPlanIsOnDisk) {
    PlannedRun r;
    r.run();
    EXPECT_TRUE(r.ui.prompts.empty());
    EXPECT_EQ(r.disk.files().size(), static_cast<std::size_t>(PlannedRun::kFiles));
    EXPECT_TRUE(r.disk.isFile("/d/g1000.mp3"));

    // Rows are renamed from the last: the first plan holds the last 1,000 rows.
    EXPECT_EQ(r.journal.ticketOf.count(PlannedRun::original(PlannedRun::kFiles - 1)), 0u);
    EXPECT_EQ(r.journal.ticketOf.at(PlannedRun::original(1499)), 1u);
    EXPECT_EQ(r.journal.ticketOf.at(PlannedRun::original(0)), 2u);
    const auto firstRenameOf = [&](int k) {
        return r.indexOf("rename " + PlannedRun::original(k));
    };
    EXPECT_EQ(r.indexOf("append 1000"), 0u);
    EXPECT_LT(r.indexOf("plan 1"), firstRenameOf(PlannedRun::kFiles - 1));
    EXPECT_LT(r.indexOf("plan 2"), firstRenameOf(1499));
    // One plan ahead, not more: it is told once the renames of the plan before it are made.
    EXPECT_GT(r.indexOf("plan 2"), firstRenameOf(1500));

    std::uint64_t waitedFor = 0;
    int renames = 0;
    for (const std::string& line : r.log) {
        if (line.rfind("await ", 0) == 0) {
            waitedFor = std::max<std::uint64_t>(waitedFor, std::stoull(line.substr(6)));
        } else if (line.rfind("rename ", 0) == 0) {
            ++renames;
            const auto planned = r.journal.ticketOf.find(line.substr(7));
            if (planned != r.journal.ticketOf.end()) {
                EXPECT_GE(waitedFor, planned->second) << line;
            }
        }
    }
    EXPECT_EQ(renames, PlannedRun::kFiles);
}

// A small table's one plan is put on disk at once: nothing is written ahead, and nothing waits.
TEST(PlansWrittenAhead, ASmallTablesPlanIsPutOnDiskAtOnce) {
    std::vector<std::string> log;
    LoggedRenames disk{log};
    DeferredJournal journal{log};
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    NameTable table;
    for (int k = 0; k < 100; ++k) {
        disk.addFile(PlannedRun::original(k), "x");
        table.push_back({decodeUtf8(PlannedRun::original(k)),
                         decodeUtf8("/d/g" + std::to_string(1000 + k) + ".mp3")});
    }
    JournalingFileSystem fs(disk, journal);
    Platform platform{fs, ui, zip};
    applyRenames(platform, table);
    EXPECT_EQ(fs.counts().renames, 100);
    ASSERT_EQ(log.size(), 101u);
    EXPECT_EQ(log.front(), "append 100");
    EXPECT_EQ(log.back(), "rename " + PlannedRun::original(0));
}

// A plan that cannot be put on disk stops the run before its first rename: the renames of the
// plans before it stand, none of it or after it is made, and the failure is told once.
TEST(PlansWrittenAhead, APlanThatCannotBePutOnDiskStopsTheRunBeforeItsRenames) {
    PlannedRun r;
    r.journal.failing = 1;  // the second plan, the first one written ahead
    r.run();
    ASSERT_EQ(r.ui.prompts.size(), 1u);
    EXPECT_NE(r.ui.prompts[0].prompt.find(encodeUtf8(describeError(ErrorKind::kDiskFull))),
              std::string::npos);
    EXPECT_NE(r.ui.prompts[0].prompt.find(PlannedRun::original(1499)), std::string::npos);
    for (int k = 0; k < PlannedRun::kFiles; ++k) {
        const bool renamed = k >= 1500;
        EXPECT_EQ(r.disk.isFile(PlannedRun::original(k)), !renamed) << k;
    }
}

// A second view of the disk that answers status() alone, as it was before the run (file k
// has size k), from whatever thread asks; it tells which files it was asked about, and from
// which thread.
class StatusesAside : public FileSystem {
  public:
    std::set<std::string> missing;  // not found
    std::string failing;            // raises
    std::optional<FileStatus> status(const Text& path) override {
        const std::string p = encodeUtf8(path);
        const std::lock_guard<std::mutex> hold(mutex_);
        askedBy.insert(std::this_thread::get_id());
        asked.insert(p);
        if (p == failing)
            throw makeError(ErrorKind::kPermissionDenied);
        if (missing.count(p) != 0)
            return std::nullopt;
        FileStatus st;
        st.stamp.size = std::stoll(p.substr(4, 4)) - 1000;  // "/d/f1234.mp3"
        return st;
    }
    std::set<std::string> asked;
    std::set<std::thread::id> askedBy;

    std::vector<Text> list(const Text&, ListKind) override { return {}; }
    bool exists(const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    bool sameFile(const Text&, const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    unsigned attributes(const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void rename(const Text&, const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void remove(const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void makeDirectory(const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void changeDirectory(const Text&) override {}
    void checkDirectory(const Text&) override {}
    bool caseSensitive() const override { return true; }
    bool tooLong(const Text&) const override { return false; }

  private:
    std::mutex mutex_;
};

// With a second view of the disk, the files of each plan written ahead are asked through it,
// off the run's thread, while the renames of the plan before are made; the first plan's files
// (needed at once) are asked of the disk itself. A record holds what the view answered, no
// rename comes before its plan is on disk, a file the view did not find gets a record of its
// own before its rename, and a view that fails stops the run before that plan's renames.
TEST(PlansWrittenAhead, FilesOfAPlanAheadAreAskedAsideWhileTheRenamesBeforeAreMade) {
    struct Case {
        const char* what;
        std::set<std::string> missing;
        std::string failing;
        int renamed;         // rows from here on up are renamed
        int ownRecords;      // records written on their own
        std::string prompt;  // in the one message, when one is shown
    };
    const std::vector<Case> cases = {
        {"every file there", {}, "", 0, 0, ""},
        {"a file not found aside",
         {PlannedRun::original(700), PlannedRun::original(3)},
         "",
         0,
         2,
         ""},
        {"the view fails",
         {},
         PlannedRun::original(1200),
         1500,
         0,
         encodeUtf8(describeError(ErrorKind::kPermissionDenied))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlannedRun r;
        StatusesAside aside;
        aside.missing = c.missing;
        aside.failing = c.failing;
        r.run(&aside);

        for (int k = 0; k < PlannedRun::kFiles; ++k)
            EXPECT_EQ(r.disk.isFile(PlannedRun::original(k)), k < c.renamed) << k;
        ASSERT_EQ(r.ui.prompts.size(), c.prompt.empty() ? 0u : 1u);
        if (!c.prompt.empty()) {
            EXPECT_NE(r.ui.prompts[0].prompt.find(c.prompt), std::string::npos);
            EXPECT_NE(r.ui.prompts[0].prompt.find(PlannedRun::original(1499)), std::string::npos);
        }
        // The first plan (the last 1,000 rows) is asked of the disk, every later one aside.
        EXPECT_EQ(aside.asked.count(PlannedRun::original(1500)), 0u);
        EXPECT_EQ(aside.asked.count(PlannedRun::original(1499)), 1u);
        EXPECT_EQ(aside.askedBy.count(std::this_thread::get_id()), 0u);
        for (int k = c.renamed; k < 1500; ++k) {
            const std::string o = PlannedRun::original(k);
            ASSERT_EQ(r.journal.sizeOf.count(o), 1u) << k;
            // (The disk itself knows no stamp.)
            EXPECT_EQ(r.journal.sizeOf.at(o), c.missing.count(o) != 0 ? FileStamp().size : k) << k;
            EXPECT_EQ(r.journal.ticketOf.count(o), c.missing.count(o) != 0 ? 0u : 1u) << k;
        }
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "append 1"), c.ownRecords);
        std::uint64_t waitedFor = 0;
        for (const std::string& line : r.log) {
            if (line.rfind("await ", 0) == 0) {
                waitedFor = std::max<std::uint64_t>(waitedFor, std::stoull(line.substr(6)));
            } else if (line.rfind("rename ", 0) == 0) {
                const auto planned = r.journal.ticketOf.find(line.substr(7));
                if (planned != r.journal.ticketOf.end()) {
                    EXPECT_GE(waitedFor, planned->second) << line;
                }
            }
        }
    }
}

// Ticked rows whose targets are held by files the table leaves out (rows not ticked): given
// the listing they were picked from, every numbered second try is in a plan, so no record is
// written on its own (each such write is a flush of its own before its rename). Without the
// listing the collisions are met unforeseen, one record written apart for each.
TEST(PlansWrittenAhead, NamesOfTheListingLeftAsTheyAreAreForeseenTaken) {
    constexpr int kPairs = 1500;  // two plans
    for (const bool withListing : {true, false}) {
        SCOPED_TRACE(withListing ? "with the listing" : "without it");
        std::vector<std::string> log;
        LoggedRenames disk{log};
        DeferredJournal journal{log};
        ScriptedUserServices ui;
        ScriptedArchiveTester zip;
        std::vector<Text> listed;
        NameTable table;
        for (int k = 0; k < kPairs; ++k) {
            const std::string n = std::to_string(1000 + k);
            disk.addFile("/d/a " + n + " x.mp3", "kept" + n);  // stays: not ticked
            disk.addFile("/d/b " + n + " x.mp3", "moved" + n);
            listed.push_back(decodeUtf8("a " + n + " x.mp3"));
            listed.push_back(decodeUtf8("b " + n + " x.mp3"));
            table.push_back(
                {decodeUtf8("/d/b " + n + " x.mp3"), decodeUtf8("/d/a " + n + " x.mp3")});
        }
        JournalingFileSystem fs(disk, journal);
        Platform platform{fs, ui, zip};
        if (withListing)
            applyRenames(platform, table, U"/d/", listed);
        else
            applyRenames(platform, table);

        EXPECT_TRUE(ui.prompts.empty());
        EXPECT_EQ(fs.counts().renames, kPairs);
        EXPECT_EQ(disk.files().size(), static_cast<std::size_t>(2 * kPairs));
        EXPECT_TRUE(disk.isFile("/d/a 1000 x.mp3"));
        EXPECT_FALSE(disk.isFile("/d/b 1000 x.mp3"));
        EXPECT_TRUE(disk.isFile("/d/a 1000 x 1.mp3"));
        EXPECT_TRUE(disk.isFile("/d/a 2499 x 1.mp3"));
        // A record written apart is a write of one; the first plan, put on disk at once, is
        // one of many.
        const auto apart = std::count(log.begin(), log.end(), std::string("append 1"));
        if (withListing)
            EXPECT_EQ(apart, 0);
        else
            EXPECT_GT(apart, kPairs / 2);
    }
}

// --- listings through the decorators ---

// A disk that counts the listings reaching it: `list` calls, and readings of a directory's
// files and directories at once (each answered from its own two listings, uncounted).
class CountedListings : public testkit::MemoryFileSystem {
  public:
    std::vector<Text> list(const Text& dir, ListKind kind) override {
        ++lists;
        return MemoryFileSystem::list(dir, kind);
    }
    DirectoryListing listFilesAndDirectories(const Text& dir) override {
        ++readings;
        return {MemoryFileSystem::list(dir, ListKind::kFiles),
                MemoryFileSystem::list(dir, ListKind::kDirectories)};
    }
    int lists = 0;
    int readings = 0;
};

// One reading of a directory asked of the decorators the runs that change the disk put over
// it reaches the disk as one reading, with no listing besides, and writes no record.
TEST(DecoratedListings, OneReadingOfADirectoryReachesTheDiskAsOne) {
    using Read = DirectoryListing (*)(FileSystem & disk, JournalWriter & journal);
    const std::pair<const char*, Read> stacks[] = {
        {"journal",
         [](FileSystem& disk, JournalWriter& journal) {
             JournalingFileSystem fs(disk, journal);
             return fs.listFilesAndDirectories(U"/d");
         }},
        {"record of renames",
         [](FileSystem& disk, JournalWriter&) {
             cli::RecordingFileSystem fs(disk);
             return fs.listFilesAndDirectories(U"/d");
         }},
        {"record of renames over the journal, as apply has them",
         [](FileSystem& disk, JournalWriter& journal) {
             JournalingFileSystem journaled(disk, journal);
             cli::RecordingFileSystem fs(journaled);
             return fs.listFilesAndDirectories(U"/d");
         }},
    };
    for (const auto& [what, read] : stacks) {
        SCOPED_TRACE(what);
        CountedListings disk;
        for (const char* path : {"/d/b.mp3", "/d/A.mp3", "/d/Sub/inner.mp3"})
            disk.addFile(path);
        disk.addDirectory("/d/Live");
        std::vector<std::string> log;
        DeferredJournal journal(log);
        const DirectoryListing listing = read(disk, journal);
        EXPECT_EQ(listing.files, (std::vector<Text>{U"A.mp3", U"b.mp3"}));
        EXPECT_EQ(listing.directories, (std::vector<Text>{U"Live", U"Sub"}));
        EXPECT_EQ(disk.readings, 1);
        EXPECT_EQ(disk.lists, 0);
        EXPECT_TRUE(log.empty());
    }
}

// --- runs on real folders ---

// Every entry below `root` (links not followed): relative path bytes -> content, "<dir>" for a
// directory.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).native();
        if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            out[rel] = s.str();
        }
    }
    return out;
}

class JournaledRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir((state_ / "journal").c_str(), 0700);
        ::mkdir((tree_ / "top").c_str(), 0700);
    }

    std::string top() const { return tree_ / "top"; }
    void file(const std::string& relative, const std::string& content) const {
        fs::create_directories(fs::path(top() + "/" + relative).parent_path());
        tree_.write("top/" + relative, content);
    }

    // Cleans and renames the whole tree as `apply --subdirs` does, under a journal. Returns
    // the run's id.
    long long apply(const RuleSet& rules = {}) {
        RunJournal journal(store_, {journalTimeNow(), decodeUtf8(top()), 0});
        JournalingFileSystem fs(*base_, journal);
        ScriptedUserServices ui;
        ui.fallbackAnswer = Answer::kOk;
        ScriptedArchiveTester zip;
        Platform platform{fs, ui, zip};
        Text dir = decodeUtf8(top());
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", option::kAutoApply | option::kProcessSubDirs, dir,
                     rules);
        for (const auto& p : ui.prompts)
            ADD_FAILURE() << "unexpected message: " << p.prompt;
        journal.finish(fs.counts());
        return journal.id();
    }

    // Reverts run `id` under a journal of its own; returns whether all was reverted, with
    // every step in `steps`.
    bool undo(long long id, std::vector<UndoStep>* steps = nullptr, long long* undoId = nullptr) {
        const std::optional<JournalContents> run = store_.read(id);
        EXPECT_TRUE(run);
        if (!run)
            return false;
        // The steps point into the records, kept here.
        run_ = run;
        records_ = run->records;
        const UndoRunResult result = undoRun(store_, id, *run_, *base_, [&](const UndoStep& step) {
            if (steps != nullptr)
                steps->push_back(step);
        });
        if (undoId != nullptr)
            *undoId = std::max<long long>(0, result.mark.by);
        return result.everything();
    }

    TempDir tree_;
    TempDir state_;
    JournalStore store_{state_ / "journal"};
    PosixFileSystem disk_;
    FileSystem* base_ = &disk_;        // what apply() and undo() work through
    FileSystem* lookAhead_ = nullptr;  // what undo() asks the next names through
    std::vector<ChangeRecord> records_;
    std::optional<JournalContents> run_;
};

// Collisions (three names that clean alike), a chain (a file takes the name another leaves),
// a move into a directory made for it, a deletion is left out here (it cannot be undone), a
// name that is not UTF-8 and one of 255 bytes, in two levels of directories.
void makeMixedTree(const std::function<void(const std::string&, const std::string&)>& file) {
    file("Band - Song.mp3", "song-plain");
    file("Band_-_Song.mp3", "song-underscores");
    file("Band__-__Song.mp3", "song-doubled");
    file("Promo Promo_Tune.mp3", "tune-chain-a");
    file("Promo Tune.mp3", "tune-chain-b");
    file("Live - Encore.mp3", "encore-moved");
    file("caf\xE9_\xFF_Song.mp3", "latin1");
    file(std::string(249, 'a') + "_b.mp3", "long-255");
    file("notes.txt", "notes");
    file("Sub1/Other_Tune.mp3", "other-underscore");
    file("Sub1/Other Tune.mp3", "other-plain");
    file("Sub1/Deeper/Deep__Song.mp3", "deep");
}

RuleSet mixedRules() {
    return {ActionRule{U"promo", 1, RuleType::kDeleteStringAndWords},
            ActionRule{U"live", 2, RuleType::kConvertToDirectory}};
}

TEST_F(JournaledRun, ApplyThenUndoGivesBackExactlyTheTreeBefore) {
    makeMixedTree([this](const std::string& p, const std::string& c) { file(p, c); });
    ASSERT_EQ((std::string(249, 'a') + "_b.mp3").size(), 255u);
    const auto before = snapshot(top());
    const long long id = apply(mixedRules());
    ASSERT_GT(id, 0);
    const auto after = snapshot(top());
    ASSERT_NE(after, before);
    EXPECT_EQ(after.at("Live/Encore.mp3"), "encore-moved");
    EXPECT_EQ(after.at(std::string(249, 'a') + " b.mp3"), "long-255");

    std::vector<UndoStep> steps;
    EXPECT_TRUE(undo(id, &steps));
    EXPECT_EQ(snapshot(top()), before);  // names byte for byte, contents, nothing extra
    for (const UndoStep& step : steps)
        EXPECT_TRUE(step.reverted()) << encodeUtf8(step.record->from);

    // The run is marked undone, and the undo is a run of its own that can be undone.
    const std::optional<JournalContents> run = store_.read(id);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->undone());
    const long long undoId = run->undoneBy;
    ASSERT_GT(undoId, id);
    EXPECT_EQ(store_.read(undoId)->header.undoes, id);
    EXPECT_TRUE(undo(undoId));
    EXPECT_EQ(snapshot(top()), after);
}

TEST_F(JournaledRun, UndoNeverOverwritesATakenNameAndGoesOnWithTheOthers) {
    file("a_x.mp3", "a");
    file("b_x.mp3", "b");
    file("c_x.mp3", "c");
    const long long id = apply();
    file("b_x.mp3", "someone else's");  // the old name is taken since the run

    std::vector<UndoStep> steps;
    EXPECT_FALSE(undo(id, &steps));
    EXPECT_EQ(
        snapshot(top()),
        (std::map<std::string, std::string>{
            {"a_x.mp3", "a"}, {"b x.mp3", "b"}, {"b_x.mp3", "someone else's"}, {"c_x.mp3", "c"}}));
    ASSERT_EQ(
        std::count_if(steps.begin(), steps.end(), [](const UndoStep& s) { return !s.reverted(); }),
        1);
    const auto refused =
        std::find_if(steps.begin(), steps.end(), [](const UndoStep& s) { return !s.reverted(); });
    EXPECT_EQ(refused->outcome, UndoOutcome::kNameTaken);
    EXPECT_EQ(refused->record->from, decodeUtf8(top() + "/b_x.mp3"));
}

TEST_F(JournaledRun, AFileReplacedUnderItsNewNameIsLeftAlone) {
    file("a_x.mp3", "a");
    const long long id = apply();
    // Another file now stands under the new name: not the one the run renamed (which still
    // exists, so the new file cannot be given its inode).
    fs::rename(top() + "/a x.mp3", top() + "/elsewhere.mp3");
    file("a x.mp3", "new file");
    std::vector<UndoStep> steps;
    EXPECT_FALSE(undo(id, &steps));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].outcome, UndoOutcome::kReplaced);
    EXPECT_EQ(snapshot(top()), (std::map<std::string, std::string>{{"a x.mp3", "new file"},
                                                                   {"elsewhere.mp3", "a"}}));
}

// More renames than one plan holds: the plans after the first are written ahead, flushed by
// the journal's own thread, and every rename is on record and undone.
TEST_F(JournaledRun, ARunOfSeveralPlansIsOnRecordWholeAndUndoneWhole) {
    constexpr int kFiles = 2300;
    for (int k = 0; k < kFiles; ++k) {
        char name[40];
        std::snprintf(name, sizeof name, "Band_-_Song_%04d.mp3", k);
        file(name, std::to_string(k));
    }
    const auto before = snapshot(top());
    const long long id = apply();
    ASSERT_GT(id, 0);
    const auto after = snapshot(top());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.at("Band - Song 0042.mp3"), "42");

    const std::optional<JournalContents> run = store_.read(id);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->records.size(), static_cast<std::size_t>(kFiles));
    for (const ChangeRecord& r : run->records) {
        EXPECT_EQ(r.kind, ChangeKind::kRename);
        EXPECT_EQ(after.count(encodeUtf8(splitPath(r.to).name)), 1u) << encodeUtf8(r.to);
    }
    EXPECT_EQ(countsOf(*run).renames, kFiles);
    EXPECT_TRUE(undo(id));
    EXPECT_EQ(snapshot(top()), before);
}

// With a second file system to ask the next names through, a batch's names are asked while the
// batch before it moves back: a name taken and a file replaced among thousands are told, the
// rest go back.
TEST_F(JournaledRun, NamesAskedAheadOnAThreadGiveTheSameUndo) {
    constexpr int kFiles = 2500;
    for (int k = 0; k < kFiles; ++k) {
        char name[40];
        std::snprintf(name, sizeof name, "Band_-_Song_%04d.mp3", k);
        file(name, std::to_string(k));
    }
    const long long id = apply();
    ASSERT_GT(id, 0);
    file("Band_-_Song_0100.mp3", "took the old name");
    fs::remove(top() + "/Band - Song 1500.mp3");
    file("Band - Song 1500.mp3", "saved in its place, of another size");
    PosixFileSystem asking;
    lookAhead_ = &asking;
    std::vector<UndoStep> steps;
    EXPECT_FALSE(undo(id, &steps));
    std::map<UndoOutcome, int> outcomes;
    for (const UndoStep& step : steps)
        ++outcomes[step.outcome];
    EXPECT_EQ(outcomes[UndoOutcome::kMovedBack], kFiles - 2);
    EXPECT_EQ(outcomes[UndoOutcome::kNameTaken], 1);
    EXPECT_EQ(outcomes[UndoOutcome::kReplaced], 1);
    const auto now = snapshot(top());
    EXPECT_EQ(now.at("Band_-_Song_0042.mp3"), "42");
    EXPECT_EQ(now.at("Band - Song 0100.mp3"), "100");
    EXPECT_EQ(now.count("Band_-_Song_1500.mp3"), 0u);
    EXPECT_EQ(store_.read(id)->mark->reverted, kFiles - 2);
}

// The real disk as other file systems show it: after a remount on another device, where every
// rename gives the file a new inode number (sshfs, FUSE), where inode numbers are handed out
// again (every file reports the same one here), without birth times.
class ChangingIdentities : public ForwardingFileSystem {
  public:
    struct Shape {
        std::uint64_t deviceOffset = 0;
        bool newInodeOnRename = false;
        bool oneInodeForAll = false;
        bool noBirthTimes = false;
    };
    ChangingIdentities(FileSystem& base, Shape shape) : ForwardingFileSystem(base), shape_(shape) {}

    std::optional<FileStatus> status(const Text& path) override {
        std::optional<FileStatus> s = base().status(path);
        if (!s)
            return s;
        s->identity.device += shape_.deviceOffset;
        if (shape_.oneInodeForAll)
            s->identity.inode = 42;
        if (shape_.newInodeOnRename)
            s->identity.inode += 1000000 * renames_[path];
        if (shape_.noBirthTimes)
            s->stamp.born.reset();
        return s;
    }
    std::optional<FileIdentity> identity(const Text& path) override {
        const std::optional<FileStatus> s = status(path);
        return s ? std::optional(s->identity) : std::nullopt;
    }
    void rename(const Text& from, const Text& to) override {
        base().rename(from, to);
        renames_[to] = ++generation_;
    }

  private:
    Shape shape_;
    std::map<Text, long long> renames_;
    long long generation_ = 0;
};

struct IdentityChangeCase {
    const char* what;
    ChangingIdentities::Shape shape;  // how the disk shows its files to the undo
    bool replaced;                    // the renamed file deleted and another saved in its name
    bool reverted;                    // the undo moves it back
};

class UndoWhereIdentitiesChange : public JournaledRun,
                                  public ::testing::WithParamInterface<IdentityChangeCase> {};

TEST_P(UndoWhereIdentitiesChange, GoesToTheNameTheRunGaveAndChecksTheFile) {
    const IdentityChangeCase& c = GetParam();
    file("a_x.mp3", "first");
    file("b_x.mp3", "second");
    const auto before = snapshot(top());
    ChangingIdentities applied(
        disk_, {0, c.shape.newInodeOnRename, c.shape.oneInodeForAll, c.shape.noBirthTimes});
    base_ = &applied;
    const long long id = apply();
    ASSERT_GT(id, 0);
    if (c.replaced) {
        fs::remove(top() + "/b x.mp3");
        ::usleep(20000);  // another modification time, to the file system's resolution
        file("b x.mp3", "a new file of another size");
    }
    ChangingIdentities undoing(disk_, c.shape);
    base_ = &undoing;
    std::vector<UndoStep> steps;
    EXPECT_EQ(undo(id, &steps), c.reverted);
    if (c.reverted) {
        EXPECT_EQ(snapshot(top()), before);
        return;
    }
    // The first file goes back; the name the run gave the second holds another file now.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].outcome, UndoOutcome::kMovedBack);
    EXPECT_EQ(steps[1].outcome, UndoOutcome::kReplaced);
    EXPECT_EQ(snapshot(top()),
              (std::map<std::string, std::string>{{"a_x.mp3", "first"},
                                                  {"b x.mp3", "a new file of another size"}}));
    const std::optional<JournalContents> marked = store_.read(id);
    ASSERT_TRUE(marked && marked->mark);
    EXPECT_EQ(marked->undoState(), UndoState::kPartlyUndone);
    EXPECT_EQ(marked->mark->reverted, 1);
    EXPECT_EQ(marked->mark->changes, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoWhereIdentitiesChange,
    ::testing::Values(
        IdentityChangeCase{"remounted on another device", {7, false, false, false}, false, true},
        IdentityChangeCase{"a new inode at every rename", {0, true, false, false}, false, true},
        IdentityChangeCase{"both, without birth times", {7, true, false, true}, false, true},
        IdentityChangeCase{
            "replaced, its inode handed out again", {0, false, true, false}, true, false},
        IdentityChangeCase{"replaced, its inode handed out again, no birth times",
                           {0, false, true, true},
                           true,
                           false},
        IdentityChangeCase{"replaced after a remount", {7, true, false, true}, true, false}),
    [](const ::testing::TestParamInfo<IdentityChangeCase>& info) {
        return "case" + std::to_string(info.index);
    });

// A rename tried again under another name (its first target was taken) never gave the file
// its first target: where that name now holds a file that only size and times could tell
// apart (a medium that makes up inode numbers and keeps no birth times, such as exFAT through
// FUSE), the undo leaves it alone, in a dry run as in a real one. Here the run gave c_x.mp3
// the name "c x.mp3" that a_x.mp3 tried first, and a_x.mp3's file is deleted since.
TEST(UndoOfATryAgain, NeverMovesTheFileThatHeldItsFirstTarget) {
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real");
        TempDir dir;
        dir.write("a_x.mp3", "same");
        dir.write("c_x.mp3", "same");
        const timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
        for (const char* name : {"a_x.mp3", "c_x.mp3"})
            ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), when, 0), 0);
        PosixFileSystem disk;
        ChangingIdentities medium(disk, {0, false, true, true});
        const auto path = [&](const char* name) { return decodeUtf8(dir / name); };
        const std::optional<FileStatus> a = medium.status(path("a_x.mp3"));
        const std::optional<FileStatus> c = medium.status(path("c_x.mp3"));
        ASSERT_TRUE(a && c);
        ASSERT_TRUE(isRecordedFile({ChangeKind::kRename, U"", U"", a->identity, a->stamp}, *c));
        const std::vector<ChangeRecord> records{
            {ChangeKind::kRename, path("c_x.mp3"), path("c x.mp3"), c->identity, c->stamp},
            {ChangeKind::kRename, path("a_x.mp3"), path("c x.mp3"), a->identity, a->stamp},
            {ChangeKind::kRename, path("a_x.mp3"), path("a x.mp3"), a->identity, a->stamp}};
        fs::rename(dir / "c_x.mp3", dir / "c x.mp3");
        fs::rename(dir / "a_x.mp3", dir / "a x.mp3");
        fs::remove(dir / "a x.mp3");

        std::vector<std::pair<UndoOutcome, const ChangeRecord*>> steps;
        const UndoReport report = undoChanges(medium, records, dryRun, [&](const UndoStep& step) {
            steps.emplace_back(step.outcome, step.record);
        });
        EXPECT_EQ(steps, (std::vector<std::pair<UndoOutcome, const ChangeRecord*>>{
                             {UndoOutcome::kMovedBack, &records[0]},
                             {UndoOutcome::kNotThere, &records[2]}}));
        EXPECT_EQ(report.reverted, 1);
        EXPECT_EQ(report.stayed, 1);
        EXPECT_FALSE(dir.has("a_x.mp3"));
        EXPECT_EQ(dir.has("c_x.mp3"), !dryRun);
    }
}

// The undo's own journal is the hundred-and-first: the run it reverts, the oldest, is spared
// by the pruning and takes its mark.
TEST_F(JournaledRun, TheOldestOfAHundredRunsIsUndoneAndMarked) {
    file("a_x.mp3", "a");
    const auto before = snapshot(top());
    const long long first = apply();
    ASSERT_EQ(first, 1);
    const ChangeRecord record{ChangeKind::kRename, U"/t/a", U"/t/b", {1, 1}};
    for (int run = 0; run < 99; ++run) {
        RunJournal journal(store_, {journalTimeNow(), U"/t", 0});
        journal.append(std::span(&record, 1));
        journal.finish({1, 0, 0, 0, 0});
    }
    ASSERT_EQ(store_.runIds().size(), JournalStore::kKeptRuns);
    EXPECT_TRUE(undo(first));
    EXPECT_EQ(snapshot(top()), before);
    EXPECT_TRUE(store_.read(first)->undone());
    EXPECT_EQ(store_.runIds().size(), JournalStore::kKeptRuns + 1);
}

TEST_F(JournaledRun, ChangesPlannedButNeverMadeArePassedOverSilently) {
    file("a_x.mp3", "a");
    file("b_x.mp3", "b");
    const auto before = snapshot(top());
    // A crash right after the batch was written: both renames planned, neither made.
    {
        RunJournal journal(store_, {journalTimeNow(), decodeUtf8(top()), 0});
        JournalingFileSystem fs(disk_, journal);
        const Text a = decodeUtf8(top() + "/a_x.mp3"), a2 = decodeUtf8(top() + "/a x.mp3");
        const Text b = decodeUtf8(top() + "/b_x.mp3"), b2 = decodeUtf8(top() + "/b x.mp3");
        const std::vector<PlannedRename> plan = {{&b, &b2}, {&a, &a2}};
        fs.planRenames(plan);
        fs.rename(b, b2);  // one of them made
        ASSERT_EQ(journal.id(), 1);
    }
    ASSERT_EQ(store_.read(1)->records.size(), 2u);
    std::vector<UndoStep> steps;
    EXPECT_TRUE(undo(1, &steps));
    ASSERT_EQ(steps.size(), 1u);  // only the rename that was made is told
    EXPECT_EQ(steps[0].outcome, UndoOutcome::kMovedBack);
    EXPECT_EQ(snapshot(top()), before);
}

TEST_F(JournaledRun, ARenameThatLandedOnAnotherNameThanPlannedIsUndoneFromItsOwnRecord) {
    file("a_x.mp3", "a");
    file("a x.mp3", "taken");
    const auto before = snapshot(top());
    const long long id = apply();
    EXPECT_EQ(snapshot(top()).at("a x 1.mp3"), "a");
    // The planned record (to the taken name) and the one of the numbered name.
    EXPECT_EQ(store_.read(id)->records.size(), 2u);
    EXPECT_TRUE(undo(id));
    EXPECT_EQ(snapshot(top()), before);
}

TEST_F(JournaledRun, DeletionsAreListedAsNotUndoable) {
    disk_.setTrashUse(false);  // deleted for good, as where the medium has no Trash
    file("Junk Track.mp3", "junk");
    file("keep_me.mp3", "keep");
    const long long id = apply({ActionRule{U"junk", 1, RuleType::kDeleteFileNoConfirm}});
    EXPECT_EQ(countsOf(*store_.read(id)).deletions, 1);
    std::vector<UndoStep> steps;
    EXPECT_FALSE(undo(id, &steps));
    ASSERT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const UndoStep& s) { return s.outcome == UndoOutcome::kDeleted; }),
              1);
    EXPECT_EQ(snapshot(top()), (std::map<std::string, std::string>{{"keep_me.mp3", "keep"}}));
}

TEST_F(JournaledRun, ADirectoryTheRunMadeStaysWhileItHoldsOtherFiles) {
    file("Live - Encore.mp3", "encore");
    const long long id = apply({ActionRule{U"live", 2, RuleType::kConvertToDirectory}});
    file("Live/Later.mp3", "added later");
    std::vector<UndoStep> steps;
    EXPECT_FALSE(undo(id, &steps));
    EXPECT_EQ(snapshot(top()),
              (std::map<std::string, std::string>{{"Live", "<dir>"},
                                                  {"Live - Encore.mp3", "encore"},
                                                  {"Live/Later.mp3", "added later"}}));
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const UndoStep& s) {
        return s.outcome == UndoOutcome::kDirectoryKept;
    }));
}

TEST_F(JournaledRun, ADryRunTellsTheStepsAndChangesNothing) {
    makeMixedTree([this](const std::string& p, const std::string& c) { file(p, c); });
    const long long id = apply(mixedRules());
    const auto after = snapshot(top());
    std::vector<UndoStep> steps;
    const std::vector<ChangeRecord> records = store_.read(id)->records;
    EXPECT_TRUE(undoChanges(disk_, records, true, [&](const UndoStep& s) {
                    steps.push_back(s);
                }).allReverted());
    EXPECT_EQ(snapshot(top()), after);
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const UndoStep& s) { return s.outcome == UndoOutcome::kMovedBack; }),
              countsOf(*store_.read(id)).renames + countsOf(*store_.read(id)).moves);
}

// --- the folder of journals ---

TEST(JournalStoreFolder, RunsAreNumberedUpAndTheLastHundredAreKept) {
    TempDir state;
    const JournalStore store(state / "deep/er/journal");
    store.prepare();  // makes the folders on the way
    const ChangeRecord record{ChangeKind::kRename, U"/t/a", U"/t/b", {1, 1}};
    for (int run = 1; run <= 105; ++run) {
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        EXPECT_EQ(journal.id(), 0);  // no file before the first record
        journal.append(std::span(&record, 1));
        EXPECT_EQ(journal.id(), run);
    }
    const std::vector<long long> ids = store.runIds();
    ASSERT_EQ(ids.size(), JournalStore::kKeptRuns);
    EXPECT_EQ(ids.front(), 6);
    EXPECT_EQ(ids.back(), 105);
}

// A run still going on holds the lock on its journal: a hundred newer runs do not prune it,
// nor does the next run put right the names it has under way; once it ends, it is pruned.
TEST(JournalStoreFolder, ALiveRunsJournalIsKeptWhileAHundredNewerRunsStart) {
    TempDir state;
    const JournalStore store(state / "journal");
    const ChangeRecord record{ChangeKind::kRename, U"/t/a", U"/t/b", {1, 1}};
    std::optional<RunJournal> longRun(std::in_place, store,
                                      JournalHeader{journalTimeNow(), U"/t", 0});
    longRun->append(std::span(&record, 1));
    const long long id = longRun->id();
    EXPECT_TRUE(store.live(id));
    for (int run = 0; run < 101; ++run) {
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        journal.append(std::span(&record, 1));
        journal.finish({1, 0, 0, 0, 0});
        EXPECT_TRUE(store.live(journal.id()));  // until the run's journal is closed
    }
    EXPECT_FALSE(store.live(id + 101));
    EXPECT_TRUE(fs::exists(store.pathOf(id)));
    longRun->append(std::span(&record, 1));  // it still writes into its own file
    longRun->finish({2, 0, 0, 0, 0});
    EXPECT_EQ(store.read(id)->records.size(), 2u);
    longRun.reset();
    EXPECT_FALSE(store.live(id));
    RunJournal next(store, {journalTimeNow(), U"/t", 0});
    next.append(std::span(&record, 1));
    EXPECT_FALSE(fs::exists(store.pathOf(id)));
}

// `count` records of renames /t/aK -> /t/bK, the K-th file with inode K.
std::vector<ChangeRecord> renamesInT(int count) {
    std::vector<ChangeRecord> records;
    for (int k = 0; k < count; ++k)
        records.push_back({ChangeKind::kRename,
                           U"/t/a" + decodeUtf8(std::to_string(k)),
                           U"/t/b" + decodeUtf8(std::to_string(k)),
                           {1, std::uint64_t(k)}});
    return records;
}

// Records appended ahead are in the file at once, in order, each plan with a ticket of its
// own that can be waited for; a journal ended with tickets not waited for ends cleanly.
TEST(JournalStoreFolder, RecordsAppendedAheadArePutOnDiskInOrder) {
    TempDir state;
    const JournalStore store(state / "journal");
    store.prepare();
    const std::vector<ChangeRecord> plan = renamesInT(5);
    long long id = 0;
    {
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        // The first records make the file, on disk at once.
        EXPECT_EQ(journal.appendAhead(std::span(plan).subspan(0, 1)), 0u);
        id = journal.id();
        ASSERT_GT(id, 0);
        const std::uint64_t first = journal.appendAhead(std::span(plan).subspan(1, 2));
        const std::uint64_t second = journal.appendAhead(std::span(plan).subspan(3, 1));
        EXPECT_GT(first, 0u);
        EXPECT_GT(second, first);
        journal.awaitDurable(second);
        journal.awaitDurable(first);  // an earlier ticket is on disk too
        EXPECT_GT(journal.appendAhead(std::span(plan).subspan(4, 1)), second);
    }
    const std::optional<JournalContents> read = store.read(id);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->records.size(), plan.size());
    for (std::size_t k = 0; k < plan.size(); ++k) {
        EXPECT_EQ(read->records[k].from, plan[k].from);
        EXPECT_EQ(read->records[k].identity.inode, plan[k].identity.inode);
    }
}

TEST(JournalStoreFolder, TheUndoneMarkStartsALineOfItsOwnAfterACutOffRecord) {
    TempDir state;
    const JournalStore store(state / "journal");
    store.prepare();
    std::ofstream(store.pathOf(3), std::ios::binary)
        << firstFormHeader("/t") << "R\t1\t2\t/t/a\t/t/b\nR\t1\t3\t/t/c";
    store.markUndone(3, 4);
    const std::optional<JournalContents> read = store.read(3);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->records.size(), 1u);
    EXPECT_EQ(read->undoneBy, 4);
}

// The bytes of a file as they are on disk.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The journal `id` reads back whole: `renames` records and its "finished" line counting them.
void expectFinishedJournal(const JournalStore& store, long long id, int renames) {
    const std::optional<JournalContents> read = store.read(id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->records.size(), static_cast<std::size_t>(renames));
    ASSERT_TRUE(read->finished);
    EXPECT_EQ(read->finished->renames, renames);
}

// A run killed in the middle leaves the zeros its journal wrote ahead, a record cut off among
// them perhaps: the journal is read up to them, and an undone mark written after them counts,
// while the cut-off record never does.
TEST(JournalStoreFolder, AJournalKilledAmongItsZerosIsReadUpToThem) {
    TempDir state;
    const JournalStore store(state / "journal");
    store.prepare();
    std::ofstream(store.pathOf(3), std::ios::binary)
        << firstFormHeader("/t") << "R\t1\t2\t/t/a\t/t/b\nR\t1\t3\t/t/c\t/t/"
        << std::string(4000, '\0');
    std::optional<JournalContents> read = store.read(3);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->records.size(), 1u);
    EXPECT_FALSE(read->finished);
    EXPECT_FALSE(read->undone());

    store.markUndone(3, 4);
    read = store.read(3);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->records.size(), 1u);
    EXPECT_EQ(read->records[0].to, U"/t/b");
    EXPECT_EQ(read->undoneBy, 4);
}

// While the run lasts its journal holds zeros beyond its records (flushes then change no file
// size); they are gone once the journal is closed.
TEST(JournalStoreFolder, ZerosWrittenAheadAreCutOffWhenTheJournalCloses) {
    TempDir state;
    const JournalStore store(state / "journal");
    store.prepare();
    const auto bytesOf = [&](long long id) { return fileBytes(store.pathOf(id)); };
    const std::vector<ChangeRecord> records = renamesInT(3);
    long long id = 0;
    {
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        journal.append(records);
        id = journal.id();
        const std::string during = bytesOf(id);
        EXPECT_NE(during.find('\0'), std::string::npos);
        const std::optional<JournalContents> read = store.read(id);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->records.size(), 3u);
        ChangeCounts counts;
        counts.renames = 3;
        journal.finish(counts);
    }
    const std::string after = bytesOf(id);
    EXPECT_EQ(after.find('\0'), std::string::npos);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), '\n');
    expectFinishedJournal(store, id, 3);
}

// A limit on the size of the files this process writes, for as long as it lives: a write past
// it fails with EFBIG instead of ending the process. The old limit and signal action come back
// however the test ends (a failed check or an exception), so no later test inherits them.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : oldSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
        limited_ = ::getrlimit(RLIMIT_FSIZE, &oldLimit_) == 0;
        rlimit limit = oldLimit_;
        limit.rlim_cur = bytes;
        limited_ = limited_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (limited_)
            ::setrlimit(RLIMIT_FSIZE, &oldLimit_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool limited() const { return limited_; }

  private:
    void (*oldSignal_)(int);
    rlimit oldLimit_{};
    bool limited_ = false;
};

// Where the zeros find no room (a disk nearly full, a quota: here a limit on the size of the
// files this process writes), the records are written as they come, the file growing with
// each, and the journal is whole all the same.
TEST(JournalStoreFolder, RecordsAreAppendedWhereTheZerosFindNoRoom) {
    TempDir state;
    const JournalStore store(state / "journal");
    store.prepare();
    long long id = 0;
    std::string during;
    {
        const FileSizeLimit limit(64 * 1024);  // well short of the megabyte of zeros
        ASSERT_TRUE(limit.limited());
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        journal.append(renamesInT(3));
        journal.append(renamesInT(2));
        id = journal.id();
        during = fileBytes(store.pathOf(id));
        ChangeCounts counts;
        counts.renames = 5;
        journal.finish(counts);
    }

    EXPECT_EQ(during.find('\0'), std::string::npos);
    EXPECT_LT(during.size(), std::size_t{64 * 1024});
    expectFinishedJournal(store, id, 5);
}

// A run killed between making its journal and writing its first line made no change: the
// last run to undo is the one before it.
TEST(JournalStoreFolder, AJournalWithoutItsFirstLineIsNoRunToUndo) {
    TempDir state;
    const JournalStore store(state / "journal");
    store.prepare();
    std::ofstream(store.pathOf(1), std::ios::binary)
        << firstFormHeader("/t") << "R\t1\t2\t/t/a\t/t/b\n";
    for (const std::string& left : {std::string(), std::string(100, '\0')}) {
        std::ofstream(store.pathOf(2), std::ios::binary) << left;
        EXPECT_EQ(store.lastRunToUndo(), std::optional<long long>(1));
    }
}

TEST(JournalStoreFolder, AFolderThatCannotBeMadeIsToldClearly) {
    TempDir state;
    state.write("file", "not a folder");
    const JournalStore store(state / "file/journal");
    try {
        store.prepare();
        FAIL() << "no error";
    } catch (const RunError& e) {
        EXPECT_NE(encodeUtf8(e.description()).find("Cannot make the folder of the journal"),
                  std::string::npos)
            << encodeUtf8(e.description());
    }
}

// --- names a file bears for a moment ---

ChangeRecord transient(ChangeKind kind, const char* name, const char* other, FileIdentity id) {
    return ChangeRecord{kind, decodeUtf8(name), decodeUtf8(other), id};
}

struct LeftCase {
    const char* what;
    std::vector<ChangeRecord> records;
    std::vector<std::size_t> left;  // indexes into records
};

TEST(TransientNames, LeftAreThoseNeverNotedGone) {
    using K = ChangeKind;
    const FileIdentity one{1, 1};
    const FileIdentity two{1, 2};
    const LeftCase cases[] = {
        {"made only", {transient(K::kTemporaryName, "/t/a", "/t/.q", one)}, {0}},
        {"made and gone",
         {transient(K::kTemporaryName, "/t/a", "/t/.q", one),
          transient(K::kTemporaryGone, "/t/a", "/t/.q", one)},
         {}},
        {"the same second name twice, gone once",
         {transient(K::kSecondName, "/t/a", "/t/b", one),
          transient(K::kSecondNameGone, "/t/a", "/t/b", one),
          transient(K::kSecondName, "/t/a", "/t/b", one)},
         {2}},
        {"gone for another file",
         {transient(K::kSecondName, "/t/a", "/t/b", one),
          transient(K::kSecondNameGone, "/t/a", "/t/b", two)},
         {0}},
        {"gone of the other kind",
         {transient(K::kTemporaryName, "/t/a", "/t/.q", one),
          transient(K::kSecondName, "/t/a", "/t/.q", one),
          transient(K::kSecondNameGone, "/t/a", "/t/.q", one)},
         {0}},
        {"ordinary changes are no names",
         {transient(K::kRename, "/t/a", "/t/b", one), transient(K::kDelete, "/t/c", "", two)},
         {}},
    };
    for (const LeftCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const ChangeRecord*> expected;
        for (const std::size_t i : c.left)
            expected.push_back(&c.records[i]);
        EXPECT_EQ(transientNamesLeft(c.records), expected);
    }
}

FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Every file of a folder (hidden ones too) -> its content.
std::map<std::string, std::string> filesOf(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = dir.read(entry.path().filename().string());
    }
    return files;
}

struct ClearCase {
    const char* what;
    // Makes the folder's files and returns the records of the run that left them.
    std::function<std::vector<ChangeRecord>(const TempDir&)> make;
    std::vector<LeftoverOutcome> outcomes;
    bool cleared;
    std::map<std::string, std::string> after;
    const char* within = "";  // the run's folder below the temporary one
};

void linkAs(const TempDir& dir, const std::string& name, const std::string& second) {
    ASSERT_EQ(::link((dir / name).c_str(), (dir / second).c_str()), 0);
}

TEST(TransientNames, WhatARunLeftIsPutRightAndNothingIsEverReplaced) {
    using K = ChangeKind;
    using O = LeftoverOutcome;
    const std::string temp = ".quorvel-rename-1-0";
    auto record = [](const TempDir& dir, K kind, const std::string& name, const std::string& other,
                     const std::string& holder) {
        return std::vector<ChangeRecord>{ChangeRecord{
            kind, decodeUtf8(dir / name), decodeUtf8(dir / other), identityOf(dir / holder)}};
    };
    const ClearCase cases[] = {
        {"a temporary name goes back to the real name, which is free",
         [&](const TempDir& d) {
             d.write(temp, "song");
             return record(d, K::kTemporaryName, "song.mp3", temp, temp);
         },
         {O::kPutBack},
         true,
         {{"song.mp3", "song"}}},
        {"a temporary name beside the real name of the same file goes",
         [&](const TempDir& d) {
             d.write("song.mp3", "song");
             linkAs(d, "song.mp3", temp);
             return record(d, K::kTemporaryName, "song.mp3", temp, temp);
         },
         {O::kNameRemoved},
         true,
         {{"song.mp3", "song"}}},
        {"a real name that holds another file now is never replaced",
         [&](const TempDir& d) {
             d.write(temp, "song");
             d.write("song.mp3", "newcomer");
             return record(d, K::kTemporaryName, "song.mp3", temp, temp);
         },
         {O::kNameTaken},
         false,
         {{"song.mp3", "newcomer"}, {temp, "song"}}},
        {"a temporary name that is gone needs nothing",
         [&](const TempDir& d) {
             d.write("song.mp3", "song");
             return record(d, K::kTemporaryName, "song.mp3", temp, "song.mp3");
         },
         {},
         true,
         {{"song.mp3", "song"}}},
        {"a second name beside the kept name of the same file goes",
         [&](const TempDir& d) {
             d.write("a_1.mp3", "one");
             linkAs(d, "a_1.mp3", "a 1.mp3");
             return record(d, K::kSecondName, "a_1.mp3", "a 1.mp3", "a_1.mp3");
         },
         {O::kNameRemoved},
         true,
         {{"a_1.mp3", "one"}}},
        {"a second name that is the file's only name stays",
         [&](const TempDir& d) {
             d.write("a 1.mp3", "one");
             return record(d, K::kSecondName, "a_1.mp3", "a 1.mp3", "a 1.mp3");
         },
         {},
         true,
         {{"a 1.mp3", "one"}}},
        {"a second name that holds another file stays",
         [&](const TempDir& d) {
             d.write("a_1.mp3", "one");
             d.write("a 1.mp3", "another");
             return record(d, K::kSecondName, "a_1.mp3", "a 1.mp3", "a_1.mp3");
         },
         {},
         true,
         {{"a_1.mp3", "one"}, {"a 1.mp3", "another"}}},
        {"a name outside the folder of this run is left for a run there",
         [&](const TempDir& d) {
             d.write(temp, "song");
             d.mkdir("sub");
             return record(d, K::kTemporaryName, "song.mp3", temp, temp);
         },
         {},
         false,
         {{temp, "song"}},
         "sub"},
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<ChangeRecord> records = c.make(dir);
        const Text top = decodeUtf8(std::string(c.within).empty() ? dir.path() : dir / c.within);
        PosixFileSystem disk;
        // A dry run tells the same and changes nothing.
        for (const bool dryRun : {true, false}) {
            const auto before = filesOf(dir);
            std::vector<LeftoverOutcome> outcomes;
            const bool cleared =
                clearTransientNames(disk, records, top, dryRun, [&](const LeftoverStep& step) {
                    EXPECT_EQ(step.record, &records[0]);
                    outcomes.push_back(step.outcome);
                });
            EXPECT_EQ(outcomes, c.outcomes);
            EXPECT_EQ(cleared, c.cleared);
            if (dryRun) {
                EXPECT_EQ(filesOf(dir), before);
            }
        }
        EXPECT_EQ(filesOf(dir), c.after);
        // Done once, there is nothing more to do.
        std::vector<LeftoverOutcome> again;
        clearTransientNames(disk, records, top, false,
                            [&](const LeftoverStep& step) { again.push_back(step.outcome); });
        for (const LeftoverOutcome o : again)
            EXPECT_EQ(o, LeftoverOutcome::kNameTaken);
        EXPECT_EQ(filesOf(dir), c.after);
    }
}

// A journal writer that refuses the record of a temporary name.
class RefusingTemporaryNames : public JournalWriter {
  public:
    void append(std::span<const ChangeRecord> records) override {
        for (const ChangeRecord& r : records) {
            if (r.kind == ChangeKind::kTemporaryName)
                throw makeError(ErrorKind::kDiskFull);
            written.push_back(r);
        }
    }
    std::vector<ChangeRecord> written;
};

std::vector<ChangeKind> kindsOf(const std::vector<ChangeRecord>& records) {
    std::vector<ChangeKind> kinds;
    for (const ChangeRecord& r : records)
        kinds.push_back(r.kind);
    return kinds;
}

// Renaming a file onto a second hard link of itself that differs in letter case only moves it
// through a temporary name and back, since a rename never replaces: the temporary name is on
// record before it is made and noted gone after, and the run's mark goes with its end.
TEST(TransientNamesOnDisk, ARenameOntoASecondLinkOfItselfRecordsItsTemporaryName) {
    TempDir state;
    TempDir dir;
    const JournalStore store(state / "journal");
    dir.write("my song.mp3", "song");
    linkAs(dir, "my song.mp3", "My Song.mp3");
    PosixFileSystem disk;
    {
        RunJournal journal(store, {journalTimeNow(), decodeUtf8(dir.path()), 0});
        JournalingFileSystem fs(disk, journal);
        try {
            fs.rename(decodeUtf8(dir / "my song.mp3"), decodeUtf8(dir / "My Song.mp3"));
            ADD_FAILURE() << "renamed onto another name of the same file";
        } catch (const RunError& e) {
            EXPECT_EQ(e.number(), ErrorKind::kFileExists);
        }
        EXPECT_EQ(store.markedRuns(), std::vector<long long>{journal.id()});

        const std::optional<JournalContents> read = store.read(journal.id());
        ASSERT_TRUE(read);
        ASSERT_EQ(kindsOf(read->records),
                  (std::vector<ChangeKind>{ChangeKind::kRename, ChangeKind::kTemporaryName,
                                           ChangeKind::kTemporaryGone}));
        const ChangeRecord& t = read->records[1];
        EXPECT_EQ(encodeUtf8(t.from), dir / "my song.mp3");
        EXPECT_EQ(encodeUtf8(t.to).rfind(dir / ".quorvel-rename-", 0), 0u) << encodeUtf8(t.to);
        EXPECT_EQ(t.identity, identityOf(dir / "my song.mp3"));
        EXPECT_TRUE(transientNamesLeft(read->records).empty());
        journal.finish(fs.counts());
    }
    EXPECT_EQ(filesOf(dir), (std::map<std::string, std::string>{{"My Song.mp3", "song"},
                                                                {"my song.mp3", "song"}}));
    EXPECT_EQ(identityOf(dir / "my song.mp3"), identityOf(dir / "My Song.mp3"));
    EXPECT_TRUE(store.markedRuns().empty());
    // The rename was refused, so the run changed nothing and keeps no journal.
    EXPECT_TRUE(store.runIds().empty());

    // Where the temporary name cannot be written down, it is never made.
    RefusingTemporaryNames refusing;
    JournalingFileSystem fs(disk, refusing);
    try {
        fs.rename(decodeUtf8(dir / "my song.mp3"), decodeUtf8(dir / "My Song.mp3"));
        ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), ErrorKind::kDiskFull);
    }
    EXPECT_EQ(filesOf(dir), (std::map<std::string, std::string>{{"My Song.mp3", "song"},
                                                                {"my song.mp3", "song"}}));
    EXPECT_EQ(kindsOf(refusing.written), std::vector<ChangeKind>{ChangeKind::kRename});
}

TEST(JournalStoreFolder, AMarkedJournalIsKeptBeyondTheHundred) {
    TempDir state;
    const JournalStore store(state / "journal");
    const ChangeRecord name{ChangeKind::kTemporaryName, U"/t/a", U"/t/.q", {1, 1}};
    {
        RunJournal killed(store, {journalTimeNow(), U"/t", 0});
        killed.append(std::span(&name, 1));  // never noted gone, and never finished
    }
    const ChangeRecord record{ChangeKind::kRename, U"/t/a", U"/t/b", {1, 1}};
    for (int run = 2; run <= 105; ++run) {
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        journal.append(std::span(&record, 1));
        journal.finish({1, 0, 0, 0, 0});
    }
    const std::vector<long long> ids = store.runIds();
    ASSERT_EQ(ids.size(), JournalStore::kKeptRuns + 1);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids[1], 6);
    EXPECT_EQ(store.markedRuns(), std::vector<long long>{1});
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Every name a file bears for a moment marks its run until it is noted gone: a temporary name,
// a second link and a reserved new name alike. A run killed in between keeps its mark, so the
// next run puts the name right; one that saw the name gone loses it at its end.
struct TransientPair {
    const char* what;
    ChangeKind made;
    ChangeKind gone;
};

class TransientNameMarks : public ::testing::TestWithParam<TransientPair> {};

TEST_P(TransientNameMarks, MarkTheRunUntilNotedGone) {
    const TransientPair& pair = GetParam();
    TempDir state;
    const JournalStore store(state / "journal");
    const ChangeRecord rename{ChangeKind::kRename, U"/t/a", U"/t/b", {1, 1}};
    const ChangeRecord made{pair.made, U"/t/a", U"/t/b", {1, 1}};
    const ChangeRecord gone{pair.gone, U"/t/a", U"/t/b", {1, 1}};
    {
        RunJournal killed(store, {journalTimeNow(), U"/t", 0});
        killed.append(std::span(&rename, 1));
        killed.append(std::span(&made, 1));  // never noted gone, and never finished
        EXPECT_EQ(store.markedRuns(), std::vector<long long>{killed.id()});
    }
    EXPECT_EQ(store.markedRuns(), std::vector<long long>{1});
    {
        RunJournal finished(store, {journalTimeNow(), U"/t", 0});
        finished.append(std::span(&rename, 1));
        finished.append(std::span(&made, 1));
        EXPECT_EQ(store.markedRuns(), (std::vector<long long>{1, finished.id()}));
        finished.note(std::span(&gone, 1));
        finished.finish({1, 0, 0, 0, 0});
    }
    EXPECT_EQ(store.markedRuns(), std::vector<long long>{1});
    EXPECT_EQ(store.runIds(), (std::vector<long long>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TransientNameMarks,
    ::testing::Values(
        TransientPair{"Temporary", ChangeKind::kTemporaryName, ChangeKind::kTemporaryGone},
        TransientPair{"SecondLink", ChangeKind::kSecondName, ChangeKind::kSecondNameGone},
        TransientPair{"Reserved", ChangeKind::kPlaceholder, ChangeKind::kPlaceholderGone}),
    [](const ::testing::TestParamInfo<TransientPair>& info) { return info.param.what; });

// A run that changed nothing leaves no journal, even when it wrote records: a medium's probe
// (a name borne for a moment, gone again) or renames planned and never made. It is no run to
// undo, and kept it would count towards the hundred kept and push a real run out. A run whose
// borne name is still there, and an undo (its mark on the run it reverts names it), keep theirs.
TEST(JournalStoreFolder, ARunThatChangedNothingLeavesNoJournal) {
    TempDir state;
    const JournalStore store(state / "journal");
    const ChangeRecord probe{ChangeKind::kTemporaryName, U"/t/.probe", U"/t/.PROBE", {1, 1}};
    const ChangeRecord probeGone{ChangeKind::kTemporaryGone, U"/t/.probe", U"/t/.PROBE", {1, 1}};
    const ChangeRecord planned{ChangeKind::kRename, U"/t/a", U"/t/b", {1, 1}};
    {
        RunJournal journal(store, {journalTimeNow(), U"/t", 0});
        journal.append(std::span(&probe, 1));
        journal.note(std::span(&probeGone, 1));
        journal.append(std::span(&planned, 1));
        journal.finish({});
    }
    EXPECT_TRUE(store.runIds().empty());
    EXPECT_TRUE(store.markedRuns().empty());
    {
        RunJournal open(store, {journalTimeNow(), U"/t", 0});
        open.append(std::span(&probe, 1));
        open.finish({});
    }
    {
        RunJournal undo(store, {journalTimeNow(), U"/t", 1});
        undo.append(std::span(&planned, 1));
        undo.finish({});
    }
    {
        RunJournal real(store, {journalTimeNow(), U"/t", 0});
        real.append(std::span(&planned, 1));
        real.finish({1, 0, 0, 0, 0});
    }
    EXPECT_EQ(store.runIds().size(), 3u);
    EXPECT_EQ(store.markedRuns().size(), 1u);
}

}  // namespace
}  // namespace quorvel
