#include "ui/main_window.hpp"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QScreen>
#include <QTreeWidget>
#include <algorithm>

#include "ui/main_window_shared.hpp"

namespace quorvel {

using namespace window;

// ---- The controls and their places ---------------------------------------------------

void MainWindow::nameForAssistiveTools() {
    // What a screen reader says of the controls whose caption does not say it (or that have
    // none); buttons and boxes are named by their captions.
    const std::pair<QWidget*, const char*> names[] = {
        {cleanedCountLabel_, "Names cleaned"},
        {renamedCountLabel_, "Files renamed"},
        {listedCountLabel_, "Files listed"},
        {statusLine_, "Status"},
        {versionLabel_, "Version"},
        {extensionCombo_, "Expected Extension"},
        {originalNamesList_, "Original Names"},
        {proposedNamesList_, "Proposed Names"},
        {ruleWordsEdit_, "Words to look for"},
        {ruleNumWordsEdit_, "# of Words"},
        {ruleActionCombo_, "Action"},
        {ruleList_, "Action rules"},
        {static_cast<QWidget*>(menuBar_), "Menu bar"},
    };
    for (const auto& [widget, name] : names) {
        if (widget != nullptr)
            widget->setAccessibleName(QString::fromUtf8(name));
    }
    // The captions beside the boxes and lists label them (the desktop's screen readers take a
    // combo box's name from its label).
    extensionLabel_->setBuddy(extensionCombo_);
    originalNamesLabel_->setBuddy(originalNamesList_);
    proposedNamesLabel_->setBuddy(proposedNamesList_);
    ruleWordsLabel_->setBuddy(ruleWordsEdit_);
    ruleNumWordsLabel_->setBuddy(ruleNumWordsEdit_);
    ruleActionLabel_->setBuddy(ruleActionCombo_);
    proposedNamesList_->setAccessibleDescription(
        QStringLiteral("The proposed name of each file; a ticked row is renamed by Apply Changes "
                       "(Space ticks the selected rows)"));
    originalNamesList_->setAccessibleDescription(
        QStringLiteral("The names of the files as they are"));
    ruleList_->setAccessibleDescription(
        QStringLiteral("The rules, in the order they act; a ticked rule acts (Alt+Up and "
                       "Alt+Down move the selected one, Delete removes it)"));
}

void MainWindow::buildControls() {
    separatorLine_ = new QFrame(this);
    named(separatorLine_, "Line1");
    separatorLine_->setFrameShape(QFrame::HLine);
    separatorLine_->setFrameShadow(QFrame::Sunken);

    pickDirButton_ = makeButton(this, "PkDir", "Pick &Dir...");
    preProcessButton_ = makeButton(this, "Process", "&Pre-process");
    cleanedCountLabel_ = makeLabel(this, "NowAt(0)", "");
    applyButton_ = makeButton(this, "Apply", "&Apply Changes");
    autoApplyCheck_ = makeCheckBox(this, "DoAuto", "Auto Apply");
    subDirsCheck_ = makeCheckBox(this, "DoSubs", "Process Sub-Dirs");
    subDirsCheck_->setEnabled(false);
    versionLabel_ = makeLabel(this, "ver", "");

    originalNamesLabel_ = makeLabel(this, "Label2(0)", "Original Names");
    extensionLabel_ = makeLabel(this, "Label4", "Expected Extension:");
    extensionCombo_ = new QComboBox(this);
    named(extensionCombo_, "ExtList");
    extensionCombo_->setEditable(true);
    extensionCombo_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* ext : {"mp3", "mid", "jpg", "gif", "txt", "exe", "zip", "cdg", "nfo"}) {
        extensionCombo_->addItem(QString::fromLatin1(ext));
    }
    extensionCombo_->setCurrentIndex(0);
    titleCaseCheck_ = makeCheckBox(this, "TitleCase", "Title Case");
    actions789Check_ = makeCheckBox(this, "ArtAct", "Enable Actions 7,8,9");
    testZipsCheck_ = makeCheckBox(this, "TestZip", "Test Zips");

    buildNameLists();
    buildRuleEditor();

    // Shown only while Pre-process or Apply Changes runs, over the Apply Changes button.
    stopButton_ = makeButton(this, "Stop", "&Stop");
    stopper_ = new RunStopper(this, stopButton_, services_);
    listedCountLabel_ = makeLabel(this, "OrgCount", "");
    listedCountLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    connect(pickDirButton_, &QPushButton::clicked, this, &MainWindow::pickDir);
    connect(preProcessButton_, &QPushButton::clicked, this, &MainWindow::preProcess);
    connect(applyButton_, &QPushButton::clicked, this, [this] {
        if (!running())
            applyChanges();
    });
    connect(autoApplyCheck_, &QCheckBox::toggled, this, &MainWindow::autoApplyChanged);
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

}  // namespace quorvel
