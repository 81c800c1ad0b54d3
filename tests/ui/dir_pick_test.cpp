// The directory picker: what its three lists show, a double-click opens a directory and a
// single click does not, "Use this Dir" hides it and keeps its place, the close box cancels,
// activation reads the disk anew, and a drive whose remembered directory is gone opens at its
// root.
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringListModel>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>

#include "ui/dir_pick.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

class DirPickTest : public QObject {
    Q_OBJECT

  private slots:
    void startsAtGivenDirectory();
    void listsAncestorsSubDirsAndFiles();
    void clicks_data();
    void clicks();
    void doneHidesAndKeepsItsPlace();
    void closeBoxCancels();
    void cancelButtonCancels_data();
    void cancelButtonCancels();
    void pathBoxOpensATypedPath_data();
    void pathBoxOpensATypedPath();
    void pathBoxCompletesFolderNames();
    void namesNotUtf8ShowAsTheListsShowThem_data();
    void namesNotUtf8ShowAsTheListsShowThem();
    void drivePlaces_data();
    void drivePlaces();
    void activationRefreshes();
    void driveListRootFirst();
    void driveWithRemovedDirectoryOpensAtItsRoot();
    void smallestSizeKeepsTheButton();
};

namespace {

// The member order matters: pick is built from fs and dir, and being declared last it is destroyed
// first, while both still exist.
struct Picker {
    PosixFileSystem fs;
    Folder dir;
    std::unique_ptr<DirPick> pick;

    // Each directory holds differently named files, so the file list alone tells which one is
    // open: "inside.mp3" means alpha, "x.txt" means beta.
    Picker() {
        dir.add("alpha/inside.mp3");
        dir.add("beta/x.txt");
        dir.add("one.mp3");
        dir.add("two.mp3");
        pick = std::make_unique<DirPick>(fs, nullptr, dir.text());
    }
    template <class T>
    T* get(const char* name) {
        // Gives null when no child has both this name and type T; callers use the result
        // unchecked, so a renamed widget crashes the test.
        return pick->findChild<T*>(QString::fromLatin1(name));
    }
    QString picked() { return get<QLabel>("Picked")->text(); }
    QStringList fileRows() {
        QStringList out;
        // Reads the model, not the view, so rows scrolled out of sight count too.
        auto* m = get<QListView>("FileLst")->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString();
        return out;
    }
    QTreeWidgetItem* dirItem(const QString& text) {
        const auto found =
            get<QTreeWidget>("DirLst")->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        // An ancestor of the temporary folder may bear the same name. The search meets a parent
        // before its children, so the last match is the deepest row.
        return found.isEmpty() ? nullptr : found.back();
    }
    // Answers the modal show from inside it.
    bool pickWith(std::function<void()> act) {
        // The timer is set before pick() blocks and fires once the dialog's event loop runs. The
        // callback has to end the dialog, by "Done" or close(), or pick() does not return.
        QTimer::singleShot(0, [this, act] {
            QVERIFY(pick->isVisible());
            act();
        });
        return pick->pick();
    }
};

}  // namespace

void DirPickTest::startsAtGivenDirectory() {
    Picker p;
    QCOMPARE(p.pick->objectName(), QStringLiteral("DirPick"));
    QCOMPARE(p.pick->windowTitle(),
             QStringLiteral("Double-Click on the directory to be processed"));
    QCOMPARE(p.pick->size(), QSize(566, 354));
    QCOMPARE(p.picked(), p.dir.path());
    QCOMPARE(toQString(p.pick->picked()), p.dir.path());
    QCOMPARE(p.get<QLabel>("Label1(0)")->text(), QStringLiteral("&Drive:"));
    QCOMPARE(p.get<QLabel>("Label1(0)")->buddy(), p.get<QComboBox>("DriveLst"));
    QCOMPARE(p.get<QLabel>("Label1(1)")->text(), QStringLiteral("Di&rectory:"));
    QCOMPARE(p.get<QLabel>("Label1(2)")->text(), QStringLiteral("Files:"));
    QCOMPARE(p.get<QPushButton>("Done")->text(), QStringLiteral("Use this Dir"));
}

