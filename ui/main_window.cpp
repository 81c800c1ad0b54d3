#include "ui/main_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <utility>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "engine/text_ops.hpp"
#include "platform/journal.hpp"
#include "platform/posix/file_io.hpp"
#include "quorvel/version.hpp"
#include "ui/change_highlight.hpp"
#include "ui/dir_pick.hpp"
#include "ui/events_meanwhile.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"
#include "ui/run_stopper.hpp"

namespace quorvel {

namespace {

int px(int twips) {
    return twips / 15;
}

// The inner area of the window at its first size.
constexpr int kBaseWidth = 9300 / 15;
constexpr int kBaseHeight = 8385 / 15;
// The smallest inner area: the name lists and the rule list give up their room down to it.
constexpr int kMinWidth = 480;
constexpr int kMinHeight = 380;
// Room left around the window for the desktop's frame and title bar when the screen is too
// small for the first size.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 40;

// The window's own loops over every row (a million at most) let its events through this often.
constexpr int kRowsBetweenEvents = 1000;

constexpr char kStopAndCloseQuestion[] =
    "Files are being processed. Stop after the file at hand and close the window?";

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

// Shows an action's name beside its number in the rule list; the item keeps the number alone,
// as the options file stores it.
class ActionColumnDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        const QString number = value.toString();
        bool ok = false;
        const int type = number.toInt(&ok);
        if (!ok || type < 1 || type > 9)
            return QStyledItemDelegate::displayText(value, locale);
        return number + QStringLiteral(": ") + QString::fromLatin1(kActionTypes[type - 1]);
    }
};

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

// The file system a run of the window changes the disk through: with a journal folder, every
// change is written to the run's journal first; the journal ends with the run. Before the run,
// a file that an earlier run stopped in the middle of a rename left under a name not its own
// below `top` gets its name back. Where renames cannot refuse to replace, the run says so once.
class JournaledFileSystem {
  public:
    JournaledFileSystem(FileSystem& disk, const std::optional<JournalStore>& store, const Text& top,
                        UserServices& services)
        : disk_(disk) {
        if (store && !top.empty())
            putBackLeftovers(*store, top, services);
        disk_.setUnsafeRenameNotice([&services](const Text& directory) {
            services.messageBox(unsafeRenameWarning(directory), Buttons::kOk);
        });
        if (store) {
            journal_.emplace(*store, JournalHeader{journalTimeNow(), top, 0});
            journaled_.emplace(disk, *journal_);
        }
    }
    ~JournaledFileSystem() {
        if (journal_ && !finished_)
            journal_->finish(journaled_->counts());
        journaled_.reset();
        disk_.setUnsafeRenameNotice({});
    }

    // Writes the journal's end (and waits for the disk to hold it, which after many renames
    // takes a while) as the run ends, handing `services`' events on meanwhile.
    void finish(UserServices& services) {
        if (!journal_ || finished_)
            return;
        finished_ = true;
        const ChangeCounts counts = journaled_->counts();
        withEventsMeanwhile(services, [this, &counts] {
            journal_->finish(counts);
            return 0;
        });
    }
    JournaledFileSystem(const JournaledFileSystem&) = delete;
    JournaledFileSystem& operator=(const JournaledFileSystem&) = delete;

    FileSystem& get() { return journaled_ ? static_cast<FileSystem&>(*journaled_) : disk_; }

  private:
    // The names that could not be put back are shown in one message.
    void putBackLeftovers(const JournalStore& store, const Text& top, UserServices& services) {
        Text notPutBack;
        try {
            clearLeftovers(store, disk_, top, [&](const LeftoverStep& step) {
                const ChangeRecord& r = *step.record;
                if (step.outcome == LeftoverOutcome::kNameTaken)
                    notPutBack += U"\n" + r.to + U": " + r.from + U" is taken";
                else if (step.outcome == LeftoverOutcome::kFailed)
                    notPutBack += U"\n" + r.to + U": " + step.reason;
            });
        } catch (const RunError&) {
            return;  // a journal folder that cannot be read holds nothing to put right
        }
        if (!notPutBack.empty())
            services.messageBox(
                U"A run stopped in the middle of a rename left files under "
                U"names not their own; these could not be put back:" +
                    notPutBack,
                Buttons::kOk);
    }

    FileSystem& disk_;
    bool finished_ = false;
    std::optional<RunJournal> journal_;
    std::optional<JournalingFileSystem> journaled_;
};

}  // namespace

QString versionCaption(int major, int minor, int revision) {
    return QStringLiteral("V.%1.%2 (%3)").arg(major).arg(minor).arg(revision);
}

