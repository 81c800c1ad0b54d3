// The names a PAR2 set records for its files, as the step that gives obfuscated files their
// names back reads them: the descriptions of the sets in a directory's PAR2 files, and the
// length and the MD5 of the first 16 KiB of a file, by which a file is matched to one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text.hpp"

namespace quorvel {

using Md5Digest = std::array<std::uint8_t, 16>;

// One file a PAR2 set describes, as its packets record it.
struct Par2FileDescription {
    Text name;  // as recorded ('/' between folders), not yet checked: it came from the network
    std::uint64_t length = 0;
    Md5Digest firstBlockMd5{};  // of the first 16 KiB, or of the whole file when shorter
    Text setFile;               // the PAR2 file of the directory it was first read from
};

// What reading some PAR2 files found: every described file once per set, whatever the number
// of files and packets that repeat it, and what was wrong with the files, one line each.
struct Par2Sets {
    std::vector<Par2FileDescription> files;
    std::vector<Text> notices;
};

// What the first bytes of a file tell.
struct FileProbe {
    std::uint64_t length = 0;
    bool par2 = false;                       // it begins as a PAR2 file does
    std::optional<Md5Digest> firstBlockMd5;  // read only where its length was asked for
};

class Par2Names {
  public:
    // The part of a file a description's second MD5 covers.
    static constexpr std::size_t kFirstBlock = 16384;

    virtual ~Par2Names() = default;

    // Reads those of the files `dir` + name that are PAR2 files (their first 8 bytes tell; any
    // other is passed over, told) and collects the descriptions of their sets. A packet that
    // does not check is skipped; a damaged or cut short file is told and the rest of it used.
    virtual Par2Sets readSets(const Text& dir, const std::vector<Text>& names) = 0;

    // The length of the ordinary file `path`, whether it begins as a PAR2 file, and, when
    // `wantMd5` answers yes for its length, the MD5 of its first 16 KiB. Nothing when it is not
    // an ordinary file or cannot be read. Reads at most its first 16 KiB. May be asked from
    // several threads at once (`wantMd5` then too).
    virtual std::optional<FileProbe> probe(const Text& path,
                                           const std::function<bool(std::uint64_t)>& wantMd5) = 0;
};

}  // namespace quorvel
