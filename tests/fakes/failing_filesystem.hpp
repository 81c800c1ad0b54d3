// A file system for fault-injection tests: wraps any FileSystem, numbers every call made
// through it and makes a chosen call fail with a chosen error, as a full disk, a refused
// permission or a file taken away by another program would.
//
// Counted calls are the nine that go to the disk and may fail: list, exists, sameFile,
// attributes, rename, remove, makeDirectory, changeDirectory and checkDirectory. caseSensitive and
// tooLong describe the file system rather than ask it anything and cannot fail, so they are passed
// on without being counted.
//
// A failing call fails before it reaches the wrapped file system: nothing changes on it.
#pragma once

#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/journal.hpp"

namespace quorvel::testkit {

class FailingFileSystem : public FileSystem {
  public:
    enum class Mode {
        kOnce,       // only call number n fails; the ones after it go through
        kFromThenOn  // call n and every later one fail, as on a disk that stays full
    };

    // One counted call, as it was made.
    struct Call {
        std::string op;            // "list", "exists", "same", "attributes", "rename", "remove",
                                   // "mkdir", "chdir", "checkdir"
        Text path;                 // the path (for rename: the source)
        Text to;                   // rename: the target; list: "files", "dirs" or "all"
        std::vector<Text> listed;  // list: the names the wrapped file system returned
        bool failed = false;       // this call was made to fail
        int innerError = 0;        // the error the wrapped file system raised itself, if any
    };

    explicit FailingFileSystem(FileSystem& inner) : inner_(inner) {}

    // Makes call number `n` (counting from 1) fail with error `number` and its standard
    // description. n = 0 makes no call fail.
    void failAt(long long n, int number, Mode mode = Mode::kOnce) {
        failAt_ = n;
        errorNumber_ = number;
        mode_ = mode;
    }

    // How many counted calls were made so far.
    long long calls() const { return static_cast<long long>(log_.size()); }
    // Every counted call in order; call number k is log()[k - 1].
    const std::vector<Call>& log() const { return log_; }
    // How many calls were made to fail.
    long long failures() const { return failures_; }

    std::vector<Text> list(const Text& dir, ListKind kind) override {
        const Text what = kind == ListKind::kFiles         ? U"files"
                          : kind == ListKind::kDirectories ? U"dirs"
                                                           : U"all";
        Call& call = begin("list", dir, what);
        call.listed = inner_.list(dir, kind);
        return call.listed;
    }
    bool exists(const Text& path) override {
        begin("exists", path);
        return inner_.exists(path);
    }
    bool sameFile(const Text& a, const Text& b) override {
        begin("same", a, b);
        return inner_.sameFile(a, b);
    }
    unsigned attributes(const Text& path) override {
        begin("attributes", path);
        return inner_.attributes(path);
    }
    void rename(const Text& from, const Text& to) override {
        begin("rename", from, to);
        try {
            inner_.rename(from, to);
        } catch (const RunError& e) {
            log_.back().innerError = e.number();
            throw;
        }
    }
    void remove(const Text& path) override {
        begin("remove", path);
        inner_.remove(path);
    }
    void makeDirectory(const Text& path) override {
        begin("mkdir", path);
        inner_.makeDirectory(path);
    }
    void changeDirectory(const Text& path) override {
        begin("chdir", path);
        inner_.changeDirectory(path);
    }
    void checkDirectory(const Text& dir) override {
        begin("checkdir", dir);
        inner_.checkDirectory(dir);
    }
    bool caseSensitive() const override { return inner_.caseSensitive(); }
    bool tooLong(const Text& path) const override { return inner_.tooLong(path); }
    // Passed on without being counted: the plan changes nothing, the identity only asks.
    void planRenames(std::span<const PlannedRename> renames) override {
        inner_.planRenames(renames);
    }
    std::optional<FileIdentity> identity(const Text& path) override {
        return inner_.identity(path);
    }
    std::optional<FileStatus> status(const Text& path) override { return inner_.status(path); }
    void removeDirectory(const Text& path) override {
        begin("rmdir", path);
        inner_.removeDirectory(path);
    }

  private:
    // Numbers the call and raises the chosen error when it is the one to fail. The returned
    // reference is valid until the next call.
    Call& begin(const char* op, const Text& path, const Text& to = Text()) {
        log_.push_back(Call{op, path, to, {}, false, 0});
        const long long n = calls();
        const bool fail =
            failAt_ > 0 && (n == failAt_ || (mode_ == Mode::kFromThenOn && n > failAt_));
        if (fail) {
            log_.back().failed = true;
            ++failures_;
            throw makeError(errorNumber_);
        }
        return log_.back();
    }

    FileSystem& inner_;
    long long failAt_ = 0;
    int errorNumber_ = 0;
    Mode mode_ = Mode::kOnce;
    long long failures_ = 0;
    std::vector<Call> log_;
};

// The journal's side of the fault sweep: a JournalWriter that keeps every record it was given
// and makes its n-th append fail (once, or from then on, as a disk that stays full), before
// anything of that append is kept. Each kept append notes how many calls the file system
// below had seen by then, so a test can tell whether a change came after its record.
class FailingJournal : public JournalWriter {
  public:
    struct Kept {
        ChangeRecord record;
        long long callsBefore;  // counted file-system calls made before the append
    };

    explicit FailingJournal(const FailingFileSystem* fs = nullptr) : fs_(fs) {}

    void failAt(long long n, int number, FailingFileSystem::Mode mode) {
        failAt_ = n;
        errorNumber_ = number;
        mode_ = mode;
    }

    void append(std::span<const ChangeRecord> records) override {
        ++appends_;
        const bool fail =
            failAt_ > 0 && (appends_ == failAt_ ||
                            (mode_ == FailingFileSystem::Mode::kFromThenOn && appends_ > failAt_));
        if (fail) {
            if (failures_++ == 0)
                callsAtFirstFailure_ = fs_ != nullptr ? fs_->calls() : 0;
            throw makeError(errorNumber_);
        }
        for (const ChangeRecord& r : records)
            kept_.push_back(Kept{r, fs_ != nullptr ? fs_->calls() : 0});
    }

    long long appends() const { return appends_; }
    long long failures() const { return failures_; }
    const std::vector<Kept>& kept() const { return kept_; }
    // The file-system calls made before the first failed append; -1 when none failed.
    long long callsAtFirstFailure() const { return callsAtFirstFailure_; }

  private:
    const FailingFileSystem* fs_;
    long long failAt_ = 0;
    int errorNumber_ = 0;
    FailingFileSystem::Mode mode_ = FailingFileSystem::Mode::kOnce;
    long long appends_ = 0;
    long long failures_ = 0;
    long long callsAtFirstFailure_ = -1;
    std::vector<Kept> kept_;
};

}  // namespace quorvel::testkit