// Marks a command that changes files or lists: the commands that would start another one are
// disabled until the outermost of them ends. A stoppable scope (Pre-process, Apply Changes)
// also shows the Stop button and lets Esc stop the run.
class MainWindow::RunScope {
  public:
    explicit RunScope(MainWindow& w, bool stoppable = false) : w_(w) {
        ++w_.runDepth_;
        if (stoppable && !w_.stopper_->active()) {
            w_.stopper_->begin();
            ownsStop_ = true;
        }
        w_.updateCommands();
    }
    ~RunScope() {
        --w_.runDepth_;
        if (ownsStop_)
            w_.stopper_->end();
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
    bool ownsStop_ = false;
};

MainWindow::MainWindow(FileSystem& fs, ArchiveTester& zip, QString optionsPath,
                       MessageBoxFn messageBox, QWidget* parent)
    : QWidget(parent),
      fs_(fs),
      zip_(zip),
      zipInBackground_(zip),
      optionsPath_(std::move(optionsPath)),
      services_(this) {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Brisvane (alpha version)"));
    services_.setMessageBox(std::move(messageBox));
    useCompactFont(this);

    originalNamesModel_ = new NameListModel(false, this);
    proposedNamesModel_ = new NameListModel(true, this);
    buildControls();
    buildMenuBar();
    services_.setProgressLabels(cleanedCountLabel_, renamedCountLabel_);

    setMinimumSize(kMinWidth, kMinHeight + menuBarHeight());
    resize(kBaseWidth, kBaseHeight + menuBarHeight());
    fitScreen();
    relayout();
    updateCommands();
    updateStatusLine();

    versionLabel_->setText(versionCaption(kVersionMajor, kVersionMinor, kVersionRevision));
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

    separatorLine_ = new QFrame(this);
    named(separatorLine_, "Line1");
    separatorLine_->setFrameShape(QFrame::HLine);
    separatorLine_->setFrameShadow(QFrame::Sunken);

    pickDirButton_ = button("PkDir", "Pick &Dir...");
    preProcessButton_ = button("Process", "&Pre-process");
    cleanedCountLabel_ = label("NowAt(0)", "");
    applyButton_ = button("Apply", "&Apply Changes");
    autoApplyCheck_ = checkBox("DoAuto", "Auto Apply");
    subDirsCheck_ = checkBox("DoSubs", "Process Sub-Dirs");
    subDirsCheck_->setEnabled(false);
    versionLabel_ = label("ver", "");

    originalNamesLabel_ = label("Label2(0)", "Original Names");
    extensionLabel_ = label("Label4", "Expected Extension:");
    extensionCombo_ = new QComboBox(this);
    named(extensionCombo_, "ExtList");
    extensionCombo_->setEditable(true);
    extensionCombo_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* ext : {"mp3", "mid", "jpg", "gif", "txt", "exe", "zip", "cdg", "nfo"}) {
        extensionCombo_->addItem(QString::fromLatin1(ext));
    }
    extensionCombo_->setCurrentIndex(0);
    titleCaseCheck_ = checkBox("TitleCase", "Title Case");
    actions789Check_ = checkBox("ArtAct", "Enable Actions 7,8,9");
    testZipsCheck_ = checkBox("TestZip", "Test Zips");

    auto nameList = [&](const char* name, NameListModel* model) {
        auto* v = new QListView(this);
        named(v, name);
        v->setModel(model);
        v->setUniformItemSizes(true);
        v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Several rows can be selected (Shift, Ctrl); Space and the tick commands act on them.
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->installEventFilter(this);
        v->setItemDelegate(new LongestNameDelegate(v));
        v->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return v;
    };
    originalNamesList_ = nameList("OrgNames", originalNamesModel_);
    proposedNamesLabel_ = label("Label2(1)", "Proposed Names");
    renamedCountLabel_ = label("NowAt(1)", "");
    // Label3 lies beneath the proposed names and is seen only while that list is hidden.
    buildingListLabel_ = label("Label3", "Building list of proposed name changes...");
    proposedNamesList_ = nameList("NewNames", proposedNamesModel_);
    proposedNamesList_->setItemDelegate(
        new ChangeHighlightDelegate(originalNamesModel_, proposedNamesList_));
    statusLine_ = label("StatusLine", "");
    buildTickCommands();

