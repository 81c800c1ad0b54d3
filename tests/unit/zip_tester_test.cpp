/*
 * Writes ZIP archives, whole or damaged in a chosen place, into a temporary directory, runs the
 * libzip-based tester on them and checks the returned code, its text and that the file's bytes are
 * unchanged. Archives come from two sources: fixtures read from disk, and a one-entry archive that
 * libzip builds on the spot, so that header fields can be patched at known offsets. One test goes
 * further and sends a result through the name cleaning, to see which message the user gets. The
 * describe tests at the end tell a tester that has run nothing from one whose last open failed,
 * because the text can depend on that.
 */
#include "platform/posix/zip_tester.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/clean_name.hpp"
#include "fakes/ordinary_user.hpp"
#include "fakes/scripted_services.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/posix/posix_filesystem.hpp"

namespace quorvel {
namespace {

using testkit::TempDir;

// good.zip holds "stored.txt" (stored as is, so its bytes can be found and damaged),
// "deflated.txt" (compressed), a folder entry and "folder/inner.txt".
// encrypted.zip holds the same two files behind a password.
std::string fixture(const std::string& name) {
    // A fixture that cannot be opened gives an empty string, not an error; the size check in SetUp
    // turns that into a clear failure for good.zip.
    std::ifstream in(std::string(QUORVEL_FIXTURES) + "/zip/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZipTesterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own copy, so a test may damage the bytes freely.
        good = fixture("good.zip");
        ASSERT_GT(good.size(), 900u);
    }
    Text at(const std::string& name) const { return decodeUtf8(dir / name); }

    TempDir dir;
    std::string good;
    LibzipArchiveTester tester;
    PosixFileSystem fs_;
};

TEST_F(ZipTesterTest, AGoodArchivePassesAndIsLeftAsItWas) {
    // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte E9.
    // That byte followed by a dot is not valid UTF-8, so the path must survive decoding to Text
    // and the way back to bytes.
    dir.write("Disc \xe9.ZIP", good);  // a name that is not UTF-8 is found all the same
    struct stat before {};
    ASSERT_EQ(::stat((dir / "Disc \xe9.ZIP").c_str(), &before), 0);
    EXPECT_EQ(tester.test(at("Disc \xe9.ZIP")), 0);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "Disc \xe9.ZIP").c_str(), &after), 0);
    EXPECT_EQ(dir.read("Disc \xe9.ZIP"), good);
    // Equal bytes alone would not show a rewrite with the same content; the time of last change
    // would, down to the nanosecond.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A password keeps the tester from reading the content, and that must give 0 like a good archive.
TEST_F(ZipTesterTest, EncryptedEntriesAreNotTakenForDamage) {
    dir.write("locked.zip", fixture("encrypted.zip"));
    EXPECT_EQ(tester.test(at("locked.zip")), 0);
}

TEST_F(ZipTesterTest, DamagedArchivesGiveLibzipsCodeAndText) {
    std::string crc = good;
    const auto stored = crc.find("STORED-CONTENT");
    ASSERT_NE(stored, std::string::npos);
    // Flipping bit 0x20 changes the case of a letter: the R of STORED becomes r. The entry keeps
    // its length, so only the checksum can tell.
    crc[stored + 3] ^= 0x20;  // content changed, size and headers intact

    std::string deflated = good;
    // The first match is the name in the entry's local header, which stands before the data. 12 is
    // the length of the name, so the offset is counted from the name's end.
    const auto data = good.find("deflated.txt") + 12 + 200;  // well inside the compressed data
    // Inverted bytes may break the compressed stream itself or only its result, so the table below
    // accepts any problem code for this case.
    for (std::size_t i = 0; i < 8; ++i)
        deflated[data + i] = static_cast<char>(~deflated[data + i]);

    std::string inconsistent = good;
    // The fixed part of a local header is 30 bytes long, so the first entry's name begins at
    // offset 30. The directory at the end keeps its own copy of the name, which stays as it was.
    inconsistent[30] = 'S';  // the local header's name no longer matches the directory's

    struct Case {
        const char* name;
        std::string bytes;
        int code;  // 0: any problem code will do, as long as there is one
        const char* text;
    };
    // Half of the archive has lost the end record, without which libzip sees no archive at all.
    // With only ten bytes cut off, part of that 22-byte record is still there, so no exact code is
    // expected. An empty file must be refused too, not passed as an archive without entries.
    const Case cases[] = {
        {"crc.zip", crc, ZIP_ER_CRC, "CRC error"},
        {"deflated.zip", deflated, 0, nullptr},
        {"inconsistent.zip", inconsistent, ZIP_ER_INCONS, "Zip archive inconsistent"},
        {"truncated.zip", good.substr(0, good.size() / 2), ZIP_ER_NOZIP, "Not a zip archive"},
        {"tail-cut.zip", good.substr(0, good.size() - 10), 0, nullptr},
        {"notes.zip", "These are the notes of the posting.\n", ZIP_ER_NOZIP, "Not a zip archive"},
        {"empty.zip", "", ZIP_ER_NOZIP, "Not a zip archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        const int code = tester.test(at(c.name));
        // The text is null exactly in the rows whose code is 0, so it is compared only where there
        // is one.
        if (c.code != 0) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(encodeUtf8(tester.describe(code)), c.text);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_FALSE(tester.describe(code).empty());
            // A code that libzip does not count as an error would be described this way, so this
            // catches a nonzero result with no problem behind it.
            EXPECT_NE(tester.describe(code), U"No error");
        }
        EXPECT_EQ(dir.read(c.name), c.bytes);  // never modified
    }
}

