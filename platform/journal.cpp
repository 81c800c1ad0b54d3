#include "platform/journal.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <concepts>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/crc32c.hpp"
#include "platform/parallel.hpp"

namespace quorvel {

namespace {

constexpr std::string_view kMagicV1 = "quorvel-journal 1";
constexpr std::string_view kMagic = "quorvel-journal 2";
// The four bytes that would end a field or a line, and the letter each is escaped with.
constexpr std::string_view kEscaped = "\\\t\n\r";
constexpr std::string_view kEscapeLetters = "\\tnr";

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
    const std::string raw = out.substr(special);
    out.resize(special);
    for (const char c : raw) {
        const std::size_t k = kEscaped.find(c);
        if (k != std::string_view::npos)
            out.push_back('\\');
        out.push_back(k != std::string_view::npos ? kEscapeLetters[k] : c);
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
        const std::size_t k = ++i < field.size() ? kEscapeLetters.find(field[i]) : field.npos;
        if (k == std::string_view::npos)
            return std::nullopt;
        raw.push_back(kEscaped[k]);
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
bool readNumber(std::string_view text, Number& value, int base = 10) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Every letter of ChangeKind.
bool isKind(char c) {
    return c != '\0' && std::string_view("RMDXBdTtLlPp").find(c) != std::string_view::npos;
}

// Counts a change of `kind` (the steps within a rename are counted with it).
void count(ChangeCounts& c, ChangeKind kind) {
    const std::pair<ChangeKind, long long*> counters[] = {
        {ChangeKind::kRename, &c.renames},
        {ChangeKind::kMove, &c.moves},
        {ChangeKind::kMakeDirectory, &c.directoriesMade},
        {ChangeKind::kDelete, &c.deletions},
        {ChangeKind::kTrash, &c.trashed},
        {ChangeKind::kRemoveDirectory, &c.directoriesRemoved}};
    for (const auto& [counted, n] : counters) {
        if (counted == kind)
            ++*n;
    }
}

// Ends the line that starts at `lineStart` of `out`: a tab, the CRC-32C of its bytes, a line
// feed.
void endLine(std::string& out, std::size_t lineStart) {
    constexpr char kHex[] = "0123456789abcdef";
    const std::uint32_t c = crc32c(std::string_view(out).substr(lineStart));
    out.push_back('\t');
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(kHex[(c >> shift) & 0xFu]);
    out.push_back('\n');
}

// The bytes of a line before its check sum, when the sum matches them.
std::optional<std::string_view> checkedBody(std::string_view line) {
    std::uint32_t sum = 0;
    if (line.size() < 9 || line[line.size() - 9] != '\t' ||
        !readNumber(line.substr(line.size() - 8), sum, 16))
        return std::nullopt;
    const std::string_view body = line.substr(0, line.size() - 9);
    if (crc32c(body) != sum)
        return std::nullopt;
    return body;
}

// A field's bytes: text as it is, a path escaped, a number in digits, a time as
// "seconds.nanoseconds" (nine digits), a stamp as size, modification and birth time ("-" for
// what is not known).
void appendValue(std::string& out, std::string_view text) {
    out += text;
}

void appendValue(std::string& out, const Text& path) {
    appendField(out, path);
}

void appendValue(std::string& out, std::integral auto n) {
    char text[24];
    const auto [ptr, ec] = std::to_chars(text, text + sizeof text, n);
    out.append(text, ptr);
}

void appendValue(std::string& out, const FileTime& t) {
    appendValue(out, t.seconds);
    char digits[10] = {'.'};
    std::uint32_t ns = t.nanoseconds;
    for (int k = 9; k >= 1; --k, ns /= 10)
        digits[k] = static_cast<char>('0' + ns % 10);
    out.append(digits, 10);
}

void appendValue(std::string& out, const FileStamp& s) {
    if (!s.known()) {
        out += "-\t-\t-";
        return;
    }
    appendValue(out, s.size);
    out.push_back('\t');
    appendValue(out, s.modified);
    out.push_back('\t');
    if (s.born)
        appendValue(out, *s.born);
    else
        out.push_back('-');
}

// Appends a line: `key` and the fields after it, apart by tabs, ended by its check sum (in the
// first form by its line feed alone).
template <typename... Fields>
void appendLine(std::string& out, int version, std::string_view key, const Fields&... fields) {
    const std::size_t start = out.size();
    out += key;
    ((out.push_back('\t'), appendValue(out, fields)), ...);
    if (version >= 2)
        endLine(out, start);
    else
        out.push_back('\n');
}

bool readTime(std::string_view text, FileTime& t) {
    const std::size_t dot = text.find('.');
    std::uint32_t ns = 0;
    if (dot == std::string_view::npos || text.size() - dot - 1 != 9 ||
        !readNumber(text.substr(0, dot), t.seconds) || !readNumber(text.substr(dot + 1), ns) ||
        ns >= 1000000000u)
        return false;
    t.nanoseconds = ns;
    return true;
}

bool readStamp(std::string_view size, std::string_view modified, std::string_view born,
               FileStamp& s) {
    if (size == "-")
        return modified == "-" && born == "-";
    if (!readNumber(size, s.size) || s.size < 0 || !readTime(modified, s.modified))
        return false;
    return born == "-" || readTime(born, s.born.emplace());  // (a record not read is dropped)
}

// The record of a line's fields: kind, device, inode, in the second form the stamp's three,
// then both paths. Nothing when it cannot be read.
std::optional<ChangeRecord> readRecord(const std::vector<std::string_view>& f, int version) {
    const std::size_t fields = version >= 2 ? 8 : 5;
    ChangeRecord r;
    r.kind = static_cast<ChangeKind>(f[0][0]);
    if (f.size() != fields || !readNumber(f[1], r.identity.device) ||
        !readNumber(f[2], r.identity.inode) ||
        (version >= 2 && !readStamp(f[3], f[4], f[5], r.stamp)))
        return std::nullopt;
    std::optional<Text> from = readField(f[fields - 2]);
    std::optional<Text> to = readField(f[fields - 1]);
    if (!from || !to)
        return std::nullopt;
    r.from = std::move(*from);
    r.to = std::move(*to);
    return r;
}

// What one line of a journal of `version` holds, read into `contents`. Returns false when the
// line is damaged: a check sum that does not match, a record that cannot be read, a record of
// a kind this program does not know (what it did cannot be undone here, so nothing after it is
// trusted either).
bool readLine(std::string_view line, int version, JournalContents& contents, std::string& what) {
    std::string_view body = line;
    if (version >= 2) {
        const std::optional<std::string_view> checked = checkedBody(line);
        if (!checked) {
            what = "its check sum does not match its bytes";
            return false;
        }
        body = *checked;
    }
    const std::vector<std::string_view> f = splitTabs(body);
    const std::string_view key = f[0];
    if (key.size() == 1 && (version >= 2 || isKind(key[0]))) {
        if (!isKind(key[0])) {
            what = "a change of a kind this version does not know";
            return false;
        }
        if (std::optional<ChangeRecord> r = readRecord(f, version)) {
            contents.records.push_back(std::move(*r));
        } else if (version >= 2) {  // the first form passes over a record it cannot read
            what = "a change that cannot be read";
            return false;
        }
    } else if (f.size() == 2 && key == "started") {
        contents.header.started = std::string(f[1]);
    } else if (f.size() == 2 && (key == "top" || key == "label")) {
        if (std::optional<Text> text = readField(f[1]))
            (key == "top" ? contents.header.top : contents.header.label) = std::move(*text);
    } else if (f.size() == 2 && key == "undoes") {
        readNumber(f[1], contents.header.undoes);
    } else if (key == "finished" && (f.size() == 6 || f.size() == 7)) {
        ChangeCounts c;
        long long* const into[] = {
            &c.renames, &c.moves, &c.deletions, &c.directoriesMade, &c.directoriesRemoved,
            &c.trashed};
        bool ok = true;
        for (std::size_t k = 1; k < f.size(); ++k)
            ok = ok && readNumber(f[k], *into[k - 1]);
        if (ok)
            contents.finished = c;
    } else if (key == "undone" && (f.size() == 2 || f.size() == 4)) {
        UndoMark m;
        if (!readNumber(f[1], m.by) || m.by == 0)
            m.by = -1;
        if (f.size() == 4 && !(readNumber(f[2], m.reverted) && readNumber(f[3], m.changes) &&
                               m.reverted >= 0 && m.changes >= 0))
            m.reverted = m.changes = -1;
        contents.mark = m;
        contents.undoneBy = m.by;
    }
    // Any other line is of a later version and tells nothing this one needs.
    return true;
}

// Reads the lines of `bytes` from line number `firstLine` on (with `headerOnly`, up to the
// first record); false when one was damaged (told in contents.damage).
bool readLines(std::string_view bytes, int version, long long firstLine, JournalContents& contents,
               bool headerOnly = false) {
    std::string what;
    for (long long number = firstLine; !headerOnly || contents.records.empty(); ++number) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            break;  // cut off by a crash: its change was never made
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        // Zero bytes are what a run killed in the middle left of the space it had written
        // ahead (a record cut off among them included); no name holds one.
        if (line.find('\0') != std::string_view::npos)
            continue;
        if (!readLine(line, version, contents, what)) {
            contents.damage = JournalDamage{number, what};
            return false;
        }
    }
    return true;
}

}  // namespace

bool opensTransientName(const ChangeRecord& r) {
    return r.kind == ChangeKind::kTemporaryName || r.kind == ChangeKind::kSecondName ||
           r.kind == ChangeKind::kPlaceholder;
}

bool closesTransientName(const ChangeRecord& r) {
    return r.kind == ChangeKind::kTemporaryGone || r.kind == ChangeKind::kSecondNameGone ||
           r.kind == ChangeKind::kPlaceholderGone;
}

bool isRecordedFile(const ChangeRecord& record, const FileStatus& now) {
    const FileStamp& was = record.stamp;
    const FileStamp& is = now.stamp;
    if (!was.known() || !is.known())
        return now.identity == record.identity;
    if (was.born && is.born && !(*was.born == *is.born))
        return false;
    if (now.identity == record.identity && was.born && is.born)
        return true;
    const bool sameTime = was.modified.seconds == is.modified.seconds &&
                          (was.modified.nanoseconds == is.modified.nanoseconds ||
                           was.modified.nanoseconds == 0 || is.modified.nanoseconds == 0);
    return was.size == is.size && sameTime;
}

UndoState JournalContents::undoState() const {
    if (!mark)
        return UndoState::kNotUndone;
    if (mark->reverted < 0 || mark->reverted >= mark->changes)
        return UndoState::kUndone;
    return mark->reverted == 0 ? UndoState::kNotUndone : UndoState::kPartlyUndone;
}

std::string formatHeader(const JournalHeader& header) {
    std::string out;
    appendLine(out, 2, kMagic);
    appendLine(out, 2, "started", std::string_view(header.started));
    appendLine(out, 2, "top", header.top);
    if (header.undoes != 0)
        appendLine(out, 2, "undoes", header.undoes);
    if (!header.label.empty())
        appendLine(out, 2, "label", header.label);
    return out;
}

void appendRecord(std::string& out, const ChangeRecord& r) {
    const char kind = static_cast<char>(r.kind);
    appendLine(out, 2, std::string_view(&kind, 1), r.identity.device, r.identity.inode, r.stamp,
               r.from, r.to);
}

std::string formatFinished(const ChangeCounts& c) {
    std::string out;
    // The files moved to the Trash come last, and only where there are any: the line of a run
    // without them reads as it always did.
    if (c.trashed != 0)
        appendLine(out, 2, "finished", c.renames, c.moves, c.deletions, c.directoriesMade,
                   c.directoriesRemoved, c.trashed);
    else
        appendLine(out, 2, "finished", c.renames, c.moves, c.deletions, c.directoriesMade,
                   c.directoriesRemoved);
    return out;
}

std::string formatUndone(const UndoMark& mark, int version) {
    std::string out;
    if (mark.reverted >= 0 && mark.changes >= 0)
        appendLine(out, version, "undone", mark.by, mark.reverted, mark.changes);
    else
        appendLine(out, version, "undone", mark.by);
    return out;
}

std::string formatUndone(long long byRun) {
    return formatUndone({byRun, -1, -1}, 1);
}

int journalVersionOf(std::string_view firstLine) {
    // "quorvel-journal N": this program reads its own form and the first.
    if (firstLine == kMagicV1)
        return 1;
    const std::optional<std::string_view> body = checkedBody(firstLine);
    return body && *body == kMagic ? 2 : 0;
}

namespace {

// A placeholder's note that a file landed on it holds the stamp the file bore there (a medium
// may stamp it anew): the rename's record takes it, so that an undo knows the file by it.
void takeLandedStamps(std::vector<ChangeRecord>& records) {
    if (std::none_of(records.begin(), records.end(), [](const ChangeRecord& r) {
            return r.kind == ChangeKind::kPlaceholderGone && r.stamp.known();
        }))
        return;
    std::unordered_map<TextView, ChangeRecord*> renameTo;
    for (ChangeRecord& r : records) {
        if (r.kind == ChangeKind::kRename || r.kind == ChangeKind::kMove) {
            renameTo[r.to] = &r;
        } else if (r.kind == ChangeKind::kPlaceholderGone && r.stamp.known()) {
            const auto it = renameTo.find(r.to);
            if (it != renameTo.end() && it->second->from == r.from)
                it->second->stamp = r.stamp;
        }
    }
}

}  // namespace

JournalContents parseJournal(std::string_view bytes) {
    JournalContents contents;
    const std::size_t end = bytes.find('\n');
    const std::string_view first = bytes.substr(0, end);
    contents.version = journalVersionOf(first);
    if (contents.version == 0) {
        // Not a journal's first line: a journal of the first form lost it (nothing to read
        // then), or one of a later form this program cannot read.
        contents.version = 1;
        if (end != std::string_view::npos && !first.empty() && first.find('\0') == first.npos &&
            first.starts_with("quorvel-journal "))
            contents.damage = JournalDamage{1, "a journal of a form this version cannot read"};
        else
            readLines(bytes, 1, 1, contents);
        return contents;
    }
    readLines(bytes.substr(end + 1), contents.version, 2, contents);
    if (contents.mark)
        contents.mark = fittedMark(*contents.mark, contents.finished);
    takeLandedStamps(contents.records);
    return contents;
}

std::optional<JournalContents> parseJournalEnds(std::string_view head, std::string_view tail) {
    // The header: the lines up to the first record.
    JournalContents contents;
    const std::size_t end = head.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    contents.version = journalVersionOf(head.substr(0, end));
    if (contents.version == 0 ||
        !readLines(head.substr(end + 1), contents.version, 2, contents, true))
        return std::nullopt;
    contents.records.clear();
    // The end: from the first whole line of the tail on, records not kept.
    const std::size_t from = tail.find('\n');
    JournalContents last;
    if (from == std::string_view::npos ||
        !readLines(tail.substr(from + 1), contents.version, 0, last) || !last.finished)
        return std::nullopt;
    contents.finished = last.finished;
    if (last.mark)
        contents.mark = fittedMark(*last.mark, last.finished);
    contents.undoneBy = last.undoneBy;
    return contents;
}

ChangeCounts countsOf(const JournalContents& contents) {
    if (contents.finished)
        return *contents.finished;
    ChangeCounts counts;
    const std::vector<bool> again = triedAgain(contents.records);
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        if (!again[i])
            count(counts, contents.records[i].kind);
    }
    return counts;
}

