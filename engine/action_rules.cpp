#include "engine/action_rules.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "engine/engine_support.hpp"
#include "engine/matchers.hpp"
#include "engine/unique_name.hpp"

namespace quorvel {

namespace {

// Views of the working name with the same meaning as the helpers of text_ops.hpp, without
// copying: the n characters from k, the characters from k, the first k characters.
TextView piece(TextView s, Pos k, Pos n) {
    if (n < 1)
        return {};
    if (k < 1) {
        n -= 1 - k;
        k = 1;
        if (n < 1)
            return {};
    }
    if (k > static_cast<Pos>(s.size()))
        return {};
    return s.substr(static_cast<std::size_t>(k - 1), static_cast<std::size_t>(n));
}
TextView piece(TextView s, Pos k) {
    return piece(s, k, static_cast<Pos>(s.size()) + 1 - (k < 1 ? 1 : k));
}
TextView firstPiece(TextView s, Pos k) {
    return piece(s, 1, k);
}

TextView trimmed(TextView s) {
    const auto first = s.find_first_not_of(U' ');
    if (first == TextView::npos)
        return {};
    const auto last = s.find_last_not_of(U' ');
    return s.substr(first, last - first + 1);
}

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

bool isOneOf(char32_t c, TextView set) {
    return c != 0 && set.find(c) != TextView::npos;
}

// Whether the two characters from k, trimmed, are exactly "-".
bool loneDashAt(TextView s, Pos k) {
    return trimmed(piece(s, k, 2)) == U"-";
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
    return joined({trimmed(firstPiece(name, found - 1)), U" ",
                   trimmed(piece(name, blank, end - blank)), U", ",
                   piece(name, found, blank - found), U" - ", trimmed(piece(name, end + 1))});
}

// Types 7 and 9 when only the extension at `end` follows the found segment ("01 - Title - First
// Last.ext"): the turned segment moves in front of the title that stands between the dashes at
// `titleDash` and `beforeDash`.
Text turnedBeforeExtension(TextView name, Pos found, Pos blank, Pos end, Pos titleDash,
                           Pos beforeDash) {
    return joined({firstPiece(name, titleDash), U" ", piece(name, blank + 1, end - blank - 1),
                   U", ", piece(name, found, blank - found), U" - ",
                   trimmed(piece(name, titleDash + 1, beforeDash - titleDash)), piece(name, end)});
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
void moveToFrontAt(Text& name, Pos found, Pos wordsLength) {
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
    Text result =
        joined({firstPiece(name, titleDash), U" ", piece(name, found, dot - found), U" - ",
                trimmed(piece(name, titleDash + 1, beforeDash - titleDash)), piece(name, dot)});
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

char32_t lowered(char32_t c) {
    if (c < 0x80)
        return c - U'A' < 26u ? c + 32 : c;
    return lowerChar(c);
}

void lowerInto(Text& out, TextView text) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = lowered(text[i]);
}

// The working name in lower case, with a small summary of the character pairs it holds so that
// a rule whose words cannot occur is passed over without a search. Rebuilt only when a rule has
// changed the name.
class LowerName {
  public:
    void assign(TextView name) {
        text_.resize(name.size());
        bits_.fill(0);
        char32_t previous = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char32_t c = lowered(name[i]);
            text_[i] = c;
            if (i > 0)
                mark(previous, c);
            previous = c;
        }
    }

    TextView text() const { return text_; }

    // The first occurrence of `words` (not empty), or 0.
    Pos find(TextView words) const {
        const std::size_t n = words.size();
        if (n > text_.size())
            return 0;
        if (n >= 2 && !(has(words[0], words[1]) && has(words[n - 2], words[n - 1])))
            return 0;
        const char32_t first = words[0];
        const char32_t* const begin = text_.data();
        const char32_t* const last = begin + (text_.size() - n);
        for (const char32_t* p = begin; p <= last; ++p) {
            if (*p != first)
                continue;
            std::size_t k = 1;
            while (k < n && p[k] == words[k])
                ++k;
            if (k == n)
                return static_cast<Pos>(p - begin) + 1;
        }
        return 0;
    }

  private:
    static unsigned slot(char32_t a, char32_t b) {
        return ((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u)) >> 22;  // 10 bits
    }
    void mark(char32_t a, char32_t b) {
        const unsigned k = slot(a, b);
        bits_[k >> 6] |= std::uint64_t{1} << (k & 63);
    }
    bool has(char32_t a, char32_t b) const {
        const unsigned k = slot(a, b);
        return (bits_[k >> 6] >> (k & 63)) & 1;
    }

    Text text_;
    std::array<std::uint64_t, 16> bits_{};
};

Pos findWords(Text& workName, TextView words) {
    Text lower;
    lowerInto(lower, workName);
    return findFrom(lower, words, 1);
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

// Type 2: moves the file into a sub-directory named after the text found at `found`. Returns
// true when the file has moved away (or was already gone), which ends the rule loop.
bool convertToDirectory(CleanState& state, const ActionRule& rule, Pos found, TextView lower) {
    const TextView words = rule.words;
    if (holdsDirectorySeparator(words))
        return false;
    const TextView folder = trimmed(piece(state.workName, found, static_cast<Pos>(words.size())));
    if (folder.empty() || folder == U"." || folder == U"..")
        return false;

    FileSystem& fs = state.platform.fs;
    const Text directory = inDirectory(state.dir, folder);
    if (!fs.exists(directory))
        runStep([&] { fs.makeDirectory(directory); });
    if (!fs.exists(directory))
        return false;
    unsigned attributes = 0;
    // Gone again between the two calls: as when it does not exist.
    if (!runStep([&] { attributes = fs.attributes(directory); }))
        return false;
    if ((attributes & FileAttribute::kDirectory) == 0) {
        // A file holds the name; the file cannot go there and stays where it is.
        state.platform.ui.messageBox(
            U"Can't create directory: " + directory + U". A file is using that name.",
            Buttons::kOk);
        return false;
    }

    // The found text and the following words leave the moved file's name.
    deleteStringAndWordsInPlace(state.workName, lower, words, rule.numWords);
    Text target = directory;
    target.push_back(kDirSeparator);
    target.append(state.workName);
    const Text source = inDirectory(state.dir, state.listedName);
    // Numbers the target when a file of that name is already in the directory. The source lies
    // in another directory, so the two never count as one name changing letter case.
    makeUniqueName(state.platform, source, target);
    // A file already gone counts as moved.
    runStep([&] { fs.rename(source, target); });
    state.moved = true;
    return true;
}

// Types 5 and 6: deletes the file; one already gone counts as deleted.
void deleteFile(CleanState& state) {
    const Text path = inDirectory(state.dir, state.listedName);
    runStep([&] { state.platform.fs.remove(path); });
}

}  // namespace

void firstLastToLastFirst(Text& workName, TextView words) {
    if (words.empty())
        return;
    if (const Pos found = findWords(workName, words); found > 0)
        firstLastAt(workName, found, words);
}

void moveToFrontOfName(Text& workName, TextView words) {
    if (words.empty())
        return;
    if (const Pos found = findWords(workName, words); found > 0) {
        moveToFrontAt(workName, found, static_cast<Pos>(words.size()));
    }
}

void theNameToNameThe(Text& workName, TextView words) {
    if (words.empty())
        return;
    if (const Pos found = findWords(workName, words); found > 0)
        theNameAt(workName, found, words);
}

bool applyActionRules(CleanState& state) {
    const bool autoApply = (state.flags & option::kAutoApply) != 0;
    const bool reorder = (state.flags & option::kEnableActions789) != 0;
    // The lower-cased working name, kept while no rule changes the name; its buffer is reused
    // from name to name. A message box may run the window's event loop, and with it another
    // cleaning on this thread, so the copy is rebuilt after every box.
    thread_local LowerName lowerName;
    bool lowerIsCurrent = false;

    for (const ActionRule& rule : state.rules) {
        const TextView words = rule.words;
        // The guards select at most one action per rule. Change Extension alone acts with
        // empty words and looks for nothing.
        if (rule.type == RuleType::kChangeExtension) {
            if (holdsDirectorySeparator(words))
                continue;
            if (changeExtensionInPlace(state.workName, state.ext, words))
                lowerIsCurrent = false;
            state.ext = words;
            continue;
        }
        if (words.empty())
            continue;
        switch (rule.type) {
            case RuleType::kDeleteStringAndWords:
            case RuleType::kDeleteStringBeforeNumber:
            case RuleType::kDeleteFileConfirm:
            case RuleType::kDeleteFileNoConfirm:
                break;
            case RuleType::kConvertToDirectory:
                if (!autoApply)
                    continue;
                break;
            case RuleType::kFirstLastToLastFirst:
            case RuleType::kMoveToFront:
            case RuleType::kTheNameToNameThe:
                if (!reorder)
                    continue;
                break;
            default:
                continue;
        }

        if (!lowerIsCurrent) {
            lowerName.assign(state.workName);
            lowerIsCurrent = true;
        }
        const Pos found = lowerName.find(words);
        const TextView lower = lowerName.text();
        // Every type acts on the first occurrence; where there is none the rule does nothing.
        if (found == 0)
            continue;

        switch (rule.type) {
            case RuleType::kDeleteStringAndWords:
                if (deleteStringAndWordsInPlace(state.workName, lower, words, rule.numWords)) {
                    lowerIsCurrent = false;
                }
                break;
            case RuleType::kDeleteStringBeforeNumber:
                if (deleteStringBeforeNumberInPlace(state.workName, lower, words, rule.numWords)) {
                    lowerIsCurrent = false;
                }
                break;
            case RuleType::kConvertToDirectory:
                if (convertToDirectory(state, rule, found, lower))
                    return true;
                lowerIsCurrent = false;
                break;
            case RuleType::kDeleteFileConfirm:
                if (state.platform.ui.messageBox(U"Delete: " + state.listedName + U"?",
                                                 Buttons::kOkCancel) != Answer::kOk) {
                    lowerIsCurrent = false;
                    break;
                }
                deleteFile(state);
                return false;
            case RuleType::kDeleteFileNoConfirm:
                deleteFile(state);
                return false;
            case RuleType::kFirstLastToLastFirst:
                firstLastAt(state.workName, found, words);
                lowerIsCurrent = false;
                break;
            case RuleType::kMoveToFront:
                moveToFrontAt(state.workName, found, static_cast<Pos>(words.size()));
                lowerIsCurrent = false;
                break;
            case RuleType::kTheNameToNameThe:
                theNameAt(state.workName, found, words);
                lowerIsCurrent = false;
                break;
            default:  // Change Extension acted above; other numbers were passed over
                break;
        }
    }
    return true;
}

}  // namespace quorvel
