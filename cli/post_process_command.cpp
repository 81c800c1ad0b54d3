// quorvel-cli post-process nzbget | sabnzbd -- ARGS: run by a downloader once a download has
// finished. Everything that decides lives here, for both downloaders, and their scripts only
// hand over: whether the download is one to act on, the options from the downloader's settings,
// the answers to questions (none is asked), the exit code and the log lines with the
// downloader's own prefixes.
//
// What the downloader hands over (its environment and arguments) is outside input: the folder
// must be an absolute path to an existing directory, the run is confined to it, nothing of it
// reaches a shell or a command, and every line written holds its text escaped, so no name can
// forge a line of its own (NZBGet takes a line "[NZB] ..." for a command).
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/recording_filesystem.hpp"
#include "cli/text_io.hpp"
#include "cli/verb_support.hpp"
#include "engine/engine_support.hpp"
#include "engine/options_file.hpp"
#include "engine/par2_step.hpp"
#include "platform/journal.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/par2_reader.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/run_lock.hpp"
#include "platform/posix/run_session.hpp"
#include "platform/posix/zip_tester.hpp"

namespace quorvel::cli {

namespace {

enum class Downloader { kNzbget, kSabnzbd };

// How each downloader reads a script's exit code. NZBGet takes any code but these three
// (0 included) for a failure; SABnzbd takes 0 for success.
struct ExitCodes {
    int success;
    int failure;
    int nothingToDo;
};
constexpr ExitCodes kNzbgetExit{93, 94, 95};
constexpr ExitCodes kSabnzbdExit{0, 1, 0};

// The downloaders' log prefixes.
constexpr std::string_view kInfo = "[INFO] ";
constexpr std::string_view kDetail = "[DETAIL] ";
constexpr std::string_view kWarning = "[WARNING] ";
constexpr std::string_view kError = "[ERROR] ";

// Writes one line for the downloader's log at once, so it shows while the run goes on. `text`
// comes escaped; a line break left in it is escaped all the same, so it stays one line.
void logLine(std::string_view prefix, std::string_view text) {
    std::string line(prefix);
    for (const char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line.push_back(c);
    }
    line.push_back('\n');
    writeAll(STDOUT_FILENO, line);
}

std::string escapedText(const Text& text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

// Nobody is there to answer: an OK box is an error for the log, and every question is answered
// No (Cancel for OK/Cancel), so a rule that deletes with confirmation deletes nothing.
class DownloaderServices : public UserServices {
  public:
    Answer messageBox(const Text& prompt, Buttons buttons, const Text&) override {
        if (buttons == Buttons::kOk) {
            errorShown_ = true;
            logLine(kError, escapedText(prompt));
            return Answer::kOk;
        }
        const bool yesNo = buttons == Buttons::kYesNo;
        logLine(kWarning, escapedText(prompt) + " -- answered " + (yesNo ? "No" : "Cancel"));
        return yesNo ? Answer::kNo : Answer::kCancel;
    }
    void processPendingEvents() override {}
    void showProgress(long long, int) override {}
    void showArchiveStatus(const Text&) override {}
    void closeArchiveStatus() override {}

    bool errorShown() const { return errorShown_; }
    void noteError() { errorShown_ = true; }

  private:
    bool errorShown_ = false;
};

// The download as the downloader describes it.
struct Job {
    bool good = false;       // a download to act on
    std::string statusText;  // why not, when not good
    std::string dir;
    std::string name;  // the download's name, for the log and the journal
};

std::string envOr(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// NZBGet's variables. Returns what is wrong, empty when the job could be read.
std::string readNzbgetJob(Job& job) {
    const char* total = std::getenv("NZBPP_TOTALSTATUS");
    if (total == nullptr)
        return "NZBPP_TOTALSTATUS is not set: this is to be run by NZBGet 13 or later as a "
               "post-processing script";
    job.name = envOr("NZBPP_NZBNAME");
    job.dir = envOr("NZBPP_DIRECTORY");
    job.good = std::string_view(total) == "SUCCESS";
    if (!job.good) {
        job.statusText = "the download's status is " + escapedLine(total);
        const std::string status = envOr("NZBPP_STATUS");
        if (!status.empty())
            job.statusText += " (" + escapedLine(status) + ")";
    }
    return std::string();
}

// SABnzbd's arguments: final folder, NZB file name, clean job name, report number, category,
// newsgroup, post-processing status (0 OK, 1 verification failed, 2 unpack failed, 3 both,
// -1 failed) and, since 0.7, the failure URL.
std::string readSabnzbdJob(const std::vector<std::string>& args, Job& job) {
    if (args.size() < 7 || args.size() > 8)
        return "expected the 8 arguments SABnzbd gives a script, got " +
               std::to_string(args.size());
    const std::string& status = args[6];
    static const struct {
        const char* code;
        const char* meaning;
    } kStatuses[] = {{"0", nullptr},
                     {"1", "verification failed"},
                     {"2", "unpack failed"},
                     {"3", "verification and unpack failed"},
                     {"-1", "failed"}};
    const char* meaning = "";
    bool known = false;
    for (const auto& s : kStatuses) {
        if (status == s.code) {
            known = true;
            meaning = s.meaning;
        }
    }
    if (!known)
        return "the post-processing status " + escapedLine(status) +
               " is none of SABnzbd's (0, 1, 2, 3, -1)";
    job.dir = args[0];
    job.name = !args[2].empty() ? args[2] : args[1];
    job.good = meaning == nullptr;
    if (!job.good)
        job.statusText = "SABnzbd's status is " + status + " (" + meaning + ")";
    return std::string();
}

// The download's folder must be an absolute path without "." or ".." steps, to a directory
// that is not itself a symbolic link (the folders above it may be) and that can be read.
// Returns what is wrong.
std::string folderProblem(const std::string& dir) {
    if (dir.empty())
        return "the download's folder is not given";
    if (dir.front() != '/')
        return "the download's folder " + escapedLine(dir) + " is not an absolute path";
    std::string_view rest(dir);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        if (step == "." || step == "..")
            return "the download's folder " + escapedLine(dir) + " holds a \".\" or \"..\" step";
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return "the download's folder " + escapedLine(dir) + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "the download's folder " + escapedLine(dir) + " is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "the download's folder " + escapedLine(dir) + " is not a directory";
    if (::access(dir.c_str(), R_OK | X_OK) != 0)
        return "the download's folder " + escapedLine(dir) +
               " cannot be read: " + std::strerror(errno);
    return std::string();
}

// The options, from the downloader's settings of this script.
struct Settings {
    std::vector<std::string> extensions{"mp3"};
    bool subdirs = true;
    bool titleCase = false;
    bool actions789 = false;
    bool testZips = false;
    bool par2Names = true;    // names from the download's PAR2 files first
    std::string optionsFile;  // empty: the user's own
};

// A setting as the downloader hands it over: NZBGet sets NZBPO_<Name> (also in capitals) from
// the script's option page; SABnzbd has no option page for scripts, so its script takes
// QUORVEL_<Name> (or in capitals) from its environment. Nothing when not set.
std::optional<std::string> settingValue(Downloader downloader, std::string_view name) {
    const std::string prefix = downloader == Downloader::kNzbget ? "NZBPO_" : "QUORVEL_";
    std::string upper(name);
    for (char& c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (const std::string& variable : {prefix + std::string(name), prefix + upper}) {
        if (const char* value = std::getenv(variable.c_str()))
            return std::string(value);
    }
    return std::nullopt;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// Reads the settings; returns what is wrong, empty when all are good.
std::string readSettings(Downloader downloader, Settings& settings) {
    const std::string prefix = downloader == Downloader::kNzbget ? "NZBPO_" : "QUORVEL_";
    if (const std::optional<std::string> value = settingValue(downloader, "Extension")) {
        settings.extensions.clear();
        std::string_view rest(*value);
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string ext = trimmed(rest.substr(0, comma));
            if (!ext.empty())
                settings.extensions.push_back(ext);
            if (ext.find('/') != std::string::npos)
                return prefix + "Extension: an extension holds no \"/\": " + escapedLine(ext);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        if (settings.extensions.empty())
            return prefix + "Extension: " + encodeUtf8(message::kNoExtension);
    }
    const struct {
        const char* name;
        bool* value;
    } switches[] = {{"ProcessSubDirs", &settings.subdirs},
                    {"TitleCase", &settings.titleCase},
                    {"EnableActions789", &settings.actions789},
                    {"TestZips", &settings.testZips},
                    {"Par2Names", &settings.par2Names}};
    for (const auto& s : switches) {
        const std::optional<std::string> value = settingValue(downloader, s.name);
        if (!value)
            continue;
        const std::string word = lowerAscii(trimmed(*value));
        if (word == "yes" || word == "true" || word == "on" || word == "1")
            *s.value = true;
        else if (word == "no" || word == "false" || word == "off" || word == "0")
            *s.value = false;
        else
            return prefix + s.name + ": expected yes or no, not \"" + escapedLine(*value) + "\"";
    }
    if (const std::optional<std::string> value = settingValue(downloader, "OptionsFile")) {
        settings.optionsFile = trimmed(*value);
        if (!settings.optionsFile.empty() && settings.optionsFile.front() != '/')
            return prefix +
                   "OptionsFile: not an absolute path: " + escapedLine(settings.optionsFile);
    }
    return std::string();
}

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The user's own options file, where the window keeps it (ui/options_location.*): beside the
// program when one stands there (a portable install), else in the user's configuration folder,
// $XDG_CONFIG_HOME/quorvel or ~/.config/quorvel. Empty when the user has none yet: no rules.
std::string usersOptionsFile() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, static_cast<std::size_t>(n));
        beside.erase(beside.rfind('/') + 1);
        beside += kOptionsFileName;
        if (isFile(beside))
            return beside;
    }
    std::string config = envOr("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') {
        const std::string home = envOr("HOME");
        if (home.empty() || home.front() != '/')
            return std::string();
        config = home + "/.config";
    }
    const std::string path = config + "/quorvel/" + kOptionsFileName;
    return isFile(path) ? path : std::string();
}

int runPostProcess(const Options& options) {
    const Downloader downloader =
        options.downloader == "nzbget" ? Downloader::kNzbget : Downloader::kSabnzbd;
    const ExitCodes codes = downloader == Downloader::kNzbget ? kNzbgetExit : kSabnzbdExit;
    // Every line goes to standard output with its prefix, the errors of the shared set-up too.
    sendErrorLinesTo([](const std::string& line) { logLine(kError, line); });
    auto fail = [&](const std::string& why) {
        logLine(kError, why);
        return codes.failure;
    };

    Job job;
    std::string why = downloader == Downloader::kNzbget
                          ? readNzbgetJob(job)
                          : readSabnzbdJob(options.downloaderArgs, job);
    if (!why.empty())
        return fail(why);
    if (!job.good) {
        logLine(kInfo, "Nothing to do: " + job.statusText + "; no file was touched");
        return codes.nothingToDo;
    }
    why = folderProblem(job.dir);
    if (!why.empty())
        return fail(why);
    if (job.name.empty()) {
        // No name given: the folder's own name tells the download.
        std::string dir = job.dir;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        job.name = dir.substr(dir.rfind('/') + 1);
    }
    Settings settings;
    why = readSettings(downloader, settings);
    if (!why.empty())
        return fail(why);

    Options run;
    run.dir = job.dir;
    run.titleCase = settings.titleCase;
    run.actions789 = settings.actions789;
    run.testZips = settings.testZips;
    run.subdirs = settings.subdirs;
    run.rulesFile = !settings.optionsFile.empty() ? settings.optionsFile : usersOptionsFile();
    run.ext = settings.extensions.front();
    Prepared prepared;
    if (prepare(run, prepared))
        return codes.failure;  // told by prepare
    const OptionFlags flags = optionFlags(run) | option::kAutoApply;

    const PathShower show(prepared.top);
    DownloaderServices ui;
    ui.showPathsBelow(prepared.top);
    // The run's set-up: the tree locked (another run there is waited for), the disk confined
    // to the folder, leftovers of a stopped run put right, the journal opened with the
    // download's name; a journal that cannot be kept stops the run before any change.
    std::optional<JournalStore> journals;
    try {
        journals.emplace(JournalStore::defaultFolder());
    } catch (const RunError& e) {
        return fail(encodeUtf8(e.description()) + ". Nothing was renamed.");
    }
    RunSetUp setUp;
    setUp.top = prepared.top;
    setUp.lockTree = true;
    setUp.onBusy = [](const Text& folder) {
        logLine(kInfo, escapedLine(TreeLock::waitingMessage(folder)));
        return true;
    };
    setUp.onUnsafeRename = [](const Text& directory) {
        logLine(kWarning, escapedText(unsafeRenameWarning(directory)));
    };
    setUp.journals = &*journals;
    setUp.label = decodeUtf8(job.name);
    setUp.onLeftover = [&](const LeftoverStep& step) {
        bool failed = false;
        const std::string line = leftoverLine(show, step, false, failed);
        if (failed)
            ui.noteError();
        logLine(failed ? kError : kWarning, line);
    };
    std::unique_ptr<RunSession> session;
    try {
        session = RunSession::open(setUp);
    } catch (const RunSetUpError& e) {
        return fail(escapedLine(encodeUtf8(e.description())) + ". Nothing was renamed.");
    }
    if (session == nullptr)
        return fail("another run holds the folder. Nothing was renamed.");  // not waited for
    RecordingFileSystem fs(session->fs());
    fs.onRenamed = [&](const Text& from, const Text& to) {
        std::string line;
        appendEscaped(line, show.relative(from));
        line += " -> ";
        appendEscaped(line, show.relative(to));
        logLine(kDetail, line);
    };
    fs.onRemoved = [&](const Text& path) {
        logLine(kDetail, "Deleted " + show.text(path) + " for good: it cannot be brought back.");
    };
    fs.onTrashed = [&](const Text& path, const TrashPlace& place) {
        logLine(kDetail, "Deleted " + show.text(path) +
                             " (moved to the Trash: " + show.text(place.file) + ").");
    };
    LibzipArchiveTester zip;
    Platform platform{fs, ui, zip};

    // A file the download holds under a name not its own gets the name its PAR2 set records,
    // as --par2-names gives it; what the step has to tell is no error.
    PosixPar2Names par2Reader;
    std::optional<Par2NameStep> par2;
    if (settings.par2Names) {
        par2.emplace(par2Reader,
                     [](const Text& notice) { logLine(kWarning, escapedText(notice)); });
    }

    // Each extension in turn, as the window would clean the folder with each one typed.
    std::string stopped;
    try {
        for (const std::string& ext : settings.extensions)
            renameTree(platform, prepared.top, decodeUtf8(ext), flags, prepared.rules,
                       settings.subdirs, par2 ? &*par2 : nullptr);
    } catch (const RunError& e) {
        stopped = encodeUtf8(e.description());
    } catch (const std::exception& e) {
        stopped = e.what();
    }
    session->finish();

    const ChangeCounts counts = session->counts();
    std::string summary = "Cleaned \"" + escapedLine(job.name) +
                          "\": " + std::to_string(counts.renames + counts.moves) + " renamed (" +
                          std::to_string(counts.moves) + " into other folders), " +
                          std::to_string(counts.deletions + counts.trashed) + " deleted";
    if (counts.trashed != 0)
        summary += " (" + std::to_string(counts.trashed) + " moved to the Trash)";
    if (session->journalId() != 0)
        summary +=
            "; quorvel-cli undo --run " + std::to_string(session->journalId()) + " reverts it";
    if (!stopped.empty())
        return fail(escapedLine(stopped) + ". " + summary);
    if (ui.errorShown()) {
        logLine(kError, summary + ", with the errors above");
        return codes.failure;
    }
    logLine(kInfo, summary);
    return codes.success;
}

}  // namespace

Verb addPostProcessVerb(CLI::App& app, Options& options) {
    CLI::App* verb = app.add_subcommand(
        "post-process",
        "Run by a downloader once a download has finished: clean and rename the files of a "
        "good download's folder, with the options of the downloader's settings, asking "
        "nothing; log lines with the downloader's prefixes, its exit codes");
    verb->add_option("DOWNLOADER", options.downloader,
                     "nzbget (reads NZBPP_* and NZBPO_* variables; exit 93 done, 94 failed, 95 "
                     "nothing to do) or sabnzbd (reads its 8 arguments and QUORVEL_* "
                     "variables; exit 0 done or nothing to do, 1 failed)")
        ->required()
        ->check(CLI::IsMember({"nzbget", "sabnzbd"}));
    verb->add_option("ARGS", options.downloaderArgs,
                     "sabnzbd: the arguments SABnzbd gave the script, after --");
    return Verb{verb, runPostProcess, true};
}

}  // namespace quorvel::cli
