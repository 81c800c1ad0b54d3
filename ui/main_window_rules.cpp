/*
 * Keeps the user's cleaning rules as rows of a tree widget, lets an editor add, change, move and
 * delete them, and loads and saves them as the options file. The widget itself is the store:
 * ruleRows turns its rows into the RuleRow values that the file and Pre-process take, and
 * appendRule does the reverse. A click loads a row into the editor and notes its place in
 * editing_, counted from 1 with 0 for none, which Update and Delete then act on. A change made by
 * code runs under QuietRules, and rulesChanged is called after that scope has ended, so one change
 * writes the file once.
 */
#include "ui/main_window.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>

#include "engine/engine_support.hpp"
#include "engine/text_ops.hpp"
#include "platform/posix/file_io.hpp"
#include "ui/qt_text.hpp"

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

namespace {

// The position here is the action's number less one, and that number is what a rule row stores:
// reordering the entries would change the meaning of saved rules. The bounds of 9 in actionCaption
// and buildRuleEditor must match the length of this array.
const char* const kActionTypes[] = {
    "Delete String + ??  words",
    "Convert to Directory",
    "Change Extension",
    "Delete String if followed by a number",
    "Delete the file (With Confirmation)",
    "Delete the file (No Confirmation!)",
    "First Last -> Last, First",
    "Move to front of name",
    "The Name -> Name, The",
};

// The tick of a rule and its exact words live in the words column too, so a change of either is
// reported for column 0.
constexpr int kWordsColumn = 0;
constexpr int kNumberColumn = 1;
constexpr int kActionColumn = 2;
constexpr int kExactWordsRole = Qt::UserRole;

// An action number with its name ("4: Delete String if followed by a number"); a number that
// names no action stays as it is.
QString actionCaption(const QString& number) {
    bool ok = false;
    const int type = number.toInt(&ok);
    // "4" gives kActionTypes[3]; "12", "4.5" and an empty text come back unchanged, which also
    // keeps the index inside the array.
    if (!ok || type < 1 || type > 9)
        return number;
    return number + QStringLiteral(": ") + QString::fromLatin1(kActionTypes[type - 1]);
}

// Shows an action's name beside its number in the rule list; the item keeps the number alone,
// as the options file stores it. A caption too long for the column is cut short with an
// ellipsis; the cell's tooltip holds it whole.
class ActionColumnDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override {
        return actionCaption(value.toString());
    }
};

// Holds back the writes of the options file while the rule list is changed by the window
// itself; the change writes it once, at its end.
class QuietRules {
  public:
    // The earlier value is kept and put back rather than cleared, so a QuietRules inside another
    // one does not end the outer silence early.
    explicit QuietRules(bool& quiet) : quiet_(quiet), before_(quiet) { quiet_ = true; }
    ~QuietRules() { quiet_ = before_; }
    QuietRules(const QuietRules&) = delete;
    QuietRules& operator=(const QuietRules&) = delete;

  private:
    bool& quiet_;
    bool before_;
};

}  // namespace

// ---- The rule editor ----------------------------------------------------------------------

