// The verbs of quorvel-cli: clean (names on standard input), preview and apply (a directory),
// undo and history (the journal of the runs that changed the disk), post-process (run by a
// downloader when a download has finished). Each verb lives in a file
// of its own, which adds its sub-command and options and runs it.
#pragma once

#include <string>
#include <vector>

#include "cli/text_io.hpp"
#include "engine/types.hpp"
#include "platform/journal.hpp"

namespace CLI {
class App;
}

namespace quorvel::cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;  // an error message was shown
inline constexpr int kExitUsage = 2;
// How --help tells these.
inline constexpr char kExitStatusHelp[] =
    "Exit status: 0 done, 1 an error message was shown, 2 a usage error.";

// The options of a command line, as parsed.
struct Options {
    std::string ext = "mp3";
    bool titleCase = false;
    bool actions789 = false;
    bool autoApply = false;
    bool testZips = false;
    bool subdirs = false;
    bool windowsSafe = false;    // Windows-safe names forced on
    bool noWindowsSafe = false;  // ... or off (neither: where the medium asks for them)
    bool yes = false;
    bool no = false;
    bool json = false;      // JSON Lines on standard output
    bool nul = false;       // names separated (clean) or fields ended (preview, apply) by NUL
    std::string rulesFile;  // empty: none
    std::vector<std::string> ruleTexts;  // TYPE:NUMWORDS:WORDS, in order
    std::string dir;
    bool noJournal = false;  // apply: run without a journal, on purpose
    bool noWait = false;     // apply, undo: give up at once when another run holds the tree
    bool noTrash = false;    // apply, preview: files deleting rules take are deleted for good
    long long runId = 0;     // undo: the run to revert, 0 for the last one not undone
    bool dryRun = false;     // undo: show what would be reverted, change nothing
    bool par2Names = false;  // preview, apply: names from the PAR2 files of each directory
    std::string downloader;  // post-process: nzbget or sabnzbd
    std::vector<std::string> downloaderArgs;  // post-process: the arguments a downloader gave
};

// Reads a TYPE:NUMWORDS:WORDS rule: TYPE and NUMWORDS whole numbers from -32768 to 32767 (TYPE
// may also be a rule type's name, such as move-to-front), the words everything after the
// second colon, taken as given. Returns an empty text when good,
// otherwise what is wrong.
std::string parseRuleOption(const std::string& ruleText, ActionRule& rule);

// What putting right a name left behind by a stopped run did, as one line for standard error;
// `failed` tells whether it is an error.
std::string leftoverLine(const PathShower& show, const LeftoverStep& step, bool dryRun,
                         bool& failed);

int runClean(const Options& options);
int runPreview(const Options& options);
int runApply(const Options& options);
int runUndo(const Options& options);
int runHistory(const Options& options);

// A verb of the command line: the sub-command it added, and what runs it once it is parsed.
struct Verb {
    CLI::App* command = nullptr;
    int (*run)(const Options&) = nullptr;
    // The run's exit code stands as it is; otherwise a failed write to standard output or
    // standard error is told at the end and turns it into kExitError.
    bool ownExitCode = false;
};

// Each adds its sub-command to `app`, parsing into `options`.
Verb addCleanVerb(CLI::App& app, Options& options);
Verb addPreviewVerb(CLI::App& app, Options& options);
Verb addApplyVerb(CLI::App& app, Options& options);
Verb addUndoVerb(CLI::App& app, Options& options);
Verb addHistoryVerb(CLI::App& app, Options& options);
Verb addPostProcessVerb(CLI::App& app, Options& options);

}  // namespace quorvel::cli
