// The main window driven through its controls on real temporary folders: the start state and
// arrangement, listing, Pre-process with its ticks, Apply Changes, Auto Apply, Process
// Sub-Dirs, the list clicks and scrolling, the commands blocked during a run, the progress
// counters and the options file across a close and a new start.
#include <sys/stat.h>
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_support.hpp"
#include "engine/options_file.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/run_lock.hpp"
#include "quorvel/version.hpp"
#include "ui/archive_status_window.hpp"
#include "ui/dir_pick.hpp"
#include "ui/name_list_model.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void controlsShown_data();
    void controlsShown();
    void controlsDoNotOverlap();
    void startState();
    void extraRoomGoesToTheLists();
    void smallSizesKeepEveryControl_data();
    void smallSizesKeepEveryControl();
    void accessKeysAreUnique();

    void loadDirListsFilesOnly();
    void loadDirOfMissingFolder();

    void preProcessTicks_data();
    void preProcessTicks();
    void preProcessDeletedFileGivesEmptyUntickedRow();
    void deletingRuleMovesToTheTrashMarksTheRowAndUndoBringsItBack();
    void withoutATrashTheRuleDeletesAndSaysSo();
    void aLargeFolderSeesEntriesThatTakeAProposal();
    void preProcessEmptyExtension();
    void preProcessEmptyList();
    void preProcessClampsRuleNumbers();
    void preProcessUsesTickedRulesOnly();
    void archiveTestShowsStatusWindow_data();
    void archiveTestShowsStatusWindow();
    void messagesNameFilesBelowTheFolderPicked_data();
    void messagesNameFilesBelowTheFolderPicked();

    void applyRenamesTickedRowsOnly();
    void applyWithNothingTicked();
    void autoApplyCaptionsAndStates();
    void autoApplyProcessRenamesAtOnce();
    void autoApplyWithoutDirectoryDoesNothing();
    void greyedSubDirsNeverTakesEffect();
    void processSubDirsRenamesTreeAndReportsNothing();
    void runsNeverLeaveTheFolderThroughASwappedDirectory();

    void nameClickLoadsWords();
    void scrollingKeepsListsInStep();
    void longNamesScrollSideways();
    void listedCountShown();

    void commandsBlockedDuringRun();
    void stopAtAFileBoundary_data();
    void stopAtAFileBoundary();
    void stopDuringApplyChanges();
    void stopInsideTheTreeListsItAnew();
    void closeDuringRunAsksToStop_data();
    void closeDuringRunAsksToStop();
    void closeDuringListingWaitsForIt();
    void listingsHandEventsOn();
    void archiveStatusOnlyForLongTests();
    void progressCounters();

    void optionsRoundTrip();
    void optionsReadError();
    void optionsWriteErrorStillCloses();
    void pickDirThroughPicker();
    void pickAFolderWhoseNameIsNotUtf8();

    void menuBarAboveTheControls();
    void optionsMenuFollowsTheBoxes();
    void aboutTellsTheVersion();
    void undoLastRunRevertsTheLastApply();
    void runsMeetingAnotherInTheirTreeDoNothing();
    void undoLastRunTellsWhatStaysAndCancelChangesNothing();
    void undoLastRunActsOnTheFolderOnScreen();
    void historyListsTheRunsAndUndoesTheChosenOne();
    void runAccountsTellTheNumberedAlike_data();
    void runAccountsTellTheNumberedAlike();
    void undoTellsItsOwnAccountAndListsTheFolder_data();
    void undoTellsItsOwnAccountAndListsTheFolder();
    void redoFromHistoryAsksAndTellsItSo();
    void unsafeRenamesAreToldOnceARun();
};

namespace {

QRect px(int l, int t, int w, int h) {
    return QRect(l / 15, t / 15, w / 15, h / 15);
}

// The controls keep their arrangement one menu bar's height lower.
int menuBarHeight(WindowRig& rig) {
    return rig.get<QMenuBar>("MenuBar")->height();
}

QRect belowMenuBar(WindowRig& rig, QRect place) {
    return place.translated(0, menuBarHeight(rig));
}

void process(WindowRig& rig) {
    rig.get<QPushButton>("Process")->click();
}

// Pre-process and Apply Changes in `dir`, as one run journaled in `journal`.
void applyJournaled(WindowRig& rig, const Folder& dir, const std::string& journal) {
    rig.w().setJournalFolder(journal);
    rig.pick(dir);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
}

// What File > History... showed of the newest run, and the report of its Undo.
struct HistoryUndo {
    QString folder;
    QString report;
};

// Opens File > History..., chooses the newest run and clicks Undo (its question answered as
// the scripted boxes answer it), then closes the dialog.
HistoryUndo undoNewestInHistory(WindowRig& rig) {
    HistoryUndo seen;
    QTimer::singleShot(0, &rig.w(), [&] {
        auto* dialog = rig.w().findChild<QDialog*>(QStringLiteral("HistoryDialog"));
        QVERIFY(dialog != nullptr);
        auto* runs = dialog->findChild<QTableWidget*>(QStringLiteral("HistoryRuns"));
        seen.folder = runs->item(0, 2)->text();
        runs->selectRow(0);
        dialog->findChild<QPushButton*>(QStringLiteral("HistoryUndo"))->click();
        seen.report =
            dialog->findChild<QPlainTextEdit*>(QStringLiteral("HistoryReport"))->toPlainText();
        dialog->reject();
    });
    rig.get<QAction>("HistoryAction")->trigger();
    return seen;
}

}  // namespace

namespace {

// Every control of the window with the caption it shows at the start.
struct Control {
    const char* name;
    const char* caption;
};

const Control kControls[] = {
    {"PkDir", "Pick &Dir..."},
    {"Process", "&Pre-process"},
    {"NowAt(0)", ""},
    {"Apply", "&Apply Changes"},
    {"DoAuto", "Auto Apply"},
    {"DoSubs", "Process Sub-Dirs"},
    {"ver", kVersionCaption},
    {"Label2(0)", "Original Names"},
    {"Label4", "Expected Extension:"},
    {"ExtList", "mp3"},
    {"TitleCase", "Title Case"},
    {"ArtAct", "Enable Actions 7,8,9"},
    {"TestZip", "Test Zips"},
    {"OrgNames", ""},
    {"Label2(1)", "Proposed Names"},
    {"NowAt(1)", ""},
    {"NewNames", ""},
    {"StatusLine", "0 files, 0 ticked, 0 will get a number"},
    {"Label3", "Building list of proposed name changes..."},
    {"Label1(1)", "Words to look for:"},
    {"NewWords", ""},
    {"Label1(0)", "# of Words:"},
    {"NewNumWords", ""},
    {"Label1(2)", "Action:"},
    {"ActTypes", "Delete String + ??  words"},
    {"ActUpd", "Update"},
    {"ActAdd", "Add"},
    {"ActDel", "De&lete"},
    {"ActionUP", "&Up"},
    {"ActionDN", "Do&wn"},
    {"ActLst", ""},
    {"OrgCount", ""},
};

// What a control shows as its caption.
QString captionOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return QString();
}

// The caption as drawn: a single "&" marks the shortcut letter and is not shown.
QString drawnCaption(QWidget* w, const QString& caption) {
    if (!qobject_cast<QAbstractButton*>(w))
        return caption;
    QString drawn;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        drawn += caption[i];
    }
    return drawn;
}

// The part of a control its caption is drawn in, in the control's own coordinates: the
// contents rect, less what the style keeps for a check box's box or a combo box's arrow.
QRect captionRect(QWidget* w) {
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(c);
        option.text = c->text();
        return c->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c) &
               c->contentsRect();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(c);
        option.editable = c->isEditable();
        return c->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                          QStyle::SC_ComboBoxEditField, c) &
               c->contentsRect();
    }
    return w->contentsRect();
}

// Where the ink of a caption lies in its control, placed as Qt draws it: the caption's line
// put in the caption's room by the control's alignment (a label's own, centred on a push button,
// else left and centred vertically), the glyphs' tight bounds on that line's baseline.
QRect captionInk(QWidget* w, const QString& drawn) {
    const QFontMetrics metrics(w->font());
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (auto* l = qobject_cast<QLabel*>(w))
        alignment = l->alignment();
    else if (qobject_cast<QPushButton*>(w))
        alignment = Qt::AlignCenter;
    const QRect line = QStyle::alignedRect(
        w->layoutDirection(), alignment, QSize(metrics.horizontalAdvance(drawn), metrics.height()),
        captionRect(w));
    const QRect glyphs = metrics.tightBoundingRect(drawn);  // relative to the baseline's start
    return glyphs.translated(line.left(), line.top() + metrics.ascent());
}

// A control's place in the window's coordinates.
QRect placeInWindow(QWidget* w, QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// What a user sees of a control, in the window's coordinates: a label is only its caption's ink
// (nothing while it is empty); any other control is seen whole.
QRect seenPart(QWidget* w, QWidget* window) {
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty())
            return QRect();
        return captionInk(w, l->text()).translated(w->mapTo(window, QPoint(0, 0)));
    }
    return placeInWindow(w, window);
}

}  // namespace

void MainWindowTest::controlsShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    for (const Control& c : kControls)
        QTest::newRow(c.name) << QString::fromLatin1(c.name) << QString::fromUtf8(c.caption);
}

// At the window's start size every control is shown, lies inside the window, and shows its
// whole caption.
void MainWindowTest::controlsShown() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    QWidget* w = rig.w().findChild<QWidget*>(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    QCOMPARE(captionOf(w), caption);
    QVERIFY2(w->isVisible(), qPrintable(name));
    QVERIFY2(w->width() > 0 && w->height() > 0, qPrintable(name));
    const QRect place = placeInWindow(w, &rig.w());
    QVERIFY2(rig.w().rect().contains(place),
             qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves the window of %6x%7")
                            .arg(name)
                            .arg(place.x())
                            .arg(place.y())
                            .arg(place.width())
                            .arg(place.height())
                            .arg(rig.w().width())
                            .arg(rig.w().height())));
    if (caption.isEmpty())
        return;
    // The whole line is wide enough, and the glyphs' ink lies within the room top to bottom.
    const QString drawn = drawnCaption(w, caption);
    const QFontMetrics metrics(w->font());
    const QRect room = captionRect(w);
    const QRect ink = captionInk(w, drawn);
    QVERIFY2(metrics.horizontalAdvance(drawn) <= room.width(),
             qPrintable(QStringLiteral("\"%1\" needs %2 pixels, %3 has %4")
                            .arg(drawn)
                            .arg(metrics.horizontalAdvance(drawn))
                            .arg(name)
                            .arg(room.width())));
    QVERIFY2(ink.top() >= room.top() && ink.bottom() <= room.bottom(),
             qPrintable(QStringLiteral("\"%1\" is inked from %2 to %3, %4 shows %5 to %6")
                            .arg(drawn)
                            .arg(ink.top())
                            .arg(ink.bottom())
                            .arg(name)
                            .arg(room.top())
                            .arg(room.bottom())));
}

// At the window's start size no control covers what a user sees of another (a label's caption,
// any other control whole), except the proposed names over the label that shows while they are
// refilled.
void MainWindowTest::controlsDoNotOverlap() {
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    std::vector<std::pair<QString, QRect>> places;
    for (const Control& c : kControls) {
        QWidget* w = rig.get<QWidget>(c.name);
        QVERIFY2(w != nullptr, c.name);
        places.emplace_back(QString::fromLatin1(c.name), seenPart(w, &rig.w()));
    }
    const auto intended = [](const QString& a, const QString& b) {
        return (a == u"Label3" && b == u"NewNames") || (a == u"NewNames" && b == u"Label3");
    };
    int overlaps = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        for (std::size_t j = i + 1; j < places.size(); ++j) {
            const auto& [a, placeA] = places[i];
            const auto& [b, placeB] = places[j];
            if (intended(a, b) || !placeA.intersects(placeB))
                continue;
            ++overlaps;
            qWarning("%s overlaps %s", qPrintable(a), qPrintable(b));
        }
    }
    QCOMPARE(overlaps, 0);
}

