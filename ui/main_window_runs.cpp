#include "ui/main_window.hpp"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "engine/text_ops.hpp"
#include "platform/forwarding_filesystem.hpp"
#include "platform/journal.hpp"
#include "ui/events_meanwhile.hpp"
#include "ui/history_dialog.hpp"
#include "ui/name_list_model.hpp"
#include "ui/par2_run.hpp"
#include "ui/qt_text.hpp"
#include "ui/run_disk.hpp"

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

namespace {

// The names that runs stopped in the middle of a rename left and that could not be put back,
// gathered for one message, by their paths below the run's folder.
class LeftoversNotPutBack {
  public:
    explicit LeftoversNotPutBack(const Text& top) : top_(top) {}
    void add(const LeftoverStep& step) {
        const ChangeRecord& r = *step.record;
        const Text left = U"\n" + Text(pathBelow(top_, r.to)) + U": ";
        if (step.outcome == LeftoverOutcome::kNameTaken)
            text_ += left + Text(pathBelow(top_, r.from)) + U" is taken.";
        else if (step.outcome == LeftoverOutcome::kFailed)
            text_ += left + sentence(step.reason);
    }
    void show(UserServices& services) const {
        if (!text_.empty())
            services.messageBox(
                U"A run stopped in the middle of a rename left files under "
                U"names not their own; these could not be put back:" +
                    text_,
                Buttons::kOk);
    }

  private:
    Text top_;
    Text text_;
};

}  // namespace

// ---- Pre-process, Apply Changes and Undo Last Run ------------------------------------------

void MainWindow::preProcess() {
    if (running())
        return;
    // A whole tree on screen gives way to the folder's own files, which Pre-process cleans.
    if (tree_ != nullptr)
        loadDir(topDir_);
    RunScope run(*this, true);
    runAccount_.clear();
    BusyPointer busy;
    const OptionFlags flags = readOptions();
    const Text ext = fromQString(extensionCombo_->currentText());
    if (ext.empty()) {
        busy.restore();
        message(message::kNoExtension);
        return;
    }

    const int n = originalNamesModel_->count();
    NameTable table(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        table[static_cast<size_t>(i)].original = originalNamesModel_->text(i);
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    services_.processPendingEvents();

    const RuleSet rules = ruleSetFrom(ruleRows());
    // Names from PAR2 files: what the step tells is shown once, after the run; the rows of the
    // top folder that took a name are marked in the list.
    Par2Run par2(par2NamesAction_->isChecked() && !topDir_.empty(), *par2Names_);
    const bool renamedInTree = !topDir_.empty() && (flags & option::kProcessSubDirs) != 0;
    // Without a folder (names typed in by a test) there is nothing to lock or confine to.
    std::unique_ptr<RunSession> session = openRun(topDir_, true);
    if (session == nullptr)
        return;
    ChangeCounts counts;
    long long toRename = 0;               // with Process Sub-Dirs: the rows the walk renames
    long long numbered = 0;               // and those of them that landed on a numbered name
    std::vector<RunCounters::Gone> gone;  // the files rules took away
    {
        // Renames with Process Sub-Dirs, and the moves and deletions of rules, are journaled.
        RunDisk disk(std::move(session));
        RunCounters counters(services_, topDir_, &disk.counts());
        NumberedRenames watched(disk.get());
        Platform platform{watched, counters, zipInBackground_};
        bool topCleaned = false;
        auto cleaned = [&](const Text& dir, const NameTable& rows) {
            // The list shows the top folder's rows alone.
            if (!topCleaned)
                par2.directoryCleaned(0, rows.size());
            topCleaned = true;
            counters.directoryCleaned(rows.size());
            if (renamedInTree) {
                toRename += std::count_if(rows.begin(), rows.end(), shouldTick);
                watched.expect(dir, rows);
            }
        };
        processNames(platform, table, ext, flags, topDir_, rules, cleaned, RenamedRows::kFullPaths,
                     nullptr, par2.step());
        disk.finish(services_, stopper_->requested());
        noteOwnRun(disk.journalId(), topDir_, disk.counts());
        counts = disk.counts();
        numbered = watched.numbered();
        gone = counters.takeGone();
    }
    // Where a stopped run got to: the rows after the last one with a proposal were not reached.
    std::size_t reached = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i].proposed.empty())
            reached = i + 1;
    }

    // The list is hidden while it is refilled; the label beneath it shows meanwhile.
    proposedNamesList_->hide();
    repaint(proposedNamesList_->geometry());
    // The proposals' list is filled as it is made: made whole at once, its fresh memory (32 MB
    // at a million rows) is cleared in one go, without events.
    std::vector<Text> proposals;
    proposals.reserve(static_cast<size_t>(n));
    std::vector<bool> ticks(static_cast<size_t>(n));
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        NameRow& row = table[i];
        ticks[i] = shouldTick(row);
        proposals.push_back(std::move(row.proposed));
        // The originals are still in the listed names: their copies go as the rows are taken,
        // so the two lists and the table are never all held at once.
        Text().swap(row.original);
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    table = NameTable();
    fillList(proposedNamesList_, [&] {
        proposedNamesModel_->setRows(std::move(proposals), std::move(ticks));
        proposedNamesModel_->setPar2Sources(par2.takeSources());
    });
    markGoneRows(gone);
    // A run that moved files away can be undone at once.
    if (!gone.empty())
        updateUndoCommand();
    const int top = originalNamesList_->verticalScrollBar()->value();
    proposedNamesList_->show();
    if (top < proposedNamesModel_->count()) {
        syncingScroll_ = true;
        proposedNamesList_->verticalScrollBar()->setValue(top);
        syncingScroll_ = false;
    }
    if (!renamedInTree)
        preparePrediction(topDir_);
    busy.restore();
    if (const Text told = par2.summary(); !told.empty())
        message(told);

    // A stopped run renames nothing more: the proposals made so far stay in view, unless files
    // of the tree were renamed already; then the directory is listed as it now is.
    if (stopper_->requested()) {
        if (renamedInTree) {
            runAccount_ = runAccount(counts, toRename, numbered, true);
            loadDir(topDir_);
        } else {
            runAccount_ = QStringLiteral(
                              "Stopped after %1 of %2 names: the rows after it have "
                              "no proposal, and nothing was renamed")
                              .arg(countText(static_cast<long long>(reached)), countText(n));
            updateStatusLine();
        }
        return;
    }
    if (renamedInTree)
        runAccount_ = runAccount(counts, toRename, numbered, false);
    if (autoApplyCheck_->isChecked()) {
        // Nothing was picked: there is nothing to rename and no directory to list.
        if (topDir_.empty())
            return;
        // With Process Sub-Dirs the files were renamed while they were cleaned.
        if (!renamedInTree) {
            // The account of Apply tells what the rules did while the names were cleaned too.
            carriedCounts_ = counts;
            applyChanges();
            carriedCounts_ = ChangeCounts();
        }
        loadDir(topDir_);
    }
}

