#include "engine/clean_ahead.hpp"

#include <algorithm>

#include "engine/clean_name.hpp"
#include "platform/parallel.hpp"

namespace quorvel {

namespace {

// Rows cleaned at once, shared among the threads: the window's events wait for a chunk (a few
// milliseconds), and each chunk starts its threads anew.
constexpr std::size_t kChunkRows = 16384;
constexpr std::size_t kMostThreads = 4;

// Thrown by the world of the cleaning ahead wherever the cleaning asks more of it than whether
// a path is too long: the row is then left to the row loop. Nothing catches it on the way, as
// it is no RunError.
struct AsksTheRun {};

// The world of a cleaning made ahead: the real file system's answer to whether a path is too
// long where it is not, and nothing else.
class OnlyLengths final : public FileSystem, public UserServices, public ArchiveTester {
  public:
    explicit OnlyLengths(const FileSystem& fs) : fs_(fs) {}

    bool tooLong(const Text& path) const override {
        if (fs_.tooLong(path))
            throw AsksTheRun{};  // the cleaning numbers such a target from the disk
        return false;
    }

    std::vector<Text> list(const Text&, ListKind) override { throw AsksTheRun{}; }
    bool exists(const Text&) override { throw AsksTheRun{}; }
    bool sameFile(const Text&, const Text&) override { throw AsksTheRun{}; }
    unsigned attributes(const Text&) override { throw AsksTheRun{}; }
    void rename(const Text&, const Text&) override { throw AsksTheRun{}; }
    void remove(const Text&) override { throw AsksTheRun{}; }
    void makeDirectory(const Text&) override { throw AsksTheRun{}; }
    void changeDirectory(const Text&) override { throw AsksTheRun{}; }
    void checkDirectory(const Text&) override { throw AsksTheRun{}; }
    bool caseSensitive() const override { throw AsksTheRun{}; }
    std::optional<FileIdentity> identity(const Text&) override { throw AsksTheRun{}; }
    void removeDirectory(const Text&) override { throw AsksTheRun{}; }

    Answer messageBox(const Text&, Buttons, const Text&) override { throw AsksTheRun{}; }
    void processPendingEvents() override { throw AsksTheRun{}; }
    void showProgress(long long, int) override { throw AsksTheRun{}; }
    void showArchiveStatus(const Text&) override { throw AsksTheRun{}; }
    void closeArchiveStatus() override { throw AsksTheRun{}; }

    int test(const Text&) override { throw AsksTheRun{}; }
    Text describe(int) override { throw AsksTheRun{}; }

  private:
    const FileSystem& fs_;
};

// Whether the cleaning of a name may ask the disk or the user more than a path's length: an
// archive test, or a rule of a type that moves, makes or deletes anything. Cleaning such names
// ahead would mostly be done twice.
bool mayAskMore(OptionFlags flags, const RuleSet& rules) {
    if ((flags & option::kTestZips) != 0)
        return true;
    return std::any_of(rules.begin(), rules.end(), [](const ActionRule& rule) {
        return rule.type == RuleType::kConvertToDirectory ||
               rule.type == RuleType::kDeleteFileConfirm ||
               rule.type == RuleType::kDeleteFileNoConfirm;
    });
}

}  // namespace

bool CleaningAhead::asksOnlyLengths(OptionFlags flags, const RuleSet& rules) {
    return !mayAskMore(flags, rules);
}

bool CleaningAhead::cleanEveryRow(const FileSystem& fs, NameTable& table, const Text& dir,
                                  const Text& ext, OptionFlags flags, const RuleSet& rules) {
    if (mayAskMore(flags, rules))
        return false;
    OnlyLengths world(fs);
    Platform platform{world, world, world};
    CleanScratch scratch;
    Text where = dir;
    try {
        for (NameRow& row : table)
            row.proposed = cleanName(platform, where, row.original, ext, flags, rules, scratch);
        return true;
    } catch (const AsksTheRun&) {
        for (NameRow& row : table)
            row.proposed.clear();
        return false;
    }
}

CleaningAhead::CleaningAhead(const FileSystem& fs, const NameTable& table, const Text& dir,
                             const Text& ext, OptionFlags flags, const RuleSet& rules)
    : fs_(fs), table_(table), dir_(dir), ext_(ext), flags_(flags), rules_(rules) {
    if (table.size() >= kRowsForThreads && !mayAskMore(flags, rules))
        threads_ = usableThreads(kMostThreads);
}

std::optional<Text> CleaningAhead::take(std::size_t i) {
    if (threads_ < 2)
        return std::nullopt;
    if (i < chunkFrom_ || i >= chunkFrom_ + proposals_.size())
        cleanChunkAt(i);
    const std::size_t k = i - chunkFrom_;
    if (ready_[k] == 0)
        return std::nullopt;
    return std::move(proposals_[k]);
}

void CleaningAhead::cleanChunkAt(std::size_t from) {
    const std::size_t count = std::min(kChunkRows, table_.size() - from);
    chunkFrom_ = from;
    proposals_.assign(count, Text());
    ready_.assign(count, 0);
    OnlyLengths world(fs_);
    inParallel(threads_, [&](std::size_t part) {
        Platform platform{world, world, world};
        CleanScratch scratch;
        Text dir = dir_;
        const std::size_t end = count * (part + 1) / threads_;
        for (std::size_t k = count * part / threads_; k < end; ++k) {
            try {
                proposals_[k] = cleanName(platform, dir, table_[from + k].original, ext_, flags_,
                                          rules_, scratch);
                ready_[k] = 1;
            } catch (const AsksTheRun&) {
                // Left to the row loop.
            }
        }
    });
}

}  // namespace quorvel
