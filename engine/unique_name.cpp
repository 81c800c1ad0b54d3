// Placeholder until the rename applier lands: the target is left as it is.
#include "engine/unique_name.hpp"

namespace quorvel {

void MakeUniqueName(Platform&, const Text&, Text&) {}

}  // namespace quorvel
