// quorvel-cli apply DIR: cleans and renames the files of DIR, journaling every change.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/console_services.hpp"
#include "cli/record_writer.hpp"
#include "cli/recording_filesystem.hpp"
#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "cli/verb_options.hpp"
#include "cli/verb_support.hpp"
#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/zip_tester.hpp"

namespace quorvel::cli {

Verb addApplyVerb(CLI::App& app, Options& options) {
    CLI::App* apply = app.add_subcommand(
        "apply", "Clean the names of the files of DIR and rename them; print old and new name");
    addCommonOptions(*apply, options);
    addDirectoryOptions(*apply, options);
    addOutputOptions(*apply, options);
    CLI::Option* yes = apply->add_flag("-y,--yes", options.yes, "Answer Yes/OK to every question");
    CLI::Option* no = apply->add_flag("-n,--no", options.no, "Answer No/Cancel to every question");
    yes->excludes(no);
    apply->footer(ruleTypesHelp());
    apply->add_flag("--no-journal", options.noJournal,
                    "Rename without writing a journal first (such a run cannot be undone)");
    return Verb{apply, runApply};
}

int runApply(const Options& options) {
    if (const auto code = requireDir(options))
        return *code;
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    const OptionFlags flags = optionFlags(options) | option::kAutoApply;

    OutputBuffer out(STDOUT_FILENO);
    const PathShower show(prepared.top);
    ConsoleServices ui(options.yes  ? AnswerPolicy::kYes
                       : options.no ? AnswerPolicy::kNo
                                    : AnswerPolicy::kAsk);
    ui.beforeMessage = [&out] { out.flush(); };

    // Every change is written to the run's journal before it is made, unless asked not to.
    // A journal that cannot be kept stops the run before anything is renamed.
    PosixFileSystem disk;
    if (!confine(disk, prepared.top, ui))
        return kExitError;
    // Where renames cannot refuse to replace, the run says so once and goes on.
    disk.setUnsafeRenameNotice([&](const Text& directory) {
        out.flush();
        printError(escapedLine("Warning: " + encodeUtf8(unsafeRenameWarning(directory))));
    });
    // A file that a run stopped in the middle of a rename left under a name not its own gets
    // its name back before this run lists the folder.
    try {
        const JournalStore journals(JournalStore::defaultFolder());
        clearLeftovers(journals, disk, prepared.top, [&](const LeftoverStep& step) {
            bool failed = false;
            const std::string line = leftoverLine(show, step, false, failed);
            if (failed)
                ui.noteError();
            printError(line);
        });
    } catch (const RunError&) {
        // No journal folder: no run has left anything on record.
    }
    std::optional<JournalStore> store;
    std::optional<RunJournal> journal;
    std::optional<JournalingFileSystem> journaled;
    if (!options.noJournal) {
        try {
            store.emplace(JournalStore::defaultFolder());
            store->prepare();
        } catch (const RunError& e) {
            printError("Error: " + encodeUtf8(e.description()) +
                       ". Nothing was renamed (--no-journal runs without a journal).");
            return kExitError;
        }
        journal.emplace(*store, JournalHeader{journalTimeNow(), prepared.top, 0});
        journaled.emplace(disk, *journal);
    }
    RecordingFileSystem fs(journaled ? static_cast<FileSystem&>(*journaled) : disk);
    const OutputFormat format = formatOf(options);
    fs.onRenamed = [&](const Text& from, const Text& to) {
        RecordWriter record(out.data(), format);
        record.name("original", TextView(), show.relative(from));
        record.name("final", TextView(), show.relative(to));
        record.end();
        out.maybeFlush();
    };
    fs.onRemoved = [&](const Text& path) {
        out.flush();
        printError("deleted " + show.text(path));
    };
    LibzipArchiveTester zip;
    Platform platform{fs, ui, zip};

    // Pre-process; with sub-directories it renames every directory's files itself, and the
    // rows are not read afterwards: they need not become full paths.
    Text dir = prepared.top;
    std::vector<Text> subDirs;
    std::vector<Text>* const listedSubDirs = options.subdirs ? &subDirs : nullptr;
    NameTable table = listTable(platform, dir, listedSubDirs);
    processNames(platform, table, prepared.ext, flags, dir, prepared.rules, {}, RenamedRows::kNames,
                 listedSubDirs);

    // Apply Changes of the ticked rows. After a walk of the sub-directories nothing is left to
    // rename (the files of the table are renamed already), so the step is skipped.
    if (!options.subdirs) {
        ensureTrailingSeparator(dir);
        // The whole listing goes along: a proposal may meet taken the name of a file that
        // keeps its own, and a collision foreseen is planned, not written down on its own.
        // The ticked rows stay names in the directory: their full paths are made one rename
        // at a time.
        const auto ticked =
            static_cast<std::size_t>(std::count_if(table.begin(), table.end(), shouldTick));
        NameTable renames;
        renames.reserve(ticked);
        std::vector<Text> listed;
        listed.reserve(table.size() - ticked);
        for (NameRow& row : table) {
            if (shouldTick(row)) {
                renames.push_back(std::move(row));
            } else {
                listed.push_back(std::move(row.original));
                Text().swap(row.proposed);  // let go at once, making room for the others
            }
        }
        table = NameTable();
        applyRenamesInDirectory(platform, renames, dir, listed);
    }
    if (journal)
        journal->finish(journaled->counts());
    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

}  // namespace quorvel::cli