    ruleWordsLabel_ = label("Label1(1)", "Words to look for:");
    ruleWordsEdit_ = new QLineEdit(this);
    named(ruleWordsEdit_, "NewWords");
    ruleNumWordsLabel_ = label("Label1(0)", "# of Words:");
    ruleNumWordsEdit_ = new QLineEdit(this);
    named(ruleNumWordsEdit_, "NewNumWords");
    ruleActionLabel_ = label("Label1(2)", "Action:");
    ruleActionCombo_ = new QComboBox(this);
    named(ruleActionCombo_, "ActTypes");
    for (int i = 0; i < 9; ++i)
        ruleActionCombo_->addItem(QString::fromLatin1(kActionTypes[i]), i + 1);
    ruleActionCombo_->setCurrentIndex(0);
    updateRuleButton_ = button("ActUpd", "Update");
    addRuleButton_ = button("ActAdd", "Add");
    deleteRuleButton_ = button("ActDel", "De&lete");
    ruleUpButton_ = button("ActionUP", "&Up");
    ruleUpButton_->setToolTip(QStringLiteral("Move the rule up (Alt+Up)"));
    ruleDownButton_ = button("ActionDN", "Do&wn");
    ruleDownButton_->setToolTip(QStringLiteral("Move the rule down (Alt+Down)"));
    // The drop-down list is as wide as its longest caption, whatever the box's own width.
    int widestAction = 0;
    for (int i = 0; i < ruleActionCombo_->count(); ++i) {
        const QString caption = ruleActionCombo_->itemText(i);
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
    ruleList_->setItemDelegateForColumn(kActionColumn, new ActionColumnDelegate(ruleList_));
    ruleList_->installEventFilter(this);

    // Shown only while Pre-process or Apply Changes runs, over the Apply Changes button.
    stopButton_ = button("Stop", "&Stop");
    stopper_ = new RunStopper(this, stopButton_, services_);
    listedCountLabel_ = label("OrgCount", "");
    listedCountLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    connect(pickDirButton_, &QPushButton::clicked, this, &MainWindow::pickDir);
    connect(preProcessButton_, &QPushButton::clicked, this, &MainWindow::preProcess);
    connect(applyButton_, &QPushButton::clicked, this, [this] {
        if (!running())
            applyChanges();
    });
    connect(autoApplyCheck_, &QCheckBox::toggled, this, &MainWindow::autoApplyChanged);
    connect(originalNamesList_, &QListView::clicked, this,
            [this](const QModelIndex& i) { nameClicked(*originalNamesModel_, i.row()); });
    connect(proposedNamesList_, &QListView::clicked, this,
            [this](const QModelIndex& i) { nameClicked(*proposedNamesModel_, i.row()); });
    connect(originalNamesList_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::originalNamesScrolled);
    connect(proposedNamesList_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::proposedNamesScrolled);
    connect(originalNamesList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { syncSelection(originalNamesList_, proposedNamesList_); });
    connect(proposedNamesList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { syncSelection(proposedNamesList_, originalNamesList_); });
    connect(originalNamesList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { syncSelection(originalNamesList_, proposedNamesList_); });
    connect(proposedNamesList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { syncSelection(proposedNamesList_, originalNamesList_); });
    connect(proposedNamesModel_, &NameListModel::ticksChanged, this,
            &MainWindow::recomputeFinalNames);
    connect(originalNamesModel_, &QAbstractItemModel::modelReset, this,
            &MainWindow::updateStatusLine);
    connect(addRuleButton_, &QPushButton::clicked, this, &MainWindow::addRule);
    connect(updateRuleButton_, &QPushButton::clicked, this, &MainWindow::updateRule);
    connect(deleteRuleButton_, &QPushButton::clicked, this, &MainWindow::deleteRule);
    connect(ruleUpButton_, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(ruleDownButton_, &QPushButton::clicked, this, [this] { moveRule(+1); });
    connect(ruleList_, &QTreeWidget::currentItemChanged, this, &MainWindow::updateCommands);
    connect(ruleWordsEdit_, &QLineEdit::returnPressed, this, [this] {
        if (addRuleButton_->isEnabled())
            addRule();
    });
    connect(originalNamesModel_, &QAbstractItemModel::modelReset, this,
            &MainWindow::showListedCount);
    connect(ruleList_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { ruleClicked(item); });
    connect(ruleWordsEdit_, &QLineEdit::textChanged, this, &MainWindow::wordsChanged);
}

void MainWindow::fitScreen() {
    // A screen too small for the first size (a laptop at a large scale) gets a window that fits
    // it, frame and title bar included.
    const QScreen* shown = screen();
    if (shown == nullptr)
        return;
    const QRect room = shown->availableGeometry();
    resize(std::max(kMinWidth, std::min(width(), room.width() - kFrameAllowanceWidth)),
           std::max(kMinHeight + menuBarHeight(),
                    std::min(height(), room.height() - kFrameAllowanceHeight)));
}

int MainWindow::flowTopRows() {
    // Narrower than the first size: the commands and options flow from left to right and wrap
    // onto further lines, each control at its first width, or its caption's when that is less.
    struct Slot {
        QWidget* widget;
        int offset;  // down from the top of its line, in twips
        int width;   // in twips
        int height;  // in twips
        bool shrinks;
    };
    const Slot places[] = {
        {pickDirButton_, 0, 915, 315, false},      {preProcessButton_, 0, 1035, 315, false},
        {cleanedCountLabel_, 60, 795, 195, false}, {applyButton_, 0, 1275, 315, false},
        {autoApplyCheck_, 60, 1155, 255, true},    {subDirsCheck_, 60, 1635, 255, true},
        {versionLabel_, 60, 735, 255, true},       {originalNamesLabel_, 60, 1875, 255, true},
        {extensionLabel_, 60, 1515, 195, true},    {extensionCombo_, 0, 735, 315, false},
        {titleCaseCheck_, 60, 1095, 195, true},    {actions789Check_, 60, 1815, 255, true},
        {testZipsCheck_, 60, 1215, 255, true},
    };
    const int gap = px(105);
    const int lineHeight = px(360);
    const int right = width() - px(45);
    int x = px(60);
    int line = 0;
    for (const Slot& slot : places) {
        int w = px(slot.width);
        if (slot.shrinks)
            w = std::min(w, slot.widget->sizeHint().width());
        if (x > px(60) && x + w > right) {
            ++line;
            x = px(60);
        }
        slot.widget->setGeometry(x, px(60) + line * lineHeight + px(slot.offset), w,
                                 px(slot.height));
        x += w + gap;
    }
    // The first size has two lines; each further one pushes the lists down.
    return std::max(0, line + 1 - 2) * lineHeight;
}

void MainWindow::relayout() {
    // The places of the first size. Extra width widens the three lists and the words box;
    // extra height is shared by the two name lists and the rule list, and what lies below a
    // list moves down with it. Below the first size the lists give up their room in proportion
    // to their heights, and the commands and options wrap onto further lines.
    const int dx = width() - kBaseWidth;
    auto place = [](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    separatorLine_->setGeometry(0, 0, width(), 2);
    int topExtra = 0;
    if (dx >= 0) {
        place(pickDirButton_, 60, 60, 915, 315);
        place(preProcessButton_, 1080, 60, 1035, 315);
        place(cleanedCountLabel_, 2220, 120, 795, 195);
        place(applyButton_, 3120, 60, 1275, 315);
        place(autoApplyCheck_, 4680, 120, 1155, 255);
        place(subDirsCheck_, 5940, 120, 1635, 255);
        place(versionLabel_, 8040, 120, 735, 255);
        place(originalNamesLabel_, 120, 480, 1875, 255);
        place(extensionLabel_, 2160, 480, 1515, 195);
        place(extensionCombo_, 3720, 420, 735, 315);
        place(titleCaseCheck_, 4680, 480, 1095, 195);
        place(actions789Check_, 5940, 480, 1815, 255);
        place(testZipsCheck_, 7920, 480, 1215, 255);
    } else {
        topExtra = flowTopRows();
    }
    stopButton_->setGeometry(applyButton_->geometry());

    const int dy = height() - menuBarHeight() - kBaseHeight - topExtra;
    int orgExtra = dy / 3;
    int newExtra = dy / 3;
    if (dy < 0) {
        const int org = px(2205);
        const int proposed = px(2535);
        const int rules = px(1695);
        orgExtra = dy * org / (org + proposed + rules);
        newExtra = dy * proposed / (org + proposed + rules);
    }
    const int rulesExtra = dy - orgExtra - newExtra;
    const int below1 = topExtra + orgExtra;
    const int below2 = topExtra + orgExtra + newExtra;

    originalNamesList_->setGeometry(px(60), px(780) + topExtra, px(9195) + dx, px(2205) + orgExtra);
    proposedNamesLabel_->setGeometry(px(120), px(3060) + below1, px(1335), px(255));
    renamedCountLabel_->setGeometry(px(1500), px(3060) + below1, px(795), px(255));
    listedCountLabel_->setGeometry(px(6900) + dx, px(3060) + below1, px(2355), px(255));
    proposedNamesList_->setGeometry(px(60), px(3300) + below1, px(9195) + dx, px(2235) + newExtra);
    statusLine_->setGeometry(px(120), px(5565) + below2, px(9075) + dx, px(255));
    buildingListLabel_->setGeometry(px(2640) + dx / 2, px(4290) + below1 + newExtra / 2, px(3375),
                                    px(255));

    ruleUpButton_->setGeometry(px(60), px(5940) + below2, px(555), px(315));
    ruleDownButton_->setGeometry(px(660), px(5940) + below2, px(555), px(315));
    ruleWordsLabel_->setGeometry(px(1260), px(6060) + below2, px(1335), px(195));
    ruleWordsEdit_->setGeometry(px(60), px(6300) + below2, px(5775) + dx, px(315));
    ruleNumWordsLabel_->setGeometry(px(5880) + dx, px(6060) + below2, px(855), px(195));
    ruleNumWordsEdit_->setGeometry(px(5880) + dx, px(6300) + below2, px(795), px(315));
    ruleActionLabel_->setGeometry(px(6840) + dx, px(6060) + below2, px(555), px(195));
    ruleActionCombo_->setGeometry(px(6720) + dx, px(6300) + below2, px(2535), px(315));
    updateRuleButton_->setGeometry(px(7440) + dx, px(5940) + below2, px(675), px(315));
    addRuleButton_->setGeometry(px(8160) + dx, px(5940) + below2, px(435), px(315));
    deleteRuleButton_->setGeometry(px(8640) + dx, px(5940) + below2, px(615), px(315));
    ruleList_->setGeometry(px(60), px(6660) + below2, px(9195) + dx, px(1695) + rulesExtra);
    placeBelowMenuBar();
}

// ---- The menu bar ------------------------------------------------------------------------

namespace {
constexpr char kBelowMenuBar[] = "quorvelBelowMenuBar";
}  // namespace

void MainWindow::buildMenuBar() {
    // The controls built so far are the ones relayout places; each is moved below the menu bar.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow())
            child->setProperty(kBelowMenuBar, true);
    }
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("MenuBar"));
    menuBar_->setNativeMenuBar(false);  // in the window, above the controls, on every desktop

    QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    QAction* pick = file->addAction(QStringLiteral("&Pick Dir..."), this, [this] { pickDir(); });
    pick->setObjectName(QStringLiteral("PickDirAction"));
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
    quit->setObjectName(QStringLiteral("QuitAction"));
    quit->setShortcut(QKeySequence::Quit);

    QMenu* edit = menuBar_->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    QAction* undo =
        edit->addAction(QStringLiteral("&Undo Last Run"), this, [this] { undoLastRun(); });
    undo->setObjectName(QStringLiteral("UndoLastRunAction"));
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    edit->addSeparator();
    edit->addActions(tickActions_);  // the lists' context menu offers the same commands

    QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    QAction* about =
        help->addAction(QStringLiteral("&About Quorvel"), this, [this] { showAbout(); });
    about->setObjectName(QStringLiteral("AboutAction"));
}

int MainWindow::menuBarHeight() const {
    return menuBar_ != nullptr ? menuBar_->sizeHint().height() : 0;
}

// The controls keep their arrangement, one menu bar's height lower.
void MainWindow::placeBelowMenuBar() {
    if (menuBar_ == nullptr)
        return;
    const int h = menuBarHeight();
    menuBar_->setGeometry(0, 0, width(), h);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->property(kBelowMenuBar).toBool())
            child->move(child->x(), child->y() + h);
    }
}