void DirPickTest::listsAncestorsSubDirsAndFiles() {
    Picker p;
    auto* dirs = p.get<QTreeWidget>("DirLst");
    // The root, every ancestor, the directory itself (current), then its sub-directories.
    QTreeWidgetItem* item = dirs->topLevelItem(0);
    QCOMPARE(item->text(0), QStringLiteral("/"));
    QStringList chain;
    // Goes down by first children until the current row; the childCount test ends the walk at a
    // leaf if the current row is never met.
    while (item->childCount() > 0 && item != dirs->currentItem()) {
        item = item->child(0);
        chain << item->text(0);
    }
    // mid(1) drops the leading slash, which the root row stands for: "/tmp/x" gives the chain
    // "tmp", "x".
    QCOMPARE(chain.join('/'), p.dir.path().mid(1));
    QCOMPARE(dirs->currentItem(), item);
    QStringList subs;
    for (int i = 0; i < item->childCount(); ++i)
        subs << item->child(i)->text(0);
    QCOMPARE(subs, QStringList({"alpha", "beta"}));
    QCOMPARE(p.fileRows(), QStringList({"one.mp3", "two.mp3"}));
}

void DirPickTest::clicks_data() {
    QTest::addColumn<bool>("doubleClick");
    // Appended to the folder's path; empty means that the picker has not moved.
    QTest::addColumn<QString>("expectedTail");
    QTest::addColumn<QStringList>("expectedFiles");
    QTest::newRow("single click only highlights")
        << false << "" << QStringList({"one.mp3", "two.mp3"});
    QTest::newRow("double-click opens") << true << "/alpha" << QStringList({"inside.mp3"});
}

void DirPickTest::clicks() {
    QFETCH(bool, doubleClick);
    QFETCH(QString, expectedTail);
    QFETCH(QStringList, expectedFiles);
    Picker p;
    p.pick->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.pick.get()));
    auto* dirs = p.get<QTreeWidget>("DirLst");
    const QRect r = dirs->visualItemRect(p.dirItem("alpha"));
    // A row that is not laid out, such as one under a collapsed parent, has an invalid rectangle,
    // and the clicks would miss it.
    QVERIFY(r.isValid());
    // A double-click is a click followed by the second press.
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
    if (doubleClick)
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(p.picked(), p.dir.path() + expectedTail);
    QCOMPARE(p.fileRows(), expectedFiles);
    if (doubleClick) {
        // Up again through the ancestor row.
        const QString name = QFileInfo(p.dir.path()).fileName();
        // The row is looked up afresh because opening alpha changed what the tree shows.
        const QPoint at = dirs->visualItemRect(p.dirItem(name)).center();
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(p.picked(), p.dir.path());
    }
}

void DirPickTest::doneHidesAndKeepsItsPlace() {
    Picker p;
    const bool chosen = p.pickWith([&] {
        p.pick->openDirectory(p.dir.text() + U"/beta");
        p.get<QPushButton>("Done")->click();
    });
    QVERIFY(chosen);
    QVERIFY(!p.pick->isVisible());
    QCOMPARE(toQString(p.pick->picked()), p.dir.path() + "/beta");
    // Shown again: it opens where it was left; "Use this Dir" at once returns that directory.
    QVERIFY(p.pickWith([&] {
        QCOMPARE(p.picked(), p.dir.path() + "/beta");
        QCOMPARE(p.fileRows(), QStringList{"x.txt"});
        p.get<QPushButton>("Done")->click();
    }));
    QCOMPARE(toQString(p.pick->picked()), p.dir.path() + "/beta");
}

void DirPickTest::closeBoxCancels() {
    Picker p;
    const bool chosen = p.pickWith([&] {
        p.pick->openDirectory(p.dir.text() + U"/alpha");
        p.pick->close();
    });
    QVERIFY(!chosen);
    QVERIFY(!p.pick->isVisible());
    // The callback had moved to alpha, so this shows that cancelling also takes back moves made
    // while the dialog was open.
    QCOMPARE(toQString(p.pick->path()), p.dir.path());
    QCOMPARE(p.picked(), p.dir.path());
}

// Cancel, and Esc, cancel as the close box does: back where it was when opened.
void DirPickTest::cancelButtonCancels_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Esc") << true;
}

