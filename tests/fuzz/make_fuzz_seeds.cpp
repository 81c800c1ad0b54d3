// Writes the seed corpora of the fuzz targets:  make_fuzz_seeds OUT_DIR
// Each seed is written as the values it stands for and laid out in the bytes the target's check
// reads them from, into OUT_DIR/fuzz_<name>/<seed>. tests/fuzz/corpus/ holds what this writes;
// the test fuzz_seeds_are_current fails when the two differ.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.hpp"
#include "fuzz/fuzz_seed.hpp"

namespace {

using quorvel::fuzz::SeedWriter;
namespace fuzz = quorvel::fuzz;
namespace testkit = quorvel::testkit;
namespace opt = quorvel::option;

struct Seed {
    std::string target;
    std::string name;
    std::string bytes;
};

struct Rule {
    quorvel::RuleType type;
    int numWords;
    std::string words;
};

// A cleaner input: option bits, control bits, rules, extension and file name.
std::string cleanName(unsigned flags, unsigned control, const std::vector<Rule>& rules,
                      const std::string& ext, const std::string& name) {
    SeedWriter w;
    w.integer(flags).integer(control).integer(static_cast<long long>(rules.size()));
    for (const Rule& r : rules) {
        w.integer(static_cast<int>(r.type), 1).integer(r.numWords, -128);
        w.string(r.words, fuzz::kMaxRuleWords);
    }
    return w.string(ext, fuzz::kMaxExtension).rest(name).bytes();
}

// A unique-name input: control bits (bit 0: case-sensitive directory; the rest picks the file
// being renamed among the taken names), the taken names, and the target name.
std::string uniqueName(unsigned control, const std::vector<std::string>& taken,
                       const std::string& target) {
    SeedWriter w;
    w.integer(control).integer(static_cast<long long>(taken.size()));
    for (const std::string& name : taken)
        w.string(name, fuzz::kMaxTakenName);
    return w.rest(target).bytes();
}

// A PAR2 set's packets as par2cmdline lays them out (Main, descriptions, a Unicode name, a
// recovery slice, Creator), or with the damage real files show: a packet whose MD5 does not
// check, a length past the end, a huge length, a file cut short.
std::string par2Set(bool damaged) {
    std::string main = testkit::par2Packet("set", testkit::kMainType, std::string(24, '\x01'));
    std::string a = testkit::fileDescPacket("set", "a", "01-some_band--a_song.mp3", "song a");
    const std::string b = testkit::fileDescPacket("set", "b", "b.nfo", "notes");
    const std::string u =
        testkit::unicodeNamePacket("set", "a", std::string("C\0a\0f\0\xE9\0.\0m\0p\0\x33\0", 16));
    const std::string slice = testkit::par2Packet("set", std::string("PAR 2.0\0RecvSlic", 16),
                                                  std::string(4, '\0') + std::string(64, 'r'));
    const std::string creator =
        testkit::par2Packet("set", std::string("PAR 2.0\0Creator\0", 16), "par2cmdline");
    if (!damaged)
        return main + a + b + u + slice + creator;
    a[100] ^= 1;
    std::string huge = b;
    huge.replace(8, 8, std::string("\xf0\xff\xff\xff\xff\xff\xff\x7f", 8));
    std::string past = slice;
    past.replace(8, 8, std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8));
    return main + a + huge + past + u + creator.substr(0, creator.size() - 5);
}

std::vector<Seed> seeds() {
    using quorvel::RuleType;
    const std::string options = "#FALSE#,\"Version\",1,0\r\n";
    return {
        {"fuzz_utf8", "ascii", "01-some_band--a_song.mp3"},
        {"fuzz_utf8", "mixed", "caf\xc3\xa9 \xff\xfe \xed\xb0\x80 \xf0\x9f\x8e\xb5.mp3"},
        {"fuzz_options_file", "broken", options + "#MAYBE#,\"a\",1\r\n"},
        {"fuzz_options_file", "example",
         options + "#TRUE#,\"sample\",1,2\r\n#FALSE#,\"demo words\",8,1\r\n#TRUE#,\"txt\",3,1\r\n"},
        {"fuzz_options_file", "numbers",
         options + "#TRUE#,\"a, b\",1,1.5\r\n#TRUE#,\"x\",7,-2\r\n"},
        {"fuzz_clean_name", "plain", cleanName(0, 0, {}, "mp3", "01-some_band--a_song.mp3")},
        {"fuzz_clean_name", "counters",
         cleanName(opt::kTitleCase, 0, {}, "mp3", "Song_Name_(1_of_3) [02 of 10]___x.mp3")},
        {"fuzz_clean_name", "rule7",
         cleanName(opt::kEnableActions789, 0, {{RuleType::kFirstLastToLastFirst, 1, "tom velder"}},
                   "mp3", "Rain Song - Tom Velder.mp3")},
        {"fuzz_clean_name", "rules",
         cleanName(opt::kAutoApply | opt::kEnableActions789, 0,
                   {{RuleType::kDeleteStringAndWords, 2, "live"},
                    {RuleType::kDeleteStringBeforeNumber, 1, "cd"},
                    {RuleType::kTheNameToNameThe, 1, "the marrows"},
                    {RuleType::kConvertToDirectory, 1, "marrows"}},
                   "mp3", "01 - The Marrows - Rain Song (Live) CD 2.mp3")},
        {"fuzz_clean_name", "zip",
         cleanName(opt::kTestZips, fuzz::kDamagedArchives | fuzz::kAnswerYes,
                   {{RuleType::kChangeExtension, 1, "jpg"}}, "zip", "Disc.ZIP")},
        {"fuzz_clean_name", "move",
         cleanName(opt::kAutoApply, fuzz::kInMemory | fuzz::kAnswerYes,
                   {{RuleType::kConvertToDirectory, 2, "live"},
                    {RuleType::kDeleteFileConfirm, 1, "junk"}},
                   "mp3", "Live - junk.mp3")},
        {"fuzz_clean_name", "backslash",
         cleanName(0, fuzz::kInMemory, {{RuleType::kDeleteStringAndWords, 1, "a\\b"}}, "mp3",
                   "x a\\b y.mp3")},
        {"fuzz_unique_name", "taken",
         uniqueName(0, {"Band - Song.mp3", "Band - Song 1.mp3"}, "Band - Song.mp3")},
        {"fuzz_unique_name", "track", uniqueName(1, {"Track 07.mp3"}, "Track 07.mp3")},
        {"fuzz_par2_reader", "set", par2Set(false)},
        {"fuzz_par2_reader", "damaged", par2Set(true)},
        {"fuzz_par2_reader", "names",
         testkit::fileDescPacket("s", "1", "/etc/passwd", "abc") +
             testkit::fileDescPacket("s", "2", "../up.bin", "abcd") +
             testkit::fileDescPacket("s", "3", std::string("a\0b.bin", 7), "abcde") +
             testkit::fileDescPacket("s", "4", "sub/in_sub.bin", "abcdef") +
             testkit::fileDescPacket("s", "5", "gone/last_part.bin", "abcdefg")},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (const Seed& seed : seeds()) {
        std::filesystem::create_directories(out / seed.target);
        std::ofstream file(out / seed.target / seed.name, std::ios::binary | std::ios::trunc);
        file << seed.bytes;
        if (!file) {
            std::fprintf(stderr, "cannot write %s/%s\n", seed.target.c_str(), seed.name.c_str());
            return 1;
        }
    }
    return 0;
}
