// preview's final names are where apply lands, on a real folder whose targets are held by
// entries that are not ordinary files: a FIFO, a socket, symbolic links (to a folder, to
// nothing), a folder. preview runs first, then apply on the same folder; every row's final
// name must bear the file that row was, with its contents.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

using namespace quorvel::testkit;

enum class Holder { kFifo, kSocket, kLinkToFolder, kDanglingLink, kFolder };

struct Held {
    Holder holder;
    const char* name;
};

// Makes an entry of the kind at `path`; false where the system will not.
bool makeHolder(Holder holder, const fs::path& path, const fs::path& folder) {
    switch (holder) {
        case Holder::kFifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case Holder::kSocket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (fd < 0 || path.string().size() >= sizeof address.sun_path)
                return false;
            std::strcpy(address.sun_path, path.c_str());
            const bool bound =
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return bound;
        }
        case Holder::kLinkToFolder:
            return ::symlink(folder.c_str(), path.c_str()) == 0;
        case Holder::kDanglingLink:
            return ::symlink("nowhere at all", path.c_str()) == 0;
        case Holder::kFolder:
            return ::mkdir(path.c_str(), 0755) == 0;
    }
    return false;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

std::string caseName(const ::testing::TestParamInfo<Held>& info) {
    static const char* const kKinds[] = {"Fifo", "Socket", "LinkToFolder", "DanglingLink",
                                         "Folder"};
    return std::string(kKinds[static_cast<int>(info.param.holder)]) +
           (std::string(info.param.name) == "a b.mp3" ? "HoldsTheProposal"
                                                      : "HoldsTheNumberedName");
}

class PreviewMatchesApply : public ::testing::TestWithParam<Held> {};

TEST_P(PreviewMatchesApply, TargetsHeldByOtherEntriesAreNumberedAsApplied) {
    const Held& c = GetParam();
    TempDir work;
    TempDir state;
    const fs::path dir = fs::path(work.path()) / "music";
    const fs::path elsewhere = fs::path(work.path()) / "elsewhere";
    fs::create_directories(dir);
    fs::create_directories(elsewhere);
    // "a_b.mp3" is proposed "a b.mp3"; "c_d.mp3" is proposed "c d.mp3", which a file keeps
    // and whose first numbered name is held; "e_f.mp3" meets nothing.
    const std::map<std::string, std::string> files = {
        {"a_b.mp3", "first"}, {"c_d.mp3", "second"}, {"c d.mp3", "kept"}, {"e_f.mp3", "third"}};
    for (const auto& [name, contents] : files)
        std::ofstream(dir / name) << contents;
    const std::string held = c.name;
    ASSERT_TRUE(makeHolder(c.holder, dir / held, elsewhere)) << held;
    if (held == "a b.mp3") {
        ASSERT_TRUE(makeHolder(c.holder, dir / "c d 1.mp3", elsewhere));
    }

    const Settings settings = {{"XDG_STATE_HOME", state.path()}, {"XDG_RUNTIME_DIR", state.path()}};
    const CliResult preview = runToEnd({"preview", dir.string()}, settings);
    ASSERT_EQ(preview.exit, 0) << preview.err;
    std::map<std::string, std::string> predicted;  // original -> final
    std::stringstream lines(preview.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = fieldsOf(line);
        ASSERT_EQ(f.size(), 4u) << line;
        predicted[f[1]] = f[3];
    }
    // A link that leads nowhere is listed as a file, a row of its own that keeps its name.
    ASSERT_EQ(predicted.size(),
              files.size() + (c.holder == Holder::kDanglingLink ? (held == "a b.mp3" ? 2 : 1) : 0))
        << preview.out;

    const CliResult apply = runToEnd({"apply", "-y", dir.string()}, settings);
    ASSERT_EQ(apply.exit, 0) << apply.err;
    for (const auto& [original, contents] : files) {
        SCOPED_TRACE(original + " -> " + predicted[original]);
        EXPECT_EQ(readAll(dir / predicted[original]), contents);
    }
    EXPECT_EQ(predicted["a_b.mp3"], held == "a b.mp3" ? "a b 1.mp3" : "a b.mp3");
    EXPECT_EQ(predicted["c_d.mp3"], "c d 2.mp3");  // "c d 1.mp3" is held in every case
    EXPECT_EQ(predicted["e_f.mp3"], "e f.mp3");
    // The entry that held the name is as it was.
    struct stat st {};
    EXPECT_EQ(::lstat((dir / held).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PreviewMatchesApply,
    ::testing::Values(Held{Holder::kFifo, "a b.mp3"}, Held{Holder::kSocket, "a b.mp3"},
                      Held{Holder::kLinkToFolder, "a b.mp3"},
                      Held{Holder::kDanglingLink, "a b.mp3"}, Held{Holder::kFolder, "a b.mp3"},
                      Held{Holder::kFifo, "c d 1.mp3"}, Held{Holder::kLinkToFolder, "c d 1.mp3"},
                      Held{Holder::kDanglingLink, "c d 1.mp3"}),
    caseName);

}  // namespace
