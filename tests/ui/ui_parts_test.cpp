// The window's smaller parts: the name list models, the desktop message boxes and their
// answers, the archive status window, the version caption and where the options file lives.
#include <QAbstractItemModelTester>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTextEdit>
#include <QtTest>

#include "quorvel/version.hpp"
#include "ui/archive_status_window.hpp"
#include "ui/command_line.hpp"
#include "ui/message_dialog.hpp"
#include "ui/name_list_model.hpp"
#include "ui/options_location.hpp"
#include "ui/qt_user_services.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

// QTest carries table values through Qt's meta-type system, so the type has to be declared here
// before addColumn and QFETCH use it. The macro belongs at global scope, hence the qualified name.
Q_DECLARE_METATYPE(quorvel::Buttons)

class UiPartsTest : public QObject {
    Q_OBJECT

  private slots:
    // QTest runs these slots in the order they are declared. A slot ending in _data is not a test
    // itself: it runs before its namesake and fills the table, and the namesake then runs once per
    // row. A new table must keep that naming.
    void nameListModel();
    void checkableModelTicks();
    void badBytesShowAsEscapes_data();
    void badBytesShowAsEscapes();
    void messageBoxAnswers_data();
    void messageBoxAnswers();
    void messageBoxIcons_data();
    void messageBoxIcons();
    void messageBoxLongPathStaysOnScreen();
    void messageBoxIsNoHigherThanItsText();
    void archiveStatusWindow();
    void archiveStatusShownForAQuestion();
    void versionCaption_data();
    void versionCaption();
    void optionsLocation_data();
    void optionsLocation();
    void optionsInUserConfigFolder();
    void startArguments_data();
    void startArguments();
    void startListsAndPreProcesses_data();
    void startListsAndPreProcesses();
};

