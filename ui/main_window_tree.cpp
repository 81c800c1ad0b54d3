#include "ui/main_window.hpp"

#include <QListView>
#include <QScopeGuard>
#include <QScrollBar>
#include <algorithm>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/text_ops.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "ui/name_list_model.hpp"
#include "ui/par2_run.hpp"
#include "ui/qt_text.hpp"
#include "ui/run_disk.hpp"

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

// ---- A whole tree before it changes -------------------------------------------------------

namespace {

// The part of a row's text after its folder's path; empty when the row holds no more.
Text nameInFolder(const Text& row, const Text& prefix) {
    return row.size() > prefix.size() ? row.substr(prefix.size()) : Text();
}

}  // namespace

void MainWindow::previewWholeTree() {
    if (running())
        return;
    if (topDir_.empty()) {
        message(U"Pick a directory first: Preview Whole Tree shows the files of its tree.");
        return;
    }
    RunScope run(*this, true);
    runAccount_.clear();
    BusyPointer busy;
    // The walk of Process Sub-Dirs, over a file system that only pretends to change the disk.
    const OptionFlags flags = readOptions() | option::kProcessSubDirs;
    const Text ext = fromQString(extensionCombo_->currentText());
    if (ext.empty()) {
        busy.restore();
        message(message::kNoExtension);
        return;
    }
    const RuleSet rules = ruleSetFrom(ruleRows());
    Text top = topDir_;
    ensureTrailingSeparator(top);
    std::unique_ptr<FileSystem> made;
    FileSystem* runDisk = runFileSystem(top, made);
    if (runDisk == nullptr)
        return;

    auto tree = std::make_unique<TreePreview>();
    std::vector<RunCounters::Gone> gone;  // the files the walk's rules would take away
    Par2Run par2(par2NamesAction_->isChecked(), *par2Names_);
    std::vector<Text> originals;
    std::vector<Text> proposals;
    std::vector<bool> ticks;
    {
        DryRunFileSystem dry(runDisk);
        RunCounters counters(services_, top, nullptr, true);
        const auto keepGone = qScopeGuard([&] { gone = counters.takeGone(); });
        Platform platform{dry, counters, zipInBackground_};
        // Each folder's rows as the walk cleaned them, before it (pretends to) rename them: the
        // walk renames the rows the window would tick, so those are ticked.
        auto cleaned = [&](const Text& dir, const NameTable& rows) {
            counters.directoryCleaned(rows.size());
            TreePreview::Folder folder;
            folder.dir = dir;
            ensureTrailingSeparator(folder.dir);
            if (folder.dir.size() > top.size() && folder.dir.compare(0, top.size(), top) == 0)
                folder.prefix = folder.dir.substr(top.size());
            folder.first = originals.size();
            folder.count = rows.size();
            par2.directoryCleaned(folder.first, folder.count);
            std::vector<Text> taken;
            try {
                taken = dry.list(folder.dir, ListKind::kFilesAndDirectories);
            } catch (const RunError&) {
                // A folder that cannot be listed has nothing to collide with.
            }
            std::vector<Text> names;
            std::vector<Text> proposed;
            names.reserve(rows.size());
            proposed.reserve(rows.size());
            for (const NameRow& row : rows) {
                names.push_back(row.original);
                proposed.push_back(row.proposed);
                originals.push_back(folder.prefix + row.original);
                proposals.push_back(row.proposed.empty() ? Text() : folder.prefix + row.proposed);
                ticks.push_back(shouldTick(row));
            }
            const Text where = folder.dir;
            folder.predictor = std::make_unique<FinalNamePredictor>(
                names, proposed, taken, nameRulesIn(fs_, where), &services_);
            tree->folders.push_back(std::move(folder));
        };
        NameTable table;
        std::vector<Text> subDirs;
        Text dir = top;
        listDirectory(platform, dir, table, subDirs);
        processNames(platform, table, ext, flags, dir, rules, cleaned, RenamedRows::kNames,
                     &subDirs, par2.step());
    }
    const bool stopped = stopper_->requested();

    // The lists show the tree; the label beneath the proposals shows while they are refilled.
    predictor_.reset();
    finalNames_ = FinalNames();
    tree_.reset();
    proposedNamesList_->hide();
    repaint(proposedNamesList_->geometry());
    fillList(proposedNamesList_, [&] { proposedNamesModel_->clear(); });
    tree_ = std::move(tree);
    fillList(originalNamesList_, [&] { originalNamesModel_->setRows(std::move(originals)); });
    fillList(proposedNamesList_, [&] {
        proposedNamesModel_->setRows(std::move(proposals), std::move(ticks));
        proposedNamesModel_->setPar2Sources(par2.takeSources());
    });
    proposedNamesList_->show();
    busy.restore();
    if (const Text told = par2.summary(); !told.empty())
        message(told);
    if (stopped)
        runAccount_ = QStringLiteral(
                          "Stopped after %1 files of the tree: the folders after it "
                          "are not shown, and nothing was changed")
                          .arg(countText(originalNamesModel_->count()));
    recomputeFinalNames();
    markGoneRows(gone);
}