void MainWindowTest::startState() {
    WindowRig rig;
    MainWindow& w = rig.w();
    QCOMPARE(w.objectName(), QStringLiteral("Main"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Brisvane (alpha version)"));
    QCOMPARE(w.size(), QSize(620, 559 + menuBarHeight(rig)));
    QVERIFY(w.topDir().empty());
    QCOMPARE(w.editing(), 0);
    QCOMPARE(w.readOptions(), OptionFlags{0});
    QVERIFY(rig.get<QPushButton>("Apply")->isEnabled());
    QVERIFY(!rig.get<QCheckBox>("DoSubs")->isEnabled());
    for (const char* name : {"ActAdd", "ActUpd", "ActDel"}) {
        QVERIFY2(!rig.get<QPushButton>(name)->isEnabled(), name);
    }
    auto* ext = rig.get<QComboBox>("ExtList");
    QVERIFY(ext->isEditable());
    QStringList extensions;
    for (int i = 0; i < ext->count(); ++i)
        extensions << ext->itemText(i);
    QCOMPARE(extensions,
             QStringList({"mp3", "mid", "jpg", "gif", "txt", "exe", "zip", "cdg", "nfo"}));
    auto* types = rig.get<QComboBox>("ActTypes");
    QVERIFY(!types->isEditable());
    QStringList entries;
    for (int i = 0; i < types->count(); ++i) {
        entries << types->itemText(i);
        QCOMPARE(types->itemData(i).toInt(), i + 1);
    }
    QCOMPARE(
        entries,
        QStringList({"Delete String + ??  words", "Convert to Directory", "Change Extension",
                     "Delete String if followed by a number", "Delete the file (With Confirmation)",
                     "Delete the file (No Confirmation!)", "First Last -> Last, First",
                     "Move to front of name", "The Name -> Name, The"}));
    auto* rules = rig.get<QTreeWidget>("ActLst");
    QCOMPARE(rules->columnCount(), 3);
    QCOMPARE(rules->headerItem()->text(0), QStringLiteral("Words"));
    QCOMPARE(rules->headerItem()->text(1), QStringLiteral("Number"));
    QCOMPARE(rules->headerItem()->text(2), QStringLiteral("Action"));
    QCOMPARE(rules->topLevelItemCount(), 0);
    // The proposed names lie over the label that shows while they are refilled.
    QVERIFY(
        rig.get<QListView>("NewNames")->geometry().contains(rig.get<QLabel>("Label3")->geometry()));
    QVERIFY(rig.boxes.prompts().empty());
}

void MainWindowTest::extraRoomGoesToTheLists() {
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    const int menu = menuBarHeight(rig);
    rig.w().resize(620 + 90, 559 + menu + 300);
    auto* org = rig.get<QListView>("OrgNames");
    auto* proposed = rig.get<QListView>("NewNames");
    auto* rules = rig.get<QTreeWidget>("ActLst");
    QCOMPARE(org->width(), 613 + 90);
    QCOMPARE(proposed->width(), 613 + 90);
    QCOMPARE(rules->width(), 613 + 90);
    QCOMPARE(org->height() + proposed->height() + rules->height(), 147 + 149 + 113 + 300);
    // Nothing overlaps: each part starts below the one above it and the rule list ends at the
    // window's bottom edge as it does at the first size.
    QVERIFY(rig.get<QLabel>("Label2(1)")->y() >= org->geometry().bottom());
    auto* status = rig.get<QLabel>("StatusLine");
    QVERIFY(status->y() >= proposed->geometry().bottom());
    QVERIFY(rig.get<QPushButton>("ActAdd")->y() >= status->geometry().bottom());
    QCOMPARE(559 - (444 + 113), rig.w().height() - (rules->y() + rules->height()));
    QCOMPARE(rig.get<QPushButton>("PkDir")->geometry(), belowMenuBar(rig, px(60, 60, 915, 315)));
    rig.w().resize(620, 559 + menu);
    QCOMPARE(rules->geometry(), belowMenuBar(rig, px(60, 6660, 9195, 1695)));
    QCOMPARE(proposed->geometry(), belowMenuBar(rig, px(60, 3300, 9195, 2235)));
}

void MainWindowTest::smallSizesKeepEveryControl_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("smallest") << QSize(480, 380);
    QTest::newRow("narrow") << QSize(480, 559);
    QTest::newRow("low") << QSize(620, 380);
    QTest::newRow("between") << QSize(550, 420);
}

void MainWindowTest::smallSizesKeepEveryControl() {
    QFETCH(QSize, size);
    WindowRig rig;
    // The sizes are those of the controls' area; the menu bar lies above it.
    const int menu = menuBarHeight(rig);
    QCOMPARE(rig.w().minimumSize(), QSize(480, 380 + menu));
    // The first size fits the screen it opens on.
    const QRect room = rig.w().screen()->availableGeometry();
    QVERIFY(rig.w().width() <= room.width() && rig.w().height() <= room.height());
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    rig.w().resize(size + QSize(0, menu));
    QCOMPARE(rig.w().size(), size + QSize(0, menu));
    // Every control lies whole inside the window and none covers another, except the label
    // that lies beneath the proposed names and the Stop button over Apply Changes.
    QList<QWidget*> controls;
    for (QWidget* c : rig.w().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (c->isWindow() || c->objectName() == "Label3" || c->objectName() == "Stop" ||
            c->objectName() == "Line1")
            continue;
        controls << c;
    }
    QVERIFY(controls.size() >= 30);
    for (QWidget* c : controls) {
        QVERIFY2(rig.w().rect().contains(c->geometry()), qPrintable(c->objectName()));
        QVERIFY2(c->width() > 0 && c->height() > 0, qPrintable(c->objectName()));
        for (QWidget* other : controls) {
            // The first places let a caption touch its list by one pixel row, no more.
            const QRect shared = c->geometry().intersected(other->geometry());
            if (other != c) {
                QVERIFY2(shared.isEmpty() || shared.height() <= 1,
                         qPrintable(c->objectName() + " / " + other->objectName()));
            }
        }
    }
    // Captions fit their controls (a check box needs room for its box as well).
    for (const char* name : {"PkDir", "Process", "Apply", "DoAuto", "DoSubs", "TitleCase", "ArtAct",
                             "TestZip", "Label2(0)", "Label4", "ActionUP", "ActionDN", "ActDel"}) {
        QWidget* c = rig.w().findChild<QWidget*>(name);
        QString caption;
        int extra = 0;
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            caption = b->text();
            extra = qobject_cast<QCheckBox*>(c) ? 18 : 4;
        } else {
            caption = qobject_cast<QLabel*>(c)->text();
        }
        caption.remove(QChar('&'));
        QVERIFY2(c->fontMetrics().horizontalAdvance(caption) + extra <= c->width(), name);
    }
    // The lists gave up their room but still show rows.
    for (const char* name : {"OrgNames", "NewNames", "ActLst"})
        QVERIFY2(rig.w().findChild<QWidget*>(name)->height() >= 50, name);
    QVERIFY(
        rig.get<QListView>("NewNames")->geometry().contains(rig.get<QLabel>("Label3")->geometry()));
}

void MainWindowTest::accessKeysAreUnique() {
    WindowRig rig;
    rig.get<QCheckBox>("DoAuto")->click();  // "&Process" in place of "&Pre-process"
    QMap<QChar, QString> owners;
    for (QWidget* c : rig.w().findChildren<QWidget*>()) {
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            caption = b->text();
        if (auto* l = qobject_cast<QLabel*>(c))
            caption = l->text();
        const qsizetype amp = caption.indexOf(QRegularExpression("&[^&]"));
        if (amp < 0)
            continue;
        const QChar key = caption.at(amp + 1).toLower();
        QVERIFY2(
            !owners.contains(key),
            qPrintable(QString("%1 and %2 share %3").arg(owners.value(key), c->objectName(), key)));
        owners.insert(key, c->objectName());
    }
    QVERIFY(owners.size() >= 6);
    QCOMPARE(owners.value(QChar('d')), QStringLiteral("PkDir"));
    QCOMPARE(owners.value(QChar('l')), QStringLiteral("ActDel"));
}

void MainWindowTest::loadDirListsFilesOnly() {
    Folder dir;
    dir.add("b song.mp3");
    dir.add("A song.mp3");
    dir.add("sub/inner.mp3");
    dir.add(".hidden.mp3");
    WindowRig rig;
    rig.pick(dir);
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList({"A song.mp3", "b song.mp3"}));
    QCOMPARE(rig.w().proposedNames().count(), 0);
    QVERIFY(rig.w().topDir().back() == U'/');
    QVERIFY(rig.boxes.prompts().empty());
}

void MainWindowTest::loadDirOfMissingFolder() {
    Folder dir;
    dir.add("a.mp3");
    WindowRig rig;
    rig.pick(dir);
    Text gone = dir.text() + U"/nowhere";
    rig.w().loadDir(gone);
    QCOMPARE(gone.back(), U'/');
    QCOMPARE(rig.w().originalNames().count(), 0);
    QCOMPARE(rig.boxes.prompts(),
             std::vector<std::string>{encodeUtf8(message::kDirectoryUnreadable)});
    QCOMPARE(rig.boxes.script.prompts[0].buttons, Buttons::kOk);
    QVERIFY(rig.boxes.script.prompts[0].title.empty());
}

void MainWindowTest::preProcessTicks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("titleCase");
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("cleaned") << "03_Artist_-_Title.mp3"
                             << "mp3" << false << "03 - Artist - Title.mp3" << true;
    QTest::newRow("unchanged") << "Good Name.mp3"
                               << "mp3" << false << "Good Name.mp3" << false;
    QTest::newRow("case only") << "MY SONG.MP3"
                               << "mp3" << true << "My Song.mp3" << true;
    QTest::newRow("other extension") << "notes.txt"
                                     << "mp3" << false << "notes.txt" << false;
    QTest::newRow("five characters") << "!ab.7z"
                                     << "7z" << false << "ab.7z" << true;
    QTest::newRow("four characters") << "!a.7z"
                                     << "7z" << false << "a.7z" << false;
    QTest::newRow("bare extension word") << "-.mp3"
                                         << "mp3" << false << "mp3" << false;
}

void MainWindowTest::preProcessTicks() {
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(bool, titleCase);
    QFETCH(QString, proposal);
    QFETCH(bool, ticked);
    Folder dir;
    dir.add(name);
    WindowRig rig;
    rig.pick(dir);
    rig.get<QComboBox>("ExtList")->setEditText(ext);
    rig.get<QCheckBox>("TitleCase")->setChecked(titleCase);
    QAbstractItemModelTester tester(&rig.w().proposedNames(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    process(rig);
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{name});
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList{proposal});
    QCOMPARE(rig.w().proposedNames().isTicked(0), ticked);
    QCOMPARE(
        rig.w().proposedNames().data(rig.w().proposedNames().index(0), Qt::CheckStateRole).toInt(),
        int(ticked ? Qt::Checked : Qt::Unchecked));
    QVERIFY(rig.get<QListView>("NewNames")->isVisibleTo(&rig.w()));
    QCOMPARE(dir.files(), QStringList{name});  // a preview renames nothing
    QCOMPARE(rig.get<QLabel>("NowAt(0)")->text(), QStringLiteral("1"));
    QVERIFY(rig.boxes.prompts().empty());
}

void MainWindowTest::preProcessDeletedFileGivesEmptyUntickedRow() {
    Folder dir;
    dir.add("junk thing.mp3");
    dir.add("keep_me.mp3");
    WindowRig rig;
    rig.pick(dir);
    // A rule: delete the file without asking, words "junk".
    rig.get<QLineEdit>("NewWords")->setText("junk");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(5);
    rig.get<QPushButton>("ActAdd")->click();
    process(rig);
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList({"", "keep me.mp3"}));
    QVERIFY(!rig.w().proposedNames().isTicked(0));
    QVERIFY(rig.w().proposedNames().isTicked(1));
    QCOMPARE(dir.files(), QStringList{"keep_me.mp3"});
}

