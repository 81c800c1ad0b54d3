// quorvel-cli clean: names on standard input, one proposal per line on standard output.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/console_services.hpp"
#include "cli/one_file_world.hpp"
#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "cli/verb_options.hpp"
#include "cli/verb_support.hpp"
#include "engine/clean_name.hpp"
#include "platform/dry_run_filesystem.hpp"

namespace quorvel::cli {

Verb addCleanVerb(CLI::App& app, Options& options) {
    CLI::App* clean = app.add_subcommand(
        "clean",
        "Read names from standard input, one per line, and print the proposal of each; a "
        "carriage return before the line feed (a line written on Windows) is dropped");
    addCommonOptions(*clean, options);
    addAutoApplyOption(*clean, options);
    addWindowsSafeOptions(*clean, options);
    clean->add_flag("-z,--null", options.nul,
                    "Names on standard input and output end with NUL instead of line feed; "
                    "nothing is dropped");
    clean->footer(ruleTypesHelp() + "\n" + kExitStatusHelp);
    return Verb{clean, runClean};
}

int runClean(const Options& options) {
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    const OptionFlags flags = optionFlags(options);

    OutputBuffer out(STDOUT_FILENO);
    ConsoleServices ui(AnswerPolicy::kConfirmOnly);
    ui.quietQuestions = true;
    ui.beforeMessage = [&out] { out.flush(); };
    NullArchiveTester zip;

    // Each name is cleaned in a world that holds its file alone. A rule that moves or deletes
    // the file does so in a dry-run overlay; the overlay is then set up afresh, so names stay
    // independent of each other and memory does not grow with the input.
    OneFileWorld world;
    std::optional<DryRunFileSystem> fs;
    bool changed = false;
    auto freshOverlay = [&] {
        fs.emplace(&world);
        fs->onChange = [&changed](const char*, const Text&, const Text&) { changed = true; };
        changed = false;
    };
    freshOverlay();

    // Names end with a line feed, or with NUL under --null. A line written on Windows ends in
    // a carriage return before its line feed, which is not part of the name.
    const char separator = options.nul ? '\0' : '\n';
    Text dir;
    Text name;
    CleanScratch scratch;
    long long lineNumber = 0;
    auto cleanOne = [&](std::string_view line) {
        if (!options.nul && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++lineNumber;
        if (line.size() >= PATH_MAX) {
            // No file can bear such a name here, and the cleaning phases are not made for one
            // of that length: the line is refused, with an empty proposal.
            out.flush();
            printError("line " + std::to_string(lineNumber) + ": the name is " +
                       std::to_string(line.size()) + " bytes long; the longest path here is " +
                       std::to_string(PATH_MAX - 1) + " bytes");
            ui.noteError();
            out.data().push_back(separator);
            out.maybeFlush();
            return;
        }
        name.clear();
        appendDecodedUtf8(name, line);
        world.setName(name);
        Platform platform{*fs, ui, zip};
        const Text proposed =
            cleanName(platform, dir, name, prepared.ext, flags, prepared.rules, scratch);
        std::string& buffer = out.data();
        appendEncodedUtf8(buffer, proposed);
        buffer.push_back(separator);
        out.maybeFlush();
        if (changed) {
            // Each name's world is its own: what a rule moved there is forgotten with it.
            scratch.movedFiles.clear();
            freshOverlay();
        }
    };

    std::vector<char> block(1 << 20);
    std::string carry;  // a line cut by the end of a block
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.flush();
            printError(std::string("Error: cannot read standard input: ") + std::strerror(errno));
            return kExitError;
        }
        if (n == 0)
            break;
        const char* data = block.data();
        const char* const end = data + n;
        while (data < end) {
            const auto* newline =
                static_cast<const char*>(std::memchr(data, separator, end - data));
            if (newline == nullptr) {
                carry.append(data, end);
                break;
            }
            if (carry.empty()) {
                cleanOne(std::string_view(data, newline - data));
            } else {
                carry.append(data, newline);
                cleanOne(carry);
                carry.clear();
            }
            data = newline + 1;
        }
    }
    if (!carry.empty())
        cleanOne(carry);  // a last line without its line feed

    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

}  // namespace quorvel::cli
