// The final tidy: the last cleaning phase, run when no rule has moved the file away.
#include "engine/final_tidy.hpp"

#include "engine/engine_support.hpp"
#include "engine/normalise.hpp"
#include "engine/text_ops.hpp"
#include "engine/unique_name.hpp"

namespace quorvel {

namespace {

// Characters a name is never left starting with.
constexpr TextView kLeadingDebris = U"-.([)]~&%!";

}  // namespace

void tidyName(Text& workName, TextView ext) {
    // Cut what follows the extension, when at least two characters follow it.
    const Pos p = findDotExtension(workName, ext);
    const Pos extLength = static_cast<Pos>(ext.size());
    if (p > 0 && p + 1 + extLength < static_cast<Pos>(workName.size())) {
        workName.resize(static_cast<std::size_t>(p + extLength));
    }

    trimInPlace(workName);

    // Drop leading debris, trimming blanks after each character dropped: the front loses every
    // debris character and blank up to the first other character.
    std::size_t front = 0;
    while (front < workName.size() &&
           (workName[front] == U' ' || kLeadingDebris.find(workName[front]) != TextView::npos)) {
        ++front;
    }
    workName.erase(0, front);

    trimInPlace(workName);
    collapseRepeats(workName);
}

void finalTidy(CleanState& state) {
    tidyName(state.workName, state.ext);

    // The unique-name check warns about a target path that is too long. The numbered target
    // it may produce is dropped: numbers are settled when the renames are applied. So the
    // check only needs to run for a target the platform cannot hold; for any other target its
    // probing of the disk would leave no trace, and skipping it spares a file-system call per
    // name. The two paths are built in the caller's scratch buffers.
    Text& originalPath = state.scratch.originalPath;
    Text& targetPath = state.scratch.targetPath;
    targetPath.assign(state.dir).append(state.workName);
    if (!state.platform.fs.tooLong(targetPath))
        return;
    originalPath.assign(state.dir).append(state.listedName);
    runStep([&] { makeUniqueName(state.platform, originalPath, targetPath); });
}

}  // namespace quorvel
