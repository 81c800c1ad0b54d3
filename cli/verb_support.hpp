// What the verbs that clean names share: the extension, the rules and the directory made ready
// from the command line, the disk confined to that directory, and the rows' final names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/record_writer.hpp"
#include "cli/text_io.hpp"
#include "engine/batch.hpp"
#include "engine/final_names.hpp"
#include "engine/par2_step.hpp"
#include "engine/types.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/par2_reader.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/run_session.hpp"

namespace quorvel::cli {

// What every verb needs before it starts: the extension, the rules and, for the verbs that
// work on a directory, DIR made absolute.
struct Prepared {
    Text ext;
    RuleSet rules;
    Text top;
};

// Writes an error line of a verb to standard error, or where sendErrorLinesTo sends them.
void printError(const std::string& line);
void sendErrorLinesTo(std::function<void(const std::string& line)> sink);

// Confines the disk to the tree below DIR, so that nothing outside it is ever reached, not even
// through a directory swapped for a symbolic link during the run. False (with the listing's
// message shown) when DIR cannot be opened.
bool confine(PosixFileSystem& disk, const Text& top, UserServices& ui);

// The set-up of a verb that changes the disk in `top`: this user's tree lock, waited for with
// one message on standard error (or given up at once with --no-wait), and the warning where
// renames cannot refuse to replace. The caller adds the journal's part.
RunSetUp commandLineSetUp(const Options& options, const Text& top, OutputBuffer& out);

// Runs the set-up into `session`. The exit code to end with when it did not come about:
// another run holds the tree and --no-wait gave up, or a step failed (told by `onFailure`, or
// as "Error: ..." + `nothingDone`).
std::optional<int> openSession(const RunSetUp& setUp, std::unique_ptr<RunSession>& session,
                               UserServices& ui, const std::string& nothingDone,
                               const std::function<bool(const RunSetUpError&)>& onFailure = {});

// The verbs that work on a directory refuse an empty DIR: the exit code to end with, or
// nothing when DIR is given.
std::optional<int> requireDir(const Options& options);

// Checks the extension, gathers the rules of --rules and --rule and resolves DIR when the verb
// takes one. Returns the exit code to end with, or nothing when all is well.
std::optional<int> prepare(const Options& options, Prepared& prepared);

// The option bits that the command line asks for.
OptionFlags optionFlags(const Options& options);

OutputFormat formatOf(const Options& options);

// The flag of a row in preview: renamed as proposed (to a name from a PAR2 set), renamed with
// a number, not renamed.
const char* flagOf(RenameOutcome outcome, bool fromPar2 = false);

// Names from PAR2 files when asked for (--par2-names): the step and the reader it reads with;
// what it tells is printed on standard error as it comes, not as an error: the run goes on.
struct Par2Option {
    Par2Option(bool wanted, OutputBuffer& out);
    Par2NameStep* get() { return step ? &*step : nullptr; }

    PosixPar2Names reader;
    std::optional<Par2NameStep> step;
};

// Where the rows of `dir` land when the ticked ones are renamed (by Apply Changes, or where the
// directory's files are renamed as soon as they are cleaned).
FinalNames predictDirectory(Platform& platform, const Text& dir, const NameTable& table);

// Lists the files of `dir` into a table; with `subDirs`, its sub-directories into that too,
// from the same reading of the directory.
NameTable listTable(Platform& platform, Text& dir, std::vector<Text>* subDirs);

// Cleans the files of `top` and renames them as Apply Changes would, or with `subdirs` the
// files of the whole tree, each directory's as soon as they are cleaned; with `par2Names`,
// under the names the PAR2 sets of each directory record.
void renameTree(Platform& platform, const Text& top, const Text& ext, OptionFlags flags,
                const RuleSet& rules, bool subdirs, Par2NameStep* par2Names = nullptr);

}  // namespace quorvel::cli