// Points the home Trash into a folder of the test's own for as long as it lives.
class OwnTrash {
  public:
    OwnTrash() : old_(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", data_.path().toUtf8()); }
    ~OwnTrash() { qputenv("XDG_DATA_HOME", old_); }
    OwnTrash(const OwnTrash&) = delete;
    OwnTrash& operator=(const OwnTrash&) = delete;
    QString path(const QString& inTrash) const { return data_.path() + "/Trash/" + inTrash; }

  private:
    QTemporaryDir data_;
    QByteArray old_;
};

// A rule "Delete the file" moves the file to the Trash with its description; its row is marked
// and tells so, the counts say it, and Undo Last Run brings the file back.
void MainWindowTest::deletingRuleMovesToTheTrashMarksTheRowAndUndoBringsItBack() {
    const OwnTrash trash;
    Folder dir;
    dir.add("remove me now.mp3", "junk");
    dir.add("keep_me.mp3", "keep");
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("remove me");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(5);  // Delete the file (No Confirmation!)
    rig.get<QPushButton>("ActAdd")->click();
    process(rig);
    QCOMPARE(dir.files(), QStringList{"keep_me.mp3"});
    QFile moved(trash.path("files/remove me now.mp3"));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("junk"));
    QFile info(trash.path("info/remove me now.mp3.trashinfo"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    const QByteArray description = info.readAll();
    QVERIFY2(description.startsWith("[Trash Info]\nPath=" + dir.path().toUtf8() +
                                    "/remove%20me%20now.mp3\nDeletionDate="),
             description.constData());

    // Both lists mark the row and tell what became of the file; the counts hold it.
    for (const NameListModel* model : {&rig.w().originalNames(), &rig.w().proposedNames()}) {
        const QModelIndex row = model->index(1);
        QCOMPARE(model->data(row, Qt::DisplayRole).toString().isEmpty(),
                 model == &rig.w().proposedNames());
        QVERIFY(model->data(row, NameListModel::kGoneRole).toBool());
        QVERIFY(!model->data(model->index(0), NameListModel::kGoneRole).toBool());
        QVERIFY(!model->data(row, Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(model->data(row, Qt::ToolTipRole).toString(),
                 QStringLiteral("moved to the Trash by the rule 'remove me'; Undo brings it back"));
    }
    QCOMPARE(rig.get<QLabel>("OrgCount")->text(), QStringLiteral("2 files listed, 1 gone"));
    QVERIFY2(rig.get<QLabel>("StatusLine")->text().contains("1 moved to the Trash"),
             qPrintable(rig.get<QLabel>("StatusLine")->text()));

    rig.boxes.script.fallbackAnswer = Answer::kOk;
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(dir.files(), QStringList({"keep_me.mp3", "remove me now.mp3"}));
    QVERIFY(!QFile::exists(trash.path("files/remove me now.mp3")));
    QVERIFY(!QFile::exists(trash.path("info/remove me now.mp3.trashinfo")));
    const std::vector<std::string> prompts = rig.boxes.prompts();
    QCOMPARE(prompts.size(), std::size_t{1});  // the question alone: all was reverted
    QVERIFY2(prompts[0].find("1 moved to the Trash") != std::string::npos, prompts[0].c_str());
}

// Where the file's medium has no Trash that can be used (here the Trash is a link, never
// followed), the question says the file cannot be brought back, the file is deleted, and its
// row says so.
void MainWindowTest::withoutATrashTheRuleDeletesAndSaysSo() {
    const OwnTrash trash;
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), trash.path("").chopped(1)));
    Folder dir;
    dir.add("remove me now.mp3", "junk");
    WindowRig rig;
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("remove me");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(4);  // Delete the file (With Confirmation)
    rig.get<QPushButton>("ActAdd")->click();
    rig.boxes.script.answers = {Answer::kOk};
    process(rig);
    QCOMPARE(rig.boxes.prompts(),
             std::vector<std::string>({"Delete: remove me now.mp3?\r\nIt cannot be brought back: "
                                       "there is no Trash for it, so it is deleted for good."}));
    QVERIFY(dir.files().isEmpty());
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    QCOMPARE(rig.w().proposedNames().data(rig.w().proposedNames().index(0), Qt::ToolTipRole),
             QVariant(QStringLiteral("deleted by the rule 'remove me': there is no Trash for it, "
                                     "so it cannot be brought back")));
    QVERIFY2(rig.get<QLabel>("StatusLine")->text().contains("1 deleted"),
             qPrintable(rig.get<QLabel>("StatusLine")->text()));
}

// In a folder large enough that its proposals are looked for ahead on several threads, an
// entry that is no listed file (a folder) holding a row's proposal still numbers that row, and
// a free proposal does not.
void MainWindowTest::aLargeFolderSeesEntriesThatTakeAProposal() {
    Folder dir;
    const int rows = MainWindow::kRowsToAskAhead + 10;
    for (int i = 0; i < rows; ++i)
        dir.add(QStringLiteral("Band_-_Song_%1.mp3").arg(i, 6, 10, QChar('0')), "");
    QVERIFY(QDir(dir.path()).mkdir("Band - Song 000007.mp3"));
    WindowRig rig;
    rig.pick(dir);
    process(rig);
    const NameListModel& proposed = rig.w().proposedNames();
    QCOMPARE(proposed.count(), rows);
    QCOMPARE(proposed.text(7), Text(U"Band - Song 000007.mp3"));
    QVERIFY(proposed.isNumbered(7));
    QVERIFY(!proposed.isNumbered(8));
    QCOMPARE(proposed.numberedCount(), 1);
}

void MainWindowTest::preProcessEmptyExtension() {
    Folder dir;
    dir.add("a_b.mp3");
    WindowRig rig;
    rig.pick(dir);
    process(rig);
    QCOMPARE(rig.w().proposedNames().count(), 1);
    rig.get<QComboBox>("ExtList")->setEditText("");
    process(rig);
    QCOMPARE(rig.boxes.prompts(),
             std::vector<std::string>{"Please select or enter a file type extension."});
    QCOMPARE(rig.boxes.script.prompts[0].buttons, Buttons::kOk);
    QVERIFY(rig.boxes.script.prompts[0].title.empty());
    // Neither list changed.
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{"a_b.mp3"});
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList{"a b.mp3"});
    QVERIFY(!rig.w().running());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MainWindowTest::preProcessEmptyList() {
    WindowRig rig;
    process(rig);
    QCOMPARE(rig.w().proposedNames().count(), 0);
    QCOMPARE(rig.get<QLabel>("NowAt(0)")->text(), QStringLiteral("0"));
    QVERIFY(rig.boxes.prompts().empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MainWindowTest::preProcessClampsRuleNumbers() {
    // A rule whose number lies beyond 16 bits is clamped, not an error: "remix" with 99999
    // words deletes the found word and everything after it up to the extension.
    Folder dir;
    dir.add("Rain Song Remix Extra Words.mp3");
    WindowRig rig;
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("remix");
    rig.get<QLineEdit>("NewNumWords")->setText("99999");
    rig.get<QPushButton>("ActAdd")->click();
    process(rig);
    QVERIFY(rig.boxes.prompts().empty());
    QCOMPARE(rig.w().proposedNames().count(), 1);
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList{"Rain Song .mp3"});
    QCOMPARE(toQString(rig.w().ruleRows()[0].number), QStringLiteral("99999"));  // kept as typed
}

void MainWindowTest::preProcessUsesTickedRulesOnly() {
    Folder dir;
    dir.add("Rain Song (Remix).mp3");
    dir.add("Sun Song (Live).mp3");
    WindowRig rig;
    rig.pick(dir);
    for (const char* words : {"remix", "live"}) {
        rig.get<QLineEdit>("NewWords")->setText(words);
        rig.get<QLineEdit>("NewNumWords")->setText("1");
        rig.get<QPushButton>("ActAdd")->click();
    }
    rig.get<QTreeWidget>("ActLst")->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    process(rig);
    QCOMPARE(rowsOf(rig.w().proposedNames()),
             QStringList({"Rain Song .mp3", "Sun Song (Live).mp3"}));
}

// A walk's messages about one file name it as the folder picked holds it: a file at the top by
// its name alone, one below by its path from there.
void MainWindowTest::messagesNameFilesBelowTheFolderPicked_data() {
    QTest::addColumn<bool>("archive");  // the damaged archive's offer, else a rule's question
    QTest::addColumn<QString>("folder");
    for (const bool archive : {false, true}) {
        const char* kind = archive ? "damaged archive" : "delete question";
        QTest::addRow("%s at the top", kind) << archive << "";
        QTest::addRow("%s in a sub-folder", kind) << archive << "deeper/";
        QTest::addRow("%s two folders down", kind) << archive << "deeper/more/";
    }
}

void MainWindowTest::messagesNameFilesBelowTheFolderPicked() {
    QFETCH(bool, archive);
    QFETCH(QString, folder);
    Folder dir;
    dir.add(folder + "junk_song.mp3");
    dir.add(folder + "Disc_One.zip");
    WindowRig rig;
    rig.pick(dir);
    if (archive) {
        rig.zip.codes[(dir.path() + "/" + folder + "Disc_One.zip").toStdString()] = 7;
        rig.get<QComboBox>("ExtList")->setEditText("zip");
        rig.get<QCheckBox>("TestZip")->setChecked(true);
    } else {
        rig.get<QLineEdit>("NewWords")->setText("junk");
        rig.get<QComboBox>("ActTypes")->setCurrentIndex(4);  // Delete the file (With Confirmation)
        rig.get<QPushButton>("ActAdd")->click();
    }
    rig.boxes.script.answers = {archive ? Answer::kNo : Answer::kCancel};
    rig.get<QCheckBox>("DoAuto")->click();
    rig.get<QCheckBox>("DoSubs")->click();
    process(rig);
    const std::vector<std::string> prompts = rig.boxes.prompts();
    QCOMPARE(prompts.size(), std::size_t{1});
    const std::string named =
        archive ? "\r\n" + folder.toStdString() + "Disc_One.zip\r\nDelete Archive?"
                : "Delete: " + folder.toStdString() + "junk_song.mp3?";
    QVERIFY2(prompts[0].find(named) != std::string::npos, prompts[0].c_str());
    QVERIFY2(prompts[0].find(dir.path().toStdString()) == std::string::npos, prompts[0].c_str());
    // The answer kept the file, which the walk then renamed.
    QVERIFY(dir.has(folder + (archive ? "Disc One.zip" : "junk song.mp3")));
}

void MainWindowTest::archiveTestShowsStatusWindow_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("proposal");
    QTest::newRow("good archive") << 0 << 0 << true << "Disc One.zip";
    QTest::newRow("damaged, kept") << 7 << int(Answer::kNo) << true << "Disc One.zip";
    QTest::newRow("damaged, deleted") << 7 << int(Answer::kYes) << false << "";
}

void MainWindowTest::archiveTestShowsStatusWindow() {
    QFETCH(int, code);
    QFETCH(int, answer);
    QFETCH(bool, kept);
    QFETCH(QString, proposal);
    Folder dir;
    dir.add("Disc_One.zip");
    WindowRig rig;
    rig.pick(dir);
    const std::string archive = (dir.path() + "/Disc_One.zip").toStdString();
    rig.zip.codes[archive] = code;
    rig.get<QComboBox>("ExtList")->setEditText("zip");
    rig.get<QCheckBox>("TestZip")->setChecked(true);
    QString shownPath;
    rig.boxes.duringBox = [&] {
        ArchiveStatusWindow* stat = rig.w().userServices().statusWindow();
        QVERIFY(stat != nullptr && stat->isVisible());
        shownPath = stat->archive();
    };
    if (answer != 0)
        rig.boxes.script.answers = {answer};
    process(rig);
    QCOMPARE(rig.zip.tested, std::vector<std::string>{archive});
    QCOMPARE(rig.boxes.prompts().size(), size_t(code == 0 ? 0 : 1));
    if (code != 0) {
        QCOMPARE(shownPath, QString::fromStdString(archive));
        QCOMPARE(rig.boxes.script.prompts[0].title, std::string("Quorvel: Archive Test"));
        QCOMPARE(rig.boxes.script.prompts[0].buttons, Buttons::kYesNo);
    }
    QVERIFY(!rig.w().userServices().statusWindow()->isVisible());
    QCOMPARE(dir.has("Disc_One.zip"), kept);
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList{proposal});
}

