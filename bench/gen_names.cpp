// Writes N generated names, one per line, to standard output:  gen_names N [SEED]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.hpp"

// Prints N generated names that are the same for the same SEED, which is 1 when left out.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_names N [SEED]\n");
        return 2;
    }
    const long long n = std::atoll(argv[1]);
    quorvel::bench::NameGenerator gen(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    std::string out;
    for (long long i = 0; i < n; ++i) {
        out += gen.next();
        out += '\n';
        // Output goes out once it passes 1 MiB, which bounds memory for a large N.
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
