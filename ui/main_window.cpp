/*
 * Sets up the main window and keeps its commands, options, keys and closing consistent with
 * whether a run is in progress. A run lets events through, so handlers here can be entered in the
 * middle of one: updateCommands() disables the commands meanwhile, and closeEvent() puts the
 * closing off. The flags for what each command would allow are kept apart from the running state,
 * so they survive a run unchanged. The Windows-Safe choice is likewise kept apart from the tick
 * that displays it.
 */
#include "ui/main_window.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "engine/medium_names.hpp"
#include "platform/posix/par2_reader.hpp"
#include "quorvel/version.hpp"
#include "ui/dir_pick.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

namespace {

constexpr char kStopAndCloseQuestion[] =
    "Files are being processed. Stop after the file at hand and close the window?";

}  // namespace

// For example 1, 2 and 3 give "V.1.2 (3)".
QString versionCaption(int major, int minor, int revision) {
    return QStringLiteral("V.%1.%2 (%3)").arg(major).arg(minor).arg(revision);
}

// `fs` and `zip` are kept by reference and must outlive the window. par2Names_ can be taken from
// ownPar2Names_ here because members are initialized in the order of their declaration, and
// ownPar2Names_ is declared first.
MainWindow::MainWindow(FileSystem& fs, ArchiveTester& zip, QString optionsPath,
                       MessageBoxFn messageBox, QWidget* parent)
    : QWidget(parent),
      fs_(fs),
      zip_(zip),
      zipInBackground_(zip),
      optionsPath_(std::move(optionsPath)),
      services_(this),
      ownPar2Names_(std::make_unique<PosixPar2Names>()),
      par2Names_(ownPar2Names_.get()) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Brisvane (alpha version)"));
    services_.setMessageBox(std::move(messageBox));
    useCompactFont(this);

    originalNamesModel_ = new NameListModel(false, this);
    proposedNamesModel_ = new NameListModel(true, this);
    buildControls();
    buildMenuBar();
    nameForAssistiveTools();
    // Must follow the build calls above: the label pointers have no value until the controls are
    // made.
    services_.setProgressLabels(cleanedCountLabel_, renamedCountLabel_);

    setMinimumSize(kMinWidth, kMinHeight + menuBarHeight());
    resize(kBaseWidth, kBaseHeight + menuBarHeight());
    fitScreen();
    // Called outright because a window not yet shown gets its resize event only when it is about
    // to be shown.
    relayout();
    updateCommands();
    updateStatusLine();

    versionLabel_->setText(versionCaption(kVersionMajor, kVersionMinor, kVersionRevision));
    readOptionsFile();
}

// Defined here because the header only declares types such as TreePreview, and a unique_ptr needs
// the complete type to delete what it holds.
MainWindow::~MainWindow() = default;

