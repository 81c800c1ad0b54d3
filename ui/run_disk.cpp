#include "ui/run_disk.hpp"

#include "engine/batch.hpp"
#include "engine/engine_support.hpp"
#include "platform/path.hpp"
#include "ui/events_meanwhile.hpp"

namespace quorvel {

void RunDisk::finish(UserServices& services, bool stopped) {
    withEventsMeanwhile(services, [this, stopped] {
        session_->finish(stopped);
        return 0;
    });
}

Answer RunCounters::messageBox(const Text& prompt, Buttons buttons, const Text& title) {
    if (preview_ && buttons == Buttons::kOkCancel)
        return Answer::kOk;
    if (preview_ && buttons == Buttons::kYesNo)
        return Answer::kNo;
    // A pretended rename's name too long for the file system: its row is marked instead.
    if (preview_ && TextView(prompt).starts_with(message::kNameTooLong))
        return Answer::kOk;
    return base_.messageBox(prompt, buttons, title);
}

void RunCounters::showProgress(long long value, int index) {
    if (index == 0) {
        // A directory's rows start at 0; a count after them repeats the directory's own.
        if (value == 0)
            inDirectory_ = true;
        base_.showProgress(inDirectory_ ? finished_ + value : finished_, 0);
    } else if (!preview_) {
        // A preview's renames are only pretended: nothing to count.
        base_.showProgress(counts_ != nullptr ? counts_->renames : value, index);
    }
}

void NumberedRenames::expect(const Text& dir, const NameTable& rows) {
    Text where = dir;
    ensureTrailingSeparator(where);
    const std::hash<Text> hash;
    for (const NameRow& row : rows) {
        if (shouldTick(row))
            proposals_[hash(where + row.original)] = hash(where + row.proposed);
    }
}

void NumberedRenames::rename(const Text& from, const Text& to) {
    base().rename(from, to);
    const std::hash<Text> hash;
    const auto it = proposals_.find(hash(from));
    if (it == proposals_.end())
        return;
    if (it->second != hash(to))
        ++numbered_;
    proposals_.erase(it);
}

}  // namespace quorvel
