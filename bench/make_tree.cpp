// Builds a folder of generated Usenet-style files for the whole-process benchmarks:
//   make_tree DIR COUNT SUBDIRS [SEED]
// COUNT files with distinct contents, flat in DIR when SUBDIRS is 0, otherwise spread evenly
// over SUBDIRS sub-directories of DIR. SUBDIRS "albums" makes a tree of albums instead: artist
// folders of one to four album folders each, every album holding 8 to 20 files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.hpp"

namespace {

// COUNT files as DIR/artistA/albumB/..., 8 to 20 a folder, one to four albums an artist.
bool makeAlbums(const std::string& root, long long count, quorvel::bench::NameGenerator& gen) {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;  // sizes of its own: the names stay as flat
    auto draw = [&state](long long from, long long to) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return from + static_cast<long long>(state % static_cast<std::uint64_t>(to - from + 1));
    };
    long long made = 0;
    for (long long artist = 0; made < count; ++artist) {
        const std::string artistDir = root + "/artist" + std::to_string(artist);
        mkdir(artistDir.c_str(), 0755);
        const long long albums = draw(1, 4);
        for (long long album = 0; album < albums && made < count; ++album) {
            const std::string dir = artistDir + "/album" + std::to_string(album);
            mkdir(dir.c_str(), 0755);
            const long long files = std::min(draw(8, 20), count - made);
            for (long long f = 0; f < files; ++f, ++made) {
                if (!quorvel::bench::writeNewFile(gen, dir, std::to_string(made) + "\n")) {
                    std::perror(dir.c_str());
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_tree DIR COUNT SUBDIRS|albums [SEED]\n");
        return 2;
    }
    const std::string root = argv[1];
    const long long count = std::atoll(argv[2]);
    quorvel::bench::NameGenerator gen(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 7);
    mkdir(root.c_str(), 0755);
    if (std::string(argv[3]) == "albums")
        return makeAlbums(root, count, gen) ? 0 : 1;
    const long long subdirs = std::atoll(argv[3]);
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
