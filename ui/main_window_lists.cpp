#include "ui/main_window.hpp"

#include <QAction>
#include <QItemSelectionModel>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/text_ops.hpp"
#include "platform/parallel.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "ui/change_highlight.hpp"
#include "ui/dir_pick.hpp"
#include "ui/events_meanwhile.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

// ---- The working directory and the name lists -------------------------------------------

void MainWindow::buildNameLists() {
    auto nameList = [&](const char* name, NameListModel* model) {
        auto* v = new QListView(this);
        named(v, name);
        v->setModel(model);
        v->setUniformItemSizes(true);
        v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Several rows can be selected (Shift, Ctrl); Space and the tick commands act on them.
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->installEventFilter(this);
        v->setItemDelegate(new LongestNameDelegate(v));
        v->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return v;
    };
    originalNamesList_ = nameList("OrgNames", originalNamesModel_);
    proposedNamesLabel_ = makeLabel(this, "Label2(1)", "Proposed Names");
    renamedCountLabel_ = makeLabel(this, "NowAt(1)", "");
    // Label3 lies beneath the proposed names and is seen only while that list is hidden.
    buildingListLabel_ = makeLabel(this, "Label3", "Building list of proposed name changes...");
    proposedNamesList_ = nameList("NewNames", proposedNamesModel_);
    proposedNamesList_->setItemDelegate(new ChangeHighlightDelegate(
        originalNamesModel_, ChangeHighlightDelegate::Side::kProposed, proposedNamesList_));
    // The original names are marked against the proposals: repainted when those come.
    connect(proposedNamesModel_, &QAbstractItemModel::modelReset, originalNamesList_->viewport(),
            [this] { originalNamesList_->viewport()->update(); });
    originalNamesList_->setItemDelegate(new ChangeHighlightDelegate(
        proposedNamesModel_, ChangeHighlightDelegate::Side::kOriginal, originalNamesList_));
    statusLine_ = makeLabel(this, "StatusLine", "");
    buildTickCommands();

    connect(originalNamesList_, &QListView::clicked, this,
            [this](const QModelIndex& i) { nameClicked(*originalNamesModel_, i.row()); });
    connect(proposedNamesList_, &QListView::clicked, this,
            [this](const QModelIndex& i) { nameClicked(*proposedNamesModel_, i.row()); });
    connect(originalNamesList_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::originalNamesScrolled);
    connect(proposedNamesList_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::proposedNamesScrolled);
    connect(originalNamesList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { syncSelection(originalNamesList_, proposedNamesList_); });
    connect(proposedNamesList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { syncSelection(proposedNamesList_, originalNamesList_); });
    connect(originalNamesList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { syncSelection(originalNamesList_, proposedNamesList_); });
    connect(proposedNamesList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { syncSelection(proposedNamesList_, originalNamesList_); });
    // A tick the user changes ends the account of the last run on the status line.
    connect(proposedNamesModel_, &NameListModel::ticksChanged, this, [this] {
        runAccount_.clear();
        recomputeFinalNames();
    });
    // A new listing holds no file a rule took away.
    connect(originalNamesModel_, &QAbstractItemModel::modelReset, this,
            [this] { goneCounts_ = {}; });
    connect(originalNamesModel_, &QAbstractItemModel::modelReset, this,
            &MainWindow::updateStatusLine);
    connect(originalNamesModel_, &QAbstractItemModel::modelReset, this,
            &MainWindow::showListedCount);
}

void MainWindow::pickDir() {
    if (running())
        return;
    RunScope run(*this);
    if (picker_ == nullptr)
        picker_ = new DirPick(fs_, this);
    // Closing the picker without "Use this Dir" cancels: nothing changes here.
    if (!picker_->pick())
        return;
    topDir_ = picker_->picked();
    runAccount_.clear();
    ensureTrailingSeparator(topDir_);
    loadDir(topDir_);
}

void MainWindow::loadDir(Text& curPath) {
    // Its events are handed on while a large folder is listed: no other command may start.
    RunScope run(*this);
    BusyPointer busy;
    // What the lists showed is let go while the directory is listed anew: a million names and
    // their prediction take a while to free.
    std::unique_ptr<FinalNamePredictor> oldPredictor = std::move(predictor_);
    std::unique_ptr<TreePreview> oldTree = std::move(tree_);
    FinalNames oldFinalNames = std::exchange(finalNames_, FinalNames());
    std::vector<Text> oldOriginals, oldProposals;
    fillList(originalNamesList_, [&] { oldOriginals = originalNamesModel_->takeRows(); });
    fillList(proposedNamesList_, [&] { oldProposals = proposedNamesModel_->takeRows(); });
    ensureTrailingSeparator(curPath);
    try {
        std::vector<Text> names = withEventsMeanwhile(services_, [&] {
            oldPredictor.reset();
            oldTree.reset();
            oldFinalNames = FinalNames();
            std::vector<Text>().swap(oldOriginals);
            std::vector<Text>().swap(oldProposals);
            return fs_.list(curPath, ListKind::kFiles);
        });
        fillList(originalNamesList_, [&] { originalNamesModel_->setRows(std::move(names)); });
    } catch (const RunError& e) {
        busy.restore();
        // A directory that is gone or was never there reads as moved or deleted.
        const bool gone =
            e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound;
        message(gone ? Text(message::kDirectoryUnreadable) : errorMessage(e));
    }
    // The folder on screen, or what its runs are, may have changed.
    updateUndoCommand();
    showWindowsSafe();
}

