// What the parts of the main window share: its sizes in twips, the busy pointer and the scope
// of a run. Only the window's own sources include it.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/main_window.hpp"
#include "ui/run_stopper.hpp"

namespace quorvel {
namespace window {

// The window's places and sizes are given in twips (15 to a pixel at 100 %).
inline int px(int twips) {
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

// A count as the window shows it: 34,416.
inline QString countText(long long n) {
    return QLocale(QLocale::English).toString(n);
}

// The controls of the window: named as the options and tests know them.
inline QWidget* named(QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
inline QLabel* makeLabel(QWidget* parent, const char* name, const char* caption) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    named(l, name);
    return l;
}
inline QPushButton* makeButton(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    named(b, name);
    b->setAutoDefault(false);
    return b;
}
inline QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* caption) {
    auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
    named(c, name);
    return c;
}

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

}  // namespace window

// The whole tree on screen after Preview Whole Tree: each folder's rows, in the order of the
// walk, the folder's path relative to the picked one before every name.
struct MainWindow::TreePreview {
    struct Folder {
        Text dir;     // the folder, ending in the separator
        Text prefix;  // its path relative to the picked folder ("" for that one, "a/b/" below)
        std::size_t first = 0;  // its first row in the lists
        std::size_t count = 0;
        // Where the folder's ticked rows land, as ticks change.
        std::unique_ptr<FinalNamePredictor> predictor;
    };
    std::vector<Folder> folders;

    // The folder of row `row` (of the rows the folders hold).
    const Folder& folderOf(std::size_t row) const {
        const auto after =
            std::upper_bound(folders.begin(), folders.end(), row,
                             [](std::size_t r, const Folder& f) { return r < f.first; });
        return *(after - 1);
    }
};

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

}  // namespace quorvel
