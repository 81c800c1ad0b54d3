#include "platform/posix/journal_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/posix/file_io.hpp"

namespace quorvel {

namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".journal";
constexpr std::string_view kMarkSuffix = ".pending";
// What openJournal sets errno to for an entry that is not an ordinary file.
constexpr int EFTYPE_NOT_FILE = ENOTSUP;
// How much of a journal's ends history reads, and up to what size it reads a journal whole.
constexpr std::uint64_t kEndBytes = 64 * 1024;

// Why a journal file is not used: the words for the errors of openJournal.
std::string refusal(int e) {
    switch (e) {
        case ELOOP:
            return "it is a symbolic link";
        case EPERM:
            return "it is not a file of this user's";
        case EFTYPE_NOT_FILE:
            return "it is not a file";
        default:
            return std::strerror(e);
    }
}

// A failure of the journal in the user's words (`refused`: openJournal's), which holds for the
// whole run unless `wholeRun` is false: nothing more may be changed without a record.
RunError journalError(int e, const std::string& what, const std::string& path, bool refused = false,
                      bool wholeRun = true) {
    RunError error(errorFromErrno(e).number(),
                   decodeUtf8("Cannot " + what + " the journal " + path + ": " +
                              (refused ? refusal(e) : std::string(std::strerror(e)))));
    error.withSystemError(e);
    if (wholeRun)
        error.asWholeRun();
    return error;
}

// Flushes a directory's entries, so a file just made in it survives a power cut.
// The file "run-ID<suffix>" in `folder`.
std::string fileOf(const std::string& folder, long long id, std::string_view suffix) {
    return folder + "/" + std::string(kPrefix) + std::to_string(id) + std::string(suffix);
}

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Opens a journal file without following a symbolic link (nor waiting on a pipe), and only
// when it is an ordinary file of this user's; -1 with errno set otherwise (ELOOP: a link,
// EPERM: another user's, EFTYPE_NOT_FILE: no ordinary file).
int openJournal(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int e = 0;
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = EFTYPE_NOT_FILE;
    else if (st.st_uid != ::geteuid())
        e = EPERM;
    if (e != 0) {
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The bytes of an open journal from `offset`, `length` of them at most.
std::string readAt(int fd, std::uint64_t offset, std::uint64_t length) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw errorFromErrno(errno);
    return readUpTo(fd, length);
}

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

}  // namespace

std::string journalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::string JournalStore::defaultFolder() {
    // A state folder that is not an absolute path is to be ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (isAbsolute(state))
        return std::string(state) + "/quorvel/journal";
    const char* home = std::getenv("HOME");
    if (!isAbsolute(home)) {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (!isAbsolute(home))
        throw RunError(ErrorKind::kPathNotFound,
                       U"No folder for the journal: neither XDG_STATE_HOME nor HOME is set");
    return std::string(home) + "/.local/state/quorvel/journal";
}

void JournalStore::prepare() const {
    // Each folder on the way is made when missing, from the top down.
    for (std::size_t slash = folder_.find('/', 1);; slash = folder_.find('/', slash + 1)) {
        const std::string part = folder_.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw journalError(errno, "make the folder of", folder_);
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0)
        throw journalError(errno, "reach the folder of", folder_);
    if (!S_ISDIR(st.st_mode))
        throw journalError(ENOTDIR, "make the folder of", folder_);
    if (::access(folder_.c_str(), W_OK | X_OK) != 0)
        throw journalError(errno, "write", folder_);
}

std::string JournalStore::pathOf(long long id) const {
    return fileOf(folder_, id, kSuffix);
}

namespace {

// The ids of the files "run-ID<suffix>" in `folder`, sorted.
std::vector<long long> idsIn(const std::string& folder, std::string_view suffix) {
    std::vector<long long> ids;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
        if (errno == ENOENT)
            return ids;
        throw journalError(errno, "read", folder);
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view name(entry->d_name);
        if (name.size() <= kPrefix.size() + suffix.size() || !name.starts_with(kPrefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string_view digits =
            name.substr(kPrefix.size(), name.size() - kPrefix.size() - suffix.size());
        long long id = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (ec == std::errc() && ptr == digits.data() + digits.size() && id > 0)
            ids.push_back(id);
    }
    ::closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

std::vector<long long> JournalStore::runIds() const {
    return idsIn(folder_, kSuffix);
}

std::vector<long long> JournalStore::markedRuns() const {
    return idsIn(folder_, kMarkSuffix);
}

void JournalStore::mark(long long id) const {
    const std::string path = fileOf(folder_, id, kMarkSuffix);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw journalError(errno, "mark", path);
    ::close(fd);
    syncDirectory(folder_);
}

void JournalStore::unmark(long long id) const {
    ::unlink(fileOf(folder_, id, kMarkSuffix).c_str());
}

namespace {

// Opens journal `path` for reading; nothing when there is none. Raises RunError saying why it
// is not read.
std::optional<UniqueFd> openToRead(const std::string& path) {
    const int fd = openJournal(path, O_RDONLY);
    if (fd >= 0)
        return std::optional<UniqueFd>(std::in_place, fd);
    if (errno == ENOENT)
        return std::nullopt;
    throw journalError(errno, "read", path, true, false);
}

}  // namespace

std::optional<JournalContents> JournalStore::read(long long id) const {
    const std::optional<UniqueFd> fd = openToRead(pathOf(id));
    if (!fd)
        return std::nullopt;
    return parseJournal(readAt(fd->get(), 0, ~std::uint64_t{0}));
}

std::optional<JournalContents> JournalStore::readSummary(long long id) const {
    const std::optional<UniqueFd> fd = openToRead(pathOf(id));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        throw errorFromErrno(errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > 2 * kEndBytes) {
        const std::string head = readAt(fd->get(), 0, kEndBytes);
        const std::string tail = readAt(fd->get(), size - kEndBytes, kEndBytes);
        if (std::optional<JournalContents> ends = parseJournalEnds(head, tail))
            return ends;
    }
    return parseJournal(readAt(fd->get(), 0, ~std::uint64_t{0}));
}

bool JournalStore::live(long long id) const {
    const int fd = openJournal(pathOf(id), O_RDONLY);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void JournalStore::markUndone(long long id, const UndoMark& mark) const {
    const std::string path = pathOf(id);
    const int fd = openJournal(path, O_RDWR | O_APPEND);
    if (fd < 0)
        throw journalError(errno, "write", path, true);
    UniqueFd owned(fd);
    // The mark is written in the journal's own form.
    const std::string first = readAt(fd, 0, 256);
    const int version = std::max(1, journalVersionOf(std::string_view(first).substr(
                                        0, std::min(first.find('\n'), first.size()))));
    // A journal cut off by a crash may end inside a line: the mark starts a line of its own.
    std::string line = formatUndone(mark, version);
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
        last != '\n')
        line.insert(line.begin(), '\n');
    int e = writeAll(fd, line);
    if (e == 0 && ::fdatasync(fd) != 0)
        e = errno;
    if (e != 0)
        throw journalError(e, "write", path);
}

std::optional<long long> JournalStore::lastRunToUndo(
    const std::function<void(long long id, const std::string& why)>& passedOver,
    JournalContents* contents) const {
    const std::vector<long long> ids = runIds();
    auto pass = [&](long long id, const std::string& why) {
        if (passedOver)
            passedOver(id, why);
        return false;
    };
    // Reads run `id` into `run`; false (told) when it cannot be read.
    auto readInto = [&](long long id, std::optional<JournalContents>& run, bool whole) {
        try {
            run = whole ? read(id) : readSummary(id);
            return true;
        } catch (const RunError& e) {
            return pass(id, encodeUtf8(e.description()));
        }
    };
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        std::optional<JournalContents> run;
        if (!readInto(*it, run, false) || !run || run->header.undoes != 0 ||
            run->header.top.empty() || run->undone())
            continue;
        if (live(*it)) {
            pass(*it, "it is still going on");
            continue;
        }
        // The run to undo is read whole: damage anywhere in it passes it over.
        if (!run->damage && (!readInto(*it, run, true) || !run))
            continue;
        if (run->damage) {
            pass(*it, "its journal is damaged at line " + std::to_string(run->damage->line) + " (" +
                          run->damage->what + ")");
            continue;
        }
        if (contents != nullptr)
            *contents = std::move(*run);
        return *it;
    }
    return std::nullopt;
}

UndoRunResult undoRun(const JournalStore& store, long long id, const JournalContents& run,
                      FileSystem& disk, const std::function<void(const UndoStep&)>& onStep,
                      const std::function<void(const LeftoverStep&)>& onLeftover,
                      FileSystem* lookAhead) {
    store.prepare();
    if (store.live(id))
        throw RunError(ErrorKind::kPathFileAccess,
                       decodeUtf8("run " + std::to_string(id) +
                                  " is still going on; it can be undone once it has ended"));
    UndoRunResult result;
    // A file the run left under a name not its own gets its name back first.
    result.leftoversCleared = clearLeftoversOf(store, id, run, disk, Text(), false, onLeftover);
    RunJournal journal(store, {journalTimeNow(), run.header.top, id});
    JournalingFileSystem fs(disk, journal);
    // What an earlier undo reverted is found in place now, like what was never made: the mark
    // tells them apart.
    const long long before = !run.mark                ? 0
                             : run.mark->reverted < 0 ? std::numeric_limits<long long>::max()
                                                      : run.mark->reverted;
    try {
        result.report = undoChanges(fs, run.records, false, onStep, lookAhead);
    } catch (const RunError&) {
        journal.finish(fs.counts());
        throw;
    }
    journal.finish(fs.counts());
    const UndoReport& r = result.report;
    const long long earlier = std::min(before, r.inPlace);
    result.neverMade = r.inPlace - earlier;
    result.mark = fittedMark({journal.id() != 0 ? journal.id() : -1, earlier + r.reverted,
                              earlier + r.reverted + r.stayed},
                             run.finished);
    store.markUndone(id, result.mark);
    // A redo: the run the undone undo had reverted has those changes made again.
    if (run.header.undoes != 0 && r.reverted > 0) {
        std::optional<JournalContents> first;
        try {
            first = store.readSummary(run.header.undoes);
        } catch (const RunError&) {
        }
        if (first && first->mark) {
            UndoMark m = *first->mark;
            if (m.reverted < 0)  // a mark of the first form: "all", whatever that was
                m.reverted = m.changes = r.reverted;
            m.by = result.mark.by;
            m.reverted = std::max<long long>(0, m.reverted - r.reverted);
            store.markUndone(run.header.undoes, m);
        }
    }
    return result;
}

void JournalStore::prune(std::size_t keep, long long spared) const {
    const std::vector<long long> ids = runIds();
    if (ids.size() <= keep)
        return;
    const std::vector<long long> marked = markedRuns();
    for (std::size_t i = 0; i < ids.size() - keep; ++i) {
        // A marked journal is what tells the next run where a file stands under a name that is
        // not its own; a live run still writes into its own.
        if (ids[i] == spared || std::binary_search(marked.begin(), marked.end(), ids[i]) ||
            live(ids[i]))
            continue;
        ::unlink(pathOf(ids[i]).c_str());
    }
}

bool clearLeftoversOf(const JournalStore& store, long long id, const JournalContents& run,
                      FileSystem& disk, const Text& top, bool dryRun,
                      const std::function<void(const LeftoverStep&)>& onStep) {
    if (transientNamesLeft(run.records).empty())
        return true;
    const bool cleared = clearTransientNames(disk, run.records, top, dryRun, onStep);
    // Once none is left, even below other folders, the run needs no further look.
    if (!dryRun && clearTransientNames(disk, run.records, Text(), true, {}))
        store.unmark(id);
    return cleared;
}

bool clearLeftovers(const JournalStore& store, FileSystem& disk, const Text& top,
                    const std::function<void(const LeftoverStep&)>& onStep) {
    bool cleared = true;
    for (const long long id : store.markedRuns()) {
        std::optional<JournalContents> run;
        try {
            run = store.read(id);
        } catch (const RunError&) {
            continue;
        }
        if (!run) {
            store.unmark(id);  // its journal is gone: nothing tells of its names any more
            continue;
        }
        if (store.live(id))
            continue;  // its renames are under way: their names are its own to put right
        cleared = clearLeftoversOf(store, id, *run, disk, top, false, onStep) && cleared;
    }
    return cleared;
}

RunJournal::~RunJournal() {
    endFlushing();
    if (fd_ >= 0) {
        // The zeros written ahead go; should this fail, readers pass over them.
        if (reserved_ > end_)
            (void)::ftruncate(fd_, static_cast<off_t>(end_));
        ::close(fd_);
    }
}

int RunJournal::writeAtEnd(const std::string& bytes) {
    if (const int e = writeAllAt(fd_, bytes, end_); e != 0)
        return e;
    end_ += bytes.size();
    if (reserving_ && end_ >= reserved_) {
        // The records went past the zeros (this flush grows the file, once a step): zeros
        // again up to the next step. They come after the records, so a run killed meanwhile
        // leaves its records whole.
        constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
        const std::uint64_t target = (end_ / kStep + 1) * kStep;
        static const std::string zeros(64 * 1024, '\0');
        std::uint64_t at = end_;
        while (at < target) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), target - at));
            if (writeAllAt(fd_, std::string_view(zeros).substr(0, n), at) != 0)
                break;
            at += n;
        }
        if (at < target) {
            // No room for the zeros (a disk nearly full, a quota): what was added goes, and the
            // records are written as they come, the file growing with each.
            (void)::ftruncate(fd_, static_cast<off_t>(end_));
            reserving_ = false;
        } else {
            reserved_ = target;
        }
    }
    return 0;
}

