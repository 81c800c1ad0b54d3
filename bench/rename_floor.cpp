// The plain cost of a batch of renames: reads "old<TAB>new" lines (paths relative to DIR) and
// renames each with renameat2(RENAME_NOREPLACE), nothing else.
//   rename_floor DIR < pairs
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rename_floor DIR < pairs\n");
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/";
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        pairs.emplace_back(root + line.substr(0, tab), root + line.substr(tab + 1));
    }
    const auto start = std::chrono::steady_clock::now();
    long failed = 0;
    for (const auto& [from, to] : pairs) {
        if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) != 0) {
            ++failed;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "renames=%zu failed=%ld seconds=%.3f\n", pairs.size(), failed, seconds);
    return 0;
}
