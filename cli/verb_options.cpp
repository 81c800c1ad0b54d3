/*
 * Registers the shared flags and options on a verb's CLI11 sub-command. Each function binds fields
 * of the caller's Options by reference, and they are filled in when the command line is parsed, so
 * that object must stay alive and in place until then. Contradictory pairs are turned away during
 * the parse, before a verb reads the fields.
 */
#include "cli/verb_options.hpp"

namespace quorvel::cli {

void addCommonOptions(CLI::App& verb, Options& options) {
    verb.add_option("-e,--ext", options.ext,
                    "Expected extension, without its dot, used as typed (default mp3)");
    verb.add_flag("--title-case", options.titleCase, "Title Case");
    verb.add_flag("--actions-789", options.actions789, "Enable Actions 7,8,9");
    verb.add_option("--rules", options.rulesFile,
                    "Options file (nameopts.ini) whose ticked rules apply, in file order");
    // One value per --rule: a list option would otherwise go on taking the words after it, so in
    // "--rule first-last:2:x music" the directory "music" would be read as a second rule.
    verb.add_option("--rule", options.ruleTexts,
                    "A rule TYPE:NUMWORDS:WORDS, after those of --rules (repeatable; TYPE is a "
                    "number or a name from the table below; the words are taken as given)")
        ->allow_extra_args(false);
}

void addAutoApplyOption(CLI::App& verb, Options& options) {
    verb.add_flag("--auto-apply", options.autoApply, "Auto Apply (lets Convert to Directory act)");
}

void addWindowsSafeOptions(CLI::App& verb, Options& options) {
    CLI::Option* safe = verb.add_flag(
        "--windows-safe", options.windowsSafe,
        "Windows-safe names everywhere (by default only where the medium refuses : ? * and the "
        "like)");
    CLI::Option* unsafe = verb.add_flag("--no-windows-safe", options.noWindowsSafe,
                                        "No Windows-safe names, whatever the medium");
    // Giving both is a parse error; optionFlags sets a bit for each flag on its own and would pass
    // on both.
    safe->excludes(unsafe);
}

void addDirectoryOptions(CLI::App& verb, Options& options) {
    verb.add_flag("--test-zips", options.testZips, "Test Zips");
    verb.add_flag("-r,--subdirs", options.subdirs, "Process Sub-Dirs: the whole tree, depth first");
    verb.add_flag("--par2-names", options.par2Names,
                  "Names from PAR2 files: a file of an obfuscated download that a PAR2 set in "
                  "its directory describes is cleaned under the name the set records for it");
    // Brings the Windows-safe pair along, so a verb that calls this must not call
    // addWindowsSafeOptions too: CLI11 throws when a name is added twice.
    addWindowsSafeOptions(verb, options);
    // Being required means being present; an empty DIR is left to requireDir.
    verb.add_option("DIR", options.dir, "The directory")->required();
}

void addOutputOptions(CLI::App& verb, Options& options) {
    CLI::Option* json =
        verb.add_flag("--json", options.json,
                      "JSON Lines: one object per record, with the fields the README lists");
    CLI::Option* nul =
        verb.add_flag("-z,--null", options.nul,
                      "End every field with NUL instead of TAB and line feed, and escape nothing");
    // Without this, formatOf would settle on JSON and drop -z silently.
    json->excludes(nul);
}

void addNoWaitOption(CLI::App& verb, Options& options) {
    verb.add_flag("--no-wait", options.noWait,
                  "When another run is changing files in the same tree (the folder, one inside "
                  "it or one above it), give up at once with exit status 1 instead of waiting");
}

}  // namespace quorvel::cli