std::vector<bool> triedAgain(const std::vector<ChangeRecord>& records) {
    std::vector<bool> again(records.size(), false);
    std::unordered_map<TextView, std::size_t> lastFrom;  // the latest rename from each name
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ChangeRecord& r = records[i];
        if (r.kind != ChangeKind::kRename && r.kind != ChangeKind::kMove)
            continue;
        const auto [it, first] = lastFrom.try_emplace(r.from, i);
        if (!first) {
            again[it->second] = records[it->second].identity == r.identity;
            it->second = i;
        }
    }
    return again;
}

UndoMark fittedMark(UndoMark mark, const std::optional<ChangeCounts>& finished) {
    if (!finished || mark.changes < 0)
        return mark;
    const long long changes = finished->renames + finished->moves + finished->trashed;
    if (mark.changes <= changes)
        return mark;
    const bool partly = mark.reverted < mark.changes;
    mark.changes = changes;
    mark.reverted = std::min(mark.reverted, partly ? std::max(0LL, changes - 1) : changes);
    return mark;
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
    writeAskedAhead();  // the records keep the order of the calls
    if (failure_)
        throw *failure_;
    try {
        journal_.append(records);
    } catch (const RunError& e) {
        failure_ = e;
        throw;
    }
}

// A plan's records, their files still to be asked: on a thread of their own through the
// second file system for a plan told while renames planned before it are still to be made.
struct JournalingFileSystem::AskedAhead {
    std::vector<ChangeRecord> records;
    std::vector<char> there;          // whether each record's file was found
    std::optional<RunError> failure;  // why asking stopped, told when the plan is needed
    std::atomic<bool> done = false;
    std::optional<WorkThread> asking;  // last: it starts once the rest is made

