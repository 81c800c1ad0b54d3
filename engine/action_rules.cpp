#include "engine/action_rules.hpp"

#include <initializer_list>

#include "engine/engine_support.hpp"
#include "engine/lower_name.hpp"
#include "engine/matchers.hpp"
#include "engine/unique_name.hpp"

namespace quorvel {

namespace {

Text joined(std::initializer_list<TextView> pieces) {
    std::size_t size = 0;
    for (TextView p : pieces)
        size += p.size();
    Text result;
    result.reserve(size);
    for (TextView p : pieces)
        result.append(p);
    return result;
}

// Whether the two characters from k, trimmed, are exactly "-".
bool loneDashAt(TextView s, Pos k) {
    return trimmed(charsFrom(s, k, 2)) == U"-";
}

// Makes sure a dash stands in front of the found text at `found`: when found > 2 and the two
// characters in front of it are not a dash with blanks, "- " goes in front and `found` moves.
void dashInFront(Text& name, Pos& found) {
    if (found > 2 && !loneDashAt(name, found - 2)) {
        name.insert(static_cast<std::size_t>(found - 1), U"- ");
        found += 2;
    }
}

// Types 7 and 9 when a dash follows the found segment ("01 - First Last - Title.ext"): the part
// behind `blank` goes first, a comma, the part from `found` up to `blank`, then the title and
// extension behind the dash at `end`.
Text turnedBeforeDash(TextView name, Pos found, Pos blank, Pos end) {
    return joined(
        {trimmed(firstChars(name, found - 1)), U" ", trimmed(charsFrom(name, blank, end - blank)),
         U", ", charsFrom(name, found, blank - found), U" - ", trimmed(charsFrom(name, end + 1))});
}

// Types 7 and 9 when only the extension at `end` follows the found segment ("01 - Title - First
// Last.ext"): the turned segment moves in front of the title that stands between the dashes at
// `titleDash` and `beforeDash`.
Text turnedBeforeExtension(TextView name, Pos found, Pos blank, Pos end, Pos titleDash,
                           Pos beforeDash) {
    return joined({firstChars(name, titleDash), U" ", charsFrom(name, blank + 1, end - blank - 1),
                   U", ", charsFrom(name, found, blank - found), U" - ",
                   trimmed(charsFrom(name, titleDash + 1, beforeDash - titleDash)),
                   charsFrom(name, end)});
}

// Type 7 on a name whose words were found at `found`: "First Last" becomes "Last, First" in
// front of the title.
void firstLastAt(Text& name, Pos found, TextView words) {
    // A found text of one word has no first and last part: the name stays as it is.
    if (words.find(U' ') == TextView::npos)
        return;
    dashInFront(name, found);
    Pos end = findFrom(name, U"- ", found);
    if (end > 0) {
        // Found name, then a dash: "01 - First Last - Title.ext".
        const Pos blank = findLastWithin(name, U" ", end - 2);
        if (blank < end && blank > found) {
            name = turnedBeforeDash(name, found, blank, end);
        }
        return;
    }
    // Only the extension follows the found name: "01 - Title - First Last.ext".
    end = findFrom(name, U".", found);
    if (end == 0)
        return;
    const Pos blank = findLastWithin(name, U" ", end);
    const Pos beforeDash = found > 1 ? findLastWithin(name, U"- ", found - 1) - 1 : 0;
    const Pos titleDash = beforeDash > 0 ? findLastWithin(name, U"- ", beforeDash - 1) : 0;
    if (beforeDash <= 0)
        return;
    // The segment in front ends in a number, as a lone track number does.
    if (isDecimalDigit(charAt(name, beforeDash - 1)))
        return;
    if (blank < end && blank > found) {
        name = turnedBeforeExtension(name, found, blank, end, titleDash, beforeDash);
    }
}

// Type 8 on a name whose words were found at `found`: the found text, which stands behind the
// title, moves in front of it.
void moveToFrontAt(Text& name, Pos found, TextView words) {
    const auto wordsLength = static_cast<Pos>(words.size());
    constexpr TextView kAround = U" -.:";
    // The found text must stand behind a separator of its own; one glued to the end of a word
    // ("AnaKorte") is not split off, though a dash would go in front of it below.
    if (found <= 1 || !isOneOf(charAt(name, found - 1), kAround))
        return;
    char32_t behind = charAt(name, found + wordsLength);
    if (behind == 0)
        behind = U' ';
    if (isOneOf(behind, kAround) && found > 2 && !loneDashAt(name, found - 2)) {
        name.insert(static_cast<std::size_t>(found - 1), U"- ");
        found += 2;
    }
    if (found <= 1 || !isOneOf(charAt(name, found - 1), kAround))
        return;
    const Pos dot = findFrom(name, U".", found);
    if (dot == 0)
        return;
    const Pos blank = findLastWithin(name, U" ", dot);
    const Pos beforeDash = findLastWithin(name, U"-", found - 1) - 1;
    if (beforeDash <= 1)
        return;
    const Pos titleDash = findLastWithin(name, U"-", beforeDash - 1);
    // A leading number with only the found segment behind its dash.
    if (startsWithDigit(name) && titleDash == 0)
        return;
    if (isDecimalDigit(charAt(name, beforeDash - 1)))
        return;
    Text result = joined({firstChars(name, titleDash), U" ", charsFrom(name, found, dot - found),
                          U" - ", trimmed(charsFrom(name, titleDash + 1, beforeDash - titleDash)),
                          charsFrom(name, dot)});
    if (blank > beforeDash)
        trimInPlace(result);
    name = std::move(result);
}

// Type 9 on a name whose words were found at `found`: "The Name" becomes "Name, The" in front
// of the title.
void theNameAt(Text& name, Pos found, TextView words) {
    // A found text of one word has no article to move: the name stays as it is.
    if (words.find(U' ') == TextView::npos)
        return;
    dashInFront(name, found);
    Pos end = findFrom(name, U"- ", found);
    const Pos blank = findFrom(name, U" ", found);  // the blank behind the article
    if (end > 0) {
        if (blank < end && blank > found) {
            name = turnedBeforeDash(name, found, blank, end);
        }
        return;
    }
    end = findFrom(name, U".", found);
    if (end == 0)
        return;
    const Pos beforeDash = found > 1 ? findLastWithin(name, U"-", found - 1) - 1 : 0;
    const Pos titleDash = beforeDash > 0 ? findLastWithin(name, U"-", beforeDash - 1) : 0;
    if (blank < end && beforeDash > 0 && blank > found) {
        name = turnedBeforeExtension(name, found, blank, end, titleDash, beforeDash);
    }
}

// A rule never names a place outside the file's own directory.
bool holdsDirectorySeparator(TextView words) {
    return words.find_first_of(U"/\\") != TextView::npos;
}

// The path of `name` in the directory `dir`.
Text inDirectory(const Text& dir, TextView name) {
    Text path = dir;
    ensureTrailingSeparator(path);
    path.append(name);
    return path;
}

// Whether a name would be hidden (a leading "." once blanks are passed over) or is blank.
bool hiddenOrBlank(TextView name) {
    const auto first = name.find_first_not_of(U' ');
    return first == TextView::npos || name[first] == U'.';
}

// Type 2: moves the file into a sub-directory named after the text found at `found`. Returns
// true when the file has moved away (or was already gone), which ends the rule loop.
bool convertToDirectory(CleanState& state, const ActionRule& rule, Pos found, TextView lower) {
    const TextView words = rule.words;
    if (holdsDirectorySeparator(words))
        return false;
    const TextView folder =
        trimmed(charsFrom(state.workName, found, static_cast<Pos>(words.size())));
    // Never a hidden folder (nor "." or ".."): the rule does nothing for this file.
    if (folder.empty() || folder.front() == U'.')
        return false;
    const Text source = inDirectory(state.dir, state.listedName);
    // A file this run has moved already stays in its folder.
    std::unordered_set<Text>& moved = state.scratch.movedFiles;
    if (moved.count(source) != 0)
        return false;

    FileSystem& fs = state.platform.fs;
    const Text directory = inDirectory(state.dir, folder);
    if (!fs.exists(directory) && runStep([&] { fs.makeDirectory(directory); }))
        ++state.scratch.directoriesMade;
    if (!fs.exists(directory))
        return false;
    unsigned attributes = 0;
    // Gone again between the two calls: as when it does not exist.
    if (!runStep([&] { attributes = fs.attributes(directory); }))
        return false;
    if ((attributes & FileAttribute::kDirectory) == 0) {
        // A file holds the name; the file cannot go there and stays where it is.
        state.platform.ui.messageBox(U"Can't create directory: " +
                                         state.platform.ui.shownPath(directory) +
                                         U". A file is using that name.",
                                     Buttons::kOk);
        return false;
    }

    // The found text and the following words leave the moved file's name. Where that would
    // leave a hidden name or none (only the extension is left: "Beatles.mp3" on "beatles"), the
    // file keeps its whole name in the new folder.
    Text whole = state.workName;
    deleteStringAndWords(state.workName, lower, words, rule.numWords);
    if (hiddenOrBlank(state.workName))
        state.workName = std::move(whole);
    Text target = directory;
    target.push_back(kDirSeparator);
    target.append(state.workName);
    // Numbers the target when a file of that name is already in the directory. The source lies
    // in another directory, so the two never count as one name changing letter case.
    makeUniqueName(state.platform, source, target);
    // A file already gone counts as moved.
    if (runStep([&] { fs.rename(source, target); }))
        state.platform.ui.fileGone({GoneKind::kMoved, source, target, rule.words});
    moved.insert(std::move(target));
    state.moved = true;
    return true;
}

// ---- The rule types: each one's guard and action ----

// What a rule did.
enum class RuleOutcome { kNameKept, kNameChanged, kFileMoved, kFileDeleted };

RuleOutcome changedIf(bool changed) {
    return changed ? RuleOutcome::kNameChanged : RuleOutcome::kNameKept;
}

// The working name in lower case, brought up to date only when a rule searches it after
// another rule has changed the name.
class LoweredWorkName {
  public:
    LoweredWorkName(LowerName& lower, const Text& workName) : lower_(lower), workName_(workName) {}

