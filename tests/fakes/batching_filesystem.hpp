// A test file system's batches of renames made at a chosen moment: at once (as one making them
// on a thread of its own may have done before the caller takes them back), only when the
// caller takes them back, or then cut short after every `cutAfter` renames without a reason
// (the caller hands the rest over again). Once a batch has stopped short, the batches started
// before it was taken back are not made. Every other change made to the disk while batches
// are under way is noted: a caller must make none.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/filesystem.hpp"
#include "platform/text.hpp"

namespace quorvel::testkit {

template <class Base>
class BatchingFileSystem : public Base {
  public:
    enum class Mode { kAtOnce, kLater, kCutShort };
    Mode mode = Mode::kLater;
    std::size_t cutAfter = 2;  // with kCutShort
    std::size_t batches = 0;   // started
    std::size_t mostUnderWay = 0;
    std::vector<std::string> changedWhileUnderWay;

    void startRenames(std::span<const PlannedRename> renames) override {
        ++batches;
        Batch& batch = underWay_.emplace_back();
        batch.renames.assign(renames.begin(), renames.end());
        mostUnderWay = std::max(mostUnderWay, underWay_.size());
        if (mode != Mode::kAtOnce)
            return;
        batch.madeAtOnce = true;
        if (std::any_of(underWay_.begin(), underWay_.end() - 1,
                        [](const Batch& b) { return b.made.stoppedShort; })) {
            batch.made.stoppedShort = !renames.empty();
            return;
        }
        makeOf(batch, renames.size());
    }
    RenamesMade finishRenames() override {
        Batch batch = std::move(underWay_.front());
        underWay_.pop_front();
        if (batch.madeAtOnce)
            return batch.made;
        if (skipping_ > 0) {
            --skipping_;
            return RenamesMade{0, std::nullopt, !batch.renames.empty()};
        }
        std::size_t upTo = batch.renames.size();
        if (mode == Mode::kCutShort)
            upTo = std::min(upTo, cutAfter - counted_ % cutAfter);
        makeOf(batch, upTo);
        if (batch.made.stoppedShort)
            skipping_ = underWay_.size();  // started before the caller heard of it
        return batch.made;
    }
    void rename(const Text& from, const Text& to) override {
        noteChange("rename " + encodeUtf8(from));
        Base::rename(from, to);
    }
    void remove(const Text& path) override {
        noteChange("remove " + encodeUtf8(path));
        Base::remove(path);
    }
    void makeDirectory(const Text& path) override {
        noteChange("mkdir " + encodeUtf8(path));
        Base::makeDirectory(path);
    }

  private:
    struct Batch {
        std::vector<PlannedRename> renames;
        bool madeAtOnce = false;
        RenamesMade made;
    };
    void makeOf(Batch& batch, std::size_t upTo) {
        making_ = true;
        batch.made = renameEach(*this, std::span(batch.renames).first(upTo));
        making_ = false;
        counted_ += batch.made.made;
        batch.made.stoppedShort = batch.made.made < batch.renames.size();
    }
    void noteChange(const std::string& change) {
        if (!making_ && !underWay_.empty())
            changedWhileUnderWay.push_back(change);
    }

    std::deque<Batch> underWay_;
    std::size_t skipping_ = 0;
    std::size_t counted_ = 0;
    bool making_ = false;
};

}  // namespace quorvel::testkit