void MainWindow::buildRuleEditor() {
    ruleWordsLabel_ = makeLabel(this, "Label1(1)", "Words to look for:");
    ruleWordsEdit_ = new QLineEdit(this);
    named(ruleWordsEdit_, "NewWords");
    ruleNumWordsLabel_ = makeLabel(this, "Label1(0)", "# of Words:");
    ruleNumWordsEdit_ = new QLineEdit(this);
    named(ruleNumWordsEdit_, "NewNumWords");
    ruleActionLabel_ = makeLabel(this, "Label1(2)", "Action:");
    ruleActionCombo_ = new QComboBox(this);
    named(ruleActionCombo_, "ActTypes");
    for (int i = 0; i < 9; ++i) {
        const QString caption = QString::fromLatin1(kActionTypes[i]);
        ruleActionCombo_->addItem(caption, i + 1);
        ruleActionCombo_->setItemData(i, caption, Qt::ToolTipRole);
    }
    ruleActionCombo_->setCurrentIndex(0);
    // The box is narrower than its longest captions: its tooltip holds the chosen one whole.
    ruleActionCombo_->setToolTip(ruleActionCombo_->currentText());
    // The signal comes at a change of the choice, so the tooltip of the first choice had to be set
    // by hand above.
    connect(ruleActionCombo_, &QComboBox::currentIndexChanged, ruleActionCombo_,
            [this] { ruleActionCombo_->setToolTip(ruleActionCombo_->currentText()); });
    updateRuleButton_ = makeButton(this, "ActUpd", "Update");
    addRuleButton_ = makeButton(this, "ActAdd", "Add");
    deleteRuleButton_ = makeButton(this, "ActDel", "De&lete");
    ruleUpButton_ = makeButton(this, "ActionUP", "&Up");
    ruleUpButton_->setToolTip(QStringLiteral("Move the rule up (Alt+Up)"));
    ruleDownButton_ = makeButton(this, "ActionDN", "Do&wn");
    ruleDownButton_->setToolTip(QStringLiteral("Move the rule down (Alt+Down)"));
    // The drop-down list is as wide as its longest caption, whatever the box's own width.
    int widestAction = 0;
    for (int i = 0; i < ruleActionCombo_->count(); ++i) {
        const QString caption = ruleActionCombo_->itemText(i);
        // The box and its drop-down view can have different fonts, so both are measured and the
        // wider result counts.
        widestAction =
            std::max({widestAction, ruleActionCombo_->fontMetrics().horizontalAdvance(caption),
                      ruleActionCombo_->view()->fontMetrics().horizontalAdvance(caption)});
    }
    ruleActionCombo_->view()->setMinimumWidth(widestAction + 32);

    ruleList_ = new QTreeWidget(this);
    named(ruleList_, "ActLst");
    ruleList_->setColumnCount(3);
    ruleList_->setHeaderLabels(
        {QStringLiteral("Words"), QStringLiteral("Number"), QStringLiteral("Action")});
    ruleList_->setRootIsDecorated(false);
    ruleList_->setUniformRowHeights(true);
    ruleList_->setAllColumnsShowFocus(true);
    ruleList_->setSelectionMode(QAbstractItemView::SingleSelection);
    ruleList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ruleList_->setColumnWidth(kWordsColumn, px(5775));
    ruleList_->setColumnWidth(kNumberColumn, px(1035));
    // The view does not take ownership of a column's delegate; the list as its parent is what
    // deletes it.
    ruleList_->setItemDelegateForColumn(kActionColumn, new ActionColumnDelegate(ruleList_));
    ruleList_->installEventFilter(this);

    connect(addRuleButton_, &QPushButton::clicked, this, &MainWindow::addRule);
    connect(updateRuleButton_, &QPushButton::clicked, this, &MainWindow::updateRule);
    connect(deleteRuleButton_, &QPushButton::clicked, this, &MainWindow::deleteRule);
    connect(ruleUpButton_, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(ruleDownButton_, &QPushButton::clicked, this, [this] { moveRule(+1); });
    connect(ruleList_, &QTreeWidget::currentItemChanged, this, &MainWindow::updateCommands);
    // Enter bypasses the button, so it has to ask for the button's state itself.
    connect(ruleWordsEdit_, &QLineEdit::returnPressed, this, [this] {
        if (addRuleButton_->isEnabled())
            addRule();
    });
    // A click loads the editor, a mere change of the current row does not: moveRule and deleteRule
    // set the current row without overwriting what is typed in the editor.
    connect(ruleList_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { ruleClicked(item); });
    connect(ruleWordsEdit_, &QLineEdit::textChanged, this, &MainWindow::wordsChanged);
    // A tick set or cleared in the list by the user.
    connect(ruleList_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == kWordsColumn)
            rulesChanged();
    });
}

void MainWindow::rulesChanged() {
    if (!quietRules_)
        writeOptionsFile();
}

