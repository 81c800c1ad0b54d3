#include "ui/dir_pick.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStorageInfo>
#include <QStringListModel>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <iterator>

#include "platform/path.hpp"
#include "ui/qt_text.hpp"

namespace quorvel {

namespace {

// Layout sizes are given in twips, 15 to a pixel; the division drops any remainder.
int px(int twips) {
    return twips / 15;
}

const Text kRoot(1, kDirSeparator);

// The smallest inner area: the drive list shrinks and "Use this Dir" stays in view.
constexpr int kMinWidth = 360;
constexpr int kMinHeight = 260;

// The names on the way from the root down to `dir`.
std::vector<Text> componentsOf(const Text& dir) {
    // Empty parts are skipped, so /usr//lib/ gives usr and lib, and the root gives nothing.
    std::vector<Text> parts;
    Text part;
    for (char32_t c : dir) {
        if (c == kDirSeparator) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// The directory above `dir`; none above the root.
Text parentOf(const Text& dir) {
    // The empty result for the root is what ends the climb in refresh().
    return dir == kRoot ? Text() : Text(parentDirectory(dir));
}

bool lessName(const Text& a, const Text& b) {
    return lessIgnoringCase(a, b);
}

// The paths a path typed in the box may mean: as typed, and with the \xFF escapes the picker
// shows for bytes that are not valid UTF-8 read back as those bytes.
std::vector<Text> pathsMeant(const QString& typed) {
    std::vector<Text> paths{fromQPath(typed)};
    if (Text unescaped = fromDisplayQString(typed); unescaped != paths[0])
        paths.push_back(std::move(unescaped));
    return paths;
}

// The directory list: a tree always shown fully open, so it draws no branch controls; the
// indentation alone shows the levels.
class DirTree : public QTreeWidget {
  public:
    using QTreeWidget::QTreeWidget;

  protected:
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
};

}  // namespace

std::vector<DrivePlace> drivePlaces(const std::vector<std::pair<Text, QString>>& mounts,
                                    const Text& home) {
    // A disk mounted at /mnt itself is a user's too.
    auto under = [](const Text& path, const char32_t* top) {
        const Text prefix = Text(top) + kDirSeparator;
        return path == top ||
               (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0);
    };
    std::vector<DrivePlace> places{{kRoot, toDisplayQString(kRoot)}};
    const Text homeDir = withoutTrailingSeparators(home);
    if (!homeDir.empty() && homeDir != kRoot)
        places.push_back({homeDir, QStringLiteral("Home  (%1)").arg(toDisplayQString(homeDir))});
    std::vector<DrivePlace> media;
    for (const auto& [mount, name] : mounts) {
        const Text root = withoutTrailingSeparators(mount);
        if (!under(root, U"/media") && !under(root, U"/run/media") && !under(root, U"/mnt"))
            continue;
        if (std::any_of(media.begin(), media.end(), [&](const auto& m) { return m.root == root; }))
            continue;
        QString label = toDisplayQString(root);
        if (!name.isEmpty())
            label += QStringLiteral("  [") + name + QStringLiteral("]");
        media.push_back({root, label});
    }
    std::sort(media.begin(), media.end(),
              [](const auto& a, const auto& b) { return lessIgnoringCase(a.root, b.root); });
    places.insert(places.end(), media.begin(), media.end());
    return places;
}

DirPick::DirPick(FileSystem& fs, QWidget* parent, Text startDir) : QDialog(parent), fs_(fs) {
    setObjectName(QStringLiteral("DirPick"));
    setWindowTitle(QStringLiteral("Double-Click on the directory to be processed"));
    setModal(true);
    useCompactFont(this);

    driveLabel_ = new QLabel(QStringLiteral("&Drive:"), this);
    driveLabel_->setObjectName(QStringLiteral("Label1(0)"));
    driveCombo_ = new QComboBox(this);
    driveCombo_->setObjectName(QStringLiteral("DriveLst"));
    driveLabel_->setBuddy(driveCombo_);

    useDirButton_ = new QPushButton(QStringLiteral("Use this Dir"), this);
    useDirButton_->setObjectName(QStringLiteral("Done"));
    useDirButton_->setAutoDefault(false);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("Cancel"));
    cancelButton_->setAutoDefault(false);
    cancelButton_->setToolTip(QStringLiteral("Close without choosing (Esc)"));

    pickedLabel_ = new QLabel(this);
    pickedLabel_->setObjectName(QStringLiteral("Picked"));
    pickedLabel_->setWordWrap(true);
    pickedLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The path box: a path typed or pasted opens with Enter; folder names complete as typed.
    pathLabel_ = new QLabel(QStringLiteral("P&ath:"), this);
    pathLabel_->setObjectName(QStringLiteral("PathLabel"));
    pathEdit_ = new QLineEdit(this);
    pathEdit_->setObjectName(QStringLiteral("PathBox"));
    pathLabel_->setBuddy(pathEdit_);
    completions_ = new QStringListModel(this);
    completer_ = new QCompleter(completions_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    pathEdit_->setCompleter(completer_);
    completer_->popup()->setFont(font());  // the picker's own compact font

    dirLabel_ = new QLabel(QStringLiteral("Di&rectory:"), this);
    dirLabel_->setObjectName(QStringLiteral("Label1(1)"));
    directoryTree_ = new DirTree(this);
    directoryTree_->setObjectName(QStringLiteral("DirLst"));
    directoryTree_->setHeaderHidden(true);
    directoryTree_->setRootIsDecorated(false);
    directoryTree_->setItemsExpandable(false);
    directoryTree_->setExpandsOnDoubleClick(false);
    directoryTree_->setIndentation(12);
    directoryTree_->setUniformRowHeights(true);
    directoryTree_->installEventFilter(this);
    dirLabel_->setBuddy(directoryTree_);

    filesLabel_ = new QLabel(QStringLiteral("Files:"), this);
    filesLabel_->setObjectName(QStringLiteral("Label1(2)"));
    fileNamesModel_ = new QStringListModel(this);
    fileList_ = new QListView(this);
    fileList_->setObjectName(QStringLiteral("FileLst"));
    fileList_->setModel(fileNamesModel_);
    fileList_->setUniformItemSizes(true);
    fileList_->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // What a screen reader says of the lists and boxes.
    driveCombo_->setAccessibleName(QStringLiteral("Drive"));
    pathEdit_->setAccessibleName(QStringLiteral("Path"));
    directoryTree_->setAccessibleName(QStringLiteral("Directory"));
    directoryTree_->setAccessibleDescription(QStringLiteral(
        "The folder's ancestors and sub-folders; Enter or a double-click opens one"));
    fileList_->setAccessibleName(QStringLiteral("Files"));
    pickedLabel_->setAccessibleName(QStringLiteral("Chosen directory"));

    resize(px(8490), px(5310));
    setMinimumSize(kMinWidth, kMinHeight);
    relayout();

    connect(useDirButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(pathEdit_, &QLineEdit::textEdited, this, &DirPick::completeFolders);
    connect(pathEdit_, &QLineEdit::returnPressed, this, [this] {
        // Enter chooses a completion first, when its list is open.
        if (!completer_->popup()->isVisible())
            openTypedPath();
    });
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& path) {
                pathEdit_->setText(path);
                openTypedPath();
            });
    connect(driveCombo_, &QComboBox::activated, this, &DirPick::driveChosen);
    connect(directoryTree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { openItem(item); });

    // The picker starts at the process's current directory.
    if (startDir.empty())
        startDir = fromQPath(QDir::currentPath());
    fillDrives();
    if (!openDirectory(withoutTrailingSeparators(startDir)))
        openDirectory(kRoot);
}

// Returns whether the user accepted; the chosen directory is then the one last opened. Showing the
// dialog may itself move the path, if the directory has vanished, so the place to go back to is
// kept before exec().
bool DirPick::pick() {
    pathAtOpen_ = path_;
    const bool chosen = exec() == QDialog::Accepted;
    if (!chosen) {
        // Closed without "Use this Dir": back to where it was when opened.
        if (!openDirectory(pathAtOpen_))
            refresh();
        picked_ = path_;
        showPicked();
    }
    return chosen;
}

// Finds the longest mount point that contains the directory. The character after the mount must be
// a separator: with /mnt/data mounted, /mnt/data2/x has a 2 at that place and so belongs to the
// root. The root holds every absolute path and is the answer when nothing longer fits.
Text DirPick::mountOf(const Text& dir) const {
    Text best = kRoot;
    for (const Text& m : mounts_) {
        const bool holds = m == kRoot || dir == m ||
                           (dir.size() > m.size() && dir.compare(0, m.size(), m) == 0 &&
                            dir[m.size()] == kDirSeparator);
        if (holds && m.size() > best.size())
            best = m;
    }
    return best;
}

void DirPick::fillDrives() {
    std::vector<std::pair<Text, QString>> mounted;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            mounted.emplace_back(fromQPath(volume.rootPath()), volume.name());
    }
    const std::vector<DrivePlace> places = drivePlaces(mounted, fromQPath(QDir::homePath()));