void MainWindow::applyChanges() {
    // Before any directory was picked there is nothing to rename.
    if (topDir_.empty())
        return;
    if (tree_ != nullptr) {
        applyTree();
        return;
    }
    RunScope run(*this, true);
    runAccount_.clear();
    BusyPointer busy;
    Text dir = topDir_;
    ensureTrailingSeparator(dir);

    std::unique_ptr<RunSession> session = openRun(dir, true);
    if (session == nullptr)
        return;
    // The ticks as they are at the click: a tick changed while the table is built (its events
    // are handed on) does not count. The rows stay names in the directory: their full paths
    // are made one rename at a time. The proposals move into the table (the list is listed
    // anew after the run, so the proposed list stays empty meanwhile), and the prediction goes:
    // a million rows are not held twice. Each ticked row keeps its proposal's hash, to tell the
    // rows that landed on a numbered name.
    std::vector<bool> ticks = proposedNamesModel_->ticks();
    const long long tooLong = leaveTooLongRows(ticks);
    const int m = std::min(proposedNamesModel_->count(), originalNamesModel_->count());
    predictor_.reset();
    finalNames_ = FinalNames();
    std::vector<Text> proposals;
    fillList(proposedNamesList_, [&] { proposals = proposedNamesModel_->takeRows(); });
    // Made at their size at once: grown row by row, a table of half a million rows is moved
    // whole as it grows, without events, and held twice meanwhile.
    const auto tickedRows = static_cast<std::size_t>(
        std::count(ticks.begin(), ticks.begin() + std::min<std::ptrdiff_t>(m, ticks.size()), true));
    NameTable table;
    table.reserve(tickedRows);
    std::vector<std::size_t> proposedHashes;
    proposedHashes.reserve(tickedRows);
    for (int i = 0; i < m; ++i) {
        if (ticks[static_cast<size_t>(i)]) {
            Text& proposal = proposals[static_cast<size_t>(i)];
            proposedHashes.push_back(std::hash<Text>()(proposal));
            table.push_back({originalNamesModel_->text(i), std::move(proposal)});
        }
        Text().swap(proposals[static_cast<size_t>(i)]);
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    std::vector<Text>().swap(proposals);
    ChangeCounts counts;
    bool stopped = false;
    {
        RunDisk disk(std::move(session));
        RunCounters counters(services_, topDir_, &disk.counts());
        Platform platform{disk.get(), counters, zipInBackground_};
        // The listing goes along: names of files left as they are may be met taken too.
        applyRenamesInDirectory(platform, table, dir, originalNamesModel_->rows());
        stopped = stopper_->requested();
        disk.finish(services_, stopped);
        noteOwnRun(disk.journalId(), topDir_, disk.counts());
        counts = disk.counts();
    }
    // A row numbered landed on another name than its proposal (and than its own, which a row
    // keeps when its name would be too long). The table's names go a batch at a time, the
    // events handed on between.
    long long numbered = 0;
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (std::hash<Text>()(table[k].proposed) != proposedHashes[k] &&
            table[k].proposed != table[k].original)
            ++numbered;
        Text().swap(table[k].original);
        Text().swap(table[k].proposed);
        if ((k + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    counts.moves += carriedCounts_.moves;
    counts.trashed += carriedCounts_.trashed;
    counts.deletions += carriedCounts_.deletions;
    runAccount_ = runAccount(counts, static_cast<long long>(table.size()) + tooLong, numbered,
                             stopped, tooLong);
    table = NameTable();
    loadDir(dir);
}

long long MainWindow::leaveTooLongRows(std::vector<bool>& ticks) const {
    long long left = 0;
    const std::size_t n = std::min(ticks.size(), finalNames_.outcomes.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (ticks[i] && finalNames_.outcomes[i] == RenameOutcome::kTooLong) {
            ticks[i] = false;
            ++left;
        }
    }
    return left;
}

QString MainWindow::runAccount(const ChangeCounts& counts, long long toRename, long long numbered,
                               bool stopped, long long tooLong) {
    const QString of =
        QStringLiteral("%1 of %2").arg(countText(counts.renames), countText(toRename));
    QString text;
    if (stopped && counts.renames + counts.moves + counts.deletions + counts.trashed > 0) {
        text = QStringLiteral("Stopped after %1 renames: Undo Last Run reverts them").arg(of);
    } else if (stopped) {
        return QStringLiteral("Stopped before the first of %1 renames: nothing was changed")
            .arg(countText(toRename));
    } else {
        text = QStringLiteral("Renamed %1 (%2 numbered)").arg(of, countText(numbered));
    }
    if (tooLong > 0)
        text += tooLong == 1
                    ? QStringLiteral(", 1 kept its name (too long)")
                    : QStringLiteral(", %1 kept their names (too long)").arg(countText(tooLong));
    if (counts.moves > 0)
        text += QStringLiteral(", %1 moved into folders").arg(countText(counts.moves));
    if (counts.deletions > 0)
        text += QStringLiteral(", %1 deleted").arg(countText(counts.deletions));
    if (counts.trashed > 0)
        text += QStringLiteral(", %1 moved to the Trash").arg(countText(counts.trashed));
    return text;
}

namespace {

// What became of a file a rule took away, as its row's tooltip tells it.
Text goneTip(const RunCounters::Gone& gone) {
    const Text by =
        gone.cause.empty() ? Text(U" as a damaged archive") : U" by the rule '" + gone.cause + U"'";
    switch (gone.kind) {
        case GoneKind::kTrashed:
            return U"moved to the Trash" + by + U"; Undo brings it back";
        case GoneKind::kDeleted:
            return U"deleted" + by + U": there is no Trash for it, so it cannot be brought back";
        case GoneKind::kMoved:
            return U"moved to " + gone.to + by + U"; Undo brings it back";
    }
    return Text();
}

}  // namespace

void MainWindow::markGoneRows(const std::vector<RunCounters::Gone>& gone) {
    goneCounts_ = {};
    // Of the top folder's files by name; of a whole tree's by their path from the top.
    std::unordered_map<Text, const RunCounters::Gone*> byName;
    Text top = topDir_;
    ensureTrailingSeparator(top);
    for (const RunCounters::Gone& g : gone) {
        ++goneCounts_[static_cast<std::size_t>(g.kind)];
        const auto [dir, name] = splitPath(g.path);
        if (tree_ != nullptr && g.path.size() > top.size() &&
            g.path.compare(0, top.size(), top) == 0)
            byName.emplace(g.path.substr(top.size()), &g);
        else if (dir == TextView(top))
            byName.emplace(Text(name), &g);
    }
    std::unordered_map<std::size_t, Text> tips;
    for (int i = 0; !byName.empty() && i < originalNamesModel_->count(); ++i) {
        const auto it = byName.find(originalNamesModel_->text(i));
        if (it == byName.end())
            continue;
        // A whole tree is only previewed: the rule acts with Process Sub-Dirs, while Apply
        // Changes renames the ticked rows alone.
        tips.emplace(static_cast<std::size_t>(i),
                     tree_ != nullptr ? U"with Process Sub-Dirs: " + goneTip(*it->second) +
                                            U". Apply Changes leaves it where it is"
                                      : goneTip(*it->second));
        byName.erase(it);
    }
    originalNamesModel_->setGoneRows(tips);
    proposedNamesModel_->setGoneRows(std::move(tips));
    updateStatusLine();
    showListedCount();
}

QString MainWindow::goneText() const {
    static constexpr std::array<const char*, 3> kWords = {"moved to the Trash", "deleted",
                                                          "moved into folders"};
    QString text;
    for (std::size_t k = 0; k < kWords.size(); ++k) {
        if (goneCounts_[k] > 0)
            text += QStringLiteral(", %1 %2").arg(countText(goneCounts_[k]), kWords[k]);
    }
    return text;
}

void MainWindow::autoApplyChanged(bool checked) {
    // Process Sub-Dirs renames at once, so it goes with Auto Apply: a greyed box keeps no tick.
    if (!checked)
        subDirsCheck_->setChecked(false);
    subDirsCheck_->setEnabled(checked);
    preProcessButton_->setText(checked ? QStringLiteral("&Process")
                                       : QStringLiteral("&Pre process"));
    applyAllowed_ = !checked;
    updateCommands();
}

void MainWindow::setJournalFolder(const std::string& folder) {
    journalStore_.emplace(folder);
    undoSummaries_.clear();
    updateUndoCommand();
}

void MainWindow::noteOwnRun(long long id, const Text& top, const ChangeCounts& counts) {
    // The window knows what its own run did: its journal, however large, need not be read
    // for the caption of Undo Last Run.
    if (!journalStore_ || id == 0)
        return;
    const QFileInfo file(QString::fromStdString(journalStore_->pathOf(id)));
    UndoSummary& known = undoSummaries_[id];
    known.size = file.size();
    known.modified = file.lastModified();
    known.top = top;
    ensureTrailingSeparator(known.top);
    known.renames = counts.renames;
    known.changes = counts.renames + counts.moves + counts.deletions + counts.trashed;
    known.undoable = !top.empty() && known.changes > 0;
}

std::optional<long long> MainWindow::lastRunInFolder(UndoSummary* summary) {
    if (!journalStore_ || topDir_.empty())
        return std::nullopt;
    Text folder = topDir_;
    ensureTrailingSeparator(folder);
    std::vector<long long> ids;
    try {
        ids = journalStore_->runIds();
    } catch (const RunError&) {
        return std::nullopt;  // no journal folder yet: no runs
    }
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const QFileInfo file(QString::fromStdString(journalStore_->pathOf(*it)));
        UndoSummary& known = undoSummaries_[*it];
        if (known.size != file.size() || known.modified != file.lastModified()) {
            known = UndoSummary();
            known.size = file.size();
            known.modified = file.lastModified();
            try {
                if (const std::optional<JournalContents> run = journalStore_->readSummary(*it)) {
                    known.top = run->header.top;
                    ensureTrailingSeparator(known.top);
                    const ChangeCounts c = countsOf(*run);
                    known.renames = c.renames;
                    known.changes = c.renames + c.moves + c.deletions + c.trashed;
                    known.undoable =
                        run->header.undoes == 0 && !run->undone() && !run->header.top.empty();
                }
            } catch (const RunError&) {
                // A journal that cannot be read is passed over.
            }
        }
        if (known.undoable && known.top == folder) {
            if (summary != nullptr)
                *summary = known;
            return *it;
        }
    }
    return std::nullopt;
}

void MainWindow::updateUndoCommand() {
    if (undoAction_ == nullptr)
        return;
    UndoSummary run;
    const std::optional<long long> id = lastRunInFolder(&run);
    undoAvailable_ = id.has_value();
    undoAction_->setEnabled(undoAvailable_ && !running());
    if (!id) {
        undoAction_->setText(QStringLiteral("&Undo Last Run"));
        return;
    }
    // "Undo Last Run in Music (34,416 renames)": the folder's own name, and what the run did.
    Text folder = topDir_;
    while (folder.size() > 1 && folder.back() == U'/')
        folder.pop_back();
    const Text name = folder.substr(folder.rfind(U'/') + 1);
    const QString what = run.changes == run.renames
                             ? QStringLiteral("%1 renames").arg(countText(run.renames))
                             : QStringLiteral("%1 changes").arg(countText(run.changes));
    QString caption = QStringLiteral("&Undo Last Run in %1 (%2)")
                          .arg(toDisplayQString(name).replace('&', QStringLiteral("&&")), what);
    undoAction_->setText(caption);
}

FileSystem* MainWindow::runFileSystem(const Text& top, std::unique_ptr<FileSystem>& made) {
    if (!makeRunFileSystem_)
        return &fs_;
    try {
        made = makeRunFileSystem_(top);
        return made.get();
    } catch (const RunError& e) {
        const bool gone =
            e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound;
        message(gone ? Text(message::kDirectoryUnreadable) : errorMessage(e));
        return nullptr;
    }
}

std::unique_ptr<RunSession> MainWindow::openRun(const Text& top, bool journal) {
    RunSetUp setUp;
    setUp.top = top;
    // Without a folder (names typed in by a test) there is nothing to lock or confine to.
    if (!top.empty())
        setUp.lockTree = lockRunTrees_;
    // The window never waits: it says so and does nothing.
    setUp.onBusy = [this](const Text& folder) {
        message(U"Another run is changing files in " + folder +
                U". Nothing was done; try again once it has finished.");
        return false;
    };
    setUp.makeDisk = [this](const Text& folder) -> std::unique_ptr<FileSystem> {
        if (makeRunFileSystem_ && !folder.empty())
            return makeRunFileSystem_(folder);
        return std::make_unique<ForwardingFileSystem>(fs_);
    };
    setUp.journals = journalStore_ ? &*journalStore_ : nullptr;
    setUp.clearLeftovers = journal;
    setUp.journal = journal;
    setUp.countWithoutJournal = true;
    Text runFolder = top;
    if (!runFolder.empty())
        ensureTrailingSeparator(runFolder);
    LeftoversNotPutBack notPutBack(runFolder);
    setUp.onLeftover = [&notPutBack](const LeftoverStep& step) { notPutBack.add(step); };
    setUp.onUnsafeRename = [this](const Text& directory) {
        services_.messageBox(unsafeRenameWarning(directory), Buttons::kOk);
    };
    std::unique_ptr<RunSession> session;
    try {
        session = RunSession::open(setUp);
    } catch (const RunSetUpError& e) {
        notPutBack.show(services_);
        if (e.folderMissing())
            message(message::kDirectoryUnreadable);
        else if (e.step() == RunSetUpError::Step::kConfine)
            message(errorMessage(e));
        else
            message(Text(message::kErrorPrefix) + e.description() + U". Nothing was renamed.");
        return nullptr;
    }
    notPutBack.show(services_);
    return session;
}

void MainWindow::undoLastRun() {
    if (running())
        return;
    if (!journalStore_) {
        message(U"No journal is kept, so there is no run to undo.");
        return;
    }
    RunScope scope(*this);
    std::optional<long long> id;
    std::optional<JournalContents> run;
    try {
        id = lastRunInFolder();
        if (id)
            run = journalStore_->read(*id);
    } catch (const RunError& e) {
        message(Text(message::kErrorPrefix) + e.description());
        return;
    }
    if (!id || !run) {
        message(
            U"Nothing to undo in this folder: every run of it kept in the journal is "
            U"undone.");
        updateUndoCommand();
        return;
    }
    const std::optional<RevertReport> report = revertRun(*id, *run, U"Undo Last Run", false);
    if (report && !report->notReverted.empty()) {
        // A long list is cut short: the first names and how many more.
        constexpr std::size_t kShown = 20;
        Text text = U"Not reverted:";
        for (std::size_t i = 0; i < report->notReverted.size() && i < kShown; ++i)
            text += U"\n" + report->notReverted[i];
        if (report->notReverted.size() > kShown)
            text += decodeUtf8("\n... and " + std::to_string(report->notReverted.size() - kShown) +
                               " more");
        message(text);
    }
}

std::optional<MainWindow::RevertReport> MainWindow::revertRun(long long id,
                                                              const JournalContents& run,
                                                              const Text& title, bool relative) {
    const ChangeCounts c = countsOf(run);
    const long long changes = c.renames + c.moves + c.deletions + c.trashed;
    const std::string trashed =
        c.trashed != 0 ? ", " + std::to_string(c.trashed) + " moved to the Trash" : std::string();
    // Reverting an undo makes its run's changes again: the question says so.
    const long long redone = run.header.undoes;
    const Text asked = redone != 0 ? Text(U"Redo") : title;
    Text prompt =
        decodeUtf8(redone != 0 ? "Redo run " + std::to_string(redone) + ": revert its undo, "
                               : encodeUtf8(title) + ": revert ") +
        decodeUtf8(std::to_string(changes) + " changes (" + std::to_string(c.renames) +
                   " renames, " + std::to_string(c.moves) + " moves, " +
                   std::to_string(c.deletions) + " deletions" + trashed + ") in ") +
        run.header.top + U" of " + decodeUtf8(run.header.started) + U" UTC?";
    if (run.undoState() == UndoState::kPartlyUndone)
        prompt += decodeUtf8(" " + std::to_string(run.mark->reverted) + " of " +
                             std::to_string(run.mark->changes) + " changes are reverted already.");
    if (services_.messageBox(prompt, Buttons::kOkCancel, asked) != Answer::kOk)
        return std::nullopt;

    // The undo puts right the leftovers of the run it reverts and keeps a journal of its own.
    std::unique_ptr<RunSession> session = openRun(run.header.top, false);
    if (session == nullptr)
        return std::nullopt;
    FileSystem* disk = &session->disk();
    BusyPointer busy;
    RevertReport report;
    Text top = run.header.top;
    ensureTrailingSeparator(top);
    // Paths below the run's folder are shown relative to it, where asked.
    auto shown = [&top, relative](const Text& path) {
        return relative && path.size() > top.size() && path.compare(0, top.size(), top) == 0
                   ? path.substr(top.size())
                   : path;
    };
    try {
        report.result = undoRun(
            *journalStore_, id, run, *disk,
            [&](const UndoStep& step) {
                const ChangeRecord& r = *step.record;
                switch (step.outcome) {
                    case UndoOutcome::kMovedBack:
                        report.reverted.push_back(shown(r.to) + U" -> " + shown(r.from));
                        break;
                    case UndoOutcome::kDirectoryRemoved:
                        report.reverted.push_back(U"directory removed: " + shown(r.from));
                        break;
                    case UndoOutcome::kDirectoryMade:
                        report.reverted.push_back(U"directory made again: " + shown(r.from));
                        break;
                    case UndoOutcome::kNameTaken:
                        report.notReverted.push_back(shown(r.to) + U": " + shown(r.from) +
                                                     U" is taken");
                        break;
                    case UndoOutcome::kNotThere:
                        report.notReverted.push_back(shown(r.to) +
                                                     U": gone (the file renamed from " +
                                                     shown(r.from) + U" is under neither name)");
                        break;
                    case UndoOutcome::kReplaced:
                        report.notReverted.push_back(
                            shown(r.to) + U" is another file now (replaced since the run)");
                        break;
                    case UndoOutcome::kFailed:
                        report.notReverted.push_back(shown(r.to) + U": " + step.reason);
                        break;
                    case UndoOutcome::kDeleted:
                        report.notReverted.push_back(shown(r.from) +
                                                     U": deleted, cannot be undone");
                        break;
                    case UndoOutcome::kDirectoryKept:
                        report.notReverted.push_back(shown(r.from) +
                                                     U": directory kept, not empty");
                        break;
                }
            },
            [&](const LeftoverStep& step) {
                const ChangeRecord& r = *step.record;
                if (step.outcome == LeftoverOutcome::kNameTaken)
                    report.notReverted.push_back(shown(r.to) + U": " + shown(r.from) +
                                                 U" is taken");
                else if (step.outcome == LeftoverOutcome::kFailed)
                    report.notReverted.push_back(shown(r.to) + U": " + step.reason);
            });
    } catch (const RunError& e) {
        report.stopped = true;
        report.notReverted.push_back(Text(message::kErrorPrefix) + e.description() +
                                     U" The undo stopped there.");
    }
    busy.restore();
    // The status line tells the undo's own account, the counter the files it moved back, and
    // the lists show the folder as the undo left it.
    runAccount_ = undoAccount(id, run, report);
    services_.showProgress(static_cast<long long>(report.reverted.size()), 1);
    if (!topDir_.empty())
        loadDir(topDir_);
    updateStatusLine();
    updateUndoCommand();
    return report;
}

QString MainWindow::undoAccount(long long id, const JournalContents& run,
                                const RevertReport& report) {
    const ChangeCounts c = countsOf(run);
    const long long changes = c.renames + c.moves + c.deletions + c.trashed;
    const UndoReport& done = report.result.report;
    // An undo of an undo is told as the redo of the run that one reverted.
    const long long redone = run.header.undoes;
    const QString head = redone != 0 ? QStringLiteral("Redo of run %1: ").arg(redone)
                                     : QStringLiteral("Undo of run %1: ").arg(id);
    if (report.stopped)
        return head + QStringLiteral("stopped after %1 of %2 changes reverted: %3")
                          .arg(countText(static_cast<long long>(report.reverted.size())),
                               countText(changes), toDisplayQString(report.notReverted.back()));
    QString text = head + (redone != 0 ? QStringLiteral("made %1 of %2 changes again")
                                       : QStringLiteral("reverted %1 of %2 changes"))
                              .arg(countText(done.reverted), countText(changes));
    if (done.inPlace > 0)
        text += QStringLiteral(", %1 as before already").arg(countText(done.inPlace));
    if (done.stayed > 0)
        text += QStringLiteral(", %1 stayed").arg(countText(done.stayed));
    if (done.deletions > 0)
        text += QStringLiteral(", %1 deleted for good").arg(countText(done.deletions));
    return text;
}

void MainWindow::showHistory() {
    if (running())
        return;
    if (!journalStore_) {
        message(U"No journal is kept, so there is no history of runs.");
        return;
    }
    HistoryDialog dialog(
        *journalStore_,
        [this](long long id) -> std::optional<QString> {
            std::optional<JournalContents> run;
            try {
                run = journalStore_->read(id);
            } catch (const RunError& e) {
                return toQString(Text(message::kErrorPrefix) + e.description());
            }
            if (!run)
                return QStringLiteral("Run %1 is no longer kept.").arg(id);
            RunScope scope(*this);
            const std::optional<RevertReport> report = revertRun(id, *run, U"Undo", true);
            if (!report)
                return std::nullopt;
            return toDisplayQString(historyReport(id, *run, *report));
        },
        this);
    dialog.exec();
}

Text MainWindow::historyReport(long long id, const JournalContents& run,
                               const RevertReport& report) {
    const UndoMark& mark = report.result.mark;
    std::string head = "Run " + std::to_string(id) + " of " + run.header.started + " UTC in ";
    Text text = decodeUtf8(head) + run.header.top + U"\n";
    if (report.result.report.complete())
        text += decodeUtf8("Undone: all " + std::to_string(mark.changes) + " changes reverted");
    else
        text += decodeUtf8("Partly undone: " + std::to_string(mark.reverted) + " of " +
                           std::to_string(mark.changes) +
                           " changes reverted; Undo again tries the rest");
    text += decodeUtf8(" (" + std::to_string(report.result.report.reverted) + " by this undo).\n");
    if (report.result.neverMade > 0 && !run.finished)
        text += decodeUtf8(std::to_string(report.result.neverMade) +
                           " changes the run had planned were never made (it was stopped).\n");
    if (!report.notReverted.empty()) {
        text += decodeUtf8("\nNot reverted (" + std::to_string(report.notReverted.size()) + "):\n");
        for (const Text& line : report.notReverted)
            text += line + U"\n";
    }
    if (!report.reverted.empty()) {
        text += decodeUtf8("\nReverted (" + std::to_string(report.reverted.size()) + "):\n");
        for (const Text& line : report.reverted)
            text += line + U"\n";
    }
    return text;
}

}  // namespace quorvel