void MainWindowTest::applyRenamesTickedRowsOnly() {
    Folder dir;
    dir.add("01-first_song.mp3", "one");
    dir.add("02-second_song.mp3", "two");
    dir.add("Fine.mp3", "three");
    WindowRig rig;
    rig.pick(dir);
    process(rig);
    NameListModel& proposed = rig.w().proposedNames();
    QCOMPARE(rowsOf(proposed),
             QStringList({"01 - first song.mp3", "02 - second song.mp3", "Fine.mp3"}));
    QVERIFY(proposed.isTicked(0) && proposed.isTicked(1) && !proposed.isTicked(2));
    // The user clears the tick of the second row.
    proposed.setData(proposed.index(1), Qt::Unchecked, Qt::CheckStateRole);
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(dir.files(), QStringList({"01 - first song.mp3", "02-second_song.mp3", "Fine.mp3"}));
    QCOMPARE(rowsOf(rig.w().originalNames()), dir.files());
    QCOMPARE(proposed.count(), 0);
    QCOMPARE(rig.get<QLabel>("NowAt(1)")->text(), QStringLiteral("1"));
    QVERIFY(rig.boxes.prompts().empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MainWindowTest::applyWithNothingTicked() {
    Folder dir;
    dir.add("a_b.mp3");
    WindowRig rig;
    rig.pick(dir);
    process(rig);
    rig.w().proposedNames().setTicked(0, false);
    dir.add("new arrival.mp3");
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(dir.files(), QStringList({"a_b.mp3", "new arrival.mp3"}));
    // The directory was listed again.
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList({"a_b.mp3", "new arrival.mp3"}));
    QCOMPARE(rig.w().proposedNames().count(), 0);
}

void MainWindowTest::autoApplyCaptionsAndStates() {
    WindowRig rig;
    auto* doAuto = rig.get<QCheckBox>("DoAuto");
    auto* doSubs = rig.get<QCheckBox>("DoSubs");
    auto* processButton = rig.get<QPushButton>("Process");
    auto* apply = rig.get<QPushButton>("Apply");
    QCOMPARE(processButton->text(), QStringLiteral("&Pre-process"));

    doAuto->click();
    QCOMPARE(processButton->text(), QStringLiteral("&Process"));
    QVERIFY(doSubs->isEnabled());
    QVERIFY(!apply->isEnabled());
    QCOMPARE(rig.w().readOptions(), option::kAutoApply);

    doSubs->click();
    QCOMPARE(rig.w().readOptions(), option::kAutoApply | option::kProcessSubDirs);

    doAuto->click();
    QCOMPARE(processButton->text(), QStringLiteral("&Pre process"));
    QVERIFY(!doSubs->isEnabled());
    QVERIFY(!doSubs->isChecked());  // greyed out, and its tick goes with Auto Apply
    QVERIFY(apply->isEnabled());
    QCOMPARE(rig.w().readOptions(), OptionFlags{0});

    // Every box gives its bit; a grey (third state) box counts as clear.
    doAuto->click();
    doSubs->click();
    rig.get<QCheckBox>("TitleCase")->setChecked(true);
    rig.get<QCheckBox>("ArtAct")->setChecked(true);
    rig.get<QCheckBox>("TestZip")->setChecked(true);
    QCOMPARE(rig.w().readOptions(), OptionFlags{1 | 2 | 4 | 8 | 16});
    rig.get<QCheckBox>("TestZip")->setTristate(true);
    rig.get<QCheckBox>("TestZip")->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(rig.w().readOptions(), OptionFlags{1 | 2 | 4 | 8});
}

void MainWindowTest::autoApplyProcessRenamesAtOnce() {
    Folder dir;
    dir.add("01-first_song.mp3", "one");
    dir.add("Fine.mp3", "two");
    WindowRig rig;
    rig.pick(dir);
    rig.get<QCheckBox>("DoAuto")->click();
    process(rig);
    QCOMPARE(dir.files(), QStringList({"01 - first song.mp3", "Fine.mp3"}));
    QCOMPARE(rowsOf(rig.w().originalNames()), dir.files());
    QCOMPARE(rig.w().proposedNames().count(), 0);
    QCOMPARE(rig.w().topDir().back(), U'/');
    QVERIFY(rig.boxes.prompts().empty());
    QVERIFY(!rig.get<QPushButton>("Apply")->isEnabled());
}

void MainWindowTest::autoApplyWithoutDirectoryDoesNothing() {
    WindowRig rig;
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(rig.w().originalNames().count(), 0);
    QVERIFY(rig.w().topDir().empty());
    rig.get<QCheckBox>("DoAuto")->click();
    process(rig);
    QCOMPARE(rig.w().originalNames().count(), 0);
    QCOMPARE(rig.w().proposedNames().count(), 0);
    QVERIFY(rig.w().topDir().empty());
    QVERIFY(rig.boxes.prompts().empty());
}

void MainWindowTest::greyedSubDirsNeverTakesEffect() {
    Folder dir;
    dir.add("01-top_song.mp3", "top");
    dir.add("deeper/02-inner_song.mp3", "inner");
    WindowRig rig;
    rig.pick(dir);
    auto* doAuto = rig.get<QCheckBox>("DoAuto");
    auto* doSubs = rig.get<QCheckBox>("DoSubs");
    doAuto->click();
    doSubs->click();
    doAuto->click();
    QVERIFY(!doSubs->isChecked());
    // Even a tick a greyed box holds (set by a script, say) counts for nothing.
    doSubs->setChecked(true);
    QVERIFY(!doSubs->isEnabled());
    QCOMPARE(rig.w().readOptions(), OptionFlags{0});
    process(rig);
    QCOMPARE(dir.files(), QStringList{"01-top_song.mp3"});
    QCOMPARE(dir.files("deeper"), QStringList{"02-inner_song.mp3"});
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList{"01 - top song.mp3"});
}

void MainWindowTest::processSubDirsRenamesTreeAndReportsNothing() {
    Folder dir;
    dir.add("01-top_song.mp3", "top");
    dir.add("deeper/02-inner_song.mp3", "inner");
    dir.add("deeper/more/03-deep_song.mp3", "deep");
    WindowRig rig;
    rig.pick(dir);
    rig.get<QCheckBox>("DoAuto")->click();
    rig.get<QCheckBox>("DoSubs")->click();
    process(rig);
    QCOMPARE(dir.files(), QStringList{"01 - top song.mp3"});
    QCOMPARE(dir.files("deeper"), QStringList{"02 - inner song.mp3"});
    QCOMPARE(dir.files("deeper/more"), QStringList{"03 - deep song.mp3"});
    QVERIFY(rig.boxes.prompts().empty());
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{"01 - top song.mp3"});
    QCOMPARE(rig.w().proposedNames().count(), 0);
}

namespace {

// A disk confined to its folder, as the program's runs get one, that swaps the folder "b" for
// a link to `outside` right after the walk has listed the sub-folders and gone into "a".
class SwappingDisk : public PosixFileSystem {
  public:
    SwappingDisk(QString top, QString outside, bool& swapped, bool& swapFailed)
        : top_(std::move(top)),
          outside_(std::move(outside)),
          swapped_(swapped),
          swapFailed_(swapFailed) {}

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        std::vector<Text> names = PosixFileSystem::list(dir, kind);
        if (kind == ListKind::kFiles)
            afterFilesListed(dir);
        return names;
    }
    DirectoryListing listFilesAndDirectories(const Text& dir) override {
        DirectoryListing listing = PosixFileSystem::listFilesAndDirectories(dir);
        afterFilesListed(dir);
        return listing;
    }

  private:
    // Once the files of "a" are listed, "b" becomes a link to the other folder.
    void afterFilesListed(const Text& dir) {
        if (swapped_ || !toQString(dir).endsWith(QStringLiteral("/a/")))
            return;
        swapped_ = true;
        const QByteArray b = QFile::encodeName(top_ + QStringLiteral("/b"));
        const QByteArray hidden = QFile::encodeName(top_ + QStringLiteral("/.b-real"));
        if (::rename(b.constData(), hidden.constData()) != 0 ||
            ::symlink(QFile::encodeName(outside_).constData(), b.constData()) != 0) {
            swapFailed_ = true;
        }
    }

    QString top_;
    QString outside_;
    bool& swapped_;
    bool& swapFailed_;
};

}  // namespace

// Pre-process with Process Sub-Dirs works on the disk the window makes for the run, confined
// to the picked folder: a sub-folder swapped for a link to another folder after the walk
// listed it is refused and reported, and nothing in the other folder is renamed or deleted.
void MainWindowTest::runsNeverLeaveTheFolderThroughASwappedDirectory() {
    Folder dir;
    dir.add("a/a_x.mp3", "a");
    dir.add("b/b_x.mp3", "b");
    Folder outside;
    outside.add("out_x.mp3", "out");
    outside.add("spam_out.mp3", "spam");
    WindowRig rig;
    bool swapped = false;
    bool swapFailed = false;
    Text madeFor;
    rig.w().setRunFileSystem([&](const Text& top) {
        auto disk = std::make_unique<SwappingDisk>(dir.path(), outside.path(), swapped, swapFailed);
        disk->confineTo(top);
        madeFor = top;
        return std::unique_ptr<FileSystem>(std::move(disk));
    });
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("spam");
    rig.get<QLineEdit>("NewNumWords")->setText("1");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(5);  // delete without confirmation
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QCheckBox>("DoAuto")->click();
    rig.get<QCheckBox>("DoSubs")->click();
    process(rig);

    QVERIFY(swapped);
    QVERIFY(!swapFailed);
    QVERIFY(toQString(madeFor).startsWith(dir.path()));
    QCOMPARE(outside.files(), (QStringList{"out_x.mp3", "spam_out.mp3"}));
    QCOMPARE(dir.files("a"), QStringList{"a x.mp3"});
    QCOMPARE(dir.files(".b-real"), QStringList{"b_x.mp3"});
    const std::vector<std::string> prompts = rig.boxes.prompts();
    QVERIFY(std::find(prompts.begin(), prompts.end(), encodeUtf8(message::kDirectoryUnreadable)) !=
            prompts.end());
}

