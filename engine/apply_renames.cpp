// applyRenames: carries out a batch of renames on disk, from the last row to the first, without
// ever replacing a file.
#include "engine/apply_renames.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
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
           sameText(splitPath(row.original).directory, splitPath(row.proposed).directory);
}

// Renames the row's file to its proposed name, made unique. The rename itself refuses to
// replace a file, so a free target needs no test of its own: the rename is tried first, and a
// refusal (the target is taken, or another program took it a moment ago) sends the target
// through makeUniqueName and the rename is tried again. Only a target the platform cannot hold
// goes through makeUniqueName first, which warns about it and numbers it. Returns false when
// the file was not there to rename (which counts as done).
//
// `foreseen`, when given, is the numbered name the plan worked out for a target it foresaw
// taken (a listed file keeps it, or a rename made before has claimed it): that rename is tried
// first, since the proposal would only be refused. Should it be refused itself (another
// program has changed the folder since), the row goes the usual way.
//
// `firstTry`, when given, is how the first try (to the foreseen name, or else to the proposal)
// failed when it was made in a batch: the row goes on from there.
bool renameUniquely(Platform& platform, NameRow& row, const Text* foreseen = nullptr,
                    const RunError* firstTry = nullptr) {
    if (firstTry == nullptr && platform.fs.tooLong(row.proposed))
        runStep([&] { makeUniqueName(platform, row.original, row.proposed); });
    auto renameTo = [&](const Text& to) {
        if (firstTry != nullptr) {
            const RunError tried = *firstTry;
            firstTry = nullptr;
            throw tried;
        }
        platform.fs.rename(row.original, to);
    };
    if (foreseen != nullptr) {
        try {
            const bool wasThere = runStep([&] { renameTo(*foreseen); });
            if (wasThere)
                row.proposed = *foreseen;
            return wasThere;
        } catch (const RunError& e) {
            if (e.number() != ErrorKind::kFileExists)
                throw;
        }
    }
    int vanishedProbes = 0;
    for (;;) {
        try {
            return runStep([&] { renameTo(row.proposed); });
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
        }
    }
}

// A hash of a path that can be taken in parts: carried on from its directory's over a name,
// it gives what the whole path gives, so a name listed without its directory needs no full
// path built to be counted.
class PathHash {
  public:
    PathHash& add(TextView part) {
        for (const char32_t c : part)
            state_ = (state_ ^ c) * 0x100000001b3ULL;  // FNV-1a, one step a character
        return *this;
    }
    std::size_t value() const {
        // FNV leaves some bits weaker than others: a last mix spreads every character over
        // all of them, the low ones a table of names goes by included.
        std::uint64_t h = state_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }

  private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

std::size_t hashOf(const Text& path) {
    return PathHash().add(path).value();
}

// The rows of a table as the renames see them: full paths. A table of full paths is used as
// it stands. A table of names in one directory has a row's full paths made only when they are
// asked for, in buffers kept for it, so that no table of full paths is ever held: at a million
// files that table would be most of the run's memory (four bytes a character, twice a row).
class TableRows {
  public:
    TableRows(NameTable& table, const Text* namesIn) : table_(table), namesIn_(namesIn) {}
    const NameTable& table() const { return table_; }
    const Text* namesIn() const { return namesIn_; }
    const NameRow& row(long long i) const { return table_[static_cast<std::size_t>(i)]; }
    // The full paths of row `i`: the row itself, or `scratch` made from it.
    NameRow& paths(long long i, NameRow& scratch) {
        NameRow& row = table_[static_cast<std::size_t>(i)];
        if (namesIn_ == nullptr)
            return row;
        scratch.original.assign(*namesIn_).append(row.original);
        scratch.proposed.assign(*namesIn_).append(row.proposed);
        return scratch;
    }
    // Puts the name the rename of row `i` landed under (in `paths`, numbered perhaps) into
    // the row, which holds it already when it holds full paths.
    void landed(long long i, const NameRow& paths) {
        if (namesIn_ != nullptr)
            table_[static_cast<std::size_t>(i)].proposed.assign(
                TextView(paths.proposed).substr(namesIn_->size()));
    }