    const LowerName& get() {
        if (!current_) {
            lower_.assign(workName_);
            current_ = true;
        }
        return lower_;
    }
    void nameChanged() { current_ = false; }

  private:
    LowerName& lower_;
    const Text& workName_;
    bool current_ = false;
};

// Where the rule's words first occur in the working name; 0 when they do not, and for empty
// words, which select nothing.
Pos foundWords(const ActionRule& rule, LoweredWorkName& lower) {
    if (rule.words.empty())
        return 0;
    return lower.get().find(rule.words);
}

bool autoApplyOn(const CleanState& state) {
    return (state.flags & option::kAutoApply) != 0;
}

bool reorderingOn(const CleanState& state) {
    return (state.flags & option::kEnableActions789) != 0;
}

// Types 1 and 4: the found words and what goes with them leave the name.
using Deleter = bool (*)(Text& text, TextView lowerText, TextView words, long long numWords);

RuleOutcome deleteWordsRule(CleanState& state, const ActionRule& rule, LoweredWorkName& lower,
                            Deleter deleter) {
    if (foundWords(rule, lower) == 0)
        return RuleOutcome::kNameKept;
    return changedIf(deleter(state.workName, lower.get().text(), rule.words, rule.numWords));
}

// Types 5 and 6: the file is deleted, with confirmation when `confirm` (an answer other than
// OK keeps it).
RuleOutcome deleteFileRule(CleanState& state, const ActionRule& rule, LoweredWorkName& lower,
                           bool confirm) {
    if (foundWords(rule, lower) == 0)
        return RuleOutcome::kNameKept;
    const Text path = inDirectory(state.dir, state.listedName);
    if (confirm) {
        Text prompt = U"Delete: " + state.platform.ui.shownName(state.dir, state.listedName) + U"?";
        if (!state.platform.fs.trashFor(path))
            prompt += message::kLineBreak + Text(message::kNoTrash);
        if (state.platform.ui.messageBox(prompt, Buttons::kOkCancel) != Answer::kOk)
            return RuleOutcome::kNameKept;
    }
    // Into the Trash where the file's medium has one; one already gone counts as deleted.
    takeAway(state.platform, path, rule.words);
    return RuleOutcome::kFileDeleted;
}

// Types 7 to 9 (with Enable Actions 7,8,9 only): the name is turned around the found words.
using Reorder = void (*)(Text& name, Pos found, TextView words);

RuleOutcome reorderRule(CleanState& state, const ActionRule& rule, LoweredWorkName& lower,
                        Reorder reorder) {
    if (!reorderingOn(state))
        return RuleOutcome::kNameKept;
    const Pos found = foundWords(rule, lower);
    if (found == 0)
        return RuleOutcome::kNameKept;
    reorder(state.workName, found, rule.words);
    return RuleOutcome::kNameChanged;
}

// 1, Delete String and Words: the found text and the following words leave the name.
RuleOutcome deleteStringAndWordsRule(CleanState& state, const ActionRule& rule,
                                     LoweredWorkName& lower) {
    return deleteWordsRule(state, rule, lower, deleteStringAndWords);
}

// 2, Convert to Directory (with Auto Apply only): the file moves into a sub-directory named
// after the found text.
RuleOutcome convertToDirectoryRule(CleanState& state, const ActionRule& rule,
                                   LoweredWorkName& lower) {
    if (!autoApplyOn(state))
        return RuleOutcome::kNameKept;
    const Pos found = foundWords(rule, lower);
    if (found == 0)
        return RuleOutcome::kNameKept;
    return convertToDirectory(state, rule, found, lower.get().text()) ? RuleOutcome::kFileMoved
                                                                      : RuleOutcome::kNameKept;
}

// 3, Change Extension: acts with empty words too and looks for nothing; the new extension is
// the one the later phases expect.
RuleOutcome changeExtensionRule(CleanState& state, const ActionRule& rule, LoweredWorkName&) {
    if (holdsDirectorySeparator(rule.words))
        return RuleOutcome::kNameKept;
    const bool changed = changeExtension(state.workName, state.ext, rule.words);
    state.ext = rule.words;
    return changedIf(changed);
}

// 4, Delete String if followed by a number: those occurrences leave the name.
RuleOutcome deleteStringBeforeNumberRule(CleanState& state, const ActionRule& rule,
                                         LoweredWorkName& lower) {
    return deleteWordsRule(state, rule, lower, deleteStringBeforeNumber);
}

// 5, Delete the file, with confirmation.
RuleOutcome deleteFileConfirmRule(CleanState& state, const ActionRule& rule,
                                  LoweredWorkName& lower) {
    return deleteFileRule(state, rule, lower, true);
}

// 6, Delete the file, without confirmation.
RuleOutcome deleteFileNoConfirmRule(CleanState& state, const ActionRule& rule,
                                    LoweredWorkName& lower) {
    return deleteFileRule(state, rule, lower, false);
}

// 7, First Last -> Last, First.
RuleOutcome firstLastRule(CleanState& state, const ActionRule& rule, LoweredWorkName& lower) {
    return reorderRule(state, rule, lower, firstLastAt);
}

// 8, Move to front of name.
RuleOutcome moveToFrontRule(CleanState& state, const ActionRule& rule, LoweredWorkName& lower) {
    return reorderRule(state, rule, lower, moveToFrontAt);
}

// 9, The Name -> Name, The.
RuleOutcome theNameRule(CleanState& state, const ActionRule& rule, LoweredWorkName& lower) {
    return reorderRule(state, rule, lower, theNameAt);
}

// A reordering rule on a name of its own, outside a cleaning call.
void reorderWhereFound(Text& workName, TextView words, Reorder reorder) {
    if (words.empty())
        return;
    LowerName lower;
    lower.assign(workName);
    if (const Pos found = lower.find(words); found > 0)
        reorder(workName, found, words);
}

using RuleAction = RuleOutcome (*)(CleanState&, const ActionRule&, LoweredWorkName&);

// The function of each rule type; none for a number that names no type.
RuleAction actionOf(RuleType type) {
    switch (type) {
        case RuleType::kDeleteStringAndWords:
            return deleteStringAndWordsRule;
        case RuleType::kConvertToDirectory:
            return convertToDirectoryRule;
        case RuleType::kChangeExtension:
            return changeExtensionRule;
        case RuleType::kDeleteStringBeforeNumber:
            return deleteStringBeforeNumberRule;
        case RuleType::kDeleteFileConfirm:
            return deleteFileConfirmRule;
        case RuleType::kDeleteFileNoConfirm:
            return deleteFileNoConfirmRule;
        case RuleType::kFirstLastToLastFirst:
            return firstLastRule;
        case RuleType::kMoveToFront:
            return moveToFrontRule;
        case RuleType::kTheNameToNameThe:
            return theNameRule;
    }
    return nullptr;
}

}  // namespace

void firstLastToLastFirst(Text& workName, TextView words) {
    reorderWhereFound(workName, words, firstLastAt);
}

void moveToFrontOfName(Text& workName, TextView words) {
    reorderWhereFound(workName, words, moveToFrontAt);
}

void theNameToNameThe(Text& workName, TextView words) {
    reorderWhereFound(workName, words, theNameAt);
}

bool applyActionRules(CleanState& state) {
    LoweredWorkName lower(state.scratch.lowerName, state.workName);
    for (const ActionRule& rule : state.rules) {
        const RuleAction action = actionOf(rule.type);
        if (action == nullptr)
            continue;  // a number that names no type does nothing
        switch (action(state, rule, lower)) {
            case RuleOutcome::kNameKept:
                break;
            case RuleOutcome::kNameChanged:
                lower.nameChanged();
                break;
            case RuleOutcome::kFileMoved:
                return true;
            case RuleOutcome::kFileDeleted:
                return false;
        }
    }
    return true;
}

}  // namespace quorvel
