// The PAR2 reader: packets found, checked and passed over; damaged files told and the rest used;
// a huge file read without its bulk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/par2_packets.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/par2_reader.hpp"

namespace quorvel {
namespace {

using testkit::fileDescPacket;
using testkit::kMainType;
using testkit::par2Packet;
using testkit::unicodeNamePacket;

// Builds PAR2 packets in memory, whole or damaged on purpose, and compares the descriptions,
// counts and notices the reader makes of them. Bytes reach a Par2Collector through a ByteInput:
// read() takes in one file, lastCounts() tells of that file, and finish() hands over what was
// gathered from the files read so far. The last tests go through PosixPar2Names instead and need
// real files in a temporary folder. The two songs differ in length and content, so a description
// matched to the wrong one fails.
const std::string kSongA(20000, 'a');
const std::string kSongB = "short song";

struct Read {
    Par2Sets sets;
    Par2Collector::FileCounts counts;
};

// MemoryInput is given only a pointer and a size, so the bytes have to live until read() is done;
// a temporary passed as the argument does, since it lasts to the end of the caller's full
// expression.
Read readBytes(const std::string& bytes, const Text& name = U"SET.par2") {
    Par2Collector collector;
    MemoryInput in(bytes.data(), bytes.size());
    collector.read(in, name);
    Read out;
    out.counts = collector.lastCounts();
    out.sets = collector.finish();
    return out;
}

std::vector<std::string> namesOf(const Par2Sets& sets) {
    std::vector<std::string> out;
    for (const Par2FileDescription& d : sets.files)
        out.push_back(encodeUtf8(d.name));
    // Sorted so that the tests don't depend on the order in which the collector hands out its
    // files. Duplicates are kept, so a file described twice still fails a comparison.
    std::sort(out.begin(), out.end());
    return out;
}

std::string descA() {
    return fileDescPacket("set1", "fileA", "01-a_song.mp3", kSongA);
}
std::string descB() {
    return fileDescPacket("set1", "fileB", "02-b_song.mp3", kSongB);
}

TEST(Par2Reader, ReadsTheDescriptionsOfAWellFormedFile) {
    const std::string main = par2Packet("set1", kMainType, std::string(12, '\1'));
    const Read r = readBytes(main + descA() + descB());
    EXPECT_EQ(namesOf(r.sets), (std::vector<std::string>{"01-a_song.mp3", "02-b_song.mp3"}));
    EXPECT_TRUE(r.sets.notices.empty());
    // Three packets went in, but the main packet is passed over and not counted.
    EXPECT_EQ(r.counts.packets, 2u);
    for (const Par2FileDescription& d : r.sets.files) {
        const std::string& content = d.name == U"01-a_song.mp3" ? kSongA : kSongB;
        EXPECT_EQ(d.length, content.size());
        // substr() stops at the end of the content, so a song shorter than the block is hashed
        // whole.
        const std::string first = content.substr(0, Par2Names::kFirstBlock);
        EXPECT_EQ(d.firstBlockMd5, md5Of(first.data(), first.size()));
        EXPECT_EQ(d.setFile, U"SET.par2");
    }
}

TEST(Par2Reader, AUnicodeNameTakesThePlaceOfTheAsciiOne) {
    // "Café ♫.mp3" in UTF-16LE, zero-padded.
    const std::string utf16("C\0a\0f\0\xE9\0 \0\x6B\x26.\0m\0p\0\x33\0\0\0", 22);
    // The length of 22 is given because the text holds zero bytes: ten UTF-16 units make 20 bytes,
    // and two more are padding. The digit 3 is spelled \x33 in the literal because "\03" would be
    // read as a single octal escape.
    const Read r = readBytes(descA() + unicodeNamePacket("set1", "fileA", utf16));
    ASSERT_EQ(r.sets.files.size(), 1u);
    EXPECT_EQ(r.sets.files[0].name, U"Caf\u00e9 \u266b.mp3");
    // A name with a lone surrogate is not one: the ASCII name stays.
    const Read lone =
        readBytes(descA() + unicodeNamePacket("set1", "fileA", std::string("a\0\x00\xD8", 4)));
    // The bytes 00 D8 are the unit 0xD800, a high surrogate with no low one behind it.
    EXPECT_EQ(lone.sets.files.at(0).name, U"01-a_song.mp3");
}

TEST(Par2Reader, EachFileOnceWhateverRepeatsIt) {
    Par2Collector collector;
    // The index repeats fileA within one file, and the volume repeats both descriptions in another
    // order. The set file expected below is the index, the first one read.
    const std::string index = descA() + descB() + descA();
    const std::string volume = descB() + descA();
    MemoryInput first(index.data(), index.size());
    MemoryInput second(volume.data(), volume.size());
    collector.read(first, U"SET.par2");
    collector.read(second, U"SET.vol00+01.par2");
    const Par2Sets sets = collector.finish();
    ASSERT_EQ(sets.files.size(), 2u);
    for (const Par2FileDescription& d : sets.files)
        EXPECT_EQ(d.setFile, U"SET.par2");
    // The same file in another set is another description.
    const Read two = readBytes(descA() + fileDescPacket("set2", "fileA", "01-a_song.mp3", kSongA));
    // Name and content are equal here and only the set id differs, so the set id has to be part of
    // what makes a description the same.
    EXPECT_EQ(two.sets.files.size(), 2u);
}

// Damage of every kind: what is told, and which descriptions are still found.
struct DamageCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* label;
    std::string bytes;
    std::vector<std::string> names;  // found, sorted
    bool damaged;                    // told as damaged or cut short
    // Counted apart from damage: a packet whose length holds but whose MD5 doesn't is skipped
    // whole, and damagedAt stays empty.
    std::size_t badPackets;          // skipped as not checking
};

// The length field is the eight bytes behind the eight-byte magic. Overwriting it leaves the
// packet's real size as it was, so what the field claims and what is there disagree.
std::string withLength(std::string packet, std::uint64_t length) {
    std::string field;
    testkit::putLe64(field, length);
    packet.replace(8, 8, field);
    return packet;
}

// Flipping one bit always changes the byte, whatever it was. The position must lie inside the
// packet.
std::string flipped(std::string packet, std::size_t at) {
    packet[at] = static_cast<char>(packet[at] ^ 0x20);
    return packet;
}

std::vector<DamageCase> damageCases() {
    const std::string a = descA();
    const std::string b = descB();
    const std::string main = par2Packet("set1", kMainType, std::string(12, '\1'));
    // Byte 130 lies behind the 64-byte header, so the length still holds and only the MD5 can tell
    // the change. With a and b in the file, a length of both sizes plus 4 points four bytes past
    // the end. The main packet's length plus 8 lands just behind the magic of a, so a reader that
    // trusted it would miss a. An empty file is no damage and gives no notice.
    return {
        {"wrong_md5", flipped(a, 130) + b, {"02-b_song.mp3"}, false, 1},
        {"length_past_the_end",
         withLength(a, a.size() + b.size() + 4) + b,
         {"02-b_song.mp3"},
         true,
         0},
        {"huge_length", withLength(a, 0x7FFFFFFFFFFFFFF0ull) + b, {"02-b_song.mp3"}, true, 0},
        {"length_not_a_multiple_of_4", withLength(a, a.size() + 1) + b, {"02-b_song.mp3"}, true, 0},
        {"length_shorter_than_a_header", withLength(a, 16) + b, {"02-b_song.mp3"}, true, 0},
        {"cut_short", a + b.substr(0, b.size() - 9), {"01-a_song.mp3"}, true, 0},
        {"garbage_between",
         a + "not a packet at all" + b,
         {"01-a_song.mp3", "02-b_song.mp3"},
         true,
         0},
        {"garbage_before", std::string(70, 'x') + a, {"01-a_song.mp3"}, true, 0},
        // A packet passed over unchecked whose length was damaged: the packet after it is
        // looked for again.
        {"passed_over_length_damaged",
         withLength(main, main.size() + 8) + a + b,
         {"01-a_song.mp3", "02-b_song.mp3"},
         true,
         0},
        {"magic_alone", std::string(kPar2Magic, kPar2MagicSize), {}, true, 0},
        {"empty", std::string(), {}, false, 0},
    };
}

class Par2Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Par2Damage, IsToldAndTheRestUsed) {
    const DamageCase& c = GetParam();
    const Read r = readBytes(c.bytes);
    EXPECT_EQ(namesOf(r.sets), c.names);
    EXPECT_EQ(r.counts.damagedAt.has_value(), c.damaged);
    EXPECT_EQ(r.counts.badPackets, c.badPackets);
    // One notice for each kind of trouble, however many packets it touched.
    EXPECT_EQ(r.sets.notices.size(), (c.damaged ? 1u : 0u) + (c.badPackets > 0 ? 1u : 0u));
    for (const Text& notice : r.sets.notices)
        EXPECT_NE(notice.find(U"SET.par2"), Text::npos) << encodeUtf8(notice);
}