TEST_F(ZipTesterTest, WhatIsNoArchiveFileIsReportedWithoutWaiting) {
    dir.mkdir("folder.zip");
    // Opening a pipe for reading waits for a writer, and none ever comes here. A tester that
    // opened it like a file would hang the test run instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);  // reading it would block
    EXPECT_EQ(tester.test(at("missing.zip")), ZIP_ER_NOENT);
    EXPECT_EQ(tester.describe(ZIP_ER_NOENT), U"No such file");
    // A missing parent directory gives the same code as a missing file.
    EXPECT_EQ(tester.test(at("missing/x.zip")), ZIP_ER_NOENT);
    // Things that exist but are not ordinary files get the code for content that is no archive, so
    // a caller can tell them from a missing path.
    EXPECT_EQ(tester.test(at("folder.zip")), ZIP_ER_NOZIP);
    EXPECT_EQ(tester.test(at("pipe.zip")), ZIP_ER_NOZIP);
}

// An archive of one stored entry, made by libzip in `dir`, as bytes.
std::string madeArchive(const TempDir& dir) {
    const std::string path = dir / "made.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The empty result stops both callers at an assertion: one checks for it directly, the other
    // finds no end record in it.
    if (archive == nullptr)
        return {};
    static const char kContent[] = "The content of the one entry, stored as it is.";
    // libzip reads this buffer only when the archive is closed, so it must live until then. The
    // last argument, 0, leaves its ownership here, and the length leaves out the terminating zero.
    zip_source_t* source = zip_source_buffer(archive, kContent, sizeof kContent - 1, 0);
    const zip_int64_t index = zip_file_add(archive, "entry.txt", source, ZIP_FL_ENC_UTF_8);
    // Stored content appears in the archive byte for byte, which lets a test find a word in it and
    // damage it.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    // Closing is what writes the archive to disk, so the file can be read only after this.
    zip_close(archive);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    return bytes;
}