void DirPickTest::cancelButtonCancels() {
    QFETCH(bool, byKey);
    Picker p;
    auto* cancel = p.get<QPushButton>("Cancel");
    QVERIFY(cancel != nullptr);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    const bool chosen = p.pickWith([&] {
        p.pick->openDirectory(p.dir.text() + U"/alpha");
        if (byKey)
            QTest::keyClick(p.pick.get(), Qt::Key_Escape);
        else
            cancel->click();
    });
    QVERIFY(!chosen);
    QVERIFY(!p.pick->isVisible());
    QCOMPARE(toQString(p.pick->path()), p.dir.path());
    QCOMPARE(p.picked(), p.dir.path());
}

// A path typed or pasted into the path box opens with Enter; one that is no readable folder
// changes nothing and says why.
void DirPickTest::pathBoxOpensATypedPath_data() {
    QTest::addColumn<QString>("typed");   // below the test folder; "~" for the home folder
    QTest::addColumn<QString>("opened");  // below the test folder; empty: stays where it was
    QTest::newRow("a folder") << "/alpha"
                              << "/alpha";
    QTest::newRow("with a trailing slash") << "/beta/"
                                           << "/beta";
    QTest::newRow("pasted with blanks around") << "  /alpha  "
                                               << "/alpha";
    QTest::newRow("missing") << "/gone"
                             << "";
    QTest::newRow("a file") << "/one.mp3"
                            << "";
    QTest::newRow("home") << "~"
                          << "~";
}

void DirPickTest::pathBoxOpensATypedPath() {
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    Picker p;
    auto* box = p.get<QLineEdit>("PathBox");
    QVERIFY(box != nullptr);
    QCOMPARE(box->text(), p.dir.path());  // the box follows the directory shown
    QCOMPARE(p.get<QLabel>("PathLabel")->buddy(), box);
    const QString text = typed == "~"
                             ? typed
                             : (typed.startsWith(' ') ? "  " + p.dir.path() + typed.trimmed() + "  "
                                                      : p.dir.path() + typed);
    box->setText(text);
    QTest::keyClick(box, Qt::Key_Return);
    const QString expected = opened.isEmpty() ? p.dir.path()
                             : opened == "~"  ? QDir::homePath()
                                              : p.dir.path() + opened;
    QCOMPARE(toQString(p.pick->path()), expected);
    QCOMPARE(p.picked(), expected);
    if (opened.isEmpty()) {
        QVERIFY(box->toolTip().startsWith("Not a folder that can be read: "));
    } else {
        QCOMPARE(box->text(), expected);
        QVERIFY(box->toolTip().isEmpty());
    }
}

// Typing offers the folders (not the files) of the folder typed so far, as whole paths.
void DirPickTest::pathBoxCompletesFolderNames() {
    Picker p;
    auto* box = p.get<QLineEdit>("PathBox");
    QCompleter* completer = box->completer();
    QVERIFY(completer != nullptr);
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, p.dir.path() + "/");
    auto* model = qobject_cast<QStringListModel*>(completer->model());
    QVERIFY(model != nullptr);
    QStringList offered = model->stringList();
    offered.sort();
    QCOMPARE(offered, QStringList({p.dir.path() + "/alpha", p.dir.path() + "/beta"}));
    QTest::keyClicks(box, "al");
    completer->setCompletionPrefix(box->text());
    QCOMPARE(completer->currentCompletion(), p.dir.path() + "/alpha");
    // Nowhere to lead: nothing offered.
    box->clear();
    QTest::keyClicks(box, p.dir.path() + "/gone/");
    QVERIFY(model->stringList().isEmpty());
}

// A folder or file whose name is not valid UTF-8 shows with the escapes the main lists use,
// never U+FFFD, in the directory list, the file list, the chosen path, the path box and its
// completions; the folder opens by a double-click and by its path as shown, and is picked
// exactly as the file system spells it.
void DirPickTest::namesNotUtf8ShowAsTheListsShowThem_data() {
    QTest::addColumn<QByteArray>("folder");  // the folder's name, as bytes
    QTest::addColumn<QString>("shown");
    QTest::newRow("two bytes that are no UTF-8")
        << QByteArray("bad\xFF\xFE__bytes") << QStringLiteral("bad\\xFF\\xFE__bytes");
    QTest::newRow("a Latin-1 letter")
        << QByteArray("caf\xE9 live") << QStringLiteral("caf\\xE9 live");
}

