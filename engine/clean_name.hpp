// CleanName: the proposed name of one file, computed by a fixed sequence of phases over a
// working copy of its name.
#pragma once

#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// The state of one CleanName call, shared by its phases.
struct CleanState {
    Platform& platform;
    Text& dir;               // ends in the separator after the first step; the caller sees it
    const Text& listedName;  // the file's name as listed; the file is dir + listedName
    Text Ext;                // the call's own copy of the expected extension, without its dot
    OptionFlags flags;
    const RuleSet& rules;
    Text WorkName;       // the working name, always the whole file name with its extension
    bool Moved = false;  // set once a Convert to Directory rule has moved the file away
};

// Returns the proposed name of the file `dir` + `listedName`; the listed name unchanged when
// it does not carry the expected extension; an empty text when the file was deleted or moved,
// or when an error stopped its cleaning (after the error was shown).
Text CleanName(Platform& platform, Text& dir, const Text& listedName, Text ext, OptionFlags flags,
               const RuleSet& rules);

}  // namespace quorvel
