// The action rule editor: Add, Update, Delete (button and Delete key), loading a rule with a
// click, and the enabled states of the three buttons with the number of the loaded rule.
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QtTest>

#include "ui/name_list_model.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

class RuleEditorTest : public QObject {
    Q_OBJECT

  private slots:
    void stateTable();
    void addStoresWordsAndNumber_data();
    void addStoresWordsAndNumber();
    void addAppendsTickedAtTheEnd();
    void clickLoadsRule();
    void updateChangesLoadedRuleOnly();
    void deleteSelects_data();
    void deleteSelects();
    void deleteNeedsALoadedRule();
    void deleteKeyRemovesFromTheSamePlace();
    void rulesFromFileKeepTheirCase();
    void moveRules_data();
    void moveRules();
    void movedOrderDecidesTheResult();
    void enterInWordsAdds();
    void actionColumnShowsTheName();
    void actionListWideEnough();
    void actionCaptionsWhole();
    void rulesKeptWhenTheProgramIsKilled();
    void writeErrorOfAChangeToldOnce();
};

namespace {

struct Editor {
    WindowRig rig;
    QLineEdit* words = rig.get<QLineEdit>("NewWords");
    QLineEdit* number = rig.get<QLineEdit>("NewNumWords");
    QComboBox* types = rig.get<QComboBox>("ActTypes");
    QPushButton* add = rig.get<QPushButton>("ActAdd");
    QPushButton* upd = rig.get<QPushButton>("ActUpd");
    QPushButton* del = rig.get<QPushButton>("ActDel");
    QTreeWidget* list = rig.get<QTreeWidget>("ActLst");

    explicit Editor(QString ini = QString()) : rig(std::move(ini)) {}

    void addRule(const QString& w, const QString& n, int typeIndex = 0) {
        words->setText(QStringLiteral("typing..."));  // typed, so Add is enabled
        words->setText(w);
        number->setText(n);
        types->setCurrentIndex(typeIndex);
        add->click();
    }
    void clickRule(int row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->setCurrentItem(item);
        emit list->itemClicked(item, 0);
    }
    // "enabled enabled enabled editing" of Add, Update, Delete and the loaded rule.
    QString state() const {
        return QStringLiteral("%1%2%3 %4")
            .arg(add->isEnabled() ? 'A' : '-')
            .arg(upd->isEnabled() ? 'U' : '-')
            .arg(del->isEnabled() ? 'D' : '-')
            .arg(rig.window->editing());
    }
    QStringList words0() const {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(0);
        return out;
    }
    int selectedRow() const {
        const auto sel = list->selectedItems();
        return sel.isEmpty() ? -1 : list->indexOfTopLevelItem(sel.front());
    }
};

}  // namespace

void RuleEditorTest::stateTable() {
    Folder dir;
    dir.add("a_name.mp3");
    Editor e;
    e.rig.pick(dir);
    QCOMPARE(e.state(), QStringLiteral("--- 0"));  // window start

    e.words->setText("one");  // words changed
    QCOMPARE(e.state(), QStringLiteral("A-- 0"));
    e.add->click();  // Add changes nothing
    QCOMPARE(e.state(), QStringLiteral("A-- 0"));
    e.addRule("two", "1");
    QCOMPARE(e.state(), QStringLiteral("A-- 0"));

    e.clickRule(1);  // click on a rule item
    QCOMPARE(e.state(), QStringLiteral("-UD 2"));
    e.upd->click();  // Update changes nothing
    QCOMPARE(e.state(), QStringLiteral("-UD 2"));

    e.del->click();  // Delete disables itself only
    QCOMPARE(e.state(), QStringLiteral("-U- 2"));

    e.clickRule(0);
    QCOMPARE(e.state(), QStringLiteral("-UD 1"));
    // Click on a name: Add through the words change, Update and Delete off, no rule loaded.
    auto* org = e.rig.get<QListView>("OrgNames");
    emit org->clicked(org->model()->index(0, 0));
    QCOMPARE(e.words->text(), QStringLiteral("a_name.mp3"));
    QCOMPARE(e.state(), QStringLiteral("A-- 0"));
}

