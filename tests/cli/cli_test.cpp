// quorvel-cli run as a program: names on standard input, and real temporary folders.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ordinary_user.hpp"
#include "fakes/par2_packets.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/tree_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::testkit::readAll;
using quorvel::testkit::snapshot;
using quorvel::testkit::TempDir;

struct RunResult {
    // Stays -1 unless the program exits by itself: a run ended by a signal, be it the alarm set in
    // runCli or a SIGKILL, is recognised by this value.
    int exit = -1;
    std::string out;
    std::string err;
};

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs quorvel-cli with `args`, `input` on standard input and no terminal at all, in `cwd`.
// With `asOrdinaryUser`, a root test runs it as the ordinary user, from a copy in a folder that
// user can reach wherever the build lies. Standard output is gathered, or goes to `outFd` when
// one is given (SIGPIPE as a shell leaves it, so a closed pipe is met as in real use).
RunResult runCli(const std::vector<std::string>& args, const std::string& input = std::string(),
                 const fs::path& cwd = fs::path(), bool asOrdinaryUser = false, int outFd = -1) {
    const bool drop = asOrdinaryUser && quorvel::testkit::runningAsRoot();
    // The standard streams are files in a folder apart from the tree under test, so they never
    // show up in its snapshots. Files also take output of any size without the parent having to
    // read while the program runs, as a pipe would require.
    TempDir io;
    std::string program = QUORVEL_CLI;
    if (drop) {
        program = io / "quorvel-cli";
        fs::copy_file(QUORVEL_CLI, program);
        // Others may only read and enter: that is enough to find and execute the copy, and the
        // stream files need no more, since they are opened before the user changes.
        fs::permissions(io.path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    }
    const fs::path in = io / "in";
    const fs::path out = io / "out";
    const fs::path err = io / "err";
    writeAll(in, input);

    // cargv only points into these strings, so argv must be complete before the pointers are taken
    // and must stay alive until execv. Both are built before the fork, which leaves the child with
    // little to do besides system calls.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before the child changes its directory and its user, so that the paths resolve as
        // they do for the test and the test's own rights apply.
        const int fdIn = ::open(in.c_str(), O_RDONLY);
        const int fdOut =
            outFd >= 0 ? outFd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 125 marks a failed preparation and 126 a failed execv, both apart from the 0, 1 and 2
        // that the tests expect of the program. _exit keeps the child from running the exit
        // handlers and flushing the buffers it inherited from the test.
        if (fdIn < 0 || fdOut < 0 || fdErr < 0)
            ::_exit(125);
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdErr, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::setsid();    // no controlling terminal: questions cannot reach one
        ::alarm(120);  // a run that never ends fails its test instead of hanging it
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(125);
        // Last before execv: opening the streams and entering cwd have been done with the rights
        // of the test, and from here on only those of the ordinary user are left.
        if (drop && !quorvel::testkit::dropToOrdinaryUser())
            ::_exit(125);
        ::execv(cargv[0], cargv.data());
        ::_exit(126);
    }
    RunResult run;
    int status = 0;
    // waitpid also makes sure the program has ended before its output files are read. A death by
    // signal fails WIFEXITED and leaves exit at -1.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exit = WEXITSTATUS(status);
    }
    if (outFd < 0)
        run.out = readAll(out);
    run.err = readAll(err);
    return run;
}

// The contents of every file of a tree, sorted: what must survive any renaming.
std::vector<std::string> contents(const fs::path& root) {
    // Directories are left out and duplicates kept: two files with the same bytes count twice, so
    // the loss of one of them shows. Sorting removes the influence of names, which renaming
    // changes.
    std::vector<std::string> all;
    for (const auto& [path, bytes] : snapshot(root)) {
        if (bytes != "<dir>")
            all.push_back(bytes);
    }
    std::sort(all.begin(), all.end());
    return all;
}

const std::string kFixtures = QUORVEL_FIXTURES;

// Every test program gets a state folder of its own for the journals of the runs it makes, so
// no test writes to the user's own, and a test can read what the runs wrote down. It is open
// to every user: one test runs the program as another user.
class StateFolder : public ::testing::Environment {
  public:
    // googletest calls this once before the first test. The variable is set in the test process
    // itself, and the programs started later inherit it through fork and execv.
    void SetUp() override {
        folder_ = std::make_unique<TempDir>();
        fs::permissions(folder_->path(), fs::perms::all);
        ::setenv("XDG_STATE_HOME", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

  private:
    std::unique_ptr<TempDir> folder_;
};
// The environment has to be registered before the tests run, and initialising this constant makes
// the call at program start. googletest takes ownership of the object and deletes it; the constant
// itself is not needed further.
const auto* const kStateFolder = ::testing::AddGlobalTestEnvironment(new StateFolder);

// Points the journals of the runs of one test to a folder of its own, for as long as it lives.
class OwnStateFolder {
  public:
    // The variable must be set by now, since a string cannot be built from a null pointer;
    // StateFolder has set it before the first test, so this class belongs inside test bodies only.
    OwnStateFolder() : old_(std::getenv("XDG_STATE_HOME")) {
        fs::permissions(folder_.path(), fs::perms::all);
        ::setenv("XDG_STATE_HOME", folder_.path().c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable points back to the shared folder
    // before this one goes.
    ~OwnStateFolder() { ::setenv("XDG_STATE_HOME", old_.c_str(), 1); }
    OwnStateFolder(const OwnStateFolder&) = delete;
    OwnStateFolder& operator=(const OwnStateFolder&) = delete;
    fs::path journals() const { return fs::path(folder_.path()) / "quorvel/journal"; }

  private:
    TempDir folder_;
    std::string old_;
};

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
    // A final line feed adds no empty line and an empty text gives no lines, so the size of the
    // result is the number of lines printed.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------------------------
// clean

TEST(CliClean, ProposalsLineForLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A std::string and not a C string, because the cases for names ended by NUL hold NUL
        // bytes and give their length: 7 + 1 for a_b.mp3, 2 for c and the line feed, 7 + 1 for
        // d_e.mp3 make 18.
        std::string input;
        std::string output;
    };
    // One record goes out for each record that comes in. A name that a rule would delete or move
    // away leaves an empty line instead of being skipped, so line n of the output belongs to line
    // n of the input. Rules chain: in the case with ogg and wav the second one acts on the result
    // of the first, and wav is left.
    const std::vector<Case> cases = {
        {"issue example",
         {},
         "01-some_band--a_song.mp3\nSong_Name_(1_of_3).mp3\n",
         "01 - some band-a song.mp3\nSong Name.mp3\n"},
        {"title case",
         {"--title-case"},
         "01-some_band--a_song.mp3\n",
         "01 - some Band-a Song.mp3\n"},
        {"first last rule, leading blank tidied away",
         {"--actions-789", "--rule", "7:1:tom van velder"},
         "Rain Song - Tom Van Velder.mp3\n",
         "Velder, Tom Van - Rain Song.mp3\n"},
        {"types 7 to 9 need --actions-789",
         {"--rule", "7:1:tom van velder"},
         "Rain Song - Tom Van Velder.mp3\n",
         "Rain Song - Tom Van Velder.mp3\n"},
        {"rule words in capitals find nothing",
         {"--actions-789", "--rule", "7:1:Tom Van Velder"},
         "Rain Song - Tom Van Velder.mp3\n",
         "Rain Song - Tom Van Velder.mp3\n"},
        {"capital extension matches nothing",
         {"--ext", "MP3"},
         "Song_Name.mp3\nSONG_NAME.MP3\n",
         "Song_Name.mp3\nSONG_NAME.MP3\n"},
        {"other extension", {"--ext", "txt"}, "a_b.mp3\nread_me.txt\n", "a_b.mp3\nread me.txt\n"},
        {"-e for --ext", {"-e", "txt"}, "a_b.mp3\nread_me.txt\n", "a_b.mp3\nread me.txt\n"},
        {"rule type by name",
         {"--actions-789", "--rule", "move-to-front:0:cd"},
         "Rain Song - cd.mp3\n",
         "cd - Rain Song.mp3\n"},
        {"delete without confirmation gives an empty line",
         {"--rule", "6:1:spam"},
         "spam song.mp3\nkeep_me.mp3\n",
         "\nkeep me.mp3\n"},
        {"confirmation counts as OK",
         {"--rule", "5:1:spam"},
         "keep_me.mp3\nspam song.mp3\n",
         "keep me.mp3\n\n"},
        {"convert to directory acts only with --auto-apply",
         {"--rule", "2:1:band"},
         "band_song.mp3\n",
         "band song.mp3\n"},
        {"convert to directory gives an empty line",
         {"--auto-apply", "--rule", "2:1:band"},
         "band_song.mp3\nother_song.mp3\n",
         "\nother song.mp3\n"},
        {"rules apply in order",
         {"--rule", "3:1:ogg", "--rule", "3:1:wav"},
         "a_b.mp3\n",
         "a b.wav\n"},
        {"bytes that are not UTF-8 survive",
         {},
         "caf\xE9_song.mp3\n\xFF\xFE_x.mp3\n",
         "caf\xE9 song.mp3\n\xFF\xFE x.mp3\n"},
        {"carriage return before the line feed is dropped",
         {},
         "a_b.mp3\r\nc_d.mp3\r\n",
         "a b.mp3\nc d.mp3\n"},
        {"only one carriage return is dropped", {}, "a_b.mp3\r\r\n", "a b.mp3\r\n"},
        {"names ended by NUL",
         {"-z"},
         std::string("a_b.mp3\0c\nd_e.mp3\0", 18),
         std::string("a b.mp3\0c\nd e.mp3\0", 18)},
        {"a carriage return stays in a name ended by NUL",
         {"--null"},
         std::string("a_b.mp3\r\0", 9),
         std::string("a b.mp3\r\0", 9)},
        {"a last name without its NUL", {"-z"}, "x_y.mp3", std::string("x y.mp3\0", 8)},
        {"last line without line feed", {}, "x_y.mp3", "x y.mp3\n"},
        {"empty lines stay", {}, "\nx_y.mp3\n\n", "\nx y.mp3\n\n"},
        {"no input, no output", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"clean"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = runCli(args, c.input);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, c.output);
        EXPECT_EQ(run.err, "");
    }
}

TEST(CliClean, StreamsManyNamesAcrossReadBlocks) {
    std::string input;
    std::string expected;
    // Each line has 20 bytes besides its digits, so the input comes to about 5 MB, which makes
    // names straddle the edges of read blocks at many different offsets.
    for (int i = 0; i < 200000; ++i) {
        const std::string n = std::to_string(i);
        input += "Track_" + n + "_(1_of_3).mp3\n";
        expected += "Track " + n + ".mp3\n";
    }
    const RunResult run = runCli({"clean"}, input);
    EXPECT_EQ(run.exit, 0) << run.err;
    // The sizes are compared first because they make a readable failure; the full comparison uses
    // EXPECT_TRUE, since EXPECT_EQ would print megabytes of text when it fails.
    EXPECT_EQ(run.out.size(), expected.size());
    EXPECT_TRUE(run.out == expected);
}

TEST(CliClean, RulesFileGivesItsTickedRulesBeforeTheCommandLineRules) {
    const std::string rules = kFixtures + "/options/cli_rules.ini";
    // The file holds a ticked "ogg" extension change, an unticked delete rule for "song" and a
    // delete rule named "version", which reading drops.
    RunResult run = runCli({"clean", "--rules", rules}, "version_song.mp3\n");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "version song.ogg\n");

    // The file changes the extension to ogg and the command line then to wav. Were the command
    // line rules put first, the result would end in ogg.
    run = runCli({"clean", "--rules", rules, "--rule", "3:1:wav"}, "version_song.mp3\n");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "version song.wav\n");
}

TEST(CliClean, UnreadableRulesFileIsAnError) {
    const std::vector<std::string> files = {kFixtures + "/options/broken_number.ini",
                                            kFixtures + "/options/no-such-file.ini"};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const RunResult run = runCli({"clean", "--rules", file}, "a_b.mp3\n");
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 can only match at the very start, so this tests for a prefix
        // without searching the rest; the same idiom is used throughout these tests.
        EXPECT_EQ(run.err.rfind("Error Reading INI file. ", 0), 0u) << run.err;
    }
}

