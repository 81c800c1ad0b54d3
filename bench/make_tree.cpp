// Builds a folder of generated Usenet-style files for the whole-process benchmarks:
//   make_tree DIR COUNT SUBDIRS [SEED]
// COUNT files with distinct contents, flat in DIR when SUBDIRS is 0, otherwise spread evenly
// over SUBDIRS sub-directories of DIR.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.hpp"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_tree DIR COUNT SUBDIRS [SEED]\n");
        return 2;
    }
    const std::string root = argv[1];
    const long long count = std::atoll(argv[2]);
    const long long subdirs = std::atoll(argv[3]);
    quorvel::bench::NameGenerator gen(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 7);
    mkdir(root.c_str(), 0755);
    for (long long d = 0; d < subdirs; ++d) {
        mkdir((root + "/dir" + std::to_string(d)).c_str(), 0755);
    }
    for (long long i = 0; i < count; ++i) {
        const std::string dir = subdirs ? root + "/dir" + std::to_string(i % subdirs) : root;
        if (!quorvel::bench::writeNewFile(gen, dir, std::to_string(i) + "\n")) {
            std::perror(dir.c_str());
            return 1;
        }
    }
    return 0;
}
