#include "platform/journal.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

namespace quorvel {

namespace {

constexpr std::string_view kMagic = "quorvel-journal 1";

// A path written byte for byte, with the four bytes that would end a field or a line escaped.
void appendField(std::string& out, TextView path) {
    // Blocks of printable ASCII without a backslash hold none of the four bytes: they are
    // written a byte a character and need no look after.
    std::size_t plain = 0;
    while (plain + kAsciiBlock <= path.size() && isPrintableAsciiBlock(path.data() + plain) &&
           !blockHolds(path.data() + plain, U'\\'))
        plain += kAsciiBlock;
    const std::size_t start = out.size();
    appendEncodedUtf8(out, path);
    // The four bytes are '\\' and three below '\r': most bytes settle with two comparisons.
    std::size_t special = start + plain;
    while (special < out.size()) {
        const auto b = static_cast<unsigned char>(out[special]);
        if ((b <= '\r' && (b == '\t' || b == '\n' || b == '\r')) || b == '\\')
            break;
        ++special;
    }
    if (special == out.size())
        return;  // the usual case: nothing to escape
    std::string raw = out.substr(start);
    out.resize(start);
    for (const char c : raw) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
}

// The path of an escaped field; nothing when an escape is broken.
std::optional<Text> readField(std::string_view field) {
    if (field.find('\\') == std::string_view::npos)
        return decodeUtf8(field);
    std::string raw;
    raw.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            raw.push_back(field[i]);
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
            case '\\':
                raw.push_back('\\');
                break;
            case 't':
                raw.push_back('\t');
                break;
            case 'n':
                raw.push_back('\n');
                break;
            case 'r':
                raw.push_back('\r');
                break;
            default:
                return std::nullopt;
        }
    }
    return decodeUtf8(raw);
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

template <typename Number>
bool readNumber(std::string_view text, Number& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool isKind(char c) {
    switch (static_cast<ChangeKind>(c)) {
        case ChangeKind::kRename:
        case ChangeKind::kMove:
        case ChangeKind::kMakeDirectory:
        case ChangeKind::kDelete:
        case ChangeKind::kRemoveDirectory:
        case ChangeKind::kTemporaryName:
        case ChangeKind::kTemporaryGone:
        case ChangeKind::kSecondName:
        case ChangeKind::kSecondNameGone:
            return true;
    }
    return false;
}

void count(ChangeCounts& counts, ChangeKind kind) {
    switch (kind) {
        case ChangeKind::kRename:
            ++counts.renames;
            break;
        case ChangeKind::kMove:
            ++counts.moves;
            break;
        case ChangeKind::kMakeDirectory:
            ++counts.directoriesMade;
            break;
        case ChangeKind::kDelete:
            ++counts.deletions;
            break;
        case ChangeKind::kRemoveDirectory:
            ++counts.directoriesRemoved;
            break;
        case ChangeKind::kTemporaryName:
        case ChangeKind::kTemporaryGone:
        case ChangeKind::kSecondName:
        case ChangeKind::kSecondNameGone:
            break;  // steps within a rename, counted with it
    }
}

}  // namespace

bool isTransient(ChangeKind kind) {
    return kind == ChangeKind::kTemporaryName || kind == ChangeKind::kTemporaryGone ||
           kind == ChangeKind::kSecondName || kind == ChangeKind::kSecondNameGone;
}

std::string formatHeader(const JournalHeader& header) {
    std::string out(kMagic);
    out += "\nstarted\t" + header.started + "\ntop\t";
    appendField(out, header.top);
    out.push_back('\n');
    if (header.undoes != 0)
        out += "undoes\t" + std::to_string(header.undoes) + "\n";
    if (!header.label.empty()) {
        out += "label\t";
        appendField(out, header.label);
        out.push_back('\n');
    }
    return out;
}

void appendRecord(std::string& out, const ChangeRecord& record) {
    out.push_back(static_cast<char>(record.kind));
    out.push_back('\t');
    out += std::to_string(record.identity.device);
    out.push_back('\t');
    out += std::to_string(record.identity.inode);
    out.push_back('\t');
    appendField(out, record.from);
    out.push_back('\t');
    appendField(out, record.to);
    out.push_back('\n');
}

std::string formatFinished(const ChangeCounts& c) {
    return "finished\t" + std::to_string(c.renames) + "\t" + std::to_string(c.moves) + "\t" +
           std::to_string(c.deletions) + "\t" + std::to_string(c.directoriesMade) + "\t" +
           std::to_string(c.directoriesRemoved) + "\n";
}

std::string formatUndone(long long byRun) {
    return "undone\t" + std::to_string(byRun) + "\n";
}

JournalContents parseJournal(std::string_view bytes) {
    JournalContents contents;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            break;  // cut off by a crash: its change was never made
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        // Zero bytes are what a run killed in the middle left of the space it had written
        // ahead (a record cut off among them included); no name holds one.
        if (line.find('\0') != std::string_view::npos)
            continue;
        const std::vector<std::string_view> f = splitTabs(line);
        if (f[0].size() == 1 && isKind(f[0][0]) && f.size() == 5) {
            ChangeRecord record;
            record.kind = static_cast<ChangeKind>(f[0][0]);
            std::optional<Text> from = readField(f[3]);
            std::optional<Text> to = readField(f[4]);
            if (!readNumber(f[1], record.identity.device) ||
                !readNumber(f[2], record.identity.inode) || !from || !to)
                continue;  // damaged: never trusted
            record.from = std::move(*from);
            record.to = std::move(*to);
            contents.records.push_back(std::move(record));
        } else if (f[0] == "started" && f.size() == 2) {
            contents.header.started = std::string(f[1]);
        } else if (f[0] == "top" && f.size() == 2) {
            if (std::optional<Text> top = readField(f[1]))
                contents.header.top = std::move(*top);
        } else if (f[0] == "label" && f.size() == 2) {
            if (std::optional<Text> label = readField(f[1]))
                contents.header.label = std::move(*label);
        } else if (f[0] == "undoes" && f.size() == 2) {
            readNumber(f[1], contents.header.undoes);
        } else if (f[0] == "finished" && f.size() == 6) {
            ChangeCounts c;
            if (readNumber(f[1], c.renames) && readNumber(f[2], c.moves) &&
                readNumber(f[3], c.deletions) && readNumber(f[4], c.directoriesMade) &&
                readNumber(f[5], c.directoriesRemoved))
                contents.finished = c;
        } else if (f[0] == "undone" && f.size() == 2) {
            if (!readNumber(f[1], contents.undoneBy) || contents.undoneBy == 0)
                contents.undoneBy = -1;
        }
    }
    return contents;
}