TEST(CliUsage, UsageErrorsExitWithTwoAndOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // exact message, when given
    };
    const std::vector<Case> cases = {
        {"empty extension",
         {"clean", "--ext", ""},
         "Please select or enter a file type extension.\n"},
        {"empty extension in preview",
         {"preview", "--ext", "", "."},
         "Please select or enter a file type extension.\n"},
        {"no verb",
         {},
         "quorvel-cli: no verb given: clean, preview, apply, undo, history or post-process "
         "(quorvel-cli --help tells more)\n"},
        {"options but no verb", {"--version-not"}, ""},
        {"unknown rule type name", {"clean", "--rule", "shuffle:1:a"}, ""},
        {"rule type name in capitals", {"clean", "--rule", "Move-To-Front:0:a"}, ""},
        {"apply with -y and -n", {"apply", "-y", "-n", "."}, ""},
        {"unknown verb", {"tidy"}, ""},
        {"unknown option", {"clean", "--bogus"}, ""},
        {"rule without words part", {"clean", "--rule", "1:2"}, ""},
        {"rule type not a number", {"clean", "--rule", "x:1:a"}, ""},
        {"rule number out of range", {"clean", "--rule", "1:40000:a"}, ""},
        {"preview without DIR", {"preview"}, ""},
        {"apply with --yes and --no", {"apply", "--yes", "--no", "."}, ""},
        {"apply with empty DIR", {"apply", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runCli(c.args);
        EXPECT_EQ(run.exit, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST(CliUsage, HelpAndVersion) {
    RunResult run = runCli({"--version"});
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out.rfind("quorvel-cli ", 0), 0u);
    run = runCli({"--help"});
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.out.find("preview"), std::string::npos);
    run = runCli({"apply", "--help"});
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.out.find("--yes"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// rule types by name

// `--rule NAME:N:WORDS` runs exactly as `--rule TYPE:N:WORDS`: the same output, the same
// questions and the same folder afterwards, and the rule does act on its file.
TEST(CliRuleTypes, NameRunsLikeItsNumber) {
    struct Case {
        const char* name;
        const char* number;
        const char* rest;  // NUMWORDS:WORDS
        const char* file;
    };
    const std::vector<Case> cases = {
        {"delete-words", "1", "1:spam", "spam song.mp3"},
        {"to-directory", "2", "1:band", "band - live song.mp3"},
        {"change-extension", "3", "1:ogg", "a b.mp3"},
        {"delete-before-number", "4", "1:cd", "song cd 2.mp3"},
        {"delete-file-confirm", "5", "1:spam", "spam song.mp3"},
        {"delete-file-no-confirm", "6", "1:spam", "spam song.mp3"},
        {"first-last", "7", "1:tom van velder", "Rain Song - Tom Van Velder.mp3"},
        {"move-to-front", "8", "0:cd", "Rain Song - cd.mp3"},
        {"the-name", "9", "1:the marrows", "Rain Song - The Marrows.mp3"},
    };
    struct Outcome {
        RunResult run;
        std::map<std::string, std::string> after;
    };
    auto runWith = [](const std::vector<std::string>& rule, const char* file) {
        TempDir dir;
        dir.write(file, "contents");
        // Deleted for good: each run's place in the Trash would differ.
        std::vector<std::string> args = {"apply", "-y", "--actions-789", "--no-trash"};
        args.insert(args.end(), rule.begin(), rule.end());
        args.push_back(dir.path());
        Outcome o{runCli(args), snapshot(dir.path())};
        // The folder's own name differs from run to run; only what is below it counts.
        const std::string top = dir.path();
        for (std::string* text : {&o.run.out, &o.run.err}) {
            for (std::size_t at; (at = text->find(top)) != std::string::npos;)
                text->replace(at, top.size(), "DIR");
        }
        return o;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome byName = runWith({"--rule", std::string(c.name) + ":" + c.rest}, c.file);
        const Outcome byNumber = runWith({"--rule", std::string(c.number) + ":" + c.rest}, c.file);
        const Outcome without = runWith({}, c.file);
        EXPECT_EQ(byName.run.exit, 0) << byName.run.err;
        EXPECT_EQ(byName.run.out, byNumber.run.out);
        EXPECT_EQ(byName.run.err, byNumber.run.err);
        EXPECT_EQ(byName.after, byNumber.after);
        EXPECT_NE(byName.after, without.after) << "the rule did nothing";
    }
}

// The help of a verb that takes rules names every type; the others list none. The exit status
// is told wherever it is the program's own (post-process gives its downloader's codes).
TEST(CliRuleTypes, HelpNamesEveryTypeWhereRulesAreTaken) {
    const std::vector<std::string> names = {
        "1  delete-words",         "2  to-directory",        "3  change-extension",
        "4  delete-before-number", "5  delete-file-confirm", "6  delete-file-no-confirm",
        "7  first-last",           "8  move-to-front",       "9  the-name"};
    struct Case {
        const char* verb;
        bool takesRules;
        bool ownExitStatus;
    };
    const std::vector<Case> cases = {
        {"", true, true},
        {"clean", true, true},
        {"preview", true, true},
        {"apply", true, true},
        {"undo", false, true},
        {"history", false, true},
        {"post-process", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        std::vector<std::string> args;
        if (*c.verb != '\0')
            args.push_back(c.verb);
        args.push_back("--help");
        const RunResult run = runCli(args);
        EXPECT_EQ(run.exit, 0);
        for (const std::string& name : names)
            EXPECT_EQ(run.out.find(name) != std::string::npos, c.takesRules) << name << "\n"
                                                                             << run.out;
        EXPECT_EQ(run.out.find("Rule types") != std::string::npos, c.takesRules) << run.out;
        EXPECT_EQ(run.out.find("\nExit status: 0 done, 1 an error message was shown, 2 a usage "
                               "error.\n") != std::string::npos,
                  c.ownExitStatus)
            << run.out;
    }
}

// ---------------------------------------------------------------------------------------------
// preview

class CliFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The files cover a number prefix, a bracketed count, another extension, a name a delete
        // rule can hit, hidden names at the top and in a hidden directory, nesting two levels deep
        // and a name that needs no cleaning. Their contents all differ, so that contents() can
        // tell the files apart.
        dir.write("01-some_band--a_song.mp3", "one");
        dir.write("Song_Name_(1_of_3).mp3", "two");
        dir.write("notes.txt", "three");
        dir.write("spam track.mp3", "four");
        dir.write(".hidden_file.mp3", "five");
        dir.write("sub/x_y.mp3", "six");
        dir.write("sub/deeper/a_b.mp3", "seven");
        dir.write("sub2/Clean.mp3", "eight");
        dir.write(".git/hidden_too.mp3", "nine");
    }
    std::string top() const { return dir.path(); }

    TempDir dir;
};

TEST_F(CliFolder, PreviewPrintsRowsAndChangesNothing) {
    const auto before = snapshot(dir.path());
    const RunResult run = runCli({"preview", "--rule", "6:1:spam", top()});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out,
              "x\t01-some_band--a_song.mp3\t01 - some band-a song.mp3\t01 - some band-a song.mp3\n"
              "-\tnotes.txt\tnotes.txt\tnotes.txt\n"
              "x\tSong_Name_(1_of_3).mp3\tSong Name.mp3\tSong Name.mp3\n"
              "-\tspam track.mp3\t\t\n");
    EXPECT_EQ(run.err, "Would move to the Trash spam track.mp3.\n");
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(CliFolder, PreviewOfARelativeDirectory) {
    const RunResult run = runCli({"preview", "--ext", "txt", "sub/.."}, "", dir.path());
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("-\tnotes.txt\tnotes.txt\tnotes.txt\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-\t01-some_band--a_song.mp3\t01-some_band--a_song.mp3\t01-some_band--"
                           "a_song.mp3\n"),
              std::string::npos)
        << run.out;
}

TEST_F(CliFolder, PreviewWithSubdirsShowsTheWholeTreeDepthFirst) {
    const auto before = snapshot(dir.path());
    for (const char* subdirs : {"--subdirs", "-r"}) {
        SCOPED_TRACE(subdirs);
        const RunResult run = runCli({"preview", subdirs, "--rule", "6:1:spam", top()});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out,
                  "x\t01-some_band--a_song.mp3\t01 - some band-a song.mp3\t01 - some band-a "
                  "song.mp3\n"
                  "-\tnotes.txt\tnotes.txt\tnotes.txt\n"
                  "x\tSong_Name_(1_of_3).mp3\tSong Name.mp3\tSong Name.mp3\n"
                  "-\tspam track.mp3\t\t\n"
                  "x\tsub/x_y.mp3\tsub/x y.mp3\tsub/x y.mp3\n"
                  "x\tsub/deeper/a_b.mp3\tsub/deeper/a b.mp3\tsub/deeper/a b.mp3\n"
                  "-\tsub2/Clean.mp3\tsub2/Clean.mp3\tsub2/Clean.mp3\n");
        EXPECT_EQ(run.err, "Would move to the Trash spam track.mp3.\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(CliFolder, PreviewTellsOfAMoveAndMakesNoDirectory) {
    dir.write("band - live song.mp3", "ten");
    const auto before = snapshot(dir.path());
    const RunResult run = runCli({"preview", "--auto-apply", "--rule", "2:1:band", top()});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("-\tband - live song.mp3\t\t\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Would make directory band.\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Would move band - live song.mp3 to band/"), std::string::npos)
        << run.err;
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(CliZips, DamagedArchiveIsOfferedForDeletion) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"preview answers No", {"preview"}, false},
        {"apply --no keeps it", {"apply", "--no"}, false},
        {"apply --yes deletes it", {"apply", "--yes"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("bad_archive.zip", "this is not a zip archive");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--ext", "zip", "--test-zips", dir.path()});
        const RunResult run = runCli(args);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.err.find("Problem with Zip: #"), std::string::npos) << run.err;
        EXPECT_EQ(contents(dir.path()).size(), c.deleted ? 0u : 1u);
        // A deleted file leaves no row. Where the answer is No, the damaged archive is still
        // cleaned like any other name, and bad_archive.zip becomes bad archive.zip, on paper in
        // preview and on disk in apply.
        if (c.deleted) {
            EXPECT_EQ(run.out, "");
        } else if (c.args[0] == std::string("preview")) {
            EXPECT_EQ(run.out, "x\tbad_archive.zip\tbad archive.zip\tbad archive.zip\n");
            EXPECT_TRUE(fs::exists(dir / "bad_archive.zip"));
        } else {
            EXPECT_EQ(run.out, "bad_archive.zip\tbad archive.zip\n");
        }
    }
}

// The final column and the flags tell the numbers Apply gives, and Apply then gives them.
TEST(CliPreview, FinalNamesAreThoseApplyLandsOn) {
    TempDir dir;
    dir.write("x y.mp3", "taken");
    dir.write("x_y.mp3", "under");
    dir.write("x__y.mp3", "double");
    dir.write("short_.mp3", "short");
    const RunResult preview = runCli({"preview", dir.path()});
    EXPECT_EQ(preview.exit, 0) << preview.err;
    // The renames run from the last row to the first, and the preview has to reckon with that.
    // Upper-cased, Y (0x59) sorts before the underscore (0x5F), so x_y.mp3 is listed above
    // x__y.mp3. Apply therefore reaches x__y.mp3 first and gives it 1, and x_y.mp3 gets 2. x y.mp3
    // is clean and holds the plain name throughout.
    EXPECT_EQ(preview.out,
              "x\tshort_.mp3\tshort .mp3\tshort .mp3\n"
              "-\tx y.mp3\tx y.mp3\tx y.mp3\n"
              "n\tx_y.mp3\tx y.mp3\tx y 2.mp3\n"
              "n\tx__y.mp3\tx y.mp3\tx y 1.mp3\n");
    const RunResult apply = runCli({"apply", dir.path()});
    EXPECT_EQ(apply.out, "x__y.mp3\tx y 1.mp3\nx_y.mp3\tx y 2.mp3\nshort_.mp3\tshort .mp3\n");
}

// A row the window would not tick (a proposal of 4 characters or fewer) is not renamed, with
// sub-directories or without, so nothing collides with it: "_.mp3" keeps its name rather than
// become "mp3", its extension lost.
TEST(CliPreview, FlagsFollowWhatIsRenamed) {
    TempDir dir;
    dir.write("_.mp3", "bare");
    dir.write("a_b.mp3", "ab");
    dir.write("a b.mp3", "taken");
    const RunResult flat = runCli({"preview", dir.path()});
    EXPECT_EQ(flat.out,
              "-\ta b.mp3\ta b.mp3\ta b.mp3\n"
              "n\ta_b.mp3\ta b.mp3\ta b 1.mp3\n"
              "-\t_.mp3\tmp3\t_.mp3\n");
    const RunResult tree = runCli({"preview", "--subdirs", dir.path()});
    EXPECT_EQ(tree.out,
              "-\ta b.mp3\ta b.mp3\ta b.mp3\n"
              "n\ta_b.mp3\ta b.mp3\ta b 1.mp3\n"
              "-\t_.mp3\tmp3\t_.mp3\n");
    const RunResult apply = runCli({"apply", "--subdirs", dir.path()});
    EXPECT_EQ(apply.out, "a_b.mp3\ta b 1.mp3\n");
    EXPECT_EQ(dir.read("_.mp3"), "bare");
}

// With sub-directories, a part counter that is the whole name leaves a proposal of 4
// characters or fewer: the window would not tick it, so the walk does not rename it either.
TEST(CliApply, SubDirsLeaveARowTheWindowWouldNotTick) {
    TempDir dir;
    dir.write("album/(1_of_3).mp3", "one");
    dir.write("album/a_b.mp3", "ab");
    const RunResult apply = runCli({"apply", "--subdirs", dir.path()});
    EXPECT_EQ(apply.exit, 0) << apply.err;
    EXPECT_EQ(apply.out, "album/a_b.mp3\talbum/a b.mp3\n");
    EXPECT_EQ(dir.read("album/(1_of_3).mp3"), "one");
    EXPECT_FALSE(dir.has("album/mp3"));
}

TEST(CliPreview, JsonLinesWithExactBytesOfOddNames) {
    TempDir dir;
    dir.write("caf\xE9_song.mp3", "latin1");
    dir.write("tab\there_x.mp3", "tab");
    const RunResult run = runCli({"preview", "--json", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The byte E9 alone is not valid UTF-8, which JSON text cannot carry, so the readable field
    // shows U+FFFD and a second field gives the exact bytes in base64. The name with the tab is
    // valid and needs no base64 field; its tab is escaped the JSON way.
    EXPECT_EQ(run.out,
              "{\"flag\":\"x\",\"original\":\"caf\uFFFD_song.mp3\",\"original_base64\":"
              "\"Y2Fm6V9zb25nLm1wMw==\",\"proposed\":\"caf\uFFFD song.mp3\",\"proposed_base64\":"
              "\"Y2Fm6SBzb25nLm1wMw==\",\"final\":\"caf\uFFFD song.mp3\",\"final_base64\":"
              "\"Y2Fm6SBzb25nLm1wMw==\"}\n"
              "{\"flag\":\"x\",\"original\":\"tab\\there_x.mp3\",\"proposed\":\"tab\\there "
              "x.mp3\",\"final\":\"tab\\there x.mp3\"}\n");
}

TEST(CliPreview, NulEndsEveryFieldAndEscapesNothing) {
    TempDir dir;
    dir.write("tab\there_x.mp3", "tab");
    dir.write("a b.mp3", "taken");
    dir.write("a_b.mp3", "ab");
    const RunResult run = runCli({"preview", "-z", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The length is given because the text holds NUL bytes, at which a C string would end. The
    // rows take 2 + 3 x 8 = 26, 2 + 8 + 8 + 10 = 28 and 2 + 3 x 15 = 47 bytes, 101 in all. There
    // is no line feed between rows, and the tab stays as it is.
    const std::string expected(
        "-\0a b.mp3\0a b.mp3\0a b.mp3\0"
        "n\0a_b.mp3\0a b.mp3\0a b 1.mp3\0"
        "x\0tab\there_x.mp3\0tab\there x.mp3\0tab\there x.mp3\0",
        101);
    EXPECT_EQ(run.out, expected);
}

TEST(CliApply, JsonAndNulRecordsOfRenames) {
    struct Case {
        std::string option;
        std::string output;
    };
    // An apply record has just the old and the new name. In the NUL form each is 10 bytes and its
    // NUL, 22 together, and the byte E9 is written raw.
    const std::vector<Case> cases = {
        {"--json",
         "{\"original\":\"caf\uFFFD_x.mp3\",\"original_base64\":\"Y2Fm6V94Lm1wMw==\","
         "\"final\":\"caf\uFFFD x.mp3\",\"final_base64\":\"Y2Fm6SB4Lm1wMw==\"}\n"},
        {"--null", std::string("caf\xE9_x.mp3\0caf\xE9 x.mp3\0", 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        dir.write("caf\xE9_x.mp3", "latin1");
        const RunResult run = runCli({"apply", c.option, dir.path()});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, c.output);
        // U+FFFD is for display only: on disk the new name keeps the original byte.
        EXPECT_EQ(readAll(dir / "caf\xE9 x.mp3"), "latin1");
    }
}

TEST(CliUsage, JsonAndNulExcludeEachOther) {
    TempDir dir;
    const RunResult run = runCli({"preview", "--json", "-z", dir.path()});
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
}

TEST(CliPreview, MissingDirectoryIsAnError) {
    TempDir dir;
    const RunResult run = runCli({"preview", dir / "gone"});
    // The command line is well formed, so this is a failed run (1) and no usage error (2).
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
}

// ---------------------------------------------------------------------------------------------
// apply

// A folder that is missing or is a file is told as a folder that cannot be read, before any
// lock or journal, and nothing is done.
TEST(CliApply, FolderThatCannotBeReadIsToldSo) {
    TempDir dir;
    dir.write("a_b.mp3", "x");
    for (const std::string& folder : {dir / "gone", dir / "a_b.mp3"}) {
        const RunResult run = runCli({"apply", "-y", folder});
        EXPECT_EQ(run.exit, 1) << folder;
        EXPECT_EQ(run.out, "") << folder;
        EXPECT_NE(run.err.find("The selected directory could not be read."), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(readAll(dir / "a_b.mp3"), "x");
}

TEST(CliApply, CollidingNamesGetNumbersAndNothingIsLost) {
    TempDir dir;
    dir.write("x y.mp3", "taken");
    dir.write("x_y.mp3", "under");
    dir.write("x__y.mp3", "double");
    const auto before = contents(dir.path());
    const RunResult run = runCli({"apply", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The rows are renamed from the last to the first.
    EXPECT_EQ(run.out, "x__y.mp3\tx y 1.mp3\nx_y.mp3\tx y 2.mp3\n");
    EXPECT_EQ(contents(dir.path()), before);
    EXPECT_EQ(readAll(dir / "x y.mp3"), "taken");
    EXPECT_EQ(readAll(dir / "x y 1.mp3"), "double");
    EXPECT_EQ(readAll(dir / "x y 2.mp3"), "under");
}

TEST_F(CliFolder, ApplyWithSubdirsRenamesTheWholeTree) {
    const auto before = contents(dir.path());
    const RunResult run = runCli({"apply", "--subdirs", top()});
    EXPECT_EQ(run.exit, 0) << run.err;
    // Inside one directory the last row is renamed first, but the directories themselves come in
    // walk order, the top before sub and sub before sub/deeper. Files whose names are clean
    // already, such as notes.txt, give no line.
    EXPECT_EQ(run.out,
              "Song_Name_(1_of_3).mp3\tSong Name.mp3\n"
              "01-some_band--a_song.mp3\t01 - some band-a song.mp3\n"
              "sub/x_y.mp3\tsub/x y.mp3\n"
              "sub/deeper/a_b.mp3\tsub/deeper/a b.mp3\n");
    EXPECT_EQ(contents(dir.path()), before);
    EXPECT_EQ(readAll(dir / "sub/deeper/a b.mp3"), "seven");
    EXPECT_EQ(readAll(dir / ".git/hidden_too.mp3"), "nine");
    EXPECT_EQ(readAll(dir / ".hidden_file.mp3"), "five");
}

TEST(CliApply, DeleteWithConfirmationFollowsTheAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"--yes", {"--yes"}, true}, {"--no", {"--no"}, false},           {"-y", {"-y"}, true},
        {"-n", {"-n"}, false},      {"no terminal, no flag", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("spam song.mp3", "spam");
        dir.write("good_song.mp3", "good");
        std::vector<std::string> args = {"apply", "--rule", "5:1:spam"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(dir.path());
        const RunResult run = runCli(args);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out, "good_song.mp3\tgood song.mp3\n");
        EXPECT_EQ(fs::exists(dir / "spam song.mp3"), !c.deleted);
        EXPECT_EQ(readAll(dir / "good song.mp3"), "good");
        EXPECT_NE(run.err.find("Delete: spam song.mp3?"), std::string::npos) << run.err;
        // Into the tests' own Trash (XDG_DATA_HOME), told with where it went.
        EXPECT_EQ(run.err.find("Moved to the Trash: spam song.mp3 (") != std::string::npos,
                  c.deleted)
            << run.err;
    }
}

// With --no-trash a deleting rule deletes for good and says so; without, the file is in the
// Trash with its description, and the run's journal lets undo bring it back.
TEST(CliApply, DeletingRulesUseTheTrashUnlessToldNot) {
    TempDir data;
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData != nullptr ? oldData : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    struct Restore {
        const char* old;
        const std::string& saved;
        ~Restore() {
            if (old != nullptr)
                ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
            else
                ::unsetenv("XDG_DATA_HOME");
        }
    } restore{oldData, savedData};
    {
        TempDir dir;
        dir.write("spam song.mp3", "spam");
        const RunResult run = runCli({"apply", "--no-trash", "--rule", "6:1:spam", dir.path()});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.err.find("Deleted spam song.mp3 for good: it cannot be brought back."),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir / "spam song.mp3"));
        EXPECT_FALSE(fs::exists(data / "Trash/files/spam song.mp3"));
    }
    TempDir dir;
    dir.write("spam song.mp3", "spam");
    const OwnStateFolder state;
    const RunResult run = runCli({"apply", "--rule", "6:1:spam", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("Moved to the Trash: spam song.mp3 (" + data.path() +
                           "/Trash/files/spam song.mp3)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readAll(data / "Trash/files/spam song.mp3"), "spam");
    const std::string info = readAll(data / "Trash/info/spam song.mp3.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + dir.path() + "/spam%20song.mp3\nDeletionDate=", 0),
              0u)
        << info;
    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(readAll(dir / "spam song.mp3"), "spam");
    EXPECT_FALSE(fs::exists(data / "Trash/files/spam song.mp3"));
    EXPECT_FALSE(fs::exists(data / "Trash/info/spam song.mp3.trashinfo"));
}

TEST(CliApply, MovesIntoADirectoryNamedByTheRule) {
    TempDir dir;
    dir.write("band - live song.mp3", "moved");
    // No --auto-apply is needed here, unlike for clean: apply acts on the directory rule by
    // itself.
    const RunResult run = runCli({"apply", "--rule", "2:1:band", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.rfind("band - live song.mp3\tband/", 0), 0u) << run.out;
    EXPECT_FALSE(fs::exists(dir / "band - live song.mp3"));
    EXPECT_EQ(contents(dir.path()), std::vector<std::string>{"moved"});
    EXPECT_TRUE(fs::is_directory(dir / "band"));
}

TEST(CliApply, AnErrorMessageGivesExitStatusOne) {
    TempDir dir;
    // The plain file stands where the rule wants its directory, so making the directory fails and
    // the song must stay where it is.
    dir.write("band", "a file holding the directory's name");
    dir.write("band - song.mp3", "song");
    const auto before = contents(dir.path());
    const RunResult run = runCli({"apply", "--rule", "2:1:band", dir.path()});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("Can't create directory: "), std::string::npos) << run.err;
    EXPECT_EQ(contents(dir.path()), before);
}

TEST(CliApply, ReadOnlyDirectoryIsReportedAndNothingLost) {
    const OwnStateFolder state;  // the journal's folder is made by the user who runs it
    TempDir dir;
    dir.write("a_b.mp3", "ab");
    dir.write("c_d.mp3", "cd");
    // Permissions do not bind the superuser: then the program runs as the ordinary user, who
    // owns the tree.
    if (quorvel::testkit::runningAsRoot()) {
        ASSERT_TRUE(quorvel::testkit::giveToOrdinaryUser(dir.path()));
    }
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const RunResult run = runCli({"apply", dir.path()}, "", fs::path(), true);
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Error: Permission denied. Stopped renaming at file: ", 0), 0u)
        << run.err;
    EXPECT_EQ(readAll(dir / "a_b.mp3"), "ab");
    EXPECT_EQ(readAll(dir / "c_d.mp3"), "cd");
}

TEST(CliApply, OddNamesArePrintedUnambiguously) {
    TempDir dir;
    dir.write("caf\xE9_song.mp3", "latin1");
    dir.write("new\nline_x.mp3", "newline");
    dir.write("tab\there_x.mp3", "tab");
    dir.write("back\\slash_x.mp3", "backslash");
    const auto before = contents(dir.path());
    const RunResult run = runCli({"apply", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    // Tab and line feed separate fields and rows, so inside a name they are written as \t and \n,
    // and a backslash is doubled to keep a name that holds a backslash and a t apart from one that
    // holds a tab. The invalid byte E9 goes out unchanged.
    const std::vector<std::string> lines = {
        "caf\xE9_song.mp3\tcaf\xE9 song.mp3\n",
        "new\\nline_x.mp3\tnew\\nline x.mp3\n",
        "tab\\there_x.mp3\ttab\\there x.mp3\n",
        "back\\\\slash_x.mp3\tback\\\\slash x.mp3\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4);
    EXPECT_EQ(readAll(dir / "caf\xE9 song.mp3"), "latin1");
    EXPECT_EQ(readAll(dir / "new\nline x.mp3"), "newline");
    EXPECT_EQ(contents(dir.path()), before);
}

// ---------------------------------------------------------------------------------------------
// nothing escapes the folder, nothing runs away

// Every component of every entry below `root`: none may be hidden.
bool anyHiddenEntry(const fs::path& root) {
    for (const auto& [path, bytes] : snapshot(root)) {
        for (const auto& part : fs::path(path)) {
            if (part.string().rfind('.', 0) == 0)
                return true;
        }
    }
    return false;
}

TEST(CliApply, ConvertToDirectoryMovesAFileOncePerRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"apply", {"apply", "--subdirs"}, true},
        {"preview", {"preview", "--subdirs", "--auto-apply"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("Ana Korte.mp3", "ana");
        // Ana Korte.mp3 lands in A under its whole name, so the rule that moved it once fits it
        // again. With --subdirs the walk goes on into the new directory, and moving again there
        // could nest A/A without end.
        dir.write("band_live_band_x.mp3", "band");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--rule", "2:1:band", "--rule", "2:2:a", dir.path()});
        const RunResult run = runCli(args);
        // A run that kept moving files would be ended by the alarm after 120 seconds and show as
        // -1.
        ASSERT_NE(run.exit, -1) << "the run did not end";
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(contents(fs::path(dir.path())), (std::vector<std::string>{"ana", "band"}));
        // One folder per file, never a folder in the new folder.
        for (const auto& [path, bytes] : snapshot(fs::path(dir.path())))
            EXPECT_LE(std::count(path.begin(), path.end(), '/'), 1) << path;
        EXPECT_EQ(run.out.find("A/A/"), std::string::npos) << run.out;
        if (c.changes) {
            EXPECT_EQ(readAll(fs::path(dir.path()) / "A/Ana Korte.mp3"), "ana");
            // Cleaned when the walk reached it in its new folder, but not moved again.
            const auto entries = snapshot(fs::path(dir.path()) / "band");
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries.begin()->first.find('_'), std::string::npos)
                << entries.begin()->first;
        } else {
            // Snapshots count directories too, so 2 means that the preview made none.
            EXPECT_EQ(snapshot(fs::path(dir.path())).size(), 2u);
        }
    }
}

TEST(CliApply, ConvertToDirectoryNeverMakesAHiddenName) {
    struct Case {
        const char* name;
        const char* file;
        const char* rule;
        const char* lands;  // where the file is afterwards
    };
    // Taking the word beatles out of Beatles.mp3 would leave .mp3, a hidden name, so the file
    // keeps its whole name inside the directory. In the second case the directory itself would
    // start with a dot; then nothing is made, and the null destination tells the check below to
    // expect no directory at all.
    const Case cases[] = {
        {"only the extension is left", "Beatles.mp3", "2:1:beatles", "Beatles/Beatles.mp3"},
        {"a folder name starting with a dot", "Song . . .mp3", "2:1:. .", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(c.file, "song");
        const RunResult run = runCli({"apply", "--rule", c.rule, dir.path()});
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(contents(fs::path(dir.path())), std::vector<std::string>{"song"});
        EXPECT_FALSE(anyHiddenEntry(fs::path(dir.path())));
        if (c.lands != nullptr) {
            EXPECT_EQ(readAll(fs::path(dir.path()) / c.lands), "song");
        } else {
            for (const auto& [path, bytes] : snapshot(fs::path(dir.path())))
                EXPECT_NE(bytes, "<dir>") << path;
        }
    }
}

TEST(CliApply, ANulInARulesFileIsAReadingErrorAndTheRunEnds) {
    TempDir dir;
    dir.write("a_b.mp3", "song");
    dir.write("a b.mp3", "taken");
    const std::string ini = std::string("#FALSE#,\"Version\",1,0\r\n#TRUE#,\"ogg\",3,1\r\n") +
                            "#TRUE#,\"mp3" + std::string(1, '\0') + "x\",3,1\r\n";
    writeAll(fs::path(dir.path()) / "rules.ini", ini);
    const RunResult run =
        runCli({"apply", "--rules", (fs::path(dir.path()) / "rules.ini").string(), dir.path()});
    ASSERT_NE(run.exit, -1) << "the run did not end";
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err.rfind("Error Reading INI file. ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("line 3: a field holds a NUL character"), std::string::npos) << run.err;
    EXPECT_EQ(readAll(fs::path(dir.path()) / "a_b.mp3"), "song");
    EXPECT_EQ(readAll(fs::path(dir.path()) / "a b.mp3"), "taken");
}

TEST(CliOutput, AFailedWriteIsReportedWithExitStatusOne) {
    TempDir dir;
    dir.write("a_b.mp3", "song");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool pipe;  // a pipe whose reader has gone; otherwise a full disk
        const char* reason;
    };
    // The write fails in two ways: /dev/full answers each write with ENOSPC, and a pipe without a
    // reader gives EPIPE and, by default, a fatal SIGPIPE.
    const std::vector<Case> cases = {
        {"clean to a full disk", {"clean"}, false, "No space left on device"},
        {"preview to a full disk", {"preview", dir.path()}, false, "No space left on device"},
        {"clean to a closed pipe", {"clean"}, true, "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = -1;
        int fds[2] = {-1, -1};
        if (c.pipe) {
            ASSERT_EQ(::pipe(fds), 0);
            ::close(fds[0]);
            fd = fds[1];
        } else {
            fd = ::open("/dev/full", O_WRONLY);
            ASSERT_GE(fd, 0);
        }
        const RunResult run = runCli(c.args, "x_y.mp3\n", fs::path(), false, fd);
        ::close(fd);
        // runCli puts SIGPIPE back to its default, so the program has to deal with the signal
        // itself: killed by it, the run would show -1 and no message.
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, std::string("quorvel-cli: write error: ") + c.reason + "\n");
    }
    EXPECT_EQ(readAll(fs::path(dir.path()) / "a_b.mp3"), "song");
}

// Whether `text` holds a control character other than the line feed and tab of its format:
// C0, DEL, C1 (as UTF-8) or a lone byte of the C1 range.
bool holdsControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F)
            return true;
        // UTF-8 writes U+0080..U+009F as C2 followed by 80..9F: U+009B is C2 9B.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
        // The same byte without C2 before it is a lone one. Continuation bytes of longer
        // characters lie in this range too (E2 80 9C, for instance), so the function suits only
        // output that holds no such characters.
        if (b >= 0x80 && b <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xC2))
            return true;
    }
    return false;
}

TEST(CliOutput, ControlCharactersOfNamesAreEscapedInRowsAndMessages) {
    TempDir dir;
    dir.write("esc\x1b[2J_x.mp3", "esc");
    dir.write("del\x7f_x.mp3", "del");
    // Split in two because a hex escape takes as many hex digits as follow: in one piece, \x9b31
    // would be read as a single escape. C2 9B is the control character U+009B, which some
    // terminals take as the start of an escape sequence.
    dir.write(
        "csi\xc2\x9b"
        "31m_x.mp3",
        "c1");
    dir.write("byte\x9b_x.mp3", "byte");
    dir.write("spam\x1b]0;title\x07.mp3", "spam");
    // Past the first eight characters, which the output passes over a block at a time.
    dir.write("a longer name\x1b[2J_x.mp3", "long esc");
    // 13 characters come before the backslash, which puts it at index 13, inside the second block
    // of eight.
    dir.write("a longer name\\x_y.mp3", "long backslash");
    const auto before = contents(fs::path(dir.path()));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"preview", {"preview", "--rule", "5:1:spam", dir.path()}},
        {"apply", {"apply", "--no", "--rule", "5:1:spam", dir.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runCli(c.args);
        EXPECT_FALSE(holdsControl(run.out)) << run.out;
        EXPECT_FALSE(holdsControl(run.err)) << run.err;
        EXPECT_NE(run.out.find("esc\\x1b[2J_x.mp3\t"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("del\\x7f_x.mp3\t"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("csi\\u009b31m_x.mp3\t"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("byte\\x9b_x.mp3\t"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("a longer name\\x1b[2J_x.mp3\t"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("a longer name\\\\x_y.mp3\t"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Delete: spam\\x1b]0;title\\x07.mp3?"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(contents(fs::path(dir.path())), before);
}

// ---------------------------------------------------------------------------------------------
// Messages about one file: its path relative to DIR (a file at the top by its name alone),
// whole sentences, and a name that is not valid UTF-8 escaped as in the rows.

enum class MessageKind {
    kTooLong,        // the cleaned name is more than the file system holds
    kRenameRefused,  // the file's folder cannot be written
    kDeleteAsked,    // a deleting rule asks first
    kFolderTaken,    // a file holds the name of the folder a rule moves into
    kDamagedZip,     // the archive test finds damage and offers deletion
    kUndoNameTaken,  // undo finds another file under the old name
    kFolderShut,     // a sub-folder cannot be read (the message names the folder)
    kNotPar2,        // a file named as a PAR2 file is none
};

struct MessageCase {
    const char* label;
    MessageKind kind;
    bool inSub;     // the file lies in DIR/sub, not at the top of DIR
    bool oddBytes;  // its name begins with bytes that are not valid UTF-8
};

class CliFileMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CliFileMessages, NameTheFileRelativeToDirInWholeSentences) {
    const MessageCase& c = GetParam();
    const bool refused =
        c.kind == MessageKind::kRenameRefused || c.kind == MessageKind::kFolderShut;
    if (refused && quorvel::testkit::runningAsRoot() && ::getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "no ordinary user to run as";
    }
    const OwnStateFolder state;
    TempDir top;
    const fs::path dir = fs::path(top.path()) / "music";
    fs::create_directories(dir / "sub");
    const std::string folder = c.inSub ? "sub/" : "";
    // On disk, and as messages show it: 0xFF passes as it is, a stray 0x9B is escaped.
    const std::string odd = c.oddBytes ? "odd\xff\x9b_" : "";
    const std::string oddShown = c.oddBytes ? "odd\xff\\x9b_" : "";
    const std::string oddCleaned = c.oddBytes ? "odd\xff\\x9b " : "";
    auto put = [&](const std::string& name, const std::string& bytes = "x") {
        writeAll(dir / (folder + name), bytes);
    };
    std::string colons;
    for (int i = 0; i < 60; ++i)
        colons += "a:b_";

    std::vector<std::string> args;
    std::string begins;  // the whole message, or its start where the rest is checked apart
    std::string ends;
    RunResult run;
    switch (c.kind) {
        case MessageKind::kTooLong:
            // Each ":" grows to " - " in a Windows-safe name, past 255 bytes.
            put(odd + colons + "x.mp3");
            run = runCli({"apply", "-r", "--yes", "--windows-safe", dir.string()});
            begins = "Error: File name is too long; " + folder + oddCleaned + "a - b a - b";
            ends = "x.mp3. The file keeps its name: " + folder + oddShown + colons + "x.mp3.";
            break;
        case MessageKind::kRenameRefused: {
            put(odd + "some_song.mp3");
            if (quorvel::testkit::runningAsRoot()) {
                ASSERT_TRUE(quorvel::testkit::giveToOrdinaryUser(top.path()));
            }
            const fs::path shut = c.inSub ? dir / "sub" : dir;
            fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec);
            run = runCli({"apply", "-r", "--yes", dir.string()}, "", fs::path(), true);
            fs::permissions(shut, fs::perms::owner_all);
            begins = "Error: Permission denied. Stopped renaming at file: " + folder + oddShown +
                     "some_song.mp3";
            ends = begins;
            break;
        }
        case MessageKind::kDeleteAsked:
            put(odd + "junk_song.mp3");
            run = runCli(
                {"apply", "-r", "--no", "--rule", "delete-file-confirm:0:junk", dir.string()});
            begins = "Delete: " + folder + oddShown + "junk_song.mp3?";
            ends = " -> Cancel";
            break;
        case MessageKind::kFolderTaken:
            put(odd + "band_live.mp3");
            put("band");
            run = runCli({"apply", "-r", "--yes", "--rule", "to-directory:1:band", dir.string()});
            begins = "Can't create directory: " + folder + "band. A file is using that name.";
            ends = begins;
            break;
        case MessageKind::kDamagedZip:
            put(odd + "broken.zip", "PK\x03\x04 not an archive");
            run = runCli({"apply", "-r", "--no", "--test-zips", "-e", "zip", dir.string()});
            begins = "Problem with Zip: #";
            ends = "\\r\\n" + folder + oddShown + "broken.zip\\r\\nDelete Archive? -> No";
            break;
        case MessageKind::kUndoNameTaken:
            put(odd + "a_x.mp3", "renamed");
            ASSERT_EQ(runCli({"apply", "-r", "--yes", dir.string()}).exit, 0);
            put(odd + "a_x.mp3", "another file");
            run = runCli({"undo", "--yes"});
            begins = "Not reverted: " + folder + oddShown + "a_x.mp3 is taken; the file stays at " +
                     folder + oddCleaned + "a x.mp3.";
            ends = begins;
            break;
        case MessageKind::kNotPar2:
            put(odd + "broken.par2", "not a PAR2 file");
            run = runCli({"preview", "-r", "--par2-names", dir.string()});
            begins = "The file " + folder + oddShown +
                     "broken.par2 is not a PAR2 file; it is "
                     "passed over.";
            ends = begins;
            break;
        case MessageKind::kFolderShut:
            put(odd + "some_song.mp3");
            if (quorvel::testkit::runningAsRoot()) {
                ASSERT_TRUE(quorvel::testkit::giveToOrdinaryUser(top.path()));
            }
            fs::permissions(dir / "sub", fs::perms::none);
            run = runCli({"apply", "-r", "--yes", dir.string()}, "", fs::path(), true);
            fs::permissions(dir / "sub", fs::perms::owner_all);
            begins = "Error: Permission denied. The folder sub/ could not be read.";
            ends = begins;
            break;
    }
    // A question answered or a notice is no error; a failure told is.
    const bool noError = c.kind == MessageKind::kDeleteAsked ||
                         c.kind == MessageKind::kDamagedZip || c.kind == MessageKind::kNotPar2;
    EXPECT_EQ(run.exit, noError ? 0 : 1) << run.err;
    const std::vector<std::string> lines = linesOf(run.err);
    const auto told = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(begins, 0) == 0 && line.size() >= ends.size() &&
               line.compare(line.size() - ends.size(), ends.size(), ends) == 0;
    });
    EXPECT_NE(told, lines.end()) << "no line begins with\n  " << begins << "\nand ends with\n  "
                                 << ends << "\nin\n"
                                 << run.err;
    // Messages about the whole run (the undo's question) may name DIR; none about one file does.
    for (const std::string& line : lines) {
        if (line.rfind("Revert run ", 0) != 0) {
            EXPECT_EQ(line.find(top.path()), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliFileMessages,
    ::testing::ValuesIn(std::vector<MessageCase>{
        {"TooLongAtTheTop", MessageKind::kTooLong, false, false},
        {"TooLongInASubFolder", MessageKind::kTooLong, true, false},
        {"TooLongOddBytesInASubFolder", MessageKind::kTooLong, true, true},
        {"RefusedAtTheTop", MessageKind::kRenameRefused, false, false},
        {"RefusedInASubFolder", MessageKind::kRenameRefused, true, false},
        {"RefusedOddBytesAtTheTop", MessageKind::kRenameRefused, false, true},
        {"DeleteAskedAtTheTop", MessageKind::kDeleteAsked, false, false},
        {"DeleteAskedOddBytesInASubFolder", MessageKind::kDeleteAsked, true, true},
        {"FolderTakenAtTheTop", MessageKind::kFolderTaken, false, false},
        {"FolderTakenInASubFolder", MessageKind::kFolderTaken, true, true},
        {"DamagedZipInASubFolder", MessageKind::kDamagedZip, true, false},
        {"DamagedZipOddBytesAtTheTop", MessageKind::kDamagedZip, false, true},
        {"UndoNameTakenAtTheTop", MessageKind::kUndoNameTaken, false, false},
        {"UndoNameTakenOddBytesInASubFolder", MessageKind::kUndoNameTaken, true, true},
        {"SubFolderShut", MessageKind::kFolderShut, true, false},
        {"NotPar2AtTheTop", MessageKind::kNotPar2, false, false},
        {"NotPar2OddBytesInASubFolder", MessageKind::kNotPar2, true, true},
    }),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.label; });

TEST(CliPreview, DirIsResolvedByTheFileSystem) {
    TempDir dir;
    dir.write("real/a_b.mp3", "real");
    dir.write("real/sub/c_d.mp3", "sub");
    dir.write("top_x.mp3", "top");
    // link leads to real/sub, so the file system resolves link/.. to real. Shortening the path as
    // text would give the top folder, where top_x.mp3 would be listed instead.
    fs::create_directory_symlink(fs::path(dir.path()) / "real" / "sub",
                                 fs::path(dir.path()) / "link");
    const RunResult run = runCli({"preview", (fs::path(dir.path()) / "link" / "..").string()});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The parent of where the link leads, as `ls link/..` shows it.
    EXPECT_EQ(run.out, "x\ta_b.mp3\ta b.mp3\ta b.mp3\n");
}

// ---------------------------------------------------------------------------------------------
// journal: undo and history

// A tree with a collision (three names that clean alike), a chain, a move into a directory
// made for it, a name that is not UTF-8 and one of 255 bytes.
void makeUndoTree(const TempDir& dir) {
    dir.write("x y.mp3", "taken");
    dir.write("x_y.mp3", "under");
    dir.write("x__y.mp3", "double");
    dir.write("Live - Encore.mp3", "encore");
    dir.write("caf\xE9_\xFF.mp3", "latin1");
    // 249 + 6 = 255 bytes, the longest name common Linux file systems allow. The cleaned name is
    // as long, so there is no room for anything to be added to it.
    dir.write(std::string(249, 'a') + "_b.mp3", "long");
    dir.write("sub/a_b.mp3", "sub");
}

TEST(CliUndo, ApplyThenUndoGivesBackTheTreeAndHistoryTellsBoth) {
    const OwnStateFolder state;
    TempDir dir;
    makeUndoTree(dir);
    const auto before = snapshot(dir.path());
    const RunResult apply = runCli({"apply", "--subdirs", "--rule", "2:1:live", dir.path()});
    ASSERT_EQ(apply.exit, 0) << apply.err;
    const auto afterApply = snapshot(dir.path());
    ASSERT_NE(afterApply, before);

    RunResult history = runCli({"history"});
    EXPECT_EQ(history.exit, 0) << history.err;
    const std::string top = dir.path() + "/";
    const std::vector<std::string> one = linesOf(history.out);
    ASSERT_EQ(one.size(), 1u) << history.out;
    EXPECT_EQ(one[0].rfind("1\t", 0), 0u) << one[0];
    EXPECT_NE(one[0].find("\t" + top + "\t6 renames\t1 moves\t0 deletions\tnot undone"),
              std::string::npos)
        << one[0];

    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(snapshot(dir.path()), before);
    // new<TAB>old for every file moved back, the last change first.
    const std::vector<std::string> moved = linesOf(undo.out);
    EXPECT_EQ(moved.size(), 7u) << undo.out;
    EXPECT_NE(std::find(moved.begin(), moved.end(), "sub/a b.mp3\tsub/a_b.mp3"), moved.end())
        << undo.out;
    // Moved into the directory, then cleaned there: back in two steps.
    EXPECT_NE(std::find(moved.begin(), moved.end(), "Live/Encore.mp3\tLive/- Encore.mp3"),
              moved.end())
        << undo.out;
    EXPECT_NE(std::find(moved.begin(), moved.end(), "Live/- Encore.mp3\tLive - Encore.mp3"),
              moved.end())
        << undo.out;
    EXPECT_NE(undo.err.find("Removed directory Live."), std::string::npos) << undo.err;

    history = runCli({"history"});
    const std::vector<std::string> two = linesOf(history.out);
    ASSERT_EQ(two.size(), 2u) << history.out;
    EXPECT_EQ(two[0].rfind("2\t", 0), 0u);
    EXPECT_NE(two[0].find("6 renames\t1 moves\t0 deletions\tnot undone, undo of run 1"),
              std::string::npos)
        << two[0];
    EXPECT_NE(two[1].find("\tundone"), std::string::npos) << two[1];

    // Undo again goes one run further back: there is none, and nothing changes.
    const RunResult again = runCli({"undo", "--yes"});
    EXPECT_EQ(again.exit, 0);
    EXPECT_NE(again.err.find("Nothing to undo"), std::string::npos) << again.err;
    // Named, a run undone already is not gone through again: it is said, and nothing changes.
    const RunResult named = runCli({"undo", "--yes", "--run", "1"});
    EXPECT_EQ(named.exit, 0);
    EXPECT_NE(named.err.find("Nothing to undo: run 1 is undone already."), std::string::npos)
        << named.err;
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(snapshot(dir.path()), before);
    // The undo itself can be undone by naming it.
    const RunResult redo = runCli({"undo", "--yes", "--run", "2"});
    EXPECT_EQ(redo.exit, 0) << redo.err;
    EXPECT_EQ(snapshot(dir.path()), afterApply);
}

TEST(CliUndo, ATakenNameIsReportedAndTheOthersGoBack) {
    const OwnStateFolder state;
    TempDir dir;
    dir.write("a_x.mp3", "a");
    dir.write("b_x.mp3", "b");
    ASSERT_EQ(runCli({"apply", dir.path()}).exit, 0);
    dir.write("b_x.mp3", "newcomer");
    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 1);
    EXPECT_EQ(undo.out, "a x.mp3\ta_x.mp3\n");
    // The confirmation, answered by --yes, then the one file that stays, and what is left.
    const std::vector<std::string> told = linesOf(undo.err);
    ASSERT_EQ(told.size(), 3u) << undo.err;
    EXPECT_EQ(told[0].rfind("Revert run 1 of ", 0), 0u) << told[0];
    EXPECT_EQ(told[1], "Not reverted: b_x.mp3 is taken; the file stays at b x.mp3.");
    EXPECT_EQ(told[2],
              "Partly undone: 1 of 2 changes are reverted; quorvel-cli undo tries the rest again.");
    EXPECT_EQ(readAll(fs::path(dir.path()) / "b_x.mp3"), "newcomer");
    EXPECT_EQ(readAll(fs::path(dir.path()) / "b x.mp3"), "b");
    EXPECT_EQ(readAll(fs::path(dir.path()) / "a_x.mp3"), "a");
}

TEST(CliUndo, WithoutConfirmationOrWithDryRunNothingChanges) {
    const OwnStateFolder state;
    TempDir dir;
    dir.write("a_x.mp3", "a");
    ASSERT_EQ(runCli({"apply", dir.path()}).exit, 0);
    const auto after = snapshot(dir.path());

    // A dry run prints the old and new names an undo would and needs no confirmation, so it ends
    // with 0.
    const RunResult dry = runCli({"undo", "--dry-run"});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    EXPECT_EQ(dry.out, "a x.mp3\ta_x.mp3\n");
    // No answer and an explicit No are treated alike. Unlike a declined deletion in apply, this
    // gives status 1, because the whole run was called off.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"undo"}, std::vector<std::string>{"undo", "--no"}}) {
        const RunResult run = runCli(args);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Nothing was changed."), std::string::npos) << run.err;
    }
    EXPECT_EQ(snapshot(dir.path()), after);
    EXPECT_EQ(linesOf(runCli({"history"}).out).size(), 1u);  // no run was added

    const RunResult missing = runCli({"undo", "--yes", "--run", "9"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("there is no run 9"), std::string::npos) << missing.err;
}

TEST(CliUndo, JsonLinesOfHistoryAndUndo) {
    const OwnStateFolder state;
    TempDir dir;
    dir.write("a_x.mp3", "a");
    dir.write("caf\xE9_x.mp3", "latin1");
    ASSERT_EQ(runCli({"apply", dir.path()}).exit, 0);
    dir.write("a_x.mp3", "newcomer");  // takes the old name of one file back

    const RunResult history = runCli({"history", "--json"});
    EXPECT_EQ(history.exit, 0) << history.err;
    const std::vector<std::string> runs = linesOf(history.out);
    ASSERT_EQ(runs.size(), 1u) << history.out;
    // The time varies; everything around it is fixed.
    const std::string& run = runs[0];
    EXPECT_EQ(run.rfind("{\"id\":1,\"time\":\"", 0), 0u) << run;
    const std::string tail = ",\"top\":\"" + dir.path() +
                             "/\",\"renames\":2,\"moves\":0,\"deletions\":0,\"undone\":false,"
                             "\"undoes\":0,\"interrupted\":false,\"state\":\"not-undone\"}";
    ASSERT_GE(run.size(), tail.size());
    EXPECT_EQ(run.substr(run.size() - tail.size()), tail) << run;

    const RunResult undo = runCli({"undo", "--yes", "--json"});
    EXPECT_EQ(undo.exit, 1);
    // The last change first: every step is an object, what stayed included.
    EXPECT_EQ(undo.out,
              "{\"result\":\"reverted\",\"final\":\"caf\uFFFD x.mp3\",\"final_base64\":"
              "\"Y2Fm6SB4Lm1wMw==\",\"original\":\"caf\uFFFD_x.mp3\",\"original_base64\":"
              "\"Y2Fm6V94Lm1wMw==\"}\n"
              "{\"result\":\"name-taken\",\"final\":\"a x.mp3\",\"original\":\"a_x.mp3\"}\n");
    EXPECT_NE(undo.err.find("Not reverted: a_x.mp3 is taken"), std::string::npos) << undo.err;
    EXPECT_EQ(readAll(dir / "caf\xE9_x.mp3"), "latin1");

    const std::vector<std::string> after = linesOf(runCli({"history", "--json"}).out);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[0].find("\"renames\":1,\"moves\":0,\"deletions\":0,\"undone\":false,"
                            "\"undoes\":1,"),
              std::string::npos)
        << after[0];
    // One of its two renames stayed: the run is partly undone, not undone.
    EXPECT_NE(after[1].find("\"undone\":false"), std::string::npos) << after[1];
    EXPECT_NE(after[1].find("\"state\":\"partly-undone\",\"reverted\":1,\"of\":2}"),
              std::string::npos)
        << after[1];
}

// --- undo that goes on, and the journals it passes over ---

// The state of run `id` as the last field of its line in `history`.
std::string historyState(const std::string& history, long long id) {
    for (const std::string& line : linesOf(history)) {
        if (line.rfind(std::to_string(id) + "\t", 0) == 0)
            return line.substr(line.rfind('\t') + 1);
    }
    return "(no run " + std::to_string(id) + ")";
}

// A sub-folder the user can no longer enter: the rest goes back, that file is told, the run is
// partly undone; once the folder can be entered again a plain undo reverts the rest.
TEST(CliUndoGoesOn, ASubFolderAtMode000LeavesThatFileAndRevertsTheRest) {
    if (quorvel::testkit::runningAsRoot() && ::getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "no ordinary user to run as";
    }
    const OwnStateFolder state;
    TempDir dir;
    dir.write("a_x.mp3", "a");
    fs::create_directories(dir / "sub");
    dir.write("sub/b_x.mp3", "b");
    const auto before = snapshot(dir.path());
    if (quorvel::testkit::runningAsRoot()) {
        ASSERT_TRUE(quorvel::testkit::giveToOrdinaryUser(dir.path()));
    }
    ASSERT_EQ(runCli({"apply", "-r", dir.path()}, "", fs::path(), true).exit, 0);
    fs::permissions(dir / "sub", fs::perms::none);
    const RunResult undo = runCli({"undo", "--yes"}, "", fs::path(), true);
    fs::permissions(dir / "sub", fs::perms::owner_all);
    EXPECT_EQ(undo.exit, 1);
    EXPECT_EQ(undo.out, "a x.mp3\ta_x.mp3\n");
    EXPECT_NE(undo.err.find("Not reverted: sub/b x.mp3 -> sub/b_x.mp3: Permission denied."),
              std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("Partly undone: 1 of 2 changes"), std::string::npos) << undo.err;
    const RunResult history = runCli({"history"}, "", fs::path(), true);
    EXPECT_EQ(historyState(history.out, 1), "partly undone (1 of 2)") << history.out;

    const RunResult rest = runCli({"undo", "--yes"}, "", fs::path(), true);
    EXPECT_EQ(rest.exit, 0) << rest.err;
    EXPECT_EQ(rest.out, "sub/b x.mp3\tsub/b_x.mp3\n");
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(historyState(runCli({"history"}, "", fs::path(), true).out, 1), "undone");
}

// An undo undone (a redo) makes its run undoable again: a plain undo reverts it once more.
TEST(CliUndoGoesOn, ARedoThenAPlainUndo) {
    const OwnStateFolder state;
    TempDir dir;
    dir.write("a_x.mp3", "a");
    dir.write("b_x.mp3", "b");
    const auto before = snapshot(dir.path());
    ASSERT_EQ(runCli({"apply", dir.path()}).exit, 0);
    const auto after = snapshot(dir.path());
    const RunResult undo = runCli({"undo", "--yes"});
    ASSERT_EQ(undo.exit, 0);
    EXPECT_EQ(undo.err.rfind("Revert run 1 of ", 0), 0u) << undo.err;
    EXPECT_EQ(snapshot(dir.path()), before);
    const RunResult redo = runCli({"undo", "--yes", "--run", "2"});
    EXPECT_EQ(redo.exit, 0) << redo.err;
    // The question says that reverting the undo makes run 1's renames again.
    EXPECT_EQ(redo.err.rfind("Redo run 1: revert its undo, run 2 of ", 0), 0u) << redo.err;
    EXPECT_NE(redo.err.find(" (2 renames, 0 moves, 0 deletions)? -> OK\n"), std::string::npos)
        << redo.err;
    EXPECT_EQ(snapshot(dir.path()), after);
    const std::string history = runCli({"history"}).out;
    EXPECT_EQ(historyState(history, 1), "not undone") << history;
    EXPECT_EQ(historyState(history, 2), "undone, undo of run 1") << history;
    const RunResult again = runCli({"undo", "--yes"});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(again.err.find("Nothing to undo"), std::string::npos) << again.err;
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(historyState(runCli({"history"}).out, 1), "undone");
}

// Journals that cannot be trusted: another user's, a symbolic link planted in the folder, one
// whose record was damaged. A plain undo passes over each, telling it, and reverts the newest
// run it can read; nothing outside is touched; history lists them and exits 1.
TEST(CliUndoGoesOn, UnreadableLinkedAndDamagedJournalsArePassedOver) {
    const OwnStateFolder state;
    TempDir dir;
    TempDir outside;
    dir.write("a_x.mp3", "a");
    const auto before = snapshot(dir.path());
    ASSERT_EQ(runCli({"apply", dir.path()}).exit, 0);  // run 1: the one to undo
    for (const char* name : {"b_x.mp3", "c_x.mp3", "d_x.mp3"}) {
        TempDir other;
        other.write(name, "x");
        ASSERT_EQ(runCli({"apply", other.path()}).exit, 0);  // runs 2, 3, 4
    }
    const fs::path journals = state.journals();
    // Run 2: damaged in its record (line 4), run 3: a link to a journal outside, run 4:
    // another user's (as a journal left by sudo is to the user, or the user's to root).
    std::string damaged = readAll(journals / "run-2.journal");
    const std::size_t record = damaged.find("\nR\t") + 1;
    damaged[damaged.find("b_x", record)] = 'q';
    writeAll(journals / "run-2.journal", damaged);
    const std::string copied = readAll(journals / "run-3.journal");
    writeAll(outside / "planted.journal", copied);
    fs::remove(journals / "run-3.journal");
    fs::create_symlink(outside / "planted.journal", journals / "run-3.journal");
    const bool root = quorvel::testkit::runningAsRoot();
    if (root) {
        ASSERT_EQ(::chown((journals / "run-4.journal").c_str(), 65534, 65534), 0);
    }

    const RunResult history = runCli({"history"});
    EXPECT_EQ(history.exit, 1);
    EXPECT_EQ(historyState(history.out, 3), "unreadable") << history.out;
    if (root) {
        EXPECT_EQ(historyState(history.out, 4), "unreadable") << history.out;
    }
    EXPECT_EQ(historyState(history.out, 2), "not undone, damaged at line 4") << history.out;
    EXPECT_NE(history.err.find("Error: cannot read run 3: Cannot read the journal"),
              std::string::npos)
        << history.err;
    EXPECT_NE(history.err.find("it is a symbolic link"), std::string::npos) << history.err;

    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(undo.out, "a x.mp3\ta_x.mp3\n");
    EXPECT_NE(undo.err.find("Warning: passed over run 3: "), std::string::npos) << undo.err;
    EXPECT_NE(undo.err.find("Warning: passed over run 2: its journal is damaged at line 4"),
              std::string::npos)
        << undo.err;
    if (root) {
        EXPECT_NE(undo.err.find("passed over run 4: Cannot read the journal " +
                                (journals / "run-4.journal").string() +
                                ": it is not a file of this user's"),
                  std::string::npos)
            << undo.err;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(readAll(outside / "planted.journal"), copied) << "nothing outside is touched";
    EXPECT_TRUE(fs::is_symlink(journals / "run-3.journal"));

    const RunResult changes = runCli({"history", "--run", "2"});
    EXPECT_EQ(changes.exit, 1);
    EXPECT_EQ(changes.out, "");
    EXPECT_NE(changes.err.find("damaged at line 4"), std::string::npos) << changes.err;
}

// An ext4 image attached to a loop device and mounted; everything is undone in reverse at the
// end, whatever happened.
class LoopMount {
  public:
    // Whether this machine lets a test attach images (root, loop devices, mkfs.ext4).
    static std::string missing() {
        if (!quorvel::testkit::runningAsRoot())
            return "attaching loop devices needs root";
        if (!fs::exists("/dev/loop-control"))
            return "no loop devices here (/dev/loop-control is missing)";
        if (std::system("command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null") != 0)
            return "mkfs.ext4 or losetup is missing";
        return {};
    }
    static bool makeImage(const fs::path& image) {
        return std::system(("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q -F '" +
                            image.string() + "' >/dev/null 2>&1")
                               .c_str()) == 0;
    }
    // Attaches `image` to a free loop device; empty when none could be had.
    static std::string attach(const fs::path& image) {
        const std::string command = "losetup --find --show '" + image.string() + "' 2>/dev/null";
        std::string device;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char line[256];
            if (std::fgets(line, sizeof line, p) != nullptr)
                device = line;
            ::pclose(p);
        }
        while (!device.empty() && (device.back() == '\n' || device.back() == ' '))
            device.pop_back();
        return device;
    }
    static void detach(const std::string& device) {
        if (!device.empty())
            (void)std::system(("losetup -d '" + device + "' 2>/dev/null").c_str());
    }

    LoopMount(const fs::path& image, const fs::path& at) : at_(at) {
        device_ = attach(image);
        if (!device_.empty() &&
            std::system(("mount '" + device_ + "' '" + at.string() + "'").c_str()) == 0)
            mounted_ = true;
    }
    ~LoopMount() { release(); }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;
    bool mounted() const { return mounted_; }
    // Mounts it again, read-only.
    bool remountReadOnly() {
        return mounted_ && std::system(("mount -o remount,ro '" + at_.string() + "'").c_str()) == 0;
    }
    void release() {
        if (mounted_)
            (void)std::system(("umount '" + at_.string() + "'").c_str());
        mounted_ = false;
        detach(device_);
        device_.clear();
    }

  private:
    fs::path at_;
    std::string device_;
    bool mounted_ = false;
};

// The medium is unmounted and mounted again from another loop device: every file has another
// device number, and undo still knows it by its size and times and gives every name back.
TEST(CliUndoGoesOn, AfterTheMediumComesBackOnAnotherDevice) {
    if (const std::string why = LoopMount::missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const OwnStateFolder state;
    TempDir work;
    const fs::path image = work / "medium.img";
    const fs::path spare = work / "spare.img";
    const fs::path mnt = work / "mnt";
    fs::create_directories(mnt);
    ASSERT_TRUE(LoopMount::makeImage(image) && LoopMount::makeImage(spare));
    std::map<std::string, std::string> before;
    dev_t firstDevice = 0;
    {
        LoopMount medium(image, mnt);
        if (!medium.mounted()) {
            GTEST_SKIP() << "the image could not be attached and mounted here";
        }
        fs::create_directories(mnt / "top");
        for (const char* name : {"a_x.mp3", "b_x.mp3", "c - d.mp3"})
            writeAll(mnt / "top" / name, name);
        before = snapshot(mnt / "top");
        struct stat st {};
        ASSERT_EQ(::stat((mnt / "top").c_str(), &st), 0);
        firstDevice = st.st_dev;
        const RunResult apply = runCli({"apply", (mnt / "top").string()});
        ASSERT_EQ(apply.exit, 0) << apply.err;
        ASSERT_NE(snapshot(mnt / "top"), before);
    }
    // The spare image takes the device the medium had, so the medium comes back on another.
    const std::string held = LoopMount::attach(spare);
    LoopMount medium(image, mnt);
    if (!medium.mounted()) {
        LoopMount::detach(held);
        GTEST_SKIP() << "the image could not be attached a second time";
    }
    struct stat st {};
    ASSERT_EQ(::stat((mnt / "top").c_str(), &st), 0);
    const bool sameDevice = st.st_dev == firstDevice;
    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(snapshot(mnt / "top"), before);
    medium.release();
    LoopMount::detach(held);
    // Other tests attach loop devices too; should one have taken the spare's place meanwhile,
    // the medium came back where it was and the case was not the one meant.
    if (sameDevice) {
        GTEST_SKIP() << "the medium came back on the same loop device";
    }
}

// A read-only medium holds for the whole run: apply --subdirs over five folders tells it once,
// renames nothing and exits with 1.
TEST(CliApply, ReadOnlyMediumIsToldOnceForTheWholeTree) {
    if (const std::string why = LoopMount::missing(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const OwnStateFolder state;
    TempDir work;
    const fs::path image = work / "medium.img";
    const fs::path mnt = work / "mnt";
    fs::create_directories(mnt);
    ASSERT_TRUE(LoopMount::makeImage(image));
    LoopMount medium(image, mnt);
    if (!medium.mounted()) {
        GTEST_SKIP() << "the image could not be attached and mounted here";
    }
    for (int k = 0; k < 5; ++k) {
        const fs::path sub = mnt / "top" / ("folder " + std::to_string(k));
        fs::create_directories(sub);
        writeAll(sub / "a_x.mp3", "a");
        writeAll(sub / "b_x.mp3", "b");
    }
    const auto before = snapshot(mnt / "top");
    ASSERT_TRUE(medium.remountReadOnly());
    const RunResult run = runCli({"apply", "--subdirs", (mnt / "top").string()});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("Error: Read-only file system. Stopped renaming at file: ", 0), 0u)
        << run.err;
    EXPECT_EQ(snapshot(mnt / "top"), before);
}

// history --run lists a run's changes as old<TAB>new relative to its folder, a rename tried
// again under a numbered name once, as it landed; --json gives the kind of each change.
TEST(CliHistory, ARunsChangesAreListedOldThenNew) {
    const OwnStateFolder state;
    TempDir dir;
    dir.write("a_x.mp3", "a");
    fs::create_directories(dir / "sub");
    dir.write("sub/b_x.mp3", "b");
    ASSERT_EQ(runCli({"apply", "-r", dir.path()}).exit, 0);
    const RunResult text = runCli({"history", "--run", "1"});
    EXPECT_EQ(text.exit, 0) << text.err;
    EXPECT_EQ(text.out, "a_x.mp3\ta x.mp3\nsub/b_x.mp3\tsub/b x.mp3\n");
    const RunResult json = runCli({"history", "--run", "1", "--json"});
    EXPECT_EQ(json.out,
              "{\"change\":\"rename\",\"original\":\"a_x.mp3\",\"final\":\"a x.mp3\"}\n"
              "{\"change\":\"rename\",\"original\":\"sub/b_x.mp3\",\"final\":\"sub/b x.mp3\"}\n");
    const RunResult missing = runCli({"history", "--run", "7"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("there is no run 7"), std::string::npos) << missing.err;
}

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
};

class CliJournalUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliJournalUsage, ExitsWith2) {
    const OwnStateFolder state;
    const RunResult run = runCli(GetParam().args);
    EXPECT_EQ(run.exit, 2) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliJournalUsage,
                         ::testing::Values(UsageCase{"yes and no", {"undo", "--yes", "--no"}},
                                           UsageCase{"run not a number", {"undo", "--run", "last"}},
                                           UsageCase{"run zero", {"undo", "--run", "0"}},
                                           UsageCase{"history takes no argument",
                                                     {"history", "extra"}}),
                         [](const ::testing::TestParamInfo<UsageCase>& info) {
                             // googletest allows only letters, digits and underscores in the names
                             // of parameterised tests, so the description is rewritten: run not a
                             // number becomes run_not_a_number. The results must differ from one
                             // another. The cast matters because isalnum takes no negative values,
                             // which a plain char can have.
                             std::string name;
                             for (const char c : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(CliApply, AJournalThatCannotBeKeptStopsTheRunBeforeAnyRename) {
    TempDir dir;
    dir.write("a_x.mp3", "a");
    TempDir state;
    // The program needs a directory at this path, so a plain file there makes creating the
    // journal's folder fail, for root as well, which permissions would not do.
    std::ofstream(fs::path(state.path()) / "quorvel") << "a file where the folder should be";
    // Copied into a string at once, as setenv may overwrite or move the text that getenv points
    // to.
    const std::string old = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const RunResult run = runCli({"apply", dir.path()});
    // Both runs need the changed variable, and the check between them has to see the folder before
    // the second run renames the file; the lambda fits all this in ahead of the line that restores
    // the variable. The assertion that can leave the test comes after it.
    const RunResult unjournaled = [&] {
        EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "a_x.mp3"));
        return runCli({"apply", "--no-journal", dir.path()});
    }();
    ::setenv("XDG_STATE_HOME", old.c_str(), 1);

    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("Error: Cannot make the folder of the journal " + state.path() +
                                 "/quorvel/journal: ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("Nothing was renamed (--no-journal runs without a journal)."),
              std::string::npos);
    // On purpose without a journal, the run goes ahead.
    EXPECT_EQ(unjournaled.exit, 0) << unjournaled.err;
    EXPECT_EQ(readAll(fs::path(dir.path()) / "a x.mp3"), "a");
}

// Starts quorvel-cli with `args`, its output thrown away, and returns its process id.
pid_t startCli(const std::vector<std::string>& args) {
    // Unlike runCli this does not wait, so the caller can kill the program while it works. The
    // caller also has to collect it with waitpid. No alarm is set here.
    std::vector<std::string> argv = {QUORVEL_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setsid();
        ::execv(cargv[0], cargv.data());
        ::_exit(126);
    }
    return pid;
}

// `apply` on a few thousand files (with collisions, and moves into a directory) killed with
// SIGKILL at random moments: after `undo`, every content is back under its original name,
// nothing lost, nothing left over. The moments spread over how long a whole run takes here.
TEST(CliCrash, AnApplyKilledAtAnyMomentIsUndoneCompletely) {
    constexpr int kFiles = 2000;
    auto makeTree = [](const TempDir& dir) {
        // The loop makes 2000 files to clean or move and 200 that are clean already. Of the first,
        // 21 start with Live (0, 97 and so on up to 1940) and are moved by the rule. For 0, 970
        // and 1940 both conditions hold, and the plain Band file then has no rival; the other 197
        // force a number.
        for (int i = 0; i < kFiles; ++i) {
            const std::string n = std::to_string(i);
            // Every tenth pair cleans to one name: a number for one of them.
            if (i % 10 == 0)
                dir.write("Band - Song " + n + ".mp3", "plain " + n);
            dir.write(i % 97 == 0 ? "Live - Take_" + n + ".mp3" : "Band_-_Song_" + n + ".mp3",
                      "content " + n);
        }
    };

    // How long a whole run takes, to spread the kills over it.
    std::chrono::microseconds whole{};
    {
        const OwnStateFolder state;
        TempDir dir;
        makeTree(dir);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(runCli({"apply", "--rule", "2:1:live", dir.path()}).exit, 0);
        whole = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }

    std::mt19937 random(20261214);
    const int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        const OwnStateFolder state;
        TempDir dir;
        makeTree(dir);
        const auto before = snapshot(dir.path());
        // From 0, where the program may not have renamed anything yet, up to the full time, where
        // it may have finished. Undo must cope with both ends as well as with the middle.
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<long long>(0, whole.count())(random));
        const pid_t pid = startCli({"apply", "--rule", "2:1:live", dir.path()});
        // If fork failed, pid would be -1, and kill with -1 signals all the processes the user may
        // signal. The test must stop before that.
        ASSERT_GT(pid, 0);
        // SIGKILL cannot be caught, so the program gets no chance to tidy up. Should it have ended
        // already, it waits as a zombie until waitpid, so the number cannot belong to another
        // process.
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        const RunResult undo = runCli({"undo", "--yes"});
        const std::string where = "run " + std::to_string(run) + ", killed after " +
                                  std::to_string(delay.count()) + " us";
        // 0 is right too when the kill came before the first journalled change: with nothing to
        // undo, undo succeeds.
        EXPECT_TRUE(undo.exit == 0) << where << ": " << undo.err;
        ASSERT_EQ(snapshot(dir.path()), before) << where << ": " << undo.err;
    }
}

// ---------------------------------------------------------------------------------------------
// names a file bears for a moment: a temporary name, and a second name where renames fall back

// Sets environment variables for as long as it lives; the programs a test starts inherit them.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& settings) {
        for (const auto& [name, value] : settings) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before setenv can invalidate it. An empty optional records
            // that the variable was not set, which is different from set to nothing: the
            // destructor then removes it.
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        // Goes backwards so that, if a name was given twice, the value from before the first
        // change is put back last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// The environment that loads the rename shim (rename_shim.cpp) into the program, with its
// `settings`. The shim comes before the sanitizers' run-time library, which is told to allow it.
Settings shim(Settings settings) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The dynamic linker loads the library named in LD_PRELOAD ahead of the others, so its
    // functions are found first and take the place of those in the C library.
    settings.emplace_back("LD_PRELOAD", QUORVEL_RENAME_SHIM);
    // The options already set are kept, with a colon as separator; if there are none, the value
    // begins with the colon.
    settings.emplace_back("ASAN_OPTIONS",
                          std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}

// The hidden names of a folder: the program's temporary names among them.
std::vector<std::string> hiddenNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind('.', 0) == 0)
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// Whether a file of the folder bears more than one name.
bool anyFileWithTwoNames(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
            return true;
    }
    return false;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    // 0 stands for a path that is not there. Equal numbers mean the same file only if at least one
    // of the names is known to exist.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// How many lines of `text` start with `start`.
std::size_t linesStartingWith(const std::string& text, const std::string& start) {
    std::size_t n = 0;
    for (const std::string& line : linesOf(text))
        n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

// What puts right a run killed in the middle of a rename: the next run in the folder (which
// has nothing else to rename here), or the undo of the killed run.
struct FollowUp {
    const char* what;
    std::vector<std::string> args;  // DIR is added for apply
    bool undo;
};
const FollowUp kFollowUps[] = {
    {"the next run in the folder", {"apply", "--ext", "txt"}, false},
    {"undo", {"undo", "--yes"}, true},
};

RunResult runFollowUp(const FollowUp& next, const TempDir& dir) {
    std::vector<std::string> args = next.args;
    // undo takes no directory: it finds the latest run in the journal.
    if (!next.undo)
        args.push_back(dir.path());
    return runCli(args);
}

// Renaming a file to a second hard link of itself that differs in letter case only moves it
// through a temporary name. Killed right after that first step, the file stands under the
// hidden temporary name alone; the journal holds it, and the next run or undo puts it back.
TEST(CliTemporaryName, AKillUnderATemporaryNameIsPutRightByTheNextRunOrUndo) {
    for (const FollowUp& next : kFollowUps) {
        SCOPED_TRACE(next.what);
        const OwnStateFolder state;
        TempDir dir;
        dir.write("my song.mp3", "song");
        ASSERT_EQ(::link((dir / "my song.mp3").c_str(), (dir / "My Song.mp3").c_str()), 0);
        dir.write("x_y.mp3", "other");
        const auto before = snapshot(dir.path());
        {
            const ScopedEnvironment env(shim({{"QUORVEL_SHIM_KILL_AFTER_TEMP", "1"}}));
            const RunResult killed = runCli({"apply", "--title-case", dir.path()});
            EXPECT_EQ(killed.exit, -1) << "not killed: " << killed.err;
        }
        ASSERT_FALSE(dir.has("my song.mp3"));
        const std::vector<std::string> hidden = hiddenNames(dir.path());
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(inodeOf(dir / hidden[0]), inodeOf(dir / "My Song.mp3"));
        EXPECT_TRUE(fs::exists(state.journals() / "run-1.pending"));

        const RunResult fix = runFollowUp(next, dir);
        EXPECT_EQ(fix.exit, 0) << fix.err;
        EXPECT_NE(fix.err.find("Put back my song.mp3 (a run stopped in the middle of a rename "
                               "left it as " +
                               hidden[0] + ")."),
                  std::string::npos)
            << fix.err;
        EXPECT_TRUE(hiddenNames(dir.path()).empty());
        EXPECT_EQ(inodeOf(dir / "my song.mp3"), inodeOf(dir / "My Song.mp3"));
        EXPECT_FALSE(fs::exists(state.journals() / "run-1.pending"));
        if (next.undo) {
            EXPECT_EQ(snapshot(dir.path()), before);
        } else {
            EXPECT_EQ(dir.read("X Y.mp3"), "other");  // renamed before the kill
        }
    }
}

// Where the file system has no rename that refuses to replace, a rename makes the new name a
// hard link and then removes the old one; where it has no hard links either, the run says so
// once and checks each new name just before renaming. Either way a name another program takes
// at the last moment is never overwritten, and undo under the same file system gives back the
// tree before.
struct FallbackCase {
    const char* what;
    Settings settings;
    std::size_t warnings;
    std::size_t secondNames;   // how many renames made a second name first
    std::size_t placeholders;  // how many reserved their new name first
};

// googletest finds this function by its name and uses it in failure messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.what;
}

class CliFallbackRenames : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(CliFallbackRenames, RenameAsElsewhereAndNeverOverwrite) {
    const FallbackCase& c = GetParam();
    const OwnStateFolder state;
    TempDir dir;
    for (int i = 1; i <= 5; ++i)
        dir.write("Band_-_Song_" + std::to_string(i) + ".mp3", "song " + std::to_string(i));
    dir.write("Other_Tune.mp3", "tune");
    const auto before = snapshot(dir.path());

    Settings settings = c.settings;
    settings.emplace_back("QUORVEL_SHIM_TAKE", "Other Tune.mp3");
    RunResult apply;
    {
        const ScopedEnvironment env(shim(settings));
        apply = runCli({"apply", dir.path()});
    }
    EXPECT_EQ(apply.exit, 0) << apply.err;
    const std::string intruder = "taken by another program";
    EXPECT_EQ(dir.read("Other Tune.mp3"), intruder);
    EXPECT_EQ(dir.read("Other Tune 1.mp3"), "tune");
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(dir.read("Band - Song " + n + ".mp3"), "song " + n);
    }
    EXPECT_EQ(snapshot(dir.path()).size(), before.size() + 1);
    EXPECT_FALSE(anyFileWithTwoNames(dir.path()));
    EXPECT_TRUE(hiddenNames(dir.path()).empty());

    // The warning, once however many renames there were.
    std::size_t warnings = 0;
    for (std::size_t at = apply.err.find("cannot be made safe against another program");
         at != std::string::npos; at = apply.err.find("cannot be made safe", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, c.warnings) << apply.err;
    if (c.warnings != 0) {
        EXPECT_NE(apply.err.find("Warning: Renames in " + dir.path() +
                                 "/ cannot be made safe "
                                 "against another program creating the same name at that "
                                 "moment"),
                  std::string::npos)
            << apply.err;
    }

    // Every second name went on record before it was made, and was noted gone after.
    const std::string journal = readAll(state.journals() / "run-1.journal");
    const std::size_t made = linesStartingWith(journal, "L\t");
    EXPECT_EQ(made, linesStartingWith(journal, "l\t"));
    EXPECT_EQ(made, c.secondNames) << journal;
    // So did every reserved name (the name another program took is found taken before).
    const std::size_t reserved = linesStartingWith(journal, "P\t");
    EXPECT_EQ(reserved, linesStartingWith(journal, "p\t"));
    EXPECT_EQ(reserved, c.placeholders) << journal;
    EXPECT_FALSE(fs::exists(state.journals() / "run-1.pending"));

    RunResult undo;
    {
        const ScopedEnvironment env(shim(c.settings));
        undo = runCli({"undo", "--yes"});
    }
    EXPECT_EQ(undo.exit, 0) << undo.err;
    auto expected = before;
    expected["Other Tune.mp3"] = intruder;
    EXPECT_EQ(snapshot(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CliFallbackRenames,
    // Six renames land; the one onto the name taken at the last moment is refused before a
    // second name is made. Where hard links are refused, only the first rename tries one.
    ::testing::Values(
        FallbackCase{"ordinary", {}, 0, 0, 0},
        FallbackCase{
            "no rename that refuses to replace", {{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"}}, 0, 6, 0},
        // The removal of the old name is made, but answered with an error: the rename is done.
        FallbackCase{"a removal answering EIO once made",
                     {{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"}, {"QUORVEL_SHIM_UNLINK", "EIO-AFTER"}},
                     0,
                     6,
                     0},
        FallbackCase{"neither such a rename nor hard links",
                     {{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"}, {"QUORVEL_SHIM_LINK", "EPERM"}},
                     1,
                     1,
                     6}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Over a tree, apply and undo alike name the run's folder in their one warning, whichever
// sub-folder their first rename was in (undo goes last first, so its first is in the last).
TEST(CliFallbackRenames, TheWarningOfATreeNamesItsFolderOnce) {
    const OwnStateFolder state;
    TempDir dir;
    for (const char* sub : {"Disc_1", "Disc_2"}) {
        fs::create_directory(dir / sub);
        dir.write(std::string(sub) + "/Band_-_Song.mp3", sub);
    }
    const auto before = snapshot(dir.path());
    const ScopedEnvironment env(
        shim({{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"}, {"QUORVEL_SHIM_LINK", "EPERM"}}));
    const std::string warning = "Warning: Renames in " + dir.path() + "/ cannot be made safe";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "--subdirs", dir.path()},
          std::vector<std::string>{"undo", "--yes"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult run = runCli(args);
        EXPECT_EQ(run.exit, 0) << run.err;
        const std::size_t at = run.err.find(warning);
        EXPECT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("cannot be made safe", at + warning.size()), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Where a rename over the name reserved for it gives the file the time of the rename (fusefat),
// the file's own dates are put back: apply and undo leave every date as it was.
TEST(CliFallbackRenames, AFileRenamedOverItsPlaceholderKeepsItsDates) {
    const OwnStateFolder state;
    TempDir dir;
    const std::vector<std::string> names = {"Band_-_Song.mp3", "Other_Band_-_Tune.mp3"};
    auto dates = [&](bool renamed) {
        std::vector<std::int64_t> seconds;
        for (const std::string& name : names) {
            std::string leaf = name;
            if (renamed)
                std::replace(leaf.begin(), leaf.end(), '_', ' ');
            struct stat st {};
            seconds.push_back(::stat((dir / leaf).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1);
        }
        return seconds;
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        dir.write(names[i], names[i]);
        const time_t day = 1580644800 + static_cast<time_t>(i) * 86400;
        const struct timespec times[2] = {{day, 0}, {day, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / names[i]).c_str(), times, 0), 0);
    }
    const std::vector<std::int64_t> before = dates(false);
    const auto tree = snapshot(dir.path());
    const ScopedEnvironment env(shim({{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"},
                                      {"QUORVEL_SHIM_LINK", "EPERM"},
                                      {"QUORVEL_SHIM_RENAME_STAMPS", "1"}}));
    const RunResult applied = runCli({"apply", dir.path()});
    ASSERT_EQ(applied.exit, 0) << applied.err;
    EXPECT_EQ(dates(true), before);
    const RunResult undone = runCli({"undo", "--yes"});
    ASSERT_EQ(undone.exit, 0) << undone.err;
    EXPECT_EQ(snapshot(dir.path()), tree);
    EXPECT_EQ(dates(false), before);
}

// "partly undone (N of M)" counts the run's renames as history lists them, not the records of
// its journal: a rename tried again under another name (its target taken at the last moment)
// and the names reserved for a moment are no changes of their own. Of six renames, one file is
// gone since the run; the undo tells that one alone and reverts the other five.
struct UndoCountCase {
    const char* what;
    Settings settings;
    const char* gone;  // the renamed file deleted since the run
};

void PrintTo(const UndoCountCase& c, std::ostream* out) {
    *out << c.what;
}

class CliUndoCounts : public ::testing::TestWithParam<UndoCountCase> {};

TEST_P(CliUndoCounts, PartlyUndoneCountsTheRenamesHistoryLists) {
    const UndoCountCase& c = GetParam();
    const OwnStateFolder state;
    TempDir dir;
    for (int i = 1; i <= 5; ++i)
        dir.write("Band_-_Song_" + std::to_string(i) + ".mp3", "song " + std::to_string(i));
    dir.write("Other_Tune.mp3", "tune");
    const ScopedEnvironment env(shim(c.settings));
    ASSERT_EQ(runCli({"apply", dir.path()}).exit, 0);
    ASSERT_TRUE(dir.has(c.gone));
    fs::remove(dir / c.gone);

    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 1) << undo.err;
    EXPECT_EQ(linesOf(undo.out).size(), 5u) << undo.out;
    std::size_t told = 0;
    for (const std::string& line : linesOf(undo.err))
        told += line.starts_with("Not reverted: ") ? 1 : 0;
    EXPECT_EQ(told, 1u) << undo.err;
    EXPECT_NE(undo.err.find("Partly undone: 5 of 6 changes are reverted"), std::string::npos)
        << undo.err;
    const std::string history = runCli({"history"}).out;
    EXPECT_NE(history.find("\t6 renames\t0 moves\t0 deletions\tpartly undone (5 of 6)"),
              std::string::npos)
        << history;
    // A second undo finds the five in place, counted with the first one's.
    EXPECT_EQ(runCli({"undo", "--yes", "--run", "1"}).exit, 1);
    EXPECT_EQ(historyState(runCli({"history"}).out, 1), "partly undone (5 of 6)");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CliUndoCounts,
    ::testing::Values(UndoCountCase{"ordinary", {}, "Band - Song 2.mp3"},
                      UndoCountCase{"a target taken at the last moment, tried again",
                                    {{"QUORVEL_SHIM_TAKE", "Other Tune.mp3"}},
                                    "Other Tune 1.mp3"},
                      UndoCountCase{"names reserved first, one taken at the last moment",
                                    {{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"},
                                     {"QUORVEL_SHIM_LINK", "EPERM"},
                                     {"QUORVEL_SHIM_TAKE", "Other Tune.mp3"}},
                                    "Other Tune 1.mp3"}),
    [](const ::testing::TestParamInfo<UndoCountCase>& info) {
        return "case" + std::to_string(info.index);
    });

// Killed between the hard link and the removal of the old name, a file bears both names; the
// journal holds the second one, which the next run or undo removes.
TEST(CliFallbackRenames, AKillBetweenLinkAndUnlinkLeavesASecondNameThatIsRemoved) {
    for (const FollowUp& next : kFollowUps) {
        SCOPED_TRACE(next.what);
        const OwnStateFolder state;
        TempDir dir;
        for (int i = 1; i <= 4; ++i)
            dir.write("a_" + std::to_string(i) + ".mp3", "content " + std::to_string(i));
        const auto before = snapshot(dir.path());
        {
            // The renames go from the last file to the first: the second link is a_3's.
            const ScopedEnvironment env(shim(
                {{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"}, {"QUORVEL_SHIM_KILL_AFTER_LINK", "2"}}));
            const RunResult killed = runCli({"apply", dir.path()});
            EXPECT_EQ(killed.exit, -1) << "not killed: " << killed.err;
        }
        ASSERT_TRUE(anyFileWithTwoNames(dir.path()));
        ASSERT_EQ(inodeOf(dir / "a_3.mp3"), inodeOf(dir / "a 3.mp3"));
        EXPECT_TRUE(fs::exists(state.journals() / "run-1.pending"));

        const RunResult fix = runFollowUp(next, dir);
        EXPECT_EQ(fix.exit, 0) << fix.err;
        EXPECT_NE(fix.err.find("Removed a 3.mp3, a second name of a_3.mp3 left by a run stopped "
                               "in the middle of a rename."),
                  std::string::npos)
            << fix.err;
        EXPECT_FALSE(anyFileWithTwoNames(dir.path()));
        EXPECT_FALSE(fs::exists(state.journals() / "run-1.pending"));
        std::vector<std::string> kept;  // every content once, nothing lost
        for (const auto& [name, bytes] : before)
            kept.push_back(bytes);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(contents(dir.path()), kept);
        if (next.undo) {
            EXPECT_EQ(snapshot(dir.path()), before);
        } else {
            EXPECT_EQ(dir.read("a_3.mp3"), "content 3");  // its name before the run
            EXPECT_EQ(dir.read("a 4.mp3"), "content 4");  // renamed before the kill
        }
    }
}

// After the hard link, the removal of the old name fails. Made all the same (answered with EIO
// once done, as sshfs does after a dropped connection), the rename counts as done and is
// reported so; not made, both names stay, the message says so, and nothing is lost: the next
// run takes the second name away once the old one is seen to hold the file.
// Where every name gets an inode number of its own (sshfs), the new name is known by its size
// and time.
TEST(CliFallbackRenames, AFailedRemovalAfterTheLinkNeverLosesTheFile) {
    struct RemovalCase {
        const char* what;
        bool removed;
        bool linkInodes;
    };
    for (const RemovalCase& c : {RemovalCase{"removed, then EIO", true, false},
                                 RemovalCase{"removed, then EIO, new inodes", true, true},
                                 RemovalCase{"EIO, nothing removed", false, false},
                                 RemovalCase{"EIO, nothing removed, new inodes", false, true}}) {
        SCOPED_TRACE(c.what);
        const bool removed = c.removed;
        const OwnStateFolder state;
        TempDir dir;
        for (int i = 1; i <= 3; ++i)
            dir.write("a_" + std::to_string(i) + ".mp3", "content " + std::to_string(i));
        RunResult apply;
        {
            const ScopedEnvironment env(
                shim({{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"},
                      {"QUORVEL_SHIM_UNLINK", removed ? "EIO-AFTER" : "EIO-BEFORE"},
                      {"QUORVEL_SHIM_LINK_INODES", c.linkInodes ? "1" : ""}}));
            apply = runCli({"apply", dir.path()});
        }
        const RunResult history = runCli({"history"});
        if (removed) {
            EXPECT_EQ(apply.exit, 0) << apply.err;
            EXPECT_EQ(apply.out, "a_3.mp3\ta 3.mp3\na_2.mp3\ta 2.mp3\na_1.mp3\ta 1.mp3\n");
            for (int i = 1; i <= 3; ++i) {
                const std::string n = std::to_string(i);
                EXPECT_EQ(dir.read("a " + n + ".mp3"), "content " + n);
                EXPECT_FALSE(dir.has("a_" + n + ".mp3"));
            }
            EXPECT_NE(history.out.find("\t3 renames\t"), std::string::npos) << history.out;
            EXPECT_FALSE(fs::exists(state.journals() / "run-1.pending"));
            continue;
        }
        // The first rename (of the last row) stops the run: the file bears both names.
        EXPECT_EQ(apply.exit, 1);
        EXPECT_EQ(apply.out, "");
        EXPECT_NE(apply.err.find("the file now bears both names, which both stay: " + dir.path() +
                                 "/a_3.mp3 and " + dir.path() + "/a 3.mp3"),
                  std::string::npos)
            << apply.err;
        EXPECT_EQ(inodeOf(dir / "a_3.mp3"), inodeOf(dir / "a 3.mp3"));
        EXPECT_EQ(dir.read("a_3.mp3"), "content 3");
        EXPECT_NE(history.out.find("\t0 renames\t"), std::string::npos) << history.out;
        EXPECT_TRUE(fs::exists(state.journals() / "run-1.pending"));

        const RunResult next = runCli({"apply", dir.path()});
        EXPECT_EQ(next.exit, 0) << next.err;
        EXPECT_NE(next.err.find("Removed a 3.mp3, a second name of a_3.mp3"), std::string::npos)
            << next.err;
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(dir.read("a " + n + ".mp3"), "content " + n);
        }
        EXPECT_FALSE(anyFileWithTwoNames(dir.path()));
        EXPECT_EQ(snapshot(dir.path()).size(), 3u);
    }
}

// Without hard links a rename first reserves its new name with an empty file. Killed right
// after the second reservation, the folder holds that empty file beside the file it was for;
// the journal holds it, and the next run or undo removes it, as long as it is still empty.
TEST(CliFallbackRenames, AKillAfterAReservationLeavesAnEmptyFileThatIsRemoved) {
    for (const FollowUp& next : kFollowUps) {
        for (const bool writtenInto : {false, true}) {
            SCOPED_TRACE(std::string(next.what) + (writtenInto ? ", written into since" : ""));
            const OwnStateFolder state;
            TempDir dir;
            for (int i = 1; i <= 4; ++i)
                dir.write("a_" + std::to_string(i) + ".mp3", "content " + std::to_string(i));
            const auto before = snapshot(dir.path());
            {
                const ScopedEnvironment env(shim({{"QUORVEL_SHIM_RENAMEAT2", "EINVAL"},
                                                  {"QUORVEL_SHIM_LINK", "EPERM"},
                                                  {"QUORVEL_SHIM_KILL_AFTER_PLACEHOLDER", "2"}}));
                const RunResult killed = runCli({"apply", dir.path()});
                EXPECT_EQ(killed.exit, -1) << "not killed: " << killed.err;
            }
            // The renames go from the last file to the first: the second reservation is a_3's.
            ASSERT_EQ(dir.read("a 3.mp3"), "");
            EXPECT_EQ(dir.read("a_3.mp3"), "content 3");
            EXPECT_TRUE(fs::exists(state.journals() / "run-1.pending"));
            if (writtenInto)
                dir.write("a 3.mp3", "another program's");

            const RunResult fix = runFollowUp(next, dir);
            EXPECT_EQ(fix.exit, 0) << fix.err;
            const bool told =
                fix.err.find(
                    "Removed a 3.mp3, an empty file reserving the name for a_3.mp3 left "
                    "by a run stopped in the middle of a rename.") != std::string::npos;
            EXPECT_EQ(told, !writtenInto) << fix.err;
            EXPECT_EQ(dir.read("a_3.mp3"), "content 3");
            if (writtenInto) {
                EXPECT_EQ(dir.read("a 3.mp3"), "another program's");
                continue;
            }
            EXPECT_FALSE(dir.has("a 3.mp3"));
            EXPECT_FALSE(fs::exists(state.journals() / "run-1.pending"));
            if (next.undo)
                EXPECT_EQ(snapshot(dir.path()), before);
            else
                EXPECT_EQ(dir.read("a 4.mp3"), "content 4");  // renamed before the kill
        }
    }
}

// Names from PAR2 files, with real sets made by par2cmdline.

// Where par2cmdline is, or empty when it is not installed.
std::string par2Program() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/par2";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Runs par2 with `args` in `cwd`; its exit code, its output in `out`.
int runPar2(const std::vector<std::string>& args, const std::string& cwd, std::string& out) {
    TempDir io;
    std::vector<std::string> argv = {par2Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string log = io / "log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd < 0 || null < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(125);
        ::dup2(null, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::alarm(120);
        ::execv(cargv[0], cargv.data());
        ::_exit(126);
    }
    int status = 0;
    const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    out = readAll(log);
    return ended ? WEXITSTATUS(status) : -1;
}

// Music-like bytes: a tag, then noise of a seed's own.
std::string songBytes(std::size_t size, unsigned seed) {
    std::string bytes = "ID3\x04";
    std::mt19937 noise(seed);
    while (bytes.size() < size)
        bytes.push_back(static_cast<char>(noise() & 0xFF));
    bytes.resize(size);
    return bytes;
}

class CliPar2 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (par2Program().empty())
            GTEST_SKIP() << "par2 (par2cmdline) is not installed; the Debian package par2 has it";
    }
    // Writes the files, makes a set of them with par2 create, then gives each file in
    // `obfuscated` its obfuscated name.
    void makeSet(const std::vector<std::pair<std::string, std::string>>& files,
                 const std::map<std::string, std::string>& obfuscated) {
        std::vector<std::string> args = {"create", "-q", "-q", "-b40", "-r10", "-n1", "SET.par2"};
        for (const auto& [name, bytes] : files) {
            dir.write(name, bytes);
            args.push_back(name);
        }
        std::string out;
        ASSERT_EQ(runPar2(args, dir.path(), out), 0) << out;
        for (const auto& [from, to] : obfuscated)
            fs::rename(dir / from, dir / to);
    }
    // preview --json --par2-names: every row's flag, proposal and source, by original name.
    std::map<std::string, std::string> preview() {
        const RunResult run = runCli({"preview", "--json", "--par2-names", dir.path()});
        EXPECT_EQ(run.exit, 0) << run.err;
        std::map<std::string, std::string> rows;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            auto field = [&](const std::string& key) {
                const std::size_t at = line.find("\"" + key + "\":\"");
                if (at == std::string::npos)
                    return std::string();
                const std::size_t from = at + key.size() + 4;
                return line.substr(from, line.find('"', from) - from);
            };
            rows[field("original")] =
                field("flag") + " " + field("proposed") + (field("source").empty() ? "" : " par2");
        }
        return rows;
    }

    TempDir dir;
    OwnStateFolder state;
};

TEST_F(CliPar2, ObfuscatedFilesGetTheirRealNamesCleanedAndUndoGivesTheObfuscatedBack) {
    makeSet({{"01-the_band--first_song.mp3", songBytes(40000, 1)},
             {"02-the_band--second_song.mp3", songBytes(3000, 2)},
             {"03_other_band_-_third.mp3", songBytes(16384, 3)},
             {"Cover_Art.jpg", songBytes(700, 4)},
             {"empty.mp3", ""}},
            {{"01-the_band--first_song.mp3", "a8f3c1e29b7d4e01.mp3"},
             {"02-the_band--second_song.mp3", "abc.xyz"},
             {"03_other_band_-_third.mp3", "9d0e5f"},
             {"Cover_Art.jpg", "qwe.rty"},
             {"empty.mp3", "e3b0c44298fc.mp3"}});
    dir.write("a8f3c1e29b7d4e01.nfo", "notes on the first song");
    dir.write("abc.srt", "subtitles of the second");
    const auto obfuscated = snapshot(dir.path());

    const std::map<std::string, std::string> rows = preview();
    EXPECT_EQ(rows.at("a8f3c1e29b7d4e01.mp3"), "p 01 - the band-first song.mp3 par2");
    EXPECT_EQ(rows.at("a8f3c1e29b7d4e01.nfo"), "p 01 - the band-first song.nfo par2");
    EXPECT_EQ(rows.at("abc.xyz"), "p 02 - the band-second song.mp3 par2");
    EXPECT_EQ(rows.at("abc.srt"), "p 02 - the band-second song.srt par2");
    EXPECT_EQ(rows.at("9d0e5f"), "p 03 - other band - third.mp3 par2");
    EXPECT_EQ(rows.at("qwe.rty"), "p Cover_Art.jpg par2");  // not an mp3: its name as recorded
    // par2cmdline leaves an empty file out of the set: nothing tells whose it is.
    EXPECT_EQ(rows.at("e3b0c44298fc.mp3"), "- e3b0c44298fc.mp3");
    EXPECT_EQ(rows.at("SET.par2"), "- SET.par2");
    // Without the option, every name is cleaned as before.
    const RunResult plain = runCli({"preview", dir.path()});
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(plain.out.find("-\tabc.xyz\tabc.xyz\tabc.xyz\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("\tp\t"), std::string::npos);
    EXPECT_EQ(snapshot(dir.path()), obfuscated);

    const RunResult apply = runCli({"apply", "--par2-names", dir.path()});
    EXPECT_EQ(apply.exit, 0) << apply.err;
    for (const char* name : {"01 - the band-first song.mp3", "01 - the band-first song.nfo",
                             "02 - the band-second song.mp3", "02 - the band-second song.srt",
                             "03 - other band - third.mp3", "Cover_Art.jpg", "e3b0c44298fc.mp3"}) {
        EXPECT_TRUE(dir.has(name)) << name;
    }
    EXPECT_EQ(dir.read("01 - the band-first song.mp3"), songBytes(40000, 1));
    // par2cmdline finds each renamed file complete and correct (only under another name).
    std::string out;
    runPar2({"verify", "SET.par2", "01 - the band-first song.mp3", "02 - the band-second song.mp3",
             "03 - other band - third.mp3", "Cover_Art.jpg"},
            dir.path(), out);
    for (const char* recorded : {"01-the_band--first_song.mp3", "02-the_band--second_song.mp3",
                                 "03_other_band_-_third.mp3"}) {
        EXPECT_NE(out.find(std::string("is a match for \"") + recorded + "\""), std::string::npos)
            << recorded << "\n"
            << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    }
    EXPECT_NE(out.find("Target: \"Cover_Art.jpg\" - found."), std::string::npos);
    EXPECT_EQ(out.find("damaged"), std::string::npos);
    const std::size_t have = out.find("data blocks available");
    ASSERT_NE(have, std::string::npos);
    const std::string counts =
        out.substr(out.rfind("You have ", have), have - out.rfind("You have ", have));
    std::istringstream words(counts);
    std::string you, has, of;
    long long available = -1, total = -2;
    words >> you >> has >> available >> of >> of >> total;
    EXPECT_EQ(available, total) << counts;

    const RunResult undo = runCli({"undo", "--yes"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(snapshot(dir.path()), obfuscated);
}

TEST_F(CliPar2, FilesThatCannotBeToldApartKeepTheirNames) {
    // Two files alike in length and first 16 KiB, told apart only after it; and two copies of a
    // third file.
    std::string first = songBytes(20000, 7);
    std::string second = first;
    second[19000] = static_cast<char>(second[19000] ^ 1);
    makeSet({{"twin_one.mp3", first}, {"twin_two.mp3", second}, {"single.mp3", songBytes(900, 8)}},
            {{"twin_one.mp3", "1a2b.mp3"}, {"single.mp3", "3c4d.mp3"}});
    fs::remove(dir / "twin_two.mp3");
    fs::copy_file(dir / "3c4d.mp3", dir / "5e6f.mp3");
    const auto rows = preview();
    EXPECT_EQ(rows.at("1a2b.mp3"), "- 1a2b.mp3");
    EXPECT_EQ(rows.at("3c4d.mp3"), "- 3c4d.mp3");
    EXPECT_EQ(rows.at("5e6f.mp3"), "- 5e6f.mp3");
    const RunResult run = runCli({"preview", "--par2-names", dir.path()});
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("1a2b.mp3 matches 2 files the PAR2 sets describe; it keeps its name."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("3c4d.mp3, 5e6f.mp3 have the same length and first 16 KiB"),
              std::string::npos)
        << run.err;
}

TEST_F(CliPar2, CraftedPar2FilesAreRefusedSafely) {
    using quorvel::testkit::fileDescPacket;
    const std::string song = songBytes(5000, 9);
    const std::string good = fileDescPacket("evil", "ok", "Good_Song.mp3", songBytes(1200, 10));
    std::string wrongMd5 = fileDescPacket("evil", "md5", "wrong_md5.mp3", songBytes(1300, 11));
    wrongMd5[90] = static_cast<char>(wrongMd5[90] ^ 1);
    std::string huge = fileDescPacket("evil", "huge", "huge.mp3", songBytes(1400, 12));
    huge.replace(8, 8, std::string("\xf0\xff\xff\xff\xff\xff\xff\x7f", 8));
    std::string past = fileDescPacket("evil", "past", "past.mp3", songBytes(1500, 13));
    past.replace(8, 8, std::string("\x00\x00\x10\x00\x00\x00\x00\x00", 8));
    dir.write(
        "evil.par2",
        fileDescPacket("evil", "abs", "/tmp/quorvel-par2-escape.mp3", song) +
            fileDescPacket("evil", "up", "../../escape_up.mp3", songBytes(5001, 9)) +
            fileDescPacket("evil", "nul", std::string("nul\0name.mp3", 12), songBytes(5002, 9)) +
            fileDescPacket("evil", "esc", "\x1b]0;title\x07.mp3", songBytes(5003, 9)) + wrongMd5 +
            huge + good + past);
    dir.write("f1.mp3", song);
    dir.write("f2.mp3", songBytes(5001, 9));
    dir.write("f3.mp3", songBytes(5002, 9));
    dir.write("f4.mp3", songBytes(5003, 9));
    dir.write("f5.mp3", songBytes(1300, 11));
    dir.write("f6.mp3", songBytes(1400, 12));
    dir.write("f7.mp3", songBytes(1200, 10));
    dir.write("f8.mp3", songBytes(1500, 13));
    const auto rows = preview();
    for (const char* kept : {"f1.mp3", "f2.mp3", "f3.mp3", "f4.mp3", "f5.mp3", "f6.mp3", "f8.mp3"})
        EXPECT_EQ(rows.at(kept), std::string("- ") + kept);
    EXPECT_EQ(rows.at("f7.mp3"), "p Good Song.mp3 par2");
    const RunResult run = runCli({"apply", "--par2-names", dir.path()});
    EXPECT_EQ(run.exit, 0) << run.err;
    for (const char* told :
         {"an absolute path", "a \"..\" part", "a NUL character", "a control character",
          "damaged or cut short", "packets that do not check"}) {
        EXPECT_NE(run.err.find(told), std::string::npos) << told << "\n" << run.err;
    }
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);  // told escaped, never raw
    EXPECT_FALSE(fs::exists("/tmp/quorvel-par2-escape.mp3"));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "escape_up.mp3"));
    EXPECT_TRUE(dir.has("Good Song.mp3"));
    EXPECT_EQ(snapshot(dir.path()).size(), 9u);
}

}  // namespace
