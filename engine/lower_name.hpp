// The working name in lower case as the action rules search it.
#pragma once

#include <array>
#include <cstdint>

#include "engine/text_ops.hpp"

namespace quorvel {

// A name in lower case, with a small summary of the character pairs it holds so that a rule
// whose words cannot occur is passed over without a search. Its buffer is reused from one
// name to the next.
class LowerName {
  public:
    void assign(TextView name) {
        text_.resize(name.size());
        bits_.fill(0);
        char32_t previous = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char32_t c = lowerChar(name[i]);
            text_[i] = c;
            if (i > 0)
                mark(previous, c);
            previous = c;
        }
    }

    TextView text() const { return text_; }

    // The first occurrence of `words` (not empty), or 0.
    Pos find(TextView words) const {
        const std::size_t n = words.size();
        if (n > text_.size())
            return 0;
        if (n >= 2 && !(has(words[0], words[1]) && has(words[n - 2], words[n - 1])))
            return 0;
        const char32_t first = words[0];
        const char32_t* const begin = text_.data();
        const char32_t* const last = begin + (text_.size() - n);
        for (const char32_t* p = begin; p <= last; ++p) {
            if (*p != first)
                continue;
            std::size_t k = 1;
            while (k < n && p[k] == words[k])
                ++k;
            if (k == n)
                return static_cast<Pos>(p - begin) + 1;
        }
        return 0;
    }

  private:
    static unsigned slot(char32_t a, char32_t b) {
        return ((a * 0x9E3779B1u) ^ (b * 0x85EBCA77u)) >> 22;  // 10 bits
    }
    void mark(char32_t a, char32_t b) {
        const unsigned k = slot(a, b);
        bits_[k >> 6] |= std::uint64_t{1} << (k & 63);
    }
    bool has(char32_t a, char32_t b) const {
        const unsigned k = slot(a, b);
        return (bits_[k >> 6] >> (k & 63)) & 1;
    }

    Text text_;
    std::array<std::uint64_t, 16> bits_{};
};

}  // namespace quorvel
