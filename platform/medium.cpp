/*
 * Judges from a medium's traits whether it can hold a name, and words the refusal for the user.
 * refusalOf settles on one reason, which refusalText turns into a phrase for refusedNameMessage.
 * Length is judged apart, so a name that refusalOf accepts must still go through nameTooLong.
 * Nothing here keeps state between calls.
 */
#include "platform/medium.hpp"

#include "platform/path.hpp"

namespace quorvel {

namespace {

// These code points are low surrogates, which valid UTF-8 never yields, so they cannot be confused
// with a real character.
bool isEscapedByte(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool isWindowsRefused(char32_t c) {
    switch (c) {
        case U'\\':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            // NUL and DEL (0x7F) are not counted as refused.
            return c >= 1 && c < 0x20;
    }
}

}  // namespace

NameRefusal refusalOf(const MediumTraits& medium, TextView name) {
    if (!medium.refusesWindowsSet && !medium.refusesNonAscii && !medium.refusesNonUtf8)
        return NameRefusal::kNone;
    bool windows = false;
    bool nonAscii = false;
    bool nonUtf8 = false;
    for (const char32_t c : name) {
        windows = windows || isWindowsRefused(c);
        nonUtf8 = nonUtf8 || isEscapedByte(c);
        nonAscii = nonAscii || c >= 0x80;
    }
    // The order decides which reason is told when several hold: an escaped byte is also >= 0x80,
    // so a medium refusing both reports it as non-ASCII.
    if (medium.refusesWindowsSet && windows)
        return NameRefusal::kWindowsCharacter;
    if (medium.refusesNonAscii && nonAscii)
        return NameRefusal::kNonAscii;
    if (medium.refusesNonUtf8 && nonUtf8)
        return NameRefusal::kNonUtf8;
    return NameRefusal::kNone;
}

std::size_t nameLength(const MediumTraits& medium, TextView name) {
    std::size_t length = 0;
    for (const char32_t c : name) {
        if (medium.lengthUnit == LengthUnit::kBytes)
            length += encodedUtf8Length(c);
        else
            length += c > 0xFFFF ? 2 : 1;  // a byte that is not UTF-8 counts as one unit
    }
    return length;
}

bool nameTooLong(const MediumTraits& medium, TextView name) {
    // Most names are far below the limit: a UTF-16 unit or a byte per character at most four.
    if (name.size() * (medium.lengthUnit == LengthUnit::kBytes ? 4 : 2) <= medium.nameLimit)
        return false;
    return nameLength(medium, name) > medium.nameLimit;
}

Text refusalText(NameRefusal refusal) {
    switch (refusal) {
        case NameRefusal::kWindowsCharacter:
            return U"names with \\ : * ? \" < > | or control characters";
        case NameRefusal::kNonAscii:
            return U"non-ASCII names";
        case NameRefusal::kNonUtf8:
            return U"names that are not valid UTF-8";
        case NameRefusal::kNone:
            break;
    }
    return {};
}

bool differInCaseAlone(TextView from, TextView to) {
    const PathParts a = splitPath(from);
    const PathParts b = splitPath(to);
    // Identical names give false: "a/X" to "a/x" is true, "a/x" to "a/x" is not.
    return sameText(a.directory, b.directory) && a.name != b.name &&
           toLower(Text(a.name)) == toLower(Text(b.name));
}

Text refusedNameMessage(const Text& directory, NameRefusal refusal, const Text& proposal,
                        const Text& original) {
    return U"The file system of " + directory + U" refuses " + refusalText(refusal) + U": " +
           original + U" kept its name (proposed: " + proposal + U").";
}

}  // namespace quorvel
