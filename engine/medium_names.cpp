/*
 * Turns what the file system reports about a directory's medium into decisions about names. All
 * the questions go through one lookup, whose empty result means the medium is unknown; the code
 * then refuses nothing and leaves proposals alone. From that answer come the cleaning flags, the
 * rules that predict final names, and a check of a table for refused proposals. The last function
 * acts on the table itself: it undoes refused proposals and tells the user.
 */
#include "engine/medium_names.hpp"

#include <optional>
#include <string>

namespace quorvel {

namespace {

bool refusesAny(const MediumTraits& medium) {
    return medium.refusesWindowsSet || medium.refusesNonAscii || medium.refusesNonUtf8;
}

// Only RunError becomes an empty result; other exceptions pass through to the caller.
std::optional<MediumTraits> mediumOf(FileSystem& fs, const Text& dir) {
    if (dir.empty())
        return std::nullopt;
    try {
        return fs.medium(dir);
    } catch (const RunError&) {
        return std::nullopt;  // a directory that cannot be reached: its calls report it
    }
}

// The files told one by one at most in a call; the rest are counted in one message.
constexpr std::size_t kFilesTold = 20;

}  // namespace

OptionFlags windowsSafeIn(FileSystem& fs, const Text& dir, OptionFlags flags) {
    // Asked whatever the switches say: what is learned here, the length limit among it, serves
    // the cleaning's questions about the directory's names.
    const std::optional<MediumTraits> medium = mediumOf(fs, dir);
    // Either switch settles the matter, so the medium decides only when neither is set.
    if ((flags & (option::kWindowsSafe | option::kNoWindowsSafe)) != 0)
        return flags;
    return medium && medium->refusesWindowsSet ? flags | option::kWindowsSafe : flags;
}

// An empty function stands for "none refused", as NameRules::refused expects. Otherwise the traits
// are copied into the function, so it stays usable without `fs`.
std::function<bool(const Text& name)> refusedIn(FileSystem& fs, const Text& dir) {
    const std::optional<MediumTraits> medium = mediumOf(fs, dir);
    if (!medium || !refusesAny(*medium))
        return {};
    return [traits = *medium](const Text& name) {
        return refusalOf(traits, name) != NameRefusal::kNone;
    };
}

NameRules nameRulesIn(FileSystem& fs, const Text& dir) {
    const std::optional<MediumTraits> medium = mediumOf(fs, dir);
    NameRules rules;
    // Not reachable: its renames fail, whatever the case.
    rules.caseSensitive = medium ? medium->caseSensitive : fs.caseSensitive();
    // `fs` is held by reference and must outlive the rules, while `dir` is copied. The two texts
    // are joined as they are, so `dir` must end with its separator.
    rules.tooLong = [&fs, dir](const Text& name) { return fs.tooLong(dir + name); };
    rules.refused = refusedIn(fs, dir);
    return rules;
}

bool holdsRefusedProposal(FileSystem& fs, const NameTable& table, const Text& dir) {
    const std::optional<MediumTraits> medium = mediumOf(fs, dir);
    if (!medium || !refusesAny(*medium))
        return false;
    for (const NameRow& row : table) {
        if (!row.proposed.empty() && row.proposed != row.original &&
            refusalOf(*medium, row.proposed) != NameRefusal::kNone)
            return true;
    }
    return false;
}

// With `namesIn` the rows hold bare names of that directory; without it they hold paths, each
// split to find its own directory.
std::size_t leaveRefusedNames(Platform& platform, NameTable& table, const Text* namesIn) {
    std::optional<MediumTraits> medium;
    Text mediumDir;
    bool asked = false;
    std::size_t left = 0;
    for (NameRow& row : table) {
        if (row.proposed.empty() || row.proposed == row.original)
            continue;
        const PathParts parts = splitPath(row.proposed);
        const Text dir = namesIn != nullptr ? *namesIn : Text(parts.directory);
        // The medium is asked again only when the directory changes from one row to the next.
        if (!asked || dir != mediumDir) {
            medium = mediumOf(platform.fs, dir);
            mediumDir = dir;
            asked = true;
        }
        if (!medium || !refusesAny(*medium))
            continue;
        const TextView name = namesIn != nullptr ? TextView(row.proposed) : parts.name;
        const NameRefusal refusal = refusalOf(*medium, name);
        if (refusal == NameRefusal::kNone)
            continue;
        // With 25 refusals, 20 get their own message and the closing one counts 5.
        if (++left <= kFilesTold) {
            const UserServices& ui = platform.ui;
            const Text original = ui.shownName(
                dir, namesIn != nullptr ? row.original : Text(splitPath(row.original).name));
            platform.ui.messageBox(
                refusedNameMessage(ui.shownFolder(dir), refusal, Text(name), original),
                Buttons::kOk);
        }
        // Must follow the message, since `name` may be a view into `row.proposed`. A proposal
        // equal to the original means no rename.
        row.proposed = row.original;
    }
    if (left > kFilesTold)
        platform.ui.messageBox(U"... and " + decodeUtf8(std::to_string(left - kFilesTold)) +
                                   U" more files in " + platform.ui.shownFolder(mediumDir) +
                                   U" kept their names.",
                               Buttons::kOk);
    return left;
}

}  // namespace quorvel