void MainWindow::showAbout() {
    const std::string text = std::string("Quorvel ") + kVersion +
                             "\n\nCleans up the names of files collected from Usenet postings "
                             "and renames them safely; every run can be undone.";
    services_.messageBox(decodeUtf8(text), Buttons::kOk, U"About Quorvel");
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

// To change what a command allows, set its flag and call this; enabling a button directly would be
// undone by the next call and could offer a command during a run.
void MainWindow::updateCommands() {
    const bool idle = !running();
    if (undoAction_ != nullptr)
        undoAction_->setEnabled(idle && undoAvailable_);
    pickDirButton_->setEnabled(idle);
    preProcessButton_->setEnabled(idle);
    applyButton_->setEnabled(idle && applyAllowed_);
    addRuleButton_->setEnabled(idle && addAllowed_);
    updateRuleButton_->setEnabled(idle && updateAllowed_);
    deleteRuleButton_->setEnabled(idle && deleteAllowed_);
    // The index is -1 without a current rule, which disables both buttons. Of three rules, the
    // first (0) can only go down and the last (2) only up, as 2 + 1 is not below 3.
    const int current = ruleList_->indexOfTopLevelItem(ruleList_->currentItem());
    ruleUpButton_->setEnabled(idle && current > 0);
    ruleDownButton_->setEnabled(idle && current >= 0 &&
                                current + 1 < ruleList_->topLevelItemCount());
}

void MainWindow::message(const Text& prompt) {
    services_.messageBox(prompt, Buttons::kOk);
}

// A box must be fully checked to count; a partly checked one reads as off. The two Windows-Safe
// bits exclude each other, and neither is set while the user has made no choice.
OptionFlags MainWindow::readOptions() const {
    OptionFlags flags = 0;
    if (autoApplyCheck_->checkState() == Qt::Checked)
        flags |= option::kAutoApply;
    // A greyed Process Sub-Dirs never takes effect, whatever its tick.
    if (subDirsCheck_->isEnabled() && subDirsCheck_->checkState() == Qt::Checked)
        flags |= option::kProcessSubDirs;
    if (titleCaseCheck_->checkState() == Qt::Checked)
        flags |= option::kTitleCase;
    if (actions789Check_->checkState() == Qt::Checked)
        flags |= option::kEnableActions789;
    if (testZipsCheck_->checkState() == Qt::Checked)
        flags |= option::kTestZips;
    // Without a choice of the user's, each folder's medium decides.
    if (windowsSafeChoice_)
        flags |= *windowsSafeChoice_ ? option::kWindowsSafe : option::kNoWindowsSafe;
    return flags;
}

void MainWindow::showWindowsSafe() {
    if (windowsSafeAction_ == nullptr)
        return;
    if (topDir_ != windowsSafeFolder_) {
        windowsSafeChoice_.reset();  // another folder: its medium decides again
        windowsSafeFolder_ = topDir_;
    }
    // The tick shows the user's choice, or else what the folder's medium asks; with no folder it
    // is off. readOptions() reads the choice and not this tick, so showing the medium's answer
    // does not turn it into a choice.
    bool inForce = windowsSafeChoice_.value_or(false);
    if (!windowsSafeChoice_ && !topDir_.empty())
        inForce = (windowsSafeIn(fs_, topDir_, 0) & option::kWindowsSafe) != 0;
    windowsSafeAction_->setChecked(inForce);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    // Space ticks the selected rows, or unticks them when every one is ticked already.
    if ((watched == originalNamesList_ || watched == proposedNamesList_) &&
        e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
        // Row numbers mean the same file in both lists, so the ticks are looked up in the proposed
        // names whichever list has the key. With rows 2 and 5 selected and only 2 ticked, the
        // first Space ticks both and the next unticks both.
        const std::vector<int> rows = selectedRows();
        const bool allTicked = std::all_of(rows.begin(), rows.end(), [this](int row) {
            return proposedNamesModel_->isTicked(row);
        });
        tickSelection(!allTicked);
        return true;
    }
    if (watched == ruleList_ && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        // Alt must be the only modifier; with Shift or Ctrl held as well, the key goes on to the
        // list.
        if (key->modifiers() == Qt::AltModifier &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            moveRule(key->key() == Qt::Key_Up ? -1 : +1);
            return true;
        }
    }
    if (watched == ruleList_ && e->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
        deleteRule();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (running()) {
        // A run lets events through; the window closes when the run is over. A run that can be
        // stopped is stopped first, when the user agrees; the question is asked once.
        if (stopper_->active() && !closePending_) {
            if (services_.messageBox(decodeUtf8(kStopAndCloseQuestion), Buttons::kYesNo) !=
                Answer::kYes) {
                // A refusal returns before closePending_ is set, so the run goes on, the window
                // stays open after it, and the next attempt to close asks again.
                e->ignore();
                return;
            }
            stopper_->request();
        }
        // Also reached without a question when the run cannot be stopped: the close is then just
        // remembered.
        closePending_ = true;
        e->ignore();
        return;
    }
    // Tells writeOptionsFile() that this write belongs to the closing, unlike those made when the
    // rules change.
    closing_ = true;
    writeOptionsFile();
    closing_ = false;
    if (picker_ != nullptr)
        picker_->close();
    e->accept();
}

}  // namespace quorvel
