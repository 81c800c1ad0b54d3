// The main window "Brisvane (alpha version)": the commands and options on top, the original
// and proposed names in the middle, the action rule editor below. It owns the working
// directory, the two name lists and the rule list, and turns the user's commands into calls
// on the engine.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/final_names.hpp"
#include "engine/options_file.hpp"
#include "engine/types.hpp"
#include "platform/archive_tester.hpp"
#include "platform/filesystem.hpp"
#include "platform/par2_names.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/run_session.hpp"
#include "ui/background_archive_tester.hpp"
#include "ui/qt_user_services.hpp"
#include "ui/run_disk.hpp"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMenuBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvel {

class DirPick;
class NameListModel;
class RunStopper;

// "V." major "." minor " (" revision ")".
QString versionCaption(int major, int minor, int revision);

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // From this many rows on, the proposals of a folder are looked for on disk ahead of the
    // prediction of final names, on several threads.
    static constexpr int kRowsToAskAhead = 20000;
    // `optionsPath` is the options file read now and written at close. `messageBox`, when
    // given, replaces the desktop's message boxes.
    MainWindow(FileSystem& fs, ArchiveTester& zip, QString optionsPath,
               MessageBoxFn messageBox = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Makes the file system one run works on (Pre-process, Apply Changes, Undo Last Run) for
    // the run's folder; it raises a RunError when the folder cannot be opened. The program
    // gives one confined to that folder, so a run never reaches outside it, not even through a
    // directory swapped for a symbolic link meanwhile. Without a maker, runs use `fs` as is.
    using RunFileSystemMaker = std::function<std::unique_ptr<FileSystem>(const Text& top)>;
    void setRunFileSystem(RunFileSystemMaker make) { makeRunFileSystem_ = std::move(make); }
    // Whether runs lock their tree (TreeLock): a run that meets another in its tree says so and
    // does nothing. Off, runs take no lock.
    void setRunsLockTheirTree(bool on) { lockRunTrees_ = on; }

    // The option bits of the five check boxes (a box counts only when ticked).
    OptionFlags readOptions() const;

    // Where Options > Names from PAR2 Files reads the PAR2 files and the files' first bytes;
    // the POSIX reader unless a test gives another.
    void setPar2Names(Par2Names& names) { par2Names_ = &names; }
    // Options > Names from PAR2 Files (off at start).
    QAction* par2NamesAction() const { return par2NamesAction_; }
    QAction* windowsSafeAction() const { return windowsSafeAction_; }

    // Lists the ordinary files of `curPath` into the original names and empties the proposed
    // names; appends the separator to `curPath` when it lacks one.
    void loadDir(Text& curPath);

    // The working directory (empty until a directory has been picked).
    Text& topDir() { return topDir_; }
    // The number (from 1) of the rule loaded into the editor; 0 when none.
    int editing() const { return editing_; }
    // Whether a command is running (its commands are disabled meanwhile).
    bool running() const { return runDepth_ > 0; }
    // The Stop button and Esc of the run in progress.
    RunStopper& stopper() { return *stopper_; }
    const QString& optionsPath() const { return optionsPath_; }

    NameListModel& originalNames() { return *originalNamesModel_; }
    NameListModel& proposedNames() { return *proposedNamesModel_; }
    QtUserServices& userServices() { return services_; }
    // The picker, once the first Pick Dir has made it; null before.
    DirPick* picker() const { return picker_; }

    // The rule list's rows as the options file holds them.
    std::vector<RuleRow> ruleRows() const;

    // Journals every run that changes the disk (Apply Changes, Pre-process) in `folder`, and
    // lets Undo Last Run revert them. Without it the runs keep no journal.
    void setJournalFolder(const std::string& folder);

    // Whether the lists show a whole tree (Edit > Preview Whole Tree) rather than one folder.
    bool showsWholeTree() const { return tree_ != nullptr; }

    // Edit > Undo Last Run: shows what it is about to revert, asks, reverts, shows what could
    // not be reverted and lists the directory again.
    void undoLastRun();
    // File > History...: the runs kept, with Undo for the chosen one (see HistoryDialog).
    void showHistory();
    // Help > About Quorvel.
    void showAbout();
    // The tick commands over the proposed names: Tick All, Untick All, Invert Ticks, Tick
    // Selected, Untick Selected. Both name lists offer them in their context menu; a menu of
    // the window may offer them too.
    const QList<QAction*>& tickActions() const { return tickActions_; }
    // What Apply Changes will do with the ticked rows, as computed after the last tick change.
    const FinalNames& finalNames() const { return finalNames_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    class RunScope;
    friend class RunScope;
    struct TreePreview;

    // The window's parts, each in a source of its own: the controls and their places
    // (main_window_layout.cpp), the menu bar (main_window_menu.cpp), the two name lists
    // (main_window_lists.cpp), the rule editor and the options file (main_window_rules.cpp),
    // and the runs (main_window_runs.cpp).
    void buildControls();
    void buildNameLists();
    void buildRuleEditor();
    void buildMenuBar();
    void nameForAssistiveTools();
    int menuBarHeight() const;
    void placeBelowMenuBar();
    void relayout();
    int flowTopRows();
    void fitScreen();

    void pickDir();
    void preProcess();
    void applyChanges();
    void autoApplyChanged(bool checked);
    // Edit > Preview Whole Tree: every file of the tree with its proposal, tick, marker and
    // final name, as Process Sub-Dirs would rename them, changing nothing. Apply Changes then
    // renames the ticked rows of every folder as one run.
    void previewWholeTree();
    void applyTree();
    void predictTree();
    // A row's name without the folder path the whole tree puts before it.
    Text nameOfRow(const NameListModel& model, int row) const;
    // What a run did, for the status line: renames made of `toRename`, how many of them were
    // numbered, how many kept their names as too long, the moves and deletions of rules; or
    // where a stop ended it.
    static QString runAccount(const ChangeCounts& counts, long long toRename, long long numbered,
                              bool stopped, long long tooLong = 0);
    // Unticks in `ticks` the rows the prediction says keep their names as too long (Apply
    // would never try them; each would be told in a box of its own) and counts them.
    long long leaveTooLongRows(std::vector<bool>& ticks) const;
    void nameClicked(const NameListModel& model, int row);
    void fillList(QListView* view, const std::function<void()>& fill);
    void originalNamesScrolled(int top);
    void proposedNamesScrolled(int top);

    void buildTickCommands();
    void syncSelection(QListView* from, QListView* to);
    std::vector<int> selectedRows() const;
    void tickSelection(bool ticked);
    void preparePrediction(const Text& dir);
    void recomputeFinalNames();
    void updateStatusLine();

    void moveRule(int step);
    void showListedCount();
    // The proposals of a large folder looked for on disk ahead of its prediction: those taken by
    // an entry, and the hashes of those free (sorted). Nothing below kRowsToAskAhead rows, or
    // where the window's disk is not the machine's own.
    struct AskedAhead {
        std::unordered_set<Text> taken;
        std::vector<std::size_t> free;
    };
    std::shared_ptr<const AskedAhead> askProposalsAhead(const Text& where, int rows);
    // Marks the rows of the top folder whose file a rule took away, and counts every such file
    // of the run for the listed count and the status line.
    void markGoneRows(const std::vector<RunCounters::Gone>& gone);
    // ", N moved to the Trash, M deleted, K moved into folders" for the last run's files taken
    // away (empty for none).
    QString goneText() const;
    void addRule();
    void updateRule();
    void deleteRule();
    void ruleClicked(QTreeWidgetItem* item);
    void wordsChanged();
    void appendRule(const RuleRow& row);
    void setRuleWords(QTreeWidgetItem* item, const Text& words);
    Text ruleWords(const QTreeWidgetItem* item) const;

    // Undo Last Run acts on the newest run not undone whose folder is the one on screen; its
    // caption names the folder and what the run did, and it is disabled when there is none.
    // What the journal says of one run, as far as Undo Last Run needs it; kept from one look
    // to the next while the journal's file is unchanged, as a large run's journal takes a
    // while to read.
    struct UndoSummary {
        qint64 size = -1;
        QDateTime modified;
        Text top;
        bool undoable = false;  // an ordinary run, not undone, with a folder on record
        long long renames = 0;
        long long changes = 0;
    };
    std::optional<long long> lastRunInFolder(UndoSummary* summary = nullptr);
    // What reverting a run did: each file moved back and each change that stayed (paths
    // relative to the run's folder), and the undo's result.
    struct RevertReport {
        std::vector<Text> reverted;
        std::vector<Text> notReverted;
        UndoRunResult result;
        bool stopped = false;  // a failure that holds for the whole undo ended it
    };
    // The status line's account of an undo of run `id`: what it reverted of the run's
    // changes, what was as before already, what stayed.
    static QString undoAccount(long long id, const JournalContents& run,
                               const RevertReport& report);
    // Asks (under `title`), then reverts run `id`, lists the folder again; nothing when it was
    // not done. With `relative`, the paths below the run's folder are given relative to it.
    std::optional<RevertReport> revertRun(long long id, const JournalContents& run,
                                          const Text& title, bool relative);
    static Text historyReport(long long id, const JournalContents& run, const RevertReport& report);
    void noteOwnRun(long long id, const Text& top, const ChangeCounts& counts);
    void updateUndoCommand();

    void readOptionsFile();
    // Rewrites the options file atomically: whenever the rules change and at close, so no
    // change is lost when the program ends abnormally.
    void writeOptionsFile();
    void rulesChanged();
    void setRuleAction(QTreeWidgetItem* item, const QString& number);

    void updateCommands();
    void message(const Text& prompt);
    // Sets up a run in `top` (RunSession: the tree locked, the disk made by the maker or the
    // window's own, leftovers put right and, with `journal`, the run's journal opened). Null,
    // with the reason shown, when another run holds the tree or a step failed.
    std::unique_ptr<RunSession> openRun(const Text& top, bool journal);
    // The file system of a run in `top` that only reads the disk (Preview Whole Tree): made by
    // the maker when there is one (null, with the reason shown, when it cannot be), the
    // window's own otherwise.
    FileSystem* runFileSystem(const Text& top, std::unique_ptr<FileSystem>& made);

    FileSystem& fs_;
    ArchiveTester& zip_;
    BackgroundArchiveTester zipInBackground_;
    std::optional<JournalStore> journalStore_;
    RunFileSystemMaker makeRunFileSystem_;
    bool lockRunTrees_ = false;
    QString optionsPath_;
    QtUserServices services_;

    Text topDir_;
    int editing_ = 0;

    // What the commands would be without a run in progress.
    bool applyAllowed_ = true;
    bool addAllowed_ = false;
    bool updateAllowed_ = false;
    bool deleteAllowed_ = false;
    int runDepth_ = 0;
    bool closePending_ = false;
    bool syncingScroll_ = false;
    bool syncingSelection_ = false;
    bool quietRules_ = false;
    bool optionsWriteFailed_ = false;
    bool closing_ = false;

    // Where the ticked rows land, recomputed whenever a tick changes.
    std::unique_ptr<FinalNamePredictor> predictor_;
    FinalNames finalNames_;
    // A prediction inside a run hands the events on; a tick changed meanwhile is predicted
    // again once it returns.
    bool predicting_ = false;
    bool predictAgain_ = false;
    QList<QAction*> tickActions_;
    // The whole tree on screen (Preview Whole Tree); null while the lists hold one folder.
    std::unique_ptr<TreePreview> tree_;
    // What the last run did; shown on the status line until the next run starts.
    QString runAccount_;
    // The files the last run's rules took away, by GoneKind, until the list is filled anew.
    std::array<long long, 3> goneCounts_{};
    // What Process's cleaning changed (a rule's moves and deletions), told with its Apply.
    ChangeCounts carriedCounts_;

    NameListModel* originalNamesModel_;
    NameListModel* proposedNamesModel_;
    DirPick* picker_ = nullptr;

    QMenuBar* menuBar_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QAction* par2NamesAction_ = nullptr;
    // Windows-Safe Names: ticked while in force for the folder on screen, by the user's choice
    // once made (kept until another folder is shown), else as the folder's medium asks.
    QAction* windowsSafeAction_ = nullptr;
    std::optional<bool> windowsSafeChoice_;
    Text windowsSafeFolder_;  // the folder the choice was made for
    void showWindowsSafe();
    std::unique_ptr<Par2Names> ownPar2Names_;
    Par2Names* par2Names_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* undoAction_ = nullptr;
    bool undoAvailable_ = false;
    std::map<long long, UndoSummary> undoSummaries_;
    QFrame* separatorLine_;
    QPushButton* pickDirButton_;
    QPushButton* preProcessButton_;
    QLabel* cleanedCountLabel_;
    QPushButton* applyButton_;
    QCheckBox* autoApplyCheck_;
    QCheckBox* subDirsCheck_;
    QLabel* versionLabel_;
    QLabel* originalNamesLabel_;
    QLabel* extensionLabel_;
    QComboBox* extensionCombo_;
    QCheckBox* titleCaseCheck_;
    QCheckBox* actions789Check_;
    QCheckBox* testZipsCheck_;
    QListView* originalNamesList_;
    QLabel* proposedNamesLabel_;
    QLabel* renamedCountLabel_;
    QLabel* buildingListLabel_;
    QListView* proposedNamesList_;
    QLabel* statusLine_;
    QLabel* ruleWordsLabel_;
    QLineEdit* ruleWordsEdit_;
    QLabel* ruleNumWordsLabel_;
    QLineEdit* ruleNumWordsEdit_;
    QLabel* ruleActionLabel_;
    QComboBox* ruleActionCombo_;
    QPushButton* updateRuleButton_;
    QPushButton* addRuleButton_;
    QPushButton* deleteRuleButton_;
    QPushButton* ruleUpButton_;
    QPushButton* ruleDownButton_;
    QTreeWidget* ruleList_;
    QPushButton* stopButton_;
    QLabel* listedCountLabel_;
    RunStopper* stopper_;
};

}  // namespace quorvel
