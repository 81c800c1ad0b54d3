#include "ui/run_stopper.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "ui/qt_user_services.hpp"

namespace quorvel {

RunStopper::RunStopper(QWidget* window, QPushButton* button, QtUserServices& services)
    : QObject(window), window_(window), button_(button), services_(services) {
    button_->hide();
    connect(button_, &QPushButton::clicked, this, &RunStopper::request);
}

RunStopper::~RunStopper() {
    if (active_)
        qApp->removeEventFilter(this);
}

void RunStopper::begin() {
    if (active_)
        return;
    active_ = true;
    services_.setStopRequested(false);
    button_->setEnabled(true);
    button_->show();
    button_->raise();
    // Esc reaches whichever control has the focus; the application's filter sees it first.
    qApp->installEventFilter(this);
}

void RunStopper::end() {
    if (!active_)
        return;
    active_ = false;
    qApp->removeEventFilter(this);
    button_->hide();
    services_.setStopRequested(false);
}

void RunStopper::request() {
    if (!active_)
        return;
    services_.setStopRequested(true);
    // The button has done its work; it stays in view, greyed, until the run has stopped.
    button_->setEnabled(false);
}

bool RunStopper::requested() const {
    return services_.stopRequested();
}

bool RunStopper::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(e)->modifiers() == Qt::NoModifier) {
        // Only keys meant for this window: Esc in a message box answers the box.
        auto* target = qobject_cast<QWidget*>(watched);
        if (target != nullptr && target->window() == window_) {
            request();
            return true;
        }
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace quorvel
