/*
 * Shows the journal's runs in a table and hands the chosen run's id to the caller's undo callback.
 * The table itself holds the list: reload() reads the store, fills the rows and puts each run's id
 * and undoable flag into roles of its Id cell, and chosenChanged() and undoChosen() read them back
 * from there. An undo ends in another reload, so the state column and the Undo button follow what
 * the journal then says. A run whose journal raises an error while being read keeps a row, with
 * the error's text in the folder column.
 */
#include "ui/history_dialog.hpp"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/main_window_shared.hpp"
#include "ui/qt_text.hpp"

namespace quorvel {

namespace {

// Columns from left to right. The header labels are given in this same order, and kColumns,
// standing last, is their number (7), so a new column goes before it and needs its label at the
// same place.
enum Column { kId, kTime, kFolder, kRenames, kMoves, kDeletions, kState, kColumns };

// Both roles are set on the Id cell alone, so a lookup goes from a selected cell to its row and
// then to column kId.
constexpr int kIdRole = Qt::UserRole;
constexpr int kUndoableRole = Qt::UserRole + 1;

QTableWidgetItem* cell(const QString& text, Qt::Alignment align = Qt::AlignLeft) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(align | Qt::AlignVCenter);
    return item;
}

}  // namespace

// The first words are chosen by precedence, a live run being "in progress" whatever its undo
// state; the later parts are added independently. A run that undoes run 12, was not undone itself
// and stopped halfway reads "not undone, undo of run 12, interrupted". The partly undone case
// reads `run.mark` and so relies on that state coming with a mark.
QString historyStateText(const JournalContents& run, bool live) {
    QString state;
    if (live)
        state = QStringLiteral("in progress");
    else if (run.undoState() == UndoState::kUndone)
        state = QStringLiteral("undone");
    else if (run.undoState() == UndoState::kPartlyUndone)
        state = QStringLiteral("partly undone (%1 of %2)")
                    .arg(run.mark->reverted)
                    .arg(run.mark->changes);
    else
        state = QStringLiteral("not undone");
    if (run.header.undoes != 0)
        state += QStringLiteral(", undo of run %1").arg(run.header.undoes);
    // A damaged journal is told as damaged alone, not as interrupted too.
    if (!run.finished && !live && !run.damage)
        state += QStringLiteral(", interrupted");
    if (run.damage)
        state += QStringLiteral(", damaged at line %1").arg(run.damage->line);
    return state;
}