// Writes a 16-bit number in ZIP's byte order, low byte first: 99 becomes 63 00 in hex. Both bytes
// must lie inside the string, and the value must fit 16 bits.
void put16(std::string& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

TEST_F(ZipTesterTest, OnlyDamageCountsAsDamage) {
    const std::string made = madeArchive(dir);
    ASSERT_FALSE(made.empty());
    // The end record is the last structure of an archive, so the search runs from the back. With a
    // single entry, the last directory header is also the only one.
    const std::size_t end = made.rfind(std::string("PK\x05\x06", 4));
    const std::size_t central = made.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(end, std::string::npos);
    ASSERT_NE(central, std::string::npos);

    std::string splitVolume = made;  // the last volume of a set of two
    // Volumes are counted from zero, so 1 means the second volume. Both fields change together:
    // the archive claims that its directory starts on this same volume.
    put16(splitVolume, end + 4, 1);  // this volume's number
    put16(splitVolume, end + 6, 1);  // the volume the directory starts on
    std::string unknownMethod = made;
    // The method stands at offset 8 of the local header, which begins the file, and at offset 10
    // of the directory header. Both copies must agree, or the case would test a mismatch between
    // headers instead of an unknown method.
    put16(unknownMethod, 8, 99);             // in the entry's own header
    put16(unknownMethod, central + 10, 99);  // and in the directory
    std::string crc = made;
    crc[made.find("content of")] ^= 0x20;

    struct Case {
        const char* name;
        std::string bytes;
        bool good;
        bool unsupported;
    };
    // The last two rows show that bytes after the end are tolerated but do not hide real damage.
    // The split and unknown-method rows fail as well, yet must be told apart from damage through
    // unsupported().
    const Case cases[] = {
        {"as made", made, true, false},
        {"bytes after the end", made + "appended by a poster's tool\r\n", true, false},
        {"one volume of a split set", splitVolume, false, true},
        {"an unknown compression method", unknownMethod, false, true},
        {"a wrong CRC", crc, false, false},
        {"a wrong CRC with bytes after the end", crc + "tail", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("case.zip", c.bytes);
        const int code = tester.test(at("case.zip"));
        EXPECT_EQ(code == 0, c.good) << code << " " << encodeUtf8(tester.describe(code));
        // For a code of 0 there is no problem to classify, so unsupported() is asked only about
        // failures.
        if (!c.good) {
            EXPECT_EQ(tester.unsupported(code), c.unsupported) << code;
        }
        EXPECT_EQ(dir.read("case.zip"), c.bytes);
    }
}

TEST_F(ZipTesterTest, AnArchiveTheTesterCannotJudgeIsReportedNotOfferedForDeletion) {
    std::string splitVolume = madeArchive(dir);
    const std::size_t end = splitVolume.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    put16(splitVolume, end + 4, 1);
    put16(splitVolume, end + 6, 1);
    dir.write("Split_Set.zip", splitVolume);

    testkit::ScriptedUserServices ui;
    // If the cleaning asked whether to delete the archive, this answer would agree, and the last
    // check of the file's bytes would fail. The test thus sees a wrong question by its effect as
    // well as by its text.
    ui.fallbackAnswer = Answer::kYes;  // a question would be answered Yes
    Platform platform{fs_, ui, tester};
    Text folder = decodeUtf8(dir.path());
    CleanScratch scratch;
    const Text proposed =
        cleanName(platform, folder, U"Split_Set.zip", U"zip", option::kTestZips, {}, scratch);
    // The name is still cleaned although the archive could not be judged: the underscore becomes a
    // blank.
    EXPECT_EQ(proposed, U"Split Set.zip");
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(ui.prompts[0].buttons, Buttons::kOk);
    // A reverse search limited to position 0 asks whether the text starts with these words; the
    // number after the # is left open.
    EXPECT_EQ(ui.prompts[0].prompt.rfind("Problem with Zip: #", 0), 0u) << ui.prompts[0].prompt;
    EXPECT_EQ(ui.prompts[0].prompt.find("Delete"), std::string::npos) << ui.prompts[0].prompt;
    EXPECT_EQ(dir.read("Split_Set.zip"), splitVolume);
}

TEST(ZipTesterDescribe, GivesLibzipsTextsForAnyCode) {
    // This tester has tested nothing, so it has no failed open to take a system reason from. For
    // the same ZIP_ER_OPEN code the next test expects a longer text.
    LibzipArchiveTester tester;
    EXPECT_EQ(tester.describe(ZIP_ER_CRC), U"CRC error");
    EXPECT_EQ(tester.describe(ZIP_ER_NOZIP), U"Not a zip archive");
    EXPECT_EQ(tester.describe(ZIP_ER_OPEN), U"Can't open file");  // no stray system part
    EXPECT_EQ(tester.describe(ZIP_ER_ZLIB), U"Zlib error");
}

TEST(ZipTesterDescribe, KeepsTheSystemsReasonAnOpenFailed) {
    TempDir dir;
    dir.write("locked.zip", "x");
    // The superuser may read a file whatever its permission bits say, so the open would not fail
    // if the test ran as root.
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        ASSERT_EQ(::chmod((dir / "locked.zip").c_str(), 0), 0);
        LibzipArchiveTester tester;
        // The order matters: describe() can add the system's reason only because this same tester
        // has just failed to open the file.
        EXPECT_EQ(tester.test(decodeUtf8(dir / "locked.zip")), ZIP_ER_OPEN);
        EXPECT_EQ(tester.describe(ZIP_ER_OPEN), U"Can't open file: Permission denied");
    });
}

}  // namespace
}  // namespace quorvel