void MainWindowTest::nameClickLoadsWords() {
    Folder dir;
    dir.add("a_first.mp3");
    dir.add("b_second.mp3");
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    rig.pick(dir);
    process(rig);

    struct Case {
        const char* list;
        const char* words;
    };
    for (const Case& c : {Case{"OrgNames", "b_second.mp3"}, Case{"NewNames", "b second.mp3"}}) {
        // A rule is loaded first, so the click has something to undo.
        rig.get<QLineEdit>("NewWords")->setText("x");
        rig.get<QPushButton>("ActAdd")->click();
        auto* rules = rig.get<QTreeWidget>("ActLst");
        emit rules->itemClicked(rules->topLevelItem(0), 0);
        QCOMPARE(rig.w().editing(), 1);
        QVERIFY(!rig.get<QPushButton>("ActAdd")->isEnabled());

        auto* view = rig.get<QListView>(c.list);
        const QRect r = view->visualRect(view->model()->index(1, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center() + QPoint(20, 0));
        QCOMPARE(rig.get<QLineEdit>("NewWords")->text(), QString::fromUtf8(c.words));
        QCOMPARE(rig.w().editing(), 0);
        QVERIFY(rig.get<QPushButton>("ActAdd")->isEnabled());
        QVERIFY(!rig.get<QPushButton>("ActUpd")->isEnabled());
        QVERIFY(!rig.get<QPushButton>("ActDel")->isEnabled());
    }
}

void MainWindowTest::scrollingKeepsListsInStep() {
    Folder dir;
    for (int i = 0; i < 200; ++i)
        dir.add(QStringLiteral("song_%1.mp3").arg(i, 3, 10, QChar('0')));
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    rig.pick(dir);
    QScrollBar* org = rig.get<QListView>("OrgNames")->verticalScrollBar();
    QScrollBar* proposed = rig.get<QListView>("NewNames")->verticalScrollBar();

    // With no proposals the proposed list is left alone.
    org->setValue(40);
    QCOMPARE(proposed->value(), 0);

    // Pre-process shows the proposals from the same top row.
    process(rig);
    QCOMPARE(rig.w().proposedNames().count(), 200);
    QCOMPARE(proposed->value(), 40);

    org->setValue(120);
    QCOMPARE(proposed->value(), 120);
    proposed->setValue(7);
    QCOMPARE(org->value(), 7);
    // The top row is the scroll position: row 7 shows at the top of both lists.
    QCOMPARE(rig.get<QListView>("OrgNames")->indexAt(QPoint(2, 2)).row(), 7);
    QCOMPARE(rig.get<QListView>("NewNames")->indexAt(QPoint(2, 2)).row(), 7);
}

void MainWindowTest::longNamesScrollSideways() {
    Folder dir;
    dir.add("a.mp3");
    dir.add("b " + QString(150, QChar('x')) + ".mp3");
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    auto* org = rig.get<QListView>("OrgNames");
    auto* proposed = rig.get<QListView>("NewNames");
    // From the first listing on, not only after a second one.
    rig.pick(dir);
    QTRY_VERIFY(org->horizontalScrollBar()->maximum() > 0);
    QVERIFY(org->horizontalScrollBar()->isVisible());
    process(rig);
    QTRY_VERIFY(proposed->horizontalScrollBar()->maximum() > 0);
    // Short names need no scrolling.
    Folder shortNames;
    shortNames.add("a.mp3");
    shortNames.add("b.mp3");
    rig.pick(shortNames);
    QTRY_COMPARE(org->horizontalScrollBar()->maximum(), 0);
}

void MainWindowTest::listedCountShown() {
    WindowRig rig;
    auto* count = rig.get<QLabel>("OrgCount");
    QVERIFY(count != nullptr);
    QCOMPARE(count->text(), QString());
    Folder dir;
    for (const char* name : {"a.mp3", "b.mp3", "c.txt"})
        dir.add(name);
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    rig.pick(dir);
    QCOMPARE(count->text(), QStringLiteral("3 files listed"));
    QVERIFY(QFile::remove(dir.file("b.mp3")) && QFile::remove(dir.file("c.txt")));
    rig.pick(dir);
    QCOMPARE(count->text(), QStringLiteral("1 file listed"));
    QVERIFY(QFile::remove(dir.file("a.mp3")));
    rig.pick(dir);
    QCOMPARE(count->text(), QStringLiteral("0 files listed"));
}

void MainWindowTest::commandsBlockedDuringRun() {
    // A rule that asks before deleting raises a box in the middle of the run; the commands
    // seen from inside that box are disabled, and come back afterwards as they were.
    Folder dir;
    dir.add("junk one.mp3");
    WindowRig rig;
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("junk");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(4);  // delete with confirmation
    rig.get<QPushButton>("ActAdd")->click();
    auto* rules = rig.get<QTreeWidget>("ActLst");
    emit rules->itemClicked(rules->topLevelItem(0), 0);  // Update and Delete enabled
    rig.get<QCheckBox>("DoAuto")->click();

    const char* commands[] = {"PkDir", "Process", "Apply", "ActAdd", "ActUpd", "ActDel"};
    QStringList enabledInside;
    rig.boxes.duringBox = [&] {
        for (const char* name : commands) {
            if (rig.get<QPushButton>(name)->isEnabled())
                enabledInside << name;
        }
        QVERIFY(rig.w().running());
    };
    rig.boxes.script.answers = {Answer::kCancel};
    process(rig);
    QCOMPARE(rig.boxes.script.prompts.size(), size_t{1});
    QCOMPARE(rig.boxes.script.prompts[0].buttons, Buttons::kOkCancel);
    QCOMPARE(enabledInside, QStringList{});
    QVERIFY(!rig.w().running());
    QVERIFY(rig.get<QPushButton>("PkDir")->isEnabled());
    QVERIFY(rig.get<QPushButton>("Process")->isEnabled());
    QVERIFY(!rig.get<QPushButton>("Apply")->isEnabled());  // Auto Apply is still on
    QVERIFY(!rig.get<QPushButton>("ActAdd")->isEnabled());
    QVERIFY(rig.get<QPushButton>("ActUpd")->isEnabled());
    QVERIFY(rig.get<QPushButton>("ActDel")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MainWindowTest::stopAtAFileBoundary_data() {
    QTest::addColumn<QString>("means");
    QTest::addColumn<int>("answer");
    QTest::newRow("Stop button, file deleted") << "button" << int(Answer::kOk);
    QTest::newRow("Esc, file kept") << "escape" << int(Answer::kCancel);
}

void MainWindowTest::stopAtAFileBoundary() {
    QFETCH(QString, means);
    QFETCH(int, answer);
    Folder dir;
    for (const char* name : {"a_one.mp3", "b junk.mp3", "c_three.mp3", "d_four.mp3"})
        dir.add(name);
    WindowRig rig;
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("junk");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(4);  // delete with confirmation
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QCheckBox>("DoAuto")->click();
    auto* stop = rig.get<QPushButton>("Stop");
    QVERIFY(stop != nullptr);
    QVERIFY(!stop->isVisible() && stop->isHidden());
    bool stopShown = false;
    rig.boxes.duringBox = [&] {
        // The question about "b junk.mp3" is open: the user stops the run meanwhile.
        stopShown = !stop->isHidden() && stop->isEnabled();
        if (means == "button") {
            stop->click();
        } else {
            QTest::keyClick(rig.get<QTreeWidget>("ActLst"), Qt::Key_Escape);
        }
    };
    rig.boxes.script.answers = {answer};
    process(rig);
    QVERIFY(stopShown);
    QVERIFY(stop->isHidden());
    QVERIFY(!rig.w().running());
    // The file at hand was finished as answered; the files after it were not reached and
    // nothing was renamed, although Auto Apply is on.
    const bool deleted = answer == Answer::kOk;
    QCOMPARE(rowsOf(rig.w().proposedNames()),
             QStringList({"a one.mp3", deleted ? "" : "b junk.mp3", "", ""}));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!rig.w().proposedNames().isTicked(i) || i == 0);
    QStringList expected = {"a_one.mp3", "b junk.mp3", "c_three.mp3", "d_four.mp3"};
    if (deleted)
        expected.removeAll("b junk.mp3");
    QCOMPARE(dir.files(), expected);
    QCOMPARE(rig.boxes.prompts().size(), size_t{1});
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // The next run starts afresh.
    rig.boxes.duringBox = {};
    rig.pick(dir);
    rig.get<QCheckBox>("DoAuto")->click();  // off: proposals only
    process(rig);
    QCOMPARE(rig.w().proposedNames().text(rig.w().proposedNames().count() - 1), U"d four.mp3");
}

void MainWindowTest::stopDuringApplyChanges() {
    Folder dir;
    for (int i = 0; i < 250; ++i)
        dir.add(QStringLiteral("song_%1.mp3").arg(i, 3, 10, QLatin1Char('0')));
    WindowRig rig;
    rig.pick(dir);
    process(rig);
    QCOMPARE(rig.w().proposedNames().count(), 250);
    QVERIFY(rig.w().proposedNames().isTicked(0) && rig.w().proposedNames().isTicked(249));
    // The renames run from the last row; the first pending events are let through after the
    // rename of row 200, and Stop, clicked then, ends the batch before row 199.
    QTimer::singleShot(0, &rig.w(), [&] { rig.get<QPushButton>("Stop")->click(); });
    rig.get<QPushButton>("Apply")->click();
    const QStringList files = dir.files();
    QCOMPARE(files.size(), 250);
    QCOMPARE(files.filter("song_").size(), 200);
    QCOMPARE(files.filter("song_").last(), QStringLiteral("song_199.mp3"));
    QCOMPARE(files.filter("song ").size(), 50);
    // The folder is listed anew, as after every Apply Changes.
    QCOMPARE(rowsOf(rig.w().originalNames()), files);
    QVERIFY(rig.get<QPushButton>("Stop")->isHidden());
    QVERIFY(rig.boxes.prompts().empty());
}

void MainWindowTest::stopInsideTheTreeListsItAnew() {
    Folder dir;
    dir.add("01-top_song.mp3");
    dir.add("deeper/02 junk.mp3");
    dir.add("deeper/03-late_song.mp3");
    WindowRig rig;
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("junk");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(4);
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QCheckBox>("DoAuto")->click();
    rig.get<QCheckBox>("DoSubs")->click();
    rig.boxes.duringBox = [&] { rig.get<QPushButton>("Stop")->click(); };
    rig.boxes.script.answers = {Answer::kCancel};
    process(rig);
    // The top directory was renamed before the walk went down; below, the file at hand was
    // kept as answered and the one after it was not reached.
    QCOMPARE(dir.files(), QStringList{"01 - top song.mp3"});
    QCOMPARE(dir.files("deeper"), QStringList({"02 junk.mp3", "03-late_song.mp3"}));
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{"01 - top song.mp3"});
    QCOMPARE(rig.w().proposedNames().count(), 0);
    QCOMPARE(rig.boxes.prompts().size(), size_t{1});
}

void MainWindowTest::closeDuringRunAsksToStop_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("stop and close") << int(Answer::kYes);
    QTest::newRow("go on") << int(Answer::kNo);
}

void MainWindowTest::closeDuringRunAsksToStop() {
    QFETCH(int, answer);
    Folder dir;
    dir.add("junk one.mp3");
    dir.add("02-later_song.mp3");
    for (int i = 0; i < 40; ++i)
        dir.add(QStringLiteral("zz_%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    rig.pick(dir);
    rig.get<QLineEdit>("NewWords")->setText("junk");
    rig.get<QComboBox>("ActTypes")->setCurrentIndex(4);
    rig.get<QPushButton>("ActAdd")->click();
    rig.get<QCheckBox>("DoAuto")->click();
    bool closedOnce = false;
    rig.boxes.duringBox = [&] {
        if (closedOnce)
            return;
        closedOnce = true;
        rig.w().close();  // asks first, inside this question
        QVERIFY(rig.w().isVisible());
    };
    // The closing question comes first, then the deletion question it interrupted.
    rig.boxes.script.answers = {answer, Answer::kCancel};
    process(rig);
    QCOMPARE(rig.boxes.script.prompts.size(), size_t{2});
    QCOMPARE(rig.boxes.script.prompts[0].buttons, Buttons::kYesNo);
    QVERIFY(QString::fromStdString(rig.boxes.script.prompts[0].prompt).contains("Stop"));
    QCOMPARE(rig.boxes.script.prompts[1].buttons, Buttons::kOkCancel);
    if (answer == Answer::kYes) {
        // Stopped after the file at hand, then closed: the rows after it were never cleaned,
        // nothing was renamed and the options were written.
        QVERIFY(!rig.w().isVisible());
        NameListModel& proposed = rig.w().proposedNames();
        QCOMPARE(proposed.count(), 42);
        QCOMPARE(toQString(proposed.text(0)), QStringLiteral("02 - later song.mp3"));
        for (int i = 2; i < 42; ++i)
            QVERIFY(proposed.text(i).empty());
        QCOMPARE(dir.files().filter("zz_").size(), 40);
        QVERIFY(dir.has("02-later_song.mp3"));
        QVERIFY(QFileInfo::exists(rig.ini));
    } else {
        // The run went on to its end and the window stays.
        QVERIFY(rig.w().isVisible());
        QVERIFY(dir.has("02 - later song.mp3"));
        QCOMPARE(dir.files().filter("zz ").size(), 40);
        QVERIFY(dir.has("junk one.mp3"));
        // The options file holds the rule since it was added; the window never closed.
        QVERIFY(QFileInfo::exists(rig.ini));
    }
}

void MainWindowTest::closeDuringListingWaitsForIt() {
    // A command that cannot be stopped (here the picker, open while the window is closed)
    // still closes the window once it is over, without a question.
    Folder dir;
    dir.add("top.mp3");
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    QTimer::singleShot(0, [&] {
        auto* picker = rig.w().findChild<QDialog*>("DirPick");
        QVERIFY(picker != nullptr);
        rig.w().close();
        QVERIFY(rig.w().isVisible());
        picker->findChild<QPushButton*>("Done")->click();
    });
    rig.get<QPushButton>("PkDir")->click();
    QVERIFY(!rig.w().isVisible());
    QVERIFY(rig.boxes.prompts().empty());
    QDir::setCurrent(before);
}

namespace {

// An archive tester that takes its time, on whatever thread it is called.
class SlowArchiveTester : public ArchiveTester {
  public:
    int delayMs = 0;
    int test(const Text&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return 0;
    }
    Text describe(int) override { return U"fine"; }
};

// Counts the times a widget was shown.
class ShowCounter : public QObject {
  public:
    int shown = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show)
            ++shown;
        return false;
    }
};

}  // namespace