    void ask(FileSystem& disk) {
        try {
            for (std::size_t k = 0; k < records.size(); ++k) {
                const std::optional<FileStatus> st =
                    there[k] != 0 ? std::nullopt : disk.status(records[k].from);
                if (st) {
                    records[k].identity = st->identity;
                    records[k].stamp = st->stamp;
                    there[k] = 1;
                }
            }
        } catch (const RunError& e) {
            failure = e;
        }
        done.store(true, std::memory_order_release);
    }
};

JournalingFileSystem::JournalingFileSystem(FileSystem& base, JournalWriter& journal,
                                           FileSystem* statusAhead)
    : ForwardingFileSystem(base), journal_(journal), statusAhead_(statusAhead) {
    base.setTransientNameLog(this);
}

JournalingFileSystem::~JournalingFileSystem() {
    base().setTransientNameLog(nullptr);
}

namespace {

ChangeKind renameKindOf(const Text& from, const Text& to) {
    return parentDirectory(from) == parentDirectory(to) ? ChangeKind::kRename : ChangeKind::kMove;
}

}  // namespace

void JournalingFileSystem::planRenames(std::span<const PlannedRename> renames) {
    writeAskedAhead();
    if (failure_)
        throw *failure_;
    // The records before the last one made are done with: their renames are made or passed
    // over. The last one stays, so a second try of its rename is still known for one.
    const std::size_t done = nextPlanned_ > 1 ? nextPlanned_ - 1 : 0;
    if (done > 0) {
        const auto cut = static_cast<std::ptrdiff_t>(done);
        batch_.erase(batch_.begin(), batch_.begin() + cut);
        tickets_.erase(tickets_.begin(), tickets_.begin() + cut);
        nextPlanned_ -= done;
    }
    auto ahead = std::make_unique<AskedAhead>();
    ahead->records.reserve(renames.size());
    ahead->there.assign(renames.size(), 0);
    for (const PlannedRename& r : renames) {
        const FileStatus given = r.status != nullptr ? *r.status : FileStatus{};
        ahead->there[ahead->records.size()] = r.status != nullptr ? 1 : 0;
        ahead->records.emplace_back(renameKindOf(*r.from, *r.to), *r.from, *r.to, given.identity,
                                    given.stamp);
    }
    // (Asking a few files costs less than starting a thread.)
    AskedAhead& a = *ahead;
    askedAhead_ = std::move(ahead);
    if (statusAhead_ == nullptr || nextPlanned_ == batch_.size() || renames.size() < 64) {
        a.ask(base());
        writeAskedAhead();
    } else {
        a.asking.emplace([&a, disk = statusAhead_] { a.ask(*disk); });
    }
}

