// What each fuzz target checks, one function per target: given the fuzzer's bytes, run the code
// under test and return what went wrong, or an empty string. The libFuzzer programs abort on a
// non-empty answer; the regression test replays the seed corpora and every input a fuzzer ever
// crashed on through the same functions, so they keep passing in the ordinary test suites.
// The checks read their input with LLVM's FuzzedDataProvider; fuzz_seed.hpp writes inputs for
// them from the values they stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "engine/batch.hpp"
#include "engine/clean_name.hpp"
#include "engine/options_file.hpp"
#include "engine/par2_step.hpp"
#include "engine/unique_name.hpp"
#include "fakes/memory_filesystem.hpp"
#include "fakes/memory_par2_names.hpp"
#include "fakes/par2_packets.hpp"
#include "fakes/scripted_services.hpp"
#include "platform/dry_run_filesystem.hpp"
#include "platform/text.hpp"

namespace quorvel::fuzz {

// For the libFuzzer programs: a failed check is reported and ends the run as a crash.
inline int abortOnFailure(const std::string& failure) {
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}

// Encoding the decoding of any byte string gives the same bytes back, and lower-casing keeps
// every character at its place.
inline std::string checkUtf8(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const Text text = decodeUtf8(bytes);
    if (encodeUtf8(text) != bytes)
        return "decoding and encoding again changed the bytes";
    if (toLower(text).size() != text.size() || toUpper(text).size() != text.size())
        return "case mapping changed the length";
    return {};
}

// Any bytes are read without a crash; what the reader accepts, written back and read again,
// gives the same rule list; the numbers of the accepted rows convert within 16 bits.
inline std::string checkOptionsFile(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const OptionsParseResult first = parseOptionsFile(bytes);
    const std::string written = formatOptionsFile(first.rows);
    const OptionsParseResult second = parseOptionsFile(written);
    if (!second.ok)
        return "the written file does not read back: " + second.error;
    if (second.rows.size() != first.rows.size())
        return "the written file reads back with another number of rows";
    for (std::size_t i = 0; i < first.rows.size(); ++i) {
        const RuleRow& a = first.rows[i];
        const RuleRow& b = second.rows[i];
        if (a.enabled != b.enabled || a.words != b.words || a.action != b.action ||
            a.number != b.number) {
            return "row " + std::to_string(i) + " reads back changed";
        }
    }
    for (const ActionRule& rule : ruleSetFrom(first.rows)) {
        const int type = static_cast<int>(rule.type);
        if (type < -32768 || type > 32767 || rule.numWords < -32768 || rule.numWords > 32767) {
            return "a rule's number left 16 bits";
        }
    }
    return {};
}

namespace detail {

class AnsweringServices : public UserServices {
  public:
    explicit AnsweringServices(bool yes) : yes_(yes) {}
    Answer messageBox(const Text&, Buttons buttons, const Text&) override {
        if (buttons == Buttons::kOk)
            return Answer::kOk;
        if (buttons == Buttons::kOkCancel)
            return yes_ ? Answer::kOk : Answer::kCancel;
        return yes_ ? Answer::kYes : Answer::kNo;
    }
    void processPendingEvents() override {}
    void showProgress(long long, int) override {}
    void showArchiveStatus(const Text&) override {}
    void closeArchiveStatus() override {}

  private:
    bool yes_;
};

class CodeArchives : public ArchiveTester {
  public:
    explicit CodeArchives(int code) : code_(code) {}
    int test(const Text&) override { return code_; }
    Text describe(int) override { return U"damaged"; }

