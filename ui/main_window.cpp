#include "ui/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "engine/text_ops.hpp"
#include "platform/posix/file_io.hpp"
#include "ui/dir_pick.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"

#ifndef QUORVEL_VERSION_MAJOR
#error "QUORVEL_VERSION_MAJOR, _MINOR and _REVISION come from the project version"
#endif

namespace quorvel {

namespace {

int px(int twips) {
    return twips / 15;
}

// The inner area of the window at its first size.
constexpr int kBaseWidth = 9300 / 15;
constexpr int kBaseHeight = 8385 / 15;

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

constexpr int kWordsColumn = 0;
constexpr int kNumberColumn = 1;
constexpr int kActionColumn = 2;
constexpr int kExactWordsRole = Qt::UserRole;

// The busy pointer for as long as a long command runs.
class BusyPointer {
  public:
    BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { restore(); }
    void restore() {
        if (active_)
            QApplication::restoreOverrideCursor();
        active_ = false;
    }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

  private:
    bool active_ = true;
};

}  // namespace

QString versionCaption(int major, int minor, int revision) {
    return QStringLiteral("V.%1.%2 (%3)").arg(major).arg(minor).arg(revision);
}

// Marks a command that changes files or lists: the commands that would start another one are
// disabled until the outermost of them ends.
class MainWindow::RunScope {
  public:
    explicit RunScope(MainWindow& w) : w_(w) {
        ++w_.runDepth_;
        w_.updateCommands();
    }
    ~RunScope() {
        --w_.runDepth_;
        w_.updateCommands();
        if (w_.runDepth_ == 0 && w_.closePending_) {
            w_.closePending_ = false;
            w_.close();
        }
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

  private:
    MainWindow& w_;
};

MainWindow::MainWindow(FileSystem& fs, ArchiveTester& zip, QString optionsPath,
                       MessageBoxFn messageBox, QWidget* parent)
    : QWidget(parent), fs_(fs), zip_(zip), optionsPath_(std::move(optionsPath)), services_(this) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Brisvane (alpha version)"));
    services_.setMessageBox(std::move(messageBox));
    useCompactFont(this);

    orgModel_ = new NameListModel(false, this);
    newModel_ = new NameListModel(true, this);
    buildControls();
    services_.setProgressLabels(nowAt0_, nowAt1_);

    resize(kBaseWidth, kBaseHeight);
    setMinimumSize(kBaseWidth, kBaseHeight);
    relayout();
    updateCommands();

    ver_->setText(
        versionCaption(QUORVEL_VERSION_MAJOR, QUORVEL_VERSION_MINOR, QUORVEL_VERSION_REVISION));
    readOptionsFile();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    auto label = [&](const char* name, const char* caption) {
        auto* l = new QLabel(QString::fromUtf8(caption), this);
        named(l, name);
        return l;
    };
    auto button = [&](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        named(b, name);
        b->setAutoDefault(false);
        return b;
    };
    auto checkBox = [&](const char* name, const char* caption) {
        auto* c = new QCheckBox(QString::fromUtf8(caption), this);
        named(c, name);
        return c;
    };

    line1_ = new QFrame(this);
    named(line1_, "Line1");
    line1_->setFrameShape(QFrame::HLine);
    line1_->setFrameShadow(QFrame::Sunken);

    pkDir_ = button("PkDir", "Pick &Dir...");
    process_ = button("Process", "&Pre-process");
    nowAt0_ = label("NowAt(0)", "");
    apply_ = button("Apply", "&Apply Changes");
    doAuto_ = checkBox("DoAuto", "Auto Apply");
    doSubs_ = checkBox("DoSubs", "Process Sub-Dirs");
    doSubs_->setEnabled(false);
    ver_ = label("ver", "");

    label20_ = label("Label2(0)", "Original Names");
    label4_ = label("Label4", "Expected Extension:");
    extList_ = new QComboBox(this);
    named(extList_, "ExtList");
    extList_->setEditable(true);
    extList_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* ext : {"mp3", "mid", "jpg", "gif", "txt", "exe", "zip", "cdg", "nfo"}) {
        extList_->addItem(QString::fromLatin1(ext));
    }
    extList_->setCurrentIndex(0);
    titleCase_ = checkBox("TitleCase", "Title Case");
    artAct_ = checkBox("ArtAct", "Enable Actions 7,8,9");
    testZip_ = checkBox("TestZip", "Test Zips");

