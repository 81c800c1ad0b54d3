// The options file "nameopts.ini": bytes to rule rows and back.
//
// Layout of a file:
//   #FALSE#,"Version",1,0<CR><LF>
//   #TRUE#,"sample",1,2<CR><LF>
// Field 1 the tick, field 2 the words in double quotes (nothing escaped), field 3 the action
// type, field 4 the number of words. Every line ends in CR LF.
#include "engine/options_file.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "engine/text_ops.hpp"

namespace quorvel {

namespace {

constexpr char kHeader[] = "#FALSE#,\"Version\",1,0\r\n";
constexpr long long kSmallest = std::numeric_limits<std::int16_t>::min();
constexpr long long kLargest = std::numeric_limits<std::int16_t>::max();

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// A number as the file holds it: decimal, "." as the decimal point whatever the locale, no
// blanks, no leading zero ("0.5" is ".5"), a "-" when negative, no point when whole. The
// shortest text that reads back as the same value, and never an exponent.
std::string numberField(double value) {
    if (value == 0.0)
        return "0";  // also -0
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return "0";  // cannot happen for the finite values we are given
    std::string text(buffer, end);
    const std::size_t digits = text[0] == '-' ? 1 : 0;
    if (text.size() > digits + 1 && text[digits] == '0' && text[digits + 1] == '.') {
        text.erase(digits, 1);  // "0.5" -> ".5", "-0.5" -> "-.5"
    }
    return text;
}

// The numeric value of an "Action" or "Number" text as it goes into the file. A value whose
// rounding falls outside the 16-bit range is written as the nearest end of that range: the
// rule set clamps it there anyway (ruleSetFrom), and the file stays readable, where the true
// value would stop the next reading and lose this rule and every one after it.
double fileValue(const Text& text) {
    const double value = leadingNumber(text);
    const long long rounded = roundHalfEven(value);
    if (rounded > kLargest)
        return static_cast<double>(kLargest);
    if (rounded < kSmallest)
        return static_cast<double>(kSmallest);
    return value;
}

long long clampedValue(const Text& text) {
    const long long rounded = roundHalfEven(leadingNumber(text));
    return rounded < kSmallest ? kSmallest : rounded > kLargest ? kLargest : rounded;
}

// Reads the fields of the file one after the other. Fields are separated by commas and by line
// ends alike; this reader also checks that every record is one line of exactly four fields.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {
        if (bytes_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;  // a byte-order mark some editors add
    }

    // Skips lines that hold nothing but blanks; false when the end of the file is reached.
    bool nextRecord() {
        for (;;) {
            std::size_t p = pos_;
            while (p < bytes_.size() && isBlank(bytes_[p]))
                ++p;
            if (p == bytes_.size()) {
                pos_ = p;
                return false;
            }
            if (!isLineEnd(bytes_[p]))
                return true;
            pos_ = skipLineEnd(p);
            ++line_;
        }
    }

    std::size_t line() const { return line_; }

    // Reads one field and the separator after it. `last` tells whether the field ends its record
    // (a line end or the end of the file must follow) or not (a comma must follow). Returns the
    // field's bytes, without the quotes of a quoted field; nullopt with `error` set on failure.
    std::optional<std::string_view> field(bool last, bool& quoted, std::string& error) {
        while (pos_ < bytes_.size() && isBlank(bytes_[pos_]))
            ++pos_;
        quoted = pos_ < bytes_.size() && bytes_[pos_] == '"';
        std::string_view value;
        if (quoted) {
            // The field runs to the next double quote that a separator follows, on the same
            // line; a quote inside the words (which the format cannot escape) is thereby kept
            // as part of them.
            const std::size_t start = pos_ + 1;
            std::size_t lineEnd = start;
            while (lineEnd < bytes_.size() && !isLineEnd(bytes_[lineEnd]))
                ++lineEnd;
            std::size_t q = start;
            for (;;) {
                q = bytes_.find('"', q);
                if (q >= lineEnd) {
                    error = "a double quote is not closed";
                    return std::nullopt;
                }
                std::size_t after = q + 1;
                while (after < bytes_.size() && isBlank(bytes_[after]))
                    ++after;
                if (after == bytes_.size() || bytes_[after] == ',' || isLineEnd(bytes_[after]))
                    break;
                ++q;
            }
            value = bytes_.substr(start, q - start);
            pos_ = q + 1;
            while (pos_ < bytes_.size() && isBlank(bytes_[pos_]))
                ++pos_;
        } else {
            const std::size_t start = pos_;
            while (pos_ < bytes_.size() && bytes_[pos_] != ',' && !isLineEnd(bytes_[pos_]))
                ++pos_;
            std::size_t end = pos_;
            while (end > start && isBlank(bytes_[end - 1]))
                --end;
            value = bytes_.substr(start, end - start);
        }
        if (value.find('\0') != std::string_view::npos) {
            // A name can never hold a NUL: the system would cut it there.
            error = "a field holds a NUL character";
            return std::nullopt;
        }
        if (pos_ == bytes_.size() || isLineEnd(bytes_[pos_])) {
            if (!last) {
                error = "a field is missing";
                return std::nullopt;
            }
            if (pos_ < bytes_.size()) {
                pos_ = skipLineEnd(pos_);
                ++line_;
            }
            return value;
        }
        // A comma follows.
        if (last) {
            error = "the record has more than four fields";
            return std::nullopt;
        }
        ++pos_;
        return value;
    }