void MainWindow::setJournalFolder(const std::string& folder) {
    journalStore_.emplace(folder);
}

FileSystem* MainWindow::runFileSystem(const Text& top, std::unique_ptr<FileSystem>& made) {
    if (!makeRunFileSystem_)
        return &fs_;
    try {
        made = makeRunFileSystem_(top);
        return made.get();
    } catch (const RunError& e) {
        const bool gone =
            e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound;
        message(gone ? Text(message::kDirectoryUnreadable) : errorMessage(e));
        return nullptr;
    }
}

bool MainWindow::journalReady() {
    if (!journalStore_)
        return true;
    try {
        journalStore_->prepare();
        return true;
    } catch (const RunError& e) {
        message(Text(message::kErrorPrefix) + e.description() + U". Nothing was renamed.");
        return false;
    }
}

void MainWindow::undoLastRun() {
    if (running())
        return;
    if (!journalStore_) {
        message(U"No journal is kept, so there is no run to undo.");
        return;
    }
    RunScope scope(*this);
    std::optional<long long> id;
    std::optional<JournalContents> run;
    try {
        id = journalStore_->lastRunToUndo();
        if (id)
            run = journalStore_->read(*id);
    } catch (const RunError& e) {
        message(Text(message::kErrorPrefix) + e.description());
        return;
    }
    if (!id || !run) {
        message(U"Nothing to undo: every run kept in the journal is undone.");
        return;
    }
    const ChangeCounts c = countsOf(*run);
    const long long changes = c.renames + c.moves + c.deletions;
    const Text prompt =
        decodeUtf8("Undo Last Run: revert " + std::to_string(changes) + " changes (" +
                   std::to_string(c.renames) + " renames, " + std::to_string(c.moves) + " moves, " +
                   std::to_string(c.deletions) + " deletions) in ") +
        run->header.top + U" of " + decodeUtf8(run->header.started) + U" UTC?";
    if (services_.messageBox(prompt, Buttons::kOkCancel, U"Undo Last Run") != Answer::kOk)
        return;

    std::unique_ptr<FileSystem> made;
    FileSystem* disk = runFileSystem(run->header.top, made);
    if (disk == nullptr)
        return;
    BusyPointer busy;
    std::vector<Text> notReverted;
    try {
        undoRun(
            *journalStore_, *id, *run, *disk,
            [&](const UndoStep& step) {
                const ChangeRecord& r = *step.record;
                switch (step.outcome) {
                    case UndoOutcome::kNameTaken:
                        notReverted.push_back(r.to + U": " + r.from + U" is taken");
                        break;
                    case UndoOutcome::kNotThere:
                        notReverted.push_back(r.to + U": no longer the file renamed from " +
                                              r.from);
                        break;
                    case UndoOutcome::kFailed:
                        notReverted.push_back(r.to + U": " + step.reason);
                        break;
                    case UndoOutcome::kDeleted:
                        notReverted.push_back(r.from + U": deleted, cannot be undone");
                        break;
                    case UndoOutcome::kDirectoryKept:
                        notReverted.push_back(r.from + U": directory kept, not empty");
                        break;
                    default:
                        break;
                }
            },
            [&](const LeftoverStep& step) {
                const ChangeRecord& r = *step.record;
                if (step.outcome == LeftoverOutcome::kNameTaken)
                    notReverted.push_back(r.to + U": " + r.from + U" is taken");
                else if (step.outcome == LeftoverOutcome::kFailed)
                    notReverted.push_back(r.to + U": " + step.reason);
            });
    } catch (const RunError& e) {
        notReverted.push_back(Text(message::kErrorPrefix) + e.description());
    }
    busy.restore();
    if (!notReverted.empty()) {
        // A long list is cut short: the first names and how many more.
        constexpr std::size_t kShown = 20;
        Text text = U"Not reverted:";
        for (std::size_t i = 0; i < notReverted.size() && i < kShown; ++i)
            text += U"\n" + notReverted[i];
        if (notReverted.size() > kShown)
            text +=
                decodeUtf8("\n... and " + std::to_string(notReverted.size() - kShown) + " more");
        message(text);
    }
    if (!topDir_.empty())
        loadDir(topDir_);
}

