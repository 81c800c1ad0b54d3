// Fault injection: a whole tree is cleaned and renamed as `quorvel-cli apply --subdirs` does it
// (the top directory listed into a table, then processNames with Auto Apply and Process
// Sub-Dirs), while one file-system call after another fails. Every call of a clean run is made
// to fail in turn, with each error a disk can give, once or from then on. After every run:
// every file's content is still in the tree exactly once and in its own directory (only the
// file a delete rule names may be gone, only the file a Convert to Directory rule names may
// have moved), and the run ended with the message the failing step calls for.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "fakes/failing_filesystem.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "platform/journal.hpp"

namespace quorvel {
namespace {

using testkit::FailingFileSystem;
using testkit::FailingJournal;
using testkit::MemoryFileSystem;
using testkit::ScriptedArchiveTester;
using testkit::ScriptedUserServices;
using Mode = FailingFileSystem::Mode;

constexpr char kTop[] = "/music";

struct TreeFile {
    std::string path;
    std::string content;
};

// Three names that clean to "Band - Song.mp3"; "Promo Promo_Tune.mp3" becomes "Promo
// Tune.mp3" while that file becomes "Tune.mp3"; a file a rule moves into "Live", one a rule
// deletes, one that is not ours to clean, and two levels of sub-directories with a collision
// of their own.
const std::vector<TreeFile> kTree = {
    {"/music/Band - Song.mp3", "song-plain"},
    {"/music/Band_-_Song.mp3", "song-underscores"},
    {"/music/Band__-__Song.mp3", "song-doubled"},
    {"/music/Promo Promo_Tune.mp3", "tune-chain-a"},
    {"/music/Promo Tune.mp3", "tune-chain-b"},
    {"/music/Live - Encore.mp3", "encore-moved"},
    {"/music/Junk Track.mp3", "junk-deleted"},
    {"/music/notes.txt", "notes"},
    {"/music/Sub1/Other_Tune.mp3", "other-underscore"},
    {"/music/Sub1/Other Tune.mp3", "other-plain"},
    {"/music/Sub1/Deeper/Deep__Song.mp3", "deep"},
    {"/music/Sub2/Song_Two.mp3", "two"},
};
constexpr char kDeletedContent[] = "junk-deleted";
constexpr char kMovedContent[] = "encore-moved";
constexpr char kMovedTo[] = "/music/Live";

RuleSet treeRules() {
    return {
        ActionRule{U"promo", 1, RuleType::kDeleteStringAndWords},
        ActionRule{U"live", 2, RuleType::kConvertToDirectory},
        ActionRule{U"junk", 1, RuleType::kDeleteFileConfirm},
    };
}

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// A run with a journal: its n-th append fails with `number` (n = 0: none fails).
struct JournalFault {
    long long at = 0;
    int number = 0;
    Mode mode = Mode::kOnce;
};

// One run of the whole tree, with call `failAt` failing (0: none), without a journal or with
// one between the engine and the disk.
struct TreeRun {
    MemoryFileSystem disk;
    FailingFileSystem fs{disk};
    FailingJournal journal{&fs};
    JournalingFileSystem journaled{fs, journal};
    ScriptedUserServices ui;
    ScriptedArchiveTester zip;
    Platform platform;
    // Where each directory's row loop ended: (directory, calls made by then).
    std::vector<std::pair<Text, long long>> cleanedAt;

    TreeRun(bool caseSensitive, long long failAt, int number, Mode mode,
            std::optional<JournalFault> journalFault = std::nullopt)
        : disk(caseSensitive),
          platform{journalFault ? static_cast<FileSystem&>(journaled) : fs, ui, zip} {
        for (const TreeFile& f : kTree)
            disk.addFile(f.path, f.content);
        ui.fallbackAnswer = Answer::kOk;  // the delete rule's question is answered OK
        fs.failAt(failAt, number, mode);
        if (journalFault)
            journal.failAt(journalFault->at, journalFault->number, journalFault->mode);

        Text dir = decodeUtf8(kTop);
        NameTable table;
        listFiles(platform, dir, table);
        processNames(platform, table, U"mp3", option::kAutoApply | option::kProcessSubDirs, dir,
                     treeRules(), [this](const Text& cleanedDir, const NameTable&) {
                         cleanedAt.emplace_back(cleanedDir, fs.calls());
                     });
    }

