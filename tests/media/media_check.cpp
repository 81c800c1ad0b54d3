// One pass of the file-system test on a mounted medium: makes a messy tree whose every file
// holds contents of its own (names from the benchmarks' generator and a set of hard cases,
// each made only where the medium takes it), runs quorvel-cli preview, apply and undo over it,
// and checks that no file is lost or doubled, that every file lands where preview said, that
// changes of letter case alone get no number, and that undo gives the tree back. Prints one
// tab-separated row of figures (see kColumns) and exits 1 when a check fails.
//
// usage: media_check CLI DIR STATE LABEL [CLI OPTIONS...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kColumns =
    "files\trenames\tmismatches\tlost\tdoubled\tcase-only\tcase-only numbered\trefused kept\t"
    "made safe\tundo differs";

// The hard cases, each tried; a medium that refuses one (or holds another spelling of it
// already) simply does not get it.
const std::vector<std::string> kHardNames = {
    // Changes of letter case alone under Title Case.
    "radio.mp3",
    "radio edit.mp3",
    "band - song.mp3",
    "live at the dome.mp3",
    "intro.MP3",
    // Names that collide after cleaning, with each other and with a file that keeps its name.
    "Band_-_Tour_(1_of_2).mp3",
    "Band - Tour.mp3",
    "band__-__tour.mp3",
    "Band - Tour [2 of 2].mp3",
    "Night_Blue.mp3",
    "night blue.mp3",
    "Night Blue.mp3",
    // What Windows refuses.
    "Artist_-_Title:_Live.mp3",
    "why_?.mp3",
    "AC\\DC_-_Back.mp3",
    "say_\"hi\".mp3",
    "a<b>c.mp3",
    "pipe|d.mp3",
    "star*.mp3",
    "con.mp3",
    "Nul.mp3",
    "lpt1.mp3",
    "dots.mp3..",
    "tab\tname.mp3",
    // Beyond ASCII, and bytes that are not UTF-8.
    "caf\xC3\xA9_del_mar.mp3",
    "\xC3\xA9t\xC3\xA9.mp3",
    "\xC3\x84rzte_-_Schrei.mp3",
    "\xE6\x97\xA5\xE6\x9C\xAC_song.mp3",
    "caf\xE9_latin1.mp3",
    "bad\xFF\xFE_bytes.mp3",
};

// A name over 255 bytes but 135 UTF-16 units.
std::string longAccentedName() {
    std::string name = "long_";
    for (int i = 0; i < 130; ++i)
        name += "\xC3\xA9";
    return name + ".mp3";
}

struct Entry {
    std::string path;  // relative to the top
    std::string id;
};

bool makeFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
}

// The tree: the hard cases and generated names at the top, generated names in two folders.
std::map<std::string, std::string> makeTree(const std::string& top, const std::string& label) {
    std::map<std::string, std::string> made;  // relative path -> id
    int next = 0;
    auto add = [&](const std::string& rel) {
        const std::string id = "quorvel-media " + label + " " + std::to_string(next++) + "\n";
        if (makeFile(top + "/" + rel, id))
            made.emplace(rel, id);
    };
    for (const std::string& name : kHardNames)
        add(name);
    add(longAccentedName());
    quorvel::bench::NameGenerator gen(35);
    for (const std::string& sub :
         {std::string(), std::string("Sub_Folder"), std::string("Sub_Folder/deeper_one")}) {
        if (!sub.empty())
            ::mkdir((top + "/" + sub).c_str(), 0755);
        for (int i = 0; i < 150; ++i) {
            std::string name = gen.next();
            add(sub.empty() ? name : sub + "/" + name);
        }
    }
    return made;
}

// A file's contents, read with open and read alone: fusefat sets a file's modification time
// when a stream library's reading of it seeks, and undo goes by that time.
std::string contentsOf(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Every regular file below `top` by its contents (hidden names included: a leftover counts).
std::vector<Entry> scanTree(const std::string& top) {
    std::vector<Entry> entries;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        if (!e.is_regular_file())
            continue;
        entries.push_back({fs::relative(e.path(), top).string(), contentsOf(e.path().string())});
    }
    return entries;
}

// Runs the program with `args`, its standard output returned; stops it after two minutes.
std::string run(const std::vector<std::string>& args, int& status) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            std::fprintf(stderr, "media_check: %s took more than two minutes\n", args[1].c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    ::close(out[0]);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128;
    return text;
}

std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            break;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

struct Row {
    std::string flag, original, proposed, final;
};

std::vector<Row> previewRows(const std::string& text) {
    const std::vector<std::string> f = fieldsOf(text);
    std::vector<Row> rows;
    for (std::size_t i = 0; i + 3 < f.size(); i += 4)
        rows.push_back({f[i], f[i + 1], f[i + 2], f[i + 3]});
    return rows;
}