  private:
    int code_;
};

// A file name from fuzz bytes: no directory separator and no NUL, which no listing returns.
inline std::string fileNameFrom(std::string s) {
    for (char& c : s) {
        if (c == '/' || c == '\0')
            c = '_';
    }
    return s;
}

}  // namespace detail

// What the cleaner's check reads, in this order: the option bits, a control byte, the number
// of rules, per rule its type, its number of words and its words, then the extension; the rest
// is the file name.
inline constexpr std::size_t kMaxRules = 4;
inline constexpr std::size_t kMaxRuleWords = 12;
inline constexpr std::size_t kMaxExtension = 5;
// The control byte's bits.
inline constexpr std::uint8_t kCaseSensitiveDisk = 0x10;
inline constexpr std::uint8_t kInMemory = 0x20;  // else a pretended disk with nothing on it
inline constexpr std::uint8_t kDamagedArchives = 0x40;
inline constexpr std::uint8_t kAnswerYes = 0x80;  // else No/Cancel

// The whole cleaner on a name, an extension, the option bits and up to four rules decoded from
// the input, with every question answered Yes/OK or No/Cancel. The file lives either on a
// pretended disk with nothing on it, or in memory beside a file named after the first rule's
// words, so that a directory rule finds its name taken. The result never holds a directory
// separator and is never much longer than the name; in memory, a file that still has a proposal
// is still where it was, and no other file is touched.
inline std::string checkCleanName(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const OptionFlags flags = in.ConsumeIntegral<std::uint8_t>() & 0x1F;
    const auto control = in.ConsumeIntegral<std::uint8_t>();
    const auto ruleCount = in.ConsumeIntegralInRange<std::size_t>(0, kMaxRules);
    RuleSet rules;
    // Room for growth: the leading-number dash of the normalisation, and per rule the dash,
    // comma and blanks a reordering rule puts in, or the words a Change Extension rule puts in
    // place of the extension.
    std::size_t allowance = 8;
    for (std::size_t i = 0; i < ruleCount; ++i) {
        ActionRule rule;
        rule.type = static_cast<RuleType>(in.ConsumeIntegralInRange<int>(1, 9));
        rule.numWords = in.ConsumeIntegral<std::int8_t>();
        rule.words = decodeUtf8(in.ConsumeRandomLengthString(kMaxRuleWords));
        allowance += 8 + rule.words.size();
        rules.push_back(rule);
    }
    const Text ext = decodeUtf8(in.ConsumeRandomLengthString(kMaxExtension));
    const std::string nameBytes = detail::fileNameFrom(in.ConsumeRemainingBytesAsString());
    const Text name = decodeUtf8(nameBytes);

    const bool inMemory = (control & kInMemory) != 0;
    testkit::MemoryFileSystem memory((control & kCaseSensitiveDisk) != 0);
    DryRunFileSystem pretended(nullptr);
    std::string blocker;  // a file named after the first rule's words
    const bool nameIsAFile = !nameBytes.empty() && nameBytes != "." && nameBytes != "..";
    if (inMemory) {
        if (nameIsAFile)
            memory.addFile("/music/" + nameBytes, "the file");
        if (!rules.empty()) {
            const std::string words = detail::fileNameFrom(encodeUtf8(rules.front().words));
            if (!words.empty() && words != "." && words != ".." &&
                !memory.isFile("/music/" + words)) {
                blocker = "/music/" + words;
                memory.addFile(blocker, "blocker");
            }
        }
        memory.addDirectory("/music");
    }
    FileSystem& fs = inMemory ? static_cast<FileSystem&>(memory) : pretended;

    detail::AnsweringServices ui((control & kAnswerYes) != 0);
    detail::CodeArchives zip((control & kDamagedArchives) ? 19 : 0);
    Platform platform{fs, ui, zip};
    Text dir = U"/music";
    CleanScratch scratch;
    const Text result = cleanName(platform, dir, name, ext, flags, rules, scratch);

    if (result.find(kDirSeparator) != Text::npos)
        return "the proposal holds a directory separator";
    if (result.size() > name.size() + allowance)
        return "the proposal grew from " + std::to_string(name.size()) + " to " +
               std::to_string(result.size()) + " characters";
    if (inMemory) {
        if (!blocker.empty() && memory.content(blocker) != "blocker")
            return "the file holding the rule's words was touched";
        if (nameIsAFile && !result.empty() && memory.content("/music/" + nameBytes) != "the file")
            return "a file with a proposal is no longer where it was";
    }
    return {};
}

// What the unique-name check reads, in this order: a control byte, the number of names in the
// directory and the names; the rest is the target name.
inline constexpr std::size_t kMaxTakenNames = 11;
inline constexpr std::size_t kMaxTakenName = 24;

// makeUniqueName over an in-memory directory: the name it settles on is never taken by another
// file, and it stays in the directory.
inline std::string checkUniqueName(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto control = in.ConsumeIntegral<std::uint8_t>();
    testkit::MemoryFileSystem fs((control & 1) != 0);
    std::vector<std::string> names;
    const auto count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxTakenNames);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = detail::fileNameFrom(in.ConsumeRandomLengthString(kMaxTakenName));
        if (name.empty() || name == "." || name == "..")
            continue;
        fs.addFile("/d/" + name);
        names.push_back(name);
    }
    const std::string target = detail::fileNameFrom(in.ConsumeRemainingBytesAsString());
    if (target.empty() || target == "." || target == "..")
        return {};
    const std::string old = names.empty() ? "gone" : names[control % names.size()];

    testkit::ScriptedUserServices ui;
    testkit::ScriptedArchiveTester zip;
    Platform platform{fs, ui, zip};
    const Text oldName = decodeUtf8("/d/" + old);
    Text newName = decodeUtf8("/d/" + target);
    makeUniqueName(platform, oldName, newName);

    if (newName.rfind(U"/d/", 0) != 0 || newName.find(kDirSeparator, 3) != Text::npos)
        return "the unique name left the directory";
    if (fs.exists(newName) && !fs.sameFile(oldName, newName))
        return "the unique name is taken by another file";
    return {};
}