    auto nameList = [&](const char* name, NameListModel* model) {
        auto* v = new QListView(this);
        named(v, name);
        v->setModel(model);
        v->setUniformItemSizes(true);
        v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setSelectionMode(QAbstractItemView::SingleSelection);
        return v;
    };
    orgNamesView_ = nameList("OrgNames", orgModel_);
    label21_ = label("Label2(1)", "Proposed Names");
    nowAt1_ = label("NowAt(1)", "");
    // Label3 lies beneath the proposed names and is seen only while that list is hidden.
    label3_ = label("Label3", "Building list of proposed name changes...");
    newNamesView_ = nameList("NewNames", newModel_);

    label11_ = label("Label1(1)", "Words to look for:");
    newWords_ = new QLineEdit(this);
    named(newWords_, "NewWords");
    label10_ = label("Label1(0)", "# of Words:");
    newNumWords_ = new QLineEdit(this);
    named(newNumWords_, "NewNumWords");
    label12_ = label("Label1(2)", "Action:");
    actTypes_ = new QComboBox(this);
    named(actTypes_, "ActTypes");
    for (int i = 0; i < 9; ++i)
        actTypes_->addItem(QString::fromLatin1(kActionTypes[i]), i + 1);
    actTypes_->setCurrentIndex(0);
    actUpd_ = button("ActUpd", "Update");
    actAdd_ = button("ActAdd", "Add");
    actDel_ = button("ActDel", "&Delete");

    actLst_ = new QTreeWidget(this);
    named(actLst_, "ActLst");
    actLst_->setColumnCount(3);
    actLst_->setHeaderLabels(
        {QStringLiteral("Words"), QStringLiteral("Number"), QStringLiteral("Action")});
    actLst_->setRootIsDecorated(false);
    actLst_->setUniformRowHeights(true);
    actLst_->setAllColumnsShowFocus(true);
    actLst_->setSelectionMode(QAbstractItemView::SingleSelection);
    actLst_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    actLst_->setColumnWidth(kWordsColumn, px(5775));
    actLst_->setColumnWidth(kNumberColumn, px(1035));
    actLst_->installEventFilter(this);

    connect(pkDir_, &QPushButton::clicked, this, &MainWindow::pickDir);
    connect(process_, &QPushButton::clicked, this, &MainWindow::preProcess);
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (!running())
            applyChanges();
    });
    connect(doAuto_, &QCheckBox::toggled, this, &MainWindow::autoApplyChanged);
    connect(orgNamesView_, &QListView::clicked, this,
            [this](const QModelIndex& i) { nameClicked(*orgModel_, i.row()); });
    connect(newNamesView_, &QListView::clicked, this,
            [this](const QModelIndex& i) { nameClicked(*newModel_, i.row()); });
    connect(orgNamesView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::orgScrolled);
    connect(newNamesView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::newScrolled);
    connect(actAdd_, &QPushButton::clicked, this, &MainWindow::addRule);
    connect(actUpd_, &QPushButton::clicked, this, &MainWindow::updateRule);
    connect(actDel_, &QPushButton::clicked, this, &MainWindow::deleteRule);
    connect(actLst_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { ruleClicked(item); });
    connect(newWords_, &QLineEdit::textChanged, this, &MainWindow::wordsChanged);
}

