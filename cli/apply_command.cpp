// quorvel-cli apply DIR: cleans and renames the files of DIR, journaling every change.
#include <unistd.h>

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
#include "engine/engine_support.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/run_session.hpp"
#include "platform/posix/zip_tester.hpp"

namespace quorvel::cli {

// Registers the apply verb and carries it out. The first function binds the flags to a shared
// Options and hands back the subcommand paired with its runner. The runner turns those options
// into a session on the directory, wraps the session's file system in a recorder, and lets the
// tree renamer work through that wrapper, so result rows are produced by callbacks while the
// renames happen. Rows gather in one output buffer, which is flushed ahead of messages to keep
// both in order.
Verb addApplyVerb(CLI::App& app, Options& options) {
    CLI::App* apply = app.add_subcommand(
        "apply", "Clean the names of the files of DIR and rename them; print old and new name");
    addCommonOptions(*apply, options);
    addDirectoryOptions(*apply, options);
    addOutputOptions(*apply, options);
    CLI::Option* yes = apply->add_flag("-y,--yes", options.yes, "Answer Yes/OK to every question");
    CLI::Option* no = apply->add_flag("-n,--no", options.no, "Answer No/Cancel to every question");
    // Giving both flags is a usage error, so the choice of answer policy in runApply never has to
    // rank one above the other.
    yes->excludes(no);
    apply->footer(ruleTypesHelp() + "\n" + kExitStatusHelp);
    apply->add_flag("--no-journal", options.noJournal,
                    "Rename without writing a journal first (such a run cannot be undone)");
    addNoWaitOption(*apply, options);
    apply->add_flag("--no-trash", options.noTrash,
                    "Delete the files deleting rules take for good, instead of moving them to "
                    "the Trash");
    return Verb{apply, runApply};
}

int runApply(const Options& options) {
    if (const auto code = requireDir(options))
        return *code;
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    // This verb has no flag for auto-apply; the bit is set here whatever the options say.
    const OptionFlags flags = optionFlags(options) | option::kAutoApply;

    OutputBuffer out(STDOUT_FILENO);
    const PathShower show(prepared.top);
    ConsoleServices ui(options.yes  ? AnswerPolicy::kYes
                       : options.no ? AnswerPolicy::kNo
                                    : AnswerPolicy::kAsk);
    ui.beforeMessage = [&out] { out.flush(); };
    ui.showPathsBelow(prepared.top);

    // The run's set-up: the tree locked, the disk confined to DIR, leftovers put right, the
    // journal opened (unless asked not to; one that cannot be kept stops the run before
    // anything is renamed).
    std::optional<JournalStore> journals;
    // Declared outside the try because the session set-up keeps a bare pointer to it; being
    // declared before the session, it is also destroyed after it.
    try {
        journals.emplace(JournalStore::defaultFolder());
    } catch (const RunError& e) {
        // Under --no-journal a missing journal folder is tolerated: the optional stays empty and
        // the set-up below gets a null pointer.
        if (!options.noJournal) {
            printError("Error: " + encodeUtf8(e.description()) +
                       ". Nothing was renamed (--no-journal runs without a journal).");
            return kExitError;
        }
    }
    RunSetUp setUp = commandLineSetUp(options, prepared.top, out);
    setUp.journals = journals ? &*journals : nullptr;
    setUp.journal = !options.noJournal;
    if (options.noTrash) {
        // This replaces the set-up's own way of making the disk, so it must confine the disk to
        // the top directory itself as well as turn the Trash off.
        setUp.makeDisk = [](const Text& top) -> std::unique_ptr<FileSystem> {
            auto disk = std::make_unique<PosixFileSystem>();
            disk->confineTo(top);
            disk->setTrashUse(false);
            return disk;
        };
    }
    // A leftover that could not be put right is noted as an error, which makes the exit status
    // kExitError even if every later rename succeeds.
    setUp.onLeftover = [&](const LeftoverStep& step) {
        bool failed = false;
        const std::string line = leftoverLine(show, step, false, failed);
        if (failed)
            ui.noteError();
        printError(line);
    };
    std::unique_ptr<RunSession> session;
    // Handles only failures of the journal step, the one case where the hint about --no-journal
    // helps; for other steps it prints nothing and returns false.
    const auto failed = [](const RunSetUpError& e) {
        if (e.step() != RunSetUpError::Step::kJournal)
            return false;
        printError("Error: " + encodeUtf8(e.description()) +
                   ". Nothing was renamed (--no-journal runs without a journal).");
        return true;
    };
    if (const auto code = openSession(setUp, session, ui, "Nothing was renamed", failed))
        return *code;
    RecordingFileSystem fs(session->fs());
    const OutputFormat format = formatOf(options);
    fs.onRenamed = [&](const Text& from, const Text& to) {
        RecordWriter record(out.data(), format);
        record.name("original", TextView(), show.relative(from));
        record.name("final", TextView(), show.relative(to));
        record.end();
        out.maybeFlush();
    };
    fs.onRemoved = [&](const Text& path) {
        // Rows still in the buffer go out first, so this message follows the renames that came
        // before it.
        out.flush();
        printError("Deleted " + show.text(path) + " for good: it cannot be brought back.");
    };
    fs.onTrashed = [&](const Text& path, const TrashPlace& place) {
        out.flush();
        printError("Moved to the Trash: " + show.text(path) + " (" + show.text(place.file) + ").");
    };
    LibzipArchiveTester zip;
    Platform platform{fs, ui, zip};

    Par2Option par2(options.par2Names, out);
    renameTree(platform, prepared.top, prepared.ext, flags, prepared.rules, options.subdirs,
               par2.get());
    session->finish();
    // A failed write of the rows counts as an error too, even though the renames themselves stand.
    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

}  // namespace quorvel::cli
