// The proposed names tell the truth: rows that will get a number show a marker and the final
// name, recomputed as ticks change; the changed characters are highlighted; selection follows
// between the lists; Space and the tick commands tick several rows; the status line counts.
#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QtTest>

#include "fakes/par2_packets.hpp"
#include "ui/change_highlight.hpp"
#include "ui/name_list_model.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

using Pieces = QList<QPair<QString, bool>>;
// Needed so that QTest can keep a Pieces value in a data column and fetch it back. The alias above
// it matters too: the macro takes one argument, and the comma inside QPair<QString, bool> would
// split the type in two.
Q_DECLARE_METATYPE(Pieces)

class ProposedNamesTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs the private slots one after another as test functions, in the order declared
    // here. Every test sets up its own objects, so none relies on what an earlier one left behind.
    void numberedRowsShowMarkerAndFinalName();
    void markersFollowTickChanges();
    void applyLandsWhereTheMarkersSaid();
    // A slot whose name ends in _data is not a test of its own: Qt Test calls it first to fill the
    // table, then runs the slot of the same name once for each row. Renaming one of a pair without
    // the other cuts the link, and QFETCH then finds no data.
    void changedPieces_data();
    void changedPieces();
    void changedCharactersAreDrawnInAnotherColour();
    void takenOutCharactersAreMarkedInTheOriginals();
    void marksKeepTheirContrast_data();
    void marksKeepTheirContrast();
    void bothListsHaveRowsOfOneHeight();
    void selectionFollowsBetweenLists();
    void spaceTicksAndUnticksTheSelection();
    void tickCommands_data();
    void tickCommands();
    void tickCommandsInBothContextMenus();
    void namesFromPar2FilesAreMarkedWithTheirSet();
    void windowsSafeNamesFollowTheMenuItem();
    void refusedRowsShowTheirMarker();
    void namesTooLongAreMarkedAsKept_data();
    void namesTooLongAreMarkedAsKept();
};

