// What the file system a directory lies on can hold: whether it tells names apart by letter
// case, which characters it refuses, how long a name may be and in what unit, and how safely
// it can rename. Learned once per file system of a run (FileSystem::medium); the questions
// asked of the answers are here, so the cleaning, the prediction and the renames ask the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.hpp"

namespace quorvel {

// How a file system counts the length of a name.
enum class LengthUnit : std::uint8_t {
    kBytes,       // the bytes of its UTF-8 form (ext4, XFS, Btrfs, tmpfs)
    kUtf16Units,  // UTF-16 code units (exFAT, NTFS, FAT long names)
};

struct MediumTraits {
    // A short name of its kind ("ext4", "exfat", "fuseblk", ...), for messages and tables.
    Text kind = U"posix";
    bool caseSensitive = true;
    // Refuses \ : * ? " < > | and the control characters U+0001..U+001F.
    bool refusesWindowsSet = false;
    bool refusesNonAscii = false;  // only ASCII names land (FAT without long names of its own)
    bool refusesNonUtf8 = false;   // a name that is not valid UTF-8 cannot be stored
    std::size_t nameLimit = 255;   // the longest name, in `lengthUnit`
    LengthUnit lengthUnit = LengthUnit::kBytes;
    bool noReplaceRename = true;  // a rename that refuses to replace its target
    bool hardLinks = true;
    // Whether a rename leaves the file's modification time as it was: fusefat gives a file
    // renamed over a name that name's time (a rename over a placeholder now puts the file's own
    // back; the undo of a journal written before finds the file by identity and size).
    bool renameKeepsTimes = true;
    // Whether the answers come from a probe file or a kind known for certain, rather than the
    // safe guesses made where neither was possible.
    bool certain = true;
    bool operator==(const MediumTraits&) const = default;
};

// What a POSIX file system that accepts every name answers (and every file system that is
// not asked).
inline MediumTraits posixMedium() {
    return MediumTraits{};
}

// Why a file system refuses a name; kNone when it takes it.
enum class NameRefusal : std::uint8_t {
    kNone,
    kWindowsCharacter,  // one of \ : * ? " < > | or a control character
    kNonAscii,
    kNonUtf8,
};

// The first reason `medium` has to refuse `name` (a name without directory), in the order of
// the enum.
NameRefusal refusalOf(const MediumTraits& medium, TextView name);

// The length of `name` as `medium` counts it.
std::size_t nameLength(const MediumTraits& medium, TextView name);

// Whether `name` is longer than `medium` holds.
bool nameTooLong(const MediumTraits& medium, TextView name);

// What is refused, for messages: "names with \\ : * ? \" < > | or control characters",
// "non-ASCII names", "names that are not valid UTF-8".
Text refusalText(NameRefusal refusal);

// Whether `from` and `to` (paths) name one entry of one directory spelled with other letter
// case alone.
bool differInCaseAlone(TextView from, TextView to);

// The message for a file left under its name since its proposal is refused there.
Text refusedNameMessage(const Text& directory, NameRefusal refusal, const Text& proposal,
                        const Text& original);

}  // namespace quorvel
