#include "platform/posix/zip_tester.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fakes/ordinary_user.hpp"
#include "fakes/temp_dir.hpp"

namespace quorvel {
namespace {

using testkit::TempDir;

// good.zip holds "stored.txt" (stored as is, so its bytes can be found and damaged),
// "deflated.txt" (compressed), a folder entry and "folder/inner.txt".
// encrypted.zip holds the same two files behind a password.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUORVEL_FIXTURES) + "/zip/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZipTesterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        good = fixture("good.zip");
        ASSERT_GT(good.size(), 900u);
    }
    Text at(const std::string& name) const { return decodeUtf8(dir / name); }

    TempDir dir;
    std::string good;
    LibzipArchiveTester tester;
};

TEST_F(ZipTesterTest, AGoodArchivePassesAndIsLeftAsItWas) {
    dir.write("Disc \xe9.ZIP", good);  // a name that is not UTF-8 is found all the same
    struct stat before {};
    ASSERT_EQ(::stat((dir / "Disc \xe9.ZIP").c_str(), &before), 0);
    EXPECT_EQ(tester.test(at("Disc \xe9.ZIP")), 0);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "Disc \xe9.ZIP").c_str(), &after), 0);
    EXPECT_EQ(dir.read("Disc \xe9.ZIP"), good);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ZipTesterTest, EncryptedEntriesAreNotTakenForDamage) {
    dir.write("locked.zip", fixture("encrypted.zip"));
    EXPECT_EQ(tester.test(at("locked.zip")), 0);
}

TEST_F(ZipTesterTest, DamagedArchivesGiveLibzipsCodeAndText) {
    std::string crc = good;
    const auto stored = crc.find("STORED-CONTENT");
    ASSERT_NE(stored, std::string::npos);
    crc[stored + 3] ^= 0x20;  // content changed, size and headers intact

    std::string deflated = good;
    const auto data = good.find("deflated.txt") + 12 + 200;  // well inside the compressed data
    for (std::size_t i = 0; i < 8; ++i)
        deflated[data + i] = static_cast<char>(~deflated[data + i]);

    std::string inconsistent = good;
    inconsistent[30] = 'S';  // the local header's name no longer matches the directory's

    struct Case {
        const char* name;
        std::string bytes;
        int code;  // 0: any problem code will do, as long as there is one
        const char* text;
    };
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
        if (c.code != 0) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(encodeUtf8(tester.describe(code)), c.text);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_FALSE(tester.describe(code).empty());
            EXPECT_NE(tester.describe(code), U"No error");
        }
        EXPECT_EQ(dir.read(c.name), c.bytes);  // never modified
    }
}

TEST_F(ZipTesterTest, WhatIsNoArchiveFileIsReportedWithoutWaiting) {
    dir.mkdir("folder.zip");
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);  // reading it would block
    EXPECT_EQ(tester.test(at("missing.zip")), ZIP_ER_NOENT);
    EXPECT_EQ(tester.describe(ZIP_ER_NOENT), U"No such file");
    EXPECT_EQ(tester.test(at("missing/x.zip")), ZIP_ER_NOENT);
    EXPECT_EQ(tester.test(at("folder.zip")), ZIP_ER_NOZIP);
    EXPECT_EQ(tester.test(at("pipe.zip")), ZIP_ER_NOZIP);
}

TEST(ZipTesterDescribe, GivesLibzipsTextsForAnyCode) {
    LibzipArchiveTester tester;
    EXPECT_EQ(tester.describe(ZIP_ER_CRC), U"CRC error");
    EXPECT_EQ(tester.describe(ZIP_ER_NOZIP), U"Not a zip archive");
    EXPECT_EQ(tester.describe(ZIP_ER_OPEN), U"Can't open file");  // no stray system part
    EXPECT_EQ(tester.describe(ZIP_ER_ZLIB), U"Zlib error");
}

TEST(ZipTesterDescribe, KeepsTheSystemsReasonAnOpenFailed) {
    TempDir dir;
    dir.write("locked.zip", "x");
    testkit::runAsOrdinaryUser(dir.path(), [&] {
        ASSERT_EQ(::chmod((dir / "locked.zip").c_str(), 0), 0);
        LibzipArchiveTester tester;
        EXPECT_EQ(tester.test(decodeUtf8(dir / "locked.zip")), ZIP_ER_OPEN);
        EXPECT_EQ(tester.describe(ZIP_ER_OPEN), U"Can't open file: Permission denied");
    });
}

}  // namespace
}  // namespace quorvel
