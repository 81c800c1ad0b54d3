// Final names: the rename applier's rules run over a set of names instead of a disk.
#include "engine/final_names.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "engine/unique_name.hpp"
#include "platform/archive_tester.hpp"
#include "platform/platform.hpp"

namespace quorvel {

namespace {

// A name the rename applier may rename or rename to: not empty, not "." or "..", and within
// its own directory.
bool namesAFileHere(const Text& name) {
    return !name.empty() && name != U"." && name != U".." && name.find(kDirSeparator) == Text::npos;
}

}  // namespace

// The names of the directory, each known name under a number so that a rename costs two
// steps in an array; names first met while numbering are kept aside by their text.
class FinalNamePredictor::Names : public FileSystem {
  public:
    // With `borrow`, a name that is its own key (letter case counting) is not copied: the
    // names interned must then outlive this table.
    Names(bool caseSensitive, std::function<bool(const Text&)> present, bool borrow)
        : caseSensitive_(caseSensitive), borrow_(borrow), present_(std::move(present)) {}

    std::uint32_t intern(const Text& name) {
        if (caseSensitive_ && borrow_) {
            const std::uint32_t id = find(name);
            return id != kNone ? id : add(name);
        }
        Text k = key(name);
        if (const std::uint32_t id = find(k); id != kNone)
            return id;
        owned_.push_back(std::move(k));
        return add(owned_.back());
    }
    // The key under a number: the name itself where letter case counts.
    const Text& keyOf(std::uint32_t id) const { return *byId_[id]; }
    void markTaken(std::uint32_t id) { state_[id] |= kBaseTaken | kKnown; }
    // Asks the directory, once, whether it holds an entry under the name of `id` (`spelled` as
    // the row spells it); one it holds is taken before any rename. Without a way to ask, a name
    // not among the taken ones is free.
    void learn(std::uint32_t id, const Text& spelled) {
        if ((state_[id] & kKnown) != 0 || !present_)
            return;
        state_[id] |= kKnown;
        if (present_(spelled))
            state_[id] |= kBaseTaken | kTaken;
    }

    // Back to the names as they are before any rename.
    void reset() {
        for (std::uint8_t& s : state_)
            s = (s & kBaseTaken) != 0 ? s | kTaken : s & ~kTaken;
        extra_.clear();
    }
    bool taken(std::uint32_t id) const { return (state_[id] & kTaken) != 0; }
    void move(std::uint32_t from, std::uint32_t to) {
        state_[from] &= ~kTaken;
        state_[to] |= kTaken;
    }
    void moveTo(std::uint32_t from, const Text& to) {
        state_[from] &= ~kTaken;
        Text k = key(to);
        if (const std::uint32_t id = find(k); id != kNone) {
            state_[id] |= kTaken;
        } else {
            extra_.insert(std::move(k));
        }
    }

    // Room for so many names, made once: a table grown midway holds its old and its new
    // storage at once.
    void reserve(std::size_t names) {
        byId_.reserve(names);
        state_.reserve(names);
        if (slotsFor(names) > slots_.size())
            rehash(slotsFor(names));
    }

    // What makeUniqueName asks while it numbers a name.
    bool exists(const Text& path) override {
        return caseSensitive_ ? isTaken(path) : isTaken(toUpper(path));
    }
    bool sameFile(const Text& a, const Text& b) override { return key(a) == key(b) && exists(a); }
    bool caseSensitive() const override { return caseSensitive_; }
    bool tooLong(const Text&) const override { return false; }
    // Nothing else is asked of a set of names.
    std::vector<Text> list(const Text&, ListKind) override { return {}; }
    unsigned attributes(const Text&) override { return 0; }
    void rename(const Text&, const Text&) override {}
    void remove(const Text&) override {}
    void makeDirectory(const Text&) override {}
    void changeDirectory(const Text&) override {}
    void checkDirectory(const Text&) override {}

