// Times the window on a large folder, offscreen:
//   ui_bench DIR [COUNT] [RUNS]
// DIR is listed as it is when it already holds files; otherwise COUNT (default 100,000)
// generated Usenet-style files are made in it first. Each of RUNS runs (default 3) measures
//   pick:     from the picked directory becoming the working directory, through the listing,
//             until both name lists have painted their first screen of rows;
//   process:  from the Pre-process click until the proposed names are shown again with their
//             ticks and painted;
//   listing:  PosixFileSystem::list alone, the platform's share of pick;
//   engine:   processNames alone over the same names with the window's services (its share of
//             process), and once more with services that let no events through;
//   tick:     one tick change in the proposed names, from the click's change of the tick until
//             the final names are computed again, the markers and the status line updated and
//             the list repainted (the median of 21 changes of rows in the middle of the list);
//   apply:    in the last run only (it renames the files, so the folder is not the same
//             afterwards): from the Apply Changes click, journal on and the run confined to DIR
//             as the program does it, until the directory is listed again and painted;
// each as wall time and CPU time (user + system of this process), then the medians and the
// peak resident set. For pick, process and apply it also tells how the window answered
// meanwhile: a 10 ms timer marks every moment the event loop ran, and the longest gap between
// two such moments (the step's start and end counting as moments) is the longest the window
// went without handling input or painting; it tells too how often the progress counters
// changed between two moments. The journal is kept in DIR.state/ beside DIR (XDG_STATE_HOME
// is set to it), so the user's own journal folder is not touched.
// UI_BENCH_SHOT=FILE.png saves a picture of the window at the end.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "engine/batch.hpp"
#include "platform/posix/allocator.hpp"
#include "platform/posix/journal_store.hpp"
#include "platform/posix/posix_filesystem.hpp"
#include "platform/posix/zip_tester.hpp"
#include "platform/user_services.hpp"
#include "ui/events_meanwhile.hpp"
#include "ui/main_window.hpp"
#include "ui/name_list_model.hpp"
#include "ui/qt_text.hpp"

namespace {

using quorvel::Text;

struct Clock {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds, user + system

    static Clock now() {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        const auto secs = [](const timeval& t) {
            return double(t.tv_sec) + double(t.tv_usec) / 1e6;
        };
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        return {std::chrono::duration<double>(wall).count(), secs(ru.ru_utime) + secs(ru.ru_stime)};
    }
    Clock operator-(const Clock& o) const { return {wall - o.wall, cpu - o.cpu}; }
};

long peakRssKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long currentRssKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Makes `count` files with generated names and distinct contents in `dir`.
bool makeFolder(const std::string& dir, long long count) {
    mkdir(dir.c_str(), 0755);
    quorvel::bench::NameGenerator gen(7);
    for (long long i = 0; i < count; ++i) {
        if (!quorvel::bench::writeNewFile(gen, dir, std::to_string(i) + "\n"))
            return false;
    }
    return true;
}

// Draws the visible rows of `view` now, as the next screen update would.
void paintNow(QListView* view) {
    QCoreApplication::processEvents();
    view->viewport()->repaint();
}

void print(const char* what, const Clock& c) {
    std::printf("  %-36s wall %7.3f s   cpu %7.3f s\n", what, c.wall, c.cpu);
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Watches the event loop while one step of the window runs: a timer at 10 ms whose every call
// is a moment the loop ran (handled input, painted), and the two progress counters read at
// each such moment.
class LoopWatch {
  public:
    // The gaps at least this long are listed with where in the step they began.
    static constexpr double kListedGap = 0.25;

    LoopWatch(const QLabel* counter0, const QLabel* counter1) : counters_{counter0, counter1} {
        timer_.setInterval(10);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { moment(); });
    }

    void start() {
        start_ = last_ = wallNow();
        longest_ = longestAt_ = 0;
        moments_ = 0;
        gaps_.clear();
        for (int k = 0; k < 2; ++k) {
            seen_[k] = counters_[k]->text();
            changes_[k] = 0;
        }
        timer_.start();
    }
    void stop() {
        timer_.stop();
        gap(wallNow());
    }

    void report(const char* step) const {
        std::printf(
            "  %-36s longest without events %.3f s (from %.3f s in), loop ran %ld times; "
            "counters changed %d / %d times, now \"%s\" / \"%s\"\n",
            step, longest_, longestAt_, moments_, changes_[0], changes_[1],
            counters_[0]->text().toLocal8Bit().constData(),
            counters_[1]->text().toLocal8Bit().constData());
        for (const auto& [at, length] : gaps_)
            std::printf("    gap of %.3f s from %.3f s in\n", length, at);
        std::printf("    resident now %ld KB, peak so far %ld KB\n", currentRssKb(), peakRssKb());
    }
    double longest() const { return longest_; }

  private:
    void moment() {
        gap(wallNow());
        ++moments_;
        for (int k = 0; k < 2; ++k) {
            const QString now = counters_[k]->text();
            if (now != seen_[k]) {
                seen_[k] = now;
                ++changes_[k];
            }
        }
    }
    void gap(double now) {
        const double length = now - last_;
        if (length > longest_) {
            longest_ = length;
            longestAt_ = last_ - start_;
        }
        if (length >= kListedGap)
            gaps_.emplace_back(last_ - start_, length);
        last_ = now;
    }

    const QLabel* counters_[2];
    QTimer timer_;
    double start_ = 0, last_ = 0, longest_ = 0, longestAt_ = 0;
    long moments_ = 0;
    std::vector<std::pair<double, double>> gaps_;  // (began, length) in seconds
    QString seen_[2];
    int changes_[2] = {};
};

}  // namespace

