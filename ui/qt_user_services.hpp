// The user-facing services of the window: message boxes, letting pending events through, the
// two progress counters and the archive status window. The engine reaches the window only
// through these.
#pragma once

#include <QPointer>
#include <QTimer>

#include <functional>
#include "ui/archive_status_window.hpp"

#include "platform/user_services.hpp"

class QLabel;
class QWidget;

namespace quorvel {

// Shows a message box and returns one of the Answer:: values. An empty title stands for the
// application title.
using MessageBoxFn = std::function<Answer(const Text& prompt, Buttons buttons, const Text& title)>;

// The message box of the desktop: a modal MessageDialog over `parent`. The busy pointer is set
// aside while it is open.
Answer showQtMessageBox(QWidget* parent, const Text& prompt, Buttons buttons, const Text& title);

class QtUserServices : public UserServices {
  public:
    // `owner` parents the message boxes and the status window.
    explicit QtUserServices(QWidget* owner);
    ~QtUserServices() override;

    // Replaces the message boxes (tests answer them from a script).
    void setMessageBox(MessageBoxFn fn) { messageBox_ = std::move(fn); }

    // The labels of counters 0 and 1.
    void setProgressLabels(QLabel* counter0, QLabel* counter1);

    // How long an archive test lasts before its status window shows, so that quick tests do
    // not flicker.
    static constexpr int kStatusDelayMs = 300;

    // The status window, once an archive test has created it; null before.
    ArchiveStatusWindow* statusWindow() const { return status_; }

    Answer messageBox(const Text& prompt, Buttons buttons, const Text& title = Text()) override;
    void processPendingEvents() override;
    void showProgress(long long value, int index) override;
    void showArchiveStatus(const Text& archivePath) override;
    void closeArchiveStatus() override;
    bool stopRequested() override { return stopRequested_; }

    // Set by the window's means to stop a run; cleared when a run begins and ends.
    void setStopRequested(bool stop) { stopRequested_ = stop; }

  private:
    QWidget* owner_;
    MessageBoxFn messageBox_;
    QPointer<QLabel> counters_[2];
    void showStatusNow();

    QPointer<ArchiveStatusWindow> status_;
    // Runs from the start of an archive test; the status window shows when it fires first.
    QTimer statusDelay_;
    bool testing_ = false;
    bool stopRequested_ = false;
};

}  // namespace quorvel
