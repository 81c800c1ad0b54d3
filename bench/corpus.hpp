// Deterministic generator of Usenet-style file names for the benchmarks: part counters,
// underscores for blanks, doubled separators, glued-on extension words, track numbers, mixed
// case, and a share of names that do not carry the expected extension.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::bench {

class NameGenerator {
  public:
    explicit NameGenerator(std::uint64_t seed = 0x9E3779B97F4A7C15ull) : state_(seed | 1) {}

    std::string next() {
        static const std::vector<std::string> kWords = {
            "some", "band",  "song",    "rain", "live", "remix", "the",   "marrows", "velder",
            "tom",  "intro", "outro",   "best", "of",   "dome",  "tour",  "night",   "blue",
            "ana",  "korte", "edition", "vol",  "part", "mix",   "radio", "edit",    "demo"};
        static const std::vector<std::string> kExtensions = {"mp3", "mp3", "mp3", "mp3", "jpg",
                                                             "zip", "txt", "nfo", "MP3", "mid"};
        std::string name;
        const unsigned shape = below(10);
        if (shape < 4) {  // a track number in front
            const unsigned n = 1 + below(20);
            name += (n < 10 ? "0" : "") + std::to_string(n);
            name += pick({"-", "_", ". ", " - ", "_-_", " "});
        }
        const unsigned count = 2 + below(5);
        const std::string sep = pick({"_", " ", "_", "__", " ", "."});
        for (unsigned i = 0; i < count; ++i) {
            if (i)
                name += (below(6) == 0) ? "_-_" : sep;
            std::string w = kWords[below(static_cast<unsigned>(kWords.size()))];
            if (below(3) == 0)
                w[0] = static_cast<char>(w[0] - 32);
            name += w;
        }
        switch (below(8)) {
            case 0:
                name += "_(" + std::to_string(1 + below(9)) + "_of_9)";
                break;
            case 1:
                name += " [" + std::to_string(1 + below(9)) + " of 9]";
                break;
            case 2:
                name += "___" + kWords[below(static_cast<unsigned>(kWords.size()))];
                break;
            case 3:
                name += "_mp3";
                break;
            default:
                break;
        }
        name += "." + kExtensions[below(static_cast<unsigned>(kExtensions.size()))];
        if (below(40) == 0)
            name += ".part";
        return name;
    }

  private:
    unsigned below(unsigned n) { return static_cast<unsigned>(step() % n); }
    std::string pick(std::initializer_list<const char*> options) {
        auto it = options.begin();
        std::advance(it, below(static_cast<unsigned>(options.size())));
        return *it;
    }
    std::uint64_t step() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::uint64_t state_;
};

// Makes a new file in `dir` under the next generated name that is free there, holding
// `content`. A taken name draws another; any other failure gives false.
inline bool writeNewFile(NameGenerator& gen, const std::string& dir, const std::string& content) {
    for (;;) {
        const std::string path = dir + "/" + gen.next();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written =
            write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        return close(fd) == 0 && written;
    }
}

}  // namespace quorvel::bench
