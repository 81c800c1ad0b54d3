/*
 * Rewrites a file name in two stages: each character is kept, replaced or dropped into a copy, and
 * the cleaned copy is then checked for a reserved device name. The check has to come last, since
 * dropping a character can bring such a name about: "CO?N" turns into "CON" and ends as "CON_".
 * The caller's name is replaced only at the end.
 */
#include "engine/windows_safe.hpp"

#include <array>

#include "engine/normalise.hpp"
#include "engine/text_ops.hpp"

namespace quorvel {

namespace {

bool isReservedDeviceName(TextView base) {
    // Blanks at the end do not count: "NUL " is as reserved as "NUL".
    while (!base.empty() && base.back() == U' ')
        base.remove_suffix(1);
    const Text upper = toUpper(Text(base));
    static constexpr std::array<TextView, 4> kPlain = {U"CON", U"PRN", U"AUX", U"NUL"};
    for (const TextView reserved : kPlain) {
        if (upper == reserved)
            return true;
    }
    return upper.size() == 4 && (upper.starts_with(U"COM") || upper.starts_with(U"LPT")) &&
           upper[3] >= U'1' && upper[3] <= U'9';
}

}  // namespace

void makeWindowsSafe(Text& name) {
    Text safe;
    safe.reserve(name.size() + 4);
    for (const char32_t c : name) {
        switch (c) {
            case U':':
                safe.append(U" - ");
                break;
            case U'\\':
                safe.push_back(U'-');
                break;
            case U'"':
                safe.push_back(U'\'');
                break;
            case U'?':
            case U'*':
            case U'<':
            case U'>':
            case U'|':
                break;
            default:
                if (c >= 0x20 || c == 0)
                    safe.push_back(c);
                break;
        }
    }
    collapseRepeats(safe);
    while (!safe.empty() && (safe.back() == U'.' || safe.back() == U' '))
        safe.pop_back();
    trimInPlace(safe);

    const std::size_t dot = safe.find(U'.');
    const std::size_t baseEnd = dot == Text::npos ? safe.size() : dot;
    if (isReservedDeviceName(TextView(safe).substr(0, baseEnd))) {
        // The mark goes before the blanks, right after the device name: "nul .txt" becomes "nul_
        // .txt".
        std::size_t at = baseEnd;
        while (at > 0 && safe[at - 1] == U' ')
            --at;
        safe.insert(at, 1, U'_');
    }
    name = std::move(safe);
}

}  // namespace quorvel
