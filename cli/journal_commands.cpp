// The verbs that read the journal: undo (revert a run) and history (the runs kept). Each first
// gathers what it found or did into plain structures, then prints them, so another form of
// output needs only another printer.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/console_services.hpp"
#include "cli/record_writer.hpp"
#include "cli/text_io.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel::cli {

namespace {

void printError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// One run as history shows it.
struct RunSummary {
    long long id = 0;
    std::string started;
    Text top;
    ChangeCounts counts;
    bool finished = false;  // ended normally (otherwise: stopped or killed)
    long long undoes = 0;   // the run it reverted, 0 for an ordinary run
    long long undoneBy = 0;
    Text label;  // what the run served, such as a download
};

RunSummary summaryOf(long long id, const JournalContents& contents) {
    return RunSummary{id,
                      contents.header.started,
                      contents.header.top,
                      countsOf(contents),
                      contents.finished.has_value(),
                      contents.header.undoes,
                      contents.undoneBy,
                      contents.header.label};
}

// The runs kept, newest first. A journal that cannot be read is told and left out.
std::vector<RunSummary> gatherHistory(const JournalStore& store) {
    std::vector<RunSummary> runs;
    const std::vector<long long> ids = store.runIds();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        try {
            if (const std::optional<JournalContents> contents = store.read(*it))
                runs.push_back(summaryOf(*it, *contents));
        } catch (const RunError& e) {
            printError("Error: cannot read run " + std::to_string(*it) + ": " +
                       encodeUtf8(e.description()));
        }
    }
    return runs;
}

