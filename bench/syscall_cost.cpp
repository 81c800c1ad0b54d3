// What single system calls cost on this machine, 100,000 times each: a bare call that does no
// work (getppid), the change of directory the cleaner makes for every name (chdir to DIR), and a
// look at the attributes of DIR (lstat). On a virtual machine a bare call alone can cost over a
// microsecond, which bounds how close a run that makes one call per name can come to the
// rename floor.
//   syscall_cost DIR
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kCalls = 100000;

template <typename Call>
void measure(const char* what, Call call) {
    long failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        if (call() != 0)
            ++failed;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %d calls: %.3f s, %.2f us per call%s\n", what, kCalls, seconds,
                seconds * 1e6 / kCalls, failed != 0 ? " (some failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: syscall_cost DIR\n");
        return 2;
    }
    const char* dir = argv[1];
    struct stat st {};
    measure("getppid", [] { return getppid() > 0 ? 0 : 1; });
    measure("chdir", [&] { return chdir(dir); });
    measure("lstat", [&] { return lstat(dir, &st); });
    return 0;
}
