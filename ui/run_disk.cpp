#include "ui/run_disk.hpp"

#include "engine/engine_support.hpp"
#include "ui/events_meanwhile.hpp"

namespace quorvel {

RunDisk::RunDisk(FileSystem& disk, const std::optional<JournalStore>& store, const Text& top,
                 UserServices& services)
    : disk_(disk) {
    if (store && !top.empty())
        putBackLeftovers(*store, top, services);
    disk_.setUnsafeRenameNotice([&services](const Text& directory) {
        services.messageBox(unsafeRenameWarning(directory), Buttons::kOk);
    });
    if (store) {
        journal_.emplace(*store, JournalHeader{journalTimeNow(), top, 0});
        journaled_.emplace(disk, *journal_);
    } else {
        journaled_.emplace(disk, noJournal_);
    }
}

RunDisk::~RunDisk() {
    if (journal_ && !finished_)
        journal_->finish(journaled_->counts());
    journaled_.reset();
    disk_.setUnsafeRenameNotice({});
}

void RunDisk::finish(UserServices& services, bool stopped) {
    if (finished_)
        return;
    finished_ = true;
    if (!journal_ || stopped)
        return;
    const ChangeCounts counts = journaled_->counts();
    withEventsMeanwhile(services, [this, &counts] {
        journal_->finish(counts);
        return 0;
    });
}

void RunDisk::putBackLeftovers(const JournalStore& store, const Text& top, UserServices& services) {
    Text notPutBack;
    try {
        clearLeftovers(store, disk_, top, [&](const LeftoverStep& step) {
            const ChangeRecord& r = *step.record;
            if (step.outcome == LeftoverOutcome::kNameTaken)
                notPutBack += U"\n" + r.to + U": " + r.from + U" is taken";
            else if (step.outcome == LeftoverOutcome::kFailed)
                notPutBack += U"\n" + r.to + U": " + step.reason;
        });
    } catch (const RunError&) {
        return;  // a journal folder that cannot be read holds nothing to put right
    }
    if (!notPutBack.empty())
        services.messageBox(
            U"A run stopped in the middle of a rename left files under "
            U"names not their own; these could not be put back:" +
                notPutBack,
            Buttons::kOk);
}

Answer RunCounters::messageBox(const Text& prompt, Buttons buttons, const Text& title) {
    if (preview_ && buttons == Buttons::kOkCancel)
        return Answer::kOk;
    if (preview_ && buttons == Buttons::kYesNo)
        return Answer::kNo;
    return base_.messageBox(prompt, buttons, title);
}

void RunCounters::showProgress(long long value, int index) {
    if (index == 0) {
        // A directory's rows start at 0; a count after them repeats the directory's own.
        if (value == 0)
            inDirectory_ = true;
        base_.showProgress(inDirectory_ ? finished_ + value : finished_, 0);
    } else {
        base_.showProgress(counts_ != nullptr ? counts_->renames : value, index);
    }
}

}  // namespace quorvel