void UiPartsTest::nameListModel() {
    NameListModel model(false);
    // The tester listens to the model's signals and checks the item model rules after each reset
    // or change, so a mistake in setRows or clear fails the test even without a comparison below.
    // It is declared after the model so that it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<Text> rows;
    // The numbered names take rows 0 to 99999, so the odd name added after the loop is row 100000
    // and the count is 100001.
    for (int i = 0; i < 100000; ++i)
        rows.push_back(U"name " + decodeUtf8(std::to_string(i)));
    // The byte 0xFF can never occur in valid UTF-8. Decoding has to keep it in a form that
    // encodeUtf8 turns back into the same byte, or a listed name would no longer match its file.
    rows.push_back(decodeUtf8("bad \xff byte.mp3"));
    model.setRows(rows);
    QCOMPARE(model.rowCount(), 100001);
    QCOMPARE(model.index(99999).data().toString(), QStringLiteral("name 99999"));
    // Views draw a tick box for any valid check state, even Unchecked. A model built without ticks
    // must therefore return an invalid value here, and also refuse the flag and the change tested
    // next.
    QVERIFY(!model.index(5).data(Qt::CheckStateRole).isValid());
    QVERIFY(!(model.flags(model.index(5)) & Qt::ItemIsUserCheckable));
    QVERIFY(!model.setData(model.index(5), Qt::Checked, Qt::CheckStateRole));
    // The name stays exactly as listed; its display shows the stray byte as an escape.
    QCOMPARE(encodeUtf8(model.text(100000)), std::string("bad \xff byte.mp3"));
    QCOMPARE(model.index(100000).data().toString(), QStringLiteral("bad \\xFF byte.mp3"));
    // The result is a row number, not a length. The odd name wins on its display, 17 characters
    // with the escape written out, against 10 for "name 99999".
    QCOMPARE(model.longestRow(), 100000);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void UiPartsTest::checkableModelTicks() {
    NameListModel model(true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The second list runs parallel to the first: row 1 starts unticked between two ticked rows.
    model.setRows({U"a", U"b", U"c"}, {true, false, true});
    QVERIFY(model.flags(model.index(1)) & Qt::ItemIsUserCheckable);
    QCOMPARE(model.index(0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model.index(1).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The spy is made after setRows, so it counts only what the setData call below emits: one
    // dataChanged, which views need to repaint the tick.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setData(model.index(1), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(changed.count(), 1);
    QVERIFY(model.isTicked(1));
    // Only the tick can be changed through the model. An edit of the name is refused, so a view
    // cannot alter the listed text.
    QVERIFY(!model.setData(model.index(1), QStringLiteral("x"), Qt::EditRole));
    // Row 0 was ticked in the list before. Replacing the rows without giving ticks must not let
    // the old tick pass to the new name in that place.
    model.setRows({U"d"});
    QVERIFY(!model.isTicked(0));  // new rows start clear
    QVERIFY(!model.isTicked(7));  // out of range is never ticked
}

// The escapes in the expected texts have a doubled backslash, so they are four visible characters
// such as \xE9, while the input holds the single raw byte.
void UiPartsTest::badBytesShowAsEscapes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Latin-1 e acute") << QByteArray("caf\xe9.mp3") << "caf\\xE9.mp3";
    // Differs from the row above in one byte only. The two names must look different on screen,
    // which a common replacement character would not achieve.
    QTest::newRow("another byte") << QByteArray("caf\xe8.mp3") << "caf\\xE8.mp3";
    // 0xC3 opens a two-byte sequence, but the dot after it cannot continue one. Only the opening
    // byte is escaped, and the dot stays a dot.
    QTest::newRow("cut sequence") << QByteArray("a\xc3.mp3") << "a\\xC3.mp3";
    // Holds a two-byte and a four-byte sequence. The second lies beyond the 16-bit range and takes
    // two units in a QString, so this also shows that such characters pass through unbroken.
    QTest::newRow("valid UTF-8 stays") << QByteArray("caf\xc3\xa9 \xf0\x9f\x8e\xb5.mp3")
                                       << QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xb5.mp3");
}

void UiPartsTest::badBytesShowAsEscapes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const Text name = decodeUtf8(std::string_view(bytes.constData(), size_t(bytes.size())));
    QCOMPARE(toDisplayQString(name), shown);
    NameListModel model(true);
    model.setRows({name, U"other.mp3"});
    QCOMPARE(model.index(0).data().toString(), shown);
    QCOMPARE(model.index(0).data(Qt::ToolTipRole).toString(), shown);
    // At this point shown equals the display and the tooltip, so the check covers both.
    QVERIFY(!shown.contains(QChar(QChar::ReplacementCharacter)));
}

void UiPartsTest::messageBoxAnswers_data() {
    QTest::addColumn<quorvel::Buttons>("buttons");
    QTest::addColumn<int>("press");  // the answer of the button pressed; -1: Esc
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownTitle");
    QTest::newRow("ok") << Buttons::kOk << int(Answer::kOk) << int(Answer::kOk) << ""
                        << "Quorvel";
    QTest::newRow("ok of ok/cancel")
        << Buttons::kOkCancel << int(Answer::kOk) << int(Answer::kOk) << ""
        << "Quorvel";
    QTest::newRow("cancel") << Buttons::kOkCancel << int(Answer::kCancel) << int(Answer::kCancel)
                            << ""
                            << "Quorvel";
    QTest::newRow("yes") << Buttons::kYesNo << int(Answer::kYes) << int(Answer::kYes)
                         << "Quorvel: Archive Test"
                         << "Quorvel: Archive Test";
    QTest::newRow("no") << Buttons::kYesNo << int(Answer::kNo) << int(Answer::kNo) << ""
                        << "Quorvel";
    // Esc gives the declining answer of whichever pair is shown: No here, Cancel in the next row.
    QTest::newRow("escape on yes/no") << Buttons::kYesNo << -1 << int(Answer::kNo) << ""
                                      << "Quorvel";
    QTest::newRow("escape on ok/cancel") << Buttons::kOkCancel << -1 << int(Answer::kCancel) << ""
                                         << "Quorvel";
}

void UiPartsTest::messageBoxAnswers() {
    QFETCH(quorvel::Buttons, buttons);
    QFETCH(int, press);
    QFETCH(int, expected);
    QFETCH(QString, title);
    QFETCH(QString, shownTitle);
    QWidget owner;
    QtUserServices services(&owner);
    QString seenTitle;
    QString seenText;
    // Starts as true, so the check after the call passes only if the timer's function ran and
    // found the pointer lifted.
    bool busyWhileShown = true;
    // Imitates a box that comes up in the middle of a long run. The services must lift the busy
    // pointer while the user answers and put it back afterwards.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // messageBox blocks until it is answered, so the answer has to be queued beforehand. The timer
    // fires inside the box's own event loop, when the box is the active modal widget. Capturing
    // locals by reference works because this function is still waiting in the call.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        busyWhileShown = QApplication::overrideCursor() != nullptr;
        if (press < 0) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            box->button(static_cast<Answer>(press))->click();
        }
    });
    const int got = services.messageBox(U"Delete Archive?", buttons, fromQString(title));
    QCOMPARE(got, expected);
    QCOMPARE(seenTitle, shownTitle);
    QCOMPARE(seenText, QStringLiteral("Delete Archive?"));
    QVERIFY(!busyWhileShown);
    QVERIFY(QApplication::overrideCursor() != nullptr);  // the busy pointer comes back
    // Override cursors form a stack shared by the whole application. Without this the busy pointer
    // would stay on for the tests that follow.
    QApplication::restoreOverrideCursor();
}