ChangeCounts countsOf(const JournalContents& contents) {
    if (contents.finished)
        return *contents.finished;
    ChangeCounts counts;
    for (const ChangeRecord& record : contents.records)
        count(counts, record.kind);
    return counts;
}

// --- JournalingFileSystem ---

// The renames of the plans are made in the order they were planned, so the next one is looked
// at first (a planned second try to a numbered name included). Otherwise, a second try of the
// rename just made (its target was taken) is none of the plans'; any other rename is looked
// for further on (the ones before it were passed over: their files had gone, their target
// was free after all, or the run stopped).
std::optional<std::uint64_t> JournalingFileSystem::takePlanned(const Text& from, const Text& to) {
    if (nextPlanned_ < batch_.size() && sameText(batch_[nextPlanned_].from, from) &&
        sameText(batch_[nextPlanned_].to, to))
        return tickets_[nextPlanned_++];
    if (nextPlanned_ > 0 && nextPlanned_ <= batch_.size() &&
        sameText(batch_[nextPlanned_ - 1].from, from))
        return std::nullopt;
    for (std::size_t k = nextPlanned_ + 1; k < batch_.size(); ++k) {
        const ChangeRecord& r = batch_[k];
        if (sameText(r.from, from) && sameText(r.to, to)) {
            nextPlanned_ = k + 1;
            return tickets_[k];
        }
    }
    return std::nullopt;
}

void JournalingFileSystem::awaitPlan(std::uint64_t ticket) {
    if (ticket <= durable_)
        return;
    if (failure_)
        throw *failure_;
    try {
        journal_.awaitDurable(ticket);
    } catch (const RunError& e) {
        failure_ = e;
        throw;
    }
    durable_ = ticket;
}

void JournalingFileSystem::write(std::span<const ChangeRecord> records) {
    if (failure_)
        throw *failure_;
    try {
        journal_.append(records);
    } catch (const RunError& e) {
        failure_ = e;
        throw;
    }
}

