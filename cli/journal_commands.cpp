// The verbs that read the journal: undo (revert a run) and history (the runs kept). Each first
// gathers what it found or did into plain structures, then prints them, so another form of
// output needs only another printer.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.hpp"
#include "cli/console_services.hpp"
#include "cli/record_writer.hpp"
#include "cli/text_io.hpp"
#include "cli/verb_options.hpp"
#include "cli/verb_support.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/run_session.hpp"

namespace quorvel::cli {

namespace {

// One run as history shows it.
struct RunSummary {
    long long id = 0;
    std::string started;
    Text top;
    ChangeCounts counts;
    bool finished = false;  // ended normally (otherwise: stopped or killed)
    long long undoes = 0;   // the run it reverted, 0 for an ordinary run
    UndoState state = UndoState::kNotUndone;
    std::optional<UndoMark> mark;
    bool live = false;       // still going on
    std::string unreadable;  // why its journal cannot be read, empty when it can
    std::optional<JournalDamage> damage;
    Text label;  // what the run served, such as a download
};

RunSummary summaryOf(long long id, const JournalContents& contents) {
    RunSummary s;
    s.id = id;
    s.started = contents.header.started;
    s.top = contents.header.top;
    s.counts = countsOf(contents);
    s.finished = contents.finished.has_value();
    s.undoes = contents.header.undoes;
    s.state = contents.undoState();
    s.mark = contents.mark;
    s.damage = contents.damage;
    s.label = contents.header.label;
    return s;
}

// The runs kept, newest first, each read only as far as its listing needs. A journal that
// cannot be read, or is damaged, is listed as such and told on standard error; `fault` is set.
std::vector<RunSummary> gatherHistory(const JournalStore& store, bool& fault) {
    std::vector<RunSummary> runs;
    const std::vector<long long> ids = store.runIds();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        try {
            const std::optional<JournalContents> contents = store.readSummary(*it);
            if (!contents)
                continue;
            RunSummary s = summaryOf(*it, *contents);
            s.live = !s.finished && store.live(*it);
            if (s.damage) {
                fault = true;
                printError("Error: run " + std::to_string(*it) +
                           ": its journal is damaged at line " + std::to_string(s.damage->line) +
                           " (" + s.damage->what + "); what follows there is not read");
            }
            runs.push_back(std::move(s));
        } catch (const RunError& e) {
            fault = true;
            printError("Error: cannot read run " + std::to_string(*it) + ": " +
                       encodeUtf8(e.description()));
            RunSummary s;
            s.id = *it;
            s.unreadable = encodeUtf8(e.description());
            runs.push_back(std::move(s));
        }
    }
    return runs;
}

std::string stateText(const RunSummary& run) {
    if (!run.unreadable.empty())
        return "unreadable";
    std::string out;
    if (run.live)
        out = "in progress";
    else if (run.state == UndoState::kUndone)
        out = "undone";
    else if (run.state == UndoState::kPartlyUndone)
        out = "partly undone (" + std::to_string(run.mark->reverted) + " of " +
              std::to_string(run.mark->changes) + ")";
    else
        out = "not undone";
    if (run.undoes != 0)
        out += ", undo of run " + std::to_string(run.undoes);
    if (!run.finished && !run.live && !run.damage)
        out += ", interrupted";  // (a damaged journal's end is not read)
    if (run.damage)
        out += ", damaged at line " + std::to_string(run.damage->line);
    if (!run.label.empty()) {
        out += ", for ";
        appendEscaped(out, run.label);
    }
    return out;
}

// id, time, top directory, counts, state: one line per run, fields apart by tabs.
void printHistoryText(std::string& out, const std::vector<RunSummary>& runs) {
    for (const RunSummary& run : runs) {
        out += std::to_string(run.id) + "\t" + run.started + "\t";
        appendEscaped(out, run.top);
        if (run.unreadable.empty()) {
            out += "\t" + std::to_string(run.counts.renames) + " renames\t" +
                   std::to_string(run.counts.moves) + " moves\t" +
                   std::to_string(run.counts.deletions) + " deletions\t";
        } else {
            out += "\t\t\t\t";
        }
        out += stateText(run);
        out.push_back('\n');
    }
}

const char* stateWord(const RunSummary& run) {
    if (!run.unreadable.empty())
        return "unreadable";
    if (run.live)
        return "in-progress";
    switch (run.state) {
        case UndoState::kUndone:
            return "undone";
        case UndoState::kPartlyUndone:
            return "partly-undone";
        case UndoState::kNotUndone:
            break;
    }
    return "not-undone";
}

// The same, one JSON object per run.
void printHistoryJson(std::string& out, const std::vector<RunSummary>& runs) {
    for (const RunSummary& run : runs) {
        nlohmann::ordered_json object;
        object["id"] = run.id;
        object["time"] = run.started;
        putName(object, "top", run.top);
        object["renames"] = run.counts.renames;
        object["moves"] = run.counts.moves;
        object["deletions"] = run.counts.deletions;
        if (run.counts.trashed != 0)
            object["trashed"] = run.counts.trashed;  // only where files went to the Trash
        object["undone"] = run.unreadable.empty() && run.state == UndoState::kUndone;
        object["undoes"] = run.undoes;
        object["interrupted"] = !run.finished && !run.live && !run.damage;
        if (!run.label.empty())
            putName(object, "label", run.label);
        object["state"] = stateWord(run);
        if (run.state == UndoState::kPartlyUndone && run.mark) {
            object["reverted"] = run.mark->reverted;
            object["of"] = run.mark->changes;
        }
        if (!run.unreadable.empty())
            object["error"] = run.unreadable;
        if (run.damage)
            object["damaged_line"] = run.damage->line;
        appendJsonLine(out, object);
    }
}

const char* changeWord(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::kRename:
            return "rename";
        case ChangeKind::kMove:
            return "move";
        case ChangeKind::kDelete:
            return "delete";
        case ChangeKind::kTrash:
            return "trash";
        case ChangeKind::kMakeDirectory:
            return "make-directory";
        case ChangeKind::kRemoveDirectory:
            return "remove-directory";
        default:
            return "";
    }
}

