// The batch driver: cleans a directory's names and, with Process Sub-Dirs, renames them at once
// and walks the tree below depth first. The directory listers that the walk relies on.
#include "engine/batch.hpp"

#include <utility>

#include "engine/apply_renames.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"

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

void listFiles(Platform& platform, Text& dir, NameTable& table) {
    table.clear();
    try {
        ensureTrailingSeparator(dir);
        std::vector<Text> names = platform.fs.list(dir, ListKind::kFiles);
        table.reserve(names.size());
        for (Text& name : names) {
            if (isDotEntry(name))
                continue;
            table.push_back({std::move(name), Text()});
        }
    } catch (const RunError& e) {
        reportListingError(platform.ui, e);
    }
}

void listSubDirs(Platform& platform, Text& dir, std::vector<Text>& names) {
    names.clear();
    try {
        ensureTrailingSeparator(dir);
        // The listing names directories only, so a folder of many files costs no look at each
        // file; the attributes of every listed directory are still read below.
        for (Text& name : platform.fs.list(dir, ListKind::kDirectories)) {
            // Hidden directories (a leading ".") are never entered, whatever the listing gives.
            if (name.empty() || name.front() == U'.')
                continue;
            // A symbolic link never reports itself as a directory, so the walk never follows
            // one.
            if ((platform.fs.attributes(joined(dir, name)) & FileAttribute::kDirectory) == 0)
                continue;
            names.push_back(std::move(name));
        }
    } catch (const RunError& e) {
        // The names gathered up to the failing entry stay.
        reportListingError(platform.ui, e);
    }
}

namespace {

// processNames for one directory of the walk, with the scratch buffers of the whole walk.
void processDirectory(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                      Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned,
                      CleanScratch& scratch, RenamedRows renamedRows) {
    UserServices& ui = platform.ui;
    const bool hadDirectory = !dir.empty();

    std::size_t i = 0;
    bool stopped = false;
    bool gone = false;
    for (; i < table.size(); ++i) {
        if (i % 100 == 0) {
            ui.showProgress(static_cast<long long>(i), 0);
            ui.processPendingEvents();
        }
        // A stop takes effect between two files: the rows from here on keep no proposal.
        if (ui.stopRequested()) {
            stopped = true;
            break;
        }
        // The directory is checked before its first name and every 100 names after, not for
        // every name: a directory that has gone is told once, and its remaining rows get no
        // proposal.
        if (i % 100 == 0) {
            ensureTrailingSeparator(dir);
            if (!directoryStillThere(platform, dir)) {
                gone = true;
                break;
            }
        }
        table[i].proposed = cleanName(platform, dir, table[i].original, ext, flags, rules, scratch);
    }
    for (std::size_t j = i; gone && j < table.size(); ++j)
        table[j].proposed.clear();
    if (onCleaned)
        onCleaned(dir, table);

    // A stopped run renames nothing more and enters no further directory; nor does a run in a
    // directory that has gone, which it has told already. The directory is checked once more
    // before its renames: it may have gone after the last check of the row loop.
    if (!stopped && !gone && hadDirectory && (flags & option::kProcessSubDirs) != 0) {
        // Every cleaning call has made the directory end in the separator; make sure of it
        // before the names become full paths.
        ensureTrailingSeparator(dir);
        if (!directoryStillThere(platform, dir)) {
            ui.showProgress(static_cast<long long>(i), 0);
            return;
        }
        // Each row's full paths are made only for its own rename; a caller that asks for them
        // gets its rows as full paths afterwards.
        applyRenamesInDirectory(platform, table, dir, {});
        if (renamedRows == RenamedRows::kFullPaths) {
            for (NameRow& row : table) {
                row.original = joined(dir, row.original);
                // An empty proposal becomes the directory alone.
                row.proposed = joined(dir, row.proposed);
            }
        }

        std::vector<Text> subDirs;
        listSubDirs(platform, dir, subDirs);
        for (const Text& name : subDirs) {
            if (ui.stopRequested())
                break;
            Text sub = joined(dir, name);
            NameTable files;
            listFiles(platform, sub, files);
            // A sub-directory's table is the walk's own: nobody reads its rows afterwards.
            processDirectory(platform, files, ext, flags, sub, rules, onCleaned, scratch,
                             RenamedRows::kNames);
        }
    }

    ui.showProgress(static_cast<long long>(i), 0);
}

}  // namespace

void processNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned,
                  RenamedRows renamedRows) {
    CleanScratch scratch;
    processDirectory(platform, table, ext, flags, dir, rules, onCleaned, scratch, renamedRows);
}

}  // namespace quorvel
