// The batch driver: cleans a directory's names and, with Process Sub-Dirs, renames them at once
// and walks the tree below depth first. The directory listers that the walk relies on.
#include "engine/batch.hpp"

#include <utility>

#include "engine/apply_renames.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"

namespace quorvel {

namespace {

// name = dir + name, built in one allocation of the exact size.
void prefixWith(const Text& dir, Text& name) {
    Text full;
    full.reserve(dir.size() + name.size());
    full.append(dir).append(name);
    name = std::move(full);
}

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

}  // namespace

long long listFiles(Platform& platform, Text& dir, NameTable& table) {
    table.clear();
    try {
        ensureTrailingSeparator(dir);
        std::vector<Text> names = platform.fs.list(dir, ListKind::kFiles);
        // Room for the empty end row that callers put after the names, so adding it does not
        // move a large table.
        table.reserve(names.size() + 1);
        for (Text& name : names) {
            if (isDotEntry(name))
                continue;
            table.push_back({std::move(name), Text()});
        }
    } catch (const RunError& e) {
        reportListingError(platform.ui, e);
    }
    return static_cast<long long>(table.size());
}

long long listSubDirs(Platform& platform, Text& dir, std::vector<Text>& names) {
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
            if ((platform.fs.attributes(dir + name) & FileAttribute::kDirectory) == 0)
                continue;
            names.push_back(std::move(name));
        }
    } catch (const RunError& e) {
        // The names gathered up to the failing entry stay.
        reportListingError(platform.ui, e);
    }
    return static_cast<long long>(names.size());
}

void processNames(Platform& platform, NameTable& table, const Text& ext, OptionFlags flags,
                  Text& dir, const RuleSet& rules, const DirectoryCleaned& onCleaned) {
    UserServices& ui = platform.ui;
    const bool hadDirectory = !dir.empty();

    std::size_t i = 0;
    for (; i < table.size() && !table[i].original.empty(); ++i) {
        if (i % 100 == 0) {
            ui.showProgress(static_cast<long long>(i), 0);
            ui.processPendingEvents();
        }
        table[i].proposed = cleanName(platform, dir, table[i].original, ext, flags, rules);
    }
    if (onCleaned)
        onCleaned(dir, table);

    if (hadDirectory && (flags & option::kProcessSubDirs) != 0) {
        const std::size_t n = i;
        // Every cleaning call has made the directory end in the separator; make sure of it
        // before the names become full paths.
        ensureTrailingSeparator(dir);
        for (std::size_t k = 0; k < n; ++k) {
            prefixWith(dir, table[k].original);
            // An empty proposal becomes the directory alone, which the renames pass over.
            prefixWith(dir, table[k].proposed);
        }
        applyRenames(platform, table, static_cast<long long>(n));

        std::vector<Text> subDirs;
        listSubDirs(platform, dir, subDirs);
        for (const Text& name : subDirs) {
            Text sub = dir + name;
            NameTable files;
            listFiles(platform, sub, files);
            processNames(platform, files, ext, flags, sub, rules, onCleaned);
        }
    }

    ui.showProgress(static_cast<long long>(i), 0);
}

}  // namespace quorvel