void UiPartsTest::messageBoxIcons_data() {
    QTest::addColumn<quorvel::Buttons>("buttons");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    // The dialog is not told its kind and has to work it out from the buttons, the prompt and the
    // title. In this table both two-button sets give a question, and the prompts with a lone OK
    // split into error, warning and information.
    QTest::newRow("yes/no question")
        << Buttons::kYesNo << "Delete Archive?" << int(MessageKind::kQuestion)
        << int(QStyle::SP_MessageBoxQuestion) << QString("Quorvel");
    QTest::newRow("ok/cancel question")
        << Buttons::kOkCancel << "Delete: /a/b.mp3?" << int(MessageKind::kQuestion)
        << int(QStyle::SP_MessageBoxQuestion) << QString("Quorvel");
    QTest::newRow("error") << Buttons::kOk << "Error: Permission denied" << int(MessageKind::kError)
                           << int(QStyle::SP_MessageBoxCritical) << QString("Quorvel");
    // Begins with "Error" but has no colon after it, unlike the row above, and must count as an
    // error all the same.
    QTest::newRow("options error")
        << Buttons::kOk << "Error Reading INI file." << int(MessageKind::kError)
        << int(QStyle::SP_MessageBoxCritical) << QString("Quorvel");
    QTest::newRow("warning") << Buttons::kOk << "Please select or enter a file type extension."
                             << int(MessageKind::kWarning) << int(QStyle::SP_MessageBoxWarning)
                             << QString("Quorvel");
    QTest::newRow("about") << Buttons::kOk << "Quorvel 1.0.0" << int(MessageKind::kInformation)
                           << int(QStyle::SP_MessageBoxInformation) << QString("About Quorvel");
}