namespace {

// A real file system whose listings, on whatever thread they run, wait until the window has
// handled an event since they began (giving up after ten seconds) and record whether it had:
// a listing made on the window's own thread would wait in vain.
class WaitingFileSystem : public PosixFileSystem {
  public:
    std::atomic<int> handled{0};  // moments the window's event loop ran
    std::atomic<bool> waiting{false};
    std::vector<bool> answered;  // per listing: the window handled events while it ran

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        const int before = handled.load();
        waiting = true;
        for (int i = 0; i < 1000 && handled.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answered.push_back(handled.load() != before);
        waiting = false;
        return PosixFileSystem::list(dir, kind);
    }
};

}  // namespace

void MainWindowTest::listingsHandEventsOn() {
    // Listing a folder of a million files takes seconds: Pick Dir and Apply Changes (afterwards)
    // list while the window goes on handling its events, with its commands disabled meanwhile.
    // Pre-process lists nothing more: its final names ask the disk only about the targets.
    Folder dir;
    dir.add("Some_Song.mp3");
    dir.add("Other_Tune.mp3");
    WaitingFileSystem fs;
    ScriptedArchiveTester zip;
    ScriptedBoxes boxes;
    QTemporaryDir config;
    MainWindow w(fs, zip, QDir(config.path()).filePath("nameopts.ini"), boxes.fn());
    // The runs' own file system lists nothing here; the window's listings are the ones asked.
    w.setRunFileSystem([](const Text&) { return std::make_unique<PosixFileSystem>(); });
    auto* pickDir = w.findChild<QPushButton*>("PkDir");
    bool commandFree = false;
    QTimer loop;
    QObject::connect(&loop, &QTimer::timeout, [&] {
        if (fs.waiting)
            commandFree = commandFree || !w.running() || pickDir->isEnabled();
        ++fs.handled;
    });
    loop.start(0);

    w.topDir() = dir.text();
    w.loadDir(w.topDir());
    QCOMPARE(rowsOf(w.originalNames()), QStringList({"Other_Tune.mp3", "Some_Song.mp3"}));
    w.findChild<QPushButton*>("Process")->click();
    QCOMPARE(w.proposedNames().tickedCount(), 2);
    w.findChild<QPushButton*>("Apply")->click();
    QCOMPARE(rowsOf(w.originalNames()), dir.files());
    QVERIFY(!dir.has("Some_Song.mp3"));
    QCOMPARE(fs.answered, std::vector<bool>({true, true}));
    QVERIFY(!commandFree);
    QVERIFY(boxes.prompts().empty());
}

void MainWindowTest::archiveStatusOnlyForLongTests() {
    Folder dir;
    for (int i = 0; i < 20; ++i)
        dir.add(QStringLiteral("disc_%1.zip").arg(i));
    PosixFileSystem fs;
    SlowArchiveTester zip;
    QTemporaryDir config;
    MainWindow w(fs, zip, QDir(config.path()).filePath("nameopts.ini"),
                 [](const Text&, Buttons, const Text&) { return Answer::kOk; });
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.topDir() = fromQPath(dir.path());
    w.loadDir(w.topDir());
    w.findChild<QComboBox*>("ExtList")->setEditText("zip");
    w.findChild<QCheckBox*>("TestZip")->setChecked(true);

    // Twenty quick tests: the status window never shows.
    auto* process = w.findChild<QPushButton*>("Process");
    process->click();
    QCOMPARE(w.proposedNames().count(), 20);
    ArchiveStatusWindow* stat = w.userServices().statusWindow();
    QVERIFY(stat != nullptr);
    ShowCounter counter;
    stat->installEventFilter(&counter);
    process->click();
    QCOMPARE(counter.shown, 0);

    // A test that lasts: the window shows meanwhile, centred over the main window.
    w.topDir() = fromQPath(dir.path());
    for (int i = 1; i < 20; ++i)
        QVERIFY(QFile::remove(dir.file(QStringLiteral("disc_%1.zip").arg(i))));
    w.loadDir(w.topDir());
    zip.delayMs = 900;
    bool visibleDuring = false;
    QPoint centreDuring;
    QTimer::singleShot(QtUserServices::kStatusDelayMs + 300, &w, [&] {
        visibleDuring = stat->isVisible();
        centreDuring = stat->frameGeometry().center();
    });
    process->click();
    QVERIFY(visibleDuring);
    QVERIFY((centreDuring - w.frameGeometry().center()).manhattanLength() <= 4);
    QCOMPARE(counter.shown, 1);
    QVERIFY(!stat->isVisible());
}

void MainWindowTest::progressCounters() {
    WindowRig rig;
    auto* now0 = rig.get<QLabel>("NowAt(0)");
    auto* now1 = rig.get<QLabel>("NowAt(1)");
    QCOMPARE(now0->text(), QString());
    QCOMPARE(now1->text(), QString());
    UserServices& ui = rig.w().userServices();
    ui.showProgress(0, 0);
    QCOMPARE(now0->text(), QStringLiteral("0"));
    ui.showProgress(250, 0);
    QCOMPARE(now0->text(), QStringLiteral("250"));
    ui.showProgress(1234567, 1);
    QCOMPARE(now1->text(), QStringLiteral("1234567"));
    QCOMPARE(now0->text(), QStringLiteral("250"));  // keeps its last value

    // A Pre-process of 250 names ends showing 250.
    Folder dir;
    for (int i = 0; i < 250; ++i)
        dir.add(QStringLiteral("n%1.mp3").arg(i));
    rig.pick(dir);
    process(rig);
    QCOMPARE(now0->text(), QStringLiteral("250"));
}

void MainWindowTest::optionsRoundTrip() {
    QTemporaryDir config;
    const QString ini = QDir(config.path()).filePath("nameopts.ini");
    {
        WindowRig rig(ini);
        auto* words = rig.get<QLineEdit>("NewWords");
        auto* number = rig.get<QLineEdit>("NewNumWords");
        auto* types = rig.get<QComboBox>("ActTypes");
        auto* add = rig.get<QPushButton>("ActAdd");
        words->setText("Sample");
        number->setText("2");
        add->click();
        words->setText("demo, words");
        number->setText("1");
        types->setCurrentIndex(7);
        add->click();
        words->setText("Version");
        add->click();
        words->setText("half");
        number->setText("1.5");
        types->setCurrentIndex(0);
        add->click();
        rig.get<QTreeWidget>("ActLst")->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        QVERIFY(rig.w().close());
        QVERIFY(rig.boxes.prompts().empty());
    }
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("#FALSE#,\"Version\",1,0\r\n"
                                     "#TRUE#,\"sample\",1,2\r\n"
                                     "#FALSE#,\"demo, words\",8,1\r\n"
                                     "#TRUE#,\"version\",8,1\r\n"
                                     "#TRUE#,\"half\",1,1.5\r\n"));
    f.close();

    WindowRig again(ini);
    QVERIFY(again.boxes.prompts().empty());
    const std::vector<RuleRow> rows = again.w().ruleRows();
    QCOMPARE(rows.size(), size_t{3});  // the "version" rule is dropped on reading
    QCOMPARE(toQString(rows[0].words), QStringLiteral("sample"));
    QVERIFY(rows[0].enabled);
    QCOMPARE(toQString(rows[0].number), QStringLiteral("2"));
    QCOMPARE(toQString(rows[0].action), QStringLiteral("1"));
    QCOMPARE(toQString(rows[1].words), QStringLiteral("demo, words"));
    QVERIFY(!rows[1].enabled);
    QCOMPARE(toQString(rows[1].action), QStringLiteral("8"));
    QCOMPARE(toQString(rows[2].number), QStringLiteral("2"));  // 1.5 comes back rounded to even
    QCOMPARE(again.get<QTreeWidget>("ActLst")->topLevelItem(1)->checkState(0), Qt::Unchecked);
}

void MainWindowTest::optionsReadError() {
    QTemporaryDir config;
    const QString ini = QDir(config.path()).filePath("nameopts.ini");
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        "#FALSE#,\"Version\",1,0\r\n#TRUE#,\"Keep Me\",1,2\r\ngarbage here\r\n"
        "#TRUE#,\"lost\",1,1\r\n");
    f.close();
    WindowRig rig(ini);
    QCOMPARE(rig.boxes.prompts(), std::vector<std::string>{"Error Reading INI file."});
    QCOMPARE(rig.boxes.script.prompts[0].buttons, Buttons::kOk);
    QVERIFY(rig.boxes.script.prompts[0].title.empty());
    const auto rows = rig.w().ruleRows();
    QCOMPARE(rows.size(), size_t{1});
    QCOMPARE(toQString(rows[0].words), QStringLiteral("Keep Me"));  // case kept as stored
}

void MainWindowTest::optionsWriteErrorStillCloses() {
    QTemporaryDir config;
    WindowRig rig(QDir(config.path()).filePath("missing-folder/nameopts.ini"));
    rig.w().show();
    QVERIFY(rig.boxes.prompts().empty());  // no file yet is no error
    QVERIFY(rig.w().close());
    QVERIFY(!rig.w().isVisible());
    QCOMPARE(rig.boxes.prompts(), std::vector<std::string>{"Error Writing INI file."});
}

void MainWindowTest::pickDirThroughPicker() {
    Folder dir;
    dir.add("inside/01-a_song.mp3");
    dir.add("top.mp3");
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));

    // Open "inside" with a double-click and use it.
    QTimer::singleShot(0, [&] {
        auto* picker = rig.w().findChild<QDialog*>("DirPick");
        QVERIFY(picker != nullptr && picker->isVisible());
        auto* dirs = picker->findChild<QTreeWidget*>("DirLst");
        const auto found = dirs->findItems("inside", Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        const QRect r = dirs->visualItemRect(found[0]);
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, {}, r.center());
        picker->findChild<QPushButton*>("Done")->click();
    });
    rig.get<QPushButton>("PkDir")->click();
    QCOMPARE(toQString(rig.w().topDir()), dir.path() + "/inside/");
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{"01-a_song.mp3"});

    // Closing the picker with its close box changes nothing.
    process(rig);
    QTimer::singleShot(0, [&] {
        auto* picker = rig.w().findChild<QDialog*>("DirPick");
        picker->findChild<QTreeWidget*>("DirLst")->setFocus();
        picker->close();
    });
    rig.get<QPushButton>("PkDir")->click();
    QCOMPARE(toQString(rig.w().topDir()), dir.path() + "/inside/");
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{"01-a_song.mp3"});
    QCOMPARE(rowsOf(rig.w().proposedNames()), QStringList{"01 - a song.mp3"});
    QDir::setCurrent(before);
}

