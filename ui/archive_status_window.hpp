// The archive status window "Testing Archive...": shown while a zip archive is tested, with
// the archive's full path. It has no behaviour of its own.
#pragma once

#include <QDialog>

class QLabel;

namespace quorvel {

class ArchiveStatusWindow : public QDialog {
    Q_OBJECT
  public:
    explicit ArchiveStatusWindow(QWidget* parent = nullptr);

    void setArchive(const QString& path);
    QString archive() const;

  private:
    QLabel* archivePathLabel_;
};

}  // namespace quorvel
