// quorvel-cli started in the background on real folders, its output in files of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fakes/ordinary_user.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace quorvel::testkit {

namespace fs = std::filesystem;
using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr auto kLongestRun = std::chrono::seconds(240);

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One quorvel-cli started in the background, its output in files of its own; as the ordinary
// user (when root) if asked.
class CliRun {
  public:
    CliRun(const std::vector<std::string>& args, const Settings& settings,
           bool asOrdinaryUser = false) {
        std::vector<std::string> argv = {QUORVEL_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : settings)
                ::setenv(name.c_str(), value.c_str(), 1);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open((io_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((io_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0)
                ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (asOrdinaryUser && runningAsRoot() && !dropToOrdinaryUser())
                ::_exit(125);
            std::vector<char*> cargv;
            for (std::string& a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
    }
    ~CliRun() {
        if (pid_ > 0 && exit_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    // The exit status, waited for at most kLongestRun (then the run is killed: -1).
    int wait() {
        const auto until = std::chrono::steady_clock::now() + kLongestRun;
        while (exit_ < 0) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                exit_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exit_;
    }
    // Whether the run has ended (it is reaped then).
    bool ended() {
        int status = 0;
        if (exit_ < 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_ >= 0;
    }
    std::string out() const { return readAll(io_ / "out"); }
    std::string err() const { return readAll(io_ / "err"); }

  private:
    TempDir io_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

// The files of the tree below `top`, by path relative to it, with their contents.
inline std::map<std::string, std::string> filesBelow(const fs::path& top) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_regular_file())
            files.emplace(fs::relative(entry.path(), top).string(), readAll(entry.path()));
    }
    return files;
}

// Waits (bounded) until a file of `dir` bears a clean name: the run is renaming there.
inline bool renamingIn(const fs::path& dir) {
    const auto until = std::chrono::steady_clock::now() + kLongestRun;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().filename().string().find(' ') != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs quorvel-cli with `args` to its end.
struct CliResult {
    int exit = -1;
    std::string out;
    std::string err;
};
inline CliResult runToEnd(const std::vector<std::string>& args, const Settings& settings = {}) {
    CliRun run(args, settings);
    CliResult result;
    result.exit = run.wait();
    result.out = run.out();
    result.err = run.err();
    return result;
}

}  // namespace quorvel::testkit
