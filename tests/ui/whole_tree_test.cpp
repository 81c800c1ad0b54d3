// The window's account of its runs: Preview Whole Tree shows every file of a tree as the command
// line's preview does and changes nothing; Apply Changes then renames the ticked rows of every
// folder as one run, leaving the tree the command line's apply leaves; a stopped run is told on
// the status line and recorded as interrupted.
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "ui/name_list_model.hpp"
#include "ui/run_stopper.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

class WholeTreeTest : public QObject {
    Q_OBJECT

  private slots:
    void previewEqualsTheCommandLine_data();
    void previewEqualsTheCommandLine();
    void applyLeavesWhatTheCommandLineLeaves();
    void untickedRowsOfTheTreeStay();
    void listsGoBackToTheFolder();
    void stoppedApplyIsToldAndInterrupted();
    void closingDuringApplyIsInterrupted();
    void processTellsItsAccount();
    void progressCountsFilesDone();
};

namespace {

// A tree of three levels: numbered collisions, part counters, a hidden folder (never entered),
// a file whose proposal is short and one whose proposal is too short to be ticked ("mp3").
void messyTree(Folder& dir) {
    dir.add("01-first_song.mp3", "1");
    dir.add("junk intro.mp3", "2");
    dir.add("notes.txt", "3");
    dir.add("album/02_of_05_song_name.mp3", "4");
    dir.add("album/Song_Name.mp3", "5");
    dir.add("album/Song Name.mp3", "6");
    dir.add("album/Song__Name.mp3", "7");
    dir.add("album/disc two/(1_of_3)_track.mp3", "8");
    dir.add("album/disc two/a_.mp3", "9");
    dir.add("album/disc two/(2_of_3).mp3", "12");
    dir.add("album/remove me now.mp3", "11");
    dir.add(".hidden/x_y.mp3", "10");
    dir.add("empty folder/.keep", "");
}

// Every file below `root` (relative path, contents), sorted.
QStringList treeOf(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("unreadable ") + path};
        out << QDir(root).relativeFilePath(path) + "=" + QString::fromUtf8(f.readAll());
    }
    out.sort();
    return out;
}

// quorvel-cli with `args`, its journals in `state`; its standard output.
QString cli(const QStringList& args, const QString& state) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_STATE_HOME", state);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUORVEL_CLI), args);
    if (!p.waitForFinished(30000))
        return QStringLiteral("quorvel-cli did not end");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The window's rows as the command line's preview prints them: flag, original, proposed, final.
QStringList windowRows(WindowRig& rig) {
    NameListModel& org = rig.w().originalNames();
    NameListModel& proposed = rig.w().proposedNames();
    const FinalNames& finals = rig.w().finalNames();
    QStringList out;
    for (int i = 0; i < org.count(); ++i) {
        const auto row = static_cast<std::size_t>(i);
        const RenameOutcome outcome =
            row < finals.outcomes.size() ? finals.outcomes[row] : RenameOutcome::kNotRenamed;
        const QString flag = outcome == RenameOutcome::kAsProposed ? "x"
                             : outcome == RenameOutcome::kNumbered ? "n"
                                                                   : "-";
        const QString original = toQString(org.text(i));
        const QString proposal = toQString(proposed.text(i));
        // A file a rule takes away bears no name afterwards.
        const QString final = outcome == RenameOutcome::kAsProposed ? proposal
                              : outcome == RenameOutcome::kNumbered
                                  ? toQString(finals.numbered.at(row))
                              : org.goneTip(i) != nullptr ? QString()
                                                          : original;
        out << flag + "\t" + original + "\t" + proposal + "\t" + final;
    }
    return out;
}

void setUp(WindowRig& rig, bool titleCase) {
    rig.get<QLineEdit>("NewWords")->setText("junk");
    rig.get<QLineEdit>("NewNumWords")->setText("1");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(0);
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QLineEdit>("NewWords")->setText("remove me");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(5);  // Delete the file (No Confirmation!)
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QCheckBox>("TitleCase")->setChecked(titleCase);
}

