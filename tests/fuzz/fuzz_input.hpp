// Reads typed values off a fuzzer's byte string, giving zero values once it runs dry.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::fuzz {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (bytes_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }

    // A string of up to `maxLength` bytes, its length read first.
    std::string string(std::size_t maxLength) {
        // The length byte is taken off first: what is left is only known after that.
        const std::size_t wanted = byte() % (maxLength + 1);
        const std::size_t n = std::min<std::size_t>(wanted, bytes_.size());
        std::string s(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return s;
    }

    std::string rest() {
        std::string s(bytes_);
        bytes_ = {};
        return s;
    }

  private:
    std::string_view bytes_;
};

}  // namespace quorvel::fuzz
