// The PAR2 reader. A PAR2 file is a sequence of packets, each with a 64-byte header (all
// numbers little-endian): the magic "PAR2\0PKT", the packet's whole length (a multiple of 4),
// the MD5 of the packet from offset 32 to its end, the recovery set ID and the packet type.
// Only two types are read: File Description (file ID, MD5 of the whole file, MD5 of its first
// 16 KiB, length, name zero-padded) and Unicode File Name (file ID, name in UTF-16LE). Every
// other packet (Main, IFSC, recovery slices, Creator, ...) is passed over without being read.
#include "platform/posix/par2_reader.hpp"

#include <fcntl.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/error.hpp"

namespace quorvel {

namespace {

constexpr std::size_t kHeaderSize = 64;
constexpr std::string_view kFileDescType("PAR 2.0\0FileDesc", 16);
constexpr std::string_view kUnicodeNameType("PAR 2.0\0UniFileN", 16);
// File ID, MD5 of the whole file, MD5 of the first 16 KiB, length.
constexpr std::size_t kFileDescFixed = 16 + 16 + 16 + 8;
constexpr std::size_t kScanChunk = 64 * 1024;

std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool isMagic(const std::uint8_t* p) {
    return std::memcmp(p, kPar2Magic, kPar2MagicSize) == 0;
}

// The first place at or after `from` where the magic stands, or the input's size.
std::uint64_t findMagic(ByteInput& in, std::uint64_t from) {
    const std::uint64_t size = in.size();
    std::vector<std::uint8_t> buffer(kScanChunk);
    while (from + kPar2MagicSize <= size) {
        const std::size_t got = in.read(from, buffer.data(), buffer.size());
        if (got < kPar2MagicSize)
            break;
        const auto* begin = buffer.data();
        const auto* end = begin + got;
        const auto* hit =
            std::search(begin, end, kPar2Magic, kPar2Magic + kPar2MagicSize,
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        if (hit != end)
            return from + static_cast<std::uint64_t>(hit - begin);
        // The magic may start in the last 7 bytes of this chunk.
        from += got - (kPar2MagicSize - 1);
    }
    return size;
}

// The name of a packet as UTF-16LE code units, trailing zeros left in.
std::u16string utf16Of(const std::uint8_t* p, std::size_t bytes) {
    std::u16string out(bytes / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    return out;
}

// A UTF-16 name as text, its padding of zeros at the end dropped; nothing when it holds a
// surrogate without its pair.
std::optional<Text> decodeUtf16(std::u16string units) {
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    Text out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return std::nullopt;
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

Text decimal(std::uint64_t v) {
    return decodeUtf8(std::to_string(v));
}

}  // namespace

std::size_t MemoryInput::read(std::uint64_t offset, void* out, std::size_t n) {
    if (offset >= size_)
        return 0;
    const std::size_t count = std::min<std::uint64_t>(n, size_ - offset);
    std::memcpy(out, data_ + offset, count);
    return count;
}

Md5Digest md5Of(const void* data, std::size_t size) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, size, static_cast<const std::uint8_t*>(data));
    Md5Digest out;
    md5_digest(&ctx, out.size(), out.data());
    return out;
}

void Par2Collector::read(ByteInput& in, const Text& fileName) {
    counts_ = FileCounts();
    const std::uint64_t size = in.size();
    std::uint8_t header[kHeaderSize];
    std::vector<std::uint8_t> body;
    std::uint64_t pos = 0;
    // Where to look for the next packet should the packet after one passed over unchecked not
    // be found where its length says: that length may have been damaged. 0 when there is
    // none (a fallback is always past the start of a packet).
    std::uint64_t fallback = 0;
    auto damaged = [&](std::uint64_t at) {
        if (!counts_.damagedAt)
            counts_.damagedAt = at;
    };
    while (pos + kHeaderSize <= size) {
        if (in.read(pos, header, kHeaderSize) < kHeaderSize)
            break;
        if (!isMagic(header)) {
            damaged(pos);
            const std::uint64_t from = fallback != 0 && fallback < pos ? fallback : pos + 1;
            fallback = 0;
            pos = findMagic(in, from);
            continue;
        }
        const std::uint64_t length = le64(header + 8);
        // A length that is not the packet's own (too short, not a multiple of 4, or running
        // past the end of the file) is never trusted, nor allocated: the next packet is looked
        // for after the magic.
        if (length < kHeaderSize || length % 4 != 0 || length > size - pos) {
            damaged(pos);
            fallback = 0;
            pos = findMagic(in, pos + 1);
            continue;
        }
        const std::string_view type(reinterpret_cast<const char*>(header) + 48, 16);
        const bool wanted = type == kFileDescType || type == kUnicodeNameType;
        if (!wanted || length > kMaxNamePacket) {
            fallback = pos + 1;
            pos += length;
            continue;
        }
        body.resize(length - kHeaderSize);
        if (in.read(pos + kHeaderSize, body.data(), body.size()) < body.size()) {
            damaged(pos);
            break;
        }
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, kHeaderSize - 32, header + 32);
        md5_update(&ctx, body.size(), body.data());
        Md5Digest sum;
        md5_digest(&ctx, sum.size(), sum.data());
        if (std::memcmp(sum.data(), header + 16, sum.size()) != 0) {
            // Its length may be what is wrong: the next packet is looked for after the magic.
            ++counts_.badPackets;
            fallback = 0;
            pos = findMagic(in, pos + 1);
            continue;
        }
        fallback = 0;
        const bool fileDesc = type == kFileDescType;
        if (body.size() < (fileDesc ? kFileDescFixed : 16)) {
            // A packet that checks but is too short for its type: a writer's fault; skipped.
            ++counts_.badPackets;
            pos += length;
            continue;
        }
        ++counts_.packets;
        std::string key(reinterpret_cast<const char*>(header) + 32, 16);
        key.append(reinterpret_cast<const char*>(body.data()), 16);
        Entry& entry = entries_[key];
        if (entry.setFile.empty())
            entry.setFile = fileName;
        if (fileDesc) {
            if (!entry.described) {
                entry.described = true;
                std::memcpy(entry.firstBlockMd5.data(), body.data() + 32, 16);
                entry.length = le64(body.data() + 48);
                entry.asciiName.assign(reinterpret_cast<const char*>(body.data()) + kFileDescFixed,
                                       body.size() - kFileDescFixed);
                while (!entry.asciiName.empty() && entry.asciiName.back() == '\0')
                    entry.asciiName.pop_back();
                entry.setFile = fileName;
            }
        } else if (!entry.unicodeName) {
            entry.unicodeName = utf16Of(body.data() + 16, body.size() - 16);
        }
        pos += length;
    }
    if (pos < size)
        damaged(pos);  // less than a whole packet at the end
    if (counts_.damagedAt) {
        notices_.push_back(U"The PAR2 file " + fileName + U" is damaged or cut short at byte " +
                           decimal(*counts_.damagedAt) + U"; the packets found after it are used.");
    }
    if (counts_.badPackets > 0) {
        notices_.push_back(U"The PAR2 file " + fileName + U" holds " + decimal(counts_.badPackets) +
                           U" packets that do not check; they are skipped.");
    }
}

Par2Sets Par2Collector::finish() {
    Par2Sets out;
    for (auto& [key, entry] : entries_) {
        if (!entry.described)
            continue;  // a name without its description tells nothing to match by
        Par2FileDescription d;
        std::optional<Text> unicode;
        if (entry.unicodeName)
            unicode = decodeUtf16(*entry.unicodeName);
        d.name = unicode ? std::move(*unicode) : decodeUtf8(entry.asciiName);
        d.length = entry.length;
        d.firstBlockMd5 = entry.firstBlockMd5;
        d.setFile = std::move(entry.setFile);
        out.files.push_back(std::move(d));
    }
    out.notices = std::move(notices_);
    entries_.clear();
    notices_.clear();
    return out;
}

namespace {

// An open ordinary file, closed again on every way out.
class OpenFile : public ByteInput {
  public:
    // Opens `path` for reading; false when it is not an ordinary file or cannot be opened.
    bool open(const Text& path) {
        // No symbolic link is followed at the last part, and nothing blocks on a FIFO.
        fd_ = ::open(encodeUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size_ = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    ~OpenFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, void* out, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done, n - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throw errorFromErrno(errno);
            }
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace

Par2Sets PosixPar2Names::readSets(const Text& dir, const std::vector<Text>& names) {
    Par2Collector collector;
    std::vector<Text> notices;
    for (const Text& name : names) {
        OpenFile file;
        std::uint8_t magic[kPar2MagicSize];
        try {
            if (!file.open(dir + name) || file.read(0, magic, sizeof magic) < sizeof magic ||
                !isMagic(magic)) {
                notices.push_back(U"The file " + name + U" is not a PAR2 file; it is passed over.");
                continue;
            }
            collector.read(file, name);
        } catch (const RunError& e) {
            notices.push_back(U"The PAR2 file " + name + U" could not be read to its end (" +
                              e.description() + U"); what was read of it is used.");
        }
    }
    Par2Sets sets = collector.finish();
    sets.notices.insert(sets.notices.end(), notices.begin(), notices.end());
    return sets;
}

std::optional<FileProbe> PosixPar2Names::probe(const Text& path,
                                               const std::function<bool(std::uint64_t)>& wantMd5) {
    OpenFile file;
    if (!file.open(path))
        return std::nullopt;
    FileProbe probe;
    probe.length = file.size();
    const bool md5 = wantMd5 && wantMd5(probe.length);
    std::vector<std::uint8_t> block(md5 ? kFirstBlock : kPar2MagicSize);
    std::size_t got = 0;
    try {
        got = file.read(0, block.data(), block.size());
    } catch (const RunError&) {
        return std::nullopt;
    }
    probe.par2 = got >= kPar2MagicSize && isMagic(block.data());
    if (md5) {
        // A file shorter than it said when listed: its MD5 is of what it holds now.
        probe.firstBlockMd5 = md5Of(block.data(), got);
    }
    return probe;
}

}  // namespace quorvel
