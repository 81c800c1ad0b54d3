// Names from PAR2 files: the step before the cleaning that gives the files of an obfuscated
// download the names the PAR2 set posted with them records, so that those are what is cleaned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/types.hpp"
#include "platform/par2_names.hpp"
#include "platform/platform.hpp"

namespace quorvel {

// The step, for one run: processNames asks it, directory by directory, which rows take a name
// from a PAR2 set, and lets the rows that share a base name with one follow it.
//
// In each directory it reads the files named "*.par2" (any letter case; whether each really
// is one, its first 8 bytes tell) and collects the descriptions of their sets. Only where
// there are some does it look into the other files: every file whose name is not one of the
// sets' names has its length and first bytes read, the first 16 KiB where its length is that
// of a description; a file found to begin as a PAR2 file is read as one too. A file whose
// length and first-16-KiB MD5 match exactly one description, which no other file matches
// and whose name no file of the directory bears yet, takes that description's name to be
// cleaned. A folder without a PAR2 file costs no read of any file's contents.
//
// The names come from the network and are used only inside the directory: a description with
// an absolute name, an empty or ".." part, or a control character (NUL among them) is ignored,
// and told; a name with folders belongs to the files of that folder when it already exists
// below the directory (a sub-directory the walk enters, where the description is matched in
// its turn), and otherwise gives its last part alone.
class Par2NameStep {
  public:
    // Told each thing worth knowing (a damaged PAR2 file, a description ignored, files that
    // keep their names because they cannot be told apart), once, as a line of text.
    using Notice = std::function<void(const Text&)>;

    Par2NameStep(Par2Names& source, Notice tell);

    // Finds the rows of `table`, the files of `dir`, that take a name from a PAR2 set. What it
    // found for the directory prepared before is forgotten.
    void prepare(Platform& platform, const Text& dir, const NameTable& table);

    // The name row `row` is to be cleaned as, or nullptr when it keeps its own.
    const Text* nameToClean(std::size_t row) const;

    // Once the rows are cleaned: each row that shares the base name of a file renamed from a
    // PAR2 name and is not in the set itself (a ".nfo" or ".srt" beside it) gets that file's
    // new base name with the rest of its own name. A row left without a proposal stays so.
    void followRenamed(NameTable& table);

    // The PAR2 file whose set named row `row` (or the row it follows) of the directory
    // prepared last; nullptr for a row that keeps its own name.
    const Text* setFileOf(std::size_t row) const;

    // How many files have had their contents looked into, in all (PAR2 files read as such and
    // files probed).
    std::uint64_t filesRead() const { return filesRead_; }

    // A directory with this many files to probe has them probed on up to four threads, a
    // chunk at a time: most of a probe is waiting for the disk and the MD5 of 16 KiB.
    static constexpr std::size_t kRowsForThreads = 64;
    static constexpr std::size_t kProbeChunk = 256;

  private:
    struct Description {
        Text name;  // the last part, to be cleaned
        std::uint64_t length = 0;
        Md5Digest firstBlockMd5{};
        Text setFile;
    };

    // Sorts the descriptions a set recorded into those of this directory and those of the
    // folders below it; the ignored ones are told.
    void placeDescriptions(Platform& platform, const Text& where, Par2Sets sets,
                           std::vector<Description>& here);
    // Probes the files of `rows` into their slots of `probes`, a chunk at a time, letting the
    // window's events through between chunks; a stop asked meanwhile leaves the rest unprobed.
    void probeRows(UserServices& ui, const Text& where, const NameTable& table,
                   const std::vector<std::size_t>& rows,
                   const std::function<bool(std::uint64_t)>& wantMd5,
                   std::vector<std::optional<FileProbe>>& probes);

    Par2Names& source_;
    Notice tell_;
    // Descriptions that belong to a folder below a directory already prepared, by its path
    // (ending in the separator), waiting for the walk to reach it.
    std::unordered_map<Text, std::vector<Description>> below_;
    // For the directory prepared last: the name to clean and the set of each row that takes
    // one, and the set of each row that follows one.
    std::unordered_map<std::size_t, Description> named_;
    std::unordered_map<std::size_t, Text> following_;
    // Rows that followRenamed never touches: PAR2 files, the sets' own names, files matched
    // that keep their names.
    std::vector<bool> inSet_;
    std::uint64_t filesRead_ = 0;
};

}  // namespace quorvel
