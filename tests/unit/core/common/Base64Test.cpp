/*
 * Checks base64 encoding and decoding in the standard and the URL alphabet: round trips, fixed
 * pairs and refused input. A refused text decodes to an empty optional, which differs from the
 * empty string that "" decodes to.
 */
#include "core/common/Base64.h"

#include <gtest/gtest.h>
#include <utility>

namespace halcyon {
namespace {

TEST(Base64Test, RoundTripsEveryLengthInBothAlphabets)
{
    std::string bytes;
    for (int length = 0; length < 70; ++length) {
        EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
        EXPECT_EQ(decodeBase64Url(encodeBase64Url(bytes)), bytes);
        EXPECT_EQ(encodeBase64Url(bytes).find_first_of("+/="), std::string::npos);
        // Grows the input by one byte a round, so lengths 0 to 69 meet each remainder modulo 3.
        // The values wrap at 256: 251, 32, 69 and so on.
        bytes += static_cast<char>(length * 37 + 251);
    }
}

TEST(Base64Test, EncodesTheStandardAlphabetWithPadding)
{
    // For example, fb ff splits into the six-bit groups 62, 63 and 60, giving "+/8" and one "=".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
        {std::string(1, '\0'), "AA=="},
        {"\xff\xff\xff", "////"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encodeBase64(bytes), text);
        EXPECT_EQ(decodeBase64(text), bytes);
    }
}

TEST(Base64Test, DecodesBase64UrlWithOrWithoutPadding)
{
    EXPECT_EQ(decodeBase64Url("-_8"), std::string("\xfb\xff"));
    EXPECT_EQ(decodeBase64Url("-_8="), std::string("\xfb\xff"));
    EXPECT_EQ(decodeBase64Url("YQ"), std::string("a"));
    EXPECT_EQ(decodeBase64Url("YQ=="), std::string("a"));
    EXPECT_EQ(decodeBase64Url(""), std::string());
}

TEST(Base64Test, RefusesTextOutsideTheAlphabetOrMisplacedPadding)
{
    // "Y" alone carries six bits, too few for a byte; "YQ===" has one "=" too many, and "===="
    // pads nothing.
    for (const char* text : {"Y Q", "YQ=a", "YQ===", "Y", "YQ?=", "Y\nQ=", "====", "é"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeBase64Url(text));
    }
    EXPECT_FALSE(decodeBase64("YQ"));   // standard base64 wants its padding
    EXPECT_FALSE(decodeBase64("-_8=")); // and its own alphabet
}

} // namespace
} // namespace halcyon
