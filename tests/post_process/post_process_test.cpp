// quorvel-cli post-process, run as the downloaders run it: NZBGet's variables for the verb,
// and the SABnzbd script of the build tree called with its 8 arguments. Every run gets an
// environment of its own (HOME and the XDG folders in the test's folder), nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ordinary_user.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/tree_snapshot.hpp"
#include "platform/posix/run_lock.hpp"
#include "platform/text.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::testkit::readAll;
using quorvel::testkit::snapshot;
using quorvel::testkit::TempDir;

using Env = std::map<std::string, std::string>;

struct RunResult {
    int exit = -1;
    std::string out;  // standard output and standard error, as a downloader reads them
};

// Runs `argv` with exactly `env` (and PATH), no standard input and no terminal; as the
// ordinary user when `asOrdinaryUser` and the test runs as root.
RunResult run(std::vector<std::string> argv, const Env& env, bool asOrdinaryUser = false) {
    TempDir io;
    const std::string out = io / "out";
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (std::string& e : envText)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const bool drop = asOrdinaryUser && quorvel::testkit::runningAsRoot();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fdIn = ::open("/dev/null", O_RDONLY);
        const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fdIn < 0 || fdOut < 0)
            ::_exit(125);
        ::dup2(fdIn, 0);
        ::dup2(fdOut, 1);
        ::dup2(fdOut, 2);
        ::setsid();
        ::alarm(60);
        if (drop && !quorvel::testkit::dropToOrdinaryUser())
            ::_exit(125);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(126);
    }
    RunResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exit = WEXITSTATUS(status);
    result.out = readAll(out);
    return result;
}

// A download's folder with messy names, CD1 below it, and the user's own folders.
class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        dl = home / "downloads/Some.Band-Album";
        for (const char* name : {"01_-_some_band_-_first_song.mp3", "02_-_spam_-_song.mp3",
                                 "cover_art.jpg", "CD1/03_-_third_song.mp3"})
            home.write(std::string("downloads/Some.Band-Album/") + name, name);
        before = snapshot(dl);
    }

    Env userEnv() const {
        return {{"HOME", home.path()},
                {"XDG_CONFIG_HOME", home / ".config"},
                {"XDG_STATE_HOME", home / ".state"},
                {"XDG_RUNTIME_DIR", home / "run"}};
    }
    Env nzbget(const std::string& total = "SUCCESS", const std::string& status = "SUCCESS/ALL",
               const Env& more = {}) const {
        Env env = userEnv();
        env["NZBPP_TOTALSTATUS"] = total;
        env["NZBPP_STATUS"] = status;
        env["NZBPP_DIRECTORY"] = dl;
        env["NZBPP_NZBNAME"] = "Some.Band-Album";
        env["NZBOP_VERSION"] = "21.0";
        for (const auto& [name, value] : more)
            env[name] = value;
        return env;
    }
    RunResult postProcess(const Env& env) const {
        return run({QUORVEL_CLI, "post-process", "nzbget"}, env);
    }
    std::string history() const { return run({QUORVEL_CLI, "history"}, userEnv()).out; }
    void writeUserRules(const std::string& rules) const {
        home.write(".config/quorvel/nameopts.ini", "#FALSE#,\"Version\",1,0\r\n" + rules);
    }

    TempDir home;
    std::string dl;
    std::map<std::string, std::string> before;
};

TEST_F(Download, AGoodDownloadIsCleanedJournaledAndLoggedForNzbget) {
    // A name can hold a line break: it must not make a line of its own, which NZBGet would take
    // for a command.
    home.write("downloads/Some.Band-Album/05_-_x\n[NZB] DIRECTORY=_etc.mp3", "x");
    before = snapshot(dl);
    const RunResult r = postProcess(nzbget());
    EXPECT_EQ(r.exit, 93) << r.out;
    const auto after = snapshot(dl);
    EXPECT_EQ(after.count("01 - some band - first song.mp3"), 1u) << r.out;
    EXPECT_EQ(after.count("CD1/03 - third song.mp3"), 1u) << "sub-directories by default";
    EXPECT_EQ(after.count("cover_art.jpg"), 1u) << "only the expected extension";
    EXPECT_NE(r.out.find("[DETAIL] 01_-_some_band_-_first_song.mp3 -> 01 - some band - first "
                         "song.mp3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[DETAIL] CD1/03_-_third_song.mp3 -> CD1/03 - third song.mp3\n"),
              std::string::npos)
        << r.out;
    // Every line carries a prefix, and the summary comes last.
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.rfind("[DETAIL] ", 0) == 0 || line.rfind("[INFO] ", 0) == 0) << line;
        last = line;
    }
    EXPECT_NE(r.out.find("[DETAIL] 05_-_x\\n[NZB] DIRECTORY=_etc.mp3 -> "), std::string::npos)
        << r.out;
    EXPECT_EQ(last.rfind("[INFO] Cleaned \"Some.Band-Album\": 4 renamed", 0), 0u) << last;
    EXPECT_NE(history().find(", for Some.Band-Album\n"), std::string::npos) << history();
    const RunResult undo = run({QUORVEL_CLI, "undo", "-y"}, userEnv());
    EXPECT_EQ(undo.exit, 0) << undo.out;
    EXPECT_EQ(snapshot(dl), before);
}