    mounts_.clear();
    const QSignalBlocker block(driveCombo_);
    driveCombo_->clear();
    for (const DrivePlace& place : places) {
        mounts_.push_back(place.root);
        driveCombo_->addItem(place.label, toQPath(place.root));
    }
    selectDriveOf(path_);
}

void DirPick::selectDriveOf(const Text& dir) {
    // The path is empty while the constructor fills the drive list for the first time.
    if (dir.empty())
        return;
    const Text mount = mountOf(dir);
    const auto it = std::find(mounts_.begin(), mounts_.end(), mount);
    if (it == mounts_.end())
        return;
    const QSignalBlocker block(driveCombo_);
    driveCombo_->setCurrentIndex(static_cast<int>(it - mounts_.begin()));
}

bool DirPick::openDirectory(const Text& wanted) {
    const Text dir = withoutTrailingSeparators(wanted);
    if (dir.empty() || dir.front() != kDirSeparator)
        return false;
    std::vector<Text> files;
    try {
        if ((fs_.attributes(dir) & FileAttribute::kDirectory) == 0)
            return false;
        files = fs_.list(dir, ListKind::kFiles);
    } catch (const RunError&) {
        return false;
    }
    path_ = dir;
    driveDirs_[mountOf(dir)] = dir;
    fillDirectories(files);
    fillFiles(files);
    selectDriveOf(dir);
    picked_ = path_;
    showPicked();
    pathEdit_->setText(toDisplayQString(path_));
    pathEdit_->setToolTip(QString());
    return true;
}

bool DirPick::openTypedPath() {
    QString typed = pathEdit_->text().trimmed();
    if (typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/")))
        typed = QDir::homePath() + typed.mid(1);
    for (const Text& dir : pathsMeant(typed)) {
        if (openDirectory(dir))
            return true;
    }
    const QString why = QStringLiteral("Not a folder that can be read: %1").arg(typed);
    pathEdit_->setToolTip(why);
    pathEdit_->setAccessibleDescription(why);
    pathEdit_->selectAll();
    QApplication::beep();
    return false;
}

void DirPick::completeFolders(const QString& typed) {
    // The folders of the directory the typed path leads into, as whole paths.
    QString text = typed;
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
        text = QDir::homePath() + text.mid(1);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        completions_->setStringList({});
        return;
    }
    const QString parent = text.left(slash + 1);
    QStringList paths;
    for (const Text& dir : pathsMeant(parent)) {
        try {
            const std::vector<Text> files = fs_.list(dir, ListKind::kFiles);
            for (const Text& name : fs_.list(dir, ListKind::kFilesAndDirectories)) {
                if (name == U"." || name == U".." ||
                    std::binary_search(files.begin(), files.end(), name, lessName))
                    continue;
                try {
                    if (fs_.attributes(dir + name) & FileAttribute::kDirectory)
                        paths << parent + toDisplayQString(name);
                } catch (const RunError&) {
                    // Gone meanwhile: not offered.
                }
            }
            break;
        } catch (const RunError&) {
            // A path that leads nowhere offers nothing.
        }
    }
    // Typed with "~", offered with "~" too.
    if (text != typed)
        for (QString& path : paths)
            path = QStringLiteral("~") + path.mid(QDir::homePath().size());
    completions_->setStringList(paths);
}

void DirPick::fillDirectories(const std::vector<Text>& files) {
    directoryTree_->clear();
    rowPaths_.clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

    auto addRow = [&](QTreeWidgetItem* parent, const Text& label, const Text& dir,
                      const QIcon& icon) {
        auto* item =
            parent == nullptr ? new QTreeWidgetItem(directoryTree_) : new QTreeWidgetItem(parent);
        item->setText(0, toDisplayQString(label));
        item->setIcon(0, icon);
        item->setData(0, Qt::UserRole, static_cast<int>(rowPaths_.size()));
        rowPaths_.push_back(dir);
        return item;
    };

    // The ancestors, each one level deeper, down to the directory itself.
    QTreeWidgetItem* current = addRow(nullptr, kRoot, kRoot, open);
    Text walked = kRoot;
    for (const Text& part : componentsOf(path_)) {
        walked = joinPath(walked, part);
        current = addRow(current, part, walked, open);
    }

    // Its sub-directories: the entries that are not ordinary files and are directories.
    std::vector<Text> subDirs;
    try {
        const std::vector<Text> all = fs_.list(path_, ListKind::kFilesAndDirectories);
        std::vector<Text> others;
        std::set_difference(all.begin(), all.end(), files.begin(), files.end(),
                            std::back_inserter(others), lessName);
        for (const Text& name : others) {
            if (name == U"." || name == U"..")
                continue;
            try {
                if (fs_.attributes(joinPath(path_, name)) & FileAttribute::kDirectory)
                    subDirs.push_back(name);
            } catch (const RunError&) {
                // Gone meanwhile: not listed.
            }
        }
    } catch (const RunError&) {
        // An unreadable directory shows no sub-directories.
    }
    for (const Text& name : subDirs)
        addRow(current, name, joinPath(path_, name), closed);

    directoryTree_->expandAll();
    directoryTree_->setCurrentItem(current);
    directoryTree_->scrollToItem(current);
}

void DirPick::fillFiles(const std::vector<Text>& files) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(files.size()));
    for (const Text& f : files)
        names.push_back(toDisplayQString(f));
    fileNamesModel_->setStringList(names);
}

