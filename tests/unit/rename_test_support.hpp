// Shared by the renaming tests: the table of taken targets and the numbered names they become.
#pragma once

#include <string>
#include <vector>

namespace quorvel::testkit {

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

}  // namespace quorvel::testkit
