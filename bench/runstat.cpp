// Runs a command and reports its wall time and peak memory:
//   runstat [--stdin FILE] [--stdout FILE] -- COMMAND ARGS...
// prints "seconds=<wall> cpu=<user+system seconds> maxrss_kb=<peak resident set>" on standard
// error. CPU time is the steadier figure on a machine that is busy with other work.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const char* in = nullptr;
    const char* out = nullptr;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (!std::strcmp(argv[i], "--stdin") && i + 1 < argc)
            in = argv[++i];
        else if (!std::strcmp(argv[i], "--stdout") && i + 1 < argc)
            out = argv[++i];
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: runstat [--stdin F] [--stdout F] -- COMMAND...\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (in)
            dup2(open(in, O_RDONLY), 0);
        if (out)
            dup2(open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        execvp(argv[i + 1], argv + i + 1);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "seconds=%.3f cpu=%.3f maxrss_kb=%ld\n", seconds, cpu, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
