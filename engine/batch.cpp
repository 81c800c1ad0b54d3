// The batch driver: cleans a directory's names and, with Process Sub-Dirs, renames them at once
// and walks the tree below depth first. The directory listers that the walk relies on.
#include "engine/batch.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "engine/apply_renames.hpp"
#include "engine/clean_ahead.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/par2_step.hpp"
#include "platform/forwarding_filesystem.hpp"

namespace quorvel {

namespace {

bool isDotEntry(const Text& name) {
    return name == U"." || name == U"..";
}

// A listing failure: the directory has gone (53, or 76 where the file system says the path
// itself is missing) or cannot be read for another reason.
void reportListingError(UserServices& ui, const RunError& e) {
    if (e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound) {
        ui.messageBox(message::kDirectoryUnreadable, Buttons::kOk);
    } else {
        ui.messageBox(errorMessage(e), Buttons::kOk);
    }
}

// Whether the directory of a table's rows is still there. When it is not (deleted, moved
// away or replaced by another program), the failure is shown, once for the whole directory.
bool directoryStillThere(Platform& platform, const Text& dir) {
    try {
        platform.fs.checkDirectory(dir);
        return true;
    } catch (const RunError& e) {
        reportListingError(platform.ui, e);
        return false;
    }
}

}  // namespace

bool shouldTick(const NameRow& row) {
    return row.proposed != row.original && row.proposed.size() > 4;
}

namespace {

// A table's rows for listed file names.
void fillTable(std::vector<Text>& names, NameTable& table) {
    table.reserve(names.size());
    for (Text& name : names) {
        if (isDotEntry(name))
            continue;
        table.push_back({std::move(name), Text()});
    }
}

// The sub-directories the walk enters among the directories a listing of `dir` gave: the
// attributes of each are still read, and the first failure raises with the names gathered
// before it kept.
void keepSubDirs(Platform& platform, const Text& dir, std::vector<Text>& listed,
                 std::vector<Text>& names) {
    for (Text& name : listed) {
        // Hidden directories (a leading ".") are never entered, whatever the listing gives.
        if (name.empty() || name.front() == U'.')
            continue;
        // A symbolic link never reports itself as a directory, so the walk never follows one.
        if ((platform.fs.attributes(joined(dir, name)) & FileAttribute::kDirectory) == 0)
            continue;
        names.push_back(std::move(name));
    }
}

}  // namespace

void listFiles(Platform& platform, Text& dir, NameTable& table) {
    table.clear();
    try {
        ensureTrailingSeparator(dir);
        std::vector<Text> names = platform.fs.list(dir, ListKind::kFiles);
        fillTable(names, table);
    } catch (const RunError& e) {
        reportListingError(platform.ui, e);
    }
}

void listSubDirs(Platform& platform, Text& dir, std::vector<Text>& names) {
    names.clear();
    try {
        ensureTrailingSeparator(dir);
        // The listing names directories only, so a folder of many files costs no look at each
        // file.
        std::vector<Text> listed = platform.fs.list(dir, ListKind::kDirectories);
        keepSubDirs(platform, dir, listed, names);
    } catch (const RunError& e) {
        // The names gathered up to the failing entry stay.
        reportListingError(platform.ui, e);
    }
}

bool listDirectory(Platform& platform, Text& dir, NameTable& table, std::vector<Text>& subDirs) {
    table.clear();
    subDirs.clear();
    DirectoryListing listing;
    try {
        ensureTrailingSeparator(dir);
        listing = platform.fs.listFilesAndDirectories(dir);
    } catch (const RunError& e) {
        reportListingError(platform.ui, e);
        return false;
    }
    fillTable(listing.files, table);
    try {
        keepSubDirs(platform, dir, listing.directories, subDirs);
    } catch (const RunError& e) {
        // The rows and the sub-directories gathered up to the failure stay.
        reportListingError(platform.ui, e);
    }
    return true;
}

namespace {

// A directory of the walk whose rows are cleaned and whose first renames have been told to
// the file system, its renames still to be made. They are made once the walk has gone on to
// later directories (or when it ends), so that a file system that journals writes that plan
// down while they are cleaned and planned: a walk of many small directories would otherwise
// wait for the disk before the first rename of every one, and make it write once for each.
struct PendingRenames {
    NameTable ownRows;          // a sub-directory's table, which the walk keeps until the renames
    NameTable* rows = nullptr;  // ownRows, or the caller's table
    Text dir;
    RenamedRows renamedRows = RenamedRows::kNames;
    std::optional<DirectoryRenames> renames;
};

// How far the renames may fall behind the walk: the directories waiting hold at most one
// plan's rows in all and number at most this many (an empty one holds no rows but still a
// table), unless the newest alone is past that; the newest always waits. Behind those, up to
// FileSystem::kRenameBatchesAhead directories have their renames under way.
constexpr std::size_t kPendingDirectories = 64;

struct Walk;
void finishAllUnderWay(Platform& platform, Walk& walk);

// The file system as the walk's cleaning sees it: every call goes to the walk's own, and one
// that changes the disk (a rule moving or deleting a file, a folder made) waits until the
// renames under way behind the walk are finished, so the disk sees every change in the order
// of the walk.
class AfterRenamesUnderWay : public ForwardingFileSystem {
  public:
    AfterRenamesUnderWay(Platform& platform, Walk& walk)
        : ForwardingFileSystem(platform.fs), platform_(platform), walk_(walk) {}

