// cleanName: the proposed name of one file, computed by a fixed sequence of phases over a
// working copy of its name.
#pragma once

#include <unordered_set>

#include "engine/lower_name.hpp"
#include "engine/text_ops.hpp"
#include "engine/types.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// Buffers that a caller cleaning many names keeps from one cleanName call to the next, so
// that cleaning a name does not allocate them anew. What they hold between calls means
// nothing; one set serves one run of calls at a time.
struct CleanScratch {
    LowerName lowerName;  // the working name in lower case, for the action rules
    Text originalPath;    // the final tidy's paths of the file and of its target
    Text targetPath;
    // Not scratch but the memory of the run: the files Convert to Directory has moved in the
    // calls this set served, by their new paths. A file the walk reaches again in its new
    // folder is cleaned like any other but never moved a second time.
    std::unordered_set<Text> movedFiles;
    // How many directories Convert to Directory has made: a walk that listed a directory's
    // sub-directories before cleaning its names lists them again when this has grown.
    long long directoriesMade = 0;
    // A rule's move or deletion failed in a way that holds for the whole run (holdsForWholeRun:
    // a read-only medium, say); it has been told, and a walk cleans and renames nothing more.
    bool endsRun = false;
};

// The state of one cleanName call, shared by its phases.
struct CleanState {
    Platform& platform;
    Text& dir;               // ends in the separator after the first step; the caller sees it
    const Text& listedName;  // the file's name as listed; the file is dir + listedName
    Text ext;                // the call's own copy of the expected extension, without its dot
    OptionFlags flags;
    const RuleSet& rules;
    CleanScratch& scratch;
    Text workName;       // the working name, always the whole file name with its extension
    bool moved = false;  // set once a Convert to Directory rule has moved the file away
};

// Returns the proposed name of the file `dir` + `listedName`; the listed name unchanged when
// it does not carry the expected extension; an empty text when the file was deleted or moved,
// or when an error stopped its cleaning (after the error was shown).
Text cleanName(Platform& platform, Text& dir, const Text& listedName, Text ext, OptionFlags flags,
               const RuleSet& rules, CleanScratch& scratch);

// cleanName for a file whose name to clean is not the one it is listed under (the name a PAR2
// set records for it): the phases work on `nameToClean`, and returns it unchanged when it
// does not carry the expected extension; whatever reaches the disk (an archive test, a rule
// moving or deleting the file) is still done to `dir` + `listedName`.
Text cleanNameAs(Platform& platform, Text& dir, const Text& listedName, const Text& nameToClean,
                 Text ext, OptionFlags flags, const RuleSet& rules, CleanScratch& scratch);

// Searches of the cleaning phases that look at the lower-cased name. Lower-casing maps one
// character to one, so a position found this way holds for the name itself; the searches
// compare character by character and never build the lower-cased copy.

// The first x at or after k in the lower-cased s (k below 1 counts as 1); 0 when there is
// none. An empty x is found at k when k is within s or just after it.
Pos findFromLowered(TextView s, TextView x, Pos k = 1);

// The first "." followed by ext at or after k in the lower-cased s; 0 when there is none.
Pos findDotExtension(TextView s, TextView ext, Pos k = 1);

}  // namespace quorvel