namespace {

// Three files that clean to "Song Name.mp3", one of them already named so, and one other.
void songFolder(Folder& dir) {
    // The second argument is the file's content. It differs from file to file, so a test can tell
    // after a run which file ended up under which name.
    dir.add("Song Name.mp3", "plain");
    dir.add("Song_Name.mp3", "under");
    dir.add("Song__Name.mp3", "double");
    dir.add("x_y.mp3", "xy");
}

// Picks the folder afresh and then clicks Process, so a second call reloads the folder as well.
// Tests that want to process again without reloading click the button themselves. The clicked
// signal is handled before click() returns, which is why callers read the models and the status
// line straight away, without waiting.
void preProcess(WindowRig& rig, Folder& dir) {
    rig.pick(dir);
    rig.get<QPushButton>("Process")->click();
}

QString tooltip(NameListModel& model, int row) {
    return model.data(model.index(row), Qt::ToolTipRole).toString();
}

// Both checks are needed. Refused rows and rows with too long a name carry a decoration as well,
// so the icon alone would not show that the row gets a number; kNumberedRole does.
bool hasMarker(NameListModel& model, int row) {
    return !model.data(model.index(row), Qt::DecorationRole).isNull() &&
           model.data(model.index(row), NameListModel::kNumberedRole).toBool();
}

QString status(WindowRig& rig) {
    return rig.get<QLabel>("StatusLine")->text();
}

// Looks the action up by its object name and gives null when there is none, so a renamed action
// shows up as a null pointer here and not as a build error.
QAction* action(WindowRig& rig, const char* name) {
    return rig.w().findChild<QAction*>(QString::fromLatin1(name));
}

// Replaces the whole selection with the given rows, which need not be neighbours. It goes through
// the selection model and leaves the current index where it was, unlike a click or a key press.
void select(QListView* list, std::initializer_list<int> rows) {
    QItemSelection selection;
    for (const int row : rows)
        selection.select(list->model()->index(row, 0), list->model()->index(row, 0));
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::vector<int> selected(QListView* list) {
    std::vector<int> rows;
    for (const QModelIndex& i : list->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // selectedRows() promises no order: it can reflect how the selection was built up. Sorting
    // lets tests compare against a plain ascending list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// One bool per row of the proposed names, in row order, so the result can be compared with a
// literal such as {false, true, true, true}.
std::vector<bool> ticks(WindowRig& rig) {
    return rig.w().proposedNames().ticks();
}

}  // namespace

void ProposedNamesTest::numberedRowsShowMarkerAndFinalName() {
    // The folder is declared before the rig and so is destroyed after it: the window is gone
    // before the folder it shows.
    Folder dir;
    songFolder(dir);
    WindowRig rig;
    preProcess(rig, dir);
    NameListModel& proposed = rig.w().proposedNames();
    QCOMPARE(rowsOf(proposed),
             QStringList({"Song Name.mp3", "Song Name.mp3", "Song Name.mp3", "x y.mp3"}));
    // Apply renames from the last row up: Song__Name takes number 1, Song_Name number 2.
    QVERIFY(!hasMarker(proposed, 0));
    // Rows 1 and 2 both clean to a name that row 0's file already holds on disk. Row 0 keeps that
    // name, so both need a number.
    QVERIFY(hasMarker(proposed, 1));
    QVERIFY(hasMarker(proposed, 2));
    QVERIFY(!hasMarker(proposed, 3));
    QCOMPARE(tooltip(proposed, 1), QStringLiteral("will be renamed to Song Name 2.mp3"));
    QCOMPARE(tooltip(proposed, 2), QStringLiteral("will be renamed to Song Name 1.mp3"));
    QCOMPARE(tooltip(proposed, 3), QStringLiteral("x y.mp3"));
    // Three of four are ticked because row 0 already has its clean name and starts unticked. The
    // plain rename in row 3 counts as ticked but not as numbered.
    QCOMPARE(status(rig), QStringLiteral("4 files, 3 ticked, 2 will get a number"));
}

void ProposedNamesTest::markersFollowTickChanges() {
    Folder dir;
    songFolder(dir);
    WindowRig rig;
    preProcess(rig, dir);
    NameListModel& proposed = rig.w().proposedNames();
    // The spy starts after Pre-process, so the signals from filling the model are not in its
    // count.
    QSignalSpy repaints(&proposed, &QAbstractItemModel::dataChanged);

    // With row 2 out of the run, its claim on number 1 lapses and row 1 moves from "Song Name
    // 2.mp3" to "Song Name 1.mp3". A change to one tick can therefore alter the final name of
    // another row, and the whole prediction has to be worked out again.
    proposed.setTicked(2, false);
    QVERIFY(hasMarker(proposed, 1));
    QVERIFY(!hasMarker(proposed, 2));
    QCOMPARE(tooltip(proposed, 1), QStringLiteral("will be renamed to Song Name 1.mp3"));
    QCOMPARE(status(rig), QStringLiteral("4 files, 2 ticked, 1 will get a number"));
    // The tick itself, and the rows whose marker changed.
    QVERIFY(repaints.size() >= 2);

    // Ticking the row that already bears the name: it is passed over, nothing changes there.
    proposed.setTicked(0, true);
    // The ticked count goes from 2 to 3 while the numbered count stays at 1: a row whose proposal
    // equals its present name takes no number, and it does not push row 1 to another one.
    QCOMPARE(status(rig), QStringLiteral("4 files, 3 ticked, 1 will get a number"));
    proposed.setTicked(1, false);
    QVERIFY(!hasMarker(proposed, 1));
    // Rows 0 and 3 are left ticked. Neither meets a name held by another file, so no number is
    // needed.
    QCOMPARE(status(rig), QStringLiteral("4 files, 2 ticked, 0 will get a number"));
}

void ProposedNamesTest::applyLandsWhereTheMarkersSaid() {
    Folder dir;
    songFolder(dir);
    WindowRig rig;
    preProcess(rig, dir);
    QCOMPARE(status(rig), QStringLiteral("4 files, 3 ticked, 2 will get a number"));
    rig.get<QPushButton>("Apply")->click();
    // The status line gives the run's account, as the markers foretold it.
    QCOMPARE(status(rig), QStringLiteral("Renamed 3 of 3 (2 numbered)"));
    // File names alone would not show a swap of the two numbered files, so the contents are read
    // as well: "double" (Song__Name) must be under number 1 and "under" (Song_Name) under number
    // 2, as the tooltips in the first test foretold.
    QCOMPARE(dir.files(),
             QStringList({"Song Name 1.mp3", "Song Name 2.mp3", "Song Name.mp3", "x y.mp3"}));
    QFile one(dir.file("Song Name 1.mp3"));
    QVERIFY(one.open(QIODevice::ReadOnly));
    QCOMPARE(one.readAll(), QByteArray("double"));
    QFile two(dir.file("Song Name 2.mp3"));
    QVERIFY(two.open(QIODevice::ReadOnly));
    QCOMPARE(two.readAll(), QByteArray("under"));
    // The next Pre-process counts again.
    rig.get<QPushButton>("Process")->click();
    // After the run all four names are already clean, the numbered ones included, so a new
    // Pre-process proposes no change and leaves every row unticked.
    QCOMPARE(status(rig), QStringLiteral("4 files, 0 ticked, 0 will get a number"));
}

void ProposedNamesTest::changedPieces_data() {
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<Pieces>("pieces");
    // The pieces joined together give the proposed name; true marks the characters that the
    // original does not have at that place. Neighbouring characters with the same flag form one
    // piece, so "b.mp3" is a single entry.
    QTest::newRow("underscore to blank")
        << "a_b.mp3"
        << "a b.mp3" << Pieces{{"a", false}, {" ", true}, {"b.mp3", false}};
    QTest::newRow("letter case") << "song.mp3"
                                 << "Song.mp3" << Pieces{{"S", true}, {"ong.mp3", false}};
    // The pieces describe the proposal alone, so " (1 of 3)" leaves no trace and the two kept
    // parts "Song" and ".mp3" merge into one unchanged piece.
    QTest::newRow("dropped characters show nothing") << "Song (1 of 3).mp3"
                                                     << "Song.mp3" << Pieces{{"Song.mp3", false}};
    // Matching is not position by position: after the first inserted blank the "-" is still
    // recognised as kept, and the second "-" of "--" is simply dropped. Only the two blanks count
    // as new.
    QTest::newRow("two places")
        << "01-band--song.mp3"
        << "01 - band-song.mp3"
        << Pieces{{"01", false}, {" ", true}, {"-", false}, {" ", true}, {"band-song.mp3", false}};
    QTest::newRow("unchanged") << "same.mp3"
                               << "same.mp3" << Pieces{{"same.mp3", false}};
    QTest::newRow("all new") << ""
                             << "new" << Pieces{{"new", true}};
    // An empty proposal gives an empty list, not one piece with empty text.
    QTest::newRow("empty proposal") << "gone.mp3"
                                    << "" << Pieces{};
}

void ProposedNamesTest::changedPieces() {
    QFETCH(QString, original);
    QFETCH(QString, proposed);
    QFETCH(Pieces, pieces);
    Pieces got;
    // The namespace is spelled out because this slot has the same name as the function under test
    // and would hide it in an unqualified call. The result is copied into the registered Pieces
    // type so that QCOMPARE can compare it with the fetched value.
    for (const auto& [text, changed] : quorvel::changedPieces(original, proposed))
        got.append({text, changed});
    QCOMPARE(got, pieces);
}

namespace {

// Pixels drawn in (about) the colour of changed characters on an ordinary row.
int changedPixels(const QImage& image,
                  const QColor& target = ChangeHighlightDelegate::changedColor()) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel must lie less than 40 from the target: for a red of 200, values from
            // 161 to 239 pass. The margin allows for text smoothing, which blends the edges of
            // letters with the ground, so an exact match would miss many drawn pixels.
            if (std::abs(c.red() - target.red()) < 40 &&
                std::abs(c.green() - target.green()) < 40 &&
                std::abs(c.blue() - target.blue()) < 40) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace

void ProposedNamesTest::changedCharactersAreDrawnInAnotherColour() {
    struct Case {
        QString file;
        bool highlighted;
    };
    // Title Case turns letters to capitals: changed characters that show.
    for (const Case& c : {Case{"Clean Name.mp3", false}, Case{"some_name.mp3", true}}) {
        // A new folder and window for each case, so no proposals, options or painted rows carry
        // over from the case before.
        Folder dir;
        dir.add(c.file);
        WindowRig rig;
        // Must be set before Process is clicked, since the proposals are made then.
        // "some_name.mp3" gets capitals, which leave coloured pixels; a name whose only change was
        // "_" to a blank would have no letter to draw in the colour.
        rig.get<QCheckBox>("TitleCase")->setChecked(true);
        rig.w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
        preProcess(rig, dir);
        QCOMPARE(rig.w().proposedNames().count(), 1);
        auto* list = rig.get<QListView>("NewNames");
        QVERIFY(qobject_cast<ChangeHighlightDelegate*>(list->itemDelegate()) != nullptr);
        const QImage shot = list->viewport()->grab().toImage();
        QCOMPARE(changedPixels(shot) > 0, c.highlighted);
        // The rows keep the height the list's own drawing gives them.
        const int height = list->sizeHintForRow(0);
        // The view does not own its delegate, so the highlighting one survives the swap. It has to
        // be put back before the local plain delegate goes out of scope, or the view would be left
        // without a delegate.
        QAbstractItemDelegate* highlight = list->itemDelegate();
        QStyledItemDelegate plain;
        list->setItemDelegate(&plain);
        QCOMPARE(list->sizeHintForRow(0), height);
        list->setItemDelegate(highlight);
    }
}

// The original names show what a proposal takes out ("!!", "[05_of_12]_", "(1_of_3)"), in the
// taken-out colour; a name left as it is shows no mark.
void ProposedNamesTest::takenOutCharactersAreMarkedInTheOriginals() {
    struct Case {
        QString file;
        bool marked;
    };
    // The mark colour depends on the ground it is drawn on, so it is asked for with the palette's
    // Base, the ground of an ordinary unselected row.
    const QColor takenOut = ChangeHighlightDelegate::markColor(
        ChangeHighlightDelegate::Side::kOriginal, QApplication::palette().color(QPalette::Base));
    for (const Case& c : {Case{"Clean Name.mp3", false}, Case{"Song_(1_of_3).mp3", true},
                          Case{"!!Loud Song.mp3", true}}) {
        Folder dir;
        dir.add(c.file);
        WindowRig rig;
        rig.w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
        preProcess(rig, dir);
        auto* list = rig.get<QListView>("OrgNames");
        auto* delegate = qobject_cast<ChangeHighlightDelegate*>(list->itemDelegate());
        QVERIFY(delegate != nullptr);
        QCOMPARE(delegate->side(), ChangeHighlightDelegate::Side::kOriginal);
        list->viewport()->repaint();
        const QImage shot = list->viewport()->grab().toImage();
        // A comparison of two bools, so the case fails both when a mark is missing and when an
        // unchanged name shows one. The message names the file, as the loop has no data rows to
        // tell the cases apart.
        QVERIFY2((changedPixels(shot, takenOut) > 0) == c.marked, qPrintable(c.file));
        // Before Pre-process (no proposals) nothing is marked.
        rig.pick(dir);
        // Picking the folder again drops the proposals, so the same rows must now be drawn without
        // a single pixel in the taken-out colour, even for the names that were marked a moment
        // ago.
        QCOMPARE(changedPixels(list->viewport()->grab().toImage(), takenOut), 0);
    }
}

// Both marks against both grounds (an ordinary row and a selected one) of a light and a dark
// palette keep a contrast of at least 4.5:1.
void ProposedNamesTest::marksKeepTheirContrast_data() {
    QTest::addColumn<QColor>("ground");
    QTest::addColumn<int>("side");
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(0x23, 0x23, 0x23));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    const QPalette light = QApplication::style()->standardPalette();
    const std::pair<const char*, QColor> grounds[] = {
        {"light base", light.color(QPalette::Base)},
        {"light selected", light.color(QPalette::Highlight)},
        {"dark base", dark.color(QPalette::Base)},
        {"dark selected", dark.color(QPalette::Highlight)},
        {"white", Qt::white},
        {"black", Qt::black},
        {"mid grey", QColor(0x77, 0x77, 0x77)},
        {"pale yellow", QColor(0xff, 0xf8, 0xc0)},
    };
    for (const auto& [name, ground] : grounds) {
        // Eight grounds with two sides each make 16 rows. The side travels as an int and is cast
        // back in the test, which spares registering the enum with the meta-type system.
        QTest::addRow("%s, put in", name)
            << ground << int(ChangeHighlightDelegate::Side::kProposed);
        QTest::addRow("%s, taken out", name)
            << ground << int(ChangeHighlightDelegate::Side::kOriginal);
    }
}

void ProposedNamesTest::marksKeepTheirContrast() {
    QFETCH(QColor, ground);
    QFETCH(int, side);
    // Checks the measure itself before relying on it: 21 is the largest possible ratio and 1 the
    // smallest. With a wrong scale the 4.5 limit below would mean nothing.
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(contrastRatio(ground, ground), 1.0);
    const QColor mark = ChangeHighlightDelegate::markColor(
        static_cast<ChangeHighlightDelegate::Side>(side), ground);
    QVERIFY2(contrastRatio(mark, ground) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                                .arg(mark.name(), ground.name())
                                                                .arg(contrastRatio(mark, ground))));
    // The two marks differ, so the lists tell put-in from taken-out characters.
    const QColor other =
        ChangeHighlightDelegate::markColor(side == int(ChangeHighlightDelegate::Side::kProposed)
                                               ? ChangeHighlightDelegate::Side::kOriginal
                                               : ChangeHighlightDelegate::Side::kProposed,
                                           ground);
    // On pure black or pure white the two marks may be the same colour; on the other grounds they
    // must differ.
    QVERIFY(other != mark || ground == Qt::black || ground == Qt::white);
}

// The two lists' rows are of one height, so after End (or any scrolling) the rows stay side by
// side.
void ProposedNamesTest::bothListsHaveRowsOfOneHeight() {
    Folder dir;
    // The number is padded to three digits, 000 to 299, so sorting by name is also sorting by
    // number and row 299 is the last. Three hundred rows are meant to be more than the window
    // shows, so End really scrolls.
    for (int i = 0; i < 300; ++i)
        dir.add(QStringLiteral("%1_some_song_name.mp3").arg(i, 3, 10, QChar('0')));
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    preProcess(rig, dir);
    auto* org = rig.get<QListView>("OrgNames");
    auto* proposed = rig.get<QListView>("NewNames");
    // Equal row heights are what makes equal scroll values mean equal rows. A difference of one
    // pixel per row would put the lists 299 pixels apart at the last row.
    QCOMPARE(org->sizeHintForRow(0), proposed->sizeHintForRow(0));
    proposed->setFocus();
    QTest::keyClick(proposed, Qt::Key_End);
    const QModelIndex last = proposed->model()->index(299, 0);
    QCOMPARE(proposed->currentIndex().row(), 299);
    QCOMPARE(org->verticalScrollBar()->value(), proposed->verticalScrollBar()->value());
    // visualRect() is given in viewport coordinates, so it takes scrolling into account: equal
    // tops mean the two rows really stand side by side, which equal scroll bar values alone would
    // not prove.
    QCOMPARE(org->visualRect(org->model()->index(299, 0)).top(), proposed->visualRect(last).top());
    QCOMPARE(org->visualRect(org->model()->index(299, 0)).height(),
             proposed->visualRect(last).height());
    // And the other way round, from the originals.
    org->setFocus();
    QTest::keyClick(org, Qt::Key_Home);
    QCOMPARE(proposed->verticalScrollBar()->value(), 0);
    QCOMPARE(org->visualRect(org->model()->index(0, 0)).top(),
             proposed->visualRect(proposed->model()->index(0, 0)).top());
}

void ProposedNamesTest::selectionFollowsBetweenLists() {
    Folder dir;
    songFolder(dir);
    WindowRig rig;
    preProcess(rig, dir);
    auto* org = rig.get<QListView>("OrgNames");
    auto* proposed = rig.get<QListView>("NewNames");
    QCOMPARE(org->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(proposed->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Moves the current index and selects in one step, so both must arrive in the other list. The
    // select() helper used further down changes the selection alone.
    org->selectionModel()->setCurrentIndex(org->model()->index(2, 0),
                                           QItemSelectionModel::ClearAndSelect);
    QCOMPARE(selected(proposed), std::vector<int>({2}));
    QCOMPARE(proposed->currentIndex().row(), 2);

    select(proposed, {0, 1, 3});
    QCOMPARE(selected(org), std::vector<int>({0, 1, 3}));

    // Shift extends the selection in one list, and the other follows.
    proposed->setFocus();
    // Sets the row from which Shift extends. Two Shift+Down presses from row 0 then select rows 0
    // to 2 and make row 2 current, in both lists.
    proposed->setCurrentIndex(proposed->model()->index(0, 0));
    QTest::keyClick(proposed, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(proposed, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(selected(proposed), std::vector<int>({0, 1, 2}));
    QCOMPARE(selected(org), std::vector<int>({0, 1, 2}));
    QCOMPARE(org->currentIndex().row(), 2);
}

void ProposedNamesTest::spaceTicksAndUnticksTheSelection() {
    Folder dir;
    songFolder(dir);
    WindowRig rig;
    preProcess(rig, dir);
    // The starting point for the steps below: row 0 is unticked because its name is already clean.
    QCOMPARE(ticks(rig), std::vector<bool>({false, true, true, true}));
    auto* proposed = rig.get<QListView>("NewNames");
    // A mixed selection, row 0 unticked and row 1 ticked. Space does not flip each row: it ticks
    // all of the selection if any is unticked, and unticks only when all are ticked.
    select(proposed, {0, 1});
    // One of them is unticked: Space ticks both.
    QTest::keyClick(proposed, Qt::Key_Space);
    QCOMPARE(ticks(rig), std::vector<bool>({true, true, true, true}));
    // All of them ticked: Space unticks both.
    QTest::keyClick(proposed, Qt::Key_Space);
    QCOMPARE(ticks(rig), std::vector<bool>({false, false, true, true}));
    // Space in the original names acts on the same selection.
    select(rig.get<QListView>("OrgNames"), {3});
    QTest::keyClick(rig.get<QListView>("OrgNames"), Qt::Key_Space);
    // Row 3 was ticked and was the whole selection, so it is unticked; rows 0 and 1 are left
    // alone, which shows that the earlier selection was replaced in both lists.
    QCOMPARE(ticks(rig), std::vector<bool>({false, false, true, false}));
    // Song__Name meets the file already named Song Name.mp3.
    QCOMPARE(status(rig), QStringLiteral("4 files, 1 ticked, 1 will get a number"));
}

void ProposedNamesTest::tickCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<std::vector<bool>>("after");
    // Before: rows 0 to 3 ticked as Pre-process left them (- x x x); rows 1 and 0 selected.
    QTest::newRow("Tick All") << "TickAll" << std::vector<bool>{true, true, true, true};
    QTest::newRow("Untick All") << "UntickAll" << std::vector<bool>{false, false, false, false};
    // Each tick is flipped whatever the selection, so - x x x becomes x - - -. The expected values
    // for the two Selected commands differ from Tick All and Untick All only where rows 2 and 3
    // would have been changed, and Untick Selected shows that they are not.
    QTest::newRow("Invert Ticks") << "InvertTicks" << std::vector<bool>{true, false, false, false};
    QTest::newRow("Tick Selected") << "TickSelected" << std::vector<bool>{true, true, true, true};
    QTest::newRow("Untick Selected")
        << "UntickSelected" << std::vector<bool>{false, false, true, true};
}

void ProposedNamesTest::tickCommands() {
    QFETCH(QString, command);
    QFETCH(std::vector<bool>, after);
    Folder dir;
    songFolder(dir);
    WindowRig rig;
    preProcess(rig, dir);
    select(rig.get<QListView>("NewNames"), {0, 1});
    // The command column holds the action's object name, not its caption, since action() searches
    // by object name.
    QAction* a = action(rig, qPrintable(command));
    QVERIFY(a != nullptr);
    a->trigger();
    QCOMPARE(ticks(rig), after);
    // The markers and the status line follow.
    int numbered = 0;
    for (int row = 0; row < 4; ++row)
        numbered += hasMarker(rig.w().proposedNames(), row) ? 1 : 0;
    // Three separate accounts must agree: the markers the model shows, the count the window keeps,
    // and the number in the status line. With Tick All all three say 2; with Untick All they say
    // 0.
    QCOMPARE(numbered, rig.w().finalNames().numberedCount);
    QVERIFY(status(rig).endsWith(QStringLiteral(" %1 will get a number").arg(numbered)));
}

void ProposedNamesTest::tickCommandsInBothContextMenus() {
    WindowRig rig;
    QStringList captions;
    for (const QAction* a : rig.w().tickActions())
        captions << a->text();
    QCOMPARE(captions, QStringList({"Tick All", "Untick All", "Invert Ticks", "Tick Selected",
                                    "Untick Selected"}));
    for (const char* name : {"OrgNames", "NewNames"}) {
        auto* list = rig.get<QListView>(name);
        QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
        // With ActionsContextMenu the menu is built from the widget's own actions. Comparing the
        // lists compares pointers and order, so both menus must hold the very same action objects,
        // not copies with equal captions.
        QCOMPARE(list->actions(), rig.w().tickActions());
    }
}

void ProposedNamesTest::namesFromPar2FilesAreMarkedWithTheirSet() {
    const std::string song(20000, '\x5a');
    Folder dir;
    // The set describes two files. The first has the same content as the oddly named .mp3 below,
    // which is how that file gets its name; the second has a ".." in its path and must be turned
    // down with a message.
    dir.add("SET.par2", QByteArray::fromStdString(
                            testkit::fileDescPacket("s", "1", "01-the_band--a_song.mp3", song) +
                            testkit::fileDescPacket("s", "2", "../outside.mp3", "other")));
    dir.add("a8f3c1e29b.mp3", QByteArray::fromStdString(song));
    // Its content matches nothing in the set. It gets its new name because it shares the stem
    // "a8f3c1e29b" with the .mp3 that was recognised.
    dir.add("a8f3c1e29b.nfo", "notes");
    dir.add("x_y.mp3", "xy");
    WindowRig rig;
    QAction* par2 = action(rig, "Par2NamesAction");
    QVERIFY(par2 != nullptr);
    QVERIFY(par2->isCheckable());
    QVERIFY(!par2->isChecked());  // off at start
    // The '&' marks the keyboard shortcut in a menu text, so it is removed before comparing the
    // caption.
    QCOMPARE(par2->text().remove('&'), QStringLiteral("Names from PAR2 Files"));
    NameListModel& proposed = rig.w().proposedNames();

    preProcess(rig, dir);
    // With the option off, the set file has no effect on the names, and no box appears. This gives
    // a baseline for the run that follows.
    QCOMPARE(rowsOf(proposed),
             QStringList({"a8f3c1e29b.mp3", "a8f3c1e29b.nfo", "SET.par2", "x y.mp3"}));
    QVERIFY(rig.boxes.prompts().empty());

    par2->setChecked(true);
    preProcess(rig, dir);
    // The recorded name is not taken over as it stands: "01-the_band--a_song" goes through the
    // usual cleaning and becomes "01 - the band-a song".
    QCOMPARE(rowsOf(proposed), QStringList({"01 - the band-a song.mp3", "01 - the band-a song.nfo",
                                            "SET.par2", "x y.mp3"}));
    QCOMPARE(tooltip(proposed, 0), QStringLiteral("name from PAR2 set SET.par2"));
    QCOMPARE(tooltip(proposed, 1), QStringLiteral("name from PAR2 set SET.par2"));
    QCOMPARE(tooltip(proposed, 3), QStringLiteral("x y.mp3"));
    QCOMPARE(proposed.data(proposed.index(0), NameListModel::kPar2SourceRole).toString(),
             QStringLiteral("SET.par2"));
    QVERIFY(proposed.data(proposed.index(3), NameListModel::kPar2SourceRole).toString().isEmpty());
    QVERIFY(proposed.isTicked(0));
    // What the step told, in one box after the run.
    QCOMPARE(rig.boxes.prompts().size(), std::size_t(1));
    QVERIFY(rig.boxes.prompts()[0].rfind("Names from PAR2 files:", 0) == 0);
    QVERIFY(rig.boxes.prompts()[0].find("a \"..\" part") != std::string::npos);

    // The whole tree's preview names them so too, a recorded folder's files included.
    const std::string other(3000, '\x33');
    // The set is written again without the ".." entry, so nothing has to be told this time, and
    // with a file recorded in a folder CD2.
    dir.add("SET.par2", QByteArray::fromStdString(
                            testkit::fileDescPacket("s", "1", "01-the_band--a_song.mp3", song) +
                            testkit::fileDescPacket("s", "3", "CD2/02_b_song.mp3", other)));
    dir.add("CD2/77aa.mp3", QByteArray::fromStdString(other));
    // The earlier message has to be cleared, or the check below for no boxes would see it.
    rig.boxes.script.prompts.clear();
    action(rig, "PreviewTreeAction")->trigger();
    const QStringList tree = rowsOf(proposed);
    // Rows of the tree preview carry the path from the top folder, so the file is looked up by its
    // full relative name; its row number is not assumed. indexOf() gives -1 if it is absent.
    const int inFolder = static_cast<int>(tree.indexOf(QStringLiteral("CD2/02 - b song.mp3")));
    QVERIFY2(inFolder >= 0, qPrintable(tree.join('|')));
    QCOMPARE(tooltip(proposed, inFolder), QStringLiteral("name from PAR2 set SET.par2"));
    QVERIFY(tree.contains(QStringLiteral("01 - the band-a song.mp3")));
    QVERIFY(rig.boxes.prompts().empty());
    // Leaves the tree preview and shows the top folder alone again, before the normal Pre-process
    // and Apply.
    rig.w().loadDir(rig.w().topDir());

    preProcess(rig, dir);
    rig.get<QPushButton>("Apply")->click();
    // The rename is checked on disk too, for the recognised file and for its companion with the
    // same stem.
    QVERIFY(dir.has("01 - the band-a song.mp3"));
    QVERIFY(dir.has("01 - the band-a song.nfo"));
}

void ProposedNamesTest::windowsSafeNamesFollowTheMenuItem() {
    Folder dir;
    // The colon is in the name on disk, so this test needs a file system that accepts it.
    dir.add("Band_-_Live:_Rome.mp3", "live");
    WindowRig rig;
    QAction* safe = action(rig, "WindowsSafeAction");
    QVERIFY(safe != nullptr);
    QVERIFY(safe->isCheckable());
    QCOMPARE(safe->text().remove('&'), QStringLiteral("Windows-Safe Names"));
    NameListModel& proposed = rig.w().proposedNames();

    // A folder on a disk that takes every name: off, and the colon stays.
    preProcess(rig, dir);
    QVERIFY(!safe->isChecked());
    QCOMPARE(rowsOf(proposed), QStringList({"Band - Live: Rome.mp3"}));

    // Chosen, it is in force for the folder, and shown so.
    safe->trigger();
    QVERIFY(safe->isChecked());
    // Process is clicked without picking the folder again, so this shows the choice acting on the
    // folder already open: ": " turns into " - ".
    rig.get<QPushButton>("Process")->click();
    QCOMPARE(rowsOf(proposed), QStringList({"Band - Live - Rome.mp3"}));
    QVERIFY(safe->isChecked());

    // The same folder shown again keeps the choice; another one is left to its medium.
    preProcess(rig, dir);
    QVERIFY(safe->isChecked());
    Folder other;
    other.add("Why?_Live.mp3", "why");
    preProcess(rig, other);
    QVERIFY(!safe->isChecked());
    // The '?' stays, which shows that the choice made for the first folder did not carry over to
    // the names of the second.
    QCOMPARE(rowsOf(proposed), QStringList({"Why? Live.mp3"}));
}

void ProposedNamesTest::refusedRowsShowTheirMarker() {
    // The model is driven by hand here, without window or disk, so the refusal does not depend on
    // what the file system running the test accepts.
    NameListModel model(true);
    model.setRows({U"Café.mp3", U"A.mp3"});
    FinalNames finals;
    // Outcomes are matched to rows by position: the first belongs to row 0, the second to row 1.
    finals.outcomes = {RenameOutcome::kRefused, RenameOutcome::kAsProposed};
    model.setFinalNames(finals);
    QVERIFY(model.isRefused(0));
    QVERIFY(!model.isRefused(1));
    QCOMPARE(model.refusedCount(), 1);
    QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isNull());
    QVERIFY(model.data(model.index(0), NameListModel::kRefusedRole).toBool());
    QVERIFY(model.data(model.index(1), Qt::DecorationRole).isNull());
    QVERIFY(tooltip(model, 0).startsWith(QStringLiteral("the file system here refuses this name")));
    // An empty prediction has no outcome for any row. The model must take that as no marker, and
    // not keep the old one.
    model.setFinalNames(FinalNames{});
    QVERIFY(!model.isRefused(0));
}

// A ticked row whose name would be too long for the file system, as proposed (Windows-safe
// names made it longer) or once numbered, is marked as keeping its name with a tooltip that
// says why, and counted on the status line; Apply (of the folder, or of the whole tree) then
// leaves it so, as the prediction said, without a box for it, and its account tells it.
void ProposedNamesTest::namesTooLongAreMarkedAsKept_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("windowsSafe");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("wholeTree");
    QString colons;
    // 61 times 4 bytes plus the last 7 make 251 bytes, with 62 colons. Each replacement adds 2
    // bytes, so the safe name has 251 + 124 = 375 bytes, well over the 255 that the file system
    // allows, while the original still fits.
    for (int i = 0; i < 61; ++i)
        colons += QStringLiteral("A:b ");
    colons += QStringLiteral("A:b.mp3");  // 251 bytes; each ':' becomes " - "
    QTest::newRow("made too long by Windows-safe names")
        << QStringList({colons, "x_y.mp3"}) << true << colons << false;
    QTest::newRow("made too long by Windows-safe names, whole tree")
        << QStringList({colons, "x_y.mp3"}) << true << colons << true;
    const QString half(125, 'b');
    const QString taken = half + " " + half + ".mp3";  // 255 bytes: " 1" would not fit
    // The underscore name is 255 bytes too and cleans to exactly the name already taken. A number
    // would make it 257 bytes, so the file can neither take the name nor be numbered.
    QTest::newRow("too long once numbered")
        << QStringList({taken, half + "_" + half + ".mp3", "x_y.mp3"}) << false
        << half + "_" + half + ".mp3" << false;
}

void ProposedNamesTest::namesTooLongAreMarkedAsKept() {
    QFETCH(QStringList, files);
    QFETCH(bool, windowsSafe);
    QFETCH(QString, kept);
    QFETCH(bool, wholeTree);
    Folder dir;
    for (const QString& name : files)
        dir.add(name, name.toUtf8());
    WindowRig rig;
    // The folder has to be picked before the menu item is triggered, because the Windows-safe
    // choice belongs to the folder shown.
    rig.pick(dir);
    if (windowsSafe)
        action(rig, "WindowsSafeAction")->trigger();
    if (wholeTree)
        action(rig, "PreviewTreeAction")->trigger();
    else
        rig.get<QPushButton>("Process")->click();
    NameListModel& proposed = rig.w().proposedNames();
    const QStringList originals = rowsOf(rig.w().originalNames());
    // Rows are found by original name because the order after sorting differs between the cases.
    // The check below for -1 keeps a missing file from being used as a row.
    const int row = static_cast<int>(originals.indexOf(kept));
    const int other = static_cast<int>(originals.indexOf("x_y.mp3"));
    QVERIFY(row >= 0 && other >= 0);
    QVERIFY(proposed.isTicked(row));
    QVERIFY(proposed.isTooLong(row));
    // A row that keeps its name is not counted as numbered as well, even when the number was what
    // made the name too long.
    QVERIFY(!proposed.isNumbered(row));
    QVERIFY(proposed.data(proposed.index(row), NameListModel::kTooLongRole).toBool());
    QVERIFY(!proposed.data(proposed.index(row), Qt::DecorationRole).isNull());
    QVERIFY2(tooltip(proposed, row).startsWith("this name is too long for the file system here"),
             qPrintable(tooltip(proposed, row)));
    QVERIFY(!proposed.isTooLong(other));
    QVERIFY(proposed.data(proposed.index(other), Qt::DecorationRole).isNull());
    QVERIFY2(status(rig).endsWith(", 1 keeps its name"), qPrintable(status(rig)));

    rig.get<QPushButton>("Apply")->click();
    QVERIFY(dir.has(kept));
    QVERIFY(dir.has("x y.mp3"));
    // The same number of files as before, so no file was lost or overwritten by another.
    QCOMPARE(dir.files().size(), files.size());
    // "1 of 2" holds in every case: the kept file and x_y.mp3 are the two ticked rows. In the
    // third case the file that already holds the clean name is unticked and not counted.
    QCOMPARE(status(rig),
             QStringLiteral("Renamed 1 of 2 (0 numbered), 1 kept its name (too long)"));
    const std::vector<std::string> boxes = rig.boxes.prompts();
    // The condition keeps front() from being called on an empty vector, should the macro evaluate
    // its message even when the check passes. If a box did appear, its text becomes the failure
    // message.
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().c_str());
}

// Provides main() and the QApplication that the windows and palettes here need. The .moc file has
// to be included after it because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(ProposedNamesTest)
#include "proposed_names_test.moc"
