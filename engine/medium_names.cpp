#include "engine/medium_names.hpp"

#include <optional>

namespace quorvel {

namespace {

bool refusesAny(const MediumTraits& medium) {
    return medium.refusesWindowsSet || medium.refusesNonAscii || medium.refusesNonUtf8;
}

std::optional<MediumTraits> mediumOf(FileSystem& fs, const Text& dir) {
    if (dir.empty())
        return std::nullopt;
    try {
        return fs.medium(dir);
    } catch (const RunError&) {
        return std::nullopt;  // a directory that cannot be reached: its calls report it
    }
}

// The lines of one message at most; the rest are counted.
constexpr std::size_t kLinesTold = 20;

}  // namespace

OptionFlags windowsSafeIn(FileSystem& fs, const Text& dir, OptionFlags flags) {
    if ((flags & (option::kWindowsSafe | option::kNoWindowsSafe)) != 0)
        return flags;
    const std::optional<MediumTraits> medium = mediumOf(fs, dir);
    return medium && medium->refusesWindowsSet ? flags | option::kWindowsSafe : flags;
}

std::function<bool(const Text& name)> refusedIn(FileSystem& fs, const Text& dir) {
    const std::optional<MediumTraits> medium = mediumOf(fs, dir);
    if (!medium || !refusesAny(*medium))
        return {};
    return [traits = *medium](const Text& name) {
        return refusalOf(traits, name) != NameRefusal::kNone;
    };
}

std::size_t leaveRefusedNames(Platform& platform, NameTable& table, const Text* namesIn) {
    std::optional<MediumTraits> medium;
    Text mediumDir;
    bool asked = false;
    Text message;
    std::size_t left = 0;
    for (NameRow& row : table) {
        if (row.proposed.empty() || row.proposed == row.original)
            continue;
        const PathParts parts = splitPath(row.proposed);
        const Text dir = namesIn != nullptr ? *namesIn : Text(parts.directory);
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
        if (left < kLinesTold) {
            if (!message.empty())
                message.push_back(U'\n');
            const Text original =
                namesIn != nullptr ? row.original : Text(splitPath(row.original).name);
            message += refusedNameMessage(dir, refusal, Text(name), original);
        }
        ++left;
        row.proposed = row.original;
    }
    if (left > kLinesTold)
        message += U"\n... and " + decodeUtf8(std::to_string(left - kLinesTold)) +
                   U" more files kept their names.";
    if (left > 0)
        platform.ui.messageBox(message, Buttons::kOk);
    return left;
}

}  // namespace quorvel