// Large pages from the first memory on, as the window takes them.
QUORVEL_PREFER_LARGE_MEMORY_PAGES_AT_START;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_bench DIR [COUNT] [RUNS]\n");
        return 2;
    }
    // As the program starts.
    quorvel::shareOneAllocatorArena();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string dir = argv[1];
    const long long count = argc > 2 ? std::atoll(argv[2]) : 100000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;

    QApplication app(argc, argv);
    {
        const QDir d(QString::fromLocal8Bit(dir.c_str()));
        if (!d.exists() || d.isEmpty(QDir::Files)) {
            const Clock t0 = Clock::now();
            if (!makeFolder(dir, count)) {
                std::fprintf(stderr, "ui_bench: cannot make the files in %s\n", dir.c_str());
                return 1;
            }
            std::printf("made %lld files in %s (%.1f s)\n", count, dir.c_str(),
                        (Clock::now() - t0).wall);
        }
    }

    // The journal of Apply Changes goes beside DIR, not into the user's state folder.
    const std::string state =
        (dir.empty() || dir.back() != '/' ? dir : dir.substr(0, dir.size() - 1)) + ".state";
    mkdir(state.c_str(), 0755);
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));

    const long rssStart = currentRssKb();
    quorvel::PosixFileSystem fs;
    quorvel::LibzipArchiveTester zip;
    QTemporaryDir config;
    int boxes = 0;
    quorvel::MainWindow window(
        fs, zip, QDir(config.path()).filePath(QStringLiteral("nameopts.ini")),
        [&boxes](const Text& prompt, quorvel::Buttons, const Text&) {
            ++boxes;
            std::fprintf(stderr, "box: %s\n", quorvel::toQString(prompt).toLocal8Bit().constData());
            return quorvel::Answer::kOk;
        });
    // As the program sets the window up: every run journaled, and confined to its folder.
    window.setJournalFolder(quorvel::JournalStore::defaultFolder());
    window.setRunFileSystem([](const Text& top) {
        auto disk = std::make_unique<quorvel::PosixFileSystem>();
        disk->confineTo(top);
        return std::unique_ptr<quorvel::FileSystem>(std::move(disk));
    });
    window.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    auto* orgView = window.findChild<QListView*>(QStringLiteral("OrgNames"));
    auto* newView = window.findChild<QListView*>(QStringLiteral("NewNames"));
    auto* process = window.findChild<QPushButton*>(QStringLiteral("Process"));
    auto* apply = window.findChild<QPushButton*>(QStringLiteral("Apply"));
    auto* cleaned = window.findChild<QLabel*>(QStringLiteral("NowAt(0)"));
    auto* renamed = window.findChild<QLabel*>(QStringLiteral("NowAt(1)"));
    if (orgView == nullptr || newView == nullptr || process == nullptr || apply == nullptr ||
        cleaned == nullptr || renamed == nullptr) {
        std::fprintf(stderr,
                     "ui_bench: the window lacks its name lists, Pre-process, Apply Changes or "
                     "its progress counters\n");
        return 1;
    }
    LoopWatch watch(cleaned, renamed);
    std::vector<double> pickGaps, preGaps;
    const long rssWindow = currentRssKb();
    const Text picked = quorvel::decodeUtf8(dir);

    std::printf("ui_bench: %s, %d runs, QT_QPA_PLATFORM=%s\n", dir.c_str(), runs,
                qgetenv("QT_QPA_PLATFORM").constData());
    std::vector<Clock> picks, pres, engines, quiets, lists, tickChanges;
    int listed = 0;
    // The engine's share of Pre-process: the same call over the same names, with the window's
    // services (progress shown, events let through every 100 names) and without them.
    const auto engineTime = [&](quorvel::UserServices& ui) {
        quorvel::NameTable table(static_cast<size_t>(listed) + 1);
        for (int i = 0; i < listed; ++i)
            table[static_cast<size_t>(i)].original = window.originalNames().text(i);
        Text topDir = window.topDir();
        quorvel::Platform platform{fs, ui, zip};
        const Clock s = Clock::now();
        quorvel::processNames(platform, table, U"mp3", window.readOptions(), topDir, {});
        return Clock::now() - s;
    };
    quorvel::SilentUserServices quiet;
    for (int run = 1; run <= runs; ++run) {
        double load[3] = {};
        getloadavg(load, 3);

        // Pick Dir: what the picker's "Use this Dir" leads to.
        Clock t0 = Clock::now();
        watch.start();
        window.topDir() = picked;
        window.loadDir(window.topDir());
        paintNow(orgView);
        paintNow(newView);
        watch.stop();
        picks.push_back(Clock::now() - t0);
        pickGaps.push_back(watch.longest());
        watch.report("pick");
        listed = window.originalNames().count();

        // The engine alone, between the listing and Pre-process so that both find the window
        // as a user's Pick Dir leaves it; it holds less than Pre-process does (no second list),
        // so the peak below stays the window's.
        engines.push_back(engineTime(window.userServices()));
        quiets.push_back(engineTime(quiet));
        {
            Text listedDir = window.topDir();
            const Clock s = Clock::now();
            const std::vector<Text> names = fs.list(listedDir, quorvel::ListKind::kFiles);
            lists.push_back(Clock::now() - s);
        }

        // Pre-process.
        t0 = Clock::now();
        watch.start();
        process->click();
        paintNow(newView);
        watch.stop();
        pres.push_back(Clock::now() - t0);
        preGaps.push_back(watch.longest());
        watch.report("pre-process");

        // One tick change, turned back (untimed) before the next.
        quorvel::NameListModel& proposed = window.proposedNames();
        std::vector<Clock> changes;
        for (int k = 0; k < 21 && proposed.count() > 0; ++k) {
            const int row = (proposed.count() / 2 + k * 37) % proposed.count();
            const bool was = proposed.isTicked(row);
            t0 = Clock::now();
            proposed.setTicked(row, !was);
            paintNow(newView);
            changes.push_back(Clock::now() - t0);
            proposed.setTicked(row, was);
            paintNow(newView);
        }
        std::sort(changes.begin(), changes.end(),
                  [](const Clock& a, const Clock& b) { return a.wall < b.wall; });
        if (!changes.empty())
            tickChanges.push_back(changes[changes.size() / 2]);

        int ticked = 0;
        for (int i = 0; i < window.proposedNames().count(); ++i)
            ticked += window.proposedNames().isTicked(i) ? 1 : 0;
        std::printf(
            "run %d (load average %.2f): listed %d, proposed %d, ticked %d, numbered %d, boxes "
            "%d\n",
            run, load[0], listed, window.proposedNames().count(), ticked,
            window.proposedNames().numberedCount(), boxes);
        print("pick to both lists shown", picks.back());
        print("  the listing alone", lists.back());
        print("pre-process to ticks shown", pres.back());
        print("  ProcessNames, window services", engines.back());
        print("  ProcessNames, no events", quiets.back());
        if (!tickChanges.empty())
            print("one tick change (median of 21)", tickChanges.back());

        // Apply Changes, once: it renames the files.
        if (run == runs) {
            const int ticked = window.proposedNames().tickedCount();
            const int boxesBefore = boxes;
            t0 = Clock::now();
            watch.start();
            apply->click();
            paintNow(orgView);
            paintNow(newView);
            watch.stop();
            const Clock applied = Clock::now() - t0;
            std::printf("apply: %d ticked rows, boxes %d, listed afterwards %d\n", ticked,
                        boxes - boxesBefore, window.originalNames().count());
            print("apply to the new listing shown", applied);
            watch.report("apply");
        }
    }
    const long peakWindow = std::max(peakRssKb(), currentRssKb());

    // The middle run by wall time (the first pick, the window's first use of its fonts and
    // rows, is the slowest).
    const auto median = [](std::vector<Clock> v) {
        std::sort(v.begin(), v.end(),
                  [](const Clock& a, const Clock& b) { return a.wall < b.wall; });
        return v.empty() ? Clock{} : v[v.size() / 2];
    };
    const auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("median of %d runs\n", runs);
    print("pick to both lists shown", median(picks));
    print("  the listing alone", median(lists));
    print("  difference: the window's own part", median(picks) - median(lists));
    print("pre-process to ticks shown", median(pres));
    print("  ProcessNames, window services", median(engines));
    print("  ProcessNames, no events", median(quiets));
    print("  difference: the window's own part", median(pres) - median(engines));
    print("one tick change", median(tickChanges));
    std::printf("  %-36s pick %.3f s, pre-process %.3f s\n", "longest without events, median",
                medianOf(pickGaps), medianOf(preGaps));

    // UI_BENCH_SHOT=FILE.png keeps a picture of the window as the last run left it.
    if (const QString shot = qEnvironmentVariable("UI_BENCH_SHOT"); !shot.isEmpty())
        window.grab().save(shot);
    std::printf(
        "rss: at start %ld KB, with the empty window %ld KB, peak over the window runs %ld KB\n",
        rssStart, rssWindow, peakWindow);
    return 0;
}
