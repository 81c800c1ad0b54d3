/*
 * Connects the engine to the window: questions become modal boxes, counts go to two labels, and an
 * archive test gets a status window. showArchiveStatus starts a single-shot timer that leads to
 * showStatusNow, which acts only while testing_ is set; closeArchiveStatus clears that flag and
 * stops the timer. showProgress and showArchiveStatus also process pending events, which lets the
 * timer, clicks and keys be handled in the middle of a run.
 */
#include "ui/qt_user_services.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>

#include "ui/archive_status_window.hpp"
#include "ui/message_dialog.hpp"
#include "ui/qt_text.hpp"

namespace quorvel {

Answer showQtMessageBox(QWidget* parent, const Text& prompt, Buttons buttons, const Text& title) {
    MessageDialog box(parent, toQString(prompt), buttons,
                      toQString(title.empty() ? Text(kApplicationTitle) : title));

    // The busy pointer would hide that the box waits for an answer: set it aside meanwhile.
    int busyLevels = 0;
    // Override cursors form a stack, so one restore may only uncover another. With two levels, the
    // loop pops both and two are pushed back after the box, keeping later restore calls by the
    // callers balanced.
    while (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
        ++busyLevels;
    }
    box.exec();
    for (int i = 0; i < busyLevels; ++i)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    return box.answer();
}

QtUserServices::QtUserServices(QWidget* owner) : owner_(owner) {
    statusDelay_.setSingleShot(true);
    statusDelay_.setInterval(kStatusDelayMs);
    QObject::connect(&statusDelay_, &QTimer::timeout, [this] { showStatusNow(); });
}

QtUserServices::~QtUserServices() = default;

void QtUserServices::setProgressLabels(QLabel* counter0, QLabel* counter1) {
    counters_[0] = counter0;
    counters_[1] = counter1;
}

Answer QtUserServices::messageBox(const Text& prompt, Buttons buttons, const Text& title) {
    // A question raised during an archive test is about that archive: its path is shown too.
    if (testing_)
        showStatusNow();
    // A replacement gets the title as given, even empty; only showQtMessageBox fills in the
    // default.
    if (messageBox_)
        return messageBox_(prompt, buttons, title);
    return showQtMessageBox(owner_, prompt, buttons, title);
}

void QtUserServices::processPendingEvents() {
    QCoreApplication::processEvents();
}

void QtUserServices::showProgress(long long value, int index) {
    // Another index changes no label, but events are still processed.
    if (index == 0 || index == 1) {
        if (QLabel* label = counters_[index])
            label->setText(QString::number(value));
    }
    processPendingEvents();
}

void QtUserServices::showArchiveStatus(const Text& archivePath) {
    if (status_ == nullptr)
        status_ = new ArchiveStatusWindow(owner_);
    status_->setArchive(toQString(archivePath));
    testing_ = true;
    // Starting a running timer restarts it: archives announced at 0 and 200 ms bring the window at
    // 500 ms, not 300.
    if (!status_->isVisible())
        statusDelay_.start();
    processPendingEvents();
}

void QtUserServices::showStatusNow() {
    statusDelay_.stop();
    if (!testing_ || status_ == nullptr || status_->isVisible())
        return;
    // Centred over the window it belongs to, kept on that window's screen.
    if (owner_ != nullptr) {
        QRect place(QPoint(), status_->size());
        place.moveCenter(owner_->frameGeometry().center());
        if (const QScreen* s = owner_->screen()) {
            const QRect room = s->availableGeometry();
            // std::clamp needs its lower bound not above its upper one, which std::max ensures
            // when the window is wider than the screen. With room 0 to 1919 and width 500, a left
            // edge of 1600 becomes 1419.
            place.moveLeft(std::clamp(place.left(), room.left(),
                                      std::max(room.left(), room.right() - place.width())));
            place.moveTop(std::clamp(place.top(), room.top(),
                                     std::max(room.top(), room.bottom() - place.height())));
        }
        status_->move(place.topLeft());
    }
    status_->show();
}

void QtUserServices::closeArchiveStatus() {
    testing_ = false;
    statusDelay_.stop();
    if (status_ != nullptr)
        status_->hide();
}

}  // namespace quorvel