QStringList cliArgs(const QString& verb, const Folder& dir, bool titleCase) {
    QStringList args{verb,     "--subdirs", "--ext",  "mp3",
                     "--rule", "1:1:junk",  "--rule", "6:1:remove me"};
    if (titleCase)
        args << "--title-case";
    return args << dir.path();
}

void previewTree(WindowRig& rig) {
    QMenu* edit = rig.get<QMenu>("EditMenu");
    QAction* preview = rig.get<QAction>("PreviewTreeAction");
    QVERIFY(edit != nullptr && preview != nullptr && edit->actions().contains(preview));
    preview->trigger();
}

}  // namespace

void WholeTreeTest::previewEqualsTheCommandLine_data() {
    QTest::addColumn<bool>("titleCase");
    QTest::newRow("as found") << false;
    QTest::newRow("title case") << true;
}

// Row for row what `quorvel-cli preview --subdirs` prints, and nothing on disk changes.
void WholeTreeTest::previewEqualsTheCommandLine() {
    QFETCH(bool, titleCase);
    Folder dir;
    messyTree(dir);
    const QStringList before = treeOf(dir.path());
    QTemporaryDir state;
    WindowRig rig;
    setUp(rig, titleCase);
    rig.pick(dir);
    previewTree(rig);
    QVERIFY(rig.w().showsWholeTree());
    QVERIFY(rig.boxes.prompts().empty());
    QCOMPARE(treeOf(dir.path()), before);

    const QStringList expected =
        cli(cliArgs("preview", dir, titleCase), state.path()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(expected.size() >= 8);
    QCOMPARE(windowRows(rig), expected);
    // The ticks are the rows the walk renames; a numbered row shows its marker.
    NameListModel& proposed = rig.w().proposedNames();
    for (int i = 0; i < proposed.count(); ++i) {
        const bool renamed = !expected[i].startsWith('-');
        QVERIFY2(proposed.isTicked(i) == renamed, qPrintable(expected[i]));
        QCOMPARE(proposed.isNumbered(i), expected[i].startsWith('n'));
    }
    QVERIFY(rig.get<QLabel>("StatusLine")->text().contains("folders"));
    // The file the rule would take away is marked, and says what Apply does with it.
    const int gone = rowsOf(rig.w().originalNames()).indexOf("album/remove me now.mp3");
    QVERIFY(gone >= 0);
    QVERIFY(rig.w().originalNames().goneTip(gone) != nullptr);
    QVERIFY2(toQString(*rig.w().originalNames().goneTip(gone)).contains("Apply Changes leaves it"),
             qPrintable(toQString(*rig.w().originalNames().goneTip(gone))));
    QVERIFY(!rig.w().proposedNames().isTicked(gone));
    QVERIFY(dir.has("album/remove me now.mp3"));  // only pretended
}

// Apply Changes after the preview leaves the tree `quorvel-cli apply --subdirs` leaves for the
// same ticks, in one run of the journal.
void WholeTreeTest::applyLeavesWhatTheCommandLineLeaves() {
    Folder byWindow;
    Folder byCli;
    messyTree(byWindow);
    messyTree(byCli);
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("quorvel/journal").toStdString());
    setUp(rig, false);
    rig.pick(byWindow);
    previewTree(rig);
    const int ticked = rig.w().proposedNames().tickedCount();
    QVERIFY(ticked >= 5);
    const auto numbered = static_cast<int>(rig.w().finalNames().numberedCount);
    QCOMPARE(numbered, 2);  // Song_Name and Song__Name meet Song Name
    rig.get<QPushButton>("Apply")->click();
    QVERIFY(!rig.w().showsWholeTree());  // the folder is listed anew
    cli(cliArgs("apply", byCli, false), state.path());
    // Apply Changes renames and does nothing else: the file the deleting rule takes away with
    // the command line's walk stays.
    QStringList expected = treeOf(byCli.path());
    QVERIFY(!expected.contains("album/remove me now.mp3=11"));
    expected << "album/remove me now.mp3=11";
    expected.sort();
    QCOMPARE(treeOf(byWindow.path()), expected);
    QVERIFY(treeOf(byWindow.path()) != [] {
        Folder fresh;
        messyTree(fresh);
        return treeOf(fresh.path());
    }());
    QCOMPARE(rig.get<QLabel>("StatusLine")->text(),
             QStringLiteral("Renamed %1 of %1 (%2 numbered)").arg(ticked).arg(numbered));

    // The window's run is one run of the journal, ended normally, holding every rename.
    const QString history = cli({"history", "--json"}, state.path());
    const QStringList runs = history.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(runs.size(), 2);  // the command line's, newest first, then the window's
    QVERIFY2(runs[1].contains(QStringLiteral("\"renames\":%1").arg(ticked)), qPrintable(runs[1]));
    QVERIFY2(runs[1].contains("\"interrupted\":false"), qPrintable(runs[1]));
    QVERIFY2(runs[1].contains(byWindow.path()), qPrintable(runs[1]));
}