// A file that is not there cannot be renamed; should one appear, its rename gets a record of
// its own. A plan whose files could not be asked is not written: none of it may be made.
void JournalingFileSystem::writeAskedAhead(bool unlessBusy) {
    if (!askedAhead_ || (unlessBusy && (!askedAhead_->done.load(std::memory_order_acquire) ||
                                        askedAhead_->failure)))
        return;
    const std::unique_ptr<AskedAhead> ahead = std::move(askedAhead_);
    if (ahead->asking)
        ahead->asking->join();
    if (ahead->failure)
        throw *ahead->failure;
    const std::size_t first = batch_.size();
    for (std::size_t k = 0; k < ahead->records.size(); ++k) {
        if (ahead->there[k] != 0)
            batch_.push_back(std::move(ahead->records[k]));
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
    const ChangeKind kind = renameKindOf(from, to);
    // The plan asked ahead is written as soon as its files are asked, and before any rename
    // that is not the next one planned (it may be one of that plan's).
    writeAskedAhead(nextPlanned_ < batch_.size() && sameText(batch_[nextPlanned_].from, from) &&
                    sameText(batch_[nextPlanned_].to, to));
    if (failure_)
        throw *failure_;
    if (const std::optional<std::uint64_t> ticket = takePlanned(from, to)) {
        awaitPlan(*ticket);
    } else {
        const std::optional<FileStatus> st = base().status(from);
        if (!st)
            throw makeError(ErrorKind::kFileNotFound);
        const ChangeRecord record{kind, from, to, st->identity, st->stamp};
        write(std::span(&record, 1));
    }
    base().rename(from, to);
    count(counts_, kind);
}

namespace {

// The record of a transient name made, or gone again (the letter of the made one in lower
// case).
ChangeKind recordKindOf(TransientKind kind, bool gone) {
    const ChangeKind made = kind == TransientKind::kTemporary    ? ChangeKind::kTemporaryName
                            : kind == TransientKind::kSecondName ? ChangeKind::kSecondName
                                                                 : ChangeKind::kPlaceholder;
    return gone ? static_cast<ChangeKind>(static_cast<char>(made) - 'A' + 'a') : made;
}

}  // namespace

void JournalingFileSystem::beforeTransientName(const TransientName& name) {
    const ChangeKind kind = recordKindOf(name.kind, false);
    const ChangeRecord record{kind, name.name, name.transient, name.identity};
    write(std::span(&record, 1));
}

void JournalingFileSystem::transientNameGone(const TransientName& name) noexcept {
    const ChangeKind kind = recordKindOf(name.kind, true);
    if (failure_)
        return;
    try {
        const ChangeRecord record{kind, name.name, name.transient, name.identity, name.landed};
        journal_.note(std::span(&record, 1));
    } catch (const RunError& e) {
        // Without the note the next run checks the name again and finds nothing to do; the
        // journal's end may be cut off though, so no further change is made.
        failure_ = e;
    } catch (...) {
        failure_ = makeError(ErrorKind::kInvalidCall);
    }
}

void JournalingFileSystem::writeChange(ChangeKind kind, const Text& from, const Text& to,
                                       const std::optional<FileStatus>& st) {
    if (!st)
        throw makeError(ErrorKind::kFileNotFound);
    const ChangeRecord record{kind, from, to, st->identity, st->stamp};
    write(std::span(&record, 1));
}

void JournalingFileSystem::remove(const Text& path) {
    writeChange(ChangeKind::kDelete, path, Text(), base().status(path));
    base().remove(path);
    count(counts_, ChangeKind::kDelete);
}

void JournalingFileSystem::moveToTrashPlace(const Text& path, const TrashPlace& place) {
    writeChange(ChangeKind::kTrash, path, place.file, base().status(path));
    base().moveToTrashPlace(path, place);
    count(counts_, ChangeKind::kTrash);
}

void JournalingFileSystem::bringBackFromTrash(const TrashPlace& place, const Text& path) {
    writeChange(ChangeKind::kMove, place.file, path, base().trashedStatus(place));
    base().bringBackFromTrash(place, path);
    count(counts_, ChangeKind::kMove);
}

void JournalingFileSystem::makeDirectory(const Text& path) {
    writeChange(ChangeKind::kMakeDirectory, path, Text(), FileStatus{});
    base().makeDirectory(path);
    count(counts_, ChangeKind::kMakeDirectory);
}

void JournalingFileSystem::removeDirectory(const Text& path) {
    writeChange(ChangeKind::kRemoveDirectory, path, Text(), base().status(path));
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

    // Whether a rename in the directory of `path` keeps a file's modification time (see
    // MediumTraits::renameKeepsTimes).
    bool timesKept(const Text& path) {
        try {
            return fs_.medium(Text(splitPath(path).directory)).renameKeepsTimes;
        } catch (const RunError&) {
            return true;
        }
    }
    std::optional<FileStatus> at(const Text& path) {
        if (dryRun_) {
            const auto it = overlay_.find(path);
            if (it != overlay_.end())
                return it->second;
        }
        return fs_.status(path);
    }
    // Raises 58 when `to` is taken, as a real rename would.
    void rename(const Text& from, const Text& to) {
        if (!dryRun_)
            return fs_.rename(from, to);
        if (at(to))
            throw makeError(ErrorKind::kFileExists);
        pretend(to, at(from));
        pretend(from, std::nullopt);
    }
    void removeDirectory(const Text& path) {
        if (!pretend(path, std::nullopt))
            fs_.removeDirectory(path);
    }
    void makeDirectory(const Text& path) {
        if (!pretend(path, FileStatus{}))
            fs_.makeDirectory(path);
    }
    std::optional<FileStatus> inTrash(const TrashPlace& place) {
        if (dryRun_ && overlay_.contains(place.file))
            return overlay_.at(place.file);
        return fs_.trashedStatus(place);
    }
    void bringBack(const TrashPlace& place, const Text& path) {
        if (!dryRun_)
            return fs_.bringBackFromTrash(place, path);
        pretend(path, inTrash(place));
        pretend(place.file, std::nullopt);
    }

  private:
    // In a dry run, notes what `path` would hold now, and says so (nothing is done on disk).
    bool pretend(const Text& path, std::optional<FileStatus> now) {
        if (dryRun_)
            overlay_[path] = std::move(now);
        return dryRun_;
    }

    FileSystem& fs_;
    bool dryRun_;
    std::map<Text, std::optional<FileStatus>> overlay_;
};

bool isRenameRecord(const ChangeRecord& r) {
    return r.kind == ChangeKind::kRename || r.kind == ChangeKind::kMove;
}

// A change a user sees and an undo counts: a rename, a move, a file moved to the Trash.
bool isChange(ChangeKind kind) {
    return kind == ChangeKind::kRename || kind == ChangeKind::kMove || kind == ChangeKind::kTrash;
}

// What undoing one record came to: a step to tell, or nothing when the change is as before
// the run already (never made, or undone before).
using OneUndo = std::optional<UndoStep>;

UndoStep told(UndoOutcome outcome, const ChangeRecord& r) {
    return UndoStep{outcome, &r, {}};
}

// The undo of a rename whose new name was found as `atNew` (asked a moment ago).
OneUndo undoRename(UndoView& view, const ChangeRecord& r, const std::optional<FileStatus>& atNew) {
    // The recorded file; where the rename itself stamped it with its own time, its identity
    // and size tell it.
    auto isTheFile = [&](const FileStatus& now) {
        return isRecordedFile(r, now) || (now.identity == r.identity &&
                                          now.stamp.size == r.stamp.size && !view.timesKept(r.to));
    };
    // Whether the file is under its old name (never renamed, or back already); asked only
    // where the new name does not hold it, so a file going back costs one status call.
    auto atOld = [&] {
        const std::optional<FileStatus> old = view.at(r.from);
        return old && isTheFile(*old);
    };
    if (!atNew || !isTheFile(*atNew)) {
        if (atOld())
            return {};
        return told(atNew ? UndoOutcome::kReplaced : UndoOutcome::kNotThere, r);
    }
    try {
        view.rename(r.to, r.from);
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kFileExists) {
            // The old name is another name of the same file (a hard link): nothing to do.
            if (atOld())
                return {};
            return told(UndoOutcome::kNameTaken, r);
        }
        if (e.number() == ErrorKind::kFileNotFound)
            return undoRename(view, r, view.at(r.to));  // gone meanwhile: look again
        throw;
    }
    return told(UndoOutcome::kMovedBack, r);
}

