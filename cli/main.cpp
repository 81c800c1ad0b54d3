// quorvel-cli: the name cleaner on the command line.
//   clean            names on standard input, one proposal per line on standard output
//   preview DIR      the proposals for the files of DIR, changing nothing
//   apply DIR        cleans and renames the files of DIR
//   undo             reverts the last run (or the one named) from its journal
//   history          the runs kept in the journal, newest first
//   post-process     run by NZBGet or SABnzbd when a download has finished
#include <CLI/CLI.hpp>

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "platform/posix/allocator.hpp"
#include "quorvel/version.hpp"

namespace {

using quorvel::cli::Options;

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
    Options options;
    const std::vector<quorvel::cli::Verb> verbs = {
        quorvel::cli::addCleanVerb(app, options),   quorvel::cli::addPreviewVerb(app, options),
        quorvel::cli::addApplyVerb(app, options),   quorvel::cli::addUndoVerb(app, options),
        quorvel::cli::addHistoryVerb(app, options), quorvel::cli::addPostProcessVerb(app, options),
    };
    // Given once the verbs are made, so none takes it over: each verb's help has its own.
    app.footer("Run quorvel-cli VERB --help for the options of a verb.\n\n" +
               quorvel::cli::ruleTypesHelp() + "\n" + quorvel::cli::kExitStatusHelp);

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

    for (const quorvel::cli::Verb& verb : verbs) {
        if (!verb.command->parsed())
            continue;
        const int code = verb.run(options);
        return verb.ownExitCode ? code : finished(code);
    }
    std::string names;
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        names += i == 0 ? "" : i + 1 == verbs.size() ? " or " : ", ";
        names += verbs[i].command->get_name();
    }
    quorvel::cli::printLine("quorvel-cli: no verb given: " + names +
                            " (quorvel-cli --help tells more)");
    return finished(quorvel::cli::kExitUsage);
}
