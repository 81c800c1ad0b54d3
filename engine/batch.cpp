// The directory listers that the batch driver's walk relies on, and the tick rule.
#include "engine/batch.hpp"

#include <utility>

#include "engine/engine_support.hpp"

namespace quorvel {

namespace {

// A listing failure: the directory has gone (53, or 76 where the file system says the path
// itself is missing) or cannot be read for another reason, which names a folder below the top.
void reportListingError(UserServices& ui, const RunError& e, const Text& dir) {
    if (e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound) {
        ui.messageBox(message::kDirectoryUnreadable, Buttons::kOk);
        return;
    }
    Text text = errorMessage(e);
    if (const Text shown = ui.shownFolder(dir); shown.size() < dir.size())
        text += U" The folder " + shown + U" could not be read.";
    ui.messageBox(text, Buttons::kOk);
}

// A table's rows for listed file names.
void fillTable(std::vector<Text>& names, NameTable& table) {
    table.reserve(names.size());
    for (Text& name : names) {
        if (name == U"." || name == U"..")
            continue;
        table.push_back({std::move(name), Text()});
    }
}

// The sub-directories the walk enters among the directories a listing of `dir` gave. With
// `lookAgain` the attributes of each are still read (the first failure raises with the names
// gathered before it kept); a listing of real directories alone (kDirectories, never a link)
// has answered that already.
void keepSubDirs(Platform& platform, const Text& dir, std::vector<Text>& listed,
                 std::vector<Text>& names, bool lookAgain) {
    for (Text& name : listed) {
        // Hidden directories (a leading ".") are never entered, whatever the listing gives.
        if (name.empty() || name.front() == U'.')
            continue;
        // A symbolic link never reports itself as a directory, so the walk never follows one.
        if (lookAgain &&
            (platform.fs.attributes(joined(dir, name)) & FileAttribute::kDirectory) == 0)
            continue;
        names.push_back(std::move(name));
    }
}

// listDirectory, its failures shown unless `quiet`; false when the directory could not be read
// at all, or (quiet) not read whole.
bool readDirectory(Platform& platform, Text& dir, NameTable& table, std::vector<Text>& subDirs,
                   bool quiet, bool* endsRun) {
    table.clear();
    subDirs.clear();
    bool read = false;
    try {
        ensureTrailingSeparator(dir);
        DirectoryListing listing = platform.fs.listFilesAndDirectories(dir);
        read = true;
        fillTable(listing.files, table);
        keepSubDirs(platform, dir, listing.directories, subDirs, false);
        return true;
    } catch (const RunError& e) {
        if (!quiet)
            reportListingError(platform.ui, e, dir);
        if (endsRun != nullptr)
            *endsRun = holdsForWholeRun(e);
        // The rows and the sub-directories gathered up to the failure stay.
        return read && !quiet;
    }
}

}  // namespace

bool directoryStillThere(Platform& platform, const Text& dir, bool& endsRun) {
    try {
        platform.fs.checkDirectory(dir);
        return true;
    } catch (const RunError& e) {
        reportListingError(platform.ui, e, dir);
        endsRun = holdsForWholeRun(e);
        return false;
    }
}

bool shouldTick(const NameRow& row) {
    return row.proposed != row.original && row.proposed.size() > 4;
}

void listFiles(Platform& platform, Text& dir, NameTable& table) {
    table.clear();
    try {
        ensureTrailingSeparator(dir);
        std::vector<Text> names = platform.fs.list(dir, ListKind::kFiles);
        fillTable(names, table);
    } catch (const RunError& e) {
        reportListingError(platform.ui, e, dir);
    }
}

void listSubDirs(Platform& platform, Text& dir, std::vector<Text>& names) {
    names.clear();
    try {
        ensureTrailingSeparator(dir);
        // Directories only: a folder of many files costs no look at each file.
        std::vector<Text> listed = platform.fs.list(dir, ListKind::kDirectories);
        keepSubDirs(platform, dir, listed, names, true);
    } catch (const RunError& e) {
        // The names gathered up to the failing entry stay.
        reportListingError(platform.ui, e, dir);
    }
}

bool listDirectory(Platform& platform, Text& dir, NameTable& table, std::vector<Text>& subDirs,
                   bool* endsRun) {
    return readDirectory(platform, dir, table, subDirs, false, endsRun);
}

bool listDirectoryQuietly(Platform& platform, Text& dir, NameTable& table,
                          std::vector<Text>& subDirs) {
    return readDirectory(platform, dir, table, subDirs, true, nullptr);
}

}  // namespace quorvel