void RunJournal::endFlushing() {
    if (!flusher_.joinable())
        return;
    {
        const std::lock_guard lock(flushMutex_);
        ending_ = true;
    }
    flushChanged_.notify_all();
    flusher_.join();
}

void RunJournal::flushAhead() {
    std::unique_lock lock(flushMutex_);
    for (;;) {
        flushChanged_.wait(lock,
                           [&] { return ending_ || (written_ > flushed_ && flushError_ == 0); });
        if (written_ <= flushed_ || flushError_ != 0)
            return;  // ending, with nothing (more) to flush
        // Everything up to the last ticket written is in the file: one flush covers it all.
        const std::uint64_t target = written_;
        lock.unlock();
        const int e = ::fdatasync(fd_) == 0 ? 0 : errno;
        lock.lock();
        if (e != 0)
            flushError_ = e;
        else
            flushed_ = std::max(flushed_, target);
        flushChanged_.notify_all();
    }
}

std::uint64_t RunJournal::appendAhead(std::span<const ChangeRecord> records) {
    const bool transient = std::any_of(records.begin(), records.end(), opensTransientName);
    if (fd_ < 0 || transient) {
        // The journal is made, or the run marked, with its first records on disk.
        append(records);
        return 0;
    }
    buffer_.clear();
    for (const ChangeRecord& record : records)
        appendRecord(buffer_, record);
    if (const int e = writeAtEnd(buffer_); e != 0)
        throw journalError(e, "write", store_.pathOf(id_));
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(flushMutex_);
        if (flushError_ != 0)
            throw journalError(flushError_, "write", store_.pathOf(id_));
        ticket = ++written_;
    }
    if (!flusher_.joinable()) {
        try {
            flusher_ = std::thread([this] { flushAhead(); });
        } catch (const std::system_error&) {
            // No thread to be had: the records are flushed here and now.
            if (::fdatasync(fd_) != 0)
                throw journalError(errno, "write", store_.pathOf(id_));
            const std::lock_guard lock(flushMutex_);
            flushed_ = ticket;
            return ticket;
        }
    }
    flushChanged_.notify_all();
    return ticket;
}

