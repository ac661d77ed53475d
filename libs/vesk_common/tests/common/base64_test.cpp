/*
 * Checks to_base64 and from_base64 against known encodings, in round trips, and on malformed input
 * that must be refused.
 */
#include "vesk_common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<std::uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

TEST(Base64, EncodesWithPaddingAndDecodesOnlyWholeBase64)
{
    EXPECT_EQ(vesk_common::to_base64(bytes("")), "");
    EXPECT_EQ(vesk_common::to_base64(bytes("f")), "Zg==");
    EXPECT_EQ(vesk_common::to_base64(bytes("foob")), "Zm9vYg==");
    // The explicit length keeps the leading NUL, where a C string would end; two bytes need one
    // pad character.
    EXPECT_EQ(vesk_common::to_base64(bytes(std::string("\0\xFF", 2))), "AP8=");
    for (const std::string plain : {"", "f", "fo", "foo", "foobar", "\x01\x02\xFE"}) {
        EXPECT_EQ(vesk_common::from_base64(vesk_common::to_base64(bytes(plain))), bytes(plain)) << plain;
    }
    // Lenient decoders often skip blanks and line ends, but here they make the whole text invalid.
    for (const char* bad : {"Zg=", "Zm9v!", "Zm9v Yg==", "Zg==Zg==x", "Zm9vYg==\n"}) {
        EXPECT_FALSE(vesk_common::from_base64(bad).has_value()) << bad;
    }
}

} // namespace