void RuleEditorTest::addStoresWordsAndNumber_data() {
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("storedWords");
    QTest::addColumn<QString>("storedNumber");
    QTest::newRow("empty number") << "x"
                                  << ""
                                  << "x"
                                  << "1";
    QTest::newRow("zero") << "x"
                          << "0"
                          << "x"
                          << "1";
    QTest::newRow("zero point zero") << "x"
                                     << "0.0"
                                     << "x"
                                     << "1";
    QTest::newRow("letters only") << "x"
                                  << "abc"
                                  << "x"
                                  << "1";
    QTest::newRow("number and letters") << "x"
                                        << "2x"
                                        << "x"
                                        << "2x";
    QTest::newRow("fraction kept") << "x"
                                   << "1.5"
                                   << "x"
                                   << "1.5";
    QTest::newRow("trimmed, lower case, inner blanks kept") << "  Foo  Bar  "
                                                            << "3"
                                                            << "foo  bar"
                                                            << "3";
    QTest::newRow("empty words") << ""
                                 << "1"
                                 << ""
                                 << "1";
}

void RuleEditorTest::addStoresWordsAndNumber() {
    QFETCH(QString, words);
    QFETCH(QString, number);
    QFETCH(QString, storedWords);
    QFETCH(QString, storedNumber);
    Editor e;
    e.addRule(words, number, 2);
    QCOMPARE(e.list->topLevelItemCount(), 1);
    QTreeWidgetItem* item = e.list->topLevelItem(0);
    QCOMPARE(item->text(0), storedWords);
    QCOMPARE(item->text(1), storedNumber);
    QCOMPARE(item->text(2), QStringLiteral("3"));
    QCOMPARE(e.number->text(), storedNumber);  // the box shows what was stored
    QCOMPARE(e.words->text(), words);          // the words box keeps the typed text
}

void RuleEditorTest::addAppendsTickedAtTheEnd() {
    Editor e;
    e.rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&e.rig.w()));
    for (int i = 0; i < 30; ++i)
        e.addRule(QStringLiteral("rule %1").arg(i), "1", i % 9);
    QCOMPARE(e.list->topLevelItemCount(), 30);
    QTreeWidgetItem* last = e.list->topLevelItem(29);
    QCOMPARE(last->text(0), QStringLiteral("rule 29"));
    QCOMPARE(last->text(2), QStringLiteral("3"));  // 29 % 9 = 2, type 3
    QCOMPARE(last->checkState(0), Qt::Checked);
    // Scrolled so that the new rule shows.
    QVERIFY(e.list->viewport()->rect().intersects(e.list->visualItemRect(last)));
}

void RuleEditorTest::clickLoadsRule() {
    Editor e;
    e.addRule("alpha", "2x", 6);
    e.addRule("beta", "4", 8);
    e.clickRule(0);
    QCOMPARE(e.words->text(), QStringLiteral("alpha"));
    QCOMPARE(e.number->text(), QStringLiteral("2x"));
    QCOMPARE(e.types->currentIndex(), 6);
    e.clickRule(1);
    QCOMPARE(e.words->text(), QStringLiteral("beta"));
    QCOMPARE(e.types->currentIndex(), 8);
    QCOMPARE(e.rig.w().editing(), 2);
}

void RuleEditorTest::updateChangesLoadedRuleOnly() {
    Editor e;
    e.addRule("alpha", "2", 0);
    e.addRule("beta", "3", 1);
    // Nothing loaded: Update does nothing.
    e.words->setText("ignored");
    e.upd->click();
    QCOMPARE(e.words0(), QStringList({"alpha", "beta"}));

    e.clickRule(1);
    e.list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    e.words->setText("  New WORDS ");
    e.number->setText("");
    e.types->setCurrentIndex(8);
    e.upd->click();
    QTreeWidgetItem* item = e.list->topLevelItem(1);
    QCOMPARE(item->text(0), QStringLiteral("new words"));
    QCOMPARE(item->text(1), QString());  // as typed, no "1" in place of an empty number
    QCOMPARE(item->text(2), QStringLiteral("9"));
    QCOMPARE(item->checkState(0), Qt::Unchecked);  // the tick stays
    QCOMPARE(e.words0(), QStringList({"alpha", "new words"}));
}

void RuleEditorTest::deleteSelects_data() {
    QTest::addColumn<int>("rules");
    QTest::addColumn<int>("clicked");  // from 0
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("selected");  // from 0, -1 none
    QTest::newRow("first of three") << 3 << 0 << QStringList({"r1", "r2"}) << 0;
    QTest::newRow("middle of three") << 3 << 1 << QStringList({"r0", "r2"}) << 1;
    QTest::newRow("last of three") << 3 << 2 << QStringList({"r0", "r1"}) << 1;
    QTest::newRow("last of two") << 2 << 1 << QStringList({"r0"}) << -1;
    QTest::newRow("first of two") << 2 << 0 << QStringList({"r1"}) << 0;
    QTest::newRow("only one") << 1 << 0 << QStringList() << -1;
}