// A run's changes, oldest first: old<TAB>new for renames and moves (paths relative to the
// run's folder), old<TAB> for a deletion. A rename tried again under another name (its target
// was taken meanwhile) is listed once, as it landed.
void printRunChanges(std::string& out, const JournalContents& run, bool json) {
    const PathShower show(run.header.top);
    const std::vector<ChangeRecord>& records = run.records;
    const std::vector<bool> superseded = triedAgain(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ChangeRecord& r = records[i];
        const char* word = changeWord(r.kind);
        if (*word == '\0' || superseded[i])
            continue;
        if (json) {
            nlohmann::ordered_json object;
            object["change"] = word;
            putName(object, "original", show.relative(r.from));
            if (!r.to.empty())
                putName(object, "final", show.relative(r.to));
            appendJsonLine(out, object);
            continue;
        }
        if (r.kind == ChangeKind::kMakeDirectory || r.kind == ChangeKind::kRemoveDirectory)
            continue;
        show.append(out, r.from);
        out.push_back('\t');
        show.append(out, r.to);
        out.push_back('\n');
    }
}

// What one step of an undo did, for the report.
struct UndoLine {
    UndoOutcome outcome;
    Text from;  // the name the run gave
    Text to;    // the name before the run
    Text reason;
};

// Moved-back files go to standard output as "new<TAB>old"; everything else is told on
// standard error.
void printUndoLine(std::string& out, const PathShower& show, const UndoLine& line, bool dryRun) {
    switch (line.outcome) {
        case UndoOutcome::kMovedBack:
            show.append(out, line.from);
            out.push_back('\t');
            show.append(out, line.to);
            out.push_back('\n');
            return;
        case UndoOutcome::kNameTaken:
            printError("Not reverted: " + show.text(line.to) + " is taken; the file stays at " +
                       show.text(line.from) + ".");
            return;
        case UndoOutcome::kNotThere:
            printError("Not reverted: " + show.text(line.from) +
                       " is gone (the file renamed from " + show.text(line.to) +
                       " is under neither name).");
            return;
        case UndoOutcome::kReplaced:
            printError("Not reverted: " + show.text(line.from) +
                       " is another file now (replaced since the run).");
            return;
        case UndoOutcome::kFailed:
            printError("Not reverted: " + show.text(line.from) + " -> " + show.text(line.to) +
                       ": " + sentence(encodeUtf8(line.reason)));
            return;
        case UndoOutcome::kDeleted:
            printError("Cannot be undone: " + show.text(line.to) + " was deleted.");
            return;
        case UndoOutcome::kDirectoryRemoved:
            printError((dryRun ? "Would remove" : "Removed") +
                       (" directory " + show.text(line.to)) + ".");
            return;
        case UndoOutcome::kDirectoryKept:
            printError("Kept directory " + show.text(line.to) + ": it is not empty.");
            return;
        case UndoOutcome::kDirectoryMade:
            printError((dryRun ? "Would make" : "Made") + (" directory " + show.text(line.to)) +
                       " again.");
            return;
    }
}

