// applyRenames: carries out a batch of renames on disk, from the last row to the first, without
// ever replacing a file.
#include "engine/apply_renames.hpp"

#include <algorithm>

#include "engine/engine_support.hpp"
#include "engine/unique_name.hpp"

namespace quorvel {

namespace {

bool namesAFile(const Text& path) {
    const TextView name = splitPath(path).name;
    return !name.empty() && name != U"." && name != U"..";
}

// Whether the row may be renamed at all: both cells name a file, and the file stays in its
// directory. A proposal that is empty, the directory alone, "." or "..", or that would carry
// the file into another directory is never applied (moves into a directory are the business
// of the rule that asks for them).
bool isApplicable(const NameRow& row) {
    return namesAFile(row.original) && namesAFile(row.proposed) &&
           splitPath(row.original).directory == splitPath(row.proposed).directory;
}

// Renames the row's file to its proposed name, made unique. The rename itself refuses to
// replace a file, so a free target needs no test of its own: the rename is tried first, and a
// refusal (the target is taken, or another program took it a moment ago) sends the target
// through makeUniqueName and the rename is tried again. Only a target the platform cannot hold
// goes through makeUniqueName first, which warns about it and numbers it.
void renameUniquely(Platform& platform, NameRow& row) {
    if (platform.fs.tooLong(row.proposed))
        runStep([&] { makeUniqueName(platform, row.original, row.proposed); });
    int vanishedProbes = 0;
    for (;;) {
        try {
            runStep([&] { platform.fs.rename(row.original, row.proposed); });
            return;
        } catch (const RunError& e) {
            if (e.number() != ErrorKind::kFileExists)
                throw;
            const Text taken = row.proposed;
            // A probe that meets a file vanishing under it (53) counts as done, as everywhere
            // else; the rename is then simply tried again, a few times at most.
            const bool probed =
                runStep([&] { makeUniqueName(platform, row.original, row.proposed); });
            if (row.proposed == taken && (probed || ++vanishedProbes > 3))
                throw;  // no other free name found: stop rather than replace
        }
    }
}

}  // namespace

void applyRenames(Platform& platform, NameTable& table) {
    UserServices& ui = platform.ui;
    const auto rows = static_cast<long long>(table.size());
    for (long long i = rows - 1; i >= 0; --i) {
        // A stop takes effect between two renames; the rename before it has landed whole.
        if (ui.stopRequested())
            return;
        NameRow& row = table[static_cast<std::size_t>(i)];
        if (row.original == row.proposed)
            continue;
        if (!isApplicable(row))
            continue;
        try {
            renameUniquely(platform, row);
            if (i % 100 == 0) {
                ui.showProgress(i, 1);
                ui.processPendingEvents();
            }
        } catch (const RunError& e) {
            ui.messageBox(stoppedMessage(e, row.original), Buttons::kOk);
            return;
        }
    }
    ui.showProgress(rows, 1);
}

}  // namespace quorvel
