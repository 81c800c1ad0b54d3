// Names that Windows, its shares and FAT/exFAT/NTFS media take: the last step of the cleaning
// where the option is in force.
#pragma once

#include "engine/types.hpp"

namespace quorvel {

// Makes `name` (a file name without directory) one Windows takes: ":" becomes " - ", "\" becomes
// "-", '"' becomes "'", ? * < > | and the control characters go, doubled separators are
// collapsed again, blanks go from both ends and dots and blanks from the end, and a base (the
// part before the first dot) that is a reserved device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any case) gets "_" after it. Characters beyond ASCII and bytes that are not
// UTF-8 stay: where the medium refuses those, the file keeps its name and is reported.
void makeWindowsSafe(Text& name);

}  // namespace quorvel