void WholeTreeTest::untickedRowsOfTheTreeStay() {
    Folder dir;
    messyTree(dir);
    WindowRig rig;
    rig.pick(dir);
    previewTree(rig);
    NameListModel& org = rig.w().originalNames();
    NameListModel& proposed = rig.w().proposedNames();
    int row = -1;
    for (int i = 0; i < org.count(); ++i) {
        if (toQString(org.text(i)) == "album/disc two/(1_of_3)_track.mp3")
            row = i;
    }
    QVERIFY(row >= 0);
    QVERIFY(proposed.isTicked(row));
    proposed.setTicked(row, false);
    rig.get<QPushButton>("Apply")->click();
    QVERIFY(dir.has("album/disc two/(1_of_3)_track.mp3"));
    QVERIFY(dir.has("album/02 - of 05 song name.mp3") || !dir.has("album/02_of_05_song_name.mp3"));
    QVERIFY(!dir.has("01-first_song.mp3"));
    QVERIFY(dir.has(".hidden/x_y.mp3"));  // never entered
}

// Pre-process, or a new listing, shows the folder's own files again.
void WholeTreeTest::listsGoBackToTheFolder() {
    Folder dir;
    messyTree(dir);
    WindowRig rig;
    rig.pick(dir);
    previewTree(rig);
    QVERIFY(rig.w().originalNames().count() > 4);
    // A click on a row of the tree puts its name, without its folder, into the rule editor.
    auto* list = rig.get<QListView>("OrgNames");
    for (int i = 0; i < rig.w().originalNames().count(); ++i) {
        if (toQString(rig.w().originalNames().text(i)).startsWith("album/")) {
            emit list->clicked(list->model()->index(i, 0));
            QVERIFY(!rig.get<QLineEdit>("NewWords")->text().contains('/'));
            break;
        }
    }
    rig.get<QPushButton>("Process")->click();
    QVERIFY(!rig.w().showsWholeTree());
    QCOMPARE(rowsOf(rig.w().originalNames()),
             QStringList({"01-first_song.mp3", "junk intro.mp3", "notes.txt"}));
}

// Stopped in the middle of Apply Changes: the status line tells how far it came and that Undo
// reverts it, and the journal's history says interrupted.
void WholeTreeTest::stoppedApplyIsToldAndInterrupted() {
    Folder dir;
    for (int i = 0; i < 450; ++i)
        dir.add(QStringLiteral("%1_some_song.mp3").arg(i, 3, 10, QChar('0')));
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("quorvel/journal").toStdString());
    rig.pick(dir);
    rig.get<QPushButton>("Process")->click();
    QCOMPARE(rig.w().proposedNames().tickedCount(), 450);
    // Esc after the counter shows the first hundred renames.
    auto* counter = rig.get<QLabel>("NowAt(1)");
    bool stopped = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!stopped && rig.w().running() && !counter->text().isEmpty() &&
            counter->text().toInt() > 0) {
            stopped = true;
            rig.w().stopper().request();
        }
    });
    poll.start(0);
    rig.w().userServices().processPendingEvents();
    // The renames let events through every hundred rows: the stop lands among them.
    rig.get<QPushButton>("Apply")->click();
    poll.stop();
    QVERIFY(stopped);
    const QString status = rig.get<QLabel>("StatusLine")->text();
    const QRegularExpression told(
        QStringLiteral("^Stopped after (\\d+) of 450 renames: Undo Last Run reverts them$"));
    const QRegularExpressionMatch m = told.match(status);
    QVERIFY2(m.hasMatch(), qPrintable(status));
    const int renamed = m.captured(1).toInt();
    QVERIFY(renamed > 0 && renamed < 450);
    QCOMPARE(dir.files().filter(" some song").size(), renamed);
    QCOMPARE(counter->text().toInt(), renamed);  // the counter counts files renamed
    const QString history = cli({"history", "--json"}, state.path());
    QVERIFY2(history.contains("\"interrupted\":true"), qPrintable(history));
}