void RuleEditorTest::deleteSelects() {
    QFETCH(int, rules);
    QFETCH(int, clicked);
    QFETCH(QStringList, left);
    QFETCH(int, selected);
    Editor e;
    for (int i = 0; i < rules; ++i)
        e.addRule(QStringLiteral("r%1").arg(i), "1");
    e.clickRule(clicked);
    e.del->click();
    QCOMPARE(e.words0(), left);
    QCOMPARE(e.selectedRow(), selected);
    QCOMPARE(e.rig.w().editing(), clicked + 1);  // keeps its value
    QVERIFY(!e.del->isEnabled());
    // The editor still holds the deleted rule; Update writes it into the rule in its place.
    e.upd->click();
    if (clicked < left.size()) {
        QCOMPARE(e.list->topLevelItem(clicked)->text(0), QStringLiteral("r%1").arg(clicked));
    } else {
        QCOMPARE(e.words0(), left);  // the place fell off the end: nothing to update
    }
}

void RuleEditorTest::deleteNeedsALoadedRule() {
    Folder dir;
    dir.add("a.mp3");
    Editor e;
    e.rig.pick(dir);
    e.addRule("r0", "1");
    e.addRule("r1", "1");
    e.list->setFocus();
    QTest::keyClick(e.list, Qt::Key_Delete);  // before any click on a rule
    QCOMPARE(e.words0(), QStringList({"r0", "r1"}));
    e.clickRule(0);
    auto* org = e.rig.get<QListView>("OrgNames");
    emit org->clicked(org->model()->index(0, 0));  // a click on a name unloads the rule
    QTest::keyClick(e.list, Qt::Key_Delete);
    QCOMPARE(e.words0(), QStringList({"r0", "r1"}));
}

void RuleEditorTest::deleteKeyRemovesFromTheSamePlace() {
    Editor e;
    for (int i = 0; i < 4; ++i)
        e.addRule(QStringLiteral("r%1").arg(i), "1");
    e.clickRule(1);
    e.del->click();
    QVERIFY(!e.del->isEnabled());
    // The key does not look at the button: each release removes the rule now in place 2.
    QTest::keyClick(e.list, Qt::Key_Delete);
    QCOMPARE(e.words0(), QStringList({"r0", "r3"}));
    QTest::keyClick(e.list, Qt::Key_Delete);
    QCOMPARE(e.words0(), QStringList({"r0"}));
    QTest::keyClick(e.list, Qt::Key_Delete);  // the place is past the end now
    QCOMPARE(e.words0(), QStringList({"r0"}));
    // A key press alone does nothing; the release acts.
    e.clickRule(0);
    QTest::keyPress(e.list, Qt::Key_Delete);
    QCOMPARE(e.words0(), QStringList({"r0"}));
    QTest::keyRelease(e.list, Qt::Key_Delete);
    QCOMPARE(e.words0(), QStringList());
}

