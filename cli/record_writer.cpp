/*
 * Builds a record field by field in the format given at construction. The text formats append each
 * field straight to the output string, while JSON collects the fields in object_ until end()
 * writes them out. Fields appear in the order of the name() and word() calls, and end() must
 * follow the last one to make the writer ready for the next record.
 */
#include "cli/record_writer.hpp"

#include "cli/text_io.hpp"

namespace quorvel::cli {

namespace {

// Bytes that are not part of valid UTF-8 are decoded as U+DC80..U+DCFF.
bool isUndecodedByte(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

// Three bytes become four digits of six bits each; one or two bytes left over are padded with "=",
// so the single byte 0x41 gives "QQ==".
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts, a byte of 0x80 or more would sign-extend where char is signed and
        // spoil the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += '=';
    }
    return out;
}

}  // namespace

void putName(nlohmann::ordered_json& object, const std::string& key, TextView name) {
    bool exact = true;
    std::string text;
    for (const char32_t c : name) {
        if (isUndecodedByte(c)) {
            exact = false;
            appendUtf8(text, U'\uFFFD');
        } else {
            appendUtf8(text, c);
        }
    }
    object[key] = std::move(text);
    // Encoded from name, since text has already lost the bytes that U+FFFD replaced.
    if (!exact)
        object[key + "_base64"] = base64(encodeUtf8(name));
}

void appendJsonLine(std::string& out, const nlohmann::ordered_json& object) {
    // Indent -1 keeps the object on one line, and the replace handler puts U+FFFD for invalid
    // UTF-8 where the default would throw.
    out += object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out.push_back('\n');
}

// The tab goes before every field but the first, so no line ends with a stray one.
void RecordWriter::separate() {
    if (format_ == OutputFormat::kLines && !first_)
        out_.push_back('\t');
    first_ = false;
}

void RecordWriter::name(const char* key, TextView prefix, TextView name) {
    switch (format_) {
        case OutputFormat::kLines:
            separate();
            appendEscaped(out_, prefix);
            appendEscaped(out_, name);
            break;
        case OutputFormat::kNul:
            appendEncodedUtf8(out_, prefix);
            appendEncodedUtf8(out_, name);
            out_.push_back('\0');
            break;
        case OutputFormat::kJson: {
            // Joined first, so that the key gets one text and one base64 value covering both
            // parts.
            Text whole;
            whole.reserve(prefix.size() + name.size());
            whole.append(prefix).append(name);
            putName(object_, key, whole);
            break;
        }
    }
}

void RecordWriter::word(const char* key, std::string_view value) {
    switch (format_) {
        case OutputFormat::kLines:
            separate();
            out_ += value;
            break;
        case OutputFormat::kNul:
            out_ += value;
            out_.push_back('\0');
            break;
        case OutputFormat::kJson:
            object_[key] = std::string(value);
            break;
    }
}

void RecordWriter::end() {
    if (format_ == OutputFormat::kLines)
        out_.push_back('\n');
    if (format_ == OutputFormat::kJson) {
        appendJsonLine(out_, object_);
        // Starts afresh, or keys of this record would show up in the next.
        object_ = nlohmann::ordered_json::object();
    }
    first_ = true;
}

}  // namespace quorvel::cli
