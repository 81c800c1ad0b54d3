// cleanName: the proposed name of one file, computed by a fixed sequence of phases over a
// working copy of its name.
#pragma once

#include "engine/text_ops.hpp"
#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// The state of one cleanName call, shared by its phases.
struct CleanState {
    Platform& platform;
    Text& dir;               // ends in the separator after the first step; the caller sees it
    const Text& listedName;  // the file's name as listed; the file is dir + listedName
    Text ext;                // the call's own copy of the expected extension, without its dot
    OptionFlags flags;
    const RuleSet& rules;
    Text workName;       // the working name, always the whole file name with its extension
    bool moved = false;  // set once a Convert to Directory rule has moved the file away
};

// Returns the proposed name of the file `dir` + `listedName`; the listed name unchanged when
// it does not carry the expected extension; an empty text when the file was deleted or moved,
// or when an error stopped its cleaning (after the error was shown).
Text cleanName(Platform& platform, Text& dir, const Text& listedName, Text ext, OptionFlags flags,
               const RuleSet& rules);

// Searches of the cleaning phases that look at the lower-cased name. Lower-casing maps one
// character to one, so a position found this way holds for the name itself; the searches
// compare character by character and never build the lower-cased copy.

// The characters from k to the end, as a view into s (empty beyond the end; k below 1 counts
// as 1). startsWithDigit(restFrom(s, k)) asks whether the character at k is a digit.
inline TextView restFrom(TextView s, Pos k) {
    if (k < 1)
        k = 1;
    if (k > static_cast<Pos>(s.size()))
        return TextView();
    return s.substr(static_cast<std::size_t>(k - 1));
}

// The first x at or after k in the lower-cased s (k below 1 counts as 1); 0 when there is
// none. An empty x is found at k when k is within s or just after it.
Pos findFromLowered(TextView s, TextView x, Pos k = 1);

// The first "." followed by ext at or after k in the lower-cased s; 0 when there is none.
Pos findDotExtension(TextView s, TextView ext, Pos k = 1);

}  // namespace quorvel
