// Learning what the file system under a directory can hold (see platform/medium.hpp): from the
// kind statfs and the mount table tell where that kind is known for certain, and otherwise from
// a probe, as downloaders learn it: a hidden file made with O_CREAT | O_EXCL, looked up under
// its other spelling, made again under names with the characters in question, linked and
// renamed, then removed. Every probe name goes on record before it is made (a temporary name
// whose real name is itself), so a run killed meanwhile has it removed by the next.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/filesystem.hpp"

namespace quorvel {

// The file-system type the mount table gives the device `major:minor` ("ext4", "fuseblk",
// "fuse.fusefat", ...), from the text of /proc/self/mountinfo; nothing when it is not there.
std::optional<std::string> mountType(std::string_view mountinfo, unsigned major, unsigned minor);

// What a file system of kind `type` (from the mount table; statfs's `magic` where the table is
// silent) holds when nothing can be probed, and whether that is certain. Names `limit` long at
// most, as statfs tells.
MediumTraits traitsOfKind(const std::string& type, std::uint64_t magic, std::size_t limit);
// Whether the kind of traitsOfKind is known for certain (no probe needed).
bool kindIsCertain(const std::string& type, std::uint64_t magic);

// The longest name fusefat makes safely in a folder of clusters of `clusterBytes` (a file's
// st_blksize; 0: not known, the smallest assumed). Its rename drops the file when the new entry
// cannot be made, and it makes no entry that would span three clusters (first free run of slots): a
// name takes a 32-byte slot for each 13 UTF-16 units, and one more, so one of 13 units a slot of a
// cluster never does.
std::size_t fusefatNameLimit(std::size_t clusterBytes);

// Learns the medium of the directory open as `dirFd` (any descriptor of it, O_PATH included),
// whose path is `dirPath` (Text, ending in the separator), telling `log` (when given) of each
// probe name before it is made and once it is gone.
MediumTraits learnMedium(int dirFd, const Text& dirPath, TransientNameLog* log);

// The media learned in a run: by device, and by directory for the questions asked with a path
// alone (tooLong may be asked from several threads; it reads under the lock).
class MediumCache {
  public:
    // The medium of `dir` (Text path; with or without its trailing separator) open as `dirFd`,
    // on the device `device` where the caller knows it.
    MediumTraits of(const Text& dir, int dirFd, TransientNameLog* log,
                    std::optional<std::uint64_t> device = std::nullopt);
    // The medium already learned for `dir`, nothing when none has been.
    std::optional<MediumTraits> known(const Text& dir) const;
    // Whether `path`'s name is longer than its directory's medium holds, or its whole path
    // longer than the system takes; where its directory's medium is not learned yet, the POSIX
    // limits in bytes (exceedsPosixLimits).
    bool tooLong(const Text& path) const;
    // Whether renaming `from` to `to` changes the letter case of a name alone, within one
    // directory whose medium ignores case (so that the target "taken" is the file itself).
    bool caseOnlyChange(const Text& from, const Text& to) const;
    // The answer for the first directory learned (the folder a run was given), or true.
    bool firstCaseSensitive() const;

  private:
    // Directories kept by path before the table starts over (their devices stay known).
    static constexpr std::size_t kDirectoriesKept = 4096;
    static Text keyOf(const Text& dir);
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, MediumTraits> byDevice_;
    std::unordered_map<Text, MediumTraits> byDirectory_;
    std::optional<bool> firstCaseSensitive_;
    // The smallest name limit of the media learned (NAME_MAX before any), for tooLong's quick
    // answer; written under the lock, read without it.
    std::atomic<std::size_t> smallestLimit_{NAME_MAX};
};

}  // namespace quorvel