  private:
    NameTable& table_;
    const Text* namesIn_;  // the directory of the rows' names; none for full paths
};

// The names a table's renames will likely meet taken, each as a hash: the original names
// (the file keeps its name, or has not been renamed yet: an original is let go once its own
// rename is planned, since by the time of the renames planned after it the file has left it),
// the names of the directory's other listed files when the caller gives them (files left as
// they are), and the targets of the renames planned so far. Made for a table of more than one
// plan, from the start (its plans are made ahead of the renames that would find a target
// taken); a table of one plan has it told whole before any rename, so it needs none, and
// pays nothing for it. A hash met by chance only makes a plan that proves wrong.
class ForeseenNames {
  public:
    // Lets the window's events through every few thousand names: at a million names the
    // table takes a good part of a second to fill.
    ForeseenNames(const TableRows& rows, const Text* dir, std::span<const Text> listed,
                  UserServices& ui)
        : originals_(rows.table().size() + (dir != nullptr ? listed.size() : 0)),
          targets_(rows.table().size()) {  // every row may claim a target: the table never fills
        PathHash inDir;
        if (dir != nullptr)
            inDir.add(*dir);
        // Names in a directory are hashed on from its hash: no full path is built for them.
        const PathHash rowsIn =
            rows.namesIn() != nullptr ? PathHash().add(*rows.namesIn()) : PathHash();
        HashSlots::Filler fill(originals_, ui);
        for (const NameRow& row : rows.table())
            fill.add(PathHash(rowsIn).add(row.original).value());
        if (dir != nullptr) {
            for (const Text& name : listed)
                fill.add(PathHash(inDir).add(name).value());
        }
        fill.flush();
    }
    bool mayBeTaken(const Text& path) const {
        const std::size_t h = hashOf(path);
        return originals_.holds(h) || targets_.holds(h);
    }
    void claim(const Text& path) {
        const std::size_t h = hashOf(path);
        if (!targets_.holds(h))
            targets_.add(h);
    }
    // The file at `path`, one of the originals, has its rename planned: the renames planned
    // after it find the name free (unless another rename claims it). A name both a row and
    // the listing hold (the window hands over its whole listing) is the same file: every
    // entry of it is let go.
    void release(const Text& path) { originals_.letGo(hashOf(path)); }

  private:
    // Hashes in an open table of at least twice as many slots as it is made for, looked for
    // from the slot their low bits name onwards: a search reads one or two neighbouring slots,
    // at a million names as at a thousand, so a plan's cost grows with its rows alone. A slot
    // keeps the hash's top 32 bits only (two names whose hashes agree in those may be taken
    // for one, as two names sharing a whole hash are), so the table takes four bytes a slot:
    // 8 MB at a million names, little of the cache the renames' own look-ups in the folder
    // need. The same hash may be added more than once (one name in a row and in the listing).
    class HashSlots {
      public:
        explicit HashSlots(std::size_t count) {
            std::size_t size = 16;
            while (size < 2 * count)
                size *= 2;
            slots_.assign(size, kFree);
            mask_ = size - 1;
        }
        void add(std::size_t h) {
            const std::uint32_t key = keyOf(h);
            std::size_t at = h & mask_;
            while (slots_[at] != kFree)
                at = (at + 1) & mask_;
            slots_[at] = key;
        }
        // Fills a table with many hashes at once. The slots of a large table lie far apart in
        // memory: each batch's slots are asked for from memory together, before any of them is
        // written, so their fetches overlap instead of each waiting for the one before.
        class Filler {
          public:
            Filler(HashSlots& table, UserServices& ui) : table_(table), ui_(ui) {}
            void add(std::size_t h) {
                __builtin_prefetch(&table_.slots_[h & table_.mask_], 1);
                batch_[waiting_++] = h;
                if (waiting_ == kBatch) {
                    flush();
                    if (added_ % kNamesBetweenEvents == 0)
                        ui_.processPendingEvents();
                }
            }
            // Adds the hashes still waiting.
            void flush() {
                for (std::size_t k = 0; k < waiting_; ++k)
                    table_.add(batch_[k]);
                added_ += waiting_;
                waiting_ = 0;
            }