// The undo of a move to the Trash: the file comes back from its place there.
OneUndo undoTrash(UndoView& view, const ChangeRecord& r) {
    const TrashPlace place{r.to};
    const std::optional<FileStatus> inTrash = view.inTrash(place);
    if (!inTrash || !isRecordedFile(r, *inTrash)) {
        const std::optional<FileStatus> old = view.at(r.from);
        if (old && isRecordedFile(r, *old))
            return {};  // never moved, or back already
        return told(inTrash ? UndoOutcome::kReplaced : UndoOutcome::kNotThere, r);
    }
    if (view.at(r.from))
        return told(UndoOutcome::kNameTaken, r);
    try {
        view.bringBack(place, r.from);
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kFileExists)
            return told(UndoOutcome::kNameTaken, r);
        throw;
    }
    return told(UndoOutcome::kMovedBack, r);
}

OneUndo undoOne(UndoView& view, const ChangeRecord& r, const std::optional<FileStatus>* atNew) {
    switch (r.kind) {
        case ChangeKind::kRename:
        case ChangeKind::kMove:
            return undoRename(view, r, atNew != nullptr ? *atNew : view.at(r.to));
        case ChangeKind::kDelete: {
            const std::optional<FileStatus> there = view.at(r.from);
            if (there && isRecordedFile(r, *there))
                return {};  // the deletion never happened
            return told(UndoOutcome::kDeleted, r);
        }
        case ChangeKind::kTrash:
            return undoTrash(view, r);
        case ChangeKind::kMakeDirectory:
            if (!view.at(r.from))
                return {};  // never made, or gone already
            try {
                view.removeDirectory(r.from);
            } catch (const RunError& e) {
                if (e.number() == ErrorKind::kFileNotFound)
                    return {};
                if (e.number() == ErrorKind::kPathFileAccess ||
                    e.number() == ErrorKind::kFileExists)
                    return told(UndoOutcome::kDirectoryKept, r);
                throw;
            }
            return told(UndoOutcome::kDirectoryRemoved, r);
        case ChangeKind::kRemoveDirectory:
            if (view.at(r.from))
                return {};  // there again
            view.makeDirectory(r.from);
            return told(UndoOutcome::kDirectoryMade, r);
        default:
            return {};  // a transient name, put right before the undo (clearTransientNames)
    }
}

