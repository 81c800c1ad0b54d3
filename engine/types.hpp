// The records the engine's procedures pass between them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text.hpp"

namespace quorvel {

// Option switches of the main window, one bit per check box.
using OptionFlags = std::uint32_t;
namespace option {
inline constexpr OptionFlags kAutoApply = 1;  // also allows Convert to Directory
inline constexpr OptionFlags kProcessSubDirs = 2;
inline constexpr OptionFlags kTitleCase = 4;
inline constexpr OptionFlags kEnableActions789 = 8;
inline constexpr OptionFlags kTestZips = 16;
// Windows-safe names (engine/windows_safe.hpp) forced on or off; with neither, they are in force
// in each directory whose medium refuses the characters Windows refuses.
inline constexpr OptionFlags kWindowsSafe = 32;
inline constexpr OptionFlags kNoWindowsSafe = 64;
}  // namespace option

// The nine action types of a rule, numbered as "nameopts.ini" stores them. A rule read from
// a file may carry any other number from -32768 to 32767; such a rule does nothing.
enum class RuleType : int {
    kDeleteStringAndWords = 1,
    kConvertToDirectory = 2,
    kChangeExtension = 3,
    kDeleteStringBeforeNumber = 4,
    kDeleteFileConfirm = 5,
    kDeleteFileNoConfirm = 6,
    kFirstLastToLastFirst = 7,
    kMoveToFront = 8,
    kTheNameToNameThe = 9,
};

// One action rule: the words to look for (lower case as the editor stores them; for Change
// Extension the new extension without a dot), how many words to delete (the found text
// counting as the first) and the action type.
struct ActionRule {
    Text words;
    long long numWords = 1;
    RuleType type = RuleType::kDeleteStringAndWords;
};

// The enabled rules of the rule list, in list order.
using RuleSet = std::vector<ActionRule>;

// One row of a name table: the original name and the proposed one (file names, or full paths
// where a table is handed to the rename applier).
struct NameRow {
    Text original;
    Text proposed;
};

// Rows of names; every row of the table counts.
using NameTable = std::vector<NameRow>;

}  // namespace quorvel
