// Our reader of PAR2 files (Parchive 2.0): the packets that describe a set's files, read as a
// stream, so that a file of any size costs memory only for its descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/par2_names.hpp"

namespace quorvel {

// The bytes of one file, read at given offsets.
class ByteInput {
  public:
    virtual ~ByteInput() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `n` bytes at `offset` into `out`; returns how many were read, fewer only at
    // the end of the input. A read that fails throws RunError.
    virtual std::size_t read(std::uint64_t offset, void* out, std::size_t n) = 0;
};

// A memory block as input (tests and the fuzz target).
class MemoryInput : public ByteInput {
  public:
    MemoryInput(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, void* out, std::size_t n) override;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The first 8 bytes of every packet, and so of every PAR2 file.
inline constexpr char kPar2Magic[] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
inline constexpr std::size_t kPar2MagicSize = sizeof(kPar2Magic);

// Gathers the descriptions of the sets of one directory's PAR2 files, one file at a time.
class Par2Collector {
  public:
    // The longest File Description or Unicode File Name packet read; a longer one (no name is
    // that long) is passed over unchecked.
    static constexpr std::uint64_t kMaxNamePacket = 64 * 1024;

    // Reads the packets of one file, called `fileName` in what is told.
    void read(ByteInput& in, const Text& fileName);
    // The descriptions and notices gathered, each described file once.
    Par2Sets finish();

    // What the last read found, for tests.
    struct FileCounts {
        std::size_t packets = 0;                 // packets that checked
        std::size_t badPackets = 0;              // packets whose MD5 did not check, skipped
        std::optional<std::uint64_t> damagedAt;  // first place the packets did not go on
    };
    const FileCounts& lastCounts() const { return counts_; }

  private:
    struct Entry {
        std::string asciiName;
        std::optional<std::u16string> unicodeName;
        std::uint64_t length = 0;
        Md5Digest firstBlockMd5{};
        Text setFile;
        bool described = false;  // a File Description packet was read, not only a name
    };
    // Keyed by the recovery set ID and the file ID, 32 bytes.
    std::map<std::string, Entry> entries_;
    std::vector<Text> notices_;
    FileCounts counts_;
};

// The MD5 of a block of bytes (nettle's).
Md5Digest md5Of(const void* data, std::size_t size);

// The Par2Names of the POSIX platform: reads the files with the system's calls, never
// following a symbolic link at the last part and never opening anything but an ordinary file.
class PosixPar2Names : public Par2Names {
  public:
    Par2Sets readSets(const Text& dir, const std::vector<Text>& names) override;
    std::optional<FileProbe> probe(const Text& path,
                                   const std::function<bool(std::uint64_t)>& wantMd5) override;
};

}  // namespace quorvel
