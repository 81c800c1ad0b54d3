#include "ui/main_window.hpp"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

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

    // Each menu has its own block below; a command added to a menu goes into its block.
    fileMenu_ = menuBar_->addMenu(QStringLiteral("&File"));
    fileMenu_->setObjectName(QStringLiteral("FileMenu"));
    QAction* pick =
        fileMenu_->addAction(QStringLiteral("&Pick Dir..."), this, [this] { pickDir(); });
    pick->setObjectName(QStringLiteral("PickDirAction"));
    QAction* history =
        fileMenu_->addAction(QStringLiteral("&History..."), this, [this] { showHistory(); });
    history->setObjectName(QStringLiteral("HistoryAction"));
    history->setToolTip(QStringLiteral("The runs kept in the journal, with Undo for any of them"));
    fileMenu_->addSeparator();
    QAction* quit = fileMenu_->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
    quit->setObjectName(QStringLiteral("QuitAction"));
    quit->setShortcut(QKeySequence::Quit);

    editMenu_ = menuBar_->addMenu(QStringLiteral("&Edit"));
    editMenu_->setObjectName(QStringLiteral("EditMenu"));
    QAction* undo =
        editMenu_->addAction(QStringLiteral("&Undo Last Run"), this, [this] { undoLastRun(); });
    undo->setObjectName(QStringLiteral("UndoLastRunAction"));
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    undoAction_ = undo;
    QAction* tree = editMenu_->addAction(QStringLiteral("Preview Whole &Tree"), this,
                                         [this] { previewWholeTree(); });
    tree->setObjectName(QStringLiteral("PreviewTreeAction"));
    tree->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    tree->setToolTip(
        QStringLiteral("Every file of the folder and its sub-folders with its "
                       "proposal, changing nothing; Apply Changes renames the "
                       "ticked ones"));
    editMenu_->addSeparator();
    editMenu_->addActions(tickActions_);  // the lists' context menu offers the same commands

    // The option boxes above the lists, as commands: each follows its box both ways.
    optionsMenu_ = menuBar_->addMenu(QStringLiteral("&Options"));
    optionsMenu_->setObjectName(QStringLiteral("OptionsMenu"));
    auto option = [this](QCheckBox* box, const char* name) {
        QAction* a = optionsMenu_->addAction(box->text());
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setChecked(box->isChecked());
        a->setEnabled(box->isEnabled());
        connect(a, &QAction::toggled, box, &QCheckBox::setChecked);
        connect(box, &QCheckBox::toggled, a, &QAction::setChecked);
        return a;
    };
    option(autoApplyCheck_, "AutoApplyAction");
    QAction* subDirs = option(subDirsCheck_, "SubDirsAction");
    // Auto Apply greys Process Sub-Dirs or lets it be ticked; its command follows.
    connect(autoApplyCheck_, &QCheckBox::toggled, subDirs,
            [this, subDirs] { subDirs->setEnabled(subDirsCheck_->isEnabled()); });
    optionsMenu_->addSeparator();
    option(titleCaseCheck_, "TitleCaseAction");
    option(actions789Check_, "Actions789Action");
    option(testZipsCheck_, "TestZipsAction");
    optionsMenu_->addSeparator();
    // Not an option box: Pre-process asks it, and it starts off with every window.
    par2NamesAction_ = optionsMenu_->addAction(QStringLiteral("Names from &PAR2 Files"));
    par2NamesAction_->setObjectName(QStringLiteral("Par2NamesAction"));
    par2NamesAction_->setCheckable(true);
    par2NamesAction_->setChecked(false);
    // Neither an option box: in force by itself where the folder's medium refuses what Windows
    // refuses, until the user says otherwise.
    windowsSafeAction_ = optionsMenu_->addAction(QStringLiteral("&Windows-Safe Names"));
    windowsSafeAction_->setObjectName(QStringLiteral("WindowsSafeAction"));
    windowsSafeAction_->setCheckable(true);
    windowsSafeAction_->setToolTip(
        QStringLiteral("Names Windows, its shares and FAT/exFAT/NTFS media take: \":\" becomes "
                       "\" - \", ? * < > | go, trailing dots go, CON and the like get \"_\""));
    connect(windowsSafeAction_, &QAction::triggered, this, [this](bool checked) {
        windowsSafeChoice_ = checked;
        windowsSafeFolder_ = topDir_;
    });

    helpMenu_ = menuBar_->addMenu(QStringLiteral("&Help"));
    helpMenu_->setObjectName(QStringLiteral("HelpMenu"));
    QAction* about =
        helpMenu_->addAction(QStringLiteral("&About Quorvel"), this, [this] { showAbout(); });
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

}  // namespace quorvel