// id, time, top directory, counts, state: one line per run, fields apart by tabs.
void printHistoryText(std::string& out, const std::vector<RunSummary>& runs) {
    for (const RunSummary& run : runs) {
        out += std::to_string(run.id) + "\t" + run.started + "\t";
        appendEscaped(out, run.top);
        out += "\t" + std::to_string(run.counts.renames) + " renames\t" +
               std::to_string(run.counts.moves) + " moves\t" +
               std::to_string(run.counts.deletions) + " deletions\t";
        out += run.undoneBy != 0 ? "undone" : "not undone";
        if (run.undoes != 0)
            out += ", undo of run " + std::to_string(run.undoes);
        if (!run.finished)
            out += ", interrupted";
        if (!run.label.empty()) {
            out += ", for ";
            appendEscaped(out, run.label);
        }
        out.push_back('\n');
    }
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
        object["undone"] = run.undoneBy != 0;
        object["undoes"] = run.undoes;
        object["interrupted"] = !run.finished;
        if (!run.label.empty())
            putName(object, "label", run.label);
        appendJsonLine(out, object);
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
    const std::string would = dryRun ? "would " : "";
    switch (line.outcome) {
        case UndoOutcome::kMovedBack:
            show.append(out, line.from);
            out.push_back('\t');
            show.append(out, line.to);
            out.push_back('\n');
            return;
        case UndoOutcome::kNameTaken:
            printError("not reverted: " + show.text(line.to) + " is taken; the file stays at " +
                       show.text(line.from));
            return;
        case UndoOutcome::kNotThere:
            printError("not reverted: " + show.text(line.from) +
                       " no longer holds the file renamed from " + show.text(line.to));
            return;
        case UndoOutcome::kFailed:
            printError("not reverted: " + show.text(line.from) + " -> " + show.text(line.to) +
                       ": " + encodeUtf8(line.reason));
            return;
        case UndoOutcome::kDeleted:
            printError("cannot be undone: " + show.text(line.to) + " was deleted");
            return;
        case UndoOutcome::kDirectoryRemoved:
            printError(would + "remove directory " + show.text(line.to));
            return;
        case UndoOutcome::kDirectoryKept:
            printError("kept directory " + show.text(line.to) + ": it is not empty");
            return;
        case UndoOutcome::kDirectoryMade:
            printError(would + "make directory " + show.text(line.to) + " again");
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
    const std::string would = dryRun ? "would " : "";
    failed = false;
    switch (step.outcome) {
        case LeftoverOutcome::kPutBack:
            return would + "put back " + show.text(r.from) + " (a run stopped in the middle of " +
                   "a rename left it as " + show.text(r.to) + ")";
        case LeftoverOutcome::kNameRemoved:
            return would + "remove " + show.text(r.to) + ", a second name of " + show.text(r.from) +
                   " left by a run stopped in the middle of a rename";
        case LeftoverOutcome::kNameTaken:
            failed = true;
            return "not put back: " + show.text(r.from) + " is taken; the file stays at " +
                   show.text(r.to);
        case LeftoverOutcome::kFailed:
            failed = true;
            return "not put back: " + show.text(r.to) + " -> " + show.text(r.from) + ": " +
                   encodeUtf8(step.reason);
    }
    return std::string();
}

int runHistory(const Options& options) {
    std::optional<JournalStore> store = openStore();
    if (!store)
        return kExitError;
    OutputBuffer out(STDOUT_FILENO);
    try {
        const std::vector<RunSummary> runs = gatherHistory(*store);
        if (options.json)
            printHistoryJson(out.data(), runs);
        else
            printHistoryText(out.data(), runs);
    } catch (const RunError& e) {
        out.flush();
        printError("Error: " + encodeUtf8(e.description()));
        return kExitError;
    }
    return out.flush() ? kExitOk : kExitError;
}

int runUndo(const Options& options) {
    std::optional<JournalStore> store = openStore();
    if (!store)
        return kExitError;

    long long id = options.runId;
    std::optional<JournalContents> run;
    try {
        if (id == 0) {
            const std::optional<long long> last = store->lastRunToUndo();
            if (!last) {
                printError("Nothing to undo: every run kept in " + store->folder() + " is undone.");
                return kExitOk;
            }
            id = *last;
        }
        run = store->read(id);
    } catch (const RunError& e) {
        printError("Error: " + encodeUtf8(e.description()));
        return kExitError;
    }
    if (!run) {
        printError("Error: there is no run " + std::to_string(id) + " in " + store->folder() +
                   " (quorvel-cli history lists the runs kept).");
        return kExitError;
    }

    const PathShower show(run->header.top);
    const std::string what = "run " + std::to_string(id) + " of " + run->header.started + " in " +
                             encodeUtf8(run->header.top);
    if (!options.dryRun) {
        ConsoleServices ui(options.yes  ? AnswerPolicy::kYes
                           : options.no ? AnswerPolicy::kNo
                                        : AnswerPolicy::kAsk);
        const ChangeCounts c = countsOf(*run);
        const std::string prompt = "Revert " + what + " (" + std::to_string(c.renames) +
                                   " renames, " + std::to_string(c.moves) + " moves, " +
                                   std::to_string(c.deletions) + " deletions)?";
        if (ui.messageBox(decodeUtf8(prompt), Buttons::kOkCancel, U"Undo") != Answer::kOk) {
            printError("Nothing was changed.");
            return kExitError;
        }
    }

    // The undo is a run of its own, journaled like any other, so it can be undone in turn; a
    // dry run only looks.
    // Every path of a run lies below its folder: the undo works there alone, so a directory
    // swapped for a symbolic link since the run leads nowhere outside.
    PosixFileSystem disk;
    try {
        disk.confineTo(run->header.top);
    } catch (const RunError& e) {
        printError(escapedLine("Error: cannot open " + encodeUtf8(run->header.top) + ": " +
                               encodeUtf8(e.description()) + ". Nothing was changed."));
        return kExitError;
    }
    OutputBuffer out(STDOUT_FILENO);
    disk.setUnsafeRenameNotice([&](const Text& directory) {
        out.flush();
        printError(escapedLine("Warning: " + encodeUtf8(unsafeRenameWarning(directory))));
    });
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
    bool allReverted = false;
    try {
        if (options.dryRun) {
            clearLeftoversOf(*store, id, *run, disk, Text(), true, tellLeftover);
            allReverted = undoChanges(disk, run->records, true, tell);
        } else {
            allReverted = undoRun(*store, id, *run, disk, tell, tellLeftover);
        }
    } catch (const RunError& e) {
        out.flush();
        printError("Error: " + encodeUtf8(e.description()) + ". The undo stopped there.");
    }
    const bool written = out.flush();
    return allReverted && !leftoverFailed && written ? kExitOk : kExitError;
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
    return Verb{undo, runUndo, true};
}

Verb addHistoryVerb(CLI::App& app, Options& options) {
    CLI::App* history =
        app.add_subcommand("history",
                           "List the runs kept in the journal, newest first: id, time, directory, "
                           "renames, moves, deletions, and whether each was undone");
    history->add_flag("--json", options.json,
                      "JSON Lines: one object per run, with the fields the README lists");
    return Verb{history, runHistory, true};
}

}  // namespace quorvel::cli