void RunJournal::awaitDurable(std::uint64_t ticket) {
    std::unique_lock lock(flushMutex_);
    flushChanged_.wait(lock, [&] { return flushed_ >= ticket || flushError_ != 0; });
    if (flushed_ < ticket)
        throw journalError(flushError_, "write", store_.pathOf(id_));
}

void RunJournal::create(const std::string& firstBytes) {
    store_.prepare();
    const std::vector<long long> ids = store_.runIds();
    long long id = ids.empty() ? 1 : ids.back() + 1;
    for (int attempt = 0;; ++attempt, ++id) {
        const std::string path = store_.pathOf(id);
        fd_ = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // Held while the run lasts (the kernel lets it go when the process ends, however).
            (void)::flock(fd_, LOCK_EX | LOCK_NB);
            break;
        }
        if (errno != EEXIST || attempt > 1000)  // another run took the id: take the next one
            throw journalError(errno, "make", path);
    }
    id_ = id;
    try {
        writeDurably(firstBytes);
    } catch (const RunError&) {
        // Nothing was renamed under this journal: take it away again.
        ::close(fd_);
        fd_ = -1;
        end_ = reserved_ = 0;
        ::unlink(store_.pathOf(id_).c_str());
        id_ = 0;
        throw;
    }
    syncDirectory(store_.folder());
    store_.prune(JournalStore::kKeptRuns, header_.undoes);
}