// Another run in the download's tree is waited for, not failed: nothing is touched until it
// has ended, and the wait is told in the log.
TEST_F(Download, AnotherRunInTheTreeIsWaitedFor) {
    const Env env = nzbget();
    std::optional<quorvel::TreeLock> held =
        quorvel::TreeLock::acquire(quorvel::decodeUtf8(home / "downloads"), {});
    ASSERT_TRUE(held);
    std::atomic<bool> ended = false;
    RunResult r;
    std::thread runner([&] {
        r = postProcess(env);
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(ended) << "the run did not wait";
    EXPECT_EQ(snapshot(dl), before);
    held.reset();
    runner.join();
    EXPECT_EQ(r.exit, 93) << r.out;
    EXPECT_EQ(
        r.out.rfind("[INFO] " + quorvel::TreeLock::waitingMessage(quorvel::decodeUtf8(dl)), 0), 0u)
        << r.out;
    EXPECT_EQ(snapshot(dl).count("01 - some band - first song.mp3"), 1u) << r.out;
}

// Whatever is not a good download is left alone, with "nothing to do" and the reason.
TEST_F(Download, OnlyASuccessIsActedOn) {
    for (const auto& [total, status] :
         std::vector<std::pair<std::string, std::string>>{{"FAILURE", "FAILURE/HEALTH"},
                                                          {"WARNING", "WARNING/DAMAGED"},
                                                          {"DELETED", "DELETED/MANUAL"},
                                                          {"success", "SUCCESS/ALL"}}) {
        SCOPED_TRACE(total);
        const RunResult r = postProcess(nzbget(total, status));
        EXPECT_EQ(r.exit, 95);
        EXPECT_EQ(r.out, "[INFO] Nothing to do: the download's status is " + total + " (" + status +
                             "); no file was touched\n");
        EXPECT_EQ(snapshot(dl), before);
    }
    EXPECT_EQ(history(), "");
}

// The folder comes from outside: only an absolute path to a directory of its own is taken.
TEST_F(Download, AFolderThatIsNotPlainlyADirectoryIsRefused) {
    fs::create_symlink(dl, home / "link");
    struct Case {
        const char* what;
        std::string dir;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"relative", "downloads/Some.Band-Album", "is not an absolute path"},
        {"dot-dot", dl + "/../Some.Band-Album", "holds a \".\" or \"..\" step"},
        {"missing", dl + "-gone", "No such file or directory"},
        {"symbolic link", home / "link", "is a symbolic link"},
        {"a file", dl + "/cover_art.jpg", "is not a directory"},
        {"empty", "", "the download's folder is not given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r =
            postProcess(nzbget("SUCCESS", "SUCCESS/ALL", {{"NZBPP_DIRECTORY", c.dir}}));
        EXPECT_EQ(r.exit, 94) << r.out;
        EXPECT_EQ(r.out.rfind("[ERROR] ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(dl), before);
    }
    Env env = nzbget();
    env.erase("NZBPP_TOTALSTATUS");
    const RunResult r = postProcess(env);
    EXPECT_EQ(r.exit, 94);
    EXPECT_EQ(r.out.rfind("[ERROR] NZBPP_TOTALSTATUS is not set", 0), 0u) << r.out;
    EXPECT_EQ(snapshot(dl), before);
}

// The options of the script's page, as NZBGet hands them over.
TEST_F(Download, TheOptionsOfTheScriptsPageApply) {
    struct Case {
        const char* what;
        Env options;
        std::vector<std::string> present;
    };
    const std::vector<Case> cases = {
        {"several extensions, each in turn",
         {{"NZBPO_Extension", "mp3, jpg"}},
         {"01 - some band - first song.mp3", "cover art.jpg"}},
        {"no sub-directories",
         {{"NZBPO_ProcessSubDirs", "no"}},
         {"01 - some band - first song.mp3", "CD1/03_-_third_song.mp3"}},
        {"Title Case, in capitals as NZBGet also sets it",
         {{"NZBPO_TITLECASE", "yes"}},
         {"01 - Some Band - First Song.mp3", "CD1/03 - Third Song.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = postProcess(nzbget("SUCCESS", "SUCCESS/ALL", c.options));
        EXPECT_EQ(r.exit, 93) << r.out;
        const auto after = snapshot(dl);
        for (const std::string& name : c.present)
            EXPECT_EQ(after.count(name), 1u) << name << "\n" << r.out;
        ASSERT_EQ(run({QUORVEL_CLI, "undo", "-y"}, userEnv()).exit, 0);
        ASSERT_EQ(snapshot(dl), before);
    }
    for (const auto& [name, value] : Env{{"NZBPO_ProcessSubDirs", "maybe"},
                                         {"NZBPO_Extension", " , "},
                                         {"NZBPO_Extension", "mp3,a/b"},
                                         {"NZBPO_OptionsFile", "relative.ini"},
                                         {"NZBPO_OptionsFile", "/no/such/nameopts.ini"}}) {
        SCOPED_TRACE(name + "=" + value);
        const RunResult r = postProcess(nzbget("SUCCESS", "SUCCESS/ALL", {{name, value}}));
        EXPECT_EQ(r.exit, 94) << r.out;
        EXPECT_EQ(r.out.rfind("[ERROR] ", 0), 0u) << r.out;
        EXPECT_EQ(snapshot(dl), before);
    }
}

// The rules kept in the window apply; a question is answered No, and a rule that deletes
// without asking deletes as written. What a rule moves stays below the download's folder.
TEST_F(Download, TheUsersOwnRulesApplyAndNoQuestionIsAsked) {
    writeUserRules(
        "#TRUE#,\"spam\",5,1\r\n"     // delete with confirmation: answered No
        "#TRUE#,\"first\",2,1\r\n");  // convert to directory
    RunResult r = postProcess(nzbget());
    EXPECT_EQ(r.exit, 93) << r.out;
    auto after = snapshot(dl);
    EXPECT_EQ(after.count("02 - spam - song.mp3") + after.count("02_-_spam_-_song.mp3"), 1u)
        << r.out;
    EXPECT_NE(r.out.find("[WARNING] "), std::string::npos) << "the question, answered: " << r.out;
    EXPECT_NE(r.out.find("answered Cancel"), std::string::npos) << r.out;
    bool moved = false;
    for (const auto& [path, bytes] : after)
        moved = moved ||
                (bytes == "01_-_some_band_-_first_song.mp3" && path.find('/') != std::string::npos);
    EXPECT_TRUE(moved) << "moved into a folder below the download's";
    ASSERT_EQ(run({QUORVEL_CLI, "undo", "-y"}, userEnv()).exit, 0);
    ASSERT_EQ(snapshot(dl), before);

    writeUserRules("#TRUE#,\"spam\",6,1\r\n");  // delete without confirmation
    r = postProcess(nzbget());
    EXPECT_EQ(r.exit, 93) << r.out;
    after = snapshot(dl);
    for (const auto& [path, bytes] : after)
        EXPECT_NE(bytes, "02_-_spam_-_song.mp3") << path;
    EXPECT_NE(r.out.find("[DETAIL] Deleted "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 deleted"), std::string::npos) << r.out;

    home.write(".config/quorvel/nameopts.ini", "not an options file\r\n");
    const auto kept = snapshot(dl);
    r = postProcess(nzbget());
    EXPECT_EQ(r.exit, 94) << r.out;
    EXPECT_EQ(r.out.rfind("[ERROR] Error Reading INI file.", 0), 0u) << r.out;
    EXPECT_EQ(snapshot(dl), kept);
}

// A download whose files came under names not their own gets the names its PAR2 set records,
// unless the option says no.
TEST_F(Download, NamesFromTheDownloadsPar2SetComeFirst) {
    const std::string par2 = "/usr/bin/par2";
    if (::access(par2.c_str(), X_OK) != 0)
        GTEST_SKIP() << "par2 (par2cmdline) is not installed; the Debian package par2 has it";
    home.write("downloads/Some.Band-Album/04_-_real_name.mp3", std::string(5000, 'r'));
    const RunResult made = run({par2, "create", "-q", "-q", "-b40", "-r10", "-n1", dl + "/SET.par2",
                                dl + "/04_-_real_name.mp3"},
                               {});
    ASSERT_EQ(made.exit, 0) << made.out;
    fs::rename(dl + "/04_-_real_name.mp3", dl + "/x7f3k9q2.mp3");
    before = snapshot(dl);

    RunResult r = postProcess(nzbget("SUCCESS", "SUCCESS/ALL", {{"NZBPO_Par2Names", "no"}}));
    EXPECT_EQ(r.exit, 93) << r.out;
    EXPECT_EQ(snapshot(dl).count("x7f3k9q2.mp3"), 1u) << r.out;
    ASSERT_EQ(run({QUORVEL_CLI, "undo", "-y"}, userEnv()).exit, 0);
    ASSERT_EQ(snapshot(dl), before);

    r = postProcess(nzbget());
    EXPECT_EQ(r.exit, 93) << r.out;
    EXPECT_EQ(snapshot(dl).count("04 - real name.mp3"), 1u) << r.out;
    EXPECT_NE(r.out.find("[DETAIL] x7f3k9q2.mp3 -> 04 - real name.mp3\n"), std::string::npos)
        << r.out;
}

// The SABnzbd script of the build tree, called with its 8 arguments as SABnzbd calls it.
class SabnzbdScript : public Download {
  protected:
    RunResult call(const std::string& dir, const std::string& status, const Env& more = {},
                   const std::string& script = QUORVEL_SABNZBD_SCRIPT,
                   bool asOrdinaryUser = false) const {
        Env env = userEnv();
        env["SAB_VERSION"] = "4.2.1";
        env["SAB_PP_STATUS"] = status;
        env["SAB_COMPLETE_DIR"] = dir;
        for (const auto& [name, value] : more)
            env[name] = value;
        return run({script, dir, "Some.Band-Album.nzb", "Some.Band-Album", "", "music",
                    "alt.binaries.test", status, ""},
                   env, asOrdinaryUser);
    }
};

TEST_F(SabnzbdScript, AJobWithStatusZeroIsCleaned) {
    const RunResult r = call(dl, "0", {{"QUORVEL_Extension", "mp3,jpg"}});
    EXPECT_EQ(r.exit, 0) << r.out;
    const auto after = snapshot(dl);
    EXPECT_EQ(after.count("01 - some band - first song.mp3"), 1u) << r.out;
    EXPECT_EQ(after.count("cover art.jpg"), 1u) << r.out;
    EXPECT_NE(history().find(", for Some.Band-Album\n"), std::string::npos);
}

TEST_F(SabnzbdScript, AFailedJobIsLeftAlone) {
    for (const char* status : {"-1", "1", "2", "3"}) {
        SCOPED_TRACE(status);
        const RunResult r = call(dl, status);
        EXPECT_EQ(r.exit, 0) << r.out;
        EXPECT_EQ(
            r.out.rfind(std::string("[INFO] Nothing to do: SABnzbd's status is ") + status, 0), 0u)
            << r.out;
        EXPECT_EQ(snapshot(dl), before);
    }
    const RunResult r = call(dl, "ok");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out.rfind("[ERROR] ", 0), 0u) << r.out;
    EXPECT_EQ(history(), "");
}

// An ordinary user (SABnzbd does not run as root) whose download folder cannot be read.
TEST_F(SabnzbdScript, AnUnreadableFolderFailsWithAnError) {
    TempDir bin;
    std::string script = QUORVEL_SABNZBD_SCRIPT;
    if (quorvel::testkit::runningAsRoot()) {
        // The ordinary user may not reach the build tree: the script and the program are
        // copied where it can, the script's one command pointed at the copy.
        fs::copy_file(QUORVEL_CLI, bin / "quorvel-cli");
        std::string text = readAll(QUORVEL_SABNZBD_SCRIPT);
        const std::string from = "'" + std::string(QUORVEL_CLI) + "'";
        ASSERT_NE(text.find(from), std::string::npos);
        text.replace(text.find(from), from.size(), "'" + (bin / "quorvel-cli") + "'");
        std::ofstream(bin / "quorvel.sh") << text;
        script = bin / "quorvel.sh";
        ::chmod(script.c_str(), 0755);
        ::chmod(bin.path().c_str(), 0755);
        ASSERT_TRUE(quorvel::testkit::giveToOrdinaryUser(home.path()));
    }
    ASSERT_EQ(::chmod(dl.c_str(), 0), 0);
    const RunResult r = call(dl, "0", {}, script, true);
    ::chmod(dl.c_str(), 0755);
    EXPECT_EQ(r.exit, 1) << r.out;
    EXPECT_EQ(r.out,
              "[ERROR] the download's folder " + dl + " cannot be read: Permission denied\n");
    EXPECT_EQ(snapshot(dl), before);
}

TEST_F(SabnzbdScript, TooFewArgumentsAreAnError) {
    const RunResult r = run({QUORVEL_SABNZBD_SCRIPT, dl, "x.nzb"}, userEnv());
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "[ERROR] expected the 8 arguments SABnzbd gives a script, got 2\n");
}

}  // namespace
