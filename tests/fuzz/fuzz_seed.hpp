// Writes the bytes from which LLVM's FuzzedDataProvider reads given values back, so that seed
// inputs can be written as what they mean. The provider takes integers from the end of the
// input, last byte first, and strings from the front: in a string of limited length "\\" stands
// for one backslash and a backslash before any other byte ends the string; what remains at the
// front is the rest. Values are added in the order the check reads them.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::fuzz {

class SeedWriter {
  public:
    // An integer read with ConsumeIntegralInRange(min, max) where max - min < 256.
    SeedWriter& integer(long long value, long long min = 0) {
        back_.insert(back_.begin(), static_cast<char>(static_cast<std::uint8_t>(value - min)));
        return *this;
    }
    // A string read with ConsumeRandomLengthString(maxLength); `s` has at most maxLength bytes.
    SeedWriter& string(const std::string& s, std::size_t maxLength) {
        for (char c : s) {
            front_ += c;
            if (c == '\\')
                front_ += '\\';
        }
        if (s.size() < maxLength)
            front_ += "\\n";  // ends the string
        return *this;
    }
    // The remaining bytes, read last with ConsumeRemainingBytesAsString().
    SeedWriter& rest(const std::string& s) {
        front_ += s;
        return *this;
    }
    std::string bytes() const { return front_ + back_; }

  private:
    std::string front_;
    std::string back_;
};

}  // namespace quorvel::fuzz
