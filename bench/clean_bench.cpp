// Microbenchmarks of the cleaning phases over a generated corpus of Usenet-style names.
#include <benchmark/benchmark.h>

#include <vector>

#include "corpus.hpp"
#include "engine/clean_name.hpp"
#include "engine/final_tidy.hpp"
#include "engine/normalise.hpp"
#include "engine/part_counters.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "platform/user_services.hpp"

namespace {

using namespace quorvel;

// Times part-counter removal, normalising, tidying and the whole clean over the same 10,000
// generated names. The names are made once, at the first call of corpus(), from a fixed seed, so
// that two runs work on the same input. The three single phases go through overCorpus, while the
// whole clean has its own loop, as cleanName returns a proposal instead of editing its text in
// place.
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
        // A phase edits the text in place, so without this copy the second round would time names
        // already cleaned. The copy is part of the measured time.
        work = names[i++ % names.size()];
        phase(work);
        benchmark::DoNotOptimize(work.data());
    }
}

void benchPartCounters(benchmark::State& state) {
    overCorpus(state, [](Text& work) { removePartCounters(work); });
}
BENCHMARK(benchPartCounters);

void benchNormalise(benchmark::State& state) {
    const Text ext = U"mp3";
    overCorpus(state, [&](Text& work) { normaliseName(work, ext, option::kTitleCase); });
}
BENCHMARK(benchNormalise);

void benchTidyName(benchmark::State& state) {
    const Text ext = U"mp3";
    overCorpus(state, [&](Text& work) { tidyName(work, ext); });
}
BENCHMARK(benchTidyName);

void benchCleanName(benchmark::State& state) {
    const auto& names = corpus();
    DryRunFileSystem fs(nullptr);
    SilentUserServices ui;
    NullArchiveTester zip;
    Platform platform{fs, ui, zip};
    const RuleSet rules;
    Text dir = U"/";
    CleanScratch scratch;
    std::size_t i = 0;
    for (auto _ : state) {
        Text proposal =
            cleanName(platform, dir, names[i++ % names.size()], U"mp3", 0, rules, scratch);
        benchmark::DoNotOptimize(proposal.data());
    }
}
BENCHMARK(benchCleanName);

}  // namespace

BENCHMARK_MAIN();