void MainWindow::showAbout() {
    const std::string text = std::string("Quorvel ") + kVersion +
                             "\n\nCleans up the names of files collected from Usenet postings "
                             "and renames them safely; every run can be undone.";
    services_.messageBox(decodeUtf8(text), Buttons::kOk, U"About Quorvel");
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

void MainWindow::updateCommands() {
    const bool idle = !running();
    pickDirButton_->setEnabled(idle);
    preProcessButton_->setEnabled(idle);
    applyButton_->setEnabled(idle && applyAllowed_);
    addRuleButton_->setEnabled(idle && addAllowed_);
    updateRuleButton_->setEnabled(idle && updateAllowed_);
    deleteRuleButton_->setEnabled(idle && deleteAllowed_);
    const int current = ruleList_->indexOfTopLevelItem(ruleList_->currentItem());
    ruleUpButton_->setEnabled(idle && current > 0);
    ruleDownButton_->setEnabled(idle && current >= 0 &&
                                current + 1 < ruleList_->topLevelItemCount());
}

void MainWindow::message(const Text& prompt) {
    services_.messageBox(prompt, Buttons::kOk);
}

OptionFlags MainWindow::readOptions() const {
    OptionFlags flags = 0;
    if (autoApplyCheck_->checkState() == Qt::Checked)
        flags |= option::kAutoApply;
    // A greyed Process Sub-Dirs never takes effect, whatever its tick.
    if (subDirsCheck_->isEnabled() && subDirsCheck_->checkState() == Qt::Checked)
        flags |= option::kProcessSubDirs;
    if (titleCaseCheck_->checkState() == Qt::Checked)
        flags |= option::kTitleCase;
    if (actions789Check_->checkState() == Qt::Checked)
        flags |= option::kEnableActions789;
    if (testZipsCheck_->checkState() == Qt::Checked)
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
    // Its events are handed on while a large folder is listed: no other command may start.
    RunScope run(*this);
    BusyPointer busy;
    // What the lists showed is let go while the directory is listed anew: a million names and
    // their prediction take a while to free.
    std::unique_ptr<FinalNamePredictor> oldPredictor = std::move(predictor_);
    FinalNames oldFinalNames = std::exchange(finalNames_, FinalNames());
    std::vector<Text> oldOriginals, oldProposals;
    fillList(originalNamesList_, [&] { oldOriginals = originalNamesModel_->takeRows(); });
    fillList(proposedNamesList_, [&] { oldProposals = proposedNamesModel_->takeRows(); });
    ensureTrailingSeparator(curPath);
    try {
        std::vector<Text> names = withEventsMeanwhile(services_, [&] {
            oldPredictor.reset();
            oldFinalNames = FinalNames();
            std::vector<Text>().swap(oldOriginals);
            std::vector<Text>().swap(oldProposals);
            return fs_.list(curPath, ListKind::kFiles);
        });
        fillList(originalNamesList_, [&] { originalNamesModel_->setRows(std::move(names)); });
    } catch (const RunError& e) {
        busy.restore();
        // A directory that is gone or was never there reads as moved or deleted.
        const bool gone =
            e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound;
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
    ruleWordsEdit_->setText(toQString(model.text(row)));
    updateAllowed_ = false;
    deleteAllowed_ = false;
    editing_ = 0;
    updateCommands();
}

void MainWindow::originalNamesScrolled(int top) {
    if (syncingScroll_)
        return;
    if (top < proposedNamesModel_->count()) {
        syncingScroll_ = true;
        proposedNamesList_->verticalScrollBar()->setValue(top);
        syncingScroll_ = false;
    }
}

void MainWindow::proposedNamesScrolled(int top) {
    if (syncingScroll_)
        return;
    syncingScroll_ = true;
    originalNamesList_->verticalScrollBar()->setValue(top);
    syncingScroll_ = false;
}

// ---- Selection, ticks and the final names ---------------------------------------------------

void MainWindow::buildTickCommands() {
    auto command = [this](const char* name, const char* caption, auto act) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, act);
        tickActions_.append(action);
    };
    command("TickAll", "Tick All", [this] { proposedNamesModel_->setAllTicked(true); });
    command("UntickAll", "Untick All", [this] { proposedNamesModel_->setAllTicked(false); });
    command("InvertTicks", "Invert Ticks", [this] { proposedNamesModel_->invertTicks(); });
    command("TickSelected", "Tick Selected", [this] { tickSelection(true); });
    command("UntickSelected", "Untick Selected", [this] { tickSelection(false); });
    for (QListView* list : {originalNamesList_, proposedNamesList_}) {
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        list->addActions(tickActions_);
    }
}