// A folder whose name is not valid UTF-8, opened by its path as the picker shows it (with the
// escapes the lists use) and used: the window lists it, its files are cleaned and renamed, and
// File > History... shows the folder and what its undo did with those escapes too.
void MainWindowTest::pickAFolderWhoseNameIsNotUtf8() {
    Folder dir;
    const QByteArray raw = QFile::encodeName(dir.path()) + "/bad\xFF\xFE__bytes";
    QVERIFY(::mkdir(raw.constData(), 0700) == 0);
    const Text folder = decodeUtf8(raw.toStdString());
    // Qt's file classes cannot spell such a name: made and removed by its bytes.
    std::FILE* song = std::fopen((raw + "/01-a_song.mp3").constData(), "w");
    QVERIFY(song != nullptr);
    std::fclose(song);
    const auto removeFolder = qScopeGuard([&] {
        for (const Text& name : PosixFileSystem().list(folder + U"/", ListKind::kFiles))
            ::unlink((raw + "/" + QByteArray::fromStdString(encodeUtf8(name))).constData());
        ::rmdir(raw.constData());
    });
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    QString shownInPicker;
    QTimer::singleShot(0, [&] {
        auto* picker = rig.w().findChild<DirPick*>("DirPick");
        QVERIFY(picker != nullptr && picker->isVisible());
        auto* box = picker->findChild<QLineEdit*>("PathBox");
        box->setText(toDisplayQString(folder));
        QTest::keyClick(box, Qt::Key_Return);
        shownInPicker = picker->findChild<QLabel*>("Picked")->text();
        picker->findChild<QPushButton*>("Done")->click();
    });
    rig.get<QPushButton>("PkDir")->click();
    QCOMPARE(shownInPicker, dir.path() + "/bad\\xFF\\xFE__bytes");
    QVERIFY(rig.w().topDir() == folder + U"/");
    QCOMPARE(rowsOf(rig.w().originalNames()), QStringList{"01-a_song.mp3"});
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    QVERIFY(rig.fs.list(folder + U"/", ListKind::kFiles) == std::vector<Text>{U"01 - a song.mp3"});

    const QString shown = dir.path() + "/bad\\xFF\\xFE__bytes/";
    rig.boxes.script.fallbackAnswer = Answer::kOk;
    const HistoryUndo seen = undoNewestInHistory(rig);
    QCOMPARE(seen.folder, shown);
    QVERIFY2(
        seen.report.contains(shown) && !seen.report.contains(QChar(QChar::ReplacementCharacter)),
        qPrintable(seen.report));
    QVERIFY(rig.fs.list(folder + U"/", ListKind::kFiles) == std::vector<Text>{U"01-a_song.mp3"});
}

// ---- The menu bar and Undo Last Run -------------------------------------------------------

void MainWindowTest::menuBarAboveTheControls() {
    WindowRig rig;
    auto* bar = rig.get<QMenuBar>("MenuBar");
    QVERIFY(bar != nullptr);
    QCOMPARE(bar->y(), 0);
    QVERIFY(bar->height() > 0);
    QCOMPARE(rig.get<QPushButton>("PkDir")->y(), bar->height() + 4);
    QStringList menus;
    for (QAction* a : bar->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({"&File", "&Edit", "&Options", "&Help"}));
    QCOMPARE(rig.get<QAction>("PickDirAction")->text(), QStringLiteral("&Pick Dir..."));
    QCOMPARE(rig.get<QAction>("QuitAction")->text(), QStringLiteral("&Quit"));
    QCOMPARE(rig.get<QAction>("UndoLastRunAction")->text(), QStringLiteral("&Undo Last Run"));
    QCOMPARE(rig.get<QAction>("UndoLastRunAction")->shortcut(), QKeySequence("Ctrl+Z"));
    QCOMPARE(rig.get<QAction>("AboutAction")->text(), QStringLiteral("&About Quorvel"));
}

// The Options menu's commands tick and untick the option boxes, and follow them; Process
// Sub-Dirs is greyed in the menu as its box is, until Auto Apply is ticked.
void MainWindowTest::optionsMenuFollowsTheBoxes() {
    WindowRig rig;
    const std::pair<const char*, const char*> pairs[] = {{"AutoApplyAction", "DoAuto"},
                                                         {"SubDirsAction", "DoSubs"},
                                                         {"TitleCaseAction", "TitleCase"},
                                                         {"Actions789Action", "ArtAct"},
                                                         {"TestZipsAction", "TestZip"}};
    QVERIFY(!rig.get<QAction>("SubDirsAction")->isEnabled());
    for (const auto& [actionName, boxName] : pairs) {
        auto* action = rig.get<QAction>(actionName);
        auto* box = rig.get<QCheckBox>(boxName);
        QVERIFY2(action != nullptr && box != nullptr, actionName);
        QCOMPARE(action->text(), box->text());
        QVERIFY(!action->isChecked());
        if (box == rig.get<QCheckBox>("DoSubs"))
            rig.get<QCheckBox>("DoAuto")->setChecked(true);
        QVERIFY(action->isEnabled());
        action->trigger();
        QVERIFY2(box->isChecked(), boxName);
        box->setChecked(false);
        QVERIFY2(!action->isChecked(), actionName);
        box->setChecked(true);
        QVERIFY2(action->isChecked(), actionName);
    }
    rig.get<QCheckBox>("DoAuto")->setChecked(false);
    QVERIFY(!rig.get<QAction>("SubDirsAction")->isEnabled());
    QVERIFY(!rig.get<QAction>("SubDirsAction")->isChecked());
}

void MainWindowTest::aboutTellsTheVersion() {
    WindowRig rig;
    rig.get<QAction>("AboutAction")->trigger();
    const std::vector<std::string> prompts = rig.boxes.prompts();
    QCOMPARE(prompts.size(), std::size_t{1});
    QVERIFY2(prompts[0].rfind(std::string("Quorvel ") + kVersion + "\n", 0) == 0,
             prompts[0].c_str());
}

void MainWindowTest::undoLastRunRevertsTheLastApply() {
    Folder dir;
    dir.add("01-first_song.mp3", "one");
    dir.add("02-second_song.mp3", "two");
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    rig.pick(dir);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(dir.files(), QStringList({"01 - first song.mp3", "02 - second song.mp3"}));
    QVERIFY(rig.boxes.prompts().empty());

    rig.boxes.script.fallbackAnswer = Answer::kOk;
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(dir.files(), QStringList({"01-first_song.mp3", "02-second_song.mp3"}));
    QCOMPARE(rowsOf(rig.w().originalNames()), dir.files());  // listed again
    const std::vector<std::string> prompts = rig.boxes.prompts();
    QCOMPARE(prompts.size(), std::size_t{1});  // the question alone: all was reverted
    QVERIFY2(prompts[0].rfind("Undo Last Run: revert 2 changes (2 renames, 0 moves, 0 "
                              "deletions) in " +
                                  dir.path().toStdString(),
                              0) == 0,
             prompts[0].c_str());

    // The undo is not itself the last run to undo: nothing is left, and the command says so
    // by being disabled.
    QVERIFY(!rig.get<QAction>("UndoLastRunAction")->isEnabled());
    QCOMPARE(rig.get<QAction>("UndoLastRunAction")->text(), QStringLiteral("&Undo Last Run"));
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(rig.boxes.prompts().size(), std::size_t{1});
    QCOMPARE(dir.files(), QStringList({"01-first_song.mp3", "02-second_song.mp3"}));
}

// While another run holds the tree (here a lock on the folder above), Apply Changes, Process and
// Undo Last Run each say so in one message and change nothing; once it has ended they run. The
// folder above is the test's own (a lock on the machine's temporary folder would keep every
// other run there waiting).
void MainWindowTest::runsMeetingAnotherInTheirTreeDoNothing() {
    QTemporaryDir above;
    Folder dir{QTemporaryDir(QDir(above.path()).filePath("run-XXXXXX"))};
    dir.add("a_x.mp3", "a");
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    rig.w().setRunsLockTheirTree(true);
    rig.pick(dir);
    process(rig);
    std::optional<TreeLock> other =
        TreeLock::acquire(decodeUtf8(QFileInfo(dir.path()).absolutePath().toStdString()), {});
    QVERIFY(other.has_value());
    const std::string busy = "Another run is changing files in " + encodeUtf8(dir.text()) +
                             ". Nothing was done; try again once it has finished.";
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(rig.boxes.prompts(), std::vector<std::string>({busy}));
    QCOMPARE(dir.files(), QStringList({"a_x.mp3"}));

    rig.get<QCheckBox>("DoAuto")->setChecked(true);
    process(rig);
    QCOMPARE(rig.boxes.prompts(), std::vector<std::string>({busy, busy}));
    QCOMPARE(dir.files(), QStringList({"a_x.mp3"}));

    other.reset();
    process(rig);
    QCOMPARE(dir.files(), QStringList({"a x.mp3"}));
    QCOMPARE(rig.boxes.prompts().size(), std::size_t{2});

    other = TreeLock::acquire(dir.text(), {});
    rig.boxes.script.fallbackAnswer = Answer::kOk;
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(rig.boxes.prompts().back(), busy);
    QCOMPARE(dir.files(), QStringList({"a x.mp3"}));
}

void MainWindowTest::undoLastRunTellsWhatStaysAndCancelChangesNothing() {
    Folder dir;
    dir.add("a_x.mp3", "a");
    dir.add("b_x.mp3", "b");
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    rig.pick(dir);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    dir.add("b_x.mp3", "newcomer");
    const QStringList after = dir.files();

    rig.boxes.script.fallbackAnswer = Answer::kCancel;
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(dir.files(), after);

    rig.boxes.script.fallbackAnswer = Answer::kOk;
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(dir.files(), QStringList({"a_x.mp3", "b x.mp3", "b_x.mp3"}));
    const std::string last = rig.boxes.prompts().back();
    const std::string top = encodeUtf8(dir.text());
    QCOMPARE(last, "Not reverted:\n" + top + "/b x.mp3: " + top + "/b_x.mp3 is taken");
}

// Undo Last Run reverts the newest run of the folder on screen, names it in its caption, and
// is disabled in a folder without one.
void MainWindowTest::undoLastRunActsOnTheFolderOnScreen() {
    Folder music;
    Folder other;
    QVERIFY(QDir(music.path()).mkdir("Music"));
    const QString musicDir = music.file("Music");
    for (int i = 0; i < 3; ++i)
        music.add(QStringLiteral("Music/%1_song_x.mp3").arg(i));
    other.add("a_b.mp3", "ab");
    QTemporaryDir state;
    WindowRig rig;
    QAction* undo = rig.get<QAction>("UndoLastRunAction");
    QVERIFY(!undo->isEnabled());  // no journal: nothing to undo
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    QVERIFY(!undo->isEnabled());  // nothing ever run
    QCOMPARE(undo->text(), QStringLiteral("&Undo Last Run"));

    auto applyIn = [&](const QString& path) {
        rig.w().topDir() = fromQPath(path);
        rig.w().loadDir(rig.w().topDir());
        process(rig);
        rig.get<QPushButton>("Apply")->click();
    };
    applyIn(musicDir);
    QVERIFY(undo->isEnabled());
    QCOMPARE(undo->text(), QStringLiteral("&Undo Last Run in Music (3 renames)"));
    applyIn(other.path());
    QVERIFY(undo->isEnabled());
    QVERIFY2(undo->text().startsWith("&Undo Last Run in " + QFileInfo(other.path()).fileName()),
             qPrintable(undo->text()));

    // Back in Music: its run, not the newer one of the other folder.
    rig.w().topDir() = fromQPath(musicDir);
    rig.w().loadDir(rig.w().topDir());
    QCOMPARE(undo->text(), QStringLiteral("&Undo Last Run in Music (3 renames)"));
    rig.boxes.script.fallbackAnswer = Answer::kOk;
    undo->trigger();
    QCOMPARE(QDir(musicDir).entryList(QDir::Files),
             QStringList({"0_song_x.mp3", "1_song_x.mp3", "2_song_x.mp3"}));
    QCOMPARE(other.files(), QStringList({"a b.mp3"}));  // untouched
    QVERIFY(!undo->isEnabled());                        // Music has no run left to undo
    // The other folder still has its own.
    rig.pick(other);
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QCOMPARE(other.files(), QStringList({"a_b.mp3"}));
    QVERIFY(!undo->isEnabled());
}