// One JSON object per step, every outcome included, so a script sees what stayed too; the
// messages on standard error are the same as without --json.
void printUndoJson(std::string& out, const PathShower& show, const UndoLine& line) {
    nlohmann::ordered_json object;
    switch (line.outcome) {
        case UndoOutcome::kMovedBack:
            object["result"] = "reverted";
            break;
        case UndoOutcome::kNameTaken:
            object["result"] = "name-taken";
            break;
        case UndoOutcome::kNotThere:
            object["result"] = "not-there";
            break;
        case UndoOutcome::kReplaced:
            object["result"] = "replaced";
            break;
        case UndoOutcome::kFailed:
            object["result"] = "failed";
            break;
        case UndoOutcome::kDeleted:
            object["result"] = "deleted";
            break;
        case UndoOutcome::kDirectoryRemoved:
            object["result"] = "directory-removed";
            break;
        case UndoOutcome::kDirectoryKept:
            object["result"] = "directory-kept";
            break;
        case UndoOutcome::kDirectoryMade:
            object["result"] = "directory-made";
            break;
    }
    putName(object, "final", show.relative(line.from));
    putName(object, "original", show.relative(line.to));
    if (line.outcome == UndoOutcome::kFailed)
        object["reason"] = encodeUtf8(line.reason);
    appendJsonLine(out, object);
}

UndoLine lineOf(const UndoStep& step) {
    const ChangeRecord& r = *step.record;
    const bool renamed = r.kind == ChangeKind::kRename || r.kind == ChangeKind::kMove;
    // For a rename the file goes from its new name back to its old one; the other kinds
    // concern one path.
    return UndoLine{step.outcome, renamed ? r.to : r.from, r.from, step.reason};
}

std::optional<JournalStore> openStore() {
    try {
        return JournalStore(JournalStore::defaultFolder());
    } catch (const RunError& e) {
        printError("Error: " + encodeUtf8(e.description()));
        return std::nullopt;
    }
}

}  // namespace

std::string leftoverLine(const PathShower& show, const LeftoverStep& step, bool dryRun,
                         bool& failed) {
    const ChangeRecord& r = *step.record;
    const std::string removed = dryRun ? "Would remove " : "Removed ";
    failed = false;
    switch (step.outcome) {
        case LeftoverOutcome::kPutBack:
            return (dryRun ? "Would put back " : "Put back ") + show.text(r.from) +
                   " (a run stopped in the middle of a rename left it as " + show.text(r.to) + ").";
        case LeftoverOutcome::kNameRemoved:
            if (r.kind == ChangeKind::kPlaceholder)
                return removed + show.text(r.to) + ", an empty file reserving the name for " +
                       show.text(r.from) + " left by a run stopped in the middle of a rename.";
            return removed + show.text(r.to) + ", a second name of " + show.text(r.from) +
                   " left by a run stopped in the middle of a rename.";
        case LeftoverOutcome::kNameTaken:
            failed = true;
            return "Not put back: " + show.text(r.from) + " is taken; the file stays at " +
                   show.text(r.to) + ".";
        case LeftoverOutcome::kFailed:
            failed = true;
            return "Not put back: " + show.text(r.to) + " -> " + show.text(r.from) + ": " +
                   sentence(encodeUtf8(step.reason));
    }
    return std::string();
}

