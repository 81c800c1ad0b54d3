// preview's final names are where apply lands, on a real folder whose targets are held by
// entries that are not ordinary files: a FIFO, a socket, symbolic links (to a folder, to
// nothing), a folder; and over a whole tree with --subdirs. preview runs first, then apply on
// the same folder; every row's final name must bear the file that row was, with its contents.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// A tree walked with --subdirs: folders side by side and below each other whose files share
// names, so that what preview pretends in one folder must not leak into the next; in each,
// proposals that collide and are numbered, and (with the rule) two folders Convert to
// Directory makes side by side, entered after the files were moved into both. A hidden folder
// is not entered.
struct TreeCase {
    const char* name;
    std::vector<std::string> rules;  // given to both verbs
};

class PreviewMatchesApplyOverATree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(PreviewMatchesApplyOverATree, EveryFolderIsPredictedAsApplied) {
    TempDir work;
    TempDir state;
    const fs::path top = fs::path(work.path()) / "downloads";
    const std::vector<std::string> folders = {"", "A", "A/deep", "B", "B/deep", "C", ".hidden"};
    const std::vector<std::string> names = {"a_b.mp3",
                                            "a b.mp3",
                                            "a b 1.mp3",
                                            "e_f.mp3",
                                            "E_F.mp3",
                                            "c_d_(1_of_3).mp3",
                                            "(1_of_3).mp3",
                                            "Beatles_-_Help.mp3",
                                            "beatles - yesterday.mp3"};
    std::map<std::string, std::string> files;  // relative path -> contents (the path itself)
    for (const std::string& folder : folders) {
        fs::create_directories(top / folder);
        for (const std::string& name : names) {
            const std::string path = folder.empty() ? name : folder + "/" + name;
            std::ofstream(top / path) << path;
            if (folder != ".hidden")
                files[path] = path;
        }
    }
    fs::create_directories(top / "A" / "e f.mp3");  // a folder holds a proposal

    const Settings settings = {{"XDG_STATE_HOME", state.path()}, {"XDG_RUNTIME_DIR", state.path()}};
    std::vector<std::string> previewArgs = {"preview", "--subdirs", "--auto-apply"};
    std::vector<std::string> applyArgs = {"apply", "-y", "--subdirs"};
    for (const std::string& rule : GetParam().rules) {
        for (auto* args : {&previewArgs, &applyArgs}) {
            args->push_back("--rule");
            args->push_back(rule);
        }
    }
    previewArgs.push_back(top.string());
    applyArgs.push_back(top.string());

    const CliResult preview = runToEnd(previewArgs, settings);
    ASSERT_EQ(preview.exit, 0) << preview.err;
    std::map<std::string, std::string> predicted;  // original -> final
    std::size_t numbered = 0;
    std::stringstream lines(preview.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = fieldsOf(line);
        ASSERT_GE(f.size(), 2u) << line;
        // A file a rule moves away bears no name here; it is found in the folder it went to.
        if (f.size() == 4)
            predicted[f[1]] = f[3];
        numbered += f[0] == "n" ? 1 : 0;
    }
    EXPECT_GE(numbered, 5u) << preview.out;

    const CliResult apply = runToEnd(applyArgs, settings);
    ASSERT_EQ(apply.exit, 0) << apply.err;
    // Every file bears, after apply, the final name of exactly one row of preview.
    std::set<std::string> onDisk;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename().string().front() == '.') {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            onDisk.insert(fs::relative(it->path(), top).string());
    }
    std::set<std::string> finals;
    for (const auto& [original, final] : predicted) {
        SCOPED_TRACE(original + " -> " + final);
        finals.insert(final);
        const auto file = files.find(original);
        // A row in a folder the rule made holds a file moved there: its contents name where it
        // came from.
        if (file != files.end())
            EXPECT_EQ(readAll(top / final), file->second);
        else
            EXPECT_NE(readAll(top / final), "");
    }
    EXPECT_EQ(finals, onDisk);
    EXPECT_EQ(finals.size(), files.size());
    for (const std::string& name : names)
        EXPECT_EQ(readAll(top / ".hidden" / name), ".hidden/" + name);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PreviewMatchesApplyOverATree,
    ::testing::Values(TreeCase{"NoRules", {}},
                      TreeCase{"FoldersMadeSideBySide", {"to-directory:1:beatles"}}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

}  // namespace
