// The ways to stop a run in progress: a Stop button that is shown only while a run is in
// progress, and Esc pressed anywhere in the window. Either asks the user services to report a
// stop, which the engine takes before its next file.
#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace quorvel {

class QtUserServices;

class RunStopper : public QObject {
    Q_OBJECT
  public:
    // `window` is the window whose Esc key stops; `button` the Stop button, hidden until a run.
    RunStopper(QWidget* window, QPushButton* button, QtUserServices& services);
    ~RunStopper() override;

    // A run that can be stopped begins: an earlier stop is forgotten, the button shows and Esc
    // stops. end() hides the button again.
    void begin();
    void end();

    // Whether a run that can be stopped is in progress.
    bool active() const { return active_; }
    // Asks the run in progress to stop at its next file; nothing when no run is in progress.
    void request();
    bool requested() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QWidget* window_;
    QPushButton* button_;
    QtUserServices& services_;
    bool active_ = false;
};

}  // namespace quorvel
