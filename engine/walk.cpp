// The batch driver: cleans a directory's names and, with Process Sub-Dirs, renames them at once
// and walks the tree below depth first. Everything runs on the caller's thread, and the disk
// sees the changes in the order of the walk: a directory's rows are cleaned, then its renames
// are made, then its sub-directories are entered one after the other, each finished with
// everything below it before the next.
//
// Where cleaning asks nothing of the disk or the user (CleaningAhead::asksOnlyLengths), the
// walk reads and cleans the directories that come next in its order before a directory's
// renames and tells their first plans in one call (lookAhead), so a file system that journals
// flushes the plans of dozens of small directories at once. Their renames, checks, progress
// and messages still come only when the walk reaches them.
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/clean_ahead.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/par2_step.hpp"
#include "platform/forwarding_filesystem.hpp"

namespace quorvel {

namespace {

// A directory the walk has read and cleaned ahead, its first plan gathered (see lookAhead).
struct Prepared {
    Text dir;  // ending in the separator
    NameTable table;
    std::vector<Text> subDirs;
    std::optional<DirectoryRenames> renames;
};

// Where the walk is: a directory and how many of its sub-directories it has entered.
struct Place {
    Text dir;
    std::vector<Text> subDirs;
    std::size_t next = 0;
};

// How far the walk looks ahead: up to about one plan's rows, and so many directories.
constexpr std::size_t kRowsAhead = FileSystem::kPlanBatch;
constexpr std::size_t kDirectoriesAhead = 64;

// The file system the directories read ahead are planned through: while `gathering`, the
// plans they tell are kept (their texts stay with the plans that told them), to be told in one
// call; every other call passes through as it is.
struct GatheredPlans : ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    void planRenames(std::span<const PlannedRename> renames) override {
        if (!gathering)
            return base().planRenames(renames);
        plans.insert(plans.end(), renames.begin(), renames.end());
    }
    bool gathering = false;
    std::vector<PlannedRename> plans;
};

// What one walk keeps from directory to directory.
struct Walk {
    Platform& platform;
    const Text& ext;
    OptionFlags flags;
    const RuleSet& rules;
    const DirectoryCleaned& onCleaned;
    Par2NameStep* par2;  // names from PAR2 files, when asked for
    bool lookAhead;      // whether the cleaning asks nothing but lengths
    CleanScratch scratch;
    bool stopSeen = false;        // a stop was asked, and everything after it is left undone
    std::vector<Place> places{};  // from the top down to the directory being renamed
    // The directories read ahead, in the order of the walk, and where that reading is.
    std::deque<std::unique_ptr<Prepared>> ahead{};
    std::vector<Place> aheadAt{};
    bool aheadBlocked = false;  // a directory could not be read ahead: the walk reads it itself
    // The directories read ahead are planned through this, so that one call tells their plans.
    GatheredPlans gathered{platform.fs};
    Platform aheadPlatform{gathered, platform.ui, platform.zip};
};

// Reads, cleans and plans the directories after the walk's own place, in its order, once half
// of what was read ahead has been renamed, until the rows or directories ahead reach their bound
// or one of them cannot be prepared whole (that one, and everything after it, waits for the
// walk itself). Their first plans are told in one call. Returns whether it read anything.
bool lookAhead(Walk& walk) {
    if (!walk.lookAhead || walk.aheadBlocked)
        return false;
    if (walk.ahead.empty())
        walk.aheadAt = walk.places;
    std::size_t rows = 0;
    for (const auto& p : walk.ahead)
        rows += p->table.size();
    if (walk.ahead.size() > kDirectoriesAhead / 2 || rows > kRowsAhead / 2)
        return false;
    bool read = false;
    walk.gathered.gathering = true;
    while (walk.ahead.size() < kDirectoriesAhead && rows < kRowsAhead && !walk.aheadAt.empty()) {
        Place& at = walk.aheadAt.back();
        if (at.next == at.subDirs.size()) {
            walk.aheadAt.pop_back();
            continue;
        }
        auto p = std::make_unique<Prepared>();
        p->dir = joined(at.dir, at.subDirs[at.next]);
        read = true;
        if (!listDirectoryQuietly(walk.platform, p->dir, p->table, p->subDirs) ||
            p->table.size() > kRowsAhead ||
            !CleaningAhead::cleanEveryRow(walk.platform.fs, p->table, p->dir, walk.ext,
                                          windowsSafeIn(walk.platform.fs, p->dir, walk.flags),
                                          walk.rules) ||
            holdsRefusedProposal(walk.platform.fs, p->table, p->dir)) {
            // (A proposal its medium refuses is left under its name when the renames are
            // planned: the walk plans those of such a directory after telling its rows.)
            walk.aheadBlocked = true;
            break;
        }
        ++at.next;
        p->renames.emplace(walk.aheadPlatform, p->table, p->dir);
        rows += p->table.size();
        walk.aheadAt.push_back({p->dir, p->subDirs, 0});
        walk.ahead.push_back(std::move(p));
    }
    walk.gathered.gathering = false;
    const std::vector<PlannedRename> plans = std::exchange(walk.gathered.plans, {});
    try {
        if (!plans.empty())
            walk.platform.fs.planRenames(plans);
    } catch (const RunError&) {
        // Refused: the walk reads those directories itself, and shows the refusal then.
        walk.ahead.clear();
        walk.aheadAt.clear();
    }
    return read;
}

// The directory `dir` as read ahead, when it is the next one read ahead; otherwise the walk
// reads it itself, and what was read ahead is let go (its plans name renames never made).
std::unique_ptr<Prepared> takeAhead(Walk& walk, const Text& dir) {
    if (!walk.ahead.empty() && walk.ahead.front()->dir == dir) {
        std::unique_ptr<Prepared> p = std::move(walk.ahead.front());
        walk.ahead.pop_front();
        return p;
    }
    walk.ahead.clear();
    walk.aheadAt.clear();
    walk.aheadBlocked = false;
    return nullptr;
}

// Cleans the rows of `table` (the files of `dir`), or takes them as they were cleaned ahead
// (`cleaned`); returns how many rows the loop reached, and in `gone` whether the directory went
// away meanwhile (told once; the rows from there on keep no proposal).
std::size_t cleanRows(Walk& walk, NameTable& table, Text& dir, bool cleaned, bool& gone) {
    UserServices& ui = walk.platform.ui;
    std::size_t i = 0;
    gone = false;
    const bool hadDirectory = !dir.empty();
    if (walk.par2 != nullptr && hadDirectory)
        walk.par2->prepare(walk.platform, dir, table);
    // The cleaning's own switches for this directory: Windows-safe names where its medium asks.
    const OptionFlags cleaning = windowsSafeIn(walk.platform.fs, dir, walk.flags);
    static const NameTable kCleanedAlready;
    CleaningAhead ahead(walk.platform.fs, cleaned ? kCleanedAlready : table, dir, walk.ext,
                        cleaning, walk.rules);
    bool stopped = false;
    for (; i < table.size(); ++i) {
        if (i % 100 == 0) {
            ui.showProgress(static_cast<long long>(i), 0);
            ui.processPendingEvents();
        }
        // A stop takes effect between two files: the rows from here on keep no proposal.
        if (ui.stopRequested()) {
            walk.stopSeen = true;
            stopped = true;
            break;
        }
        // The directory is checked before its first name and every 100 names after, not for
        // every name: a directory that has gone is told once, and its remaining rows get no
        // proposal.
        if (i % 100 == 0) {
            ensureTrailingSeparator(dir);
            bool endsRun = false;
            if (!directoryStillThere(walk.platform, dir, endsRun)) {
                gone = true;
                walk.stopSeen = walk.stopSeen || endsRun;
                break;
            }
        }
        if (cleaned)
            continue;
        std::optional<Text> cleanedAhead = ahead.take(i);
        const Text* par2Name = walk.par2 != nullptr ? walk.par2->nameToClean(i) : nullptr;
        if (par2Name != nullptr)
            table[i].proposed = cleanNameAs(walk.platform, dir, table[i].original, *par2Name,
                                            walk.ext, cleaning, walk.rules, walk.scratch);
        else if (cleanedAhead)
            table[i].proposed = std::move(*cleanedAhead);
        else
            table[i].proposed = cleanName(walk.platform, dir, table[i].original, walk.ext, cleaning,
                                          walk.rules, walk.scratch);
        // A failure that holds for the whole run has been told: the rows after this one keep
        // no proposal, and nothing more is renamed or walked into.
        if (walk.scratch.endsRun) {
            walk.stopSeen = true;
            ++i;
            break;
        }
    }
    for (std::size_t j = i; (gone || (cleaned && stopped)) && j < table.size(); ++j)
        table[j].proposed.clear();
    if (walk.par2 != nullptr && hadDirectory)
        walk.par2->followRenamed(table);
    return i;
}

// processNames for one directory of the walk. `listedSubDirs`, when given, holds the
// sub-directories read with the table's files; `prepared`, when given, is the directory as it
// was read, cleaned and planned ahead.
void processDirectory(Walk& walk, NameTable& table, Text& dir, RenamedRows renamedRows,
                      std::vector<Text>* listedSubDirs, Prepared* prepared = nullptr) {
    Platform& platform = walk.platform;
    UserServices& ui = platform.ui;
    const bool hadDirectory = !dir.empty();
    const long long directoriesMade = walk.scratch.directoriesMade;

    bool gone = false;
    const std::size_t reached = cleanRows(walk, table, dir, prepared != nullptr, gone);
    if (walk.onCleaned)
        walk.onCleaned(dir, table);

    // A stopped run renames nothing more and enters no further directory; nor does one in a
    // directory that has gone, told already.
    if (walk.stopSeen || gone || !hadDirectory || (walk.flags & option::kProcessSubDirs) == 0) {
        ui.showProgress(static_cast<long long>(reached), 0);
        return;
    }
    // The directory ends in the separator before the names become full paths.
    ensureTrailingSeparator(dir);
    // The renames never touch a directory, so the sub-directories listed with the files are
    // those the walk finds after them, unless the cleaning has made one.
    std::vector<Text> subDirs;
    const bool subDirsKnown =
        listedSubDirs != nullptr && walk.scratch.directoriesMade == directoriesMade;
    if (subDirsKnown)
        subDirs.swap(*listedSubDirs);
    walk.places.push_back({dir, subDirs, 0});
    // Only the rows the window would tick are renamed; their first plan is told, then those of
    // the directories after this one, before any of these renames.
    std::optional<DirectoryRenames> own;
    DirectoryRenames& renames =
        prepared != nullptr ? *prepared->renames : own.emplace(platform, table, dir);
    // A directory read ahead had its rows' loop check it just now: it is checked again only
    // when the walk has read ahead since, or when it has no rows (the loop checked nothing).
    const bool readAhead = subDirsKnown && lookAhead(walk);
    bool endsRun = false;
    if ((prepared == nullptr || readAhead || table.empty()) &&
        !directoryStillThere(platform, dir, endsRun)) {
        walk.stopSeen = walk.stopSeen || endsRun;
        walk.places.pop_back();
        ui.showProgress(static_cast<long long>(reached), 0);
        return;
    }
    // A file gone from under its rename may be the directory gone or replaced meanwhile, which
    // is told, once. A failure that holds for the whole run (a read-only or full medium, a
    // journal that cannot be written) has been told by the renames: it ends the walk, as a
    // stop does, and the directories after this one keep their names.
    const bool allThere = renames.make();
    if (renames.endsRun())
        walk.stopSeen = true;
    else if (!allThere && !directoryStillThere(platform, dir, endsRun))
        walk.stopSeen = walk.stopSeen || endsRun;
    if (renamedRows == RenamedRows::kFullPaths) {
        for (NameRow& row : table) {
            row.original = joined(dir, row.original);
            // An empty proposal becomes the directory alone.
            row.proposed = joined(dir, row.proposed);
        }
    }
    if (!subDirsKnown && !walk.stopSeen) {
        listSubDirs(platform, dir, subDirs);
        walk.places.back().subDirs = subDirs;
    }

    for (const Text& name : subDirs) {
        // (A sub-directory's walk may have ended the run: a stop, or a failure for all of it.)
        if (walk.stopSeen || ui.stopRequested()) {
            walk.stopSeen = true;
            break;
        }
        ++walk.places.back().next;
        Text sub = joined(dir, name);
        ensureTrailingSeparator(sub);
        if (std::unique_ptr<Prepared> p = takeAhead(walk, sub)) {
            processDirectory(walk, p->table, p->dir, RenamedRows::kNames, &p->subDirs, p.get());
            continue;
        }
        NameTable files;
        std::vector<Text> subSubDirs;
        // A directory that cannot be read has been told, once: the walk goes no further into
        // it, nor into any other when the failure holds for the whole run (the file system
        // has gone).
        const bool read = listDirectory(platform, sub, files, subSubDirs, &endsRun);
        if (endsRun) {
            walk.stopSeen = true;
            break;
        }
        if (!read)
            continue;
        // A sub-directory's table is the walk's own: nobody reads its rows afterwards.
        processDirectory(walk, files, sub, RenamedRows::kNames, &subSubDirs);
    }
    walk.places.pop_back();
    ui.showProgress(static_cast<long long>(reached), 0);
}

}  // namespace

void processNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned,
                  RenamedRows renamedRows, std::vector<Text>* listedSubDirs,
                  Par2NameStep* par2Names) {
    const bool lookAhead = par2Names == nullptr && CleaningAhead::asksOnlyLengths(flags, rules);
    Walk walk{platform, ext, flags, rules, onCleaned, par2Names, lookAhead, {}};
    processDirectory(walk, table, dir, renamedRows, listedSubDirs);
}

}  // namespace quorvel