void MainWindow::fillList(QListView* view, const std::function<void()>& fill) {
    // A refilled list starts at its top row; that is no scrolling by the user, so the other
    // list does not follow it.
    syncingScroll_ = true;
    fill();
    view->doItemsLayout();
    syncingScroll_ = false;
}

void MainWindow::nameClicked(const NameListModel& model, int row) {
    if (row < 0 || row >= model.count())
        return;
    ruleWordsEdit_->setText(toQString(nameOfRow(model, row)));
    updateAllowed_ = false;
    deleteAllowed_ = false;
    editing_ = 0;
    updateCommands();
}

void MainWindow::originalNamesScrolled(int top) {
    if (syncingScroll_)
        return;
    if (top < proposedNamesModel_->count()) {
        syncingScroll_ = true;
        proposedNamesList_->verticalScrollBar()->setValue(top);
        syncingScroll_ = false;
    }
}

void MainWindow::proposedNamesScrolled(int top) {
    if (syncingScroll_)
        return;
    syncingScroll_ = true;
    originalNamesList_->verticalScrollBar()->setValue(top);
    syncingScroll_ = false;
}

// ---- Selection, ticks and the final names ---------------------------------------------------

void MainWindow::buildTickCommands() {
    auto command = [this](const char* name, const char* caption, auto act) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, act);
        tickActions_.append(action);
    };
    command("TickAll", "Tick All", [this] { proposedNamesModel_->setAllTicked(true); });
    command("UntickAll", "Untick All", [this] { proposedNamesModel_->setAllTicked(false); });
    command("InvertTicks", "Invert Ticks", [this] { proposedNamesModel_->invertTicks(); });
    command("TickSelected", "Tick Selected", [this] { tickSelection(true); });
    command("UntickSelected", "Untick Selected", [this] { tickSelection(false); });
    for (QListView* list : {originalNamesList_, proposedNamesList_}) {
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        list->addActions(tickActions_);
    }
}

// Selects in `to` the rows selected in `from`, makes the same row current and scrolls to it.
void MainWindow::syncSelection(QListView* from, QListView* to) {
    if (syncingSelection_)
        return;
    syncingSelection_ = true;
    QAbstractItemModel* model = to->model();
    const int rows = model->rowCount();
    QItemSelection mapped;
    for (const QItemSelectionRange& range : from->selectionModel()->selection()) {
        const int top = range.top();
        const int bottom = std::min(range.bottom(), rows - 1);
        if (top <= bottom)
            mapped.select(model->index(top, 0), model->index(bottom, 0));
    }
    to->selectionModel()->select(mapped, QItemSelectionModel::ClearAndSelect);
    const int current = from->currentIndex().row();
    if (current >= 0 && current < rows) {
        const QModelIndex index = model->index(current, 0);
        to->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        to->scrollTo(index);
    }
    syncingSelection_ = false;
}

std::vector<int> MainWindow::selectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : proposedNamesList_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    return rows;
}

void MainWindow::tickSelection(bool ticked) {
    proposedNamesModel_->setTickedRows(selectedRows(), ticked);
}

std::shared_ptr<const MainWindow::AskedAhead> MainWindow::askProposalsAhead(const Text& where,
                                                                            int rows) {
    // Only the machine's own disk can be asked from other threads: each asks through a file
    // system of its own.
    if (rows < kRowsToAskAhead || dynamic_cast<PosixFileSystem*>(&fs_) == nullptr)
        return nullptr;
    const std::vector<Text>& originals = originalNamesModel_->rows();
    const std::vector<Text>& proposals = proposedNamesModel_->rows();
    // 0: not asked, 1: free, 2: taken (or not to be looked at).
    std::vector<std::uint8_t> answers(static_cast<std::size_t>(rows), 0);
    return withEventsMeanwhile(services_, [&] {
        const std::size_t parts = usableThreads(4);
        inParallel(parts, [&](std::size_t part) {
            PosixFileSystem disk;
            Text path = where;  // one buffer a thread: no name allocates
            for (std::size_t i = part; i < answers.size(); i += parts) {
                const Text& proposal = proposals[i];
                if (proposal.empty() || proposal == originals[i])
                    continue;
                path.resize(where.size());
                path += proposal;
                try {
                    answers[i] = disk.exists(path) ? 2 : 1;
                } catch (const RunError&) {
                    answers[i] = 2;
                }
            }
        });
        // The answers are sorted out aside too: at a million rows that takes a tenth of a
        // second.
        auto ahead = std::make_shared<AskedAhead>();
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (answers[i] == 1)
                ahead->free.push_back(std::hash<Text>()(proposals[i]));
            else if (answers[i] == 2)
                ahead->taken.insert(proposals[i]);
        }
        std::sort(ahead->free.begin(), ahead->free.end());
        return ahead;
    });
}