// `store` is kept by reference and must outlive the dialog. `undo` may be empty: the button then
// does nothing.
HistoryDialog::HistoryDialog(const JournalStore& store, Undo undo, QWidget* parent)
    : QDialog(parent), store_(store), undo_(std::move(undo)) {
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(QStringLiteral("History"));
    auto* layout = new QVBoxLayout(this);

    runs_ = new QTableWidget(0, kColumns, this);
    runs_->setObjectName(QStringLiteral("HistoryRuns"));
    runs_->setAccessibleName(QStringLiteral("Runs kept in the journal"));
    runs_->setHorizontalHeaderLabels({QStringLiteral("Id"), QStringLiteral("Time (UTC)"),
                                      QStringLiteral("Folder"), QStringLiteral("Renames"),
                                      QStringLiteral("Moves"), QStringLiteral("Deletions"),
                                      QStringLiteral("State")});
    // The ids are those `quorvel-cli history` prints and `history --run ID` takes.
    runs_->horizontalHeaderItem(kId)->setToolTip(
        QStringLiteral("The run's id: quorvel-cli history --run ID lists its changes"));
    // With whole rows and a single selection, the selected cells all lie in one row, so the first
    // of them is enough to find the chosen run.
    runs_->setSelectionBehavior(QAbstractItemView::SelectRows);
    runs_->setSelectionMode(QAbstractItemView::SingleSelection);
    runs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    runs_->verticalHeader()->setVisible(false);
    runs_->horizontalHeader()->setSectionResizeMode(kFolder, QHeaderView::Stretch);
    runs_->horizontalHeader()->setSectionResizeMode(kState, QHeaderView::ResizeToContents);
    layout->addWidget(runs_, 3);

    undoButton_ = new QPushButton(QStringLiteral("&Undo"), this);
    undoButton_->setObjectName(QStringLiteral("HistoryUndo"));
    undoButton_->setToolTip(QStringLiteral("Revert the chosen run (or what is left of it)"));
    undoButton_->setEnabled(false);

    auto* reportLabel = new QLabel(QStringLiteral("&What the undo did:"), this);
    report_ = new QPlainTextEdit(this);
    report_->setObjectName(QStringLiteral("HistoryReport"));
    report_->setAccessibleName(QStringLiteral("What the undo did"));
    report_->setReadOnly(true);  // still selectable, so it can be copied
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_->setPlaceholderText(
        QStringLiteral("Choose a run and Undo: what was reverted and what stayed is shown here."));
    reportLabel->setBuddy(report_);
    layout->addWidget(reportLabel);
    layout->addWidget(report_, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A button of the action role neither accepts nor rejects the dialog, so it stays open after
    // an undo and the report can be read.
    buttons->addButton(undoButton_, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(runs_, &QTableWidget::itemSelectionChanged, this, [this] { chosenChanged(); });
    connect(undoButton_, &QPushButton::clicked, this, [this] { undoChosen(); });
    // Its first size, no larger than the screen it is shown on (a laptop at 150 % has about
    // 900 by 500 device-independent pixels), its frame and title bar included.
    QSize first(900, 520);
    if (const QScreen* shown = screen())
        first = first.boundedTo(shown->availableGeometry().size() -
                                QSize(window::kFrameAllowanceWidth, window::kFrameAllowanceHeight));
    resize(first);
    // Comes last because it uses the table, the Undo button and, on a failure, the report box.
    reload();
}

void HistoryDialog::reload() {
    // Taken before the rows are dropped, so the same run can be selected again below; 0 stands for
    // no selection.
    const long long chosen = [&] {
        const QList<QTableWidgetItem*> items = runs_->selectedItems();
        return items.isEmpty() ? 0LL
                               : runs_->item(items[0]->row(), kId)->data(kIdRole).toLongLong();
    }();
    runs_->setRowCount(0);
    std::vector<long long> ids;
    try {
        ids = store_.runIds();
    } catch (const RunError& e) {
        // The id list stays empty here, so the table ends up empty, with Undo disabled and the
        // reason in the report box.
        report_->setPlainText(toQString(e.description()));
    }
    // Walked backwards, so the last id the store gives stands in the top row.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const int row = runs_->rowCount();
        runs_->insertRow(row);
        // Set before the summary is read, as the code after the catch needs this cell whether or
        // not the reading succeeds.
        runs_->setItem(row, kId, cell(QString::number(*it), Qt::AlignRight));
        bool undoable = false;
        try {
            const std::optional<JournalContents> run = store_.readSummary(*it);
            if (!run) {
                runs_->removeRow(row);
                continue;
            }
            // The store is asked only about unfinished runs; a finished one cannot be live.
            const bool live = !run->finished && store_.live(*it);
            const ChangeCounts c = countsOf(*run);
            runs_->setItem(row, kTime, cell(QString::fromStdString(run->header.started)));
            runs_->setItem(row, kFolder, cell(toDisplayQString(run->header.top)));
            runs_->setItem(row, kRenames, cell(QString::number(c.renames), Qt::AlignRight));
            runs_->setItem(row, kMoves, cell(QString::number(c.moves), Qt::AlignRight));
            runs_->setItem(row, kDeletions, cell(QString::number(c.deletions), Qt::AlignRight));
            runs_->setItem(row, kState, cell(historyStateText(*run, live)));
            // An interrupted run qualifies too: what rules a run out is being live, having no
            // folder on record or being damaged.
            undoable = !live && !run->header.top.empty() && !run->damage;
        } catch (const RunError& e) {
            // The failure may come after some cells were set; setItem() replaces those, so no
            // half-read row remains.
            runs_->setItem(row, kTime, cell(QString()));
            runs_->setItem(row, kFolder, cell(toQString(e.description())));
            for (const int column : {kRenames, kMoves, kDeletions})
                runs_->setItem(row, column, cell(QString()));
            runs_->setItem(row, kState, cell(QStringLiteral("unreadable")));
        }
        runs_->item(row, kId)->setData(kIdRole, *it);
        runs_->item(row, kId)->setData(kUndoableRole, undoable);
        // Selecting a row signals chosenChanged(), which reads the undoable flag, so both roles
        // must be set by now.
        if (*it == chosen)
            runs_->selectRow(row);
    }
    runs_->resizeColumnToContents(kId);
    runs_->resizeColumnToContents(kTime);
    // Needed when no row was selected again: the button must then be disabled without waiting for
    // a selection signal.
    chosenChanged();
}

void HistoryDialog::chosenChanged() {
    const QList<QTableWidgetItem*> items = runs_->selectedItems();
    undoButton_->setEnabled(!items.isEmpty() &&
                            runs_->item(items[0]->row(), kId)->data(kUndoableRole).toBool());
}

void HistoryDialog::undoChosen() {
    const QList<QTableWidgetItem*> items = runs_->selectedItems();
    if (items.isEmpty() || !undo_)
        return;
    const long long id = runs_->item(items[0]->row(), kId)->data(kIdRole).toLongLong();
    // Without a report nothing was undone, and the text of an earlier undo stays in the box.
    if (const std::optional<QString> report = undo_(id))
        report_->setPlainText(*report);
    reload();
}

}  // namespace quorvel