void RuleEditorTest::rulesFromFileKeepTheirCase() {
    QTemporaryDir config;
    const QString ini = QDir(config.path()).filePath("nameopts.ini");
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#FALSE#,\"Version\",1,0\r\n#TRUE#,\"Big Band\",8,2\r\n#FALSE#,\"odd\",12,1\r\n");
    f.close();
    Editor e(ini);
    QCOMPARE(e.words0(), QStringList({"Big Band", "odd"}));
    QCOMPARE(e.list->topLevelItem(0)->text(1), QStringLiteral("2"));
    QCOMPARE(e.list->topLevelItem(0)->text(2), QStringLiteral("8"));
    QCOMPARE(e.list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    e.clickRule(0);
    QCOMPARE(e.words->text(), QStringLiteral("Big Band"));
    QCOMPARE(e.types->currentIndex(), 7);
    // A type beyond the nine leaves the choice as it was.
    e.clickRule(1);
    QCOMPARE(e.types->currentIndex(), 7);
    QCOMPARE(e.rig.w().editing(), 2);
}

void RuleEditorTest::moveRules_data() {
    QTest::addColumn<int>("row");      // the rule clicked (from 0)
    QTest::addColumn<QString>("how");  // "up", "down", "alt+up", "alt+down"
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("editing");  // the loaded rule afterwards, which it follows
    QTest::newRow("up button") << 1 << "up" << QStringList{"b", "a", "c"} << 1;
    QTest::newRow("down button") << 1 << "down" << QStringList{"a", "c", "b"} << 3;
    QTest::newRow("alt+up") << 2 << "alt+up" << QStringList{"a", "c", "b"} << 2;
    QTest::newRow("alt+down") << 0 << "alt+down" << QStringList{"b", "a", "c"} << 2;
    QTest::newRow("first goes no higher") << 0 << "alt+up" << QStringList{"a", "b", "c"} << 1;
    QTest::newRow("last goes no lower") << 2 << "alt+down" << QStringList{"a", "b", "c"} << 3;
}

void RuleEditorTest::moveRules() {
    QFETCH(int, row);
    QFETCH(QString, how);
    QFETCH(QStringList, order);
    QFETCH(int, editing);
    Editor e;
    e.addRule("a", "1", 0);
    e.addRule("b", "2", 2);
    e.addRule("c", "1", 4);
    e.list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    auto* up = e.rig.get<QPushButton>("ActionUP");
    auto* down = e.rig.get<QPushButton>("ActionDN");
    QVERIFY(up != nullptr && down != nullptr);
    e.clickRule(row);
    QCOMPARE(up->isEnabled(), row > 0);
    QCOMPARE(down->isEnabled(), row < 2);
    if (how == "up") {
        up->click();
    } else if (how == "down") {
        down->click();
    } else {
        QTest::keyClick(e.list, how == "alt+up" ? Qt::Key_Up : Qt::Key_Down, Qt::AltModifier);
    }
    QCOMPARE(e.words0(), order);
    QCOMPARE(e.rig.w().editing(), editing);
    // The moved rule stays selected and keeps its number, action and tick.
    QCOMPARE(e.list->currentItem()->text(0), order.at(editing - 1));
    const std::vector<RuleRow> rows = e.rig.w().ruleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString words = toQString(rows[i].words);
        QCOMPARE(words, order.at(static_cast<int>(i)));
        QCOMPARE(rows[i].enabled, words != "b");
        QCOMPARE(toQString(rows[i].action), words == "a" ? "1" : words == "b" ? "3" : "5");
        QCOMPARE(toQString(rows[i].number), words == "b" ? "2" : "1");
    }
    // Update acts on the rule that was loaded, wherever it went.
    e.words->setText("z");
    e.upd->click();
    QCOMPARE(e.list->topLevelItem(editing - 1)->text(0), QStringLiteral("z"));
}

void RuleEditorTest::movedOrderDecidesTheResult() {
    // "junk" deletes itself and the word after it, "extra" itself alone: in the first order
    // "junk" takes "extra" with it; moved up, "extra" goes first and "junk" takes "tail".
    Folder dir;
    dir.add("song junk extra tail.mp3");
    Editor e;
    e.rig.pick(dir);
    e.addRule("junk", "2", 0);
    e.addRule("extra", "1", 0);
    auto* process = e.rig.get<QPushButton>("Process");
    process->click();
    const Text first = e.rig.w().proposedNames().text(0);
    e.clickRule(1);
    e.rig.get<QPushButton>("ActionUP")->click();
    process->click();
    const Text second = e.rig.w().proposedNames().text(0);
    QCOMPARE(toQString(first), QStringLiteral("song tail.mp3"));
    QCOMPARE(toQString(second), QStringLiteral("song .mp3"));
}

void RuleEditorTest::enterInWordsAdds() {
    Editor e;
    e.words->setFocus();
    e.words->setText("Typed Words");
    e.number->setText("2");
    QTest::keyClick(e.words, Qt::Key_Return);
    QCOMPARE(e.words0(), QStringList{"typed words"});
    QCOMPARE(e.list->topLevelItem(0)->text(1), QStringLiteral("2"));
    // With a rule loaded Add is off, and so is Enter.
    e.clickRule(0);
    QTest::keyClick(e.words, Qt::Key_Enter);
    QCOMPARE(e.list->topLevelItemCount(), 1);
}