void MainWindow::predictTree() {
    const std::vector<bool>& ticks = proposedNamesModel_->ticks();
    finalNames_ = FinalNames();
    finalNames_.outcomes.assign(ticks.size(), RenameOutcome::kNotRenamed);
    FinalNames part;
    for (const TreePreview::Folder& folder : tree_->folders) {
        if (folder.first + folder.count > ticks.size())
            break;
        const auto from = ticks.begin() + static_cast<std::ptrdiff_t>(folder.first);
        folder.predictor->predict(
            std::vector<bool>(from, from + static_cast<std::ptrdiff_t>(folder.count)), part);
        std::copy(part.outcomes.begin(), part.outcomes.end(),
                  finalNames_.outcomes.begin() + static_cast<std::ptrdiff_t>(folder.first));
        for (const auto& [row, name] : part.numbered)
            finalNames_.numbered.emplace(folder.first + row, folder.prefix + name);
        finalNames_.asProposedCount += part.asProposedCount;
        finalNames_.numberedCount += part.numberedCount;
    }
}

void MainWindow::applyTree() {
    RunScope run(*this, true);
    runAccount_.clear();
    BusyPointer busy;
    // The ticks as they are at the click.
    std::vector<bool> ticks = proposedNamesModel_->ticks();
    const long long tooLong = leaveTooLongRows(ticks);
    Text top = topDir_;
    ensureTrailingSeparator(top);
    std::unique_ptr<RunSession> session = openRun(top, true);
    if (session == nullptr)
        return;
    long long toRename = 0;
    long long numbered = 0;
    ChangeCounts counts;
    bool stopped = false;
    {
        // One run, one journal, for every folder of the tree.
        RunDisk disk(std::move(session));
        RunCounters counters(services_, top, &disk.counts());
        Platform platform{disk.get(), counters, zipInBackground_};
        for (const TreePreview::Folder& folder : tree_->folders) {
            if (stopper_->requested())
                break;
            NameTable table;
            std::vector<Text> listed;
            listed.reserve(folder.count);
            for (std::size_t i = folder.first; i < folder.first + folder.count; ++i) {
                const int row = static_cast<int>(i);
                Text name = nameInFolder(originalNamesModel_->text(row), folder.prefix);
                if (i < ticks.size() && ticks[i])
                    table.push_back(
                        {name, nameInFolder(proposedNamesModel_->text(row), folder.prefix)});
                listed.push_back(std::move(name));
            }
            if (table.empty())
                continue;
            toRename += static_cast<long long>(table.size());
            std::vector<Text> proposed;
            proposed.reserve(table.size());
            for (const NameRow& row : table)
                proposed.push_back(row.proposed);
            applyRenamesInDirectory(platform, table, folder.dir, listed);
            for (std::size_t k = 0; k < table.size(); ++k) {
                if (table[k].proposed != proposed[k] && table[k].proposed != table[k].original)
                    ++numbered;
            }
        }
        stopped = stopper_->requested();
        disk.finish(services_, stopped);
        noteOwnRun(disk.journalId(), top, disk.counts());
        counts = disk.counts();
    }
    runAccount_ = runAccount(counts, toRename + tooLong, numbered, stopped, tooLong);
    loadDir(topDir_);
}

Text MainWindow::nameOfRow(const NameListModel& model, int row) const {
    if (tree_ == nullptr || tree_->folders.empty())
        return model.text(row);
    return nameInFolder(model.text(row), tree_->folderOf(static_cast<std::size_t>(row)).prefix);
}

}  // namespace quorvel
