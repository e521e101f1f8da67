/*
 * Checks two readers of a Content-Range value against tables in which nullopt marks a refused
 * value. contentRangeStart needs little more than the first position, while parseContentRange
 * wants the whole value to be well formed and consistent.
 */
#include "core/http/ContentRange.h"

#include <gtest/gtest.h>

namespace halcyon {
namespace {

TEST(ContentRangeTest, ReadsTheFirstBytePositionAndNothingElse)
{
    // A number alone is not enough: "bytes 5" lacks the dash. The long run of nines does not fit
    // in 64 bits and must give nothing rather than a wrapped number.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"bytes 0-9/10", 0},
        {"bytes 4096-8191/8192", 4096},
        {"bytes 5-9/*", 5},
        {"bytes */10", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes 5", std::nullopt},
        {"bytes ", std::nullopt},
        {"Bytes 0-9/10", std::nullopt},
        {"items 0-9/10", std::nullopt},
        {"bytes 99999999999999999999-0/1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, first] : cases)
        EXPECT_EQ(contentRangeStart(value), first) << value;
}

TEST(ContentRangeTest, ParsesOnlyASatisfiedRangeWithinItsCompleteLength)
{
    // Positions count from 0 and include the end, so 5-5/6 is the last of six bytes.
    const std::pair<const char*, std::optional<ContentRange>> cases[] = {
        {"bytes 0-9/10", ContentRange{0, 9, 10}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"bytes 5-5/6", ContentRange{5, 5, 6}},
        {"bytes 5-9/9", std::nullopt}, // ends past the file
        {"bytes 9-5/10", std::nullopt},
        {"bytes */10", std::nullopt},
        {"bytes 0-9/10 ", std::nullopt},
        {"bytes 0-9/-10", std::nullopt},
        {"bytes 0-9", std::nullopt},
        {"bytes 0-/10", std::nullopt},
        {"bytes +0-9/10", std::nullopt},
        {"bytes 0-99999999999999999999/*", std::nullopt},
    };
    for (const auto& [value, range] : cases)
        EXPECT_EQ(parseContentRange(value), range) << value;
}

} // namespace
} // namespace halcyon
