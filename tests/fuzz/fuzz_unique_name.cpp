// MakeUniqueName over an in-memory directory: the name it settles on is never taken by another
// file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/unique_name.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/scripted_services.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    fuzz::Input in(data, size);
    const std::uint8_t control = in.byte();
    testing::MemoryFileSystem fs((control & 1) != 0);
    std::vector<std::string> names;
    const std::size_t count = in.byte() % 12;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = in.string(24);
        for (char& c : name) {
            if (c == '/' || c == '\0') c = '_';
        }
        if (name.empty() || name == "." || name == "..") continue;
        fs.addFile("/d/" + name);
        names.push_back(name);
    }
    std::string target = in.rest();
    for (char& c : target) {
        if (c == '/' || c == '\0') c = '_';
    }
    if (target.empty() || target == "." || target == "..") return 0;
    const std::string old = names.empty() ? "gone" : names[control % names.size()];

    testing::ScriptedUserServices ui;
    testing::ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    const Text oldName = decodeUtf8("/d/" + old);
    Text newName = decodeUtf8("/d/" + target);
    MakeUniqueName(platform, oldName, newName);

    if (fs.exists(newName) && !fs.sameFile(oldName, newName)) std::abort();
    return 0;
}
