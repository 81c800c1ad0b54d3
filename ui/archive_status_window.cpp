/*
 * Builds a small, non-modal window of fixed size with a caption and a wrapping label for the
 * archive's path. That label is the only store of the path: setting it writes the label's text,
 * and asking for it reads the text back.
 */
#include "ui/archive_status_window.hpp"

#include <QFont>

#include "ui/qt_text.hpp"

#include <QLabel>

namespace quorvel {

namespace {
// Turns twips, 1440 to the inch, into pixels at 96 to the inch, dropping any remainder: the
// window's 7170 by 1350 becomes 478 by 90.
int px(int twips) {
    return twips / 15;
}
}  // namespace

ArchiveStatusWindow::ArchiveStatusWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("TestStat"));
    setWindowTitle(QStringLiteral("Testing Archive..."));
    setModal(false);
    useCompactFont(this);
    setFixedSize(px(7170), px(1350));

    auto* label = new QLabel(QStringLiteral("Current Archive"), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setGeometry(px(120), px(120), px(1275), px(255));

    archivePathLabel_ = new QLabel(this);
    archivePathLabel_->setObjectName(QStringLiteral("CurFile"));
    archivePathLabel_->setGeometry(px(180), px(480), px(6855), px(735));
    archivePathLabel_->setWordWrap(true);
    archivePathLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ArchiveStatusWindow::setArchive(const QString& path) {
    archivePathLabel_->setText(path);
}

QString ArchiveStatusWindow::archive() const {
    return archivePathLabel_->text();
}

}  // namespace quorvel
