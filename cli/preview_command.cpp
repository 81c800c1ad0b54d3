// quorvel-cli preview DIR: the proposals for the files of DIR, changing nothing.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/console_services.hpp"
#include "cli/record_writer.hpp"
#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "cli/verb_options.hpp"
#include "cli/verb_support.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/zip_tester.hpp"

namespace quorvel::cli {

Verb addPreviewVerb(CLI::App& app, Options& options) {
    CLI::App* preview = app.add_subcommand(
        "preview",
        "Print for every file of DIR its flag (x renamed as proposed, p renamed as proposed to a "
        "name from a PAR2 set, n renamed with a number, ! kept: the medium refuses the "
        "proposal, - not renamed), original name, proposed name and final name; nothing "
        "changes");
    addCommonOptions(*preview, options);
    addDirectoryOptions(*preview, options);
    addAutoApplyOption(*preview, options);
    addOutputOptions(*preview, options);
    preview->add_flag("--no-trash", options.noTrash,
                      "Show deleting rules deleting for good, as apply --no-trash does");
    preview->footer(ruleTypesHelp() + "\n" + kExitStatusHelp);
    return Verb{preview, runPreview};
}

int runPreview(const Options& options) {
    if (const auto code = requireDir(options))
        return *code;
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    const OptionFlags flags = optionFlags(options);

    OutputBuffer out(STDOUT_FILENO);
    const PathShower show(prepared.top);
    // A confirmation to delete counts as OK, so the preview shows what the rule would do; the
    // offer to delete a damaged archive is answered No.
    ConsoleServices ui(AnswerPolicy::kConfirmOnly);
    ui.beforeMessage = [&out] { out.flush(); };
    ui.showPathsBelow(prepared.top);

    // The real disk answers every question; changes happen in the overlay only.
    PosixFileSystem disk;
    if (!confine(disk, prepared.top, ui))
        return kExitError;
    disk.setTrashUse(!options.noTrash);
    DryRunFileSystem fs(&disk);
    fs.onChange = [&](const char* what, const Text& path, const Text& to) {
        const std::string_view kind(what);
        std::string line;
        if (kind == "delete") {
            line = "Would delete " + show.text(path);
        } else if (kind == "move") {
            // A rename within its own directory shows in the rows; only a move is told here.
            if (splitPath(path).directory == splitPath(to).directory)
                return;
            line = "Would move " + show.text(path) + " to " + show.text(to);
        } else if (kind == "trash") {
            line = "Would move to the Trash " + show.text(path);
        } else if (kind == "mkdir") {
            line = "Would make directory " + show.text(path);
        } else {
            line = std::string("Would ") + what + " " + show.text(path);
        }
        out.flush();
        printError(line + ".");
    };
    LibzipArchiveTester zip;
    Platform platform{fs, ui, zip};
    Par2Option par2(options.par2Names, out);

    // One row per file: its flag, original, proposal and the name it lands on. Only the rows
    // the window would tick are renamed, with sub-directories as without.
    const OutputFormat format = formatOf(options);
    auto printRows = [&](const Text& dir, const NameTable& table) {
        // Called as the walk reaches each directory: what it pretended in those it has left
        // is let go.
        if (options.subdirs)
            fs.reached(dir);
        const Text prefix = show.prefix(dir);
        const FinalNames finals = predictDirectory(platform, dir, table);
        Text where = dir;
        ensureTrailingSeparator(where);
        RecordWriter record(out.data(), format);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const NameRow& row = table[i];
            const bool fromPar2 = par2.step && par2.step->setFileOf(i) != nullptr;
            record.word("flag", flagOf(finals.outcomes[i], fromPar2));
            record.name("original", prefix, row.original);
            record.name("proposed", row.proposed.empty() ? TextView() : TextView(prefix),
                        row.proposed);
            // A file that a rule moves away or deletes bears no name here afterwards.
            const bool gone = row.proposed.empty() && !platform.fs.exists(where + row.original);
            record.name("final", gone ? TextView() : TextView(prefix),
                        gone ? TextView() : TextView(finals.finalName(table, i)));
            if (fromPar2 && format == OutputFormat::kJson)
                record.word("source", "par2");
            record.end();
            out.maybeFlush();
        }
    };

    Text dir = prepared.top;
    std::vector<Text> subDirs;
    NameTable table = listTable(platform, dir, options.subdirs ? &subDirs : nullptr);
    if (options.subdirs) {
        processNames(platform, table, prepared.ext, flags, dir, prepared.rules, printRows,
                     RenamedRows::kNames, &subDirs, par2.get());
    } else {
        processNames(platform, table, prepared.ext, flags, dir, prepared.rules, {},
                     RenamedRows::kFullPaths, nullptr, par2.get());
        printRows(dir, table);
    }
    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

}  // namespace quorvel::cli