          private:
            static constexpr std::size_t kBatch = 16;
            static constexpr std::size_t kNamesBetweenEvents = 4096;
            HashSlots& table_;
            UserServices& ui_;
            std::size_t batch_[kBatch] = {};
            std::size_t waiting_ = 0;
            std::size_t added_ = 0;
        };
        bool holds(std::size_t h) const {
            const std::uint32_t key = keyOf(h);
            for (std::size_t at = h & mask_; slots_[at] != kFree; at = (at + 1) & mask_) {
                if (slots_[at] == key)
                    return true;
            }
            return false;
        }
        // Every entry of `h` stops counting; its slot stays taken, so that the searches that
        // passed over it still reach the entries beyond.
        void letGo(std::size_t h) {
            const std::uint32_t key = keyOf(h);
            for (std::size_t at = h & mask_; slots_[at] != kFree; at = (at + 1) & mask_) {
                if (slots_[at] == key)
                    slots_[at] = kLetGo;
            }
        }

      private:
        static constexpr std::uint32_t kFree = 0;
        static constexpr std::uint32_t kLetGo = 1;
        // A hash as a slot holds it, its top bits: never one of the two marks.
        static std::uint32_t keyOf(std::size_t h) {
            const auto key = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) >> 32);
            return key > kLetGo ? key : key + 2;
        }
        std::vector<std::uint32_t> slots_;
        std::size_t mask_ = 0;
    };
    HashSlots originals_;
    HashSlots targets_;
};