// Counts a step told: directories apart from the run's changes.
void tally(UndoReport& report, const UndoStep& step) {
    switch (step.outcome) {
        case UndoOutcome::kMovedBack:
            ++report.reverted;
            break;
        case UndoOutcome::kDeleted:
            ++report.deletions;
            break;
        case UndoOutcome::kDirectoryKept:
            ++report.directoriesKept;
            break;
        case UndoOutcome::kDirectoryRemoved:
        case UndoOutcome::kDirectoryMade:
            break;
        default:
            ++report.stayed;
    }
}

// Whether a step waits for others: another undo may free the name or bring the file back.
bool waitsForOthers(UndoOutcome outcome) {
    return outcome == UndoOutcome::kNameTaken || outcome == UndoOutcome::kNotThere ||
           outcome == UndoOutcome::kReplaced || outcome == UndoOutcome::kDirectoryKept;
}

}  // namespace

UndoReport undoChanges(FileSystem& fs, const std::vector<ChangeRecord>& records, bool dryRun,
                       const std::function<void(const UndoStep&)>& onStep, FileSystem* lookAhead) {
    UndoView view(fs, dryRun);
    UndoReport report;
    // Last change first. A batch of renames is written down before any of them is made, and a
    // rename that landed elsewhere gets its record after the batch, so the records need not be
    // in the order the changes were made: a file whose old name is still taken (or that is not
    // back in its place yet) is tried again once others have moved, for as long as that helps.
    // A rename tried again later never gave the file its first target: that record is passed
    // over, so that a file under that name now is never taken for it.
    const std::vector<bool> retried = triedAgain(records);
    std::vector<std::size_t> pending;
    pending.reserve(records.size());
    for (std::size_t i = records.size(); i-- > 0;) {
        if (!retried[i] && !opensTransientName(records[i]) && !closesTransientName(records[i]))
            pending.push_back(i);
    }
    auto tell = [&](const UndoStep& step) {
        if (onStep)
            onStep(step);
    };
    // The new names of a batch of renames are asked before its moves back are planned: those
    // that hold their file go into the plan, which a journal writes down in one go. A name not
    // found (or not asked) is asked again in its turn, as it may have been the old name of a
    // rename moved back since.
    using Statuses = std::vector<std::optional<FileStatus>>;
    auto ask = [&](auto&& statusOf, std::size_t at, Statuses& into) {
        const std::size_t end = std::min(pending.size(), at + FileSystem::kPlanBatch);
        into.assign(end - at, std::nullopt);
        for (std::size_t k = at; k < end; ++k) {
            const ChangeRecord& r = records[pending[k]];
            if (!isRenameRecord(r))
                continue;
            try {
                into[k - at] = statusOf(r.to);
            } catch (const RunError& e) {
                if (holdsForWholeRun(e))
                    throw;
            }
        }
    };
    Statuses atNew;
    Statuses next;
    Statuses ahead;
    std::vector<PlannedRename> plan;
    // Plans the moves back of the batch at `at` whose new names hold their file.
    auto planBatch = [&](std::size_t at, const Statuses& found) {
        plan.clear();
        for (std::size_t k = at; k < at + found.size(); ++k) {
            const ChangeRecord& r = records[pending[k]];
            if (found[k - at] && isRecordedFile(r, *found[k - at]))
                plan.push_back({&r.to, &r.from, &*found[k - at]});
        }
        if (!plan.empty())
            fs.planRenames(plan);
    };
    const auto atView = [&](const Text& path) { return view.at(path); };
    std::vector<UndoStep> waiting;  // the steps of the records to try again
    for (;;) {
        bool progress = false;
        std::vector<std::size_t> again;
        waiting.clear();
        // A real undo plans the next batch before this one's files move back, so that its
        // records go to the disk meanwhile. With a second file system to ask, the names of the
        // batch after it are asked on a thread of its own then: it only reads, and an answer
        // made stale by the moves costs a second look (a name not found) or a second try.
        std::optional<WorkThread> asking;
        if (!dryRun && !pending.empty()) {
            ask(atView, 0, atNew);
            planBatch(0, atNew);
        }
        for (std::size_t at = 0; at < pending.size(); at += FileSystem::kPlanBatch) {
            const std::size_t end = std::min(pending.size(), at + FileSystem::kPlanBatch);
            if (dryRun) {
                ask(atView, at, atNew);
            } else if (end < pending.size()) {
                if (asking) {
                    asking->join();
                    asking.reset();
                    next.swap(ahead);
                } else {
                    ask(atView, end, next);
                }
                planBatch(end, next);
                const std::size_t after = end + FileSystem::kPlanBatch;
                if (lookAhead != nullptr && after < pending.size()) {
                    asking.emplace([&, after] {
                        ask([&](const Text& path) { return lookAhead->status(path); }, after,
                            ahead);
                    });
                }
            }
            for (std::size_t k = at; k < end; ++k) {
                const std::size_t i = pending[k];
                const ChangeRecord& r = records[i];
                OneUndo done;
                try {
                    const bool known = atNew[k - at].has_value();
                    done = undoOne(view, r, known ? &atNew[k - at] : nullptr);
                } catch (const RunError& e) {
                    if (holdsForWholeRun(e))
                        throw;
                    done = UndoStep{UndoOutcome::kFailed, &r, e.description()};
                }
                if (!done) {
                    report.inPlace += isChange(r.kind) ? 1 : 0;
                    progress = true;
                    continue;
                }
                const UndoStep& step = *done;
                if (waitsForOthers(step.outcome)) {
                    again.push_back(i);
                    waiting.push_back(step);
                    continue;
                }
                if (step.reverted())
                    progress = true;
                tally(report, step);
                tell(step);
            }
            atNew.swap(next);
        }
        if (again.empty() || !progress)
            break;
        pending = std::move(again);
    }
    for (const UndoStep& step : waiting) {
        tally(report, step);
        tell(step);
    }
    return report;
}

