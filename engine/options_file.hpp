// The options file "nameopts.ini": the rule list, one comma-separated record per line after a
// header record, every line ending in CR LF. This module turns its bytes into rule rows and
// back; reading and writing the file itself is the caller's (see platform/posix/file_io.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/types.hpp"

namespace quorvel {

inline constexpr char kOptionsFileName[] = "nameopts.ini";
inline constexpr char32_t kErrorReadingOptions[] = U"Error Reading INI file.";
inline constexpr char32_t kErrorWritingOptions[] = U"Error Writing INI file.";

// One row of the rule list as the window shows it: tick, words as stored, and the "Action"
// and "Number" columns as text.
struct RuleRow {
    bool enabled = true;
    Text words;
    Text action;  // "1" to "9" normally
    Text number;  // the number of words, as typed
};

struct OptionsParseResult {
    std::vector<RuleRow> rows;  // the rules read before any error
    bool ok = true;
    std::string error;  // what went wrong, for the log of a caller; empty when ok
};

// Reads the records of an options file. A record that does not follow the format stops the
// reading: `ok` is false and `rows` holds the rules read before it.
OptionsParseResult parseOptionsFile(std::string_view bytes);

// The bytes of an options file holding `rows`, header first.
std::string formatOptionsFile(const std::vector<RuleRow>& rows);

// The rule set of the ticked rows, in order: Words as stored, NumWords and Type the numeric
// value of the "Number" and "Action" texts, rounded half to even and clamped to -32768..32767.
RuleSet ruleSetFrom(const std::vector<RuleRow>& rows);

}  // namespace quorvel