void MainWindow::relayout() {
    // The places of the first size. Extra width widens the three lists and the words box;
    // extra height is shared by the two name lists and the rule list, and what lies below a
    // list moves down with it.
    const int dx = std::max(0, width() - kBaseWidth);
    const int dy = std::max(0, height() - kBaseHeight);
    const int orgExtra = dy / 3;
    const int newExtra = dy / 3;
    const int rulesExtra = dy - orgExtra - newExtra;
    const int below1 = orgExtra;
    const int below2 = orgExtra + newExtra;
    auto place = [](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    line1_->setGeometry(0, 0, kBaseWidth + dx, 2);
    place(pkDir_, 60, 60, 915, 315);
    place(process_, 1080, 60, 1035, 315);
    place(nowAt0_, 2220, 120, 795, 195);
    place(apply_, 3120, 60, 1275, 315);
    place(doAuto_, 4680, 120, 1155, 255);
    place(doSubs_, 5940, 120, 1635, 255);
    place(ver_, 8040, 120, 735, 255);
    place(label20_, 120, 480, 1875, 255);
    place(label4_, 2160, 480, 1515, 195);
    place(extList_, 3720, 420, 735, 315);
    place(titleCase_, 4680, 480, 1095, 195);
    place(artAct_, 5940, 480, 1815, 255);
    place(testZip_, 7920, 480, 1215, 255);

    orgNamesView_->setGeometry(px(60), px(780), px(9195) + dx, px(2205) + orgExtra);
    label21_->setGeometry(px(120), px(3060) + below1, px(1335), px(255));
    nowAt1_->setGeometry(px(1500), px(3060) + below1, px(795), px(255));
    newNamesView_->setGeometry(px(60), px(3300) + below1, px(9195) + dx, px(2535) + newExtra);
    label3_->setGeometry(px(2640) + dx / 2, px(4920) + below1 + newExtra / 2, px(3375), px(255));

    label11_->setGeometry(px(1260), px(6060) + below2, px(1335), px(195));
    newWords_->setGeometry(px(60), px(6300) + below2, px(5775) + dx, px(315));
    label10_->setGeometry(px(5880) + dx, px(6060) + below2, px(855), px(195));
    newNumWords_->setGeometry(px(5880) + dx, px(6300) + below2, px(795), px(315));
    label12_->setGeometry(px(6840) + dx, px(6060) + below2, px(555), px(195));
    actTypes_->setGeometry(px(6720) + dx, px(6300) + below2, px(2535), px(315));
    actUpd_->setGeometry(px(7440) + dx, px(5940) + below2, px(675), px(315));
    actAdd_->setGeometry(px(8160) + dx, px(5940) + below2, px(435), px(315));
    actDel_->setGeometry(px(8640) + dx, px(5940) + below2, px(615), px(315));
    actLst_->setGeometry(px(60), px(6660) + below2, px(9195) + dx, px(1695) + rulesExtra);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

void MainWindow::updateCommands() {
    const bool idle = !running();
    pkDir_->setEnabled(idle);
    process_->setEnabled(idle);
    apply_->setEnabled(idle && applyAllowed_);
    actAdd_->setEnabled(idle && addAllowed_);
    actUpd_->setEnabled(idle && updAllowed_);
    actDel_->setEnabled(idle && delAllowed_);
}

void MainWindow::message(const Text& prompt) {
    services_.messageBox(prompt, Buttons::Ok);
}

OptionFlags MainWindow::readOptions() const {
    OptionFlags flags = 0;
    if (doAuto_->checkState() == Qt::Checked)
        flags |= option::kAutoApply;
    if (doSubs_->checkState() == Qt::Checked)
        flags |= option::kProcessSubDirs;
    if (titleCase_->checkState() == Qt::Checked)
        flags |= option::kTitleCase;
    if (artAct_->checkState() == Qt::Checked)
        flags |= option::kEnableActions789;
    if (testZip_->checkState() == Qt::Checked)
        flags |= option::kTestZips;
    return flags;
}

// ---- The working directory and the name lists -------------------------------------------

void MainWindow::pickDir() {
    if (running())
        return;
    RunScope run(*this);
    if (picker_ == nullptr)
        picker_ = new DirPick(fs_, this);
    // Closing the picker without "Use this Dir" cancels: nothing changes here.
    if (!picker_->pick())
        return;
    topDir_ = picker_->picked();
    ensureTrailingSeparator(topDir_);
    loadDir(topDir_);
}

void MainWindow::loadDir(Text& curPath) {
    BusyPointer busy;
    fillList(orgNamesView_, [this] { orgModel_->clear(); });
    fillList(newNamesView_, [this] { newModel_->clear(); });
    ensureTrailingSeparator(curPath);
    try {
        std::vector<Text> names = fs_.list(curPath, ListKind::Files);
        fillList(orgNamesView_, [&] { orgModel_->setRows(std::move(names)); });
    } catch (const RunError& e) {
        busy.restore();
        // A directory that is gone or was never there reads as moved or deleted.
        const bool gone = e.number() == err::kFileNotFound || e.number() == err::kPathNotFound;
        message(gone ? Text(message::kDirectoryUnreadable) : errorMessage(e));
    }
}

void MainWindow::fillList(QListView* view, const std::function<void()>& fill) {
    // A refilled list starts at its top row; that is no scrolling by the user, so the other
    // list does not follow it.
    syncingScroll_ = true;
    fill();
    view->doItemsLayout();
    syncingScroll_ = false;
}

void MainWindow::nameClicked(const NameListModel& model, int row) {
    if (row < 0 || row >= model.count())
        return;
    newWords_->setText(toQString(model.text(row)));
    updAllowed_ = false;
    delAllowed_ = false;
    editing_ = 0;
    updateCommands();
}

void MainWindow::orgScrolled(int top) {
    if (syncingScroll_)
        return;
    if (top < newModel_->count()) {
        syncingScroll_ = true;
        newNamesView_->verticalScrollBar()->setValue(top);
        syncingScroll_ = false;
    }
}

void MainWindow::newScrolled(int top) {
    if (syncingScroll_)
        return;
    syncingScroll_ = true;
    orgNamesView_->verticalScrollBar()->setValue(top);
    syncingScroll_ = false;
}

// ---- Pre-process and Apply Changes ------------------------------------------------------

void MainWindow::preProcess() {
    if (running())
        return;
    RunScope run(*this);
    BusyPointer busy;
    const OptionFlags flags = readOptions();
    const Text ext = fromQString(extList_->currentText());
    if (ext.empty()) {
        busy.restore();
        message(message::kNoExtension);
        return;
    }

    const int n = orgModel_->count();
    NameTable table(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i)
        table[static_cast<size_t>(i)].original = orgModel_->text(i);
    services_.processPendingEvents();

    const RuleSet rules = ruleSetFrom(ruleRows());
    const bool renamedInTree = !topDir_.empty() && (flags & option::kProcessSubDirs) != 0;
    Platform platform{fs_, services_, zip_};
    ProcessNames(platform, table, ext, flags, topDir_, rules);

    // The list is hidden while it is refilled; the label beneath it shows meanwhile.
    newNamesView_->hide();
    repaint(newNamesView_->geometry());
    std::vector<Text> proposals(static_cast<size_t>(n));
    std::vector<bool> ticks(static_cast<size_t>(n));
    for (size_t i = 0; i < proposals.size(); ++i) {
        NameRow& row = table[i];
        ticks[i] = row.original != row.proposed && row.proposed.size() > 4;
        proposals[i] = std::move(row.proposed);
    }
    // The originals are still in the listed names: let their copies go before the new list
    // is built, so the two lists and the table are never all held at once.
    table = NameTable();
    fillList(newNamesView_, [&] { newModel_->setRows(std::move(proposals), std::move(ticks)); });
    const int top = orgNamesView_->verticalScrollBar()->value();
    newNamesView_->show();
    if (top < newModel_->count()) {
        syncingScroll_ = true;
        newNamesView_->verticalScrollBar()->setValue(top);
        syncingScroll_ = false;
    }
    busy.restore();

    if (doAuto_->isChecked()) {
        // Nothing was picked: there is nothing to rename and no directory to list.
        if (topDir_.empty())
            return;
        // With Process Sub-Dirs the files were renamed while they were cleaned.
        if (!renamedInTree)
            applyChanges();
        loadDir(topDir_);
    }
}

void MainWindow::applyChanges() {
    // Before any directory was picked there is nothing to rename.
    if (topDir_.empty())
        return;
    RunScope run(*this);
    BusyPointer busy;
    Text dir = topDir_;
    ensureTrailingSeparator(dir);

    NameTable table;
    const int m = std::min(newModel_->count(), orgModel_->count());
    for (int i = 0; i < m; ++i) {
        if (newModel_->isTicked(i))
            table.push_back({dir + orgModel_->text(i), dir + newModel_->text(i)});
    }
    const auto k = static_cast<long long>(table.size());
    table.push_back({});
    Platform platform{fs_, services_, zip_};
    ApplyRenames(platform, table, k);
    loadDir(dir);
}

void MainWindow::autoApplyChanged(bool checked) {
    doSubs_->setEnabled(checked);
    process_->setText(checked ? QStringLiteral("&Process") : QStringLiteral("&Pre process"));
    applyAllowed_ = !checked;
    updateCommands();
}

// ---- The rule editor ----------------------------------------------------------------------

void MainWindow::setRuleWords(QTreeWidgetItem* item, const Text& words) {
    item->setText(kWordsColumn, toQString(words));
    const std::string bytes = encodeUtf8(words);
    item->setData(kWordsColumn, kExactWordsRole,
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

Text MainWindow::ruleWords(const QTreeWidgetItem* item) const {
    const QByteArray bytes = item->data(kWordsColumn, kExactWordsRole).toByteArray();
    return decodeUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void MainWindow::appendRule(const RuleRow& row) {
    auto* item = new QTreeWidgetItem(actLst_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                   Qt::ItemNeverHasChildren);
    setRuleWords(item, row.words);
    item->setText(kNumberColumn, toQString(row.number));
    item->setText(kActionColumn, toQString(row.action));
    item->setCheckState(kWordsColumn, row.enabled ? Qt::Checked : Qt::Unchecked);
}

std::vector<RuleRow> MainWindow::ruleRows() const {
    std::vector<RuleRow> rows;
    const int count = actLst_->topLevelItemCount();
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = actLst_->topLevelItem(i);
        rows.push_back({item->checkState(kWordsColumn) == Qt::Checked, ruleWords(item),
                        fromQString(item->text(kActionColumn)),
                        fromQString(item->text(kNumberColumn))});
    }
    return rows;
}

void MainWindow::addRule() {
    if (running())
        return;
    if (leadingNumber(fromQString(newNumWords_->text())) == 0) {
        newNumWords_->setText(QStringLiteral("1"));
    }
    appendRule({true, toLower(trim(fromQString(newWords_->text()))),
                decimalText(actTypes_->currentIndex() + 1), fromQString(newNumWords_->text())});
    actLst_->scrollToItem(actLst_->topLevelItem(actLst_->topLevelItemCount() - 1));
}

void MainWindow::updateRule() {
    if (running())
        return;
    if (editing_ == 0 || editing_ > actLst_->topLevelItemCount())
        return;
    QTreeWidgetItem* item = actLst_->topLevelItem(editing_ - 1);
    setRuleWords(item, toLower(trim(fromQString(newWords_->text()))));
    item->setText(kNumberColumn, newNumWords_->text());
    item->setText(kActionColumn, QString::number(actTypes_->currentIndex() + 1));
}

void MainWindow::deleteRule() {
    if (running())
        return;
    if (editing_ == 0 || editing_ > actLst_->topLevelItemCount())
        return;
    delete actLst_->takeTopLevelItem(editing_ - 1);
    const int count = actLst_->topLevelItemCount();
    actLst_->clearSelection();
    if (count >= editing_) {
        actLst_->setCurrentItem(actLst_->topLevelItem(editing_ - 1));
    } else if (count > 1) {
        actLst_->setCurrentItem(actLst_->topLevelItem(editing_ - 2));
    } else {
        actLst_->setCurrentItem(nullptr);
        actLst_->clearSelection();
    }
    delAllowed_ = false;
    updateCommands();
}

void MainWindow::ruleClicked(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    newWords_->setText(toQString(ruleWords(item)));
    editing_ = actLst_->indexOfTopLevelItem(item) + 1;
    newNumWords_->setText(item->text(kNumberColumn));
    // A type outside 1 to 9 (a hand-edited options file) leaves the choice as it was.
    const double type = leadingNumber(fromQString(item->text(kActionColumn)));
    const long long position = roundHalfEven(type) - 1;
    if (position >= 0 && position < actTypes_->count()) {
        actTypes_->setCurrentIndex(static_cast<int>(position));
    }
    updAllowed_ = true;
    delAllowed_ = true;
    addAllowed_ = false;
    updateCommands();
}

void MainWindow::wordsChanged() {
    addAllowed_ = true;
    updateCommands();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == actLst_ && e->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
        deleteRule();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

// ---- The options file ---------------------------------------------------------------------

void MainWindow::readOptionsFile() {
    try {
        const std::optional<std::string> bytes = readFile(fromQPath(optionsPath_));
        if (!bytes)
            return;  // no file yet: no rules
        const OptionsParseResult parsed = parseOptionsFile(*bytes);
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
        writeFileAtomically(fromQPath(optionsPath_), formatOptionsFile(ruleRows()));
    } catch (const RunError&) {
        message(kErrorWritingOptions);
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (running()) {
        // A run lets events through; the window closes when the run is over.
        closePending_ = true;
        e->ignore();
        return;
    }
    writeOptionsFile();
    if (picker_ != nullptr)
        picker_->close();
    e->accept();
}

}  // namespace quorvel
