// The planning of a table's renames: its plans told ahead, its collisions foreseen.
#include "engine/rename/planning.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "engine/batch.hpp"
#include "engine/unique_name.hpp"

namespace quorvel::rename {

namespace {

bool namesAFile(const Text& path) {
    const TextView name = splitPath(path).name;
    return !name.empty() && name != U"." && name != U"..";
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

}  // namespace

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

namespace {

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
        if (numbered == row.proposed || platform.fs.tooLong(numbered))
            return std::nullopt;
        return numbered;
    } catch (const RunError&) {
        return std::nullopt;
    }
}

}  // namespace

bool picked(const NameRow& row, Picked which) {
    if (which == Picked::kTicked)
        return shouldTick(row);
    return !sameText(row.original, row.proposed);
}

bool isApplicable(const NameRow& row) {
    return namesAFile(row.original) && namesAFile(row.proposed) &&
           sameText(splitPath(row.original).directory, splitPath(row.proposed).directory);
}

NameRow& TableRows::paths(long long i, NameRow& scratch) {
    NameRow& row = table_[static_cast<std::size_t>(i)];
    if (namesIn_ == nullptr)
        return row;
    scratch.original.assign(*namesIn_).append(row.original);
    scratch.proposed.assign(*namesIn_).append(row.proposed);
    return scratch;
}

void TableRows::landed(long long i, const NameRow& paths) {
    if (namesIn_ != nullptr)
        table_[static_cast<std::size_t>(i)].proposed.assign(
            TextView(paths.proposed).substr(namesIn_->size()));
}

RenamePlans::RenamePlans(Platform& platform, TableRows& rows, Picked which, const Text* dir,
                         std::span<const Text> listed)
    : platform_(platform),
      rows_(rows),
      which_(which),
      picked_(rows.table().size(), 0),
      plannedDownTo_(rows.size()),
      planEnd_(rows.size()) {
    if (rows.table().size() > FileSystem::kPlanBatch)
        foreseen_ = std::make_unique<ForeseenNames>(rows_, dir, listed, platform_.ui);
}

RenamePlans::~RenamePlans() = default;

void RenamePlans::reach(long long i) {
    if (i >= planEnd_)
        return;
    if (i < plannedDownTo_)
        plannedDownTo_ = planFrom(i);
    planEnd_ = plannedDownTo_;
    if (plannedDownTo_ > 0)
        plannedDownTo_ = planFrom(plannedDownTo_ - 1);
}

const Text* RenamePlans::numberedFor(long long i) {
    // The numbered names foreseen for rows passed over (a file gone, a target too long) are
    // dropped on the way.
    while (!numberedRows_.empty() && numberedRows_.front().first > i)
        numberedRows_.pop_front();
    if (!numberedRows_.empty() && numberedRows_.front().first == i)
        return &numberedRows_.front().second;
    return nullptr;
}

// Tells the file system the renames of rows `from` down (at most FileSystem::kPlanBatch) and
// returns the row from which on up all have been told. A row whose target is foreseen to be
// taken has its numbered rename planned right after it, so the second try needs no writing of
// its own either. A target too long for the file system is never tried, so never planned.
long long RenamePlans::planFrom(long long from) {
    plan_.clear();
    // The plan points into both: the paths are never reallocated while it is made (they keep
    // their buffers from plan to plan), and a deque keeps its elements in place as it grows.
    paths_.reserve(std::min<std::size_t>(FileSystem::kPlanBatch, rows_.table().size()));
    std::optional<ClaimedNames> claimed;
    if (foreseen_)
        claimed.emplace(platform_.fs, *foreseen_);
    std::size_t planned = 0;
    long long i = from;
    for (; i >= 0 && planned < FileSystem::kPlanBatch; --i) {
        if (!picked(i))
            continue;
        if (planned == paths_.size())
            paths_.emplace_back();
        const NameRow& row = rows_.paths(i, paths_[planned]);
        if (!isApplicable(row) || platform_.fs.tooLong(row.proposed))
            continue;
        ++planned;
        plan_.push_back({&row.original, &row.proposed});
        if (!foreseen_)
            continue;
        if (std::optional<Text> second = foreseenNumbered(platform_, row, *foreseen_, *claimed)) {
            const Text& numbered = numberedRows_.emplace_back(i, std::move(*second)).second;
            plan_.push_back({&row.original, &numbered});
            foreseen_->claim(numbered);
        } else {
            foreseen_->claim(row.proposed);
        }
        foreseen_->release(row.original);
    }
    if (!plan_.empty())
        platform_.fs.planRenames(plan_);
    return i + 1;
}

}  // namespace quorvel::rename
