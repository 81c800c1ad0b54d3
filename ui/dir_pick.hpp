// The directory picker "Double-Click on the directory to be processed": a drive list of the
// places a user means (the root, the home folder, mounted removable and network media), a
// path box that opens a typed or pasted path and completes folder names, a directory list
// showing the path's ancestors and its sub-directories (a double-click opens one), and a
// preview of the directory's files. "Use this Dir" confirms, Cancel (or Esc, or the close box)
// cancels. Hidden, not destroyed, when the user confirms, so it opens again where it was left.
#pragma once

#include <QDialog>
#include <map>
#include <vector>

#include "platform/filesystem.hpp"

class QComboBox;
class QCompleter;
class QLineEdit;
class QLabel;
class QListView;
class QPushButton;
class QStringListModel;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel {

// A place of the drive list: where it leads, and its caption.
struct DrivePlace {
    Text root;
    QString label;
};

// The places of the drive list, out of the mounted file systems (mount point, volume name):
// the root first, then the home folder, then the file systems mounted under /media, /run/media
// and /mnt (removable and network media), by name. The system's own mounts (/proc, /sys, /run,
// /boot, snaps, ...) are left out.
std::vector<DrivePlace> drivePlaces(const std::vector<std::pair<Text, QString>>& mounts,
                                    const Text& home);

class DirPick : public QDialog {
    Q_OBJECT
  public:
    // The picker starts at `startDir` (the process's current directory when empty).
    explicit DirPick(FileSystem& fs, QWidget* parent = nullptr, Text startDir = Text());

    // Shows the picker modally. True when the user chose "Use this Dir"; false when the window
    // was closed, which cancels: the picker goes back to the directory it showed on opening.
    bool pick();

    // The chosen path, exactly as the file system spells it. The caption of `Picked` shows it
    // as the lists do every name: a byte that is not valid UTF-8 as an escape such as \xFF.
    const Text& picked() const { return picked_; }

    // The directory the directory list shows (no trailing separator except for "/").
    const Text& path() const { return path_; }

    // Opens `dir` in the directory list, as a double-click on it does. False (and nothing
    // changes) when it is not a readable directory.
    bool openDirectory(const Text& dir);

    // Reads the drives, the directory list and the file list anew; `Picked` follows the path.
    void refresh();

    // The place of the drive list that holds `dir`: the longest that leads to it.
    Text mountOf(const Text& dir) const;

    // Opens the path typed or pasted in the path box ("~" stands for the home folder; an
    // escape such as \xFF, as the picker shows a byte that is not valid UTF-8, for that byte
    // where the path as typed leads nowhere). False (and the box says why in its tooltip)
    // when it is not a readable directory.
    bool openTypedPath();

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void fillDrives();
    void fillDirectories(const std::vector<Text>& files);
    void fillFiles(const std::vector<Text>& files);
    void selectDriveOf(const Text& dir);
    void driveChosen(int index);
    void openItem(QTreeWidgetItem* item);
    void showPicked();
    void completeFolders(const QString& typed);
    void relayout();

    FileSystem& fs_;
    Text path_;
    Text picked_;
    Text pathAtOpen_;
    std::vector<Text> mounts_;        // mount points, "/" first
    std::map<Text, Text> driveDirs_;  // last directory shown on each mount
    std::vector<Text> rowPaths_;      // the directory of each row of the directory list
    bool refreshedByShow_ = false;

    QLabel* driveLabel_;
    QComboBox* driveCombo_;
    QPushButton* useDirButton_;
    QPushButton* cancelButton_;
    QLabel* pathLabel_;
    QLineEdit* pathEdit_;
    QCompleter* completer_;
    QStringListModel* completions_;
    QLabel* pickedLabel_;
    QLabel* dirLabel_;
    QTreeWidget* directoryTree_;
    QLabel* filesLabel_;
    QListView* fileList_;
    QStringListModel* fileNamesModel_;
};

}  // namespace quorvel
