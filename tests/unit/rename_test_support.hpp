// Shared by the renaming tests: the table of taken targets and the numbered names they become,
// and a temporary folder on the real disk.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

struct UniqueCase {
    std::string newName;                // file name in the directory
    std::vector<std::string> existing;  // names present in the directory
    std::string expected;               // resulting file name
    std::string oldName = "old.bin";    // the file being renamed
};

// Targets and what they become with the names in `existing` taken.
inline const std::vector<UniqueCase> kWorkedExamples = {
    {"Band - Song.mp3", {"Band - Song.mp3"}, "Band - Song 1.mp3"},
    {"Band - Song.mp3", {"Band - Song.mp3", "Band - Song 1.mp3"}, "Band - Song 2.mp3"},
    {"Song 1.mp3", {"Song 1.mp3"}, "Song 2.mp3"},
    {"Track 07.mp3", {"Track 07.mp3"}, "Track  8.mp3"},
    {"Track 00.mp3", {"Track 00.mp3"}, "Track 00 1.mp3"},
    {"Track-5.mp3", {"Track-5.mp3"}, "Track-4.mp3"},
    {"Song 7a.mp3", {"Song 7a.mp3"}, "Song  8.mp3"},
    {"Pic.jpeg", {"Pic.jpeg"}, "Pic 1.jpeg"},
    {"Data.gz", {"Data.gz"}, "Data 1.gz"},
    {"README", {"README"}, "README 1"},
    {"notes.longext1", {"notes.longext1"}, "notes 1.longext1"},
    {"abc.1234.mp3", {"abc.1234.mp3"}, "abc 1.1234.mp3"},
    {"x.y.z", {"x.y.z"}, "x 1.y.z"},
    {"Song.mp3", {"song.mp3"}, "Song.mp3", "song.mp3"},
};

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Give back write permission first, so that a test's read-only directory goes too.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace quorvel::testing