// The disk as the planned renames will leave it, as far as numbering asks: a name a planned
// rename takes counts as taken, and so does a listed name whose file no planned rename has
// moved away; only a name the table does not hold taken is looked for on disk. Numbering a
// target tries names until one is free, so most of the names it asks about are taken: in a
// folder of a million files each look on disk costs tens of microseconds.
class ClaimedNames : public FileSystem {
  public:
    ClaimedNames(FileSystem& base, const ForeseenNames& foreseen)
        : base_(base), foreseen_(foreseen) {}
    bool exists(const Text& path) override {
        return foreseen_.mayBeTaken(path) || base_.exists(path);
    }
    bool sameFile(const Text& a, const Text& b) override { return base_.sameFile(a, b); }
    bool caseSensitive() const override { return base_.caseSensitive(); }
    MediumTraits medium(const Text& dir) override { return base_.medium(dir); }
    bool tooLong(const Text& path) const override { return base_.tooLong(path); }
    // Numbering asks nothing else.
    std::vector<Text> list(const Text&, ListKind) override { return {}; }
    unsigned attributes(const Text&) override { return 0; }
    void rename(const Text&, const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void remove(const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void makeDirectory(const Text&) override { throw makeError(ErrorKind::kInvalidCall); }
    void changeDirectory(const Text&) override {}
    void checkDirectory(const Text&) override {}

  private:
    FileSystem& base_;
    const ForeseenNames& foreseen_;
};

// The numbered name a row's rename will likely need, worked out when its renames are planned:
// only for a target foreseen to be taken (one of the listed names, or the target of a rename
// planned before) that is on disk now or claimed by such a rename. Nothing when none is
// foreseen, or when numbering it meets an error (which the rename itself then meets and
// reports). A foreseen name is a plan only: the rename still tries the proposal first and
// numbers it anew when it is taken.
std::optional<Text> foreseenNumbered(Platform& platform, const NameRow& row,
                                     const ForeseenNames& foreseen, ClaimedNames& claimed) {
    try {
        if (!foreseen.mayBeTaken(row.proposed) || platform.fs.tooLong(row.proposed) ||
            !claimed.exists(row.proposed))
            return std::nullopt;
        Platform numbering{claimed, platform.ui, platform.zip};
        Text numbered = row.proposed;
        makeUniqueName(numbering, row.original, numbered);
        if (numbered == row.proposed)
            return std::nullopt;
        return numbered;
    } catch (const RunError&) {
        return std::nullopt;
    }
}

// Tells the file system the renames of rows `from` down to the row before the first one left
// out (at most FileSystem::kPlanBatch rows) and returns that row's index, or -1 when the
// table is done: a file system that journals its changes writes them down in one go. With
// `foreseen`, a row whose target is foreseen to be taken has its numbered rename planned right
// after it, so the second try needs no writing of its own either; the numbered name goes to the
// end of `numberedRows`, with the row's index, for its rename. `planRows` gets the index of
// each row told, in the order of the plan.
long long planNextRenames(Platform& platform, TableRows& rows, long long from,
                          std::vector<PlannedRename>& plan, ForeseenNames* foreseen,
                          std::vector<NameRow>& paths,
                          std::deque<std::pair<long long, Text>>& numberedRows,
                          std::vector<long long>& planRows) {
    plan.clear();
    planRows.clear();
    // The plan points into both: the paths are never reallocated while it is made (they keep
    // their buffers from plan to plan), and a deque keeps its elements in place as it grows.
    paths.reserve(FileSystem::kPlanBatch);
    std::optional<ClaimedNames> claimed;
    if (foreseen != nullptr)
        claimed.emplace(platform.fs, *foreseen);
    std::size_t planned = 0;
    long long i = from;
    for (; i >= 0 && planned < FileSystem::kPlanBatch; --i) {
        if (sameText(rows.row(i).original, rows.row(i).proposed))
            continue;
        if (planned == paths.size())
            paths.emplace_back();
        const NameRow& row = rows.paths(i, paths[planned]);
        if (!isApplicable(row))
            continue;
        ++planned;
        plan.push_back({&row.original, &row.proposed});
        planRows.push_back(i);
        if (foreseen == nullptr)
            continue;
        if (std::optional<Text> second = foreseenNumbered(platform, row, *foreseen, *claimed)) {
            const Text& numbered = numberedRows.emplace_back(i, std::move(*second)).second;
            plan.push_back({&row.original, &numbered});
            foreseen->claim(numbered);
        } else {
            foreseen->claim(row.proposed);
        }
        foreseen->release(row.original);
    }
    if (!plan.empty())
        platform.fs.planRenames(plan);
    return i;
}

}  // namespace

// The renames of one table: its plans, told to the file system one ahead of the renames, and
// the renames themselves. The first plan may be told before the renames are made at all.
class RenameRun {
  public:
    // For rows of full paths or (with `namesIn`) of names in that directory, with the listing
    // the rows were picked from when the caller has one.
    RenameRun(Platform& platform, NameTable& table, const Text* namesIn, const Text* dir,
              std::span<const Text> listed)
        : platform_(platform),
          rows_(table, namesIn),
          dir_(dir),
          listed_(listed),
          count_(static_cast<long long>(table.size())),
          plannedDownTo_(count_),
          planEnd_(count_) {
        if (table.size() > FileSystem::kPlanBatch)
            foreseen_.emplace(rows_, dir_, listed_, platform_.ui);
    }

    // Tells the file system the first plan now. A failure to write it down is kept and shown
    // where the renames would have met it, at their first row.
    void planFirst() {
        try {
            plannedDownTo_ = planFrom(count_ - 1);
        } catch (const RunError& e) {
            planFailure_ = e;
        }
    }

    // Whether every rename of the table has been told.
    bool allPlanned() const { return plannedDownTo_ == 0; }