// Apply Changes, Process Sub-Dirs and Apply Changes over a whole tree tell their renames alike,
// with how many of them landed on a numbered name; the names on disk bear it out.
void MainWindowTest::runAccountsTellTheNumberedAlike_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("numberedOnDisk");
    QTest::newRow("Apply Changes") << "apply"
                                   << "Renamed 3 of 3 (2 numbered)" << 2;
    QTest::newRow("Process Sub-Dirs") << "subdirs"
                                      << "Renamed 5 of 5 (3 numbered)" << 3;
    QTest::newRow("Apply Changes over the whole tree") << "tree"
                                                       << "Renamed 5 of 5 (3 numbered)" << 3;
}

void MainWindowTest::runAccountsTellTheNumberedAlike() {
    QFETCH(QString, how);
    QFETCH(QString, account);
    QFETCH(int, numberedOnDisk);
    Folder dir;
    dir.add("Song Name.mp3", "plain");
    dir.add("Song_Name.mp3", "under");
    dir.add("Song__Name.mp3", "double");
    dir.add("x_y.mp3", "xy");
    dir.add("sub/a_b.mp3", "ab");
    dir.add("sub/a__b.mp3", "aab");
    // Too short to be renamed: counted by none of them.
    dir.add("sub/(1_of_3).mp3", "short");
    WindowRig rig;
    rig.pick(dir);
    if (how == "subdirs") {
        rig.get<QCheckBox>("DoAuto")->click();
        rig.get<QCheckBox>("DoSubs")->click();
        process(rig);
    } else {
        if (how == "tree")
            rig.get<QAction>("PreviewTreeAction")->trigger();
        else
            process(rig);
        rig.get<QPushButton>("Apply")->click();
    }
    QCOMPARE(rig.get<QLabel>("StatusLine")->text(), account);
    int numbered = 0;
    for (const QString& sub : {QString(), QStringLiteral("sub")}) {
        for (const QString& name : dir.files(sub))
            numbered += QRegularExpression(QStringLiteral(" [0-9]\\.mp3$")).match(name).hasMatch();
    }
    QCOMPARE(numbered, numberedOnDisk);
    QVERIFY(dir.has("sub/(1_of_3).mp3"));
}

// An undo, from Edit > Undo Last Run or from File > History..., tells its own account on the
// status line (what it reverted of the run, what stayed), the renamed-files counter counts
// the files it moved back, and the lists show the folder as the undo left it.
void MainWindowTest::undoTellsItsOwnAccountAndListsTheFolder_data() {
    QTest::addColumn<bool>("fromHistory");
    QTest::addColumn<bool>("oneReplaced");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("movedBack");
    QTest::newRow("Undo Last Run, all of it") << false << false << "reverted 3 of 3 changes" << 3;
    QTest::newRow("Undo Last Run, one replaced since")
        << false << true << "reverted 2 of 3 changes, 1 stayed" << 2;
    QTest::newRow("History, all of it") << true << false << "reverted 3 of 3 changes" << 3;
    QTest::newRow("History, one replaced since")
        << true << true << "reverted 2 of 3 changes, 1 stayed" << 2;
}

void MainWindowTest::undoTellsItsOwnAccountAndListsTheFolder() {
    QFETCH(bool, fromHistory);
    QFETCH(bool, oneReplaced);
    QFETCH(QString, told);
    QFETCH(int, movedBack);
    Folder dir;
    dir.add("a_x.mp3", "a");
    dir.add("b_x.mp3", "b");
    dir.add("c_x.mp3", "c");
    dir.add("keep.mp3", "k");
    QTemporaryDir state;
    const std::string journal = QDir(state.path()).filePath("journal").toStdString();
    WindowRig rig;
    applyJournaled(rig, dir, journal);
    auto* status = rig.get<QLabel>("StatusLine");
    QVERIFY2(status->text().startsWith("Renamed 3 of 3"), qPrintable(status->text()));
    const std::vector<long long> runs = JournalStore(journal).runIds();
    QCOMPARE(runs.size(), std::size_t{1});
    if (oneReplaced) {
        QFile::remove(dir.file("b x.mp3"));
        dir.add("b x.mp3", "saved in its place later");
    }
    // Something in the list that is not on disk shows whether the list is made anew.
    dir.add("z_new.mp3", "new");

    rig.boxes.script.fallbackAnswer = Answer::kOk;
    if (fromHistory)
        undoNewestInHistory(rig);
    else
        rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(status->text(), QStringLiteral("Undo of run %1: ").arg(runs[0]) + told);
    QCOMPARE(rig.get<QLabel>("NowAt(1)")->text(), QString::number(movedBack));
    QStringList listed = rowsOf(rig.w().originalNames());
    listed.sort();
    QCOMPARE(listed, dir.files());
    QVERIFY(listed.contains("z_new.mp3"));
    QCOMPARE(rig.w().proposedNames().count(), 0);
    QCOMPARE(dir.files().contains("b_x.mp3"), !oneReplaced);
}

// Undo in File > History... of an undo makes the run's changes again: the question and the
// status line call it a redo of that run, by its id.
void MainWindowTest::redoFromHistoryAsksAndTellsItSo() {
    Folder dir;
    dir.add("a_x.mp3", "a");
    dir.add("b_x.mp3", "b");
    QTemporaryDir state;
    const std::string journal = QDir(state.path()).filePath("journal").toStdString();
    WindowRig rig;
    applyJournaled(rig, dir, journal);
    rig.boxes.script.fallbackAnswer = Answer::kOk;
    rig.get<QAction>("UndoLastRunAction")->trigger();
    QCOMPARE(dir.files(), QStringList({"a_x.mp3", "b_x.mp3"}));
    const std::vector<long long> runs = JournalStore(journal).runIds();
    QCOMPARE(runs.size(), std::size_t{2});

    undoNewestInHistory(rig);
    QCOMPARE(dir.files(), QStringList({"a x.mp3", "b x.mp3"}));
    const ScriptedUserServices::Prompt& asked = rig.boxes.script.prompts.back();
    const std::string redo = "Redo run " + std::to_string(runs[0]) + ": revert its undo, 2 changes";
    QVERIFY2(asked.prompt.rfind(redo, 0) == 0, asked.prompt.c_str());
    QCOMPARE(asked.title, std::string("Redo"));
    QCOMPARE(rig.get<QLabel>("StatusLine")->text(),
             QStringLiteral("Redo of run %1: made 2 of 2 changes again").arg(runs[0]));
}

// Run by the test main_window_unsafe_renames, which loads the rename shim (tests/cli) so that the
// file system has neither a rename that refuses to replace nor hard links.
void MainWindowTest::unsafeRenamesAreToldOnceARun() {
    if (qEnvironmentVariableIsEmpty("QUORVEL_SHIM_LINK"))
        QSKIP("needs the rename shim: ctest -R main_window_unsafe_renames");
    Folder dir;
    dir.add("a_x.mp3", "a");
    dir.add("b_x.mp3", "b");
    dir.add("c_x.mp3", "c");
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    const std::string warning = encodeUtf8(unsafeRenameWarning(dir.text() + U"/"));
    rig.pick(dir);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(dir.files(), QStringList({"a x.mp3", "b x.mp3", "c x.mp3"}));
    QCOMPARE(rig.boxes.prompts(), std::vector<std::string>{warning});

    // The next run says it again, once.
    dir.add("d_x.mp3", "d");
    dir.add("e_x.mp3", "e");
    rig.pick(dir);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(dir.files(), QStringList({"a x.mp3", "b x.mp3", "c x.mp3", "d x.mp3", "e x.mp3"}));
    QCOMPARE(rig.boxes.prompts(), (std::vector<std::string>{warning, warning}));
}

QTEST_MAIN(MainWindowTest)
// File > History... lists the runs kept; Undo reverts the chosen one (here the older of two,
// one of whose files was replaced since) and the report, which can be copied, says what went
// back and what stayed; the list then shows the run partly undone.
void MainWindowTest::historyListsTheRunsAndUndoesTheChosenOne() {
    Folder dir;
    dir.add("a_x.mp3", "a");
    dir.add("b_x.mp3", "b");
    Folder other;
    other.add("c_x.mp3", "c");
    QTemporaryDir state;
    WindowRig rig;
    rig.w().setJournalFolder(QDir(state.path()).filePath("journal").toStdString());
    rig.pick(dir);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    rig.pick(other);
    process(rig);
    rig.get<QPushButton>("Apply")->click();
    QCOMPARE(dir.files(), QStringList({"a x.mp3", "b x.mp3"}));
    QFile::remove(QDir(dir.path()).filePath("b x.mp3"));
    dir.add("b x.mp3", "saved in its place later");

    rig.boxes.script.fallbackAnswer = Answer::kOk;
    QStringList ids;
    QStringList states;
    QString report;
    int rows = 0;
    bool fits = false;
    QString size;
    QTimer::singleShot(0, &rig.w(), [&] {
        auto* dialog = rig.w().findChild<QDialog*>(QStringLiteral("HistoryDialog"));
        QVERIFY(dialog != nullptr);
        const QRect room = dialog->screen()->availableGeometry();
        const QRect frame = dialog->frameGeometry();
        fits = frame.width() <= room.width() && frame.height() <= room.height();
        size = QStringLiteral("%1x%2 on %3x%4")
                   .arg(frame.width())
                   .arg(frame.height())
                   .arg(room.width())
                   .arg(room.height());
        auto* runs = dialog->findChild<QTableWidget*>(QStringLiteral("HistoryRuns"));
        rows = runs->rowCount();
        QCOMPARE(runs->horizontalHeaderItem(0)->text(), QStringLiteral("Id"));
        QCOMPARE(runs->item(0, 2)->text(), other.path() + "/");  // newest first
        QCOMPARE(runs->item(1, 3)->text(), QStringLiteral("2"));
        QCOMPARE(runs->item(1, 6)->text(), QStringLiteral("not undone"));
        auto* undo = dialog->findChild<QPushButton*>(QStringLiteral("HistoryUndo"));
        QVERIFY(!undo->isEnabled());  // nothing chosen yet
        runs->selectRow(1);
        QVERIFY(undo->isEnabled());
        undo->click();
        auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("HistoryReport"));
        QVERIFY(text->isReadOnly());
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        report = text->toPlainText();
        for (int row = 0; row < runs->rowCount(); ++row) {
            ids << runs->item(row, 0)->text();
            states << runs->item(row, 6)->text();
        }
        dialog->reject();
    });
    rig.get<QAction>("HistoryAction")->trigger();
    QCOMPARE(rows, 2);
    // The dialog fits the screen it is shown on (800 by 800 here), as on a laptop at 150 %.
    QVERIFY2(fits, qPrintable(size));
    QVERIFY2(report.contains("Partly undone: 1 of 2 changes reverted"), qPrintable(report));
    QVERIFY2(report.contains("b x.mp3 is another file now (replaced since the run)"),
             qPrintable(report));
    QVERIFY2(report.contains("Reverted (1):\na x.mp3 -> a_x.mp3"), qPrintable(report));
    QCOMPARE(states,
             QStringList({"not undone, undo of run 1", "not undone", "partly undone (1 of 2)"}));
    // The ids are the journal's, as the command line's history gives them: the undo names the
    // run it reverted by the id its row shows.
    QStringList kept;
    for (const long long id :
         JournalStore(QDir(state.path()).filePath("journal").toStdString()).runIds())
        kept.prepend(QString::number(id));
    QCOMPARE(ids, kept);
    QVERIFY2(states[0].endsWith(", undo of run " + ids[2]), qPrintable(ids.join(' ')));
    QCOMPARE(dir.files(), QStringList({"a_x.mp3", "b x.mp3"}));
    QCOMPARE(other.files(), QStringList({"c x.mp3"}));
}

#include "main_window_test.moc"
