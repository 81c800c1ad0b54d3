// The nine rule types by number and by name, as `--rule` takes them and `--help` lists them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/types.hpp"

namespace quorvel::cli {

struct RuleTypeName {
    RuleType type;             // stored in the options file as its number
    std::string_view name;     // the kebab-case name `--rule` takes instead of the number
    std::string_view caption;  // what the window's rule editor shows
};

inline constexpr std::array<RuleTypeName, 9> kRuleTypes = {{
    {RuleType::kDeleteStringAndWords, "delete-words", "Delete String + ??  words"},
    {RuleType::kConvertToDirectory, "to-directory", "Convert to Directory"},
    {RuleType::kChangeExtension, "change-extension", "Change Extension"},
    {RuleType::kDeleteStringBeforeNumber, "delete-before-number",
     "Delete String if followed by a number"},
    {RuleType::kDeleteFileConfirm, "delete-file-confirm", "Delete the file (With Confirmation)"},
    {RuleType::kDeleteFileNoConfirm, "delete-file-no-confirm",
     "Delete the file (No Confirmation!)"},
    {RuleType::kFirstLastToLastFirst, "first-last", "First Last -> Last, First"},
    {RuleType::kMoveToFront, "move-to-front", "Move to front of name"},
    {RuleType::kTheNameToNameThe, "the-name", "The Name -> Name, The"},
}};

// The rule type of a name (exact, lower case); none for an unknown name.
std::optional<RuleType> ruleTypeByName(std::string_view name);

// The table of rule types for `--help`: one line per type, number, name and caption.
std::string ruleTypesHelp();

}  // namespace quorvel::cli