// The PAR2 reader over any bytes: read without a crash, and a well-formed packet before them
// still found. The names it gives then go through the step of the batch driver in a folder
// that holds them as its PAR2 file: every proposal stays a name in that folder, no file is
// made, lost or moved out of it.
inline std::string checkPar2Reader(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string knownContent = "known content";
    const std::string known =
        testkit::fileDescPacket("fuzz-known-set", "fuzz-known", "known_song.mp3", knownContent);
    Par2Collector collector;
    const std::string both = known + bytes;
    MemoryInput in(both.data(), both.size());
    collector.read(in, U"f.par2");
    const Par2Sets sets = collector.finish();
    bool found = false;
    for (const Par2FileDescription& d : sets.files) {
        if (d.setFile != U"f.par2")
            return "a description names another PAR2 file";
        found = found || (d.length == knownContent.size() && d.name == U"known_song.mp3");
    }
    if (!found)
        return "the well-formed packet before the bytes was lost";

    testkit::MemoryFileSystem fs;
    fs.addFile("/d/f.par2", both);
    fs.addFile("/d/x1.bin", knownContent);
    fs.addDirectory("/d/sub");
    // Every description the bytes hold gets a file of its length (up to a few) to match.
    std::size_t files = 0;
    for (const Par2FileDescription& d : sets.files) {
        if (d.length > 0 && d.length < 64 && files < 8)
            fs.addFile("/d/y" + std::to_string(files++) + ".bin", std::string(d.length, 'y'));
    }
    const std::vector<std::string> before = fs.contents();
    detail::AnsweringServices ui(false);
    detail::CodeArchives zip(0);
    Platform platform{fs, ui, zip};
    testkit::MemoryPar2Names source(fs);
    Par2NameStep step(source, [](const Text&) {});
    Text dir = U"/d/";
    NameTable table;
    std::vector<Text> subDirs;
    listDirectory(platform, dir, table, subDirs);
    processNames(platform, table, U"bin", option::kProcessSubDirs, dir, {}, {}, RenamedRows::kNames,
                 &subDirs, &step);
    for (const NameRow& row : table) {
        for (const char32_t c : row.proposed) {
            if (c == U'/' || c < 0x20)
                return "a proposal is not a plain name of the folder";
        }
    }
    for (const std::string& path : fs.files()) {
        if (path.rfind("/d/", 0) != 0)
            return "a file left the folder: " + path;
    }
    if (fs.contents() != before)
        return "a file was lost or changed";
    return {};
}

}  // namespace quorvel::fuzz
