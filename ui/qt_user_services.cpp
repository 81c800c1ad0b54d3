#include "ui/qt_user_services.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "ui/archive_status_window.hpp"
#include "ui/qt_text.hpp"

namespace quorvel {

Answer showQtMessageBox(QWidget* parent, const Text& prompt, Buttons buttons, const Text& title) {
    QMessageBox box(parent);
    box.setWindowTitle(toQString(title.empty() ? Text(kApplicationTitle) : title));
    box.setText(toQString(prompt));
    box.setIcon(QMessageBox::NoIcon);
    switch (buttons) {
        case Buttons::kOk:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case Buttons::kOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case Buttons::kYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
    }

    // The busy pointer would hide that the box waits for an answer: set it aside meanwhile.
    int busyLevels = 0;
    while (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
        ++busyLevels;
    }
    const int pressed = box.exec();
    for (int i = 0; i < busyLevels; ++i)
        QApplication::setOverrideCursor(Qt::WaitCursor);

    switch (pressed) {
        case QMessageBox::Ok:
            return Answer::kOk;
        case QMessageBox::Cancel:
            return Answer::kCancel;
        case QMessageBox::Yes:
            return Answer::kYes;
        case QMessageBox::No:
            return Answer::kNo;
        default:
            break;
    }
    // Closed some other way: the safe answer of each kind of box.
    switch (buttons) {
        case Buttons::kOk:
            return Answer::kOk;
        case Buttons::kOkCancel:
            return Answer::kCancel;
        case Buttons::kYesNo:
            return Answer::kNo;
    }
    return Answer::kOk;
}

QtUserServices::QtUserServices(QWidget* owner) : owner_(owner) {}

QtUserServices::~QtUserServices() = default;

void QtUserServices::setProgressLabels(QLabel* counter0, QLabel* counter1) {
    counters_[0] = counter0;
    counters_[1] = counter1;
}

Answer QtUserServices::messageBox(const Text& prompt, Buttons buttons, const Text& title) {
    if (messageBox_)
        return messageBox_(prompt, buttons, title);
    return showQtMessageBox(owner_, prompt, buttons, title);
}

void QtUserServices::processPendingEvents() {
    QCoreApplication::processEvents();
}

void QtUserServices::showProgress(long long value, int index) {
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
    status_->show();
    processPendingEvents();
}

void QtUserServices::closeArchiveStatus() {
    if (status_ != nullptr)
        status_->hide();
}

}  // namespace quorvel
