// The nine rule types by number and by name, as `--rule` takes them and `--help` lists them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::cli {

struct RuleTypeName {
    int type;                  // the number the options file stores
    std::string_view name;     // the kebab-case name `--rule` takes instead of the number
    std::string_view caption;  // what the window's rule editor shows
};

inline constexpr std::array<RuleTypeName, 9> kRuleTypes = {{
    {1, "delete-words", "Delete String + ??  words"},
    {2, "to-directory", "Convert to Directory"},
    {3, "change-extension", "Change Extension"},
    {4, "delete-before-number", "Delete String if followed by a number"},
    {5, "delete-file-confirm", "Delete the file (With Confirmation)"},
    {6, "delete-file-no-confirm", "Delete the file (No Confirmation!)"},
    {7, "first-last", "First Last -> Last, First"},
    {8, "move-to-front", "Move to front of name"},
    {9, "the-name", "The Name -> Name, The"},
}};

// The type number of a rule type's name (exact, lower case); none for an unknown name.
std::optional<int> ruleTypeByName(std::string_view name);

// The table of rule types for `--help`: one line per type, number, name and caption.
std::string ruleTypesHelp();

}  // namespace quorvel::cli
