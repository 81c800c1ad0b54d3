// The options that several verbs share, added to a verb's sub-command.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"

namespace quorvel::cli {

// The options every verb that cleans names shares.
void addCommonOptions(CLI::App& verb, Options& options);
void addAutoApplyOption(CLI::App& verb, Options& options);
// --windows-safe and --no-windows-safe.
void addWindowsSafeOptions(CLI::App& verb, Options& options);
// Test Zips, Process Sub-Dirs, Windows-safe names and the directory.
void addDirectoryOptions(CLI::App& verb, Options& options);
// --json and -z/--null: how preview and apply print their records.
void addOutputOptions(CLI::App& verb, Options& options);
// --no-wait: the verbs that change the disk give up when another run holds the tree.
void addNoWaitOption(CLI::App& verb, Options& options);

}  // namespace quorvel::cli