void DirPickTest::namesNotUtf8ShowAsTheListsShowThem() {
    QFETCH(QByteArray, folder);
    QFETCH(QString, shown);
    Picker p;
    const QByteArray top = QFile::encodeName(p.dir.path());
    QVERIFY(::mkdir((top + "/" + folder).constData(), 0700) == 0);
    // Qt's file classes cannot spell such a name: made and removed by its bytes.
    const QByteArray file = top + "/" + folder + "/in\xE9.mp3";
    std::FILE* f = std::fopen(file.constData(), "w");
    QVERIFY(f != nullptr);
    std::fclose(f);
    const auto removeFolder = qScopeGuard([&] {
        ::unlink(file.constData());
        ::rmdir((top + "/" + folder).constData());
    });
    const Text raw = decodeUtf8((top + "/" + folder).toStdString());
    // Shown, the picker reads the disk anew.
    auto* dirs = p.get<QTreeWidget>("DirLst");
    p.pick->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.pick.get()));
    QTreeWidgetItem* item = p.dirItem(shown);
    QVERIFY2(item != nullptr, qPrintable(shown));
    const QString itemText = item->text(0);
    const QRect r = dirs->visualItemRect(item);
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
    QVERIFY(p.pick->path() == raw);
    const QString shownPath = p.dir.path() + "/" + shown;
    QCOMPARE(p.picked(), shownPath);
    QCOMPARE(p.fileRows(), QStringList({"in\\xE9.mp3"}));
    auto* box = p.get<QLineEdit>("PathBox");
    QCOMPARE(box->text(), shownPath);
    for (const QString& text : {p.picked(), box->text(), p.fileRows().join(' '), itemText})
        QVERIFY2(!text.contains(QChar(QChar::ReplacementCharacter)), qPrintable(text));

    // Its path as shown opens it from elsewhere, and completion offers it so.
    QVERIFY(p.pick->openDirectory(p.dir.text()));
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, p.dir.path() + "/");
    auto* model = qobject_cast<QStringListModel*>(box->completer()->model());
    QVERIFY2(model->stringList().contains(shownPath), qPrintable(model->stringList().join('|')));
    box->setText(shownPath);
    QVERIFY(p.pick->openTypedPath());
    QVERIFY(p.pick->path() == raw);

    // Picked as the file system spells it: the folder lists.
    QVERIFY(p.pickWith([&] { p.get<QPushButton>("Done")->click(); }));
    QVERIFY(p.pick->picked() == raw);
    QCOMPARE(p.fs.list(p.pick->picked(), ListKind::kFiles).size(), std::size_t{1});
}

// The drive list holds the places a user means, not every mount of the machine.
void DirPickTest::drivePlaces_data() {
    QTest::addColumn<QStringList>("mounts");  // "path|name"
    QTest::addColumn<QStringList>("places");  // "path|caption"
    QTest::newRow("a desktop") << QStringList{"/|",
                                              "/proc|",
                                              "/sys|",
                                              "/run|",
                                              "/boot/efi|",
                                              "/home|",
                                              "/snap/core/1|",
                                              "/media/ann/USB STICK|USB STICK",
                                              "/mnt/nas|",
                                              "/run/media/ann/Disk|Disk",
                                              "/media/ann/USB STICK/|USB STICK",
                                              "/mnt|"}
                               << QStringList{
                                      "/|/",
                                      "/home/ann|Home  (/home/ann)",
                                      "/media/ann/USB STICK|/media/ann/USB STICK  [USB STICK]",
                                      "/mnt|/mnt",
                                      "/mnt/nas|/mnt/nas",
                                      "/run/media/ann/Disk|/run/media/ann/Disk  [Disk]"};
    QTest::newRow("a container") << QStringList{"/|", "/dev/shm|", "/etc/hosts|"}
                                 << QStringList{"/|/", "/home/ann|Home  (/home/ann)"};
}

void DirPickTest::drivePlaces() {
    QFETCH(QStringList, mounts);
    QFETCH(QStringList, places);
    std::vector<std::pair<Text, QString>> given;
    for (const QString& m : mounts)
        given.emplace_back(fromQPath(m.section('|', 0, 0)), m.section('|', 1));
    QStringList got;
    for (const DrivePlace& place : quorvel::drivePlaces(given, U"/home/ann/"))
        got << toQString(place.root) + "|" + place.label;
    QCOMPARE(got, places);
}