void RuleEditorTest::actionColumnShowsTheName() {
    Editor e;
    e.addRule("x", "1", 2);
    QTreeWidgetItem* item = e.list->topLevelItem(0);
    QCOMPARE(item->text(2), QStringLiteral("3"));  // the stored number, as the file keeps it
    auto* delegate = qobject_cast<QStyledItemDelegate*>(e.list->itemDelegateForColumn(2));
    QVERIFY(delegate != nullptr);
    QCOMPARE(delegate->displayText(item->text(2), QLocale()),
             QStringLiteral("3: Change Extension"));
    QCOMPARE(delegate->displayText(QStringLiteral("12"), QLocale()), QStringLiteral("12"));
}

void RuleEditorTest::actionListWideEnough() {
    Editor e;
    QAbstractItemView* view = e.types->view();
    for (int i = 0; i < e.types->count(); ++i) {
        const int needed = view->fontMetrics().horizontalAdvance(e.types->itemText(i));
        QVERIFY2(view->minimumWidth() >= needed + 16, qPrintable(e.types->itemText(i)));
    }
}

// The Action column and the box are narrower than the longest captions: each cell's and each
// entry's tooltip holds the caption whole, and the box's tooltip the chosen one.
void RuleEditorTest::actionCaptionsWhole() {
    Editor e;
    auto* delegate = qobject_cast<QStyledItemDelegate*>(e.list->itemDelegateForColumn(2));
    for (int i = 0; i < e.types->count(); ++i) {
        e.addRule(QStringLiteral("w%1").arg(i), "1", i);
        QTreeWidgetItem* item = e.list->topLevelItem(i);
        const QString whole = QStringLiteral("%1: %2").arg(i + 1).arg(e.types->itemText(i));
        QCOMPARE(delegate->displayText(item->text(2), QLocale()), whole);
        QCOMPARE(item->toolTip(2), whole);
        QCOMPARE(e.types->itemData(i, Qt::ToolTipRole).toString(), e.types->itemText(i));
        QCOMPARE(e.types->toolTip(), e.types->itemText(i));
    }
    // Update keeps the tooltip true.
    e.clickRule(0);
    e.types->setCurrentIndex(5);
    e.upd->click();
    QCOMPARE(e.list->topLevelItem(0)->toolTip(2),
             QStringLiteral("6: Delete the file (No Confirmation!)"));
}

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Every change of the rules is written to the options file at once: a program killed before it
// closes (the window gone without its close) keeps them, and the next start reads them back.
void RuleEditorTest::rulesKeptWhenTheProgramIsKilled() {
    QTemporaryDir config;
    const QString ini = QDir(config.path()).filePath("nameopts.ini");
    {
        Editor e(ini);
        QVERIFY(!QFile::exists(ini));  // reading writes nothing
        e.addRule("Sample", "2");
        QCOMPARE(fileBytes(ini),
                 QByteArray("#FALSE#,\"Version\",1,0\r\n#TRUE#,\"sample\",1,2\r\n"));
        e.addRule("demo", "1", 7);
        e.addRule("third", "1", 1);
        e.clickRule(1);
        e.number->setText("3");
        e.upd->click();
        e.list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);  // a tick the user clears
        e.clickRule(2);
        e.del->click();
        e.list->setCurrentItem(e.list->topLevelItem(1));
        QTest::keyClick(e.list, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(fileBytes(ini), QByteArray("#FALSE#,\"Version\",1,0\r\n#TRUE#,\"demo\",8,3\r\n"
                                            "#FALSE#,\"sample\",1,2\r\n"));
        QVERIFY(e.rig.boxes.prompts().empty());
        // No close: the window goes as a killed program's does.
        e.rig.window.reset();
    }
    Editor again(ini);
    QCOMPARE(again.words0(), QStringList({"demo", "sample"}));
    QCOMPARE(again.list->topLevelItem(1)->checkState(0), Qt::Unchecked);
}

// A file that cannot be written is told at the first change and at the close, not at every
// change between.
void RuleEditorTest::writeErrorOfAChangeToldOnce() {
    QTemporaryDir config;
    Editor e(QDir(config.path()).filePath("missing-folder/nameopts.ini"));
    e.addRule("one", "1");
    e.addRule("two", "1");
    QCOMPARE(e.rig.boxes.prompts(), std::vector<std::string>{"Error Writing INI file."});
    QVERIFY(e.rig.w().close());
    QCOMPARE(e.rig.boxes.prompts(),
             std::vector<std::string>({"Error Writing INI file.", "Error Writing INI file."}));
}

QTEST_MAIN(RuleEditorTest)
#include "rule_editor_test.moc"
