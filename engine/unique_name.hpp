// MakeUniqueName: keeps a rename from landing on a taken name.
#pragma once

#include "platform/platform.hpp"

namespace quorvel {

// When `newName` is taken by a file other than `oldName`, replaces it by a numbered variant
// that is free.
void MakeUniqueName(Platform& platform, const Text& oldName, Text& newName);

}  // namespace quorvel
