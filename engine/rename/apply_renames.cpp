// applyRenames: carries out a batch of renames on disk, from the last row to the first, without
// ever replacing a file. The one loop every rename of a run goes through.
#include "engine/apply_renames.hpp"

#include <optional>

#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/rename/planning.hpp"
#include "engine/unique_name.hpp"

namespace quorvel {

namespace {

// What became of one row's rename.
enum class Outcome {
    kRenamed,    // the file bears its new name (or had it already)
    kGone,       // the file was not there to rename, which counts as done
    kKeepsName,  // its target is too long for the file system: never tried
};

// A target the file system cannot hold is never tried: the file keeps its name, and says so.
Outcome keepsItsName(Platform& platform, NameRow& row, const Text& target) {
    UserServices& ui = platform.ui;
    ui.messageBox(Text(message::kNameTooLong) + ui.shownPath(target) + message::kKeepsItsName +
                      ui.shownPath(row.original) + U".",
                  Buttons::kOk);
    row.proposed = row.original;
    return Outcome::kKeepsName;
}

// Renames the row's file to its proposed name, made unique. The rename itself refuses to
// replace a file, so a free target needs no test of its own: the rename is tried first, and a
// refusal (the target is taken, or another program took it a moment ago) sends the target
// through makeUniqueName and the rename is tried again.
//
// `foreseen`, when given, is the numbered name the plan worked out for a target it foresaw
// taken (a listed file keeps it, or a rename made before has claimed it): that rename is tried
// first, since the proposal would only be refused. Should it be refused itself (another
// program has changed the folder since), the row goes the usual way.
Outcome renameUniquely(Platform& platform, NameRow& row, const Text* foreseen) {
    if (platform.fs.tooLong(row.proposed))
        return keepsItsName(platform, row, row.proposed);
    auto renameTo = [&](const Text& to) {
        return runStep([&] { platform.fs.rename(row.original, to); }) ? Outcome::kRenamed
                                                                      : Outcome::kGone;
    };
    if (foreseen != nullptr) {
        try {
            const Outcome made = renameTo(*foreseen);
            if (made == Outcome::kRenamed)
                row.proposed = *foreseen;
            return made;
        } catch (const RunError& e) {
            if (e.number() != ErrorKind::kFileExists)
                throw;
        }
    }
    int vanishedProbes = 0;
    for (;;) {
        try {
            return renameTo(row.proposed);
        } catch (const RunError& e) {
            if (e.number() != ErrorKind::kFileExists)
                throw;
            const Text target = row.proposed;
            // A probe that meets a file vanishing under it (53) counts as done, as everywhere
            // else; the rename is then simply tried again, a few times at most.
            const bool probed =
                runStep([&] { makeUniqueName(platform, row.original, row.proposed); });
            if (row.proposed == target && (probed || ++vanishedProbes > 3))
                throw;  // no other free name found: stop rather than replace
            if (platform.fs.tooLong(row.proposed))
                return keepsItsName(platform, row, row.proposed);
        }
    }
}

}  // namespace

// The renames of one table, from its last row to its first, on the caller's thread: each
// row's plan told ahead (see RenamePlans), then its rename.
class DirectoryRenames::Rows {
  public:
    Rows(Platform& platform, NameTable& table, const Text* namesIn, rename::Picked which,
         const Text* dir, std::span<const Text> listed)
        : platform_(platform),
          // A name the medium refuses is left as it is, and told, before any rename.
          refusedLeft_(leaveRefusedNames(platform, table, namesIn)),
          rows_(table, namesIn),
          plans_(platform, rows_, which, dir, listed) {}

    // Tells the first plan now; a failure to write it down is shown at the first row.
    void tellFirstPlan() {
        try {
            plans_.reach(rows_.size() - 1);
        } catch (const RunError& e) {
            planFailure_ = e;
        }
    }

    // Returns whether every file was there to be renamed.
    bool make() {
        UserServices& ui = platform_.ui;
        NameRow current;  // the full paths of a row of names
        bool allThere = true;
        for (long long i = rows_.size() - 1; i >= 0; --i) {
            // A stop takes effect between two renames; the rename before it has landed whole.
            if (ui.stopRequested())
                return allThere;
            if (!plans_.picked(i))
                continue;
            NameRow& row = rows_.paths(i, current);
            if (!rename::isApplicable(row))
                continue;
            try {
                if (planFailure_)
                    throw *planFailure_;
                plans_.reach(i);
                const Outcome made = renameUniquely(platform_, row, plans_.numberedFor(i));
                allThere = allThere && made != Outcome::kGone;
                rows_.landed(i, row);
                if (i % 100 == 0) {
                    ui.showProgress(i, 1);
                    ui.processPendingEvents();
                }
            } catch (const RunError& e) {
                rows_.landed(i, row);
                ui.messageBox(stoppedMessage(e, ui.shownPath(row.original)), Buttons::kOk);
                // A read-only or full medium, a journal that cannot be written, a file system
                // gone: told here once, and the caller's walk goes no further.
                endsRun_ = holdsForWholeRun(e);
                return allThere;
            }
        }
        ui.showProgress(rows_.size(), 1);
        return allThere;
    }

    // Whether make() stopped at a failure that holds for the whole run.
    bool endsRun() const { return endsRun_; }

  private:
    Platform& platform_;
    std::size_t refusedLeft_;  // first: the rows are planned as leaveRefusedNames left them
    rename::TableRows rows_;
    rename::RenamePlans plans_;
    std::optional<RunError> planFailure_;
    bool endsRun_ = false;
};

void applyRenames(Platform& platform, NameTable& table, const Text& dir,
                  std::span<const Text> listed) {
    const Text* listedIn = dir.empty() ? nullptr : &dir;
    DirectoryRenames::Rows(platform, table, nullptr, rename::Picked::kChanged, listedIn, listed)
        .make();
}

bool applyRenamesInDirectory(Platform& platform, NameTable& table, const Text& dir,
                             std::span<const Text> listed) {
    return DirectoryRenames::Rows(platform, table, &dir, rename::Picked::kChanged, &dir, listed)
        .make();
}

DirectoryRenames::DirectoryRenames(Platform& platform, NameTable& table, const Text& dir)
    : rows_(std::make_unique<Rows>(platform, table, &dir, rename::Picked::kTicked, &dir,
                                   std::span<const Text>())) {
    rows_->tellFirstPlan();
}

DirectoryRenames::~DirectoryRenames() = default;

bool DirectoryRenames::make() {
    return rows_->make();
}

bool DirectoryRenames::endsRun() const {
    return rows_->endsRun();
}

}  // namespace quorvel
