/*
 * Turns parsed options into what a verb runs with, and carries out the steps the verbs share.
 * prepare checks the extension, gathers the rules and resolves DIR; commandLineSetUp and
 * openSession then obtain the session for a run that changes the disk, and renameTree lists,
 * cleans and renames. Functions that can stop a verb return an exit code, or nothing to go on,
 * after the user has been told why. Error lines pass through one replaceable sink, and callbacks
 * that print flush the gathered output first, so records and messages come out in order.
 */
#include "cli/verb_support.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "engine/apply_renames.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"
#include "engine/medium_names.hpp"
#include "engine/options_file.hpp"
#include "platform/journal.hpp"
#include "platform/posix/file_io.hpp"
#include "platform/posix/journal_store.hpp"

namespace quorvel::cli {

namespace {

// The one sink that printError and sendErrorLinesTo share. As a local static it is built on first
// use, whatever the order in which other files' statics are set up; empty means standard error.
std::function<void(const std::string&)>& errorSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

// The line goes out as it stands, so callers escape names and foreign text beforehand. A sink gets
// it without a line feed; printLine adds one.
void printError(const std::string& line) {
    if (errorSink())
        errorSink()(line);
    else
        printLine(line);
}

// Replaces the previous sink; an empty function sends the lines back to standard error.
void sendErrorLinesTo(std::function<void(const std::string& line)> sink) {
    errorSink() = std::move(sink);
}

namespace {

// DIR as the file system resolves it (realpath): symbolic links followed and ".." taken as the
// parent of where the path before it leads, as `ls link/..` shows. A DIR that cannot be
// resolved (missing, say) is made absolute as written, so the listing reports it.
std::optional<Text> absoluteDir(const std::string& raw) {
    Text dir;
    // Given a null buffer, realpath allocates the result with malloc, hence the free below.
    if (char* real = ::realpath(raw.c_str(), nullptr)) {
        dir = decodeUtf8(real);
        std::free(real);
    } else {
        try {
            std::filesystem::path path(raw);
            if (path.is_relative())
                path = std::filesystem::current_path() / path;
            // Here ".." is folded in the text alone, with no link followed: "a/../b" run from
            // /data becomes /data/b. Asking for the current directory can itself fail, which ends
            // in the catch below.
            dir = decodeUtf8(path.lexically_normal().native());
        } catch (const std::filesystem::filesystem_error& e) {
            printError(escapedLine(std::string("Error: ") + e.what()));
            return std::nullopt;
        }
    }
    // Names are appended straight to this path, so it has to end with a separator.
    ensureTrailingSeparator(dir);
    return dir;
}

}  // namespace

// A missing directory gets the same message as openSession gives for it; other failures show their
// own text. After false the disk is not confined as asked, so the caller must stop.
bool confine(PosixFileSystem& disk, const Text& top, UserServices& ui) {
    try {
        disk.confineTo(top);
        return true;
    } catch (const RunError& e) {
        if (e.number() == ErrorKind::kFileNotFound || e.number() == ErrorKind::kPathNotFound) {
            ui.messageBox(message::kDirectoryUnreadable, Buttons::kOk);
        } else {
            ui.messageBox(errorMessage(e), Buttons::kOk);
        }
        return false;
    }
}

// The callbacks hold `out` by reference, so it must outlive the returned set-up and whatever keeps
// a copy of them.
RunSetUp commandLineSetUp(const Options& options, const Text& top, OutputBuffer& out) {
    RunSetUp setUp;
    setUp.top = top;
    setUp.lockTree = true;
    const bool wait = !options.noWait;
    setUp.onBusy = [wait, &out](const Text& folder) {
        out.flush();
        if (wait)
            printError(escapedLine(TreeLock::waitingMessage(folder)));
        // True keeps waiting for the lock; false gives up, which openSession sees as a null
        // session.
        return wait;
    };
    setUp.onUnsafeRename = [&out](const Text& directory) {
        out.flush();
        printError(escapedLine("Warning: " + encodeUtf8(unsafeRenameWarning(directory))));
    };
    return setUp;
}

// Opening ends in one of three ways: a session, an exception for a failed step, or a null session
// when the lock was given up. `nothingDone` is a sentence without its full stop, since both
// messages below add what follows it.
std::optional<int> openSession(const RunSetUp& setUp, std::unique_ptr<RunSession>& session,
                               UserServices& ui, const std::string& nothingDone,
                               const std::function<bool(const RunSetUpError&)>& onFailure) {
    try {
        session = RunSession::open(setUp);
    } catch (const RunSetUpError& e) {
        // The caller's handler goes first; when it returns true it has told the user, and just the
        // exit code is left to give.
        if (onFailure && onFailure(e))
            return kExitError;
        if (e.folderMissing())
            ui.messageBox(message::kDirectoryUnreadable, Buttons::kOk);
        else if (e.step() == RunSetUpError::Step::kConfine)
            ui.messageBox(errorMessage(e), Buttons::kOk);
        else
            printError(
                escapedLine("Error: " + encodeUtf8(e.description()) + ". " + nothingDone + "."));
        return kExitError;
    }
    if (session == nullptr) {
        Text folder = setUp.top;
        // Drops the trailing separator for display, "/music/" becoming "/music", but leaves the
        // root "/" whole.
        while (folder.size() > 1 && folder.back() == kDirSeparator)
            folder.pop_back();
        std::string done = nothingDone;
        // The sentence continues after a semicolon here, so its first letter is lowered. The cast
        // to unsigned char is needed because tolower is undefined for negative values other than
        // EOF.
        if (!done.empty())
            done[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(done[0])));
        printError(escapedLine("quorvel-cli: another run is changing files in " +
                               encodeUtf8(folder) + "; " + done +
                               " (--no-wait gives up rather than wait)."));
        return kExitError;
    }
    return std::nullopt;
}

// prepare skips an empty DIR without complaint, so a verb that needs one has to call this as well.
std::optional<int> requireDir(const Options& options) {
    if (!options.dir.empty())
        return std::nullopt;
    printLine("quorvel-cli: DIR must not be empty");
    return kExitUsage;
}

// Fills `prepared` step by step, so after an exit code it may be half filled and must not be used.
std::optional<int> prepare(const Options& options, Prepared& prepared) {
    if (options.ext.empty()) {
        printError(encodeUtf8(message::kNoExtension));
        return kExitUsage;
    }
    prepared.ext = decodeUtf8(options.ext);
    if (!options.rulesFile.empty()) {
        const std::string what = encodeUtf8(kErrorReadingOptions);
        try {
            // No value means the file does not exist; other read failures arrive as RunError and
            // are caught below.
            const std::optional<std::string> bytes = readFile(decodeUtf8(options.rulesFile));
            if (!bytes) {
                printError(what + " " + escapedLine(options.rulesFile) + ": no such file");
                return kExitError;
            }
            const OptionsParseResult parsed = parseOptionsFile(*bytes);
            if (!parsed.ok) {
                printError(what + " " + escapedLine(options.rulesFile) + ": " +
                           escapedLine(parsed.error));
                return kExitError;
            }
            prepared.rules = ruleSetFrom(parsed.rows);
        } catch (const RunError& e) {
            printError(what + " " + escapedLine(options.rulesFile) + ": " +
                       escapedLine(encodeUtf8(e.description())));
            return kExitError;
        }
    }
    // Appended after the file's rules and in the order typed, because rules apply in sequence. The
    // first bad one ends the run with a usage error.
    for (const std::string& ruleText : options.ruleTexts) {
        ActionRule rule;
        const std::string why = parseRuleOption(ruleText, rule);
        if (!why.empty()) {
            printError("--rule " + escapedLine(ruleText) + ": " + why);
            return kExitUsage;
        }
        prepared.rules.push_back(std::move(rule));
    }
    if (!options.dir.empty()) {
        std::optional<Text> top = absoluteDir(options.dir);
        if (!top)
            return kExitError;
        prepared.top = std::move(*top);
    }
    return std::nullopt;
}

OptionFlags optionFlags(const Options& options) {
    OptionFlags flags = 0;
    if (options.titleCase)
        flags |= option::kTitleCase;
    if (options.actions789)
        flags |= option::kEnableActions789;
    if (options.testZips)
        flags |= option::kTestZips;
    if (options.subdirs)
        flags |= option::kProcessSubDirs;
    if (options.autoApply)
        flags |= option::kAutoApply;
    if (options.windowsSafe)
        flags |= option::kWindowsSafe;
    if (options.noWindowsSafe)
        flags |= option::kNoWindowsSafe;
    return flags;
}

// JSON is tested first and would win if both flags were set.
OutputFormat formatOf(const Options& options) {
    return options.json  ? OutputFormat::kJson
           : options.nul ? OutputFormat::kNul
                         : OutputFormat::kLines;
}

// A numbered name gives "n" even when it came from a PAR2 set; `fromPar2` matters just for a name
// taken as proposed.
const char* flagOf(RenameOutcome outcome, bool fromPar2) {
    switch (outcome) {
        case RenameOutcome::kAsProposed:
            return fromPar2 ? "p" : "x";
        case RenameOutcome::kNumbered:
            return "n";
        case RenameOutcome::kRefused:
            return "!";
        case RenameOutcome::kNotRenamed:
        case RenameOutcome::kTooLong:
            break;
    }
    return "-";
}

// Changes nothing on disk. Rows are ticked by the same shouldTick that renameTree uses, so both
// pick the same rows; ticks[i] belongs to table[i].
FinalNames predictDirectory(Platform& platform, const Text& dir, const NameTable& table) {
    Text where = dir;
    ensureTrailingSeparator(where);
    std::vector<bool> ticks(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        ticks[i] = shouldTick(table[i]);
    FileSystem& fs = platform.fs;
    // The rows are the directory's files; whatever else it holds under a target (a folder, a
    // link, a FIFO, ...) is asked of the disk, as the rename meets it, so no second listing of
    // the directory is held beside the table.
    auto present = [&](const Text& name) {
        try {
            return fs.exists(where + name);
        } catch (const RunError&) {
            // Counting it as taken is the cautious answer: the prediction then does not promise a
            // name that may be in use.
            return true;  // a name that cannot be looked at is not counted on
        }
    };
    NameRules rules = nameRulesIn(fs, where);
    // `present` refers to locals of this function, so these rules must not be kept beyond the call
    // below.
    rules.present = present;
    return predictFinalNames(table, ticks, {}, rules);
}

NameTable listTable(Platform& platform, Text& dir, std::vector<Text>* subDirs) {
    NameTable table;
    if (subDirs != nullptr)
        listDirectory(platform, dir, table, *subDirs);
    else
        listFiles(platform, dir, table);
    return table;
}

// Returns an empty string on success, otherwise the reason; `rule` may be partly set by then.
// Splitting stops at the second colon, so the words may hold colons: in "first-last:2:a:b" the
// colons used are at 10 and 12, giving "first-last", "2" and "a:b".
std::string parseRuleOption(const std::string& ruleText, ActionRule& rule) {
    const std::size_t first = ruleText.find(':');
    const std::size_t second = first == std::string::npos ? first : ruleText.find(':', first + 1);
    if (second == std::string::npos)
        return "expected TYPE:NUMWORDS:WORDS";
    // The whole text must be one number within 16 signed bits. from_chars takes neither leading
    // blanks nor "+", the end check refuses "3x", and a number too big for long long fails through
    // `ec`.
    auto whole = [](std::string_view text, long long& value) {
        const char* begin = text.data();
        const char* end = begin + text.size();
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        return !text.empty() && ec == std::errc() && ptr == end && value >= -32768 &&
               value <= 32767;
    };
    const std::string_view view(ruleText);
    long long type = 0;
    // The number is tried first. One out of range, such as 40000, falls through to the name
    // lookup, is unknown there and gets the message below. A number in range is accepted even if
    // the table does not list it.
    if (!whole(view.substr(0, first), type)) {
        const std::optional<RuleType> named = ruleTypeByName(view.substr(0, first));
        if (!named)
            return "TYPE must be a whole number from -32768 to 32767 or a rule type's name "
                   "(see --help)";
        type = static_cast<long long>(*named);
    }
    rule.type = static_cast<RuleType>(type);
    if (!whole(view.substr(first + 1, second - first - 1), rule.numWords)) {
        return "NUMWORDS must be a whole number from -32768 to 32767";
    }
    rule.words = decodeUtf8(view.substr(second + 1));
    return std::string();
}

// When not wanted, `step` stays empty and get() returns null. `reader` is declared before `step`,
// so it exists when the step is built and is destroyed after it. The notice callback refers to
// `out`, which must outlive this object.
Par2Option::Par2Option(bool wanted, OutputBuffer& out) {
    if (!wanted)
        return;
    step.emplace(reader, [&out](const Text& notice) {
        out.flush();
        std::string line;
        appendEscaped(line, notice);
        printError(line);
    });
}

void renameTree(Platform& platform, const Text& top, const Text& ext, OptionFlags flags,
                const RuleSet& rules, bool subdirs, Par2NameStep* par2Names) {
    // Pre-process; with sub-directories it renames every directory's files itself, and the
    // rows are not read afterwards: they need not become full paths.
    Text dir = top;
    std::vector<Text> subDirs;
    // One pointer decides both calls below: null lists and cleans this directory alone, non-null
    // collects the sub-directories and has them walked.
    std::vector<Text>* const listedSubDirs = subdirs ? &subDirs : nullptr;
    NameTable table = listTable(platform, dir, listedSubDirs);
    processNames(platform, table, ext, flags, dir, rules, {}, RenamedRows::kNames, listedSubDirs,
                 par2Names);

    // Apply Changes of the ticked rows. After a walk of the sub-directories nothing is left to
    // rename (the files of the table are renamed already), so the step is skipped.
    if (!subdirs) {
        ensureTrailingSeparator(dir);
        // The whole listing goes along: a proposal may meet taken the name of a file that
        // keeps its own, and a collision foreseen is planned, not written down on its own.
        // The ticked rows stay names in the directory: their full paths are made one rename
        // at a time.
        const auto ticked =
            static_cast<std::size_t>(std::count_if(table.begin(), table.end(), shouldTick));
        NameTable renames;
        renames.reserve(ticked);
        std::vector<Text> listed;
        listed.reserve(table.size() - ticked);
        // Rows are moved out of the table, so it must not be read after this loop.
        for (NameRow& row : table) {
            if (shouldTick(row)) {
                renames.push_back(std::move(row));
            } else {
                listed.push_back(std::move(row.original));
                Text().swap(row.proposed);  // let go at once, making room for the others
            }
        }
        // Frees the emptied rows before the renames start, so a large directory is not held twice.
        table = NameTable();
        applyRenamesInDirectory(platform, renames, dir, listed);
    }
}

}  // namespace quorvel::cli
