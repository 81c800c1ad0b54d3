#include "cli/commands.hpp"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/console_services.hpp"
#include "cli/one_file_world.hpp"
#include "cli/record_writer.hpp"
#include "cli/recording_filesystem.hpp"
#include "cli/rule_types.hpp"
#include "cli/text_io.hpp"
#include "engine/apply_renames.hpp"
#include "engine/batch.hpp"
#include "engine/clean_name.hpp"
#include "engine/engine_support.hpp"
#include "engine/final_names.hpp"
#include "engine/options_file.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "platform/journal.hpp"
#include "platform/posix/file_io.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/zip_tester.hpp"

namespace quorvel::cli {

namespace {

// What every verb needs before it starts: the extension, the rules and, for the verbs that
// work on a directory, DIR made absolute.
struct Prepared {
    Text ext;
    RuleSet rules;
    Text top;
};

void printError(const std::string& line) {
    printLine(line);
}

// DIR as the file system resolves it (realpath): symbolic links followed and ".." taken as the
// parent of where the path before it leads, as `ls link/..` shows. A DIR that cannot be
// resolved (missing, say) is made absolute as written, so the listing reports it.
std::optional<Text> absoluteDir(const std::string& raw) {
    Text dir;
    if (char* real = ::realpath(raw.c_str(), nullptr)) {
        dir = decodeUtf8(real);
        std::free(real);
    } else {
        try {
            std::filesystem::path path(raw);
            if (path.is_relative())
                path = std::filesystem::current_path() / path;
            dir = decodeUtf8(path.lexically_normal().native());
        } catch (const std::filesystem::filesystem_error& e) {
            printError(escapedLine(std::string("Error: ") + e.what()));
            return std::nullopt;
        }
    }
    ensureTrailingSeparator(dir);
    return dir;
}

// Confines the disk to the tree below DIR, so that nothing outside it is ever reached, not even
// through a directory swapped for a symbolic link during the run. False (with the listing's
// message shown) when DIR cannot be opened.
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

// Checks the extension, gathers the rules of --rules and --rule and resolves DIR when the verb
// takes one. Returns the exit code to end with, or nothing when all is well.
std::optional<int> prepare(const Options& options, Prepared& prepared) {
    if (options.ext.empty()) {
        printError(encodeUtf8(message::kNoExtension));
        return kExitUsage;
    }
    prepared.ext = decodeUtf8(options.ext);
    if (!options.rulesFile.empty()) {
        const std::string what = encodeUtf8(kErrorReadingOptions);
        try {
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

// The option bits that the command line asks for.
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
    return flags;
}

OutputFormat formatOf(const Options& options) {
    return options.json  ? OutputFormat::kJson
           : options.nul ? OutputFormat::kNul
                         : OutputFormat::kLines;
}

// The flag of a row in preview: renamed as proposed, renamed with a number, not renamed.
const char* flagOf(RenameOutcome outcome) {
    switch (outcome) {
        case RenameOutcome::kAsProposed:
            return "x";
        case RenameOutcome::kNumbered:
            return "n";
        case RenameOutcome::kNotRenamed:
            break;
    }
    return "-";
}

// Where the rows of `dir` land when they are renamed: the ticked ones by Apply Changes, or
// every row where the directory's files are renamed as soon as they are cleaned.
FinalNames predictDirectory(Platform& platform, const Text& dir, const NameTable& table,
                            bool everyRow) {
    Text where = dir;
    ensureTrailingSeparator(where);
    std::vector<Text> taken;
    try {
        taken = platform.fs.list(where, ListKind::kFilesAndDirectories);
    } catch (const RunError&) {
        // A directory that cannot be listed has no names to collide with; its renames fail.
    }
    std::vector<bool> ticks(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        ticks[i] = everyRow || shouldTick(table[i]);
    FileSystem& fs = platform.fs;
    const NameRules rules{fs.caseSensitive(),
                          [&](const Text& name) { return fs.tooLong(where + name); }};
    return predictFinalNames(table, ticks, taken, rules);
}

// Lists the files of `dir` into a table; with `subDirs`, its sub-directories into that too,
// from the same reading of the directory.
NameTable listTable(Platform& platform, Text& dir, std::vector<Text>* subDirs) {
    NameTable table;
    if (subDirs != nullptr)
        listDirectory(platform, dir, table, *subDirs);
    else
        listFiles(platform, dir, table);
    return table;
}

}  // namespace

std::string parseRuleOption(const std::string& ruleText, ActionRule& rule) {
    const std::size_t first = ruleText.find(':');
    const std::size_t second = first == std::string::npos ? first : ruleText.find(':', first + 1);
    if (second == std::string::npos)
        return "expected TYPE:NUMWORDS:WORDS";
    auto whole = [](std::string_view text, long long& value) {
        const char* begin = text.data();
        const char* end = begin + text.size();
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        return !text.empty() && ec == std::errc() && ptr == end && value >= -32768 &&
               value <= 32767;
    };
    const std::string_view view(ruleText);
    long long type = 0;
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

int runClean(const Options& options) {
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    const OptionFlags flags = optionFlags(options);

    OutputBuffer out(STDOUT_FILENO);
    ConsoleServices ui(AnswerPolicy::kConfirmOnly);
    ui.quietQuestions = true;
    ui.beforeMessage = [&out] { out.flush(); };
    NullArchiveTester zip;

    // Each name is cleaned in a world that holds its file alone. A rule that moves or deletes
    // the file does so in a dry-run overlay; the overlay is then set up afresh, so names stay
    // independent of each other and memory does not grow with the input.
    OneFileWorld world;
    std::optional<DryRunFileSystem> fs;
    bool changed = false;
    auto freshOverlay = [&] {
        fs.emplace(&world);
        fs->onChange = [&changed](const char*, const Text&, const Text&) { changed = true; };
        changed = false;
    };
    freshOverlay();

    // Names end with a line feed, or with NUL under --null. A line written on Windows ends in
    // a carriage return before its line feed, which is not part of the name.
    const char separator = options.nul ? '\0' : '\n';
    Text dir;
    Text name;
    CleanScratch scratch;
    long long lineNumber = 0;
    auto cleanOne = [&](std::string_view line) {
        if (!options.nul && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++lineNumber;
        if (line.size() >= PATH_MAX) {
            // No file can bear such a name here, and the cleaning phases are not made for one
            // of that length: the line is refused, with an empty proposal.
            out.flush();
            printError("line " + std::to_string(lineNumber) + ": the name is " +
                       std::to_string(line.size()) + " bytes long; the longest path here is " +
                       std::to_string(PATH_MAX - 1) + " bytes");
            ui.noteError();
            out.data().push_back(separator);
            out.maybeFlush();
            return;
        }
        name.clear();
        appendDecodedUtf8(name, line);
        world.setName(name);
        Platform platform{*fs, ui, zip};
        const Text proposed =
            cleanName(platform, dir, name, prepared.ext, flags, prepared.rules, scratch);
        std::string& buffer = out.data();
        appendEncodedUtf8(buffer, proposed);
        buffer.push_back(separator);
        out.maybeFlush();
        if (changed) {
            // Each name's world is its own: what a rule moved there is forgotten with it.
            scratch.movedFiles.clear();
            freshOverlay();
        }
    };

    std::vector<char> block(1 << 20);
    std::string carry;  // a line cut by the end of a block
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.flush();
            printError(std::string("Error: cannot read standard input: ") + std::strerror(errno));
            return kExitError;
        }
        if (n == 0)
            break;
        const char* data = block.data();
        const char* const end = data + n;
        while (data < end) {
            const auto* newline =
                static_cast<const char*>(std::memchr(data, separator, end - data));
            if (newline == nullptr) {
                carry.append(data, end);
                break;
            }
            if (carry.empty()) {
                cleanOne(std::string_view(data, newline - data));
            } else {
                carry.append(data, newline);
                cleanOne(carry);
                carry.clear();
            }
            data = newline + 1;
        }
    }
    if (!carry.empty())
        cleanOne(carry);  // a last line without its line feed

    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

int runPreview(const Options& options) {
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    const OptionFlags flags = optionFlags(options);

    OutputBuffer out(STDOUT_FILENO);
    const PathShower show(prepared.top);
    // A confirmation to delete counts as OK, so the preview shows what the rule would do; the
    // offer to delete a damaged archive is answered No.
    ConsoleServices ui(AnswerPolicy::kConfirmOnly);
    ui.beforeMessage = [&out] { out.flush(); };

    // The real disk answers every question; changes happen in the overlay only.
    PosixFileSystem disk;
    if (!confine(disk, prepared.top, ui))
        return kExitError;
    DryRunFileSystem fs(&disk);
    fs.onChange = [&](const char* what, const Text& path, const Text& to) {
        const std::string_view kind(what);
        std::string line;
        if (kind == "delete") {
            line = "would delete " + show.text(path);
        } else if (kind == "move") {
            // A rename within its own directory shows in the rows; only a move is told here.
            if (splitPath(path).directory == splitPath(to).directory)
                return;
            line = "would move " + show.text(path) + " to " + show.text(to);
        } else if (kind == "mkdir") {
            line = "would make directory " + show.text(path);
        } else {
            line = std::string("would ") + what + " " + show.text(path);
        }
        out.flush();
        printError(line);
    };
    LibzipArchiveTester zip;
    Platform platform{fs, ui, zip};

    // One row per file: its flag, original, proposal and the name it lands on. With
    // sub-directories every row whose proposal differs is renamed at once, ticked or not.
    const OutputFormat format = formatOf(options);
    auto printRows = [&](const Text& dir, const NameTable& table) {
        const Text prefix = show.prefix(dir);
        const FinalNames finals = predictDirectory(platform, dir, table, options.subdirs);
        Text where = dir;
        ensureTrailingSeparator(where);
        RecordWriter record(out.data(), format);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const NameRow& row = table[i];
            record.word("flag", flagOf(finals.outcomes[i]));
            record.name("original", prefix, row.original);
            record.name("proposed", row.proposed.empty() ? TextView() : TextView(prefix),
                        row.proposed);
            // A file that a rule moves away or deletes bears no name here afterwards.
            const bool gone = row.proposed.empty() && !platform.fs.exists(where + row.original);
            record.name("final", gone ? TextView() : TextView(prefix),
                        gone ? TextView() : TextView(finals.finalName(table, i)));
            record.end();
            out.maybeFlush();
        }
    };

    Text dir = prepared.top;
    std::vector<Text> subDirs;
    NameTable table = listTable(platform, dir, options.subdirs ? &subDirs : nullptr);
    if (options.subdirs) {
        processNames(platform, table, prepared.ext, flags, dir, prepared.rules, printRows,
                     RenamedRows::kFullPaths, &subDirs);
    } else {
        processNames(platform, table, prepared.ext, flags, dir, prepared.rules);
        printRows(dir, table);
    }
    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

int runApply(const Options& options) {
    Prepared prepared;
    if (const auto code = prepare(options, prepared))
        return *code;
    const OptionFlags flags = optionFlags(options) | option::kAutoApply;

    OutputBuffer out(STDOUT_FILENO);
    const PathShower show(prepared.top);
    ConsoleServices ui(options.yes  ? AnswerPolicy::kYes
                       : options.no ? AnswerPolicy::kNo
                                    : AnswerPolicy::kAsk);
    ui.beforeMessage = [&out] { out.flush(); };

    // Every change is written to the run's journal before it is made, unless asked not to.
    // A journal that cannot be kept stops the run before anything is renamed.
    PosixFileSystem disk;
    if (!confine(disk, prepared.top, ui))
        return kExitError;
    // Where renames cannot refuse to replace, the run says so once and goes on.
    disk.setUnsafeRenameNotice([&](const Text& directory) {
        out.flush();
        printError(escapedLine("Warning: " + encodeUtf8(unsafeRenameWarning(directory))));
    });
    // A file that a run stopped in the middle of a rename left under a name not its own gets
    // its name back before this run lists the folder.
    try {
        const JournalStore journals(JournalStore::defaultFolder());
        clearLeftovers(journals, disk, prepared.top, [&](const LeftoverStep& step) {
            bool failed = false;
            const std::string line = leftoverLine(show, step, false, failed);
            if (failed)
                ui.noteError();
            printError(line);
        });
    } catch (const RunError&) {
        // No journal folder: no run has left anything on record.
    }
    std::optional<JournalStore> store;
    std::optional<RunJournal> journal;
    std::optional<JournalingFileSystem> journaled;
    if (!options.noJournal) {
        try {
            store.emplace(JournalStore::defaultFolder());
            store->prepare();
        } catch (const RunError& e) {
            printError("Error: " + encodeUtf8(e.description()) +
                       ". Nothing was renamed (--no-journal runs without a journal).");
            return kExitError;
        }
        journal.emplace(*store, JournalHeader{journalTimeNow(), prepared.top, 0});
        journaled.emplace(disk, *journal);
    }
    RecordingFileSystem fs(journaled ? static_cast<FileSystem&>(*journaled) : disk);
    const OutputFormat format = formatOf(options);
    fs.onRenamed = [&](const Text& from, const Text& to) {
        RecordWriter record(out.data(), format);
        record.name("original", TextView(), show.relative(from));
        record.name("final", TextView(), show.relative(to));
        record.end();
        out.maybeFlush();
    };
    fs.onRemoved = [&](const Text& path) {
        out.flush();
        printError("deleted " + show.text(path));
    };
    LibzipArchiveTester zip;
    Platform platform{fs, ui, zip};

    // Pre-process; with sub-directories it renames every directory's files itself, and the
    // rows are not read afterwards: they need not become full paths.
    Text dir = prepared.top;
    std::vector<Text> subDirs;
    std::vector<Text>* const listedSubDirs = options.subdirs ? &subDirs : nullptr;
    NameTable table = listTable(platform, dir, listedSubDirs);
    processNames(platform, table, prepared.ext, flags, dir, prepared.rules, {}, RenamedRows::kNames,
                 listedSubDirs);

    // Apply Changes of the ticked rows. After a walk of the sub-directories nothing is left to
    // rename (the files of the table are renamed already), so the step is skipped.
    if (!options.subdirs) {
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
        for (NameRow& row : table) {
            if (shouldTick(row)) {
                renames.push_back(std::move(row));
            } else {
                listed.push_back(std::move(row.original));
                Text().swap(row.proposed);  // let go at once, making room for the others
            }
        }
        table = NameTable();
        applyRenamesInDirectory(platform, renames, dir, listed);
    }
    if (journal)
        journal->finish(journaled->counts());
    const bool written = out.flush();
    return ui.errorShown() || !written ? kExitError : kExitOk;
}

}  // namespace quorvel::cli
