#include "platform/posix/run_session.hpp"

#include <utility>

#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {

std::unique_ptr<RunSession> RunSession::open(const RunSetUp& setUp) {
    std::unique_ptr<RunSession> session(new RunSession());

    // 1. No other run acts in the tree while this one lasts.
    if (setUp.lockTree) {
        try {
            session->lock_ = TreeLock::acquire(setUp.top, setUp.onBusy);
        } catch (const TreeLock::FolderUnreachable& e) {
            throw RunSetUpError(RunSetUpError::Step::kConfine, e);
        } catch (const RunError& e) {
            throw RunSetUpError(RunSetUpError::Step::kLock, e);
        }
        if (!session->lock_)
            return nullptr;
    }

    // 2. Nothing outside the folder is ever reached, not even through a directory swapped for
    // a symbolic link during the run.
    try {
        if (setUp.makeDisk) {
            session->disk_ = setUp.makeDisk(setUp.top);
        } else {
            auto disk = std::make_unique<PosixFileSystem>();
            disk->confineTo(setUp.top);
            session->disk_ = std::move(disk);
            // A second view of the same disk, which the journal asks a plan's files through
            // while the renames before that plan are made.
            auto statuses = std::make_unique<PosixFileSystem>();
            statuses->confineTo(setUp.top);
            session->statusDisk_ = std::move(statuses);
        }
    } catch (const RunError& e) {
        throw RunSetUpError(RunSetUpError::Step::kConfine, e);
    }

    // 3. Where renames cannot refuse to replace, the run says so once, of its folder (not of
    // the sub-folder it met that in first), and goes on.
    if (setUp.onUnsafeRename) {
        Text folder = setUp.top;
        ensureTrailingSeparator(folder);
        session->disk_->setUnsafeRenameNotice(
            [notice = setUp.onUnsafeRename, folder](const Text&) { notice(folder); });
    }

    // 4. A file that a run stopped in the middle of a rename left under a name not its own gets
    // its name back before this run lists the folder.
    if (setUp.journals != nullptr && setUp.clearLeftovers && !setUp.top.empty()) {
        try {
            clearLeftovers(*setUp.journals, *session->disk_, setUp.top,
                           setUp.onLeftover ? setUp.onLeftover
                                            : std::function<void(const LeftoverStep&)>(
                                                  [](const LeftoverStep&) {}));
        } catch (const RunError&) {
            // A journal folder that cannot be read holds nothing to put right.
        }
    }

    // 5. Every change is written to the run's journal before it is made. A journal that cannot
    // be kept stops the run before anything is changed. (The lock a run holds on its own
    // journal, which tells the leftover clearing of other runs that it is still alive, is
    // taken here, with the journal.)
    if (setUp.journals != nullptr && setUp.journal) {
        try {
            setUp.journals->prepare();
        } catch (const RunError& e) {
            throw RunSetUpError(RunSetUpError::Step::kJournal, e);
        }
        session->journal_.emplace(*setUp.journals,
                                  JournalHeader{journalTimeNow(), setUp.top, 0, setUp.label});
        session->journaled_.emplace(*session->disk_, *session->journal_,
                                    session->statusDisk_.get());
    } else if (setUp.countWithoutJournal) {
        session->journaled_.emplace(*session->disk_, session->noJournal_);
    }
    return session;
}

void RunSession::finish(bool stopped) {
    if (finished_)
        return;
    finished_ = true;
    if (journal_ && !stopped)
        journal_->finish(journaled_->counts());
}

RunSession::~RunSession() {
    finish();
    journaled_.reset();
    if (disk_)
        disk_->setUnsafeRenameNotice({});
}

}  // namespace quorvel
