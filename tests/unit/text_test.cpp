#include "engine/text_ops.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace quorvel {
namespace {

TEST(Utf8, InvalidBytesRoundTripThroughSurrogateEscapes) {
    const std::string bytes = "caf\xe9 \xff\xfe ok \xed\xb0\x80 \xc3\xa9";
    const Text text = decodeUtf8(bytes);
    EXPECT_EQ(text[3], char32_t(0xDCE9));
    EXPECT_EQ(encodeUtf8(text), bytes);
}

TEST(TextOps, PositionsOutsideTheTextHoldNothing) {
    const Text s = U"abc";
    EXPECT_EQ(charAt(s, 0), 0u);
    EXPECT_EQ(charAt(s, 1), U'a');
    EXPECT_EQ(charAt(s, 4), 0u);
    EXPECT_EQ(findFrom(s, U"c", 1), 3);
    EXPECT_EQ(findLastWithin(U"a- b- c", U"- ", 4), 2);
    EXPECT_EQ(findLastWithin(U"a- b- c", U"- ", 0), 0);
    EXPECT_EQ(charsFrom(s, 0, 2), U"a");
    EXPECT_EQ(trim(U"  a b  "), U"a b");
}

TEST(TextOps, LeadingNumberAndRounding) {
    EXPECT_EQ(leadingNumber(U"2x"), 2.0);
    EXPECT_EQ(leadingNumber(U"1.5"), 1.5);
    EXPECT_EQ(leadingNumber(U"abc"), 0.0);
    EXPECT_EQ(roundHalfEven(1.5), 2);
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(numberText(8), U" 8");
    EXPECT_EQ(numberText(-4), U"-4");
}

}  // namespace
}  // namespace quorvel
