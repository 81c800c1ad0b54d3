// The whole pure cleaner on a name, an extension, the option bits and a short rule list decoded
// from the input: no crash, no sanitizer report, the result never holds a directory separator
// and is never much longer than the name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/clean_name.hpp"
#include "fuzz_input.hpp"
#include "platform/dry_run_filesystem.hpp"

namespace {

using namespace quorvel;

class AnsweringServices : public UserServices {
public:
    explicit AnsweringServices(bool yes) : yes_(yes) {}
    int messageBox(const Text&, Buttons buttons, const Text&) override {
        if (buttons == Buttons::Ok) return answer::kOk;
        if (buttons == Buttons::OkCancel) return yes_ ? answer::kOk : answer::kCancel;
        return yes_ ? answer::kYes : answer::kNo;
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

std::string withoutSeparators(std::string s) {
    for (char& c : s) {
        if (c == '/' || c == '\0') c = '_';
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const OptionFlags flags = in.byte() & 0x1F;
    const std::uint8_t control = in.byte();
    const std::size_t ruleCount = control % 5;
    RuleSet rules;
    std::size_t allowance = 8;
    for (std::size_t i = 0; i < ruleCount; ++i) {
        ActionRule rule;
        rule.Type = 1 + in.byte() % 9;
        rule.NumWords = static_cast<std::int8_t>(in.byte());
        rule.Words = decodeUtf8(in.string(12));
        allowance += 8 + rule.Words.size();
        rules.push_back(rule);
    }
    const Text ext = decodeUtf8(in.string(5));
    const Text name = decodeUtf8(withoutSeparators(in.rest()));

    DryRunFileSystem fs(nullptr);
    AnsweringServices ui((control & 0x80) != 0);
    CodeArchives zip((control & 0x40) ? 19 : 0);
    Platform platform{fs, ui, zip};
    Text dir = U"/music";
    const Text result = CleanName(platform, dir, name, ext, flags, rules);

    if (result.find(kDirSeparator) != Text::npos) std::abort();
    if (result.size() > name.size() + allowance) std::abort();
    return 0;
}
