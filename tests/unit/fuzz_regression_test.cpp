// The fuzz targets' checks in the ordinary test suites: every seed input and every input a
// fuzzer once failed on is replayed through the same check, so a fixed fault stays fixed
// without a fuzzing run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.hpp"
#include "fuzz/fuzz_seed.hpp"

namespace quorvel {
namespace {

namespace stdfs = std::filesystem;

using Check = std::string (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;  // the fuzz program, and the folder of its inputs
    const char* label;
    Check check;
};

const Target kTargets[] = {
#define QUORVEL_FUZZ_TARGET(name, Check) {"fuzz_" #name, #Check, fuzz::check##Check},
#include "fuzz/targets.def"
#undef QUORVEL_FUZZ_TARGET
};

const stdfs::path kFixtures = QUORVEL_FIXTURES;

std::string readAll(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder, none when it does not exist.
std::vector<stdfs::path> filesIn(const stdfs::path& dir) {
    std::vector<stdfs::path> out;
    if (!stdfs::is_directory(dir))
        return out;
    for (const auto& entry : stdfs::directory_iterator(dir)) {
        if (entry.is_regular_file())
            out.push_back(entry.path());
    }
    return out;
}

std::string replay(const Target& target, const std::string& bytes) {
    return target.check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, SeedsAndFormerFailuresPassTheCheck) {
    const Target& target = GetParam();
    const std::vector<stdfs::path> seeds = filesIn(kFixtures / "../fuzz/corpus" / target.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    std::vector<stdfs::path> inputs = seeds;
    for (const stdfs::path& p : filesIn(kFixtures / "fuzz-regressions" / target.name))
        inputs.push_back(p);
    for (const stdfs::path& input : inputs)
        EXPECT_EQ(replay(target, readAll(input)), "") << input;
}

// Short inputs made by hand that reach each check's edges: nothing at all, a lone byte, bytes
// that are not UTF-8, a long name, and for the cleaner a file in memory that a Convert to
// Directory rule moves into "live" (Auto Apply on, every question answered OK).
TEST_P(FuzzInputs, EdgeInputsPassTheCheck) {
    const Target& target = GetParam();
    fuzz::SeedWriter moveIntoLive;
    moveIntoLive.integer(option::kAutoApply)
        .integer(fuzz::kInMemory | fuzz::kAnswerYes)
        .integer(2)
        .integer(static_cast<int>(RuleType::kConvertToDirectory), 1)
        .integer(2, -128)
        .string("live", fuzz::kMaxRuleWords)
        .integer(static_cast<int>(RuleType::kDeleteFileConfirm), 1)
        .integer(1, -128)
        .string("junk", fuzz::kMaxRuleWords)
        .string("mp3", fuzz::kMaxExtension)
        .rest("Live - junk.mp3");
    const std::vector<std::string> inputs = {
        "",
        std::string(1, '\0'),
        "\xff",
        moveIntoLive.bytes(),
        "\xed\xa0\x80\xc3",
        std::string(300, 'a') + ".mp3",
    };
    for (const std::string& input : inputs)
        EXPECT_EQ(replay(target, input), "")
            << target.name << " on " << ::testing::PrintToString(input);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace quorvel
