#include "ui/main_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QScrollBar>
#include <algorithm>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "engine/text_ops.hpp"
#include "platform/journal.hpp"
#include "ui/events_meanwhile.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

namespace {

// The file system a run of the window changes the disk through: with a journal folder, every
// change is written to the run's journal first; the journal ends with the run. Before the run,
// a file that an earlier run stopped in the middle of a rename left under a name not its own
// below `top` gets its name back. Where renames cannot refuse to replace, the run says so once.
class JournaledFileSystem {
  public:
    JournaledFileSystem(FileSystem& disk, const std::optional<JournalStore>& store, const Text& top,
                        UserServices& services)
        : disk_(disk) {
        if (store && !top.empty())
            putBackLeftovers(*store, top, services);
        disk_.setUnsafeRenameNotice([&services](const Text& directory) {
            services.messageBox(unsafeRenameWarning(directory), Buttons::kOk);
        });
        if (store) {
            journal_.emplace(*store, JournalHeader{journalTimeNow(), top, 0});
            journaled_.emplace(disk, *journal_);
        }
    }
    ~JournaledFileSystem() {
        if (journal_ && !finished_)
            journal_->finish(journaled_->counts());
        journaled_.reset();
        disk_.setUnsafeRenameNotice({});
    }

    // Writes the journal's end (and waits for the disk to hold it, which after many renames
    // takes a while) as the run ends, handing `services`' events on meanwhile.
    void finish(UserServices& services) {
        if (!journal_ || finished_)
            return;
        finished_ = true;
        const ChangeCounts counts = journaled_->counts();
        withEventsMeanwhile(services, [this, &counts] {
            journal_->finish(counts);
            return 0;
        });
    }
    JournaledFileSystem(const JournaledFileSystem&) = delete;
    JournaledFileSystem& operator=(const JournaledFileSystem&) = delete;

    FileSystem& get() { return journaled_ ? static_cast<FileSystem&>(*journaled_) : disk_; }

  private:
    // The names that could not be put back are shown in one message.
    void putBackLeftovers(const JournalStore& store, const Text& top, UserServices& services) {
        Text notPutBack;
        try {
            clearLeftovers(store, disk_, top, [&](const LeftoverStep& step) {
                const ChangeRecord& r = *step.record;
                if (step.outcome == LeftoverOutcome::kNameTaken)
                    notPutBack += U"\n" + r.to + U": " + r.from + U" is taken";
                else if (step.outcome == LeftoverOutcome::kFailed)
                    notPutBack += U"\n" + r.to + U": " + step.reason;
            });
        } catch (const RunError&) {
            return;  // a journal folder that cannot be read holds nothing to put right
        }
        if (!notPutBack.empty())
            services.messageBox(
                U"A run stopped in the middle of a rename left files under "
                U"names not their own; these could not be put back:" +
                    notPutBack,
                Buttons::kOk);
    }

    FileSystem& disk_;
    bool finished_ = false;
    std::optional<RunJournal> journal_;
    std::optional<JournalingFileSystem> journaled_;
};

}  // namespace

// ---- Pre-process, Apply Changes and Undo Last Run ------------------------------------------

