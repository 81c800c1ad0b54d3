// The plain cost of the job `apply` does: one pass of readdir over DIR and every directory
// below it (entries read, nothing kept), then every "old<TAB>new" line (paths relative to DIR)
// renamed with renameat2(RENAME_NOREPLACE), nothing else.
//   rename_floor DIR < pairs
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reads every entry of `dir` and of the directories below it; returns how many it read.
long long listTree(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        std::perror(dir.c_str());
        return 0;
    }
    long long entries = 0;
    std::vector<std::string> subDirs;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        ++entries;
        if (e->d_type == DT_DIR)
            subDirs.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& sub : subDirs)
        entries += listTree(dir + "/" + sub);
    return entries;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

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
    const long long entries = listTree(argv[1]);
    const double listing = secondsSince(start);
    long failed = 0;
    for (const auto& [from, to] : pairs) {
        if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    RENAME_NOREPLACE) != 0) {
            ++failed;
        }
    }
    const double seconds = secondsSince(start);
    std::fprintf(stderr,
                 "entries=%lld renames=%zu failed=%ld listing=%.3f renaming=%.3f seconds=%.3f\n",
                 entries, pairs.size(), failed, listing, seconds - listing, seconds);
    return 0;
}