std::string lowered(const std::string& bytes) {
    return quorvel::encodeUtf8(quorvel::toLower(quorvel::decodeUtf8(bytes)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: media_check CLI DIR STATE LABEL [CLI OPTIONS...]\n");
        return 2;
    }
    const std::string cli = argv[1];
    const std::string top = fs::weakly_canonical(argv[2]).string();
    const std::string state = argv[3];
    const std::string label = argv[4];
    const std::vector<std::string> extra(argv + 5, argv + argc);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);

    const std::map<std::string, std::string> before = makeTree(top, label);
    std::map<std::string, std::string> pathOfId;
    for (const auto& [path, id] : before)
        pathOfId[id] = path;

    auto verb = [&](const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> args = {cli, name, "-z", "-r", "--title-case"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(top);
        int status = 0;
        std::string out = run(args, status);
        if (status != 0)
            std::fprintf(stderr, "media_check: %s %s ended with %d\n", label.c_str(), name.c_str(),
                         status);
        return out;
    };
    // The proposals without Windows-safe names, to tell what they changed.
    std::vector<std::string> rawOptions = {"--no-windows-safe"};
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (extra[i] == "--rule" && i + 1 < extra.size()) {
            rawOptions.push_back(extra[i]);
            rawOptions.push_back(extra[i + 1]);
        }
    }
    std::map<std::string, std::string> rawProposal;
    for (const Row& r : previewRows(verb("preview", rawOptions)))
        rawProposal[r.original] = r.proposed;
    const std::vector<Row> rows = previewRows(verb("preview", extra));
    const std::string applied = verb("apply", extra);
    const std::size_t renames = fieldsOf(applied).size() / 2;

    // Where each file is now.
    std::map<std::string, std::vector<std::string>> nowById;
    std::size_t strangers = 0;
    for (const Entry& e : scanTree(top)) {
        if (pathOfId.count(e.id) == 0) {
            ++strangers;
            std::fprintf(stderr, "media_check: %s: a file no one made: %s\n", label.c_str(),
                         e.path.c_str());
        }
        nowById[e.id].push_back(e.path);
    }
    std::size_t lost = 0;
    std::size_t doubled = strangers;
    for (const auto& [id, path] : pathOfId) {
        const auto it = nowById.find(id);
        if (it == nowById.end()) {
            ++lost;
            std::fprintf(stderr, "media_check: %s: lost %s\n", label.c_str(), path.c_str());
        } else if (it->second.size() > 1) {
            ++doubled;
        }
    }

    std::size_t mismatches = 0, caseOnly = 0, caseOnlyNumbered = 0, refusedKept = 0, madeSafe = 0;
    std::set<std::string> seen;
    for (const Row& r : rows) {
        seen.insert(r.original);
        const auto made = before.find(r.original);
        if (made == before.end())
            continue;
        const std::vector<std::string>& now = nowById[made->second];
        const std::string expected = r.final.empty() ? r.original : r.final;
        if (now.size() != 1 || now.front() != expected) {
            ++mismatches;
            std::fprintf(stderr, "media_check: %s: %s: preview said %s, now %s\n", label.c_str(),
                         r.original.c_str(), expected.c_str(),
                         now.empty() ? "(gone)" : now.front().c_str());
        }
        // A change of case alone whose new spelling no other file bore (where case counts,
        // one that did is rightly numbered).
        if (r.proposed != r.original && lowered(r.proposed) == lowered(r.original) &&
            before.count(r.proposed) == 0) {
            ++caseOnly;
            if (now.size() == 1 && now.front() != r.proposed) {
                ++caseOnlyNumbered;
                std::fprintf(stderr, "media_check: %s: case-only %s -> %s landed as %s\n",
                             label.c_str(), r.original.c_str(), r.proposed.c_str(),
                             now.front().c_str());
            }
        }
        if (r.flag == "!")
            ++refusedKept;
        if (const auto raw = rawProposal.find(r.original);
            raw != rawProposal.end() && raw->second != r.proposed)
            ++madeSafe;
    }
    for (const auto& [path, id] : before) {
        if (seen.count(path) == 0) {
            ++mismatches;
            std::fprintf(stderr, "media_check: %s: no preview row for %s\n", label.c_str(),
                         path.c_str());
        }
    }

    // Undo: the tree as it was made, name for name.
    {
        int status = 0;
        run({cli, "undo", "--yes"}, status);
        if (status != 0)
            std::fprintf(stderr, "media_check: %s undo ended with %d\n", label.c_str(), status);
    }
    std::map<std::string, std::string> after;
    for (const Entry& e : scanTree(top))
        after.emplace(e.path, e.id);
    std::size_t undoDiffers = 0;
    for (const auto& [path, id] : before) {
        const auto it = after.find(path);
        if (it == after.end() || it->second != id) {
            ++undoDiffers;
            std::fprintf(stderr, "media_check: %s: undo did not bring back %s\n", label.c_str(),
                         path.c_str());
        }
    }
    undoDiffers += after.size() > before.size() ? after.size() - before.size() : 0;

    if (label == "--columns")
        std::printf("%s\n", kColumns);
    std::printf("%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\t%zu\n", before.size(), renames,
                mismatches, lost, doubled, caseOnly, caseOnlyNumbered, refusedKept, madeSafe,
                undoDiffers);
    const bool good = mismatches == 0 && lost == 0 && doubled == 0 && caseOnlyNumbered == 0 &&
                      undoDiffers == 0 && !rows.empty();
    return good ? 0 : 1;
}
