/*
 * Builds a fixed-size, non-modal dialog that shows one archive path; the label curFile_ is the
 * only store of that path, written by setArchive and read back by archive().
 */
#include "ui/test_stat.hpp"

#include <QFont>

#include "ui/qt_text.hpp"

#include <QLabel>

namespace quorvel {

namespace {
// At 1440 twips to the inch and 96 pixels to the inch, a pixel is 15 twips: 7170 gives 478.
// Integer division drops a remainder, so sizes here are multiples of 15.
int px(int twips) {
    return twips / 15;
}
}  // namespace

TestStat::TestStat(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("TestStat"));
    setWindowTitle(QStringLiteral("Testing Archive..."));
    setModal(false);
    useCompactFont(this);
    setFixedSize(px(7170), px(1350));
    move(px(210), px(495));

    auto* label = new QLabel(QStringLiteral("Current Archive"), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setGeometry(px(120), px(120), px(1275), px(255));

    curFile_ = new QLabel(this);
    curFile_->setObjectName(QStringLiteral("CurFile"));
    curFile_->setGeometry(px(180), px(480), px(6855), px(735));
    curFile_->setWordWrap(true);
    curFile_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TestStat::setArchive(const QString& path) {
    curFile_->setText(path);
}

QString TestStat::archive() const {
    return curFile_->text();
}

}  // namespace quorvel
