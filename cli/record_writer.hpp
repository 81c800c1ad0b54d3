// The records the verbs print: a line of tab-separated fields with the few characters that
// would break a line escaped, NUL-terminated fields with nothing escaped, or one JSON object per
// line. Names that are not valid UTF-8 are given in JSON as text (U+FFFD for every byte that is
// not part of valid UTF-8) and, beside it under the field's name with "_base64" added, as their
// exact bytes in base64.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace quorvel::cli {

enum class OutputFormat {
    kLines,  // TAB between fields, line feed after the last; "\" TAB LF CR escaped
    kNul,    // every field ends with NUL; nothing escaped
    kJson,   // JSON Lines: one object per record
};

class RecordWriter {
  public:
    RecordWriter(std::string& out, OutputFormat format) : out_(out), format_(format) {
        // Only a JSON record holds an object; the others write straight into `out`, and a
        // record is written for every renamed file.
        if (format_ == OutputFormat::kJson)
            object_ = nlohmann::ordered_json::object();
    }

    // A field holding a name, written as `prefix` followed by `name`.
    void name(const char* key, TextView prefix, TextView name);
    // A field holding a plain ASCII word.
    void word(const char* key, std::string_view value);
    // Ends the record.
    void end();

  private:
    void separate();

    std::string& out_;
    OutputFormat format_;
    bool first_ = true;
    nlohmann::ordered_json object_;
};

// Sets `key` of `object` to a name as described above: its text, and "<key>_base64" with its
// bytes when it is not valid UTF-8.
void putName(nlohmann::ordered_json& object, const std::string& key, TextView name);

// Appends `object` as one line of JSON.
void appendJsonLine(std::string& out, const nlohmann::ordered_json& object);

}  // namespace quorvel::cli