    // Makes the renames from the last row to the first. With `stoppable` false, a stop asked
    // meanwhile does not end them. Returns whether every file was there to be renamed.
    bool make(bool stoppable) {
        if (foreseen_)
            return makeInBatches(stoppable);
        UserServices& ui = platform_.ui;
        NameRow current;  // the full paths of a row of names
        bool allThere = true;
        for (long long i = firstRowLeft(); i >= 0; --i) {
            // A stop takes effect between two renames; the rename before it has landed whole.
            if (stoppable && ui.stopRequested())
                return allThere;
            if (sameText(rows_.row(i).original, rows_.row(i).proposed))
                continue;
            NameRow& row = rows_.paths(i, current);
            if (!isApplicable(row))
                continue;
            try {
                if (planFailure_)
                    throw *planFailure_;
                if (i < planEnd_) {
                    // A new plan starts here: the one told ahead (or, the first time, one told
                    // now). The plan after it is told before its first rename, so a file
                    // system that journals can put that one on disk while this one's renames
                    // are made.
                    if (i < plannedDownTo_)
                        plannedDownTo_ = planFrom(i);
                    planEnd_ = plannedDownTo_;
                    if (plannedDownTo_ > 0)
                        plannedDownTo_ = planFrom(plannedDownTo_ - 1);
                }
                // The numbered names foreseen for rows passed over (a stop, a failure) are
                // dropped on the way.
                while (!numberedRows_.empty() && numberedRows_.front().first > i)
                    numberedRows_.pop_front();
                const bool foreseen = !numberedRows_.empty() && numberedRows_.front().first == i;
                const bool wasThere = renameUniquely(
                    platform_, row, foreseen ? &numberedRows_.front().second : nullptr);
                allThere = allThere && wasThere;
                rows_.landed(i, row);
                if (i % 100 == 0) {
                    ui.showProgress(i, 1);
                    ui.processPendingEvents();
                }
            } catch (const RunError& e) {
                rows_.landed(i, row);
                ui.messageBox(stoppedMessage(e, row.original), Buttons::kOk);
                return allThere;
            }
        }
        ui.showProgress(count_, 1);
        return allThere;
    }

    using Start = DirectoryRenames::Start;

    // Hands the renames still to be made to the file system as one batch, for a table of one
    // plan (no more rows than a plan holds, every rename told, the plan written down): its
    // renames are those of the plan, in its order, with the paths the plan holds. A table
    // whose proposals include one beyond what the file system can hold is made one at a time,
    // since that one is numbered before its rename.
    Start start() {
        if (foreseen_ || !allPlanned() || planFailure_)
            return Start::kOneAtATime;
        if (ended_)
            return Start::kNone;
        if (batchFrom_ >= plan_.size()) {
            platform_.ui.showProgress(count_, 1);
            return Start::kNone;
        }
        for (std::size_t k = batchFrom_; k < plan_.size(); ++k) {
            if (platform_.fs.tooLong(*plan_[k].to))
                return Start::kOneAtATime;
        }
        batchEnd_ = plan_.size();
        platform_.fs.startRenames(std::span(plan_).subspan(batchFrom_, batchEnd_ - batchFrom_));
        return Start::kUnderWay;
    }

    // Takes the batch of start back: the rows whose renames it made have landed. Returns
    // whether it made them all; if not, resume() goes on once the batches started after it are
    // finished too (the file system has made none of them).
    bool finish() {
        const RenamesMade made = platform_.fs.finishRenames();
        const std::size_t from = batchFrom_;
        for (; batchFrom_ < batchEnd_ && batchFrom_ - from < made.made; ++batchFrom_)
            rows_.landed(planRows_[batchFrom_], paths_[batchFrom_]);
        if (batchFrom_ == batchEnd_) {
            platform_.ui.showProgress(count_, 1);
            return true;
        }
        stoppedBy_ = made.failure;
        return false;
    }

    // Finishes the rename a batch stopped at as a rename made alone would be (numbered from the
    // disk, counted as done when its file has gone, or shown); a batch the file system did not
    // make at all needs nothing. Returns false when an error has ended the renames.
    bool resume() {
        if (!stoppedBy_)
            return true;
        const RunError failure = *stoppedBy_;
        stoppedBy_.reset();
        const long long i = planRows_[batchFrom_];
        const bool goOn = finishRow(i, paths_[batchFrom_], nullptr, &failure, allThere_);
        ++batchFrom_;
        ended_ = !goOn;
        return goOn;
    }

    // Whether every file the batches and resume() met was there to be renamed.
    bool allThere() const { return allThere_; }

  private:
    // The row the renames still to be made start from (the last one, unless batches of the
    // plan's renames were made).
    long long firstRowLeft() const {
        return batchFrom_ > 0 ? planRows_[batchFrom_ - 1] - 1 : count_ - 1;
    }

    // What became of the batches a finish looked at.
    enum class Finished {
        kDone,    // every rename of the batch was made
        kResume,  // it stopped short: the rows are gathered again from `i`
        kEnded,   // an error ended the renames (it has been shown)
    };