// Words are stored twice, as the shown text and as UTF-8 bytes under kExactWordsRole. ruleWords
// reads the bytes, so setting the column's text alone would leave the old words in force.
void MainWindow::setRuleWords(QTreeWidgetItem* item, const Text& words) {
    item->setText(kWordsColumn, toQString(words));
    const std::string bytes = encodeUtf8(words);
    // The byte array makes its own copy, as the local string is gone when the method returns.
    item->setData(kWordsColumn, kExactWordsRole,
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

Text MainWindow::ruleWords(const QTreeWidgetItem* item) const {
    const QByteArray bytes = item->data(kWordsColumn, kExactWordsRole).toByteArray();
    return decodeUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// The cell's text stays the bare number, which ruleRows and ruleClicked read back; the tooltip is
// made from it here so that the two cannot drift apart.
void MainWindow::setRuleAction(QTreeWidgetItem* item, const QString& number) {
    item->setText(kActionColumn, number);
    item->setToolTip(kActionColumn, actionCaption(number));
}

void MainWindow::appendRule(const RuleRow& row) {
    // The item is in the list from its construction, so setting its words and tick raises
    // itemChanged. Without the silence, loading the first of several rules would overwrite the
    // options file with that one row.
    const QuietRules quiet(quietRules_);
    auto* item = new QTreeWidgetItem(ruleList_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                   Qt::ItemNeverHasChildren);
    setRuleWords(item, row.words);
    item->setText(kNumberColumn, toQString(row.number));
    setRuleAction(item, toQString(row.action));
    item->setCheckState(kWordsColumn, row.enabled ? Qt::Checked : Qt::Unchecked);
}

std::vector<RuleRow> MainWindow::ruleRows() const {
    std::vector<RuleRow> rows;
    const int count = ruleList_->topLevelItemCount();
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = ruleList_->topLevelItem(i);
        // RuleRow takes the action before the number, while the columns show the number first.
        // Unticked rows are included, and the order is that of the list.
        rows.push_back({item->checkState(kWordsColumn) == Qt::Checked, ruleWords(item),
                        fromQString(item->text(kActionColumn)),
                        fromQString(item->text(kNumberColumn))});
    }
    return rows;
}

void MainWindow::moveRule(int step) {
    if (running())
        return;
    QTreeWidgetItem* item = ruleList_->currentItem();
    const int from = ruleList_->indexOfTopLevelItem(item);
    const int to = from + step;
    // With no current item the index is -1, which ends here, as does a step past either end of the
    // list.
    if (from < 0 || to < 0 || to >= ruleList_->topLevelItemCount())
        return;
    {
        const QuietRules quiet(quietRules_);
        // Taking the item out hands it to this method and inserting it hands it back to the list;
        // the same item moves, so its tick, words and tooltip go along.
        ruleList_->takeTopLevelItem(from);
        ruleList_->insertTopLevelItem(to, item);
        ruleList_->setCurrentItem(item);
    }
    rulesChanged();
    // The rule loaded into the editor stays the one Update and Delete act on.
    if (editing_ == from + 1) {
        editing_ = to + 1;
    } else if (editing_ == to + 1) {
        editing_ = from + 1;
    }
    updateCommands();
}

void MainWindow::addRule() {
    if (running())
        return;
    // The 1 goes into the box itself, because the new row takes its number from the box's text
    // below.
    if (leadingNumber(fromQString(ruleNumWordsEdit_->text())) == 0) {
        ruleNumWordsEdit_->setText(QStringLiteral("1"));
    }
    appendRule({true, toLower(trimmed(fromQString(ruleWordsEdit_->text()))),
                decimalText(ruleActionCombo_->currentIndex() + 1),
                fromQString(ruleNumWordsEdit_->text())});
    ruleList_->scrollToItem(ruleList_->topLevelItem(ruleList_->topLevelItemCount() - 1));
    rulesChanged();
}

void MainWindow::updateRule() {
    if (running())
        return;
    // After the last of three rows is deleted, editing_ is still 3 with two rows left; the second
    // test stops an index past the end.
    if (editing_ == 0 || editing_ > ruleList_->topLevelItemCount())
        return;
    QTreeWidgetItem* item = ruleList_->topLevelItem(editing_ - 1);
    {
        const QuietRules quiet(quietRules_);
        // The words are trimmed and put in lower case as in addRule. The tick is not touched, so a
        // rule switched off stays off.
        setRuleWords(item, toLower(trimmed(fromQString(ruleWordsEdit_->text()))));
        item->setText(kNumberColumn, ruleNumWordsEdit_->text());
        setRuleAction(item, QString::number(ruleActionCombo_->currentIndex() + 1));
    }
    rulesChanged();
}

void MainWindow::deleteRule() {
    if (running())
        return;
    if (editing_ == 0 || editing_ > ruleList_->topLevelItemCount())
        return;
    // takeTopLevelItem gives up ownership without deleting, so the item is freed here.
    delete ruleList_->takeTopLevelItem(editing_ - 1);
    rulesChanged();
    const int count = ruleList_->topLevelItemCount();
    ruleList_->clearSelection();
    // With three rows, deleting the second leaves two, and the former third, now at index 1,
    // becomes current. Deleting the third instead makes the new last row, also index 1, current.
    if (count >= editing_) {
        ruleList_->setCurrentItem(ruleList_->topLevelItem(editing_ - 1));
    } else if (count > 1) {
        ruleList_->setCurrentItem(ruleList_->topLevelItem(editing_ - 2));
    } else {
        ruleList_->setCurrentItem(nullptr);
        ruleList_->clearSelection();
    }
    // The row made current was not loaded into the editor; a click on a row allows Delete again.
    deleteAllowed_ = false;
    updateCommands();
}

void MainWindow::ruleClicked(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    // A changed text runs wordsChanged at once, which allows Add; addAllowed_ must therefore be
    // cleared after this line, as it is below.
    ruleWordsEdit_->setText(toQString(ruleWords(item)));
    editing_ = ruleList_->indexOfTopLevelItem(item) + 1;
    ruleNumWordsEdit_->setText(item->text(kNumberColumn));
    // A type outside 1 to 9 (a hand-edited options file) leaves the choice as it was.
    const double type = leadingNumber(fromQString(item->text(kActionColumn)));
    // Action 4 is entry 3 of the box; 0 gives -1 and 10 gives 9, both outside its nine entries.
    const long long position = roundHalfEven(type) - 1;
    if (position >= 0 && position < ruleActionCombo_->count()) {
        ruleActionCombo_->setCurrentIndex(static_cast<int>(position));
    }
    updateAllowed_ = true;
    deleteAllowed_ = true;
    addAllowed_ = false;
    updateCommands();
}

void MainWindow::wordsChanged() {
    addAllowed_ = true;
    updateCommands();
}

// ---- The options file ---------------------------------------------------------------------

void MainWindow::readOptionsFile() {
    try {
        const std::optional<std::string> bytes = readFile(fromQPath(optionsPath_));
        if (!bytes)
            return;  // no file yet: no rules
        const OptionsParseResult parsed = parseOptionsFile(*bytes);
        // Rows are taken over before the result is tested, so those the parser returned stay in
        // the list even when it reports an error. Nothing is written back here.
        for (const RuleRow& row : parsed.rows)
            appendRule(row);
        if (!parsed.ok)
            message(kErrorReadingOptions);
    } catch (const RunError&) {
        message(kErrorReadingOptions);
    }
}

void MainWindow::writeOptionsFile() {
    try {
        // The whole list is written each time, formatted afresh from the rows.
        writeFileAtomically(fromQPath(optionsPath_), formatOptionsFile(ruleRows()));
        optionsWriteFailed_ = false;
    } catch (const RunError&) {
        // Told once, not at every change of a rule, until a write succeeds again; the close
        // tells it again.
        if (!optionsWriteFailed_ || closing_)
            message(kErrorWritingOptions);
        // Set after the test above; set before it, the first failure would go untold.
        optionsWriteFailed_ = true;
    }
}

}  // namespace quorvel