// --- transient names left behind ---

std::vector<const ChangeRecord*> transientNamesLeft(const std::vector<ChangeRecord>& records) {
    // A note that a name is gone matches the latest such name written before it.
    std::vector<const ChangeRecord*> left;
    for (const ChangeRecord& r : records) {
        if (opensTransientName(r)) {
            left.push_back(&r);
            continue;
        }
        if (!closesTransientName(r))
            continue;
        const auto made = static_cast<ChangeKind>(static_cast<char>(r.kind) - 'a' + 'A');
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
    auto removeName = [&](const ChangeRecord& r) {
        if (!dryRun)
            fs.remove(r.to);
        tell(LeftoverOutcome::kNameRemoved, r);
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
                if (fs.exists(r.to))
                    removeName(r);
                continue;
            }
            if (r.kind == ChangeKind::kPlaceholder) {
                // A name reserved for the file: it goes only while it is still an empty file
                // (or directory) and not the file itself, renamed over it.
                const std::optional<FileStatus> held = fs.status(r.to);
                if (!held || held->identity == r.identity)
                    continue;
                if ((fs.attributes(r.to) & FileAttribute::kDirectory) != 0) {
                    try {
                        if (!dryRun)
                            fs.removeDirectory(r.to);
                    } catch (const RunError& e) {
                        if (e.number() == ErrorKind::kPathFileAccess)
                            continue;  // not empty: another's now
                        throw;
                    }
                    tell(LeftoverOutcome::kNameRemoved, r);
                } else if (held->stamp.size == 0) {
                    removeName(r);
                }  // otherwise written into, or of a size not known: another's now
                continue;
            }
            if (fs.identity(r.to) != r.identity)
                continue;  // gone, or another file's now: nothing of the run's is there
            const std::optional<FileIdentity> real = fs.identity(r.from);
            if (real == r.identity) {
                removeName(r);  // the file has its real name as well: the added name goes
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