// Sets up the prediction of where the ticked rows of `dir` land: the rows as now proposed,
// and every name already taken in the directory.
void MainWindow::preparePrediction(const Text& dir) {
    predictor_.reset();
    const int n = std::min(originalNamesModel_->count(), proposedNamesModel_->count());
    if (n > 0 && !dir.empty()) {
        Text where = dir;
        ensureTrailingSeparator(where);
        // The rows are the folder's files; whatever else it holds under a target (a folder, a
        // link, a FIFO, ...) is asked of the disk, once a name, as the rename would meet it.
        NameRules rules = nameRulesIn(fs_, where);
        // A large folder's proposals are looked for ahead, on several threads while the window
        // answers: the prediction asks one status call for each, a million of them taking
        // seconds one after the other. It then takes those answers and asks the disk only of
        // the names it meets besides (numbered names).
        std::shared_ptr<const AskedAhead> ahead = askProposalsAhead(where, n);
        rules.present = [this, where, ahead](const Text& name) {
            if (ahead != nullptr) {
                if (ahead->taken.contains(name))
                    return true;
                if (std::binary_search(ahead->free.begin(), ahead->free.end(),
                                       std::hash<Text>()(name)))
                    return false;
            }
            try {
                return fs_.exists(where + name);
            } catch (const RunError&) {
                return true;  // a name that cannot be looked at is not counted on
            }
        };
        predictor_ = std::make_unique<FinalNamePredictor>(
            originalNamesModel_->rows(), proposedNamesModel_->rows(), std::vector<Text>(),
            std::move(rules), &services_);
    }
    recomputeFinalNames();
}

void MainWindow::recomputeFinalNames() {
    if (predicting_) {
        predictAgain_ = true;
        return;
    }
    if (tree_ != nullptr) {
        predictTree();
    } else if (predictor_ != nullptr &&
               predictor_->size() == static_cast<std::size_t>(proposedNamesModel_->count())) {
        // A million rows take a fifth of a second: inside a run (its commands disabled, so
        // nothing lets the predictor go meanwhile) the events are handed on as it goes, and
        // the prediction is made on a copy of the ticks, again while a tick changed meanwhile.
        // Outside a run a tick change is predicted at once.
        UserServices* ui = running() ? &services_ : nullptr;
        FinalNames finals;
        predicting_ = true;
        do {
            predictAgain_ = false;
            const std::vector<bool> ticks = proposedNamesModel_->ticks();
            predictor_->predict(ticks, finals, ui);
        } while (predictAgain_);
        predicting_ = false;
        finalNames_ = std::move(finals);
    } else {
        finalNames_ = FinalNames();
    }
    proposedNamesModel_->setFinalNames(finalNames_);
    updateStatusLine();
}

void MainWindow::updateStatusLine() {
    // What the last run did stays in view until the next one starts.
    if (!runAccount_.isEmpty()) {
        statusLine_->setText(runAccount_);
        return;
    }
    const QString files = tree_ != nullptr
                              ? QStringLiteral("%1 files in %2 folders")
                                    .arg(originalNamesModel_->count())
                                    .arg(tree_->folders.size())
                              : QStringLiteral("%1 files").arg(originalNamesModel_->count());
    QString line = QStringLiteral("%1, %2 ticked, %3 will get a number")
                       .arg(files + goneText())
                       .arg(proposedNamesModel_->tickedCount())
                       .arg(finalNames_.numberedCount);
    // The ticked rows Apply leaves under their names (refused, or too long), as markers show.
    if (const int kept = proposedNamesModel_->keptCount(); kept > 0)
        line += kept == 1 ? QStringLiteral(", 1 keeps its name")
                          : QStringLiteral(", %1 keep their names").arg(kept);
    statusLine_->setText(line);
}

void MainWindow::showListedCount() {
    const int n = originalNamesModel_->count();
    if (topDir_.empty() && n == 0) {
        listedCountLabel_->clear();
    } else {
        // The files rules took away are counted apart: they are listed, and gone.
        const long long gone = goneCounts_[0] + goneCounts_[1] + goneCounts_[2];
        const QString listed =
            n == 1 ? QStringLiteral("1 file listed") : QStringLiteral("%1 files listed").arg(n);
        listedCountLabel_->setText(gone == 0 ? listed
                                             : listed + QStringLiteral(", %1 gone").arg(gone));
    }
}

}  // namespace quorvel