void RunJournal::writeDurably(const std::string& bytes) {
    int e = writeAtEnd(bytes);
    std::uint64_t written = 0;
    {
        const std::lock_guard lock(flushMutex_);
        written = written_;
    }
    if (e == 0 && ::fdatasync(fd_) != 0)
        e = errno;
    if (e != 0)
        throw journalError(e, "write", store_.pathOf(id_));
    // The flush covered the records appended ahead before it too.
    const std::lock_guard lock(flushMutex_);
    if (flushError_ == 0 && written > flushed_) {
        flushed_ = written;
        flushChanged_.notify_all();
    }
}

void RunJournal::append(std::span<const ChangeRecord> records) {
    long long transients = 0;
    long long closed = 0;
    for (const ChangeRecord& record : records) {
        if (opensTransientName(record))
            ++transients;
        else if (closesTransientName(record))
            ++closed;
    }
    buffer_.clear();
    if (fd_ < 0) {
        buffer_ = formatHeader(header_);
        if (transients != 0) {
            // The mark needs the run's id: the journal is made with its header alone first.
            create(buffer_);
            buffer_.clear();
        }
    }
    if (transients != 0 && !marked_) {
        store_.mark(id_);
        marked_ = true;
    }
    for (const ChangeRecord& record : records)
        appendRecord(buffer_, record);
    if (fd_ < 0)
        create(buffer_);
    else
        writeDurably(buffer_);
    transientsOpen_ += transients - closed;
}