    // The renames of a table of more than one plan, whose plans foresee the targets taken:
    // the renames between two progress points (rows whose index is a multiple of 100) go to
    // the file system as one batch (startRenames), up to FileSystem::kRenameBatchesAhead of
    // them under way, and the next is gathered (its rows' full paths, the plans it reaches
    // told) meanwhile, so a file system that makes them on a thread of its own always has the
    // next batch at hand and leaves this thread free for the rows. The renames, their order,
    // the numbers and the messages are those made one at a time. The window's events are let
    // through only at the progress points, as a batch comes back, so a stop is asked before
    // each batch is started; the batch handed over before the stop was seen lands too (at
    // most 100 renames, made as any). A rename that fails in a batch is finished here, as it
    // would have been (numbered, counted as gone, or shown), and the rows after it are
    // gathered again.
    bool makeInBatches(bool stoppable) {
        for (Batch& b : batches_)
            b.rows.resize(kBatchRows);
        bool allThere = true;
        long long i = firstRowLeft();
        std::size_t next = 0;
        for (;;) {
            Batch& batch = batches_[next];
            bool reached = false;
            const Gathered why = gather(batch, i, reached);
            // The oldest batch under way comes back before another is started.
            if (underWay_.size() == FileSystem::kRenameBatchesAhead) {
                const Finished done = finishOldest(allThere, i);
                if (done == Finished::kEnded)
                    return allThere;
                if (done == Finished::kResume)
                    continue;
            }
            if (reached) {
                // A stop takes effect between two renames: the batches under way land whole.
                if (stoppable && platform_.ui.stopRequested()) {
                    finishAll(allThere, i);
                    return allThere;
                }
                if (batch.used > 0) {
                    platform_.fs.startRenames(batch.renames);
                    underWay_.push_back(&batch);
                    next = (next + 1) % batches_.size();
                }
                if (why == Gathered::kBatch)
                    continue;
            }
            // Row i needs a rename of its own, or the rows are done: the batches under way first.
            const Finished done = finishAll(allThere, i);
            if (done == Finished::kEnded)
                return allThere;
            if (done == Finished::kResume)
                continue;
            if (why == Gathered::kEnd) {
                platform_.ui.showProgress(count_, 1);
                return allThere;
            }
            if (stoppable && platform_.ui.stopRequested())
                return allThere;
            NameRow& row = rows_.paths(i, current_);
            if (!finishRow(i, row, numberedFor(i), nullptr, allThere))
                return allThere;
            dropNumberedAbove(i - 1);
            --i;
        }
    }

    // Finishes every batch under way, oldest first, as far as they go.
    Finished finishAll(bool& allThere, long long& i) {
        while (!underWay_.empty()) {
            const Finished done = finishOldest(allThere, i);
            if (done != Finished::kDone)
                return done;
        }
        return Finished::kDone;
    }

    // The renames of the rows between two progress points, handed to the file system at once.
    struct Batch {
        struct Row {
            long long index = 0;
            NameRow* paths = nullptr;  // the row's full paths: the row itself, or `buffer`
            NameRow buffer;            // for rows of names; kept from batch to batch
            bool foreseen = false;     // renamed to `numbered`, the name its plan foresaw
            Text numbered;
        };
        std::vector<Row> rows;  // kBatchRows of them, never reallocated
        std::size_t used = 0;
        std::vector<PlannedRename> renames;  // into the rows
    };
    static constexpr std::size_t kBatchRows = 100;

    // Why gathering a batch ended.
    enum class Gathered {
        kBatch,  // at a progress point, or with kBatchRows rows
        kAlone,  // row i needs a rename of its own (a plan not written, a target too long)
        kEnd,    // no rows are left
    };

