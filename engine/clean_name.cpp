// cleanName: the frame around the cleaning phases, the archive test before them and the error
// handler every phase runs under.
#include "engine/clean_name.hpp"

#include <utility>

#include "engine/action_rules.hpp"
#include "engine/engine_support.hpp"
#include "engine/final_tidy.hpp"
#include "engine/normalise.hpp"
#include "engine/part_counters.hpp"
#include "engine/windows_safe.hpp"

namespace quorvel {

namespace {

constexpr char32_t kZipProblem[] = U"Problem with Zip: #";
constexpr char32_t kDeleteArchive[] = U"Delete Archive?";
using message::kLineBreak;

// Whether the lower-cased s holds x at index i; x must fit into s from i.
bool holdsLowered(TextView s, std::size_t i, TextView x) {
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (lowerChar(s[i + j]) != x[j])
            return false;
    }
    return true;
}

// The archive-test status window, closed again on every way out of the test, an error
// included, so that no window is left standing over the error message.
class StatusWindow {
  public:
    explicit StatusWindow(UserServices& ui) : ui_(ui) {}
    StatusWindow(const StatusWindow&) = delete;
    StatusWindow& operator=(const StatusWindow&) = delete;
    ~StatusWindow() {
        if (!open_)
            return;
        try {
            ui_.closeArchiveStatus();
        } catch (...) {
            // Closing a window is best effort while an error is already on its way.
        }
    }

    void show(const Text& path) {
        ui_.showArchiveStatus(path);
        open_ = true;
    }
    void close() {
        open_ = false;
        ui_.closeArchiveStatus();
    }

  private:
    UserServices& ui_;
    bool open_ = false;
};

// Tests the zip archive dir + listed name. Returns false when the archive was damaged and the
// user had it deleted: the file has no proposal then.
bool testArchive(CleanState& state) {
    Platform& platform = state.platform;
    const Text path = state.dir + state.listedName;

    StatusWindow status(platform.ui);
    status.show(path);
    platform.ui.processPendingEvents();

    int code = 0;  // an archive already gone counts as tested
    runStep([&] { code = platform.zip.test(path); });
    if (code == 0) {
        status.close();
        return true;
    }

    const Text text = platform.zip.describe(code);
    const Text report =
        kZipProblem + decimalText(code) + U" " + text + kLineBreak + platform.ui.shownPath(path);
    if (platform.zip.unsupported(code)) {
        // The tester cannot judge this archive: it is told, and never offered for deletion.
        platform.ui.messageBox(report, Buttons::kOk, message::kArchiveTitle);
        status.close();
        return true;
    }
    Text prompt = report + kLineBreak + kDeleteArchive;
    if (!platform.fs.trashFor(path))
        prompt += kLineBreak + Text(message::kNoTrash);
    if (platform.ui.messageBox(prompt, Buttons::kYesNo, message::kArchiveTitle) == Answer::kYes) {
        takeAway(platform, path, Text());  // into the Trash; already gone counts as deleted
        status.close();
        return false;
    }
    status.close();
    return true;
}

}  // namespace

Pos findFromLowered(TextView s, TextView x, Pos k) {
    if (k < 1)
        k = 1;
    if (k > static_cast<Pos>(s.size()) + 1 || x.size() > s.size())
        return 0;
    if (x.empty())
        return k;
    const std::size_t last = s.size() - x.size();  // the last index where x can start
    for (auto i = static_cast<std::size_t>(k - 1); i <= last; ++i) {
        if (lowerChar(s[i]) == x[0] && holdsLowered(s, i + 1, x.substr(1))) {
            return static_cast<Pos>(i) + 1;
        }
    }
    return 0;
}

Pos findDotExtension(TextView s, TextView ext, Pos k) {
    if (k < 1)
        k = 1;
    if (ext.size() >= s.size())
        return 0;
    const std::size_t last = s.size() - ext.size() - 1;  // the last index where the dot can be
    // Only "." lower-cases to ".", so the dot is compared as it stands; blocks without one
    // are stepped over whole.
    for (auto i = static_cast<std::size_t>(k - 1); i <= last;) {
        if (i + kAsciiBlock <= last + 1 && !blockHolds(s.data() + i, U'.')) {
            i += kAsciiBlock;
            continue;
        }
        if (s[i] == U'.' && holdsLowered(s, i + 1, ext))
            return static_cast<Pos>(i) + 1;
        ++i;
    }
    return 0;
}

Text cleanName(Platform& platform, Text& dir, const Text& listedName, Text ext, OptionFlags flags,
               const RuleSet& rules, CleanScratch& scratch) {
    return cleanNameAs(platform, dir, listedName, listedName, std::move(ext), flags, rules,
                       scratch);
}

Text cleanNameAs(Platform& platform, Text& dir, const Text& listedName, const Text& nameToClean,
                 Text ext, OptionFlags flags, const RuleSet& rules, CleanScratch& scratch) {
    CleanState state{platform, dir,     listedName, std::move(ext), flags,
                     rules,    scratch, Text(),     false};
    try {
        // Every path below is the directory and a name: no current directory is needed. That
        // the directory is still there is the batch driver's business, once per directory and
        // every 100 names.
        ensureTrailingSeparator(dir);

        // Names without the expected extension are not ours to clean. The extension is taken
        // as typed, so one with capitals matches no name.
        if (findDotExtension(nameToClean, state.ext) == 0)
            return nameToClean;
        state.workName = nameToClean;

        if ((flags & option::kTestZips) != 0 && findDotExtension(state.workName, U"zip") > 0) {
            if (!testArchive(state))
                return Text();
        }

        removePartCounters(state.workName);
        normaliseName(state.workName, state.ext, flags);

        // The rule loop treats a file already gone as done itself; should that error reach
        // this far, the loop counts as done as well.
        bool kept = true;
        runStep([&] { kept = applyActionRules(state); });
        if (!kept)
            return Text();  // a rule deleted the file
        if (state.moved)
            return Text();

        finalTidy(state);
        if ((flags & option::kWindowsSafe) != 0)
            makeWindowsSafe(state.workName);
        return std::move(state.workName);
    } catch (const RunError& e) {
        platform.ui.messageBox(stoppedMessage(e, platform.ui.shownName(dir, listedName)),
                               Buttons::kOk);
        scratch.endsRun = scratch.endsRun || holdsForWholeRun(e);
        return Text();
    }
}

}  // namespace quorvel
