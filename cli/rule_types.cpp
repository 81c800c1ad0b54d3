/*
 * Answers name lookups and builds the help text from the same table, kRuleTypes, so the names
 * listed are the names accepted.
 */
#include "cli/rule_types.hpp"

namespace quorvel::cli {

std::optional<RuleType> ruleTypeByName(std::string_view name) {
    for (const RuleTypeName& t : kRuleTypes) {
        if (t.name == name)
            return t.type;
    }
    return std::nullopt;
}

std::string ruleTypesHelp() {
    std::string text = "Rule types (TYPE of --rule, by number or name):\n";
    for (const RuleTypeName& t : kRuleTypes) {
        std::string name(t.name);
        // Pads to 24 columns so that the captions line up; a longer name would be cut.
        name.resize(24, ' ');
        text += "  " + std::to_string(static_cast<int>(t.type)) + "  " + name +
                std::string(t.caption) + "\n";
    }
    text +=
        "Types 7 to 9 act only with --actions-789; type 2 moves files only with --auto-apply "
        "(apply always).\n";
    return text;
}

}  // namespace quorvel::cli
