// The batch driver: cleans a directory's names and, with Process Sub-Dirs, renames them at once
// and walks the tree below depth first. Everything runs on the caller's thread, in the order of
// the walk: a directory's rows are cleaned, then its renames are made, then its
// sub-directories are entered one after the other, each finished with everything below it
// before the next.
#include <optional>
#include <utility>

#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/clean_ahead.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/par2_step.hpp"
#include "engine/walk.hpp"

namespace quorvel {

namespace {

// What one walk keeps from directory to directory.
struct Walk {
    Platform& platform;
    const Text& ext;
    OptionFlags flags;
    const RuleSet& rules;
    const DirectoryCleaned& onCleaned;
    Par2NameStep* par2;  // names from PAR2 files, when asked for
    CleanScratch scratch;
    bool stopSeen = false;  // a stop was asked, and everything after it is left undone
};

// Cleans the rows of `table` (the files of `dir`); returns how many rows the loop reached,
// and in `gone` whether the directory went away meanwhile (told once; the rows from there on
// keep no proposal).
std::size_t cleanRows(Walk& walk, NameTable& table, Text& dir, bool& gone) {
    UserServices& ui = walk.platform.ui;
    std::size_t i = 0;
    gone = false;
    const bool hadDirectory = !dir.empty();
    if (walk.par2 != nullptr && hadDirectory)
        walk.par2->prepare(walk.platform, dir, table);
    // The cleaning's own switches for this directory: Windows-safe names where its medium asks.
    const OptionFlags cleaning = windowsSafeIn(walk.platform.fs, dir, walk.flags);
    CleaningAhead ahead(walk.platform.fs, table, dir, walk.ext, cleaning, walk.rules);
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
            if (!directoryStillThere(walk.platform, dir)) {
                gone = true;
                break;
            }
        }
        std::optional<Text> cleaned = ahead.take(i);
        const Text* par2Name = walk.par2 != nullptr ? walk.par2->nameToClean(i) : nullptr;
        if (par2Name != nullptr)
            table[i].proposed = cleanNameAs(walk.platform, dir, table[i].original, *par2Name,
                                            walk.ext, cleaning, walk.rules, walk.scratch);
        else if (cleaned)
            table[i].proposed = std::move(*cleaned);
        else
            table[i].proposed = cleanName(walk.platform, dir, table[i].original, walk.ext, cleaning,
                                          walk.rules, walk.scratch);
    }
    for (std::size_t j = i; gone && j < table.size(); ++j)
        table[j].proposed.clear();
    if (walk.par2 != nullptr && hadDirectory)
        walk.par2->followRenamed(table);
    return i;
}

// processNames for one directory of the walk. `listedSubDirs`, when given, holds the
// sub-directories read with the table's files.
void processDirectory(Walk& walk, NameTable& table, Text& dir, RenamedRows renamedRows,
                      std::vector<Text>* listedSubDirs) {
    Platform& platform = walk.platform;
    UserServices& ui = platform.ui;
    const bool hadDirectory = !dir.empty();
    const long long directoriesMade = walk.scratch.directoriesMade;

    bool gone = false;
    const std::size_t reached = cleanRows(walk, table, dir, gone);
    if (walk.onCleaned)
        walk.onCleaned(dir, table);

    // A stopped run renames nothing more and enters no further directory; nor does a run in a
    // directory that has gone, which it has told already. The directory is checked once more
    // before its renames: it may have gone after the last check of the row loop.
    if (!walk.stopSeen && !gone && hadDirectory && (walk.flags & option::kProcessSubDirs) != 0) {
        // Every cleaning call has made the directory end in the separator; make sure of it
        // before the names become full paths.
        ensureTrailingSeparator(dir);
        if (!directoryStillThere(platform, dir)) {
            ui.showProgress(static_cast<long long>(reached), 0);
            return;
        }
        // Only the rows the window would tick are renamed. A file gone from under its rename
        // may be the directory gone or replaced meanwhile, which is told, once.
        if (!applyTickedRenamesInDirectory(platform, table, dir))
            directoryStillThere(platform, dir);
        if (renamedRows == RenamedRows::kFullPaths) {
            for (NameRow& row : table) {
                row.original = joined(dir, row.original);
                // An empty proposal becomes the directory alone.
                row.proposed = joined(dir, row.proposed);
            }
        }

        // The renames never touch a directory, so the sub-directories listed with the files
        // are those the walk finds after them, unless the cleaning has made one.
        std::vector<Text> subDirs;
        if (listedSubDirs != nullptr && walk.scratch.directoriesMade == directoriesMade)
            subDirs.swap(*listedSubDirs);
        else
            listSubDirs(platform, dir, subDirs);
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
            if (!listDirectory(platform, sub, files, subSubDirs))
                continue;
            // A sub-directory's table is the walk's own: nobody reads its rows afterwards.
            processDirectory(walk, files, sub, RenamedRows::kNames, &subSubDirs);
        }
    }
    ui.showProgress(static_cast<long long>(reached), 0);
}

}  // namespace

void processNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned,
                  RenamedRows renamedRows, std::vector<Text>* listedSubDirs,
                  Par2NameStep* par2Names) {
    Walk walk{platform, ext, flags, rules, onCleaned, par2Names, {}};
    processDirectory(walk, table, dir, renamedRows, listedSubDirs);
}

}  // namespace quorvel