    // Gathers the rows from `i` down into `batch`, telling the plans they reach. `i` ends below
    // the batch, or at the row that needs a rename of its own; `reached` tells whether any row
    // was left at all.
    Gathered gather(Batch& batch, long long& i, bool& reached) {
        batch.used = 0;
        batch.renames.clear();
        reached = i >= 0;
        for (; i >= 0; --i) {
            if (sameText(rows_.row(i).original, rows_.row(i).proposed))
                continue;
            Batch::Row& slot = batch.rows[batch.used];
            NameRow& row = rows_.paths(i, slot.buffer);
            if (!isApplicable(row))
                continue;
            if (planFailure_ || (planFailedAt_ && planFailedAt_->first == i))
                return Gathered::kAlone;
            if (i < planEnd_) {
                try {
                    tellPlansAt(i);
                } catch (const RunError& e) {
                    planFailedAt_.emplace(i, e);
                    return Gathered::kAlone;
                }
            }
            if (platform_.fs.tooLong(row.proposed))
                return Gathered::kAlone;
            const Text* numbered = numberedFor(i);
            slot.index = i;
            slot.paths = &row;
            slot.foreseen = numbered != nullptr;
            if (numbered != nullptr)
                slot.numbered = *numbered;
            batch.renames.push_back({&row.original, numbered ? &slot.numbered : &row.proposed});
            ++batch.used;
            if (i % 100 == 0 || batch.used == kBatchRows) {
                --i;
                return Gathered::kBatch;
            }
        }
        return Gathered::kEnd;
    }

    // Finishes the oldest batch under way. When it stopped short, the batches after it, which
    // the file system has not made, come back first; the row it stopped at is then finished
    // here when its rename failed, and `i` is the row to go on from.
    Finished finishOldest(bool& allThere, long long& i) {
        Batch& batch = *underWay_.front();
        underWay_.pop_front();
        const RenamesMade made = platform_.fs.finishRenames();
        for (std::size_t k = 0; k < made.made && k < batch.used; ++k) {
            Batch::Row& r = batch.rows[k];
            if (r.foreseen)
                r.paths->proposed = r.numbered;
            rows_.landed(r.index, *r.paths);
        }
        if (made.made >= batch.used) {
            const long long last = batch.rows[batch.used - 1].index;
            dropNumberedAbove(last - 1);
            if (last % 100 == 0)
                showProgress(last);
            return Finished::kDone;
        }
        while (!underWay_.empty()) {
            platform_.fs.finishRenames();  // none of them made
            underWay_.pop_front();
        }
        Batch::Row& r = batch.rows[made.made];
        i = r.index;
        bool goOn = true;
        if (made.failure) {
            goOn = finishRow(r.index, *r.paths, r.foreseen ? &r.numbered : nullptr, &*made.failure,
                             allThere);
            --i;
        }
        dropNumberedAbove(i);
        numberedAt_ = 0;
        return goOn ? Finished::kResume : Finished::kEnded;
    }

    // Renames row `i` (its full paths `row`) to its proposal made unique, or to `foreseen`
    // first, going on from a first try that failed with `tried` when there was one. Returns
    // false when an error ended the renames (it has been shown).
    bool finishRow(long long i, NameRow& row, const Text* foreseen, const RunError* tried,
                   bool& allThere) {
        try {
            if (tried == nullptr) {
                if (planFailure_)
                    throw *planFailure_;
                if (planFailedAt_ && planFailedAt_->first == i)
                    throw planFailedAt_->second;
            }
            const bool wasThere = renameUniquely(platform_, row, foreseen, tried);
            allThere = allThere && wasThere;
            rows_.landed(i, row);
            if (i % 100 == 0)
                showProgress(i);
            return true;
        } catch (const RunError& e) {
            rows_.landed(i, row);
            platform_.ui.messageBox(stoppedMessage(e, row.original), Buttons::kOk);
            return false;
        }
    }

    void showProgress(long long i) {
        platform_.ui.showProgress(i, 1);
        platform_.ui.processPendingEvents();
    }

    // A new plan starts at row `i`: the one told ahead (or, the first time, one told now). The
    // plan after it is told before its first rename, so a file system that journals can put
    // that one on disk while this one's renames are made.
    void tellPlansAt(long long i) {
        if (i < plannedDownTo_)
            plannedDownTo_ = planFrom(i);
        planEnd_ = plannedDownTo_;
        if (plannedDownTo_ > 0)
            plannedDownTo_ = planFrom(plannedDownTo_ - 1);
    }