void MainWindow::preProcess() {
    if (running())
        return;
    RunScope run(*this, true);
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
    for (int i = 0; i < n; ++i)
        table[static_cast<size_t>(i)].original = originalNamesModel_->text(i);
    services_.processPendingEvents();

    const RuleSet rules = ruleSetFrom(ruleRows());
    const bool renamedInTree = !topDir_.empty() && (flags & option::kProcessSubDirs) != 0;
    std::unique_ptr<FileSystem> made;
    // Without a folder (names typed in by a test) there is nothing to confine to.
    FileSystem* runDisk = topDir_.empty() ? &fs_ : runFileSystem(topDir_, made);
    if (runDisk == nullptr)
        return;
    {
        // Renames with Process Sub-Dirs, and the moves and deletions of rules, are journaled.
        JournaledFileSystem disk(*runDisk, journalStore_, topDir_, services_);
        Platform platform{disk.get(), services_, zipInBackground_};
        processNames(platform, table, ext, flags, topDir_, rules);
        disk.finish(services_);
    }

    // The list is hidden while it is refilled; the label beneath it shows meanwhile.
    proposedNamesList_->hide();
    repaint(proposedNamesList_->geometry());
    std::vector<Text> proposals(static_cast<size_t>(n));
    std::vector<bool> ticks(static_cast<size_t>(n));
    for (size_t i = 0; i < proposals.size(); ++i) {
        NameRow& row = table[i];
        ticks[i] = shouldTick(row);
        proposals[i] = std::move(row.proposed);
        // The originals are still in the listed names: their copies go as the rows are taken,
        // so the two lists and the table are never all held at once.
        Text().swap(row.original);
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    table = NameTable();
    fillList(proposedNamesList_,
             [&] { proposedNamesModel_->setRows(std::move(proposals), std::move(ticks)); });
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

    // A stopped run renames nothing more: the proposals made so far stay in view, unless files
    // of the tree were renamed already; then the directory is listed as it now is.
    if (stopper_->requested()) {
        if (renamedInTree)
            loadDir(topDir_);
        return;
    }
    if (autoApplyCheck_->isChecked()) {
        // Nothing was picked: there is nothing to rename and no directory to list.
        if (topDir_.empty())
            return;
        // With Process Sub-Dirs the files were renamed while they were cleaned.
        if (!renamedInTree)
            applyChanges();
        loadDir(topDir_);
    }
}

void MainWindow::applyChanges() {
    // Before any directory was picked there is nothing to rename.
    if (topDir_.empty())
        return;
    RunScope run(*this, true);
    BusyPointer busy;
    Text dir = topDir_;
    ensureTrailingSeparator(dir);

    // The ticks as they are at the click: a tick changed while the table is built (its events
    // are handed on) does not count.
    const std::vector<bool> ticks = proposedNamesModel_->ticks();
    NameTable table;
    const int m = std::min(proposedNamesModel_->count(), originalNamesModel_->count());
    for (int i = 0; i < m; ++i) {
        if (ticks[static_cast<size_t>(i)])
            table.push_back({joined(dir, originalNamesModel_->text(i)),
                             joined(dir, proposedNamesModel_->text(i))});
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    if (!journalReady())
        return;
    std::unique_ptr<FileSystem> made;
    FileSystem* runDisk = runFileSystem(dir, made);
    if (runDisk == nullptr)
        return;
    {
        JournaledFileSystem disk(*runDisk, journalStore_, dir, services_);
        Platform platform{disk.get(), services_, zipInBackground_};
        // The listing goes along: names of files left as they are may be met taken too.
        applyRenames(platform, table, dir, originalNamesModel_->rows());
        disk.finish(services_);
    }
    table = NameTable();
    loadDir(dir);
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

bool MainWindow::journalReady() {
    if (!journalStore_)
        return true;
    try {
        journalStore_->prepare();
        return true;
    } catch (const RunError& e) {
        message(Text(message::kErrorPrefix) + e.description() + U". Nothing was renamed.");
        return false;
    }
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
        id = journalStore_->lastRunToUndo();
        if (id)
            run = journalStore_->read(*id);
    } catch (const RunError& e) {
        message(Text(message::kErrorPrefix) + e.description());
        return;
    }
    if (!id || !run) {
        message(U"Nothing to undo: every run kept in the journal is undone.");
        return;
    }
    const ChangeCounts c = countsOf(*run);
    const long long changes = c.renames + c.moves + c.deletions;
    const Text prompt =
        decodeUtf8("Undo Last Run: revert " + std::to_string(changes) + " changes (" +
                   std::to_string(c.renames) + " renames, " + std::to_string(c.moves) + " moves, " +
                   std::to_string(c.deletions) + " deletions) in ") +
        run->header.top + U" of " + decodeUtf8(run->header.started) + U" UTC?";
    if (services_.messageBox(prompt, Buttons::kOkCancel, U"Undo Last Run") != Answer::kOk)
        return;

    std::unique_ptr<FileSystem> made;
    FileSystem* disk = runFileSystem(run->header.top, made);
    if (disk == nullptr)
        return;
    BusyPointer busy;
    std::vector<Text> notReverted;
    try {
        undoRun(
            *journalStore_, *id, *run, *disk,
            [&](const UndoStep& step) {
                const ChangeRecord& r = *step.record;
                switch (step.outcome) {
                    case UndoOutcome::kNameTaken:
                        notReverted.push_back(r.to + U": " + r.from + U" is taken");
                        break;
                    case UndoOutcome::kNotThere:
                        notReverted.push_back(r.to + U": no longer the file renamed from " +
                                              r.from);
                        break;
                    case UndoOutcome::kFailed:
                        notReverted.push_back(r.to + U": " + step.reason);
                        break;
                    case UndoOutcome::kDeleted:
                        notReverted.push_back(r.from + U": deleted, cannot be undone");
                        break;
                    case UndoOutcome::kDirectoryKept:
                        notReverted.push_back(r.from + U": directory kept, not empty");
                        break;
                    default:
                        break;
                }
            },
            [&](const LeftoverStep& step) {
                const ChangeRecord& r = *step.record;
                if (step.outcome == LeftoverOutcome::kNameTaken)
                    notReverted.push_back(r.to + U": " + r.from + U" is taken");
                else if (step.outcome == LeftoverOutcome::kFailed)
                    notReverted.push_back(r.to + U": " + step.reason);
            });
    } catch (const RunError& e) {
        notReverted.push_back(Text(message::kErrorPrefix) + e.description());
    }
    busy.restore();
    if (!notReverted.empty()) {
        // A long list is cut short: the first names and how many more.
        constexpr std::size_t kShown = 20;
        Text text = U"Not reverted:";
        for (std::size_t i = 0; i < notReverted.size() && i < kShown; ++i)
            text += U"\n" + notReverted[i];
        if (notReverted.size() > kShown)
            text +=
                decodeUtf8("\n... and " + std::to_string(notReverted.size() - kShown) + " more");
        message(text);
    }
    if (!topDir_.empty())
        loadDir(topDir_);
}

}  // namespace quorvel