// Reads the drives again before the directory, so that a volume mounted or removed meanwhile is
// taken into account when the path is assigned to a drive.
void DirPick::refresh() {
    fillDrives();
    // The directory may have gone since: the nearest directory above it that still exists.
    Text dir = path_;
    // If /a/b/c has gone, /a/b is tried, then /a, then the root. After the root the parent is
    // empty and the loop ends. An empty path skips the loop and goes straight to the root below.
    while (!dir.empty() && !openDirectory(dir))
        dir = parentOf(dir);
    if (dir.empty())
        openDirectory(kRoot);
    picked_ = path_;
    showPicked();
}

void DirPick::showPicked() {
    pickedLabel_->setText(toDisplayQString(picked_));
}

void DirPick::driveChosen(int index) {
    if (index < 0 || index >= static_cast<int>(mounts_.size()))
        return;
    // Mount and target are copies, because opening a directory writes to the table of remembered
    // directories.
    const Text mount = mounts_[static_cast<size_t>(index)];
    const auto remembered = driveDirs_.find(mount);
    // A drive not visited yet starts at its mount point.
    const Text target = remembered == driveDirs_.end() ? mount : remembered->second;
    if (openDirectory(target))
        return;
    // The directory last shown there is gone: the drive's root instead.
    if (target != mount && openDirectory(mount))
        return;
    // The drive cannot be read: everything stays, only the drive list shows the new choice.
    const QSignalBlocker block(driveCombo_);
    driveCombo_->setCurrentIndex(index);
}

