// What the verbs that clean names share: the extension, the rules and the directory made ready
// from the command line, the disk confined to that directory, and the rows' final names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/record_writer.hpp"
#include "engine/batch.hpp"
#include "engine/final_names.hpp"
#include "engine/types.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel::cli {

// What every verb needs before it starts: the extension, the rules and, for the verbs that
// work on a directory, DIR made absolute.
struct Prepared {
    Text ext;
    RuleSet rules;
    Text top;
};

void printError(const std::string& line);

// Confines the disk to the tree below DIR, so that nothing outside it is ever reached, not even
// through a directory swapped for a symbolic link during the run. False (with the listing's
// message shown) when DIR cannot be opened.
bool confine(PosixFileSystem& disk, const Text& top, UserServices& ui);

// The verbs that work on a directory refuse an empty DIR: the exit code to end with, or
// nothing when DIR is given.
std::optional<int> requireDir(const Options& options);

// Checks the extension, gathers the rules of --rules and --rule and resolves DIR when the verb
// takes one. Returns the exit code to end with, or nothing when all is well.
std::optional<int> prepare(const Options& options, Prepared& prepared);

// The option bits that the command line asks for.
OptionFlags optionFlags(const Options& options);

OutputFormat formatOf(const Options& options);

// The flag of a row in preview: renamed as proposed, renamed with a number, not renamed.
const char* flagOf(RenameOutcome outcome);

// Where the rows of `dir` land when they are renamed: the ticked ones by Apply Changes, or
// every row where the directory's files are renamed as soon as they are cleaned.
FinalNames predictDirectory(Platform& platform, const Text& dir, const NameTable& table,
                            bool everyRow);

// Lists the files of `dir` into a table; with `subDirs`, its sub-directories into that too,
// from the same reading of the directory.
NameTable listTable(Platform& platform, Text& dir, std::vector<Text>* subDirs);

}  // namespace quorvel::cli