// Selects in `to` the rows selected in `from`, makes the same row current and scrolls to it.
void MainWindow::syncSelection(QListView* from, QListView* to) {
    if (syncingSelection_)
        return;
    syncingSelection_ = true;
    QAbstractItemModel* model = to->model();
    const int rows = model->rowCount();
    QItemSelection mapped;
    for (const QItemSelectionRange& range : from->selectionModel()->selection()) {
        const int top = range.top();
        const int bottom = std::min(range.bottom(), rows - 1);
        if (top <= bottom)
            mapped.select(model->index(top, 0), model->index(bottom, 0));
    }
    to->selectionModel()->select(mapped, QItemSelectionModel::ClearAndSelect);
    const int current = from->currentIndex().row();
    if (current >= 0 && current < rows) {
        const QModelIndex index = model->index(current, 0);
        to->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        to->scrollTo(index);
    }
    syncingSelection_ = false;
}

std::vector<int> MainWindow::selectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : proposedNamesList_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    }
    return rows;
}

void MainWindow::tickSelection(bool ticked) {
    proposedNamesModel_->setTickedRows(selectedRows(), ticked);
}

// Sets up the prediction of where the ticked rows of `dir` land: the rows as now proposed,
// and every name already taken in the directory.
void MainWindow::preparePrediction(const Text& dir) {
    predictor_.reset();
    const int n = std::min(originalNamesModel_->count(), proposedNamesModel_->count());
    if (n > 0 && !dir.empty()) {
        Text where = dir;
        ensureTrailingSeparator(where);
        std::vector<Text> taken;
        try {
            taken = withEventsMeanwhile(services_, [this, &where] {
                return fs_.list(where, ListKind::kFilesAndDirectories);
            });
        } catch (const RunError&) {
            // A directory that cannot be listed has nothing to collide with; Apply will say why.
        }
        predictor_ = std::make_unique<FinalNamePredictor>(
            originalNamesModel_->rows(), proposedNamesModel_->rows(), taken,
            NameRules{fs_.caseSensitive(),
                      [this, where](const Text& name) { return fs_.tooLong(where + name); }},
            &services_);
    }
    recomputeFinalNames();
}