void UiPartsTest::messageBoxIcons() {
    QFETCH(quorvel::Buttons, buttons);
    QFETCH(QString, prompt);
    QFETCH(int, kind);
    QFETCH(int, icon);
    QFETCH(QString, title);
    MessageDialog box(nullptr, prompt, buttons, title);
    QCOMPARE(int(box.kind()), kind);
    QCOMPARE(box.text(), prompt);  // the text as given
    // The expected icon is taken from the box's own style at that style's icon size, so the test
    // holds under any desktop theme. The comparison is made on images because pixmaps have no
    // equality operator.
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    const QImage expected =
        box.style()
            ->standardIcon(static_cast<QStyle::StandardPixmap>(icon), nullptr, &box)
            .pixmap(size)
            .toImage();
    // Two null images compare equal, so a style without this icon would otherwise let the next
    // check pass with nothing shown.
    QVERIFY(!expected.isNull());
    QCOMPARE(box.iconLabel()->pixmap().toImage(), expected);
}

// A prompt of two lines makes a box of two lines' height and the buttons' row, not more.
void UiPartsTest::messageBoxIsNoHigherThanItsText() {
    const QString prompt = QStringLiteral(
        "Undo Last Run: revert 2 changes (2 renames, 0 moves, 0 deletions) in /tmp/some/folder/ "
        "of 2026-12-14 16:02:41 UTC?");
    MessageDialog box(nullptr, prompt, quorvel::Buttons::kOkCancel, "Quorvel");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* text = box.findChild<QWidget*>(QStringLiteral("Prompt"));
    QVERIFY(text != nullptr);
    // The limits are counted in lines of the box's font so that they hold for any font size. With
    // a line of 20 pixels the text may be 80 high and the box 120 more than the text, which leaves
    // room for margins and the buttons.
    const int line = box.fontMetrics().lineSpacing();
    QVERIFY2(text->height() <= 4 * line, qPrintable(QString::number(text->height())));
    QVERIFY2(box.height() <= text->height() + 6 * line, qPrintable(QString::number(box.height())));
}

