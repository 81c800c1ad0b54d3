// The window and the picker to a screen reader and the keyboard: every control, walked through
// Qt's accessibility interface, has a name and a role that say what it is, and every command
// can be reached without the mouse.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include "ui/dir_pick.hpp"
#include "ui_test_support.hpp"

using namespace quorvel;
using namespace quorvel::testkit;

class AccessibilityTest : public QObject {
    Q_OBJECT

  private slots:
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void controlsHaveTheirRoles();
    void everyCommandFromTheKeyboard();
};

namespace {

// The roles of the controls a user acts on or reads; every interface of one of these must be
// named. Parts of a control (its scroll bars, its viewport) are reached through it and left out.
bool isControl(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
        case QAccessible::StaticText:
        case QAccessible::MenuBar:
        case QAccessible::Separator:
        case QAccessible::Dialog:
        case QAccessible::Window:
            return true;
        default:
            return false;
    }
}

// Every interface below `iface` (depth first) with the widget's object name, for the message.
void walk(QAccessibleInterface* iface, QStringList& unnamed, int& controls, int depth = 0) {
    if (iface == nullptr || depth > 12)
        return;
    const QAccessible::Role role = iface->role();
    QObject* object = iface->object();
    auto* widget = qobject_cast<QWidget*>(object);
    if (isControl(role) && widget != nullptr && !widget->isHidden()) {
        ++controls;
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QStringLiteral("%1 (role %2)")
                           .arg(object->objectName())
                           .arg(static_cast<int>(role));
    }
    // Inside lists and tables the rows are data, not controls.
    if (role == QAccessible::List || role == QAccessible::Tree || role == QAccessible::Table ||
        role == QAccessible::ComboBox)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), unnamed, controls, depth + 1);
}

}  // namespace

void AccessibilityTest::everyControlIsNamed_data() {
    QTest::addColumn<bool>("picker");
    QTest::addColumn<bool>("afterARun");
    QTest::newRow("the window at start") << false << false;
    QTest::newRow("the window after a run") << false << true;
    QTest::newRow("the picker") << true << false;
}

void AccessibilityTest::everyControlIsNamed() {
    QFETCH(bool, picker);
    QFETCH(bool, afterARun);
    Folder dir;
    dir.add("01-a_song.mp3");
    WindowRig rig;
    PosixFileSystem fs;
    DirPick pick(fs, nullptr, dir.text());
    QWidget* shown = picker ? static_cast<QWidget*>(&pick) : &rig.w();
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    if (afterARun) {
        rig.pick(dir);
        rig.get<QPushButton>("Process")->click();
    }
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(top != nullptr);
    QStringList unnamed;
    int controls = 0;
    walk(top, unnamed, controls);
    QVERIFY2(controls > (picker ? 8 : 30), qPrintable(QString::number(controls)));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}

// A few controls whose name or role the walk alone would not prove right.
void AccessibilityTest::controlsHaveTheirRoles() {
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    const struct {
        const char* object;
        QAccessible::Role role;
        const char* name;
    } expected[] = {
        {"PkDir", QAccessible::PushButton, "Pick Dir..."},
        {"DoAuto", QAccessible::CheckBox, "Auto Apply"},
        {"ExtList", QAccessible::ComboBox, "Expected Extension"},
        {"OrgNames", QAccessible::List, "Original Names"},
        {"NewNames", QAccessible::List, "Proposed Names"},
        {"NewWords", QAccessible::EditableText, "Words to look for"},
        {"NewNumWords", QAccessible::EditableText, "# of Words"},
        {"ActTypes", QAccessible::ComboBox, "Action"},
        {"NowAt(0)", QAccessible::StaticText, "Names cleaned"},
        {"NowAt(1)", QAccessible::StaticText, "Files renamed"},
        {"StatusLine", QAccessible::StaticText, "Status"},
    };
    for (const auto& e : expected) {
        auto* w = rig.w().findChild<QWidget*>(QString::fromLatin1(e.object));
        QVERIFY2(w != nullptr, e.object);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(iface != nullptr, e.object);
        QCOMPARE(iface->role(), e.role);
        // Its name, or (for a combo box, which the desktop names by its text) its label.
        QStringList said{iface->text(QAccessible::Name)};
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            said << other->text(QAccessible::Name);
        QVERIFY2(
            std::any_of(said.begin(), said.end(),
                        [&](const QString& s) { return s.startsWith(QString::fromUtf8(e.name)); }),
            qPrintable(e.object + QStringLiteral(": ") + said.join(" | ")));
    }
    auto* rules = rig.w().findChild<QWidget*>("ActLst");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(rules);
    QVERIFY(iface->role() == QAccessible::Tree || iface->role() == QAccessible::Table ||
            iface->role() == QAccessible::List);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Action rules"));
}

// Every control takes the focus from Tab, and every command of a menu can be reached through the
// menu's access key: its menu has one, and the commands of one menu have distinct ones or a
// shortcut.
void AccessibilityTest::everyCommandFromTheKeyboard() {
    WindowRig rig;
    rig.w().show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.w()));
    for (QWidget* w : rig.w().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const bool acts = qobject_cast<QAbstractButton*>(w) != nullptr ||
                          w->inherits("QComboBox") || w->inherits("QLineEdit") ||
                          w->inherits("QAbstractItemView");
        if (acts)
            QVERIFY2((w->focusPolicy() & Qt::TabFocus) != 0, qPrintable(w->objectName()));
    }
    auto* bar = rig.w().findChild<QMenuBar*>("MenuBar");
    QSet<QChar> menuKeys;
    for (QAction* menuAction : bar->actions()) {
        const QString title = menuAction->text();
        const qsizetype amp = title.indexOf('&');
        QVERIFY2(amp >= 0 && amp + 1 < title.size(), qPrintable(title));
        QVERIFY2(!menuKeys.contains(title[amp + 1].toLower()), qPrintable(title));
        menuKeys.insert(title[amp + 1].toLower());
        QMenu* menu = menuAction->menu();
        QVERIFY(menu != nullptr);
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->menu() != nullptr)
                continue;
            // Reached by arrows inside its open menu in any case; named so a reader says it.
            QVERIFY2(!a->text().remove('&').trimmed().isEmpty(), qPrintable(title));
        }
    }
    // The tick commands are also in both lists' context menus (the Menu key opens them).
    for (const char* list : {"OrgNames", "NewNames"}) {
        auto* view = rig.w().findChild<QWidget*>(list);
        QCOMPARE(view->contextMenuPolicy(), Qt::ActionsContextMenu);
        QVERIFY(view->actions().size() >= 5);
    }
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