INSTANTIATE_TEST_SUITE_P(Cases, Par2Damage, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A large input that holds its packets at given places and zeros elsewhere, counting what is
// read of it.
class SparseInput : public ByteInput {
  public:
    SparseInput(std::uint64_t size, std::vector<std::pair<std::uint64_t, std::string>> parts)
        : size_(size), parts_(std::move(parts)) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, void* out, std::size_t n) override {
        // The offset is compared with the size first, because the subtraction is unsigned and
        // would wrap past the end. A read of 64 bytes that starts 10 before the end gives 10.
        const std::size_t count = offset >= size_ ? 0 : std::min<std::uint64_t>(n, size_ - offset);
        std::memset(out, 0, count);
        for (const auto& [at, bytes] : parts_) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // Only the bytes of a part that fall into the window asked for are copied, so a
                // read may begin or end in the middle of a packet.
                if (at + i >= offset && at + i < offset + count)
                    static_cast<char*>(out)[at + i - offset] = bytes[i];
            }
        }
        // Counts the bytes handed out, so a range read twice counts twice.
        bytesRead += count;
        return count;
    }
    std::uint64_t bytesRead = 0;

  private:
    std::uint64_t size_;
    std::vector<std::pair<std::uint64_t, std::string>> parts_;
};

TEST(Par2Reader, AHugeFileIsReadWithoutItsRecoveryData) {
    // A 100 MB recovery packet between two descriptions: passed over by its length.
    constexpr std::uint64_t kSlice = 100ull << 20;
    const std::string a = descA();
    std::string slice(kPar2Magic, kPar2MagicSize);
    testkit::putLe64(slice, kSlice);
    // Only the header is written out: magic 8, length 8, MD5 16, set id 16 and type 16 make 64
    // bytes, and SparseInput supplies the rest as zeros. Checking the MD5 would mean reading the
    // whole packet, which the bound on bytesRead rules out.
    slice += std::string(16, '\0') + testkit::id16("set1") + std::string("PAR 2.0\0RecvSlic", 16);
    const std::string b = descB();
    // The length in a packet counts its header too, so the second description starts exactly
    // kSlice bytes behind the first one's end.
    SparseInput in(a.size() + kSlice + b.size(),
                   {{0, a}, {a.size(), slice}, {a.size() + kSlice, b}});
    Par2Collector collector;
    collector.read(in, U"SET.vol00+99.par2");
    EXPECT_EQ(namesOf(collector.finish()),
              (std::vector<std::string>{"01-a_song.mp3", "02-b_song.mp3"}));
    EXPECT_LT(in.bytesRead, 4096u);
}

