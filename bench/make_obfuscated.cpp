// Builds an obfuscated download for the benchmark of names from PAR2 files:
//   make_obfuscated DIR COUNT [--no-par2]
// COUNT files of 2 to 32 KiB (distinct contents) under random hexadecimal names, an ".nfo"
// beside every tenth, and SET.par2 holding a File Description packet for each file with the
// generated Usenet-style name it was posted under. With --no-par2 the PAR2 file is left out.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "corpus.hpp"
#include "fakes/par2_packets.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_obfuscated DIR COUNT [--no-par2]\n");
        return 2;
    }
    const std::string root = argv[1];
    const long long count = std::atoll(argv[2]);
    const bool par2 = !(argc > 3 && std::strcmp(argv[3], "--no-par2") == 0);
    mkdir(root.c_str(), 0755);
    quorvel::bench::NameGenerator names(11);
    std::mt19937_64 noise(5);
    std::string set;
    char hex[17];
    for (long long i = 0; i < count; ++i) {
        std::string content = std::to_string(i) + "\n";
        const std::size_t size = 2048 + noise() % (30 * 1024);
        while (content.size() < size)
            content.push_back(static_cast<char>(noise() & 0xFF));
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(noise()));
        const std::string name = std::string(hex) + ".mp3";
        std::ofstream(root + "/" + name, std::ios::binary) << content;
        if (i % 10 == 0)
            std::ofstream(root + "/" + hex + ".nfo") << "notes " << i << "\n";
        if (par2)
            set += quorvel::testkit::fileDescPacket("bench-set", std::to_string(i), names.next(),
                                                    content);
    }
    if (par2)
        std::ofstream(root + "/SET.par2", std::ios::binary) << set;
    return 0;
}
