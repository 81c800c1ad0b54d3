// makeUniqueName: a rename never lands on a taken name. When the target is taken, a number is
// put between the name and its extension ("Song.mp3" -> "Song 1.mp3"); a name that already
// ends in a number counts on from it ("Song 1.mp3" -> "Song 2.mp3", "Track-5" -> "Track-4").
#include "engine/unique_name.hpp"

#include <algorithm>

#include "engine/engine_support.hpp"
#include "engine/text_ops.hpp"

namespace quorvel {

namespace {

// Whether the target counts as free without numbering although it differs from the old name:
// the two are equal but for letter case. Where the medium of the target's directory tells case
// apart, that holds only while no other file sits at the target; where it does not, no other
// file can.
bool isCaseOnlyChangeOfSameFile(FileSystem& fs, const Text& oldName, const Text& newName) {
    if (oldName == newName)
        return true;
    if (toLower(oldName) != toLower(newName))
        return false;
    const TextView dir = splitPath(newName).directory;
    if (!(dir.empty() ? fs.caseSensitive() : fs.medium(Text(dir)).caseSensitive))
        return true;
    return !fs.exists(newName) || fs.sameFile(oldName, newName);
}

}  // namespace

void makeUniqueName(Platform& platform, const Text& oldName, Text& newName) {
    FileSystem& fs = platform.fs;
    if (isCaseOnlyChangeOfSameFile(fs, oldName, newName))
        return;

    if (fs.tooLong(newName)) {
        // Warn and number it anyway; the rename itself will then report the failure.
        platform.ui.messageBox(Text(message::kNameTooLong) + platform.ui.shownPath(newName),
                               Buttons::kOk);
    } else if (!fs.exists(newName)) {
        return;
    }

    // Split into base and extension. The dot is looked for 9th, 5th, 4th and 3rd from the end,
    // in that order, and only within the file-name part.
    const Pos length = static_cast<Pos>(newName.size());
    const Pos nameStart = static_cast<Pos>(splitPath(newName).directory.size()) + 1;
    Text base = newName;
    Text ext;
    for (const Pos back : {8, 4, 3, 2}) {
        const Pos at = length - back;
        if (at < nameStart)
            continue;
        if (charAt(newName, at) == U'.') {
            base = firstChars(newName, at - 1);
            ext = charsFrom(newName, at);
            break;
        }
    }

    // A number in the last two characters of the base is counted on from, and those two
    // characters make way for the new number. A separator among them means the file-name part
    // is too short to hold a number (the directory never takes part).
    const Pos tailStart = std::max<Pos>(1, static_cast<Pos>(base.size()) - 1);
    const TextView tail = charsFrom(base, tailStart);
    const long long number = contains(tail, TextView(&kDirSeparator, 1))
                                 ? 0
                                 : roundHalfEven(leadingNumber(trimmed(tail)));
    if (number != 0)
        base.resize(static_cast<std::size_t>(tailStart - 1));

    // The numbering always ends: past kMaxNumberedCandidates taken names the target counts as
    // taken for good.
    long long counter = number;
    Text candidate;
    for (long long tried = 0;; ++tried) {
        if (tried == kMaxNumberedCandidates)
            throw makeError(ErrorKind::kFileExists);
        ++counter;
        candidate = base + numberText(counter) + ext;
        if (!fs.exists(candidate))
            break;
    }
    newName = std::move(candidate);
}

}  // namespace quorvel