void UiPartsTest::messageBoxLongPathStaysOnScreen() {
    // A path far wider than the screen, without a blank to wrap at.
    QString path = "/home/someone/Downloads";
    // Starts at 23 characters and grows by 39 a round, so it stops after 15 rounds with 608.
    while (path.size() < 600)
        path += "/a_very_long_folder_name_from_a_posting";
    const QString prompt = "Delete: " + path + "/last_file_name.mp3?";
    QWidget owner;
    owner.resize(620, 559);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    MessageDialog box(&owner, prompt, Buttons::kOkCancel, "Quorvel");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The available geometry leaves out panels and docks, and frameGeometry includes the title bar
    // and borders. The box must fit with both taken into account.
    const QRect room = box.screen()->availableGeometry();
    QVERIFY2(
        room.contains(box.frameGeometry()),
        qPrintable(
            QString("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
    // Wrapped, not cut: every line within the text's width, the whole text there to select.
    QTextEdit* text = box.textView();
    QCOMPARE(text->toPlainText(), prompt);
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The document's width is a real number and the viewport's a whole one, so one pixel is
    // allowed for rounding.
    QVERIFY(text->document()->size().width() <= text->viewport()->width() + 1);
    QVERIFY(text->document()->documentLayout()->documentSize().height() >
            3 * text->fontMetrics().height());
    // selectedText returns separator characters for any breaks in the text. Equality with the
    // prompt therefore shows that the wrapping is layout only and that a copied path comes out in
    // one piece.
    text->selectAll();
    QCOMPARE(text->textCursor().selectedText(), prompt);
    QVERIFY(box.button(Answer::kOk)->isVisible());
    QVERIFY(box.button(Answer::kCancel)->isVisible());
    // A child widget counts as visible even when it lies outside its parent's area, so its
    // position is checked as well.
    QVERIFY(box.rect().contains(box.button(Answer::kCancel)->geometry()));
}

void UiPartsTest::archiveStatusWindow() {
    QWidget owner;
    owner.setGeometry(150, 100, 500, 400);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtUserServices services(&owner);
    // The window is made by the first showArchiveStatus, not by the constructor.
    QVERIFY(services.statusWindow() == nullptr);
    services.showArchiveStatus(U"/music/some folder/Disc.ZIP");
    ArchiveStatusWindow* stat = services.statusWindow();
    QVERIFY(stat != nullptr);
    // Shown only once the test has lasted a moment, centred over its window.
    QVERIFY(!stat->isVisible());
    // Polls while running the event loop, which the delay needs in order to elapse. A plain check
    // here would come too early.
    QTRY_VERIFY(stat->isVisible());
    // The sum of the horizontal and vertical distance may reach 4 pixels, which absorbs the
    // rounding of halves and small shifts by the window manager.
    QVERIFY((stat->frameGeometry().center() - owner.frameGeometry().center()).manhattanLength() <=
            4);
    QVERIFY(!stat->isModal());
    QCOMPARE(stat->objectName(), QStringLiteral("TestStat"));
    QCOMPARE(stat->windowTitle(), QStringLiteral("Testing Archive..."));
    QCOMPARE(stat->size(), QSize(478, 90));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(stat->minimumSize(), stat->maximumSize());
    QVERIFY(!(stat->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(stat->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(stat->findChild<QLabel*>("Label1")->text(), QStringLiteral("Current Archive"));
    auto* curFile = stat->findChild<QLabel*>("CurFile");
    QVERIFY(curFile->wordWrap());
    QCOMPARE(curFile->text(), QStringLiteral("/music/some folder/Disc.ZIP"));
    // Closing only hides the window. The pointers stat and curFile are used again below, and the
    // next call must show the same object with a new text.
    services.closeArchiveStatus();
    QVERIFY(!stat->isVisible());
    services.showArchiveStatus(U"/next.zip");
    QCOMPARE(services.statusWindow(), stat);  // one window, shown again
    QCOMPARE(curFile->text(), QStringLiteral("/next.zip"));
    QTRY_VERIFY(stat->isVisible());
    services.closeArchiveStatus();
    // A test over before the delay never shows the window.
    services.showArchiveStatus(U"/quick.zip");
    services.closeArchiveStatus();
    // Waits 200 ms beyond the delay, so a timer left running by closeArchiveStatus would have
    // shown the window by now.
    QTest::qWait(QtUserServices::kStatusDelayMs + 200);
    QVERIFY(!stat->isVisible());
}

void UiPartsTest::archiveStatusShownForAQuestion() {
    QWidget owner;
    QtUserServices services(&owner);
    bool shownDuringBox = false;
    // Replaces the real dialog with a function that answers at once and notes whether the status
    // window is visible at the moment of the question.
    services.setMessageBox([&](const Text&, Buttons, const Text&) {
        shownDuringBox = services.statusWindow()->isVisible();
        return Answer::kNo;
    });
    services.showArchiveStatus(U"/music/Damaged.zip");
    // No events have been processed since the call above, so the delay cannot have shown the
    // window yet. When the question below finds it visible, messageBox itself must have brought it
    // up early, so that the user sees which archive is meant.
    QVERIFY(!services.statusWindow()->isVisible());
    QCOMPARE(services.messageBox(U"Delete Archive?", Buttons::kYesNo), Answer::kNo);
    QVERIFY(shownDuringBox);
    services.closeArchiveStatus();
    QVERIFY(!services.statusWindow()->isVisible());
}

void UiPartsTest::versionCaption_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("caption");
    QTest::newRow("0.3 (40)") << 0 << 3 << 40 << "V.0.3 (40)";
    // A revision of one digit stays one digit: 12, 0 and 7 give "V.12.0 (7)".
    QTest::newRow("no padding") << 12 << 0 << 7 << "V.12.0 (7)";
}

void UiPartsTest::versionCaption() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, revision);
    QFETCH(QString, caption);
    // The qualification is needed: inside the class the plain name would find this test slot, not
    // the function under test.
    QCOMPARE(quorvel::versionCaption(major, minor, revision), caption);
}

void UiPartsTest::optionsLocation_data() {
    QTest::addColumn<bool>("programDirExists");
    QTest::addColumn<bool>("fileBesideProgram");
    QTest::addColumn<bool>("expectBeside");
    QTest::addColumn<bool>("folderBesideProgram");
    // A writable program folder without an options file is an installed program (think of
    // /usr/bin when root runs it): the file goes to the configuration folder.
    QTest::newRow("writable program folder") << true << false << false << false;
    // An options file already beside the program decides for that place.
    QTest::newRow("portable install") << true << true << true << false;
    QTest::newRow("no usable program folder") << false << false << false << false;
    // The name alone is not enough: a folder called nameopts.ini must not be taken for the options
    // file.
    QTest::newRow("a folder named nameopts.ini") << true << false << false << true;
}

void UiPartsTest::optionsLocation() {
    QFETCH(bool, programDirExists);
    QFETCH(bool, fileBesideProgram);
    QFETCH(bool, expectBeside);
    QFETCH(bool, folderBesideProgram);
    QTemporaryDir root;
    const QString program = QDir(root.path()).filePath("program");
    // Neither level of this path exists yet, so resolveOptionsPath has to create the parent as
    // well when it chooses this place.
    const QString config = QDir(root.path()).filePath("config/quorvel");
    if (programDirExists)
        QVERIFY(QDir().mkpath(program));
    // The file is left empty, as its presence alone decides. It is closed when f goes out of
    // scope, before the path is resolved.
    if (fileBesideProgram) {
        QFile f(QDir(program).filePath("nameopts.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (folderBesideProgram)
        QVERIFY(QDir().mkpath(QDir(program).filePath("nameopts.ini")));
    const QString path = resolveOptionsPath(program, config);
    if (expectBeside) {
        QCOMPARE(path, QDir(program).filePath("nameopts.ini"));
    } else {
        QCOMPARE(path, QDir(config).filePath("nameopts.ini"));
        QVERIFY(QFileInfo(config).isDir());  // made ready for writing at close
    }
}

void UiPartsTest::optionsInUserConfigFolder() {
    QTemporaryDir config;
    // The variable belongs to the whole process. It is put back before the first comparison
    // because a failing QCOMPARE returns at once and would leave later tests with a folder that
    // has been deleted.
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    setApplicationIdentity();
    const QString path = defaultOptionsPath();
    qputenv("XDG_CONFIG_HOME", before);
    QCOMPARE(path, QDir(config.path()).filePath("quorvel/nameopts.ini"));
    QVERIFY(QFileInfo(QDir(config.path()).filePath("quorvel")).isDir());
    QCOMPARE(
        QCoreApplication::applicationVersion(),
        QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision));
}

void UiPartsTest::startArguments_data() {
    QTest::addColumn<QStringList>("args");  // "@" stands for an existing directory
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // a piece of standard output
    QTest::addColumn<QString>("error");   // a piece of standard error
    QTest::addColumn<bool>("withDir");
    QTest::addColumn<bool>("preProcess");
    QTest::newRow("nothing") << QStringList{} << true << 0 << ""
                             << "" << false << false;
    QTest::newRow("a directory") << QStringList{"@"} << true << 0 << ""
                                 << "" << true << false;
    QTest::newRow("pre-process a directory") << QStringList{"--pre-process", "@"} << true << 0 << ""
                                             << "" << true << true;
    // Help and version end the program with code 0 and write to standard output. The refused
    // arguments further down end it with code 2 and write to standard error.
    QTest::newRow("--help") << QStringList{"--help"} << false << 0 << "[DIR]"
                            << "" << false << false;
    QTest::newRow("-h") << QStringList{"-h"} << false << 0 << "--pre-process"
                        << "" << false << false;
    QTest::newRow("--version") << QStringList{"--version"} << false << 0
                               << QStringLiteral("quorvel %1.%2.%3\n")
                                      .arg(kVersionMajor)
                                      .arg(kVersionMinor)
                                      .arg(kVersionRevision)
                               << "" << false << false;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << false << 2 << ""
                                    << "Unknown option 'bogus'" << false << false;
    QTest::newRow("two directories") << QStringList{"@", "@"} << false << 2 << ""
                                     << "one directory at most" << false << false;
    QTest::newRow("no such directory") << QStringList{"@/missing"} << false << 2 << ""
                                       << "not a directory: " << false << false;
    // The test puts a_b.mp3 into its folder before parsing, so this path exists and is refused for
    // being a file, not for being absent.
    QTest::newRow("a file, not a directory") << QStringList{"@/a_b.mp3"} << false << 2 << ""
                                             << "not a directory: " << false << false;
    QTest::newRow("pre-process without a directory")
        << QStringList{"--pre-process"} << false << 2 << ""
        << "needs a directory" << false << false;
}

void UiPartsTest::startArguments() {
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(bool, withDir);
    QFETCH(bool, preProcess);
    Folder dir;
    dir.add("a_b.mp3");
    // The first entry is the program's name, as in QCoreApplication::arguments(), so the parser
    // must not take it for a directory.
    QStringList arguments{"quorvel"};
    // Works on a copy because replace changes the string in place. "@/missing" becomes the
    // folder's path with "/missing" after it.
    for (const QString& a : args)
        arguments << QString(a).replace("@", dir.path());
    const StartRequest request = parseStartArguments(arguments);
    QCOMPARE(request.run, run);
    QCOMPARE(request.exitCode, exitCode);
    QVERIFY2(request.output.contains(output), qPrintable(request.output));
    QVERIFY2(request.error.contains(error), qPrintable(request.error));
    // Each refusal, whatever its reason, has to end with the pointer to the help text.
    if (!error.isEmpty())
        QVERIFY(request.error.endsWith("(quorvel --help tells more)\n"));
    QCOMPARE(request.dir, withDir ? dir.path() : QString());
    QCOMPARE(request.preProcess, preProcess);
}

void UiPartsTest::startListsAndPreProcesses_data() {
    QTest::addColumn<bool>("preProcess");
    QTest::newRow("list") << false;
    QTest::newRow("list and pre-process") << true;
}

void UiPartsTest::startListsAndPreProcesses() {
    QFETCH(bool, preProcess);
    Folder dir;
    dir.add("01-some_band--a_song.mp3");
    dir.add("notes.txt");
    WindowRig rig;
    // A relative directory is made absolute against the current folder.
    const QString before = QDir::currentPath();
    // The current folder is changed only while the arguments are parsed and is back before
    // startWith runs. The "." must therefore be resolved by parseStartArguments, or the window
    // would list the wrong folder.
    QVERIFY(QDir::setCurrent(dir.path()));
    QStringList arguments{"quorvel", "."};
    if (preProcess)
        arguments << "--pre-process";
    const StartRequest request = parseStartArguments(arguments);
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(request.run);
    startWith(rig.w(), request);
    QCOMPARE(toQString(rig.w().topDir()), dir.path() + "/");
    QCOMPARE(rowsOf(rig.w().originalNames()),
             (QStringList{"01-some_band--a_song.mp3", "notes.txt"}));
    // Pre-processing turns underscores into blanks, sets blanks around the hyphen after the number
    // and shortens the double hyphen to one. A name with nothing to change still gets its row.
    // Without pre-processing the proposed list stays empty.
    QCOMPARE(rowsOf(rig.w().proposedNames()),
             preProcess ? (QStringList{"01 - some band-a song.mp3", "notes.txt"}) : QStringList{});
    QVERIFY(rig.boxes.prompts().empty());
}

// Makes a main that creates the application object and runs the slots. The include after it is
// needed because the Q_OBJECT class is defined in a source file, so the generated meta-object code
// has to be compiled along with it.
QTEST_MAIN(UiPartsTest)
#include "ui_parts_test.moc"
