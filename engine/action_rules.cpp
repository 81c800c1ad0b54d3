// Placeholder until the rule loop lands: no rule acts yet.
#include "engine/action_rules.hpp"

namespace quorvel {

bool ApplyActionRules(CleanState&) { return true; }

}  // namespace quorvel