void JournalingFileSystem::planRenames(std::span<const PlannedRename> renames) {
    if (failure_)
        throw *failure_;
    // The records before the last one made are done with: their renames are made or passed
    // over. The last one stays, so a second try of its rename is still known for one.
    // Those of a batch under way stay too: should it stop short, the renames after the one it
    // stopped at are made again and still belong to their plan.
    std::size_t done = nextPlanned_ > 1 ? nextPlanned_ - 1 : 0;
    for (const UnderWay& u : underWay_) {
        if (u.below)
            done = std::min(done, u.from);
    }
    if (done > 0) {
        const auto cut = static_cast<std::ptrdiff_t>(done);
        batch_.erase(batch_.begin(), batch_.begin() + cut);
        tickets_.erase(tickets_.begin(), tickets_.begin() + cut);
        nextPlanned_ -= done;
        for (UnderWay& u : underWay_)
            u.from = u.below ? u.from - done : 0;
    }
    const std::size_t first = batch_.size();
    for (const PlannedRename& r : renames) {
        // A file that is not there cannot be renamed; should one appear, its rename gets a
        // record of its own.
        const std::optional<FileIdentity> id = base().listedIdentity(*r.from);
        if (!id)
            continue;
        const ChangeKind kind = parentDirectory(*r.from) == parentDirectory(*r.to)
                                    ? ChangeKind::kRename
                                    : ChangeKind::kMove;
        batch_.push_back(ChangeRecord{kind, *r.from, *r.to, *id});
    }
    if (batch_.size() == first)
        return;
    try {
        // A plan told while renames planned before it are still to be made goes to the disk
        // meanwhile; one that the next rename needs (the first of a table, or of a small
        // table its only one) is put there at once, with no other thread to wake and wait
        // for, which would only add to the wait.
        const std::span<const ChangeRecord> plan = std::span(batch_).subspan(first);
        std::uint64_t ticket = 0;
        if (nextPlanned_ < first)
            ticket = journal_.appendAhead(plan);
        else
            journal_.append(plan);
        tickets_.resize(batch_.size(), ticket);
    } catch (const RunError& e) {
        // Nothing of an unwritten plan may be made, nor anything after it.
        batch_.resize(first);
        failure_ = e;
        throw;
    }
}

void JournalingFileSystem::rename(const Text& from, const Text& to) {
    const ChangeKind kind =
        parentDirectory(from) == parentDirectory(to) ? ChangeKind::kRename : ChangeKind::kMove;
    if (failure_)
        throw *failure_;
    if (const std::optional<std::uint64_t> ticket = takePlanned(from, to)) {
        awaitPlan(*ticket);
    } else {
        const std::optional<FileIdentity> id = base().identity(from);
        if (!id)
            throw makeError(ErrorKind::kFileNotFound);
        const ChangeRecord record{kind, from, to, *id};
        write(std::span(&record, 1));
    }
    base().rename(from, to);
    count(counts_, kind);
}

void JournalingFileSystem::startRenames(std::span<const PlannedRename> renames) {
    UnderWay& started = underWay_.emplace_back();
    started.renames = renames;
    // After a batch that stopped short, nothing until the caller has heard of it; a batch
    // made here stops short where a batch below may still be making renames.
    const bool afterShort =
        std::any_of(underWay_.begin(), underWay_.end() - 1,
                    [](const UnderWay& u) { return u.below ? false : u.madeHere.stoppedShort; });
    const bool othersBelow = std::any_of(underWay_.begin(), underWay_.end() - 1,
                                         [](const UnderWay& u) { return u.below; });
    std::size_t planned = 0;
    std::uint64_t ticket = 0;
    const std::size_t firstRecord = nextPlanned_;
    if (!failure_ && !afterShort) {
        for (const PlannedRename& r : renames) {
            const std::optional<std::uint64_t> t = takePlanned(*r.from, *r.to);
            if (!t)
                break;
            ticket = std::max(ticket, *t);
            started.records.push_back(nextPlanned_ - 1 - firstRecord);
            ++planned;
        }
    }
    if (planned == renames.size() && planned > 0) {
        try {
            awaitPlan(ticket);
        } catch (const RunError& e) {
            nextPlanned_ = firstRecord;
            started.records.clear();
            started.madeHere.failure = e;
            started.madeHere.stoppedShort = true;
            return;
        }
        started.below = true;
        started.from = firstRecord;
        base().startRenames(renames);
        return;
    }
    // Not a batch of planned renames alone: made here, one rename() at a time, once nothing
    // else is under way (the renames must keep their order).
    nextPlanned_ = firstRecord;
    started.records.clear();
    if (afterShort || othersBelow) {
        started.madeHere.stoppedShort = !renames.empty();
        return;
    }
    started.madeHere = renameEach(*this, renames);
}

