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
}  // namespace option

// The nine action types of a rule.
namespace rule_type {
inline constexpr int kDeleteStringAndWords = 1;
inline constexpr int kConvertToDirectory = 2;
inline constexpr int kChangeExtension = 3;
inline constexpr int kDeleteStringBeforeNumber = 4;
inline constexpr int kDeleteFileConfirm = 5;
inline constexpr int kDeleteFileNoConfirm = 6;
inline constexpr int kFirstLastToLastFirst = 7;
inline constexpr int kMoveToFront = 8;
inline constexpr int kTheNameToNameThe = 9;
}  // namespace rule_type

// One action rule: the words to look for (lower case as the editor stores them; for Change
// Extension the new extension without a dot), how many words to delete (the found text
// counting as the first) and the action type.
struct ActionRule {
    Text Words;
    long long NumWords = 1;
    long long Type = rule_type::kDeleteStringAndWords;
};

// The enabled rules of the rule list, in list order.
using RuleSet = std::vector<ActionRule>;

// One row of a name table: the original name and the proposed one (file names, or full paths
// where a table is handed to the rename applier).
struct NameRow {
    Text original;
    Text proposed;
};

// Rows of names. A row whose original name is empty ends the table where one is present.
using NameTable = std::vector<NameRow>;

}  // namespace quorvel