    // The numbered name the plans foresaw for row `i`, if any; the rows are asked about from
    // the last down, and again from a row after a batch stopped short.
    const Text* numberedFor(long long i) {
        while (numberedAt_ < numberedRows_.size() && numberedRows_[numberedAt_].first > i)
            ++numberedAt_;
        if (numberedAt_ < numberedRows_.size() && numberedRows_[numberedAt_].first == i)
            return &numberedRows_[numberedAt_].second;
        return nullptr;
    }

    // The numbered names of the rows above `i` are done with.
    void dropNumberedAbove(long long i) {
        while (!numberedRows_.empty() && numberedRows_.front().first > i) {
            numberedRows_.pop_front();
            if (numberedAt_ > 0)
                --numberedAt_;
        }
    }

    // Plans the rows from `from` down; returns the row from which on up all have been told.
    long long planFrom(long long from) {
        return planNextRenames(platform_, rows_, from, plan_, foreseen_ ? &*foreseen_ : nullptr,
                               paths_, numberedRows_, planRows_) +
               1;
    }

    Platform& platform_;
    TableRows rows_;
    const Text* dir_;
    std::span<const Text> listed_;
    long long count_;
    std::vector<PlannedRename> plan_;
    // The foreseen numbered names of the rows told and not yet renamed, in the order of the
    // renames, by row; the plans point into it.
    std::deque<std::pair<long long, Text>> numberedRows_;
    std::vector<NameRow> paths_;  // the plan's full paths, for rows of names
    std::optional<ForeseenNames> foreseen_;
    long long plannedDownTo_;  // rows from here on up have been told to the file system
    long long planEnd_;        // the renames being made are of the plan down to here
    std::optional<RunError> planFailure_;
    // For renames in batches: a plan that could not be written down, with the row it starts
    // at; the batches, those under way and one gathered; the full paths of a row renamed on
    // its own; and how far numberedRows_ has been looked through.
    std::optional<std::pair<long long, RunError>> planFailedAt_;
    // For a table of one plan whose renames go behind a walk (start): the rows of the plan by
    // index, the part of it handed over last (the renames before it are done), how that
    // stopped, and whether every file was there.
    std::vector<long long> planRows_;
    std::size_t batchFrom_ = 0;
    std::size_t batchEnd_ = 0;
    std::optional<RunError> stoppedBy_;
    bool ended_ = false;  // an error ended the renames
    bool allThere_ = true;
    std::array<Batch, FileSystem::kRenameBatchesAhead + 1> batches_;
    std::deque<Batch*> underWay_;  // the batches started and not finished, oldest first
    NameRow current_;
    std::size_t numberedAt_ = 0;
};

void applyRenames(Platform& platform, NameTable& table) {
    leaveRefusedNames(platform, table, nullptr);
    RenameRun(platform, table, nullptr, nullptr, {}).make(true);
}

void applyRenames(Platform& platform, NameTable& table, const Text& dir,
                  std::span<const Text> listed) {
    leaveRefusedNames(platform, table, nullptr);
    RenameRun(platform, table, nullptr, &dir, listed).make(true);
}

void applyRenamesInDirectory(Platform& platform, NameTable& table, const Text& dir,
                             std::span<const Text> listed) {
    leaveRefusedNames(platform, table, &dir);
    RenameRun(platform, table, &dir, &dir, listed).make(true);
}

DirectoryRenames::DirectoryRenames(Platform& platform, NameTable& table, const Text& dir)
    : run_((leaveRefusedNames(platform, table, &dir),
            std::make_unique<RenameRun>(platform, table, &dir, &dir, std::span<const Text>()))) {
    run_->planFirst();
}

DirectoryRenames::~DirectoryRenames() = default;

bool DirectoryRenames::allPlanned() const {
    return run_->allPlanned();
}

bool DirectoryRenames::make(bool stoppable) {
    return run_->make(stoppable) && run_->allThere();
}

DirectoryRenames::Start DirectoryRenames::start() {
    return run_->start();
}

bool DirectoryRenames::finish() {
    return run_->finish();
}

bool DirectoryRenames::resume() {
    return run_->resume();
}

bool DirectoryRenames::allThere() const {
    return run_->allThere();
}

}  // namespace quorvel