void RunJournal::note(std::span<const ChangeRecord> records) {
    if (fd_ < 0) {
        append(records);
        return;
    }
    buffer_.clear();
    for (const ChangeRecord& record : records) {
        appendRecord(buffer_, record);
        if (closesTransientName(record))
            --transientsOpen_;
    }
    if (const int e = writeAtEnd(buffer_); e != 0)
        throw journalError(e, "write", store_.pathOf(id_));
}

void RunJournal::finish(const ChangeCounts& counts) {
    if (fd_ < 0)
        return;
    if (counts == ChangeCounts{} && transientsOpen_ == 0 && header_.undoes == 0) {
        // A run that changed nothing (its journal holds only names borne for a moment, all
        // gone again, such as a medium's probe, or renames planned and never made) leaves no
        // journal, as one that never wrote a record: it is no run to undo, and kept it would
        // count towards the runs kept and push a real one out.
        if (::unlink(store_.pathOf(id_).c_str()) == 0) {
            if (marked_)
                store_.unmark(id_);
            marked_ = false;
            return;
        }
    }
    try {
        writeDurably(formatFinished(counts));
    } catch (const RunError&) {
        // Without its end line the run's counts are taken from its records; its mark stays.
        return;
    }
    if (marked_ && transientsOpen_ == 0) {
        store_.unmark(id_);
        marked_ = false;
    }
}

}  // namespace quorvel