RenamesMade JournalingFileSystem::finishRenames() {
    if (underWay_.empty())
        return {};
    UnderWay finished = std::move(underWay_.front());
    underWay_.pop_front();
    if (!finished.below)
        return finished.madeHere;
    RenamesMade made = base().finishRenames();
    for (std::size_t k = 0; k < made.made && k < finished.renames.size(); ++k) {
        const PlannedRename& r = finished.renames[k];
        count(counts_, parentDirectory(*r.from) == parentDirectory(*r.to) ? ChangeKind::kRename
                                                                          : ChangeKind::kMove);
    }
    if (made.made < finished.renames.size()) {
        // The renames from the one it stopped at on are still to be made, in their plan: a
        // second try of the one that failed is none of the plan's, the rest are found again.
        // The batches after it are not made either.
        const std::size_t at = finished.from + finished.records[made.made];
        nextPlanned_ = std::min(nextPlanned_, made.failure ? at + 1 : at);
    }
    return made;
}

void JournalingFileSystem::beforeTransientName(const TransientName& name) {
    const ChangeKind kind = name.kind == TransientKind::kTemporary ? ChangeKind::kTemporaryName
                                                                   : ChangeKind::kSecondName;
    const ChangeRecord record{kind, name.name, name.transient, name.identity};
    write(std::span(&record, 1));
}

void JournalingFileSystem::transientNameGone(const TransientName& name) noexcept {
    const ChangeKind kind = name.kind == TransientKind::kTemporary ? ChangeKind::kTemporaryGone
                                                                   : ChangeKind::kSecondNameGone;
    if (failure_)
        return;
    try {
        const ChangeRecord record{kind, name.name, name.transient, name.identity};
        journal_.note(std::span(&record, 1));
    } catch (const RunError& e) {
        // Without the note the next run checks the name again and finds nothing to do; the
        // journal's end may be cut off though, so no further change is made.
        failure_ = e;
    } catch (...) {
        failure_ = makeError(ErrorKind::kInvalidCall);
    }
}

void JournalingFileSystem::remove(const Text& path) {
    const std::optional<FileIdentity> id = base().identity(path);
    if (!id)
        throw makeError(ErrorKind::kFileNotFound);
    const ChangeRecord record{ChangeKind::kDelete, path, Text(), *id};
    write(std::span(&record, 1));
    base().remove(path);
    count(counts_, ChangeKind::kDelete);
}

void JournalingFileSystem::makeDirectory(const Text& path) {
    const ChangeRecord record{ChangeKind::kMakeDirectory, path, Text(), FileIdentity{}};
    write(std::span(&record, 1));
    base().makeDirectory(path);
    count(counts_, ChangeKind::kMakeDirectory);
}

void JournalingFileSystem::removeDirectory(const Text& path) {
    const std::optional<FileIdentity> id = base().identity(path);
    if (!id)
        throw makeError(ErrorKind::kFileNotFound);
    const ChangeRecord record{ChangeKind::kRemoveDirectory, path, Text(), *id};
    write(std::span(&record, 1));
    base().removeDirectory(path);
    count(counts_, ChangeKind::kRemoveDirectory);
}

// --- undo ---

namespace {

// The file system as the undo sees it: in a dry run, the entries it would have moved are
// remembered here instead of being moved.
class UndoView {
  public:
    UndoView(FileSystem& fs, bool dryRun) : fs_(fs), dryRun_(dryRun) {}

    std::optional<FileIdentity> at(const Text& path) {
        const auto it = overlay_.find(path);
        if (it != overlay_.end())
            return it->second;
        return fs_.identity(path);
    }
    void rename(const Text& from, const Text& to) {
        if (!dryRun_) {
            fs_.rename(from, to);
            return;
        }
        overlay_[to] = at(from);
        overlay_[from] = std::nullopt;
    }
    void removeDirectory(const Text& path) {
        if (!dryRun_) {
            fs_.removeDirectory(path);
            return;
        }
        overlay_[path] = std::nullopt;
    }
    void makeDirectory(const Text& path) {
        if (!dryRun_) {
            fs_.makeDirectory(path);
            return;
        }
        overlay_[path] = FileIdentity{};
    }