void DirPickTest::activationRefreshes() {
    Picker p;
    p.dir.add("gamma/new.mp3");
    p.dir.add("three.mp3");
    QVERIFY(QDir(p.dir.file("beta")).removeRecursively());
    // The lists still show the disk as it was at construction; only the showing below brings them
    // up to date.
    QVERIFY(p.dirItem("gamma") == nullptr);
    QVERIFY(p.pickWith([&] {
        QVERIFY(p.dirItem("gamma") != nullptr);
        QVERIFY(p.dirItem("beta") == nullptr);
        QCOMPARE(p.fileRows(), QStringList({"one.mp3", "three.mp3", "two.mp3"}));
        p.get<QPushButton>("Done")->click();
    }));

    // The shown directory itself was removed: the nearest one above it that is left.
    QVERIFY(p.pick->openDirectory(p.dir.text() + U"/gamma"));
    QVERIFY(QDir(p.dir.file("gamma")).removeRecursively());
    p.pick->refresh();
    QCOMPARE(p.picked(), p.dir.path());
}

void DirPickTest::driveListRootFirst() {
    Picker p;
    auto* drives = p.get<QComboBox>("DriveLst");
    QVERIFY(drives->count() >= 1);
    QCOMPARE(drives->itemData(0).toString(), QStringLiteral("/"));
    QVERIFY(drives->itemText(0).startsWith("/"));
    // The selected drive is the mount that holds the shown directory.
    QCOMPARE(drives->currentData().toString(), toQPath(p.pick->mountOf(p.dir.text())));
}

void DirPickTest::driveWithRemovedDirectoryOpensAtItsRoot() {
    Picker p;
    auto* drives = p.get<QComboBox>("DriveLst");
    const int here = drives->currentIndex();
    const QString mount = drives->currentData().toString();
    QVERIFY(p.pick->openDirectory(p.dir.text() + U"/alpha"));
    QVERIFY(QDir(p.dir.file("alpha")).removeRecursively());
    // Emitted by hand because activated stands for a user's choice, even of the drive already
    // selected; setCurrentIndex would not send it.
    emit drives->activated(here);
    // Choosing a drive falls back to the mount itself, unlike refresh(), which stops at the
    // nearest directory left.
    QCOMPARE(p.picked(), mount);
    QCOMPARE(toQString(p.pick->path()), mount);
}

void DirPickTest::smallestSizeKeepsTheButton() {
    Picker p;
    // Makes sure that the resize below really shrinks the window from its first size.
    QVERIFY(p.pick->minimumWidth() < 566 && p.pick->minimumHeight() < 354);
    p.pick->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.pick.get()));
    p.pick->resize(p.pick->minimumSize());
    auto* done = p.get<QPushButton>("Done");
    auto* drives = p.get<QComboBox>("DriveLst");
    QVERIFY(p.pick->rect().contains(done->geometry()));
    // The 4 extra pixels leave a margin around the caption.
    QVERIFY(done->width() >= done->fontMetrics().horizontalAdvance(done->text()) + 4);
    QVERIFY(!drives->geometry().intersects(done->geometry()));
    for (const char* name : {"DirLst", "FileLst", "Picked"}) {
        QWidget* w = p.pick->findChild<QWidget*>(name);
        QVERIFY2(p.pick->rect().contains(w->geometry()), name);
        QVERIFY2(w->height() > 20, name);
    }
    // Back at the first size, the first places.
    p.pick->resize(566, 354);
    // The divisions give x 488, y 4, width 77, height 21, so the button ends at 565 in a window
    // 566 wide.
    QCOMPARE(done->geometry(), QRect(7320 / 15, 60 / 15, 1155 / 15, 315 / 15));
    // Gives x 44, y 4, width 217, height 21: the drive list ends at 261, well left of the button
    // at 488.
    QCOMPARE(drives->geometry(), QRect(660 / 15, 60 / 15, 3255 / 15, 315 / 15));
}

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// after it.
QTEST_MAIN(DirPickTest)
#include "dir_pick_test.moc"
