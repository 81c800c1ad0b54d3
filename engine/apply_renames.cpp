// applyRenames: carries out a batch of renames on disk, from the last row to the first, without
// ever replacing a file.
#include "engine/apply_renames.hpp"

#include <algorithm>
#include <vector>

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

// Tells the file system the renames of rows `from` down to the row before the first one left
// out (at most FileSystem::kPlanBatch of them) and returns that row's index, or -1 when the
// table is done: a file system that journals its changes writes them down in one go.
long long planNextRenames(FileSystem& fs, const NameTable& table, long long from,
                          std::vector<PlannedRename>& plan) {
    plan.clear();
    long long i = from;
    for (; i >= 0 && plan.size() < FileSystem::kPlanBatch; --i) {
        const NameRow& row = table[static_cast<std::size_t>(i)];
        if (row.original != row.proposed && isApplicable(row))
            plan.push_back({&row.original, &row.proposed});
    }
    if (!plan.empty())
        fs.planRenames(plan);
    return i;
}

}  // namespace

void applyRenames(Platform& platform, NameTable& table) {
    UserServices& ui = platform.ui;
    const auto rows = static_cast<long long>(table.size());
    std::vector<PlannedRename> plan;
    long long plannedDownTo = rows;  // rows from here on up have been told to the file system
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
            if (i < plannedDownTo)
                plannedDownTo = planNextRenames(platform.fs, table, i, plan) + 1;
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