// Closed in the middle of Apply Changes (the question answered Yes): the run stops after the file
// at hand, the window closes, and the journal's history says interrupted.
void WholeTreeTest::closingDuringApplyIsInterrupted() {
    Folder dir;
    for (int i = 0; i < 450; ++i)
        dir.add(QStringLiteral("%1_some_song.mp3").arg(i, 3, 10, QChar('0')));
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("quorvel/journal").toStdString());
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    rig.pick(dir);
    rig.get<QPushButton>("Process")->click();
    auto* counter = rig.get<QLabel>("NowAt(1)");
    bool closed = false;
    rig.boxes.script.answers = {Answer::kYes};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!closed && rig.w().running() && counter->text().toInt() > 0) {
            closed = true;
            rig.w().close();
        }
    });
    poll.start(0);
    rig.get<QPushButton>("Apply")->click();
    poll.stop();
    QVERIFY(closed);
    QVERIFY(!rig.w().isVisible());
    const int renamed = dir.files().filter(" some song").size();
    QVERIFY(renamed > 0 && renamed < 450);
    const QString history = cli({"history", "--json"}, state.path());
    QVERIFY2(history.contains("\"interrupted\":true"), qPrintable(history));
}

// Process (Auto Apply) tells what it did: the renames, the numbered ones and the file a rule
// moved to the Trash (the folder lies on the medium of the tests' own Trash).
void WholeTreeTest::processTellsItsAccount() {
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        QSKIP("needs the tests' own Trash: ctest sets XDG_DATA_HOME");
    QVERIFY(QDir().mkpath(dataHome));
    QTemporaryDir tmp(QDir(dataHome).filePath("../account-XXXXXX"));
    QVERIFY(tmp.isValid());
    const QString folder = QDir(tmp.path()).filePath("Music");
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"Song Name.mp3", "Song_Name.mp3", "01-a_b.mp3", "remove me.mp3"}) {
        QFile f(QDir(folder).filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    WindowRig rig;
    rig.get<QLineEdit>("NewWords")->setText("remove me");
    rig.get<QLineEdit>("NewNumWords")->setText("1");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(5);  // Delete the file (No Confirmation!)
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QCheckBox>("DoAuto")->setChecked(true);
    rig.w().topDir() = fromQPath(folder);
    rig.w().loadDir(rig.w().topDir());
    rig.get<QPushButton>("Process")->click();
    QCOMPARE(QDir(folder).entryList(QDir::Files),
             QStringList({"01 - a b.mp3", "Song Name 1.mp3", "Song Name.mp3"}));
    QCOMPARE(rig.get<QLabel>("StatusLine")->text(),
             QStringLiteral("Renamed 2 of 2 (1 numbered), 1 moved to the Trash"));
}

// Counter 0 counts the names cleaned over the whole tree, not the row of the folder at hand.
void WholeTreeTest::progressCountsFilesDone() {
    Folder dir;
    for (int i = 0; i < 150; ++i) {
        dir.add(QStringLiteral("%1_a.mp3").arg(i, 3, 10, QChar('0')));
        dir.add(QStringLiteral("sub/%1_b.mp3").arg(i, 3, 10, QChar('0')));
    }
    WindowRig rig;
    rig.pick(dir);
    previewTree(rig);
    QCOMPARE(rig.w().originalNames().count(), 300);
    QCOMPARE(rig.get<QLabel>("NowAt(0)")->text(), QStringLiteral("300"));
    QCOMPARE(rig.get<QLabel>("NowAt(1)")->text(), QString());  // nothing renamed
}

QTEST_MAIN(WholeTreeTest)
#include "whole_tree_test.moc"