    void rename(const Text& from, const Text& to) override {
        settle();
        base().rename(from, to);
    }
    void remove(const Text& path) override {
        settle();
        base().remove(path);
    }
    void makeDirectory(const Text& path) override {
        settle();
        base().makeDirectory(path);
    }
    void changeDirectory(const Text& path) override {
        settle();
        base().changeDirectory(path);
    }
    void removeDirectory(const Text& path) override {
        settle();
        base().removeDirectory(path);
    }
    void startRenames(std::span<const PlannedRename> renames) override {
        settle();
        base().startRenames(renames);
    }

  private:
    void settle() { finishAllUnderWay(platform_, walk_); }

    Platform& platform_;
    Walk& walk_;
};

// What one walk keeps from directory to directory.
struct Walk {
    explicit Walk(Platform& platform) : platform(platform), ownFs(platform, *this) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    // A walk left by an exception still takes back what it handed to the file system.
    ~Walk() {
        try {
            while (!underWay.empty()) {
                underWay.front()->renames->finish();
                underWay.pop_front();
            }
        } catch (...) {
        }
    }

    Platform& platform;
    // What the walk itself works with (listing, checking, cleaning the names): `platform`,
    // its changes to the disk coming after the renames under way.
    AfterRenamesUnderWay ownFs;
    Platform own{ownFs, platform.ui, platform.zip};
    CleanScratch scratch;
    // The directories whose renames wait, in the order of the walk.
    std::deque<std::unique_ptr<PendingRenames>> pending;
    // The directories whose renames are under way behind the walk (at most
    // FileSystem::kRenameBatchesAhead), oldest first.
    std::deque<std::unique_ptr<PendingRenames>> underWay;
    bool stopSeen = false;         // a stop was asked, and everything after it is left undone
    Par2NameStep* par2 = nullptr;  // names from PAR2 files, when asked for
};

// A directory's renames are done: a file gone from under its rename may be the directory gone
// or replaced meanwhile, which is told, once; a caller that asked for full paths gets them.
void renamesDone(Platform& platform, PendingRenames& pending, bool allThere) {
    if (!allThere)
        directoryStillThere(platform, pending.dir);
    if (pending.renamedRows == RenamedRows::kFullPaths) {
        for (NameRow& row : *pending.rows) {
            row.original = joined(pending.dir, row.original);
            // An empty proposal becomes the directory alone.
            row.proposed = joined(pending.dir, row.proposed);
        }
    }
}

void finishOldestUnderWay(Platform& platform, Walk& walk);

// Hands a directory's renames (or what is left of them) to the file system to be made behind
// the walk, or makes them here, once nothing is under way, when they cannot go as one batch.
void startRenamesOf(Platform& platform, Walk& walk, std::unique_ptr<PendingRenames> pending) {
    // Taking one back may hand over again what a batch that stopped short left.
    while (walk.underWay.size() >= FileSystem::kRenameBatchesAhead)
        finishOldestUnderWay(platform, walk);
    switch (pending->renames->start()) {
        case DirectoryRenames::Start::kUnderWay:
            walk.underWay.push_back(std::move(pending));
            return;
        case DirectoryRenames::Start::kNone:
            renamesDone(platform, *pending, pending->renames->allThere());
            return;
        case DirectoryRenames::Start::kOneAtATime:
            finishAllUnderWay(platform, walk);
            renamesDone(platform, *pending, pending->renames->make(false));
            return;
    }
}

// Takes back the oldest batch under way. One that stopped short has its rename finished here,
// once the batches after it, which the file system has not made, are taken back too; then the
// rest of each goes on, in order.
void finishOldestUnderWay(Platform& platform, Walk& walk) {
    std::unique_ptr<PendingRenames> oldest = std::move(walk.underWay.front());
    walk.underWay.pop_front();
    if (oldest->renames->finish()) {
        renamesDone(platform, *oldest, oldest->renames->allThere());
        return;
    }
    std::deque<std::unique_ptr<PendingRenames>> behind;
    behind.swap(walk.underWay);
    for (const auto& later : behind)
        later->renames->finish();
    if (oldest->renames->resume())
        startRenamesOf(platform, walk, std::move(oldest));
    else
        renamesDone(platform, *oldest, oldest->renames->allThere());
    for (auto& later : behind) {
        later->renames->resume();  // none of its renames made: nothing to finish
        startRenamesOf(platform, walk, std::move(later));
    }
}

void finishAllUnderWay(Platform& platform, Walk& walk) {
    while (!walk.underWay.empty())
        finishOldestUnderWay(platform, walk);
}

// Makes the renames of the walk's oldest pending directory, if there is one. They are made
// whole (`stoppable` false) when the walk has gone on past that directory: the rows of the
// next one have been cleaned meanwhile, so a stop asked since came after these renames in the
// order of the walk. Those go behind the walk, as a batch the file system may make while the
// walk goes on; stoppable ones are made here, after everything under way.
void makeOldestPending(Platform& platform, Walk& walk, bool stoppable) {
    if (walk.pending.empty())
        return;
    std::unique_ptr<PendingRenames> pending = std::move(walk.pending.front());
    walk.pending.pop_front();
    // The directory is checked once more before its renames: it may have gone since the last
    // check of the row loop.
    if (!directoryStillThere(walk.own, pending->dir))
        return;
    if (!stoppable) {
        startRenamesOf(platform, walk, std::move(pending));
        return;
    }
    finishAllUnderWay(platform, walk);
    renamesDone(platform, *pending, pending->renames->make(true));
}

// The rows of the directories waiting, in all (a few dozen directories at most).
std::size_t pendingRows(const Walk& walk) {
    std::size_t rows = 0;
    for (const auto& pending : walk.pending)
        rows += pending->rows->size();
    return rows;
}

// Makes the renames of every pending directory in the order of the walk: all but the last
// whole, since the walk has gone on past them, the last as `lastStoppable` says; and finishes
// those under way.
void makeAllPending(Platform& platform, Walk& walk, bool lastStoppable) {
    while (!walk.pending.empty())
        makeOldestPending(platform, walk, walk.pending.size() == 1 && lastStoppable);
    finishAllUnderWay(platform, walk);
}

// processNames for one directory of the walk. The first (`top`) holds the caller's table; the
// tables of the sub-directories are the walk's own, which it keeps until their renames are
// made. `listedSubDirs`, when given, holds the sub-directories read with the table's files.
void processDirectory(Platform& platform, NameTable& table, bool top, const Text& ext,
                      OptionFlags flags, Text& dir, const RuleSet& rules,
                      const DirectoryCleaned& onCleaned, Walk& walk, RenamedRows renamedRows,
                      std::vector<Text>* listedSubDirs) {
    UserServices& ui = walk.own.ui;
    const bool hadDirectory = !dir.empty();
    const long long directoriesMade = walk.scratch.directoriesMade;

    std::size_t i = 0;
    bool gone = false;
    if (walk.par2 != nullptr && hadDirectory)
        walk.par2->prepare(walk.own, dir, table);
    // The cleaning's own switches for this directory: Windows-safe names where its medium asks.
    const OptionFlags cleaning = windowsSafeIn(walk.own.fs, dir, flags);
    CleaningAhead ahead(walk.own.fs, table, dir, ext, cleaning, rules);
    for (; i < table.size(); ++i) {
        if (i % 100 == 0) {
            ui.showProgress(static_cast<long long>(i), 0);
            ui.processPendingEvents();
        }
        // A stop takes effect between two files: the rows from here on keep no proposal.
        if (ui.stopRequested()) {
            walk.stopSeen = true;
            break;
        }
        // The directory is checked before its first name and every 100 names after, not for
        // every name: a directory that has gone is told once, and its remaining rows get no
        // proposal.
        if (i % 100 == 0) {
            ensureTrailingSeparator(dir);
            if (!directoryStillThere(walk.own, dir)) {
                gone = true;
                break;
            }
        }
        std::optional<Text> cleaned = ahead.take(i);
        const Text* par2Name = walk.par2 != nullptr ? walk.par2->nameToClean(i) : nullptr;
        if (par2Name != nullptr)
            table[i].proposed = cleanNameAs(walk.own, dir, table[i].original, *par2Name, ext,
                                            cleaning, rules, walk.scratch);
        else if (cleaned)
            table[i].proposed = std::move(*cleaned);
        else
            table[i].proposed =
                cleanName(walk.own, dir, table[i].original, ext, cleaning, rules, walk.scratch);
    }
    for (std::size_t j = i; gone && j < table.size(); ++j)
        table[j].proposed.clear();
    if (walk.par2 != nullptr && hadDirectory)
        walk.par2->followRenamed(table);
    if (onCleaned)
        onCleaned(dir, table);

    // A stopped run renames nothing more and enters no further directory; nor does a run in a
    // directory that has gone, which it has told already. The directory is checked once more
    // before its renames are planned: it may have gone after the last check of the row loop.
    if (!walk.stopSeen && !gone && hadDirectory && (flags & option::kProcessSubDirs) != 0) {
        // Every cleaning call has made the directory end in the separator; make sure of it
        // before the names become full paths.
        ensureTrailingSeparator(dir);
        if (!directoryStillThere(walk.own, dir)) {
            ui.showProgress(static_cast<long long>(i), 0);
            return;
        }
        // Each row's full paths are made only for its own rename; a caller that asks for them
        // gets its rows as full paths afterwards. The renames never touch a directory, so the
        // sub-directories listed below are those the walk would find after them.
        auto next = std::make_unique<PendingRenames>();
        if (top) {
            next->rows = &table;
        } else {
            next->ownRows = std::move(table);
            next->rows = &next->ownRows;
        }
        next->dir = dir;
        next->renamedRows = renamedRows;
        next->renames.emplace(platform, *next->rows, next->dir);
        const bool onePlan = next->renames->allPlanned();
        walk.pending.push_back(std::move(next));
        if (onePlan) {
            // The renames of the directories before wait while they hold less than a plan's
            // rows: their plans, and this one, go to the disk together meanwhile.
            while (walk.pending.size() > 1 && (pendingRows(walk) > FileSystem::kPlanBatch ||
                                               walk.pending.size() > kPendingDirectories))
                makeOldestPending(platform, walk, false);
        } else {
            // A directory whose renames take more than one plan has them made at once, after
            // those of the directories before it: its later plans are told among them, each
            // ahead of the renames that need it.
            makeAllPending(platform, walk, true);
        }

        // The sub-directories listed with the files serve unless the cleaning has made one.
        std::vector<Text> subDirs;
        if (listedSubDirs != nullptr && walk.scratch.directoriesMade == directoriesMade)
            subDirs.swap(*listedSubDirs);
        else
            listSubDirs(walk.own, dir, subDirs);
        for (const Text& name : subDirs) {
            if (ui.stopRequested()) {
                walk.stopSeen = true;
                break;
            }
            Text sub = joined(dir, name);
            NameTable files;
            std::vector<Text> subSubDirs;
            // A directory that cannot be read has been told, once: the walk goes no further
            // into it.
            if (!listDirectory(walk.own, sub, files, subSubDirs))
                continue;
            // A sub-directory's table is the walk's own: nobody reads its rows afterwards.
            processDirectory(platform, files, false, ext, flags, sub, rules, onCleaned, walk,
                             RenamedRows::kNames, &subSubDirs);
        }
    }
    // The renames still waiting, before the first directory shows its count again: those of
    // directories the walk went on past are made whole, and so are the last directory's
    // after a stop, since the stop came after them in the order of the walk; otherwise the
    // last directory's are as stoppable as any.
    if (top)
        makeAllPending(platform, walk, !walk.stopSeen);

    ui.showProgress(static_cast<long long>(i), 0);
}

}  // namespace

void processNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned,
                  RenamedRows renamedRows, std::vector<Text>* listedSubDirs,
                  Par2NameStep* par2Names) {
    Walk walk(platform);
    walk.par2 = par2Names;
    processDirectory(platform, table, true, ext, flags, dir, rules, onCleaned, walk, renamedRows,
                     listedSubDirs);
}

}  // namespace quorvel
