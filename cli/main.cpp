// quorvel-cli: the name cleaner on the command line.
//   clean            names on standard input, one proposal per line on standard output
//   preview DIR      the proposals for the files of DIR, changing nothing
//   apply DIR        cleans and renames the files of DIR
//   undo             reverts the last run (or the one named) from its journal
//   history          the runs kept in the journal, newest first
#include <CLI/CLI.hpp>

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/commands.hpp"
#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "platform/posix/allocator.hpp"
#include "quorvel/version.hpp"

namespace {

using quorvel::cli::Options;

// The options every verb shares.
void addCommonOptions(CLI::App& verb, Options& options) {
    verb.add_option("-e,--ext", options.ext,
                    "Expected extension, without its dot, used as typed (default mp3)");
    verb.add_flag("--title-case", options.titleCase, "Title Case");
    verb.add_flag("--actions-789", options.actions789, "Enable Actions 7,8,9");
    verb.add_option("--rules", options.rulesFile,
                    "Options file (nameopts.ini) whose ticked rules apply, in file order");
    verb.add_option("--rule", options.ruleTexts,
                    "A rule TYPE:NUMWORDS:WORDS, after those of --rules (repeatable; TYPE is a "
                    "number or a name from the table below; the words are taken as given)")
        ->allow_extra_args(false);
}

void addAutoApplyOption(CLI::App& verb, Options& options) {
    verb.add_flag("--auto-apply", options.autoApply, "Auto Apply (lets Convert to Directory act)");
}

void addDirectoryOptions(CLI::App& verb, Options& options) {
    verb.add_flag("--test-zips", options.testZips, "Test Zips");
    verb.add_flag("-r,--subdirs", options.subdirs, "Process Sub-Dirs: the whole tree, depth first");
    verb.add_option("DIR", options.dir, "The directory")->required();
}

// --json and -z/--null: how preview and apply print their records.
void addOutputOptions(CLI::App& verb, Options& options) {
    CLI::Option* json =
        verb.add_flag("--json", options.json,
                      "JSON Lines: one object per record, with the fields the README lists");
    CLI::Option* nul =
        verb.add_flag("-z,--null", options.nul,
                      "End every field with NUL instead of TAB and line feed, and escape nothing");
    json->excludes(nul);
}

// A parse error as one line: its line breaks become blanks, and any other control character
// (an argument may hold one) is escaped.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return quorvel::cli::escapedLine(text);
}

// The verb's exit code, unless a write to standard output or standard error failed: that is
// told as core utilities tell it, and the exit code is 1.
int finished(int code) {
    const int e = quorvel::cli::writeError();
    if (e == 0)
        return code;
    quorvel::cli::printLine(std::string("quorvel-cli: write error: ") + std::strerror(e));
    return quorvel::cli::kExitError;
}

// The exit code of help or version text, which the parser writes to std::cout.
int printed(int code) {
    errno = 0;
    std::cout.flush();
    if (!std::cout)
        quorvel::cli::noteWriteError(errno != 0 ? errno : EIO);
    return finished(code);
}

}  // namespace

QUORVEL_PREFER_LARGE_MEMORY_PAGES_AT_START;

int main(int argc, char** argv) {
    // Built without mimalloc, the C library's malloc answers. A run over a large folder
    // allocates and frees many names. Freed memory is kept for reuse rather than handed back to
    // the system (and faulted in again page by page on the next allocation): no trimming of
    // the heap's top, and big buffers taken from the heap too.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // A closed pipe is a write error like any other, told once at the end, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app("Cleans up the names of files collected from Usenet postings.", "quorvel-cli");
    app.set_version_flag("--version", std::string("quorvel-cli ") + quorvel::kVersion);
    app.require_subcommand(0, 1);
    app.footer("Run quorvel-cli VERB --help for the options of a verb.\n\n" +
               quorvel::cli::ruleTypesHelp() +
               "\nExit status: 0 done, 1 an error message was shown, 2 a usage error.");

    Options options;
    CLI::App* clean = app.add_subcommand(
        "clean",
        "Read names from standard input, one per line, and print the proposal of each; a "
        "carriage return before the line feed (a line written on Windows) is dropped");
    addCommonOptions(*clean, options);
    addAutoApplyOption(*clean, options);
    clean->add_flag("-z,--null", options.nul,
                    "Names on standard input and output end with NUL instead of line feed; "
                    "nothing is dropped");

    CLI::App* preview = app.add_subcommand(
        "preview",
        "Print for every file of DIR its flag (x renamed as proposed, n renamed with a number, "
        "- not renamed), original name, proposed name and final name; nothing changes");
    addCommonOptions(*preview, options);
    addDirectoryOptions(*preview, options);
    addAutoApplyOption(*preview, options);
    addOutputOptions(*preview, options);

    CLI::App* apply = app.add_subcommand(
        "apply", "Clean the names of the files of DIR and rename them; print old and new name");
    addCommonOptions(*apply, options);
    addDirectoryOptions(*apply, options);
    addOutputOptions(*apply, options);
    CLI::Option* yes = apply->add_flag("-y,--yes", options.yes, "Answer Yes/OK to every question");
    CLI::Option* no = apply->add_flag("-n,--no", options.no, "Answer No/Cancel to every question");
    yes->excludes(no);
    for (CLI::App* verb : {clean, preview, apply})
        verb->footer(quorvel::cli::ruleTypesHelp());
    apply->add_flag("--no-journal", options.noJournal,
                    "Rename without writing a journal first (such a run cannot be undone)");

    CLI::App* undo = app.add_subcommand(
        "undo",
        "Revert the last run not undone (or the one given) from its journal; print "
        "new and old name of every file moved back");
    undo->add_option("--run", options.runId, "The run to revert, as history shows it")
        ->check(CLI::PositiveNumber);
    undo->add_flag("--dry-run", options.dryRun, "Show what would be reverted; change nothing");
    CLI::Option* undoYes =
        undo->add_flag("-y,--yes", options.yes, "Revert without asking for confirmation");
    CLI::Option* undoNo = undo->add_flag("-n,--no", options.no, "Answer Cancel: revert nothing");
    undoYes->excludes(undoNo);
    undo->add_flag("--json", options.json,
                   "JSON Lines: one object per file or directory, with the fields the README "
                   "lists");

    CLI::App* history =
        app.add_subcommand("history",
                           "List the runs kept in the journal, newest first: id, time, directory, "
                           "renames, moves, deletions, and whether each was undone");
    history->add_flag("--json", options.json,
                      "JSON Lines: one object per run, with the fields the README lists");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return printed(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return printed(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return printed(app.exit(e));
    } catch (const CLI::ParseError& e) {
        quorvel::cli::printLine("quorvel-cli: " + oneLine(e.what()));
        return finished(quorvel::cli::kExitUsage);
    }

    if (undo->parsed())
        return quorvel::cli::runUndo(options);
    if (history->parsed())
        return quorvel::cli::runHistory(options);
    if (!clean->parsed() && !preview->parsed() && !apply->parsed()) {
        quorvel::cli::printLine(
            "quorvel-cli: no verb given: clean, preview or apply (quorvel-cli --help tells more)");
        return finished(quorvel::cli::kExitUsage);
    }
    if (options.dir.empty() && !clean->parsed()) {
        quorvel::cli::printLine("quorvel-cli: DIR must not be empty");
        return finished(quorvel::cli::kExitUsage);
    }
    if (clean->parsed())
        return finished(quorvel::cli::runClean(options));
    if (preview->parsed())
        return finished(quorvel::cli::runPreview(options));
    return finished(quorvel::cli::runApply(options));
}