// The POSIX side: PAR2 files recognised by their first bytes, probes of ordinary files only.
class PosixPar2 : public ::testing::Test {
  protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    void write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a test reads it.
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    // Ends in a slash because file names are appended to it directly.
    Text where() const { return decodeUtf8(dir.path() + "/"); }

    testkit::TempDir dir;
    PosixPar2Names names;
};

TEST_F(PosixPar2, ReadsOnlyTheFilesThatBeginAsPar2Files) {
    write("SET.par2", descA());
    write("fake.par2", "just text, long enough to be read as a header of a packet....");
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(at("fifo.par2").c_str(), 0600), 0);
    // The link leads to a good PAR2 file and is still passed over, so it's the link itself that
    // counts, not its target.
    std::filesystem::create_symlink(at("SET.par2"), at("link.par2"));
    const Par2Sets sets =
        names.readSets(where(), {U"SET.par2", U"fake.par2", U"fifo.par2", U"link.par2", U"gone"});
    EXPECT_EQ(namesOf(sets), std::vector<std::string>{"01-a_song.mp3"});
    EXPECT_EQ(sets.notices.size(), 4u);  // each file passed over is told
}

TEST_F(PosixPar2, ProbeReadsTheFirstBlockOnlyWhenItsLengthIsAskedFor) {
    write("a.bin", kSongA);
    write("b.par2-like", descB());
    const Text a = where() + U"a.bin";
    // The callback is given the file's length and decides whether the first block is worth
    // hashing.
    const auto never = [](std::uint64_t) { return false; };
    const auto always = [](std::uint64_t) { return true; };
    std::optional<FileProbe> p = names.probe(a, never);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, kSongA.size());
    EXPECT_FALSE(p->firstBlockMd5);
    EXPECT_FALSE(p->par2);
    p = names.probe(a, always);
    const std::string first = kSongA.substr(0, Par2Names::kFirstBlock);
    EXPECT_EQ(p->firstBlockMd5, md5Of(first.data(), first.size()));
    // The PAR2 mark is set even though the callback declines the hash, so it doesn't depend on
    // that answer.
    EXPECT_TRUE(names.probe(where() + U"b.par2-like", never)->par2);
    EXPECT_FALSE(names.probe(where() + U"missing", always));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(names.probe(where() + U"fifo", always));  // not an ordinary file; never blocks
}

}  // namespace
}  // namespace quorvel
