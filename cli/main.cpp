// quorvel-cli: the name cleaner on the command line.
//   clean            names on standard input, one proposal per line on standard output
//   preview DIR      the proposals for the files of DIR, changing nothing
//   apply DIR        cleans and renames the files of DIR
#include <CLI/CLI.hpp>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "cli/commands.hpp"
#include "cli/rule_types.hpp"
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

// A parse error as one line.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // A run over a large folder allocates and frees many names. Freed memory is kept for reuse
    // rather than handed back to the system (and faulted in again page by page on the next
    // allocation): no trimming of the heap's top, and big buffers taken from the heap too.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    CLI::App app("Cleans up the names of files collected from Usenet postings.", "quorvel-cli");
    app.set_version_flag("--version", std::string("quorvel-cli ") + quorvel::kVersion);
    app.require_subcommand(0, 1);
    app.footer("Run quorvel-cli VERB --help for the options of a verb.\n\n" +
               quorvel::cli::ruleTypesHelp() +
               "\nExit status: 0 done, 1 an error message was shown, 2 a usage error.");

    Options options;
    CLI::App* clean = app.add_subcommand(
        "clean", "Read names from standard input, one per line, and print the proposal of each");
    addCommonOptions(*clean, options);
    addAutoApplyOption(*clean, options);

    CLI::App* preview = app.add_subcommand(
        "preview", "Print original and proposed name of every file of DIR; nothing changes");
    addCommonOptions(*preview, options);
    addDirectoryOptions(*preview, options);
    addAutoApplyOption(*preview, options);

    CLI::App* apply = app.add_subcommand(
        "apply", "Clean the names of the files of DIR and rename them; print old and new name");
    addCommonOptions(*apply, options);
    addDirectoryOptions(*apply, options);
    CLI::Option* yes = apply->add_flag("-y,--yes", options.yes, "Answer Yes/OK to every question");
    CLI::Option* no = apply->add_flag("-n,--no", options.no, "Answer No/Cancel to every question");
    yes->excludes(no);
    for (CLI::App* verb : {clean, preview, apply})
        verb->footer(quorvel::cli::ruleTypesHelp());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "quorvel-cli: %s\n", oneLine(e.what()).c_str());
        return quorvel::cli::kExitUsage;
    }

    if (!clean->parsed() && !preview->parsed() && !apply->parsed()) {
        std::fprintf(stderr,
                     "quorvel-cli: no verb given: clean, preview or apply "
                     "(quorvel-cli --help tells more)\n");
        return quorvel::cli::kExitUsage;
    }
    if (options.dir.empty() && !clean->parsed()) {
        std::fprintf(stderr, "quorvel-cli: DIR must not be empty\n");
        return quorvel::cli::kExitUsage;
    }
    if (clean->parsed())
        return quorvel::cli::runClean(options);
    if (preview->parsed())
        return quorvel::cli::runPreview(options);
    return quorvel::cli::runApply(options);
}