  private:
    std::size_t skipLineEnd(std::size_t p) const {
        if (bytes_[p] == '\r' && p + 1 < bytes_.size() && bytes_[p + 1] == '\n')
            return p + 2;
        return p + 1;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

// A numeric field: an optional sign, digits with at most one decimal point (at least one
// digit), an optional exponent, nothing else; converted to a 16-bit integer, a half rounding
// to the even neighbour.
std::optional<long long> integerField(std::string_view field) {
    std::size_t i = 0;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        ++i;
    bool digits = false;
    bool point = false;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return std::nullopt;
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        ++i;
        if (i < field.size() && (field[i] == '+' || field[i] == '-'))
            ++i;
        const std::size_t exponentStart = i;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9')
            ++i;
        if (i == exponentStart)
            return std::nullopt;
    }
    if (i != field.size())
        return std::nullopt;
    const std::string text(field);
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value) || value < -32768.5 || value > 32767.5)
        return std::nullopt;
    const long long rounded = roundHalfEven(value);
    if (rounded < kSmallest || rounded > kLargest)
        return std::nullopt;
    return rounded;
}

std::string lineText(std::size_t line) {
    return "line " + std::to_string(line) + ": ";
}

}  // namespace

OptionsParseResult parseOptionsFile(std::string_view bytes) {
    OptionsParseResult result;
    FieldReader reader(bytes);
    std::string error;
    auto fail = [&](std::size_t line, const std::string& what) {
        result.ok = false;
        result.error = lineText(line) + what;
        return result;
    };
    while (reader.nextRecord()) {
        const std::size_t line = reader.line();
        bool quoted = false;

        const auto tick = reader.field(false, quoted, error);
        if (!tick)
            return fail(line, error);
        bool enabled = false;
        if (!quoted && *tick == "#TRUE#") {
            enabled = true;
        } else if (!quoted && *tick == "#FALSE#") {
            enabled = false;
        } else {
            return fail(line, "the first field is neither #TRUE# nor #FALSE#");
        }

        const auto words = reader.field(false, quoted, error);
        if (!words)
            return fail(line, error);

        const auto action = reader.field(false, quoted, error);
        if (!action)
            return fail(line, error);
        const auto actionValue = quoted ? std::nullopt : integerField(*action);
        if (!actionValue)
            return fail(line, "the action type is not a number from -32768 to 32767");

        const auto number = reader.field(true, quoted, error);
        if (!number)
            return fail(line, error);
        const auto numberValue = quoted ? std::nullopt : integerField(*number);
        if (!numberValue) {
            return fail(line, "the number of words is not a number from -32768 to 32767");
        }

        Text wordsText = decodeUtf8(*words);
        if (toLower(wordsText) == U"version")
            continue;  // the header, or a rule of that name
        result.rows.push_back(RuleRow{enabled, std::move(wordsText), decimalText(*actionValue),
                                      decimalText(*numberValue)});
    }
    return result;
}

std::string formatOptionsFile(const std::vector<RuleRow>& rows) {
    std::string bytes = kHeader;
    for (const RuleRow& row : rows) {
        bytes += row.enabled ? "#TRUE#" : "#FALSE#";
        bytes += ",\"";
        bytes += encodeUtf8(row.words);
        bytes += "\",";
        bytes += numberField(fileValue(row.action));
        bytes += ',';
        bytes += numberField(fileValue(row.number));
        bytes += "\r\n";
    }
    return bytes;
}

RuleSet ruleSetFrom(const std::vector<RuleRow>& rows) {
    RuleSet rules;
    for (const RuleRow& row : rows) {
        if (!row.enabled)
            continue;
        rules.push_back(ActionRule{row.words, clampedValue(row.number),
                                   static_cast<RuleType>(clampedValue(row.action))});
    }
    return rules;
}

}  // namespace quorvel