void MainWindow::recomputeFinalNames() {
    if (predictor_ != nullptr &&
        predictor_->size() == static_cast<std::size_t>(proposedNamesModel_->count())) {
        predictor_->predict(proposedNamesModel_->ticks(), finalNames_);
    } else {
        finalNames_ = FinalNames();
    }
    proposedNamesModel_->setFinalNames(finalNames_);
    updateStatusLine();
}

void MainWindow::updateStatusLine() {
    statusLine_->setText(QStringLiteral("%1 files, %2 ticked, %3 will get a number")
                             .arg(originalNamesModel_->count())
                             .arg(proposedNamesModel_->tickedCount())
                             .arg(finalNames_.numberedCount));
}

// ---- Pre-process and Apply Changes ------------------------------------------------------

void MainWindow::preProcess() {
    if (running())
        return;
    RunScope run(*this, true);
    BusyPointer busy;
    const OptionFlags flags = readOptions();
    const Text ext = fromQString(extensionCombo_->currentText());
    if (ext.empty()) {
        busy.restore();
        message(message::kNoExtension);
        return;
    }

    const int n = originalNamesModel_->count();
    NameTable table(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        table[static_cast<size_t>(i)].original = originalNamesModel_->text(i);
    services_.processPendingEvents();

    const RuleSet rules = ruleSetFrom(ruleRows());
    const bool renamedInTree = !topDir_.empty() && (flags & option::kProcessSubDirs) != 0;
    std::unique_ptr<FileSystem> made;
    // Without a folder (names typed in by a test) there is nothing to confine to.
    FileSystem* runDisk = topDir_.empty() ? &fs_ : runFileSystem(topDir_, made);
    if (runDisk == nullptr)
        return;
    {
        // Renames with Process Sub-Dirs, and the moves and deletions of rules, are journaled.
        JournaledFileSystem disk(*runDisk, journalStore_, topDir_, services_);
        Platform platform{disk.get(), services_, zipInBackground_};
        processNames(platform, table, ext, flags, topDir_, rules);
        disk.finish(services_);
    }

    // The list is hidden while it is refilled; the label beneath it shows meanwhile.
    proposedNamesList_->hide();
    repaint(proposedNamesList_->geometry());
    std::vector<Text> proposals(static_cast<size_t>(n));
    std::vector<bool> ticks(static_cast<size_t>(n));
    for (size_t i = 0; i < proposals.size(); ++i) {
        NameRow& row = table[i];
        ticks[i] = shouldTick(row);
        proposals[i] = std::move(row.proposed);
        // The originals are still in the listed names: their copies go as the rows are taken,
        // so the two lists and the table are never all held at once.
        Text().swap(row.original);
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    table = NameTable();
    fillList(proposedNamesList_,
             [&] { proposedNamesModel_->setRows(std::move(proposals), std::move(ticks)); });
    const int top = originalNamesList_->verticalScrollBar()->value();
    proposedNamesList_->show();
    if (top < proposedNamesModel_->count()) {
        syncingScroll_ = true;
        proposedNamesList_->verticalScrollBar()->setValue(top);
        syncingScroll_ = false;
    }
    if (!renamedInTree)
        preparePrediction(topDir_);
    busy.restore();

    // A stopped run renames nothing more: the proposals made so far stay in view, unless files
    // of the tree were renamed already; then the directory is listed as it now is.
    if (stopper_->requested()) {
        if (renamedInTree)
            loadDir(topDir_);
        return;
    }
    if (autoApplyCheck_->isChecked()) {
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
    RunScope run(*this, true);
    BusyPointer busy;
    Text dir = topDir_;
    ensureTrailingSeparator(dir);

    // The ticks as they are at the click: a tick changed while the table is built (its events
    // are handed on) does not count.
    const std::vector<bool> ticks = proposedNamesModel_->ticks();
    NameTable table;
    const int m = std::min(proposedNamesModel_->count(), originalNamesModel_->count());
    for (int i = 0; i < m; ++i) {
        if (ticks[static_cast<size_t>(i)])
            table.push_back({joined(dir, originalNamesModel_->text(i)),
                             joined(dir, proposedNamesModel_->text(i))});
        if ((i + 1) % kRowsBetweenEvents == 0)
            services_.processPendingEvents();
    }
    if (!journalReady())
        return;
    std::unique_ptr<FileSystem> made;
    FileSystem* runDisk = runFileSystem(dir, made);
    if (runDisk == nullptr)
        return;
    {
        JournaledFileSystem disk(*runDisk, journalStore_, dir, services_);
        Platform platform{disk.get(), services_, zipInBackground_};
        // The listing goes along: names of files left as they are may be met taken too.
        applyRenames(platform, table, dir, originalNamesModel_->rows());
        disk.finish(services_);
    }
    table = NameTable();
    loadDir(dir);
}

void MainWindow::autoApplyChanged(bool checked) {
    // Process Sub-Dirs renames at once, so it goes with Auto Apply: a greyed box keeps no tick.
    if (!checked)
        subDirsCheck_->setChecked(false);
    subDirsCheck_->setEnabled(checked);
    preProcessButton_->setText(checked ? QStringLiteral("&Process")
                                       : QStringLiteral("&Pre process"));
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
    auto* item = new QTreeWidgetItem(ruleList_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                   Qt::ItemNeverHasChildren);
    setRuleWords(item, row.words);
    item->setText(kNumberColumn, toQString(row.number));
    item->setText(kActionColumn, toQString(row.action));
    item->setCheckState(kWordsColumn, row.enabled ? Qt::Checked : Qt::Unchecked);
}

std::vector<RuleRow> MainWindow::ruleRows() const {
    std::vector<RuleRow> rows;
    const int count = ruleList_->topLevelItemCount();
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* item = ruleList_->topLevelItem(i);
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
    if (from < 0 || to < 0 || to >= ruleList_->topLevelItemCount())
        return;
    ruleList_->takeTopLevelItem(from);
    ruleList_->insertTopLevelItem(to, item);
    ruleList_->setCurrentItem(item);
    // The rule loaded into the editor stays the one Update and Delete act on.
    if (editing_ == from + 1) {
        editing_ = to + 1;
    } else if (editing_ == to + 1) {
        editing_ = from + 1;
    }
    updateCommands();
}

void MainWindow::showListedCount() {
    const int n = originalNamesModel_->count();
    if (topDir_.empty() && n == 0) {
        listedCountLabel_->clear();
    } else {
        listedCountLabel_->setText(n == 1 ? QStringLiteral("1 file listed")
                                          : QStringLiteral("%1 files listed").arg(n));
    }
}

void MainWindow::addRule() {
    if (running())
        return;
    if (leadingNumber(fromQString(ruleNumWordsEdit_->text())) == 0) {
        ruleNumWordsEdit_->setText(QStringLiteral("1"));
    }
    appendRule({true, toLower(trimmed(fromQString(ruleWordsEdit_->text()))),
                decimalText(ruleActionCombo_->currentIndex() + 1),
                fromQString(ruleNumWordsEdit_->text())});
    ruleList_->scrollToItem(ruleList_->topLevelItem(ruleList_->topLevelItemCount() - 1));
}

void MainWindow::updateRule() {
    if (running())
        return;
    if (editing_ == 0 || editing_ > ruleList_->topLevelItemCount())
        return;
    QTreeWidgetItem* item = ruleList_->topLevelItem(editing_ - 1);
    setRuleWords(item, toLower(trimmed(fromQString(ruleWordsEdit_->text()))));
    item->setText(kNumberColumn, ruleNumWordsEdit_->text());
    item->setText(kActionColumn, QString::number(ruleActionCombo_->currentIndex() + 1));
}

void MainWindow::deleteRule() {
    if (running())
        return;
    if (editing_ == 0 || editing_ > ruleList_->topLevelItemCount())
        return;
    delete ruleList_->takeTopLevelItem(editing_ - 1);
    const int count = ruleList_->topLevelItemCount();
    ruleList_->clearSelection();
    if (count >= editing_) {
        ruleList_->setCurrentItem(ruleList_->topLevelItem(editing_ - 1));
    } else if (count > 1) {
        ruleList_->setCurrentItem(ruleList_->topLevelItem(editing_ - 2));
    } else {
        ruleList_->setCurrentItem(nullptr);
        ruleList_->clearSelection();
    }
    deleteAllowed_ = false;
    updateCommands();
}

void MainWindow::ruleClicked(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    ruleWordsEdit_->setText(toQString(ruleWords(item)));
    editing_ = ruleList_->indexOfTopLevelItem(item) + 1;
    ruleNumWordsEdit_->setText(item->text(kNumberColumn));
    // A type outside 1 to 9 (a hand-edited options file) leaves the choice as it was.
    const double type = leadingNumber(fromQString(item->text(kActionColumn)));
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

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    // Space ticks the selected rows, or unticks them when every one is ticked already.
    if ((watched == originalNamesList_ || watched == proposedNamesList_) &&
        e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
        const std::vector<int> rows = selectedRows();
        const bool allTicked = std::all_of(rows.begin(), rows.end(), [this](int row) {
            return proposedNamesModel_->isTicked(row);
        });
        tickSelection(!allTicked);
        return true;
    }
    if (watched == ruleList_ && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->modifiers() == Qt::AltModifier &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            moveRule(key->key() == Qt::Key_Up ? -1 : +1);
            return true;
        }
    }
    if (watched == ruleList_ && e->type() == QEvent::KeyRelease &&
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
        // A run lets events through; the window closes when the run is over. A run that can be
        // stopped is stopped first, when the user agrees; the question is asked once.
        if (stopper_->active() && !closePending_) {
            if (services_.messageBox(decodeUtf8(kStopAndCloseQuestion), Buttons::kYesNo) !=
                Answer::kYes) {
                e->ignore();
                return;
            }
            stopper_->request();
        }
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
