// Times the prediction of final names at 100,000 rows:
//   final_names_bench [ROWS] [RUNS]
// For each layout of proposals it prints the median of RUNS (default 7) times, wall and CPU, of
//   build:    FinalNamePredictor made from the rows and the names taken in the directory;
//   predict:  one prediction with every row ticked, as after a tick change.
// Layouts: every proposal distinct (no number given), proposals in groups of 10 equal names
// (9 of every 10 numbered), and one group of 1,000 equal names among distinct ones. A numbered
// name is found by trying the numbers from 1 up, as Apply does on disk, so a group of k equal
// proposals costs about k * k / 2 look-ups.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/final_names.hpp"

namespace {

using quorvel::Text;

struct Times {
    double wall = 0;
    double cpu = 0;
};

struct Stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    Times elapsed() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
                double(std::clock() - cpu) / CLOCKS_PER_SEC};
    }
};

Times median(std::vector<Times> v) {
    std::sort(v.begin(), v.end(), [](const Times& a, const Times& b) { return a.wall < b.wall; });
    return v[v.size() / 2];
}

Text text(const std::string& s) {
    return quorvel::decodeUtf8(s);
}

// Rows of `rows` files named like postings, the proposal of row i given by `proposal`.
template <class Proposal>
quorvel::NameTable makeRows(int rows, Proposal proposal) {
    quorvel::NameTable table;
    table.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        table.push_back(
            {text("some_band_-_track_" + std::to_string(i) + "_(1_of_3).mp3"), text(proposal(i))});
    }
    return table;
}

void run(const char* layout, const quorvel::NameTable& rows, int runs) {
    std::vector<Text> taken;
    for (const quorvel::NameRow& row : rows)
        taken.push_back(row.original);
    const std::vector<bool> ticks(rows.size(), true);
    std::vector<Times> builds;
    std::vector<Times> predicts;
    std::size_t numbered = 0;
    for (int r = 0; r < runs; ++r) {
        const Stopwatch building;
        quorvel::FinalNamePredictor predictor(rows, taken, quorvel::NameRules{});
        builds.push_back(building.elapsed());
        quorvel::FinalNames out;
        const Stopwatch predicting;
        predictor.predict(ticks, out);
        predicts.push_back(predicting.elapsed());
        numbered = out.numberedCount;
    }
    const Times build = median(builds);
    const Times predict = median(predicts);
    std::printf(
        "  %-34s build %7.1f ms (cpu %7.1f)   predict %7.1f ms (cpu %7.1f)   %zu numbered\n",
        layout, build.wall * 1e3, build.cpu * 1e3, predict.wall * 1e3, predict.cpu * 1e3, numbered);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::printf("final_names_bench: %d rows, median of %d runs\n", rows, runs);
    run("every proposal distinct",
        makeRows(rows, [](int i) { return "Some Band - Track " + std::to_string(i) + ".mp3"; }),
        runs);
    run("groups of 10 equal proposals",
        makeRows(
            rows,
            [](int i) { return "Some Band - Song " + std::to_string(i / 10) + " (Live).mp3"; }),
        runs);
    run("one group of 1,000 equal proposals",
        makeRows(rows,
                 [](int i) {
                     return i < 1000 ? std::string("Some Band - Song (Live).mp3")
                                     : "Some Band - Track " + std::to_string(i) + ".mp3";
                 }),
        runs);
    return 0;
}
