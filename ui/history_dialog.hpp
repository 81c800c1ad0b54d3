// File > History...: the runs kept in the journal, newest first (id, time, folder, renames, moves,
// deletions, state), with Undo for the chosen one and a report of what was reverted and what
// stayed, in a text box that can be selected and copied from.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "platform/posix/journal_store.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace quorvel {

class HistoryDialog : public QDialog {
  public:
    // Reverts run `id` (asking first) and gives the report of what it did; nothing when it was
    // not done (the user cancelled, another run holds the folder).
    using Undo = std::function<std::optional<QString>(long long id)>;

    HistoryDialog(const JournalStore& store, Undo undo, QWidget* parent = nullptr);

    // Reads the list of runs again (after an undo, say).
    void reload();

  private:
    void undoChosen();
    void chosenChanged();

    const JournalStore& store_;
    Undo undo_;
    QTableWidget* runs_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
};

// The words of the state column (and of `history`): undone, partly undone (N of M), ...
QString historyStateText(const JournalContents& run, bool live);

}  // namespace quorvel