  private:
    FileSystem& fs_;
    bool dryRun_;
    std::map<Text, std::optional<FileIdentity>> overlay_;
};

// One record's undo: an outcome, or nothing when the change never happened (or is undone
// already) and there is nothing to say.
std::optional<UndoStep> undoOne(UndoView& view, const ChangeRecord& r) {
    auto failed = [&](const RunError& e) {
        return UndoStep{UndoOutcome::kFailed, &r, e.description()};
    };
    switch (r.kind) {
        case ChangeKind::kRename:
        case ChangeKind::kMove: {
            // Never renamed, or back already; also where the new name is a second hard link of
            // the same file, which a rename never replaces.
            if (view.at(r.from) == r.identity)
                return std::nullopt;
            if (view.at(r.to) != r.identity)
                return UndoStep{UndoOutcome::kNotThere, &r, {}};
            if (view.at(r.from))
                return UndoStep{UndoOutcome::kNameTaken, &r, {}};
            try {
                view.rename(r.to, r.from);
            } catch (const RunError& e) {
                if (e.number() == ErrorKind::kFileExists)
                    return UndoStep{UndoOutcome::kNameTaken, &r, {}};
                return failed(e);
            }
            return UndoStep{UndoOutcome::kMovedBack, &r, {}};
        }
        case ChangeKind::kDelete:
            if (view.at(r.from) == r.identity)
                return std::nullopt;  // the deletion never happened
            return UndoStep{UndoOutcome::kDeleted, &r, {}};
        case ChangeKind::kMakeDirectory:
            if (!view.at(r.from))
                return std::nullopt;  // never made, or gone already
            try {
                view.removeDirectory(r.from);
            } catch (const RunError& e) {
                if (e.number() == ErrorKind::kFileNotFound)
                    return std::nullopt;
                if (e.number() == ErrorKind::kPathFileAccess)
                    return UndoStep{UndoOutcome::kDirectoryKept, &r, {}};
                return failed(e);
            }
            return UndoStep{UndoOutcome::kDirectoryRemoved, &r, {}};
        case ChangeKind::kRemoveDirectory:
            if (view.at(r.from))
                return std::nullopt;  // there again
            try {
                view.makeDirectory(r.from);
            } catch (const RunError& e) {
                return failed(e);
            }
            return UndoStep{UndoOutcome::kDirectoryMade, &r, {}};
        case ChangeKind::kTemporaryName:
        case ChangeKind::kTemporaryGone:
        case ChangeKind::kSecondName:
        case ChangeKind::kSecondNameGone:
            return std::nullopt;  // put right before the undo (clearTransientNames)
    }
    return std::nullopt;
}

// Tells the file system the files of the next batch of pending records that will go back
// (their new name holds the file, their old name is free), so a journal writes those moves
// down in one go.
void planMovesBack(FileSystem& fs, UndoView& view, const std::vector<ChangeRecord>& records,
                   const std::vector<std::size_t>& pending, std::size_t from) {
    std::vector<PlannedRename> plan;
    const std::size_t end = std::min(pending.size(), from + FileSystem::kPlanBatch);
    for (std::size_t at = from; at < end; ++at) {
        const ChangeRecord& r = records[pending[at]];
        if (r.kind != ChangeKind::kRename && r.kind != ChangeKind::kMove)
            continue;
        if (view.at(r.to) == r.identity && !view.at(r.from))
            plan.push_back({&r.to, &r.from});
    }
    if (!plan.empty())
        fs.planRenames(plan);
}

}  // namespace