    // The prompts that report a failure: all but the delete rule's question.
    std::vector<std::string> errorPrompts() const {
        std::vector<std::string> out;
        for (const auto& p : ui.prompts) {
            if (p.prompt.rfind("Delete: ", 0) != 0)
                out.push_back(p.prompt);
        }
        return out;
    }
};

// What a call was made for, worked out from the calls of a clean run: the listings and the
// checks that a directory is still there, the row loop of a directory (a call made while a
// row is cleaned is made for the file that the next call naming one of the directory's files
// names), the renames of a directory (after its row loop ended, and perhaps after the next
// directory's too) and the sub-directory listing.
struct CallContext {
    enum class Kind { kListing, kCleaning, kRenaming } kind = Kind::kListing;
    std::string file;  // Cleaning: the listed name; Renaming: the original full path
};

std::vector<CallContext> contextsOf(const TreeRun& clean) {
    const auto& log = clean.fs.log();
    std::vector<CallContext> out(log.size());
    std::vector<Text> rows;  // the full paths of the files whose rows are being cleaned
    std::size_t boundary = 0;
    CallContext::Kind phase = CallContext::Kind::kListing;
    for (std::size_t k = 0; k < log.size(); ++k) {
        // Row loops that ended before this call: the renames of that directory follow.
        while (boundary < clean.cleanedAt.size() &&
               clean.cleanedAt[boundary].second <= static_cast<long long>(k)) {
            phase = CallContext::Kind::kRenaming;
            ++boundary;
        }
        const auto& call = log[k];
        if (call.op == "list") {
            out[k].kind = CallContext::Kind::kListing;
            if (call.to == U"files") {
                phase = CallContext::Kind::kCleaning;
                Text dir = call.path;
                ensureTrailingSeparator(dir);
                rows.clear();
                for (const Text& name : call.listed)
                    rows.push_back(dir + name);
            } else {
                // The sub-directory listing: outside a row loop again.
                phase = CallContext::Kind::kRenaming;
            }
            continue;
        }
        if (call.op == "checkdir") {
            out[k].kind = CallContext::Kind::kListing;
            continue;
        }
        // Outside a row loop, the calls are the sub-directory listing's look at each
        // directory it names, and the renames of a directory cleaned before (with the calls
        // that number a taken target), which may come after that listing.
        if (phase != CallContext::Kind::kCleaning && call.op == "attributes") {
            out[k].kind = CallContext::Kind::kListing;
            continue;
        }
        out[k].kind = phase;
        if (phase == CallContext::Kind::kCleaning) {
            for (std::size_t j = k; j < log.size(); ++j) {
                const auto named = std::find(rows.begin(), rows.end(), log[j].path);
                if (named != rows.end()) {
                    out[k].file = encodeUtf8(splitPath(*named).name);
                    break;
                }
            }
        } else if (phase == CallContext::Kind::kRenaming) {
            // The row being renamed is the one whose rename comes next.
            for (std::size_t j = k; j < log.size(); ++j) {
                if (log[j].op == "rename") {
                    out[k].file = encodeUtf8(log[j].path);
                    break;
                }
            }
        }
    }
    return out;
}

// The message a run must show when the call with this context fails with `number`;
// nothing when the engine counts the step as done (a file already gone).
std::optional<std::string> expectedMessage(const CallContext& context, int number) {
    const std::string description = encodeUtf8(describeError(number));
    const std::string error = encodeUtf8(message::kErrorPrefix) + description + ".";
    switch (context.kind) {
        case CallContext::Kind::kListing:
            // A directory gone away: the file (53) or the path (76) is missing.
            if (number == ErrorKind::kFileNotFound || number == ErrorKind::kPathNotFound)
                return encodeUtf8(message::kDirectoryUnreadable);
            return error;
        case CallContext::Kind::kCleaning:
        case CallContext::Kind::kRenaming:
            if (number == ErrorKind::kFileNotFound)
                return std::nullopt;
            return error + encodeUtf8(message::kStoppedAt) + context.file;
    }
    return std::nullopt;
}

// Nothing lost, nothing overwritten, nothing moved where no rule asked for it.
void expectNothingLost(const TreeRun& run, const std::string& where) {
    std::map<std::string, std::vector<std::string>> found;  // content -> paths holding it
    for (const std::string& path : run.disk.files())
        found[run.disk.content(path)].push_back(path);
    for (const TreeFile& f : kTree) {
        const auto it = found.find(f.content);
        const std::size_t copies = it == found.end() ? 0 : it->second.size();
        if (f.content == kDeletedContent) {
            EXPECT_LE(copies, 1u) << where << ": " << f.path;
        } else {
            ASSERT_EQ(copies, 1u) << where << ": content of " << f.path;
        }
        if (copies == 0)
            continue;
        const std::string dir = directoryOf(it->second.front());
        if (f.content == kMovedContent) {
            EXPECT_TRUE(dir == directoryOf(f.path) || dir == kMovedTo) << where << ": " << dir;
        } else {
            EXPECT_EQ(dir, directoryOf(f.path)) << where << ": " << f.path;
        }
    }
    EXPECT_LE(run.disk.files().size(), kTree.size()) << where;
    for (const auto& [content, paths] : found) {
        const bool original = std::any_of(kTree.begin(), kTree.end(),
                                          [&](const TreeFile& f) { return f.content == content; });
        EXPECT_TRUE(original) << where << ": unknown content " << content;
    }
}

const int kErrors[] = {ErrorKind::kFileNotFound, ErrorKind::kPermissionDenied,
                       ErrorKind::kDiskFull,     ErrorKind::kDeviceIo,
                       ErrorKind::kFileExists,   ErrorKind::kPathNotFound};

class FaultSweep : public ::testing::TestWithParam<bool> {};

TEST_P(FaultSweep, CleanRunRenamesMovesAndDeletesAsTheRulesSay) {
    TreeRun run(GetParam(), 0, 0, Mode::kOnce);
    EXPECT_TRUE(run.errorPrompts().empty());
    const std::vector<std::string> expected = {
        "/music/Band - Song 1.mp3",
        "/music/Band - Song 2.mp3",
        "/music/Band - Song.mp3",
        "/music/Live/Encore.mp3",
        "/music/Promo Tune.mp3",
        "/music/Sub1/Deeper/Deep Song.mp3",
        "/music/Sub1/Other Tune 1.mp3",
        "/music/Sub1/Other Tune.mp3",
        "/music/Sub2/Song Two.mp3",
        "/music/Tune.mp3",
        "/music/notes.txt",
    };
    EXPECT_EQ(run.disk.files(), expected);
    // The chain: the file that held "Promo Tune.mp3" moved on first, so the other takes its
    // name without a number.
    EXPECT_EQ(run.disk.content("/music/Tune.mp3"), "tune-chain-b");
    EXPECT_EQ(run.disk.content("/music/Promo Tune.mp3"), "tune-chain-a");
    EXPECT_EQ(run.disk.content("/music/Band - Song.mp3"), "song-plain");
    expectNothingLost(run, "clean run");
}

TEST_P(FaultSweep, EveryCallFailingWithEveryErrorLosesNothingAndIsReported) {
    const TreeRun clean(GetParam(), 0, 0, Mode::kOnce);
    const long long total = clean.fs.calls();
    ASSERT_GT(total, 40);  // listings, checks, the rules' calls and the renames
    const std::vector<CallContext> contexts = contextsOf(clean);

    long long runs = 0;
    for (const int number : kErrors) {
        for (long long n = 1; n <= total; ++n) {
            const CallContext& context = contexts[static_cast<std::size_t>(n - 1)];
            const auto& call = clean.fs.log()[static_cast<std::size_t>(n - 1)];
            const std::string where = "error " + std::to_string(number) + " at call " +
                                      std::to_string(n) + " (" + call.op + " " +
                                      encodeUtf8(call.path) + ")";
            // Failing a call with the very error it raised in the clean run (a rename refused
            // because its target is taken, which the engine answers with a number) changes
            // nothing: the run is the clean one, which shows no message.
            const std::optional<std::string> expected =
                call.innerError == number ? std::nullopt : expectedMessage(context, number);

            {
                // Only this call fails: the run reports it once and goes on.
                const TreeRun run(GetParam(), n, number, Mode::kOnce);
                ++runs;
                ASSERT_EQ(run.fs.failures(), 1) << where;
                expectNothingLost(run, where + ", once");
                const std::vector<std::string> prompts = run.errorPrompts();
                if (expected) {
                    EXPECT_EQ(prompts, std::vector<std::string>{*expected}) << where;
                } else {
                    EXPECT_TRUE(prompts.empty()) << where << ": " << prompts.front();
                }
            }
            {
                // The disk keeps failing from this call on: the first report is the one for
                // this call, every later one an error report too.
                const TreeRun run(GetParam(), n, number, Mode::kFromThenOn);
                ++runs;
                expectNothingLost(run, where + ", from then on");
                const std::vector<std::string> prompts = run.errorPrompts();
                if (expected) {
                    ASSERT_FALSE(prompts.empty()) << where;
                    EXPECT_EQ(prompts.front(), *expected) << where;
                }
                const std::string error =
                    encodeUtf8(message::kErrorPrefix) + encodeUtf8(describeError(number));
                for (const std::string& p : prompts) {
                    const bool directory = p == encodeUtf8(message::kDirectoryUnreadable);
                    EXPECT_TRUE(p.rfind(error, 0) == 0 ||
                                (directory && (number == ErrorKind::kFileNotFound ||
                                               number == ErrorKind::kPathNotFound)))
                        << where << ": " << p;
                }
            }
        }
    }
    std::cout << "[ fault sweep ] " << (GetParam() ? "case-sensitive" : "case-insensitive") << ": "
              << total << " calls x " << std::size(kErrors) << " errors x 2 modes = " << runs
              << " runs\n";
    RecordProperty("runs", static_cast<int>(runs));
}

// Every change the disk made (a rename, a deletion, a directory made) had its record kept
// in the journal before it, and none came after the journal's first failure.
void expectEveryChangeRecordedFirst(const TreeRun& run, const std::string& where) {
    const auto& log = run.fs.log();
    for (std::size_t k = 0; k < log.size(); ++k) {
        const auto& call = log[k];
        const bool change = call.op == "rename" || call.op == "remove" || call.op == "mkdir";
        if (!change || call.failed || call.innerError != 0)
            continue;
        const auto callNumber = static_cast<long long>(k + 1);
        const std::string what = where + ": " + call.op + " " + encodeUtf8(call.path);
        const Text to = call.op == "rename" ? call.to : Text();
        const bool recorded = std::any_of(
            run.journal.kept().begin(), run.journal.kept().end(), [&](const auto& kept) {
                return kept.record.from == call.path && kept.record.to == to &&
                       kept.callsBefore < callNumber;
            });
        EXPECT_TRUE(recorded) << what << " has no record written before it";
        if (run.journal.callsAtFirstFailure() >= 0) {
            EXPECT_LE(callNumber, run.journal.callsAtFirstFailure())
                << what << " was made after the journal failed";
        }
    }
}

TEST_P(FaultSweep, AJournalWriteThatFailsLetsNoUnrecordedChangeHappen) {
    const TreeRun plain(GetParam(), 0, 0, Mode::kOnce);
    const TreeRun clean(GetParam(), 0, 0, Mode::kOnce, JournalFault{});
    // The journal changes nothing in what a run does, and records all of it.
    EXPECT_EQ(clean.disk.files(), plain.disk.files());
    EXPECT_TRUE(clean.errorPrompts().empty());
    expectEveryChangeRecordedFirst(clean, "clean run");
    const long long appends = clean.journal.appends();
    ASSERT_GE(appends, 4);  // batches of renames, the move, the directory made, the deletion

    const int journalErrors[] = {ErrorKind::kDiskFull, ErrorKind::kDeviceIo,
                                 ErrorKind::kPermissionDenied};
    for (const int number : journalErrors) {
        for (long long n = 1; n <= appends; ++n) {
            for (const Mode mode : {Mode::kOnce, Mode::kFromThenOn}) {
                const std::string where = "journal error " + std::to_string(number) +
                                          " at append " + std::to_string(n) +
                                          (mode == Mode::kOnce ? ", once" : ", from then on");
                const TreeRun run(GetParam(), 0, 0, mode, JournalFault{n, number, mode});
                ASSERT_GE(run.journal.failures(), 1) << where;
                expectNothingLost(run, where);
                expectEveryChangeRecordedFirst(run, where);
                // The failure is told, with the disk's own words.
                const std::vector<std::string> prompts = run.errorPrompts();
                ASSERT_FALSE(prompts.empty()) << where;
                EXPECT_EQ(
                    prompts.front().rfind(
                        encodeUtf8(message::kErrorPrefix) + encodeUtf8(describeError(number)), 0),
                    0u)
                    << where << ": " << prompts.front();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, FaultSweep, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CaseSensitive" : "CaseInsensitive";
                         });

}  // namespace
}  // namespace quorvel