void DirPick::openItem(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    const int row = item->data(0, Qt::UserRole).toInt();
    if (row < 0 || row >= static_cast<int>(rowPaths_.size()))
        return;
    // This must be a copy: opening a directory clears the list of paths and rebuilds it, and a
    // reference into it would be left dangling. The item itself is gone after that call as well.
    const Text dir = rowPaths_[static_cast<size_t>(row)];
    // The row may name a directory that was deleted after the tree was drawn; reading everything
    // again removes it from view.
    if (!openDirectory(dir))
        refresh();
}

// Opening the dialog brings a show and then an activation, which would read the disk twice. The
// show sets the flag, the activation after it only clears the flag, and coming back from another
// window finds it cleared and refreshes.
bool DirPick::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        // A show refreshes already; later activations refresh again.
        if (refreshedByShow_) {
            refreshedByShow_ = false;
        } else {
            refresh();
        }
    }
    return QDialog::event(e);
}

void DirPick::showEvent(QShowEvent* e) {
    refresh();
    refreshedByShow_ = true;
    QDialog::showEvent(e);
}

void DirPick::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    relayout();
}

// Returning true swallows the key, so Enter in the tree opens the current row and is not handled a
// second time by the tree or the dialog. Other keys go on as usual.
bool DirPick::eventFilter(QObject* watched, QEvent* e) {
    if (watched == directoryTree_ && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openItem(directoryTree_->currentItem());
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void DirPick::relayout() {
    // The places of the first size; extra width widens the lists and the path, extra height is
    // shared by the directory list and the file list. Below the first size the lists and the
    // drive list give up the room, and "Use this Dir" stays at the right edge.
    const int dx = width() - px(8490);
    const int dy = height() - px(5310);
    const int dirExtra = dy / 2;
    const int fileExtra = dy - dirExtra;
    const int useDirLeft = px(7320) + dx;
    driveLabel_->setGeometry(px(120), px(120), px(555), px(195));
    driveCombo_->setGeometry(px(660), px(60), std::min(px(3255), useDirLeft - px(105) - px(660)),
                             px(315));
    useDirButton_->setGeometry(useDirLeft, px(60), px(1155), px(315));
    // Cancel below "Use this Dir"; the chosen path beside it.
    cancelButton_->setGeometry(useDirLeft, px(480), px(1155), px(315));
    pickedLabel_->setGeometry(px(120), px(480), useDirLeft - px(105) - px(120), px(435));
    dirLabel_->setGeometry(px(60), px(960), px(1515), px(195));
    // The path box on the line of the directory list's caption.
    pathLabel_->setGeometry(px(1620), px(960), px(555), px(195));
    pathEdit_->setGeometry(px(2220), px(900), px(8475) + dx - px(2220), px(285));
    directoryTree_->setGeometry(0, px(1200), px(8475) + dx, px(2115) + dirExtra);
    filesLabel_->setGeometry(px(60), px(3420) + dirExtra, px(1515), px(195));
    fileList_->setGeometry(0, px(3660) + dirExtra, px(8475) + dx, px(1650) + fileExtra);
}

}  // namespace quorvel