  private:
    Text key(const Text& name) const { return caseSensitive_ ? name : toUpper(name); }
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The names are found by their text in an open table of numbers (a slot holds its name's
    // number + 1, 0 when free), at least 4/3 as many slots as names: four bytes a slot, where a
    // map of views would take some fifty a name.
    static std::size_t slotsFor(std::size_t names) { return names + names / 3 + 1; }
    std::size_t slotOf(TextView key) const {
        return std::hash<TextView>{}(key) & (slots_.size() - 1);
    }
    std::uint32_t find(TextView key) const {
        if (slots_.empty())
            return kNone;
        for (std::size_t i = slotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
            const std::uint32_t held = slots_[i];
            if (held == 0)
                return kNone;
            if (TextView(*byId_[held - 1]) == key)
                return held - 1;
        }
    }
    std::size_t freeSlot(TextView key) const {
        std::size_t i = slotOf(key);
        while (slots_[i] != 0)
            i = (i + 1) & (slots_.size() - 1);
        return i;
    }
    void rehash(std::size_t atLeast) {
        std::size_t size = 16;
        while (size < atLeast)
            size *= 2;
        slots_.assign(size, 0);
        for (std::size_t id = 0; id < byId_.size(); ++id)
            slots_[freeSlot(*byId_[id])] = static_cast<std::uint32_t>(id + 1);
    }

    // Gives `keyText` (which stays where it is) the next number.
    std::uint32_t add(const Text& keyText) {
        const auto id = static_cast<std::uint32_t>(byId_.size());
        if (slotsFor(byId_.size() + 1) > slots_.size())
            rehash(2 * slotsFor(byId_.size() + 1));
        slots_[freeSlot(keyText)] = id + 1;
        state_.push_back(0);
        byId_.push_back(&keyText);
        return id;
    }
    bool isTaken(const Text& key) {
        if (const std::uint32_t id = find(key); id != kNone)
            return taken(id);
        if (extra_.count(key) != 0)
            return true;
        if (!present_)
            return false;
        // A numbered name first met: an entry of the directory under it (a folder, a link, a
        // FIFO, ...) takes it for good, whatever the renames do.
        const auto [it, added] = onDisk_.try_emplace(key, false);
        if (added)
            it->second = present_(key);
        return it->second;
    }

    // What is known of a name, by number: taken before any rename, taken or asked of the
    // directory already, taken as the renames predicted so far leave it.
    static constexpr std::uint8_t kBaseTaken = 1;
    static constexpr std::uint8_t kKnown = 2;
    static constexpr std::uint8_t kTaken = 4;

    bool caseSensitive_;
    bool borrow_;
    std::function<bool(const Text&)> present_;
    std::vector<std::uint8_t> state_;
    std::unordered_map<Text, bool> onDisk_;  // names met only while numbering, as asked
    std::vector<std::uint32_t> slots_;       // the numbers of the keys, by their text's hash
    std::vector<const Text*> byId_;          // the keys, by number
    std::deque<Text> owned_;                 // the keys not borrowed
    std::unordered_set<Text> extra_;
};

const Text& FinalNames::finalName(const NameTable& rows, std::size_t i) const {
    switch (outcomes[i]) {
        case RenameOutcome::kAsProposed:
            return rows[i].proposed;
        case RenameOutcome::kNumbered:
            return numbered.at(i);
        case RenameOutcome::kNotRenamed:
        case RenameOutcome::kRefused:
        case RenameOutcome::kTooLong:
            break;
    }
    return rows[i].original;
}

namespace {

// Lets `ui`'s pending events through after every kNamesBetweenEvents names taken in.
void handEventsAt(std::size_t namesDone, UserServices* ui) {
    if (ui != nullptr && namesDone % FinalNamePredictor::kNamesBetweenEvents == 0)
        ui->processPendingEvents();
}

}  // namespace

FinalNamePredictor::FinalNamePredictor(const NameTable& rows, const std::vector<Text>& taken,
                                       NameRules rules, UserServices* ui, bool borrowNames)
    : rules_(std::move(rules)),
      names_(std::make_unique<Names>(rules_.caseSensitive, rules_.present, borrowNames)) {
    // A row whose proposal differs brings two names: the table of names is made large enough
    // once, not doubled midway (a pause of a tenth of a second at a million rows).
    std::size_t changed = 0;
    for (const NameRow& row : rows)
        changed += row.proposed != row.original ? 1 : 0;
    names_->reserve(taken.size() + rows.size() + changed + 1);
    reserveRows(rows.size());
    addTaken(taken, ui);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        addRow(rows[i].original, rows[i].proposed);
        handEventsAt(taken.size() + i + 1, ui);
    }
    learnEntries(ui);
}

FinalNamePredictor::FinalNamePredictor(const std::vector<Text>& originals,
                                       const std::vector<Text>& proposals,
                                       const std::vector<Text>& taken, NameRules rules,
                                       UserServices* ui)
    : rules_(std::move(rules)),
      names_(std::make_unique<Names>(rules_.caseSensitive, rules_.present, false)) {
    const std::size_t n = std::min(originals.size(), proposals.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i)
        changed += proposals[i] != originals[i] ? 1 : 0;
    names_->reserve(taken.size() + n + changed + 1);
    reserveRows(n);
    addTaken(taken, ui);
    for (std::size_t i = 0; i < n; ++i) {
        addRow(originals[i], proposals[i]);
        handEventsAt(taken.size() + i + 1, ui);
    }
    learnEntries(ui);
}

void FinalNamePredictor::addTaken(const std::vector<Text>& taken, UserServices* ui) {
    for (std::size_t i = 0; i < taken.size(); ++i) {
        names_->markTaken(names_->intern(taken[i]));
        handEventsAt(i + 1, ui);
    }
}

void FinalNamePredictor::learnEntries(UserServices* ui) {
    if (!rules_.present)
        return;
    // A row without a proposal may have lost its file to a rule (moved or deleted): the
    // directory tells. Every other row's file is there.
    for (std::size_t i = 0; i < size(); ++i) {
        if (!proposedOf(i).empty())
            names_->markTaken(originalIds_[i]);
    }
    for (std::size_t i = 0; i < size(); ++i) {
        if (proposedOf(i).empty())
            names_->learn(originalIds_[i], originalOf(i));
    }
    for (std::size_t i = 0; i < size(); ++i) {
        if (rowFlags_[i] == kApplicable)
            names_->learn(proposedIds_[i], proposedOf(i));
        handEventsAt(i + 1, ui);
    }
}

void FinalNamePredictor::reserveRows(std::size_t n) {
    originalIds_.reserve(n);
    proposedIds_.reserve(n);
    rowFlags_.reserve(n);
    if (!rules_.caseSensitive) {
        spelledOriginals_.reserve(n);
        spelledProposals_.reserve(n);
    }
}

// Each name is held once, in the table of names; a row keeps the numbers of its two names.
void FinalNamePredictor::addRow(const Text& original, const Text& proposed) {
    originalIds_.push_back(names_->intern(original));
    proposedIds_.push_back(names_->intern(proposed));
    // Where letter case does not count, a key is upper-cased: the row keeps its own spelling.
    if (!rules_.caseSensitive) {
        spelledOriginals_.push_back(original);
        spelledProposals_.push_back(proposed);
    }
    const bool applicable =
        original != proposed && namesAFileHere(original) && namesAFileHere(proposed);
    std::uint8_t flags = applicable ? kApplicable : 0;
    if (applicable && rules_.tooLong && rules_.tooLong(proposed))
        flags |= kTooLong;
    if (applicable && rules_.refused && rules_.refused(proposed))
        flags |= kRefused;
    rowFlags_.push_back(flags);
}

const Text& FinalNamePredictor::originalOf(std::size_t row) const {
    return rules_.caseSensitive ? names_->keyOf(originalIds_[row]) : spelledOriginals_[row];
}

const Text& FinalNamePredictor::proposedOf(std::size_t row) const {
    return rules_.caseSensitive ? names_->keyOf(proposedIds_[row]) : spelledProposals_[row];
}

FinalNamePredictor::~FinalNamePredictor() = default;

void FinalNamePredictor::predict(const std::vector<bool>& ticked, FinalNames& out,
                                 UserServices* ui) {
    const std::size_t n = size();
    out.outcomes.assign(n, RenameOutcome::kNotRenamed);
    out.numbered.clear();
    out.asProposedCount = 0;
    out.numberedCount = 0;
    names_->reset();

    // Questions are never asked while predicting; the one warning makeUniqueName could give (a
    // name too long) is not reached, since such a row stops the prediction first.
    SilentUserServices silent;
    NullArchiveTester noArchives;
    Platform platform{*names_, silent, noArchives};
    for (std::size_t i = n; i-- > 0;) {
        handEventsAt(n - i, ui);
        if (i >= ticked.size() || !ticked[i] || (rowFlags_[i] & kApplicable) == 0)
            continue;
        // The applier leaves such a row under its name before it renames any.
        if ((rowFlags_[i] & kRefused) != 0) {
            out.outcomes[i] = RenameOutcome::kRefused;
            continue;
        }
        // A target too long to hold is never tried: the file keeps its name.
        if ((rowFlags_[i] & kTooLong) != 0) {
            out.outcomes[i] = RenameOutcome::kTooLong;
            continue;
        }
        const std::uint32_t from = originalIds_[i];
        const std::uint32_t to = proposedIds_[i];
        // A file already gone counts as done.
        if (!names_->taken(from))
            continue;
        // The same id is the same file where letter case does not count.
        if (from == to || !names_->taken(to)) {
            names_->move(from, to);
            out.outcomes[i] = RenameOutcome::kAsProposed;
            ++out.asProposedCount;
            continue;
        }
        Text target = proposedOf(i);
        makeUniqueName(platform, originalOf(i), target);
        // No other free name found: the applier stops rather than replace.
        if (target == proposedOf(i))
            break;
        // A numbered name too long to hold is never tried either.
        if (rules_.tooLong && rules_.tooLong(target)) {
            out.outcomes[i] = RenameOutcome::kTooLong;
            continue;
        }
        names_->moveTo(from, target);
        out.outcomes[i] = RenameOutcome::kNumbered;
        out.numbered.emplace(i, std::move(target));
        ++out.numberedCount;
    }
}

FinalNames predictFinalNames(const NameTable& rows, const std::vector<bool>& ticked,
                             const std::vector<Text>& taken, NameRules rules) {
    // The rows and the taken names outlive this one prediction: they are not copied.
    FinalNamePredictor predictor(rows, taken, std::move(rules), nullptr, true);
    FinalNames out;
    predictor.predict(ticked, out);
    return out;
}

}  // namespace quorvel
