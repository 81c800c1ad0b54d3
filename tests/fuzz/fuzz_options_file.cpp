// Any bytes are read without a crash; what the reader accepts, written back and read again,
// gives the same rule list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/options_file.hpp"

namespace {
bool sameRows(const std::vector<quorvel::RuleRow>& a, const std::vector<quorvel::RuleRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].enabled != b[i].enabled || a[i].words != b[i].words ||
            a[i].action != b[i].action || a[i].number != b[i].number) {
            return false;
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const quorvel::OptionsParseResult first = quorvel::parseOptionsFile(bytes);
    const std::string written = quorvel::formatOptionsFile(first.rows);
    const quorvel::OptionsParseResult second = quorvel::parseOptionsFile(written);
    if (!second.ok || !sameRows(first.rows, second.rows)) std::abort();
    return 0;
}