bool undoChanges(FileSystem& fs, const std::vector<ChangeRecord>& records, bool dryRun,
                 const std::function<void(const UndoStep&)>& onStep) {
    UndoView view(fs, dryRun);
    // Last change first. A batch of renames is written down before any of them is made, and a
    // rename that landed elsewhere gets its record after the batch, so the records need not be
    // in the order the changes were made: a file whose old name is still taken (or that is not
    // back in its place yet) is tried again once others have moved, for as long as that helps.
    std::vector<std::size_t> pending;
    pending.reserve(records.size());
    for (std::size_t i = records.size(); i-- > 0;)
        pending.push_back(i);
    bool allReverted = true;
    std::vector<UndoStep> waiting;  // the steps of the records to try again
    for (;;) {
        bool progress = false;
        std::vector<std::size_t> again;
        waiting.clear();
        for (std::size_t at = 0; at < pending.size(); ++at) {
            if (at % FileSystem::kPlanBatch == 0 && !dryRun)
                planMovesBack(fs, view, records, pending, at);
            const std::size_t i = pending[at];
            const std::optional<UndoStep> step = undoOne(view, records[i]);
            if (!step) {
                progress = true;
                continue;
            }
            if (step->outcome == UndoOutcome::kNameTaken ||
                step->outcome == UndoOutcome::kNotThere ||
                step->outcome == UndoOutcome::kDirectoryKept) {
                again.push_back(i);
                waiting.push_back(*step);
                continue;
            }
            progress = progress || step->reverted();
            allReverted = allReverted && step->reverted();
            if (onStep)
                onStep(*step);
        }
        if (again.empty() || !progress)
            break;
        pending = std::move(again);
    }
    for (const UndoStep& step : waiting) {
        allReverted = false;
        if (onStep)
            onStep(step);
    }
    return allReverted;
}

// --- transient names left behind ---

std::vector<const ChangeRecord*> transientNamesLeft(const std::vector<ChangeRecord>& records) {
    // A note that a name is gone matches the latest such name written before it.
    std::vector<const ChangeRecord*> left;
    for (const ChangeRecord& r : records) {
        if (r.kind == ChangeKind::kTemporaryName || r.kind == ChangeKind::kSecondName) {
            left.push_back(&r);
            continue;
        }
        const ChangeKind made = r.kind == ChangeKind::kTemporaryGone    ? ChangeKind::kTemporaryName
                                : r.kind == ChangeKind::kSecondNameGone ? ChangeKind::kSecondName
                                                                        : r.kind;
        if (made == r.kind)
            continue;
        for (auto it = left.rbegin(); it != left.rend(); ++it) {
            const ChangeRecord& m = **it;
            if (m.kind == made && m.from == r.from && m.to == r.to && m.identity == r.identity) {
                left.erase(std::next(it).base());
                break;
            }
        }
    }
    return left;
}

namespace {

bool isBelow(const Text& path, const Text& top) {
    return top.empty() || (path.size() > top.size() && path.compare(0, top.size(), top) == 0);
}

}  // namespace

bool clearTransientNames(FileSystem& fs, const std::vector<ChangeRecord>& records, const Text& top,
                         bool dryRun, const std::function<void(const LeftoverStep&)>& onStep) {
    Text within = top;
    if (!within.empty() && within.back() != kDirSeparator)
        within.push_back(kDirSeparator);
    const std::vector<const ChangeRecord*> left = transientNamesLeft(records);
    bool cleared = true;
    auto tell = [&](LeftoverOutcome outcome, const ChangeRecord& r, Text reason = {}) {
        if (outcome == LeftoverOutcome::kNameTaken || outcome == LeftoverOutcome::kFailed)
            cleared = false;
        if (onStep)
            onStep(LeftoverStep{outcome, &r, std::move(reason)});
    };
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
        const ChangeRecord& r = **it;
        if (!isBelow(r.from, within) || !isBelow(r.to, within)) {
            cleared = false;  // for a run in that folder
            continue;
        }
        try {
            if (r.from == r.to) {
                // A probe of the medium: a hidden name of the run's own and no file's real one.
                if (fs.exists(r.to)) {
                    if (!dryRun)
                        fs.remove(r.to);
                    tell(LeftoverOutcome::kNameRemoved, r);
                }
                continue;
            }
            if (fs.identity(r.to) != r.identity)
                continue;  // gone, or another file's now: nothing of the run's is there
            const std::optional<FileIdentity> real = fs.identity(r.from);
            if (real == r.identity) {
                // The file has its real name as well: the added name goes.
                if (!dryRun)
                    fs.remove(r.to);
                tell(LeftoverOutcome::kNameRemoved, r);
            } else if (r.kind == ChangeKind::kSecondName) {
                continue;  // the second name is the file's only name now: it stays
            } else if (real) {
                tell(LeftoverOutcome::kNameTaken, r);
            } else {
                if (!dryRun)
                    fs.rename(r.to, r.from);
                tell(LeftoverOutcome::kPutBack, r);
            }
        } catch (const RunError& e) {
            if (e.number() == ErrorKind::kFileExists)
                tell(LeftoverOutcome::kNameTaken, r);
            else
                tell(LeftoverOutcome::kFailed, r, e.description());
        }
    }
    return cleared;
}

}  // namespace quorvel
