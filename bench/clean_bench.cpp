// Microbenchmarks of the cleaning phases over a generated corpus of Usenet-style names.
#include <benchmark/benchmark.h>

#include <vector>

#include "corpus.hpp"
#include "engine/clean_name.hpp"
#include "engine/final_tidy.hpp"
#include "engine/normalise.hpp"
#include "engine/part_counters.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "quiet_services.hpp"

namespace {

using namespace quorvel;

const std::vector<Text>& corpus() {
    static const std::vector<Text> names = [] {
        bench::NameGenerator gen(42);
        std::vector<Text> out;
        for (int i = 0; i < 10000; ++i)
            out.push_back(decodeUtf8(gen.next()));
        return out;
    }();
    return names;
}

// Runs `phase` over the corpus, one name a step, on a fresh copy of the name.
template <typename Phase>
void overCorpus(benchmark::State& state, Phase phase) {
    const auto& names = corpus();
    std::size_t i = 0;
    Text work;
    for (auto _ : state) {
        work = names[i++ % names.size()];
        phase(work);
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_PartCounters(benchmark::State& state) {
    overCorpus(state, [](Text& work) { RemovePartCounters(work); });
}
BENCHMARK(BM_PartCounters);

void BM_Normalise(benchmark::State& state) {
    const Text ext = U"mp3";
    overCorpus(state, [&](Text& work) { NormaliseName(work, ext, option::kTitleCase); });
}
BENCHMARK(BM_Normalise);

void BM_TidyName(benchmark::State& state) {
    const Text ext = U"mp3";
    overCorpus(state, [&](Text& work) { TidyName(work, ext); });
}
BENCHMARK(BM_TidyName);

void BM_CleanName(benchmark::State& state) {
    const auto& names = corpus();
    DryRunFileSystem fs(nullptr);
    bench::QuietServices ui;
    NullArchiveTester zip;
    Platform platform{fs, ui, zip};
    const RuleSet rules;
    Text dir = U"/";
    std::size_t i = 0;
    for (auto _ : state) {
        Text proposal = CleanName(platform, dir, names[i++ % names.size()], U"mp3", 0, rules);
        benchmark::DoNotOptimize(proposal.data());
    }
}
BENCHMARK(BM_CleanName);

}  // namespace

BENCHMARK_MAIN();