int runHistory(const Options& options) {
    std::optional<JournalStore> store = openStore();
    if (!store)
        return kExitError;
    OutputBuffer out(STDOUT_FILENO);
    bool fault = false;
    try {
        if (options.runId != 0) {
            const std::optional<JournalContents> run = store->read(options.runId);
            if (!run) {
                printError("Error: there is no run " + std::to_string(options.runId) + " in " +
                           store->folder() + " (quorvel-cli history lists the runs kept).");
                return kExitError;
            }
            printRunChanges(out.data(), *run, options.json);
            if (run->damage) {
                out.flush();
                fault = true;
                printError("Error: run " + std::to_string(options.runId) +
                           ": its journal is damaged at line " + std::to_string(run->damage->line) +
                           " (" + run->damage->what + "); the changes after it are not listed");
            }
        } else {
            const std::vector<RunSummary> runs = gatherHistory(*store, fault);
            if (options.json)
                printHistoryJson(out.data(), runs);
            else
                printHistoryText(out.data(), runs);
        }
    } catch (const RunError& e) {
        out.flush();
        printError("Error: " + encodeUtf8(e.description()));
        return kExitError;
    }
    return out.flush() && !fault ? kExitOk : kExitError;
}

int runUndo(const Options& options) {
    std::optional<JournalStore> store = openStore();
    if (!store)
        return kExitError;

    long long id = options.runId;
    std::optional<JournalContents> run;
    try {
        if (id == 0) {
            JournalContents found;
            const std::optional<long long> last = store->lastRunToUndo(
                [](long long passed, const std::string& why) {
                    printError("Warning: passed over run " + std::to_string(passed) + ": " + why);
                },
                &found);
            if (!last) {
                printError("Nothing to undo: every run kept in " + store->folder() + " is undone.");
                return kExitOk;
            }
            id = *last;
            run = std::move(found);
        } else {
            run = store->read(id);
        }
    } catch (const RunError& e) {
        printError("Error: " + encodeUtf8(e.description()));
        return kExitError;
    }
    if (!run) {
        printError("Error: there is no run " + std::to_string(id) + " in " + store->folder() +
                   " (quorvel-cli history lists the runs kept).");
        return kExitError;
    }
    if (run->damage)
        printError("Warning: run " + std::to_string(id) + ": its journal is damaged at line " +
                   std::to_string(run->damage->line) + " (" + run->damage->what +
                   "); only the changes before it can be reverted");

    // A run undone already (by another undo, maybe while this one waited) has nothing left to
    // revert: going through it again would only rewrite its mark.
    const auto undoneAlready = [&] {
        if (!run->undone())
            return false;
        printError("Nothing to undo: run " + std::to_string(id) + " is undone already.");
        return true;
    };
    if (undoneAlready())
        return kExitOk;

    const PathShower show(run->header.top);
    const std::string what = "run " + std::to_string(id) + " of " + run->header.started + " in " +
                             encodeUtf8(run->header.top);
    if (!options.dryRun) {
        ConsoleServices ui(options.yes  ? AnswerPolicy::kYes
                           : options.no ? AnswerPolicy::kNo
                                        : AnswerPolicy::kAsk);
        const ChangeCounts c = countsOf(*run);
        // Reverting an undo makes its run's changes again: the question says so.
        const long long redone = run->header.undoes;
        std::string prompt =
            redone != 0 ? "Redo run " + std::to_string(redone) + ": revert its undo, " + what + " ("
                        : "Revert " + what + " (";
        prompt += std::to_string(c.renames) + " renames, " + std::to_string(c.moves) + " moves, " +
                  std::to_string(c.deletions) + " deletions";
        if (run->undoState() == UndoState::kPartlyUndone)
            prompt += "; " + std::to_string(run->mark->reverted) + " of " +
                      std::to_string(run->mark->changes) + " changes reverted already";
        prompt += ")?";
        if (ui.messageBox(decodeUtf8(prompt), Buttons::kOkCancel,
                          redone != 0 ? U"Redo" : U"Undo") != Answer::kOk) {
            printError("Nothing was changed.");
            return kExitError;
        }
    }

    // The undo is a run of its own, journaled like any other, so it can be undone in turn; a
    // dry run only looks.
    // Every path of a run lies below its folder: the undo works there alone, so a directory
    // swapped for a symbolic link since the run leads nowhere outside.
    // The undo holds the lock of the run's tree as any run that changes the disk (a dry run
    // changes nothing and takes none).
    OutputBuffer out(STDOUT_FILENO);
    RunSetUp setUp = commandLineSetUp(options, run->header.top, out);
    if (options.dryRun)
        setUp.lockTree = false;
    ConsoleServices setUpUi(AnswerPolicy::kNo);
    std::unique_ptr<RunSession> session;
    const auto failed = [&](const RunSetUpError& e) {
        if (e.step() != RunSetUpError::Step::kConfine)
            return false;
        printError(escapedLine("Error: cannot open " + encodeUtf8(run->header.top) + ": " +
                               encodeUtf8(e.description()) + ". Nothing was changed."));
        return true;
    };
    if (const auto code = openSession(setUp, session, setUpUi, "Nothing was changed", failed))
        return *code;
    FileSystem& disk = session->disk();
    // A run waited for may have been the one to revert: its journal is read again as it ended,
    // whole only where its ends tell of a change meanwhile (another end line, another mark).
    try {
        const std::optional<JournalContents> ends = store->readSummary(id);
        const auto markOf = [](const JournalContents& c) {
            return c.mark ? std::array{c.mark->by, c.mark->reverted, c.mark->changes}
                          : std::array{0LL, 0LL, 0LL};
        };
        if (!ends || !run->finished || ends->finished != run->finished || ends->damage ||
            markOf(*ends) != markOf(*run)) {
            if (std::optional<JournalContents> now = store->read(id))
                run = std::move(now);
        }
    } catch (const RunError& e) {
        printError("Error: " + encodeUtf8(e.description()) + ". Nothing was changed.");
        return kExitError;
    }
    if (undoneAlready())
        return kExitOk;
    auto tell = [&](const UndoStep& step) {
        if (step.outcome != UndoOutcome::kMovedBack)
            out.flush();
        const UndoLine line = lineOf(step);
        if (options.json) {
            printUndoJson(out.data(), show, line);
            if (step.outcome != UndoOutcome::kMovedBack)
                printUndoLine(out.data(), show, line, options.dryRun);  // tells standard error
        } else {
            printUndoLine(out.data(), show, line, options.dryRun);
        }
        out.maybeFlush();
    };
    bool leftoverFailed = false;
    auto tellLeftover = [&](const LeftoverStep& step) {
        bool failed = false;
        const std::string line = leftoverLine(show, step, options.dryRun, failed);
        leftoverFailed = leftoverFailed || failed;
        out.flush();
        printError(line);
    };
    bool everything = false;
    try {
        UndoRunResult result;
        if (options.dryRun) {
            clearLeftoversOf(*store, id, *run, disk, Text(), true, tellLeftover);
            result.report = undoChanges(disk, run->records, true, tell);
            result.neverMade = run->mark ? 0 : result.report.inPlace;
        } else {
            // The names of the next files to go back are asked through a second file system
            // on a thread of its own while the files before them move.
            PosixFileSystem lookAhead;
            lookAhead.confineTo(run->header.top);
            result = undoRun(*store, id, *run, disk, tell, tellLeftover, &lookAhead);
        }
        out.flush();
        everything = result.everything();
        if (result.neverMade > 0 && !run->finished)
            printError(std::to_string(result.neverMade) +
                       " changes the run had planned were never made (it was stopped): nothing "
                       "to revert for them.");
        if (!options.dryRun && !result.report.complete())
            printError("Partly undone: " + std::to_string(result.mark.reverted) + " of " +
                       std::to_string(result.mark.changes) +
                       " changes are reverted; quorvel-cli undo tries the rest again.");
    } catch (const RunError& e) {
        out.flush();
        printError("Error: " + encodeUtf8(e.description()) + ". The undo stopped there.");
    }
    const bool written = out.flush();
    return everything && !leftoverFailed && !run->damage && written ? kExitOk : kExitError;
}

Verb addUndoVerb(CLI::App& app, Options& options) {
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
    addNoWaitOption(*undo, options);
    undo->footer(kExitStatusHelp);
    return Verb{undo, runUndo, true};
}

Verb addHistoryVerb(CLI::App& app, Options& options) {
    CLI::App* history =
        app.add_subcommand("history",
                           "List the runs kept in the journal, newest first: id, time, directory, "
                           "renames, moves, deletions, and whether each was undone");
    history
        ->add_option("--run", options.runId,
                     "Print the changes of this run instead (old<TAB>new, relative to its "
                     "folder), as the list shows its id")
        ->check(CLI::PositiveNumber);
    history->add_flag("--json", options.json,
                      "JSON Lines: one object per run, with the fields the README lists");
    history->footer(kExitStatusHelp);
    return Verb{history, runHistory, true};
}

}  // namespace quorvel::cli
